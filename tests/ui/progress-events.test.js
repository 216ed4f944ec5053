// The back-end progress events in Chromium against the fake bridge, on Playwright's clock.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const { startBrowser, withPage, answers, scenario, countLoads, loadCounts, SIGNED_IN } = require('./support/harness');
const { boxesOf, overlaps, WINDOW_SIZES } = require('./support/geometry');

const BACKUP_DONE = 'Backup completed!';
const BACKUP_STOPPED = 'Backup stopped. No cancelled backup was added.';

let env;
before(async () => {
    env = await startBrowser();
});
after(async () => {
    await env.close();
});

function signedIn(commands = {}, opens = [null]) {
    return scenario(
        {
            cmd_get_auth_status: answers(SIGNED_IN),
            cmd_list_backups: answers({ backups: [] }),
            cmd_list_folders: answers({ folders: [] }),
            ...commands,
        },
        [true],
        opens,
    );
}

function withClock(commands, body, opens) {
    return withPage(
        env,
        signedIn(commands, opens),
        async (s) => {
            await s.page.locator('#view-app.active').waitFor();
            await s.settle();
            await body(s);
        },
        { clock: true },
    );
}

const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__fakeBridge.emit(e, p), [event, payload]);
const backupEvent = (stage, progress, message = `${stage}…`) => ({ id: 'op-1', stage, progress, message });

function globalBar(page) {
    return page.evaluate(() => ({
        shown: !document.getElementById('global-progress-bar').classList.contains('hidden'),
        message: document.getElementById('global-progress-msg').textContent,
        percent: document.getElementById('global-progress-pct').textContent,
        fill: document.getElementById('global-progress-fill').style.width,
    }));
}

const quickBackupState = (page) =>
    page.evaluate(() => ({
        choosing: !document.getElementById('backup-options').classList.contains('hidden'),
        progress: !document.getElementById('backup-progress-area').classList.contains('hidden'),
        fill: document.getElementById('backup-progress-fill').style.width,
        line: document.getElementById('backup-progress-msg').textContent,
    }));

// Stands in for the cards the Profiles page draws: one showing inline progress, one hidden, two run buttons.
function addProfileCards(page) {
    return page.evaluate(() => {
        const card = (shown) => `
            <div class="profile-card">
                <div class="profile-progress${shown ? '' : ' hidden'}">
                    <span class="profile-progress-message">Starting…</span>
                    <span class="profile-progress-percent">0%</span>
                    <div class="profile-progress-fill"></div>
                </div>
                <button data-profile-action="run" disabled>Running…</button>
            </div>`;
        document.getElementById('page-profiles').insertAdjacentHTML('beforeend', card(true) + card(false));
    });
}

const profileCards = (page) =>
    page.evaluate(() =>
        [...document.querySelectorAll('.profile-card')].map((card) => ({
            shown: !card.querySelector('.profile-progress').classList.contains('hidden'),
            message: card.querySelector('.profile-progress-message').textContent,
            percent: card.querySelector('.profile-progress-percent').textContent,
            fill: card.querySelector('.profile-progress-fill').style.width,
            button: [card.querySelector('button').textContent, card.querySelector('button').disabled],
        })),
    );

