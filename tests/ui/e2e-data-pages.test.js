// The Databases, Dashboard and Settings pages against the real back end: a database backup of a throwaway MariaDB
// set up through its three steps, run and restored from its row; the storage usage the service reports; a
// webhook saved, tested and removed; an organization setup token reviewed and redeemed.
'use strict';

const assert = require('node:assert/strict');
const { after, before, test } = require('node:test');
const { startBackend, signIn, LONG_WAIT, ROAD_LIMIT } = require('./support/backend-harness');
const { startMariadb } = require('./support/mariadb');


let env;
let mariadb;
before(async () => {
    mariadb = await startMariadb();
    env = await startBackend({ organization: true });
});
after(async () => {
    await env?.close();
    await mariadb?.stop();
});

test('a database backup: tools, connection test, tables, run with its row progress, restore', () =>
    env.withPage(async (s) => {
        const { page } = s;
        await signIn(env, s);
        await page.click('.nav-link[data-view="databases"]');
        await page.locator('.database-empty').waitFor(LONG_WAIT);
        await page.click('#btn-add-database');

        // Step 1: the tools found on this machine, then the connection test.
        await page.locator('#database-tool:not([disabled])').waitFor();
        const tool = await page.locator('#database-tool').evaluate((select) => select.selectedOptions[0]?.textContent ?? '');
        assert.match(tool, /MariaDB/);
        await page.fill('#database-name', 'Shop');
        await page.fill('#database-connection-url', mariadb.connectionUrl);
        await page.fill('#database-password', mariadb.password);
        await page.click('#btn-database-test');
        await page.locator('#database-test-status[data-kind="success"]').waitFor(LONG_WAIT);
        assert.match(await page.textContent('#database-test-status'), /^Connected to .+\. 1 user database found\.$/);

        // Step 2: one table of the database.
        await page.selectOption('#database-scope', 'tables');
        assert.equal(await page.inputValue('#database-table-database'), 'shop');
        await page.click('#btn-database-load-tables');
        await page.locator('#database-table-list input[value="customers"]').check();
        await page.click('#btn-database-save');
        await s.waitForToast('Database backup created.', LONG_WAIT);

        const row = page.locator('.database-row');
        await row.waitFor();
        assert.equal(await row.locator('.database-last-run').textContent(), 'Never');
        assert.equal(await row.locator('.database-facts dd').nth(1).textContent(), '1 table in shop');

        // Run: the row's progress follows the back end's events until the list is drawn again.
        const progressSeen = page.waitForFunction(
            () => {
                const area = document.querySelector('.database-row .database-row-progress');
                const text = area?.querySelector('.database-progress-message')?.textContent ?? '';
                return area && !area.classList.contains('hidden') && text !== 'Starting…' && text !== '';
            },
            null,
            { polling: 'raf', ...LONG_WAIT },
        );
        await row.locator('[data-database-action="run"]').click();
        await progressSeen;
        await page.locator('.database-row .database-last-run:not(:text("Never"))').waitFor(LONG_WAIT);
        await page.locator('.database-restore-list summary', { hasText: '1 restore point' }).waitFor(LONG_WAIT);

        // Restore brings back a row deleted after the backup.
        mariadb.query('DELETE FROM customers WHERE id = 2;');
        assert.equal(mariadb.query('SELECT COUNT(*) FROM customers;'), '1');
        await page.click('.database-restore-list summary');
        await s.answerAsk(true);
        await page.click('.database-restore-point [data-database-action="restore"]');
        await page.locator('[data-database-action="stop"]').waitFor({ state: 'detached', ...LONG_WAIT });
        await page.locator('.database-restore-point [data-database-action="restore"]:text("Restore")').waitFor(LONG_WAIT);
        assert.equal(mariadb.query('SELECT name FROM customers ORDER BY id;'), 'Ada\nGrace');
        const errors = await s.errorToastTexts();
        assert.deepEqual(errors, [], 'no error toast along the road');
    }, ROAD_LIMIT));

