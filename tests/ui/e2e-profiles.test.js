// Profiles and vaults against the real back end, driven in the page as a user would: a scheduled profile made in
// the dialog and run at once, a folder vault added, backed up to and restored from, and a workspace switch that
// shows the other workspace's profiles.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { startBackend, signIn, tree, LONG_WAIT, ROAD_LIMIT } = require('./support/backend-harness');

const ORGANIZATION = 'Acme Ltd';

let env;
before(async () => {
    env = await startBackend({ workspaces: [ORGANIZATION] });
});
after(async () => {
    await env.close();
});

function makeSource(name) {
    const source = path.join(env.dirs.work, name);
    fs.mkdirSync(path.join(source, 'inner'), { recursive: true });
    fs.writeFileSync(path.join(source, 'notes.txt'), `Notes of ${name}\n`);
    fs.writeFileSync(path.join(source, 'inner', 'data.bin'), Buffer.alloc(64 * 1024, name.length));
    return source;
}

const card = (page, name) => page.locator('.profile-card', { has: page.locator('.profile-name', { hasText: name }) });
const item = (page, name, key) => card(page, name).locator(`[data-item="${key}"]`);

async function addProfile(s, name, source, times) {
    const { page } = s;
    await page.locator('#btn-create-profile:not([disabled])').waitFor(LONG_WAIT);
    await page.click('#btn-create-profile');
    await page.fill('#profile-name', name);
    await s.answerOpen(source);
    await page.click('#btn-profile-browse');
    await page.waitForFunction(() => document.getElementById('profile-source').value !== '');
    if (times) {
        await page.fill('#profile-times', times);
    }
    await page.click('#btn-profile-save');
    await s.waitForToast('Profile added', LONG_WAIT);
    await card(page, name).waitFor(LONG_WAIT);
}

// Waits for the backup's end, then for the card's last run to be drawn.
async function runNowAndWait(s, name) {
    const { page } = s;
    const since = await s.toastMark();
    await card(page, name).locator('[data-profile-action="run"]').click();
    await s.waitForToast('Backup completed!', { since, ...LONG_WAIT });
    await page.waitForFunction(
        (profileName) => {
            const cards = [...document.querySelectorAll('.profile-card')];
            const found = cards.find((c) => c.querySelector('.profile-name').textContent === profileName);
            return found && found.querySelector('[data-item="last-run"]').textContent !== 'Never';
        },
        name,
        LONG_WAIT,
    );
}

async function chooseInSwitcher(page, selector) {
    await page.click('#workspace-trigger');
    await page.click(`#workspace-menu ${selector}`);
}

// The first step signs in; the later pages find the remembered session.
async function openSignedIn(s) {
    const app = s.page.locator('#view-app.active');
    await Promise.race([s.page.locator('#view-login.active').waitFor(LONG_WAIT), app.waitFor(LONG_WAIT)]);
    if (!(await app.isVisible())) {
        await signIn(env, s);
    }
}

async function noErrorToasts(s) {
    const errors = await s.errorToastTexts();
    assert.deepEqual(errors, [], 'no error toast along the road');
}

// The three steps build on each other: one account, one back end.
let documents;

test('a scheduled profile made in the dialog, run now, shows its last and next run', async () => {
    documents = makeSource('Documents');
    await env.withPage(async (s) => {
        const { page } = s;
        await openSignedIn(s);
        await page.click('.nav-link[data-view="profiles"]');
        await addProfile(s, 'Documents', documents, '03:15, 21:45');
        assert.equal(await item(page, 'Documents', 'schedule').textContent(), '03:15, 21:45 local - Daily');
        assert.match(await item(page, 'Documents', 'next-run').textContent(), / local \/ .* UTC$/);
        await runNowAndWait(s, 'Documents');
        assert.match(await item(page, 'Documents', 'next-run').textContent(), / local \/ .* UTC$/);
        assert.equal(await card(page, 'Documents').locator('[data-profile-action="run"]').textContent(), '▶ Run Now');
        await noErrorToasts(s);
    }, ROAD_LIMIT);
});