describe('backup-progress and the global progress bar', () => {
    test('running events move the bar, the quick backup panel and every showing profile progress', () =>
        withClock({}, async (s) => {
            await addProfileCards(s.page);
            assert.equal((await globalBar(s.page)).shown, false, 'hidden at load');
            assert.deepEqual(await globalBar(s.page), { shown: false, message: 'Uploading...', percent: '0%', fill: '' });
            await emit(s.page, 'backup-progress', backupEvent('uploading', 0.333, 'Scanning and deduplicating…'));
            assert.deepEqual(await globalBar(s.page), { shown: true, message: 'Scanning and deduplicating…', percent: '33%', fill: '33%' });
            const quick = await quickBackupState(s.page);
            assert.deepEqual([quick.fill, quick.line], ['33%', 'Scanning and deduplicating…']);
            const [showing, hidden] = await profileCards(s.page);
            assert.deepEqual([showing.message, showing.percent, showing.fill], ['Scanning and deduplicating…', '33%', '33%']);
            assert.deepEqual([hidden.message, hidden.percent, hidden.fill], ['Starting…', '0%', ''], 'hidden areas stay as they were');
        }));

    test('done shows 100 %, the success toast, and hides the bar 2,000 ms later', () =>
        withClock({}, async (s) => {
            await emit(s.page, 'backup-progress', backupEvent('uploading', 0.5));
            await emit(s.page, 'backup-progress', backupEvent('done', 1, 'Backup complete'));
            assert.deepEqual(await globalBar(s.page), { shown: true, message: 'Backup complete', percent: '100%', fill: '100%' });
            assert.deepEqual(await s.toastTexts(), [BACKUP_DONE]);
            await s.page.clock.runFor(1999);
            assert.equal((await globalBar(s.page)).shown, true);
            await s.page.clock.runFor(1);
            assert.equal((await globalBar(s.page)).shown, false);
        }));

    for (const viewport of WINDOW_SIZES) {
        test(`${viewport.width} × ${viewport.height}: the drawn fill agrees with its percentage, and no toast covers it`, () =>
            withPage(
                env,
                signedIn(),
                async (s) => {
                    await s.page.locator('#view-app.active').waitFor();
                    await emit(s.page, 'backup-progress', backupEvent('uploading', 0.3));
                    await emit(s.page, 'backup-progress', backupEvent('done', 1, 'Backup complete'));
                    const drawn = await s.page.evaluate(() => {
                        const fill = document.getElementById('global-progress-fill').getBoundingClientRect();
                        const track = document.querySelector('.global-progress-track').getBoundingClientRect();
                        return Math.round((fill.width / track.width) * 100);
                    });
                    assert.equal(drawn, 100, 'the bar stands where its text says');
                    await s.page.evaluate(() => HoardlineToasts.show('A second toast that is long enough to wrap over two lines', 'info'));
                    const boxes = await boxesOf(s.page, ['#global-progress-bar']);
                    const toasts = await s.page.evaluate(() =>
                        [...document.querySelectorAll('#toast-container .toast')].map((t) => {
                            const { left, top, right, bottom } = t.getBoundingClientRect();
                            return { left, top, right, bottom };
                        }),
                    );
                    assert.equal(toasts.length, 2);
                    for (const toast of toasts) {
                        assert.equal(overlaps(toast, boxes['#global-progress-bar']), false, 'a toast covers the progress bar');
                    }
                },
                { clock: true, viewport },
            ));
    }

    test('a running event within two seconds of done cancels the pending hide', () =>
        withClock({}, async (s) => {
            await emit(s.page, 'backup-progress', backupEvent('done', 1));
            await s.page.clock.runFor(1500);
            await emit(s.page, 'backup-progress', backupEvent('compressing', 0.1));
            await s.page.clock.runFor(5000);
            assert.deepEqual(await globalBar(s.page), { shown: true, message: 'compressing…', percent: '10%', fill: '10%' });
        }));

    for (const stage of ['error', 'cancelled']) {
        test(`${stage} hides the bar at once`, () =>
            withClock({}, async (s) => {
                await emit(s.page, 'backup-progress', backupEvent('uploading', 0.3));
                await emit(s.page, 'backup-progress', backupEvent('done', 1));
                await emit(s.page, 'backup-progress', backupEvent(stage, 0));
                assert.equal((await globalBar(s.page)).shown, false);
                await s.page.clock.runFor(3000);
                assert.equal((await globalBar(s.page)).shown, false);
            }));
    }

    test('done returns the quick backup panel 2,000 ms later, reloads the stored backups and frees the profile cards', () =>
        withClock({}, async (s) => {
            await addProfileCards(s.page);
            await s.page.evaluate(() => HoardlineQuickBackup.startBackupMode());
            await emit(s.page, 'backup-progress', backupEvent('done', 1));
            await s.waitForCalls('cmd_list_backups');
            const freed = await profileCards(s.page);
            assert.deepEqual(
                freed.map((c) => [c.shown, ...c.button]),
                [
                    [false, '▶ Run Now', false],
                    [false, '▶ Run Now', false],
                ],
            );
            await s.page.clock.runFor(1999);
            assert.equal((await quickBackupState(s.page)).progress, true);
            await s.page.clock.runFor(1);
            assert.deepEqual(await quickBackupState(s.page), { choosing: true, progress: false, fill: '100%', line: 'done…' });
        }));

    test('done on the Profiles page reloads it instead of freeing the cards; a customer vault lists no stored backups', () =>
        withClock({}, async (s) => {
            await s.page.click('.nav-link[data-view="profiles"]');
            await addProfileCards(s.page);
            await countLoads(s.page, ['profiles', 'backups']);
            await s.page.evaluate(() => {
                HoardlineVaultModel.selectVault('vault-archive');
            });
            await emit(s.page, 'backup-progress', backupEvent('done', 1));
            assert.deepEqual(await loadCounts(s.page), { profiles: 1, backups: 0 });
            assert.deepEqual((await profileCards(s.page)).map((c) => c.button), [
                ['Running…', true],
                ['Running…', true],
            ]);
        }));

    test('an error event of a scheduled run shows its message after 100 ms', () =>
        withClock({}, async (s) => {
            await addProfileCards(s.page);
            await s.page.evaluate(() => HoardlineQuickBackup.startBackupMode());
            await emit(s.page, 'backup-progress', backupEvent('error', 0, 'Kopia snapshot failed: disk full'));
            assert.deepEqual((await quickBackupState(s.page)).choosing, true);
            assert.deepEqual((await profileCards(s.page)).map((c) => c.button[0]), ['▶ Run Now', '▶ Run Now']);
            await s.page.clock.runFor(99);
            assert.deepEqual(await s.toastTexts(), []);
            await s.page.clock.runFor(1);
            assert.deepEqual(await s.toastTexts(), ['Kopia snapshot failed: disk full']);
        }));

    test('a second error event within 100 ms replaces the pending toast', () =>
        withClock({}, async (s) => {
            await emit(s.page, 'backup-progress', backupEvent('error', 0, 'first failure'));
            await s.page.clock.runFor(50);
            await emit(s.page, 'backup-progress', backupEvent('error', 0, 'second failure'));
            await s.page.clock.runFor(500);
            assert.deepEqual(await s.toastTexts(), ['second failure']);
        }));

    test('cancelled shows the information toast and no error toast, also right after an error event', () =>
        withClock({}, async (s) => {
            await s.page.evaluate(() => HoardlineQuickBackup.startBackupMode());
            await emit(s.page, 'backup-progress', backupEvent('error', 0, 'Backup stopped'));
            await emit(s.page, 'backup-progress', backupEvent('cancelled', 0, 'Backup cancelled'));
            await s.page.clock.runFor(500);
            assert.deepEqual(await s.toastTexts(), [BACKUP_STOPPED]);
            assert.equal((await quickBackupState(s.page)).choosing, true);
        }));
});

