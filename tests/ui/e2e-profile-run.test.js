// A profile's "Run Now" against the real back end, with the Kopia stand-in reading slowly so that the run is still
// going when the Profiles page reloads: the card stays running and the profile is backed up once.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { startBackend, signIn, LONG_WAIT, ROAD_LIMIT } = require('./support/backend-harness');

// About six seconds for the 1 MiB below: long enough for a reload, short enough for CI.
const SLOW_SNAPSHOTS = JSON.stringify({ cmd: 'snapshot create', slowMsPerMiB: 6000 });

let env;
before(async () => {
    env = await startBackend({ hostEnv: { HOARDLINE_STANDIN_FAULT: SLOW_SNAPSHOTS } });
});
after(async () => {
    await env?.close();
});

test('a Profiles reload during a run keeps the card running, and the profile is backed up once', () =>
    env.withPage(async (s) => {
        const { page } = s;
        const source = path.join(env.dirs.work, 'Ledger');
        fs.mkdirSync(source, { recursive: true });
        fs.writeFileSync(path.join(source, 'ledger.bin'), Buffer.alloc(1024 * 1024, 7));
        await signIn(env, s);
        const created = await s.invoke('cmd_create_profile', {
            name: 'Ledger',
            sourcePath: source,
            schedule: null,
            retention: 0,
            folder: '/',
            vaultId: null,
        });
        assert.equal(created.error, undefined, `the profile is created: ${created.error}`);
        await page.click('.nav-link[data-view="profiles"]');
        const card = page.locator('.profile-card', { has: page.locator('.profile-name', { hasText: 'Ledger' }) });
        const run = card.locator('[data-profile-action="run"]');
        await run.click();
        await page.waitForFunction(
            () => document.getElementById('global-progress-msg').textContent !== '' &&
                !document.getElementById('global-progress-bar').classList.contains('hidden'),
            null,
            LONG_WAIT,
        );

        // The reload on window focus, as the 30-second one does, while the stand-in still reads; the card drawn
        // before it is marked, so that the new one is told from it.
        await card.evaluate((element) => {
            element.dataset.drawnBefore = 'yes';
        });
        await page.evaluate(() => window.dispatchEvent(new Event('focus')));
        await page.locator('.profile-card:not([data-drawn-before])', { hasText: 'Ledger' }).waitFor(LONG_WAIT);
        const shown = await card.evaluate((element) => ({
            run: [element.querySelector('[data-profile-action="run"]').textContent, element.querySelector('[data-profile-action="run"]').disabled],
            progress: !element.querySelector('.profile-progress').classList.contains('hidden'),
        }));
        assert.deepEqual(shown, { run: ['Running…', true], progress: true });
        assert.equal((await s.toastTexts()).filter((text) => text === 'Backup completed!').length, 0, 'the run was still going');

        await s.waitForToast('Backup completed!', LONG_WAIT);
        await page.locator('.profile-card [data-profile-action="run"]:not([disabled])', { hasText: '▶ Run Now' }).waitFor(LONG_WAIT);
        const listing = await s.invoke('cmd_list_backups', {});
        const ledgers = (listing.ok?.backups ?? []).filter((backup) => backup.filename === 'Ledger');
        assert.equal(ledgers.length, 1, `one restore point: ${JSON.stringify(listing)}`);
        assert.deepEqual(await s.errorToastTexts(), []);
    }, ROAD_LIMIT));