test('a folder vault added in the connector form is backed up to and restored from', async () => {
    const photos = makeSource('Photos');
    const vaultFolder = path.join(env.dirs.work, 'usb', 'Hoardline vault');
    fs.mkdirSync(vaultFolder, { recursive: true });
    const restoreInto = path.join(env.dirs.work, 'restored');
    fs.mkdirSync(restoreInto);
    await env.withPage(async (s) => {
        const { page } = s;
        await openSignedIn(s);
        await chooseInSwitcher(page, '[data-action="add-vault"]');
        await page.selectOption('#byos-provider', 'filesystem');
        await page.fill('#byos-label', 'USB vault');
        await s.answerOpen(vaultFolder);
        await page.click('#btn-byos-choose-folder');
        await page.waitForFunction(() => document.getElementById('byos-endpoint').value !== '');
        await page.click('#btn-byos-connect');
        await s.waitForToast('Vault connected and tested', LONG_WAIT);
        assert.equal(await page.textContent('#vault-detail-title'), 'USB vault');
        await page
            .locator('#vault-detail-subtitle', { hasText: 'External drive · Connected · Storage you control' })
            .waitFor(LONG_WAIT);
        assert.equal(await page.textContent('#workspace-current-label'), 'USB vault');
        await addProfile(s, 'Photos', photos, '');
        assert.equal(await item(page, 'Photos', 'schedule').textContent(), 'Manual');
        await runNowAndWait(s, 'Photos');
        assert.deepEqual(
            await page.locator('.profile-name').allTextContents(),
            ['Photos'],
            'the vault shows its own profiles only',
        );
        await page.click('#btn-vault-browse');
        const point = page.locator('.restore-point', { has: page.locator('.restore-point-name', { hasText: /^Photos$/ }) });
        await point.waitFor(LONG_WAIT);
        await s.answerOpen(restoreInto);
        await s.answerAsk(true);
        await point.locator('button').click();
        await s.waitForToast(`Restored to ${restoreInto}`, LONG_WAIT);
        const [restoredFolder] = fs.readdirSync(restoreInto);
        assert.match(restoredFolder, /^Hoardline-Restore-/);
        const restored = path.join(restoreInto, restoredFolder);
        const inside = fs.readdirSync(restored);
        const root = inside.length === 1 && fs.statSync(path.join(restored, inside[0])).isDirectory()
            ? path.join(restored, inside[0])
            : restored;
        assert.deepEqual(tree(root), tree(photos), 'the restored files are the backed-up ones');
        await noErrorToasts(s);
    }, ROAD_LIMIT);
});

test("switching workspace shows the other workspace's profiles, and switching back the first one's", async () => {
    await env.withPage(async (s) => {
        const { page } = s;
        await openSignedIn(s);
        await chooseInSwitcher(page, `[data-workspace-id]`);
        await s.waitForToast(`Switched to ${ORGANIZATION}.`, LONG_WAIT);
        await page.click('.nav-link[data-view="profiles"]');
        await page.locator('#profiles-list .empty-state', { hasText: 'No profiles in this vault yet.' }).waitFor(LONG_WAIT);
        assert.equal(await page.textContent('#workspace-current-label'), ORGANIZATION);
        assert.equal(await page.textContent('#vault-detail-title'), ORGANIZATION);
        await addProfile(s, 'Acme ledgers', documents, '');
        await chooseInSwitcher(page, `[data-workspace-id]`);
        await s.waitForToast(/^Switched to (?!Acme)/, LONG_WAIT);
        await card(page, 'Documents').waitFor(LONG_WAIT);
        assert.deepEqual(await page.locator('.profile-name').allTextContents(), ['Documents']);
        await page.waitForFunction(
            (organization) => document.getElementById('workspace-current-label').textContent !== organization,
            ORGANIZATION,
            LONG_WAIT,
        );
        // The overview names the managed vault after the workspace as it loads; entering Profiles again loads it
        // with the list of the workspace switched back to.
        await page.click('.nav-link[data-view="dashboard"]');
        await page.click('.nav-link[data-view="profiles"]');
        await page.evaluate(() => HoardlineVaultSwitcher.openVaultManager());
        const rows = () => page.locator('#byos-vault-list .vault-name').allTextContents();
        await page
            .waitForFunction(
                () =>
                    [...document.querySelectorAll('#byos-vault-list .vault-name')].map((e) => e.textContent).join('|') ===
                    'Cloud - Personal|USB vault',
                null,
                LONG_WAIT,
            )
            .catch(() => {});
        assert.deepEqual(await rows(), ['Cloud - Personal', 'USB vault']);
        await noErrorToasts(s);
    }, ROAD_LIMIT);
});