describe('manual backup failures', () => {
    test('an error event followed by the command failure shows only the command error', () =>
        withClock(
            { cmd_backup_folder: [{ hold: true }] },
            async (s) => {
                await s.page.click('.nav-link[data-view="quick-backup"]');
                await s.page.click('#btn-pick-folder');
                await s.waitForHeld('cmd_backup_folder');
                await emit(s.page, 'backup-progress', backupEvent('uploading', 0.3));
                await emit(s.page, 'backup-progress', backupEvent('error', 0, 'Kopia snapshot failed'));
                await s.release('cmd_backup_folder', { error: 'Not a directory: /home/ada/Gone' });
                await s.settle();
                await s.page.clock.runFor(500);
                assert.deepEqual(await s.toastTexts(), ['Not a directory: /home/ada/Gone']);
            },
            ['/home/ada/Gone'],
        ));

    for (const text of ['BACKUP_CANCELLED: Backup stopped because the user signed out', 'Backup_Cancelled: stopped']) {
        test(`a failure beginning with ${text.split(':')[0]} returns to the option cards without a toast`, () =>
            withClock(
                { cmd_backup_files: [{ hold: true }] },
                async (s) => {
                    await addProfileCards(s.page);
                    await s.page.click('.nav-link[data-view="quick-backup"]');
                    await s.page.click('#btn-pick-files');
                    await s.waitForHeld('cmd_backup_files');
                    await emit(s.page, 'backup-progress', backupEvent('uploading', 0.6));
                    await s.page.evaluate(() => {
                        HoardlineQuickBackup.backupErrorToast.defer('should never show');
                    });
                    await s.release('cmd_backup_files', { error: text });
                    await s.settle();
                    await s.page.clock.runFor(1000);
                    assert.deepEqual(await s.toastTexts(), []);
                    assert.equal((await globalBar(s.page)).shown, false);
                    assert.deepEqual((await quickBackupState(s.page)).choosing, true);
                    assert.deepEqual((await profileCards(s.page)).map((c) => [c.shown, ...c.button]), [
                        [false, '▶ Run Now', false],
                        [false, '▶ Run Now', false],
                    ]);
                },
                ['/home/ada/a.txt'],
            ));
    }
});