test("the dashboard's storage usage is what the service reports", () =>
    env.withPage(async (s) => {
        const { page } = s;
        await signIn(env, s);
        const { ok: account } = await s.invoke('cmd_get_account');
        await page.locator('#stat-email', { hasText: env.account.email }).waitFor(LONG_WAIT);
        assert.equal(await page.textContent('#sidebar-email'), env.account.email);
        const expected = await page.evaluate(
            ([usage, ingress]) => ({
                backup: HoardlineText.formatBytes(usage.bytes),
                tooltip: `${usage.bytes.toLocaleString()} optimized encrypted repository bytes`,
                upload: HoardlineText.formatBytes(ingress),
            }),
            [account.usage, Math.max(Math.trunc(Number(account.ingress?.used ?? 0)), 0)],
        );
        assert.ok(account.usage.bytes > 0, 'the earlier database backup is counted');
        assert.equal(await page.textContent('#usage-backup'), expected.backup);
        assert.equal(await page.getAttribute('#usage-backup', 'title'), expected.tooltip);
        assert.equal(await page.textContent('#usage-upload'), expected.upload);
    }));

test('a webhook saved, tested and removed', () =>
    env.withPage(async (s) => {
        const { page } = s;
        await signIn(env, s);
        await page.click('.nav-link[data-view="settings"]');
        await page.locator('#settings-webhook-status', { hasText: 'No webhook is configured.' }).waitFor(LONG_WAIT);
        await page.fill('#settings-webhook-url', 'https://discord.test/api/webhooks/1/secret');
        await page.click('#btn-save-settings');
        await s.waitForToast('Notification settings saved.', LONG_WAIT);
        assert.equal((await s.invoke('cmd_get_settings')).ok.discordWebhookConfigured, true);

        await page.click('#btn-test-notification');
        await s.waitForToast('Test notification sent! (discord: OK)', LONG_WAIT);

        page.once('dialog', (dialog) => dialog.accept());
        await page.fill('#settings-webhook-url', 'https://discord.test/api/webhooks/typed-but-not-saved');
        await page.click('#btn-remove-webhook');
        await s.waitForToast('Discord webhook removed.', LONG_WAIT);
        assert.equal((await s.invoke('cmd_get_settings')).ok.discordWebhookConfigured, false);
        // A new load agrees with the service.
        await page.click('.nav-link[data-view="settings"]');
        await page.locator('#settings-webhook-status', { hasText: 'No webhook is configured.' }).waitFor();
    }));

// Last: connecting the organization moves the session to the organization's workspace.
test('an organization setup token reviewed and redeemed shows the connected state', () =>
    env.withPage(async (s) => {
        const { page } = s;
        await signIn(env, s);
        await page.click('.nav-link[data-view="settings"]');
        await page
            .locator('#organization-installation-status', { hasText: 'Organization-managed storage is ready to connect.' })
            .waitFor(LONG_WAIT);
        await page.click('#btn-organization-use-token');
        await page.fill('#organization-setup-token', env.setupToken);
        await page.click('#btn-organization-review');
        await page.locator('#organization-enrollment-preview:not(.hidden)').waitFor(LONG_WAIT);
        assert.deepEqual(await page.locator('.organization-preview-rows dd').allTextContents().then((t) => t.slice(0, 3)), [
            'Acme Corp',
            'Acme Customer',
            'build-host-1',
        ]);
        await page.click('#btn-organization-redeem');
        await page
            .locator('#organization-installation-status', { hasText: 'Connected to organization-managed storage for build-host-1.' })
            .waitFor(LONG_WAIT);
        await s.waitForToast('Organization installation connected for build-host-1.');
        assert.equal(await page.locator('#organization-enrollment-form').isVisible(), false);
        assert.equal(await page.locator('#btn-organization-use-token').isVisible(), false);
        // The back end keeps the connection: a new load says the same.
        await page.click('.nav-link[data-view="settings"]');
        await page
            .locator('#organization-installation-status', { hasText: 'Connected to organization-managed storage for build-host-1.' })
            .waitFor(LONG_WAIT);
        assert.equal((await s.invoke('cmd_get_organization_installation_status')).ok.connected, true);
    }));
