// The manual road against the real back end: sign in in the page, back up a folder from Quick Backup (the folder
// picker answered by the test), find it on Stored backups, restore it into an empty folder through the restore
// dialog, and compare the restored bytes with the originals. It runs once the road's commands are registered.
'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { startBackend, signIn, tree, LONG_WAIT, ROAD_LIMIT } = require('./support/backend-harness');

// Commands with required arguments, so that asking with none runs nothing.
const ROAD_COMMANDS = ['cmd_login', 'cmd_backup_folder', 'cmd_restore_backup'];

let env;
const missing = [];
before(async () => {
    env = await startBackend();
    for (const cmd of ROAD_COMMANDS) {
        const answer = await env.invoke(cmd, {});
        if (answer.error === `Command ${cmd} not found`) {
            missing.push(cmd);
        }
    }
});
after(async () => {
    await env.close();
});

function makeSource(root) {
    const source = path.join(root, 'Reports');
    fs.mkdirSync(path.join(source, 'quarter', 'raw'), { recursive: true });
    fs.writeFileSync(path.join(source, 'summary.txt'), 'Quarterly summary: all backed up.\n');
    fs.writeFileSync(path.join(source, 'quarter', 'figures.bin'), crypto.randomBytes(300 * 1024));
    fs.writeFileSync(path.join(source, 'quarter', 'raw', 'empty.dat'), '');
    return source;
}

test('sign in, back up a folder from Quick Backup, find it on Stored backups, restore it byte for byte', async (t) => {
    if (missing.length > 0) {
        t.skip(`not registered in the back end yet: ${missing.join(', ')}`);
        return;
    }
    const source = makeSource(path.join(env.dirs.work, 'source'));
    const destination = path.join(env.dirs.work, 'restored');
    fs.mkdirSync(destination);

    await env.withPage(async (s) => {
        const { page } = s;
        await signIn(env, s);

        await page.click('.nav-link[data-view="quick-backup"]');
        await s.answerOpen(source);
        await page.click('#btn-pick-folder');
        await s.waitForToast('Backup completed!', LONG_WAIT);
        assert.deepEqual((await s.bridgeState()).opens, [{ directory: true }]);

        await page.click('.nav-link[data-view="backups"]');
        const row = page.locator('#backups-table-body tr', {
            has: page.locator('.backup-filename', { hasText: /^Reports$/ }),
        });
        await row.waitFor(LONG_WAIT);
        await row.locator('[data-action="restore"]').click();
        await page.locator('#restore-modal:not(.hidden)').waitFor();
        await s.answerOpen(destination);
        await page.click('#btn-restore-browse');
        assert.equal(await page.inputValue('#restore-destination'), destination);
        await page.click('#btn-restore-start');
        await s.waitForToast('Restore completed!', LONG_WAIT);
        await page.locator('#restore-modal.hidden').waitFor({ state: 'attached' });

        const errors = await s.errorToastTexts();
        assert.deepEqual(errors, [], 'no error toast along the road');
    }, ROAD_LIMIT);

    // The backup comes back under its own name inside the chosen folder, with nothing else left there.
    assert.deepEqual(fs.readdirSync(destination), ['Reports']);
    assert.deepEqual(tree(path.join(destination, 'Reports')), tree(source));
});