// Stand-ins for a row of the Databases page and the Dashboard's cleanup badge, which come with those pages.
function addDatabaseRow(page, profileId) {
    return page.evaluate((id) => {
        const row = document.createElement('div');
        row.className = 'database-row';
        row.dataset.databaseProfileId = id;
        row.innerHTML = `
            <div class="database-row-progress hidden">
                <span class="database-progress-message"></span>
                <span class="database-progress-percent"></span>
                <div class="database-progress-fill"></div>
            </div>
            <button data-database-action="run" disabled>Running…</button>`;
        document.getElementById('page-databases').appendChild(row);
    }, profileId);
}

const databaseRow = (page) =>
    page.evaluate(() => {
        const row = document.querySelector('.database-row');
        const run = row.querySelector('[data-database-action="run"]');
        return {
            shown: !row.querySelector('.database-row-progress').classList.contains('hidden'),
            message: row.querySelector('.database-progress-message').textContent,
            percent: row.querySelector('.database-progress-percent').textContent,
            fill: row.querySelector('.database-progress-fill').style.width,
            run: [run.textContent, run.disabled],
        };
    });

describe('database progress hooks', () => {
    const ID = 'db "shop" #1';
    const dbEvent = (profileId, stage, progress, message = 'Exporting…') => ({ profileId, stage, progress, message });

    test('a backup event moves the row of its profile only; an ending stage frees the row', () =>
        withClock({}, async (s) => {
            await addDatabaseRow(s.page, ID);
            await emit(s.page, 'database-progress', dbEvent('another', 'exporting', 0.5));
            assert.equal((await databaseRow(s.page)).shown, false);
            await emit(s.page, 'database-progress', dbEvent(ID, 'exporting', 0.456));
            assert.deepEqual(await databaseRow(s.page), { shown: true, message: 'Exporting…', percent: '46%', fill: '46%', run: ['Running…', true] });
            await emit(s.page, 'database-progress', dbEvent(ID, 'connecting', 'soon'));
            assert.equal((await databaseRow(s.page)).percent, '0%', 'a non-numeric progress counts as 0');
            await emit(s.page, 'database-progress', dbEvent(ID, 'error', 0, 'database_unreachable'));
            assert.deepEqual((await databaseRow(s.page)).shown, false);
            assert.deepEqual((await databaseRow(s.page)).run, ['Run Now', false]);
        }));

    test('done on the Databases page reloads the profiles 900 ms later, with or without the row', () =>
        withClock({}, async (s) => {
            await s.page.click('.nav-link[data-view="databases"]');
            await countLoads(s.page, ['databases']);
            await emit(s.page, 'database-progress', dbEvent('not-on-screen', 'done', 1));
            await s.page.clock.runFor(899);
            assert.deepEqual(await loadCounts(s.page), { databases: 0 });
            await s.page.clock.runFor(1);
            assert.deepEqual(await loadCounts(s.page), { databases: 1 });
        }));

    test('a restore event without a row is ignored; with one it hides the progress 1,200 ms after the end', () =>
        withClock({}, async (s) => {
            await emit(s.page, 'database-restore-progress', dbEvent(ID, 'restoring', 0.5));
            await addDatabaseRow(s.page, ID);
            await emit(s.page, 'database-restore-progress', dbEvent(ID, 'restoring', 0.25, 'Restoring…'));
            assert.deepEqual(await databaseRow(s.page), { shown: true, message: 'Restoring…', percent: '25%', fill: '25%', run: ['Running…', true] });
            await emit(s.page, 'database-restore-progress', dbEvent(ID, 'done', 1, 'Restore complete'));
            await s.page.clock.runFor(1199);
            assert.equal((await databaseRow(s.page)).shown, true);
            await s.page.clock.runFor(1);
            assert.equal((await databaseRow(s.page)).shown, false);
            assert.deepEqual((await databaseRow(s.page)).run, ['Running…', true], 'the restore caller reports the outcome');
        }));
});

describe('storage-cleanup', () => {
    const badge = (page) =>
        page.evaluate(() => ({
            pending: HoardlineDashboard.storageCleanupPending(),
            shown: !document.getElementById('cleanup-state').classList.contains('hidden'),
            text: document.getElementById('cleanup-state-text').textContent,
        }));
    const addBadge = (page) =>
        page.evaluate(() =>
            document
                .getElementById('page-dashboard')
                .insertAdjacentHTML(
                    'beforeend',
                    '<span id="cleanup-state" class="pill-badge pill-caution hidden"><span id="cleanup-state-text">Cleanup pending</span></span>',
                ),
        );
    const cleanup = (status, message) => ({ status, message });

    const cases = [
        ['running with an empty message', cleanup('running', ''), { pending: true, shown: true, text: 'Cleanup pending' }],
        ['running with a message', cleanup('running', 'Reclaiming deleted storage…'), { pending: true, shown: true, text: 'Reclaiming deleted storage…' }],
        [
            'pending maps its message',
            cleanup('pending', 'kopia: the designated user differs'),
            {
                pending: true,
                shown: true,
                text: 'Storage cleanup could not take ownership of this older repository. Your backups remain safe; install the latest update and try again.',
            },
        ],
        ['an unknown status hides the badge', cleanup('odd', 'x'), { pending: false, shown: false, text: '' }],
    ];
    for (const [name, event, expected] of cases) {
        test(name, () =>
            withClock({}, async (s) => {
                await addBadge(s.page);
                await emit(s.page, 'storage-cleanup', event);
                assert.deepEqual(await badge(s.page), expected);
                assert.deepEqual(await s.toastTexts(), []);
            }));
    }

    test('complete hides the badge, toasts, and reloads the showing Dashboard 1,200 ms later', () =>
        withClock({}, async (s) => {
            await addBadge(s.page);
            await countLoads(s.page, ['dashboard']);
            await emit(s.page, 'storage-cleanup', cleanup('running', 'Reclaiming deleted storage…'));
            await emit(s.page, 'storage-cleanup', cleanup('complete', 'done'));
            assert.deepEqual(await badge(s.page), { pending: false, shown: false, text: '' });
            assert.deepEqual(await s.toastTexts(), ['Deleted storage cleanup completed']);
            await s.page.clock.runFor(1199);
            assert.deepEqual(await loadCounts(s.page), { dashboard: 0 });
            await s.page.clock.runFor(1);
            assert.deepEqual(await loadCounts(s.page), { dashboard: 1 });
        }));

    test('complete while another page shows reloads nothing; failed shows the friendly error', () =>
        withClock({}, async (s) => {
            await s.page.click('.nav-link[data-view="settings"]');
            await countLoads(s.page, ['dashboard']);
            await emit(s.page, 'storage-cleanup', cleanup('complete', ''));
            await s.page.clock.runFor(2000);
            assert.deepEqual(await loadCounts(s.page), { dashboard: 0 });
            await emit(s.page, 'storage-cleanup', cleanup('failed', 'Maintenance failed: {"error":"Repository locked"}'));
            assert.deepEqual(await s.toastTexts(), ['Deleted storage cleanup completed', 'Repository locked']);
            assert.equal(await s.page.locator('.toast-error').textContent(), 'Repository locked');
        }));
});
