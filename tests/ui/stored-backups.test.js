// The Stored backups page and its dialogs in Chromium against the fake bridge.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const { startBrowser, withPage, answers, scenario, SIGNED_IN } = require('./support/harness');

const ENGINE_BUSY = 'The engine is busy with maintenance, an account change, or an update; try again when it finishes';

let env;
before(async () => {
    env = await startBrowser();
});
after(async () => {
    await env.close();
});

const backup = (key, filename, folder, lastModified, extra = {}) => ({
    key,
    filename,
    ...(folder === undefined ? {} : { folder }),
    lastModified,
    sizeFormatted: '1.00 MB',
    backupKind: 'files',
    profileId: null,
    versionNumber: null,
    ...extra,
});

const BACKUPS = [
    backup('k-mid', 'Documents', '/', '2025-01-04T18:30:00Z', { profileId: 'p1', versionNumber: 2 }),
    backup('k-plain', 'notes.txt', undefined, '2025-01-01T08:00:00Z'),
    backup('k-new', 'Documents', '/', '2025-01-05T18:30:00Z', { profileId: 'p1', versionNumber: 3, sizeFormatted: '1.25 GB' }),
    backup('k-db', 'Shop (Database)', '/', '2025-01-05T02:00:00Z', { backupKind: 'database', databaseProfileId: 'db1' }),
    backup('k-old', 'Documents', '/Archive', '2025-01-03T18:30:00Z', { profileId: 'p1', versionNumber: 1 }),
    backup('k-work', 'report.pdf', '/Work', '2025-01-02T10:00:00Z', { profileId: 'p1' }),
    backup('k-deep', 'Photos', '/Photos/2024', '2025-01-02T09:00:00Z', { profileId: 'p2' }),
];
const FOLDERS = {
    folders: [
        '/Work',
        { path: '/Photos', managed: true, profileId: 'p2', profileName: 'Family photos' },
        { path: '/Servers', managed: true, profileId: 'p1' },
    ],
};

function signedIn(commands = {}, { asks = [true], opens = [null] } = {}) {
    return scenario(
        {
            cmd_get_auth_status: answers(SIGNED_IN),
            cmd_list_backups: answers({ backups: BACKUPS, folders: [], currentFolder: '/', count: BACKUPS.length }),
            cmd_list_folders: answers(FOLDERS),
            ...commands,
        },
        asks,
        opens,
    );
}

// Opens the page and waits for its first draw.
async function onStoredBackups(s, folder = '/') {
    await s.page.locator('#view-app.active').waitFor();
    await s.page.evaluate((path) => HoardlineStoredBackups.setCurrentFolder(path), folder);
    await s.page.click('.nav-link[data-view="backups"]');
    await s.waitForCalls('cmd_list_folders');
    await s.settle();
}

async function reloaded(s, count) {
    await s.waitForCalls('cmd_list_folders', count);
    await s.settle();
}

const breadcrumb = (page) =>
    page.locator('#backups-breadcrumb .breadcrumb-segment').evaluateAll((crumbs) =>
        crumbs.map((c) => (c.classList.contains('active') ? `[${c.textContent}]` : c.textContent)),
    );

const cards = (page) =>
    page.locator('#backups-folders .folder-card').evaluateAll((list) =>
        list.map((card) => [
            card.querySelector('.folder-name').textContent,
            card.querySelector('.folder-count').textContent,
            card.querySelector('.folder-profile')?.textContent ?? null,
        ]),
    );

const rows = (page) =>
    page.locator('#backups-table-body tr').evaluateAll((list) =>
        list.map((row) =>
            row.querySelector('.empty-state')
                ? row.textContent
                : [
                      row.querySelector('.backup-filename').textContent,
                      row.querySelector('.version-badge')?.textContent ?? null,
                      row.querySelector('.backup-size').textContent,
                  ],
        ),
    );

const row = (page, filename, nth = 0) => page.locator('#backups-table-body tr', { hasText: filename }).nth(nth);
const shown = (page, id) => page.evaluate((name) => !document.getElementById(name).classList.contains('hidden'), id);

describe('drawing', () => {
    test('the root: breadcrumb, cards with counts and profiles, the table newest first with version badges', () =>
        withPage(env, signedIn(), async (s) => {
            assert.equal((await s.page.locator('#backups-table-body').textContent()).trim(), 'Loading…');
            await onStoredBackups(s);
            assert.deepEqual(await breadcrumb(s.page), ['[📂 / (root)]']);
            assert.deepEqual(await cards(s.page), [
                ['Work', '1 item', null],
                ['Photos', '1 item', 'Family photos'],
                ['Servers', '0 items', 'Backup profile'],
                ['Archive', '1 item', null],
            ]);
            assert.deepEqual(await rows(s.page), [
                ['Documents', 'Newest · v3', '1.25 GB'],
                ['Shop (Database)', null, '1.00 MB'],
                ['Documents', 'Version 2', '1.00 MB'],
                ['notes.txt', null, '1.00 MB'],
            ]);
            assert.equal(await s.page.locator('.version-badge.badge-success').count(), 1);
            const date = await row(s.page, 'notes.txt').locator('.backup-date').textContent();
            assert.equal(date, await s.page.evaluate(() => new Date('2025-01-01T08:00:00Z').toLocaleString()));
            const labels = await s.page.locator('.folder-card').first().locator('button').evaluateAll((b) =>
                b.map((e) => [e.getAttribute('aria-label'), e.title]),
            );
            assert.deepEqual(labels, [
                ['Open folder Work', ''],
                ['Delete folder Work', 'Delete folder'],
            ]);
            const actions = await row(s.page, 'notes.txt').locator('button').evaluateAll((b) =>
                b.map((e) => [e.textContent, e.title, e.getAttribute('aria-label')]),
            );
            assert.deepEqual(actions, [
                ['↗', 'Restore backup', 'Restore backup'],
                ['→', 'Move to folder', 'Move notes.txt to another folder'],
                ['🗑', 'Delete backup', 'Delete backup notes.txt'],
            ]);
        }));

    test('cards and breadcrumb open folders; the oldest version reads "Oldest"', () =>
        withPage(env, signedIn(), async (s) => {
            await onStoredBackups(s);
            await s.page.click('.folder-card:has-text("Archive") .folder-open');
            await reloaded(s, 2);
            assert.deepEqual(await breadcrumb(s.page), ['📂 / (root)', '[📂 Archive]']);
            assert.deepEqual(await rows(s.page), [['Documents', 'Oldest · v1', '1.00 MB']]);
            await s.page.click('#backups-breadcrumb .breadcrumb-segment >> nth=0');
            await reloaded(s, 3);
            assert.equal(await s.page.evaluate(() => HoardlineStoredBackups.currentFolder()), '/');
            assert.equal((await cards(s.page)).length, 4);
        }));

    const empties = [
        ['an empty root', '/', { backups: [] }, { folders: [] }, 'No backups yet'],
        ['an empty folder', '/Servers', { backups: BACKUPS }, FOLDERS, 'This folder is empty'],
        ['only subfolders', '/Photos', { backups: BACKUPS }, FOLDERS, 'No files in this folder'],
    ];
    for (const [name, folder, listing, folders, text] of empties) {
        test(`${name} reads "${text}"`, () =>
            withPage(env, signedIn({ cmd_list_backups: answers(listing), cmd_list_folders: answers(folders) }), async (s) => {
                await onStoredBackups(s, folder);
                assert.deepEqual(await rows(s.page), [text]);
            }));
    }

    test('a failed list shows the friendly error in the table and as a toast', () =>
        withPage(env, signedIn({ cmd_list_backups: [{ error: 'Fetch manifest failed: 503 — {"error":"Service unavailable"}' }] }), async (s) => {
            await s.page.locator('#view-app.active').waitFor();
            await s.page.click('.nav-link[data-view="backups"]');
            await s.waitForToast(null, { type: 'error' });
            assert.deepEqual(await rows(s.page), ['Service unavailable']);
            assert.deepEqual(await s.toastTexts(), ['Service unavailable']);
            assert.deepEqual(await cards(s.page), []);
        }));

    test('a failed folder list leaves cards from the backups only, none managed', () =>
        withPage(env, signedIn({ cmd_list_folders: [{ error: 'Failed to list folders' }] }), async (s) => {
            await onStoredBackups(s);
            assert.deepEqual(await cards(s.page), [
                ['Archive', '1 item', null],
                ['Work', '1 item', null],
                ['Photos', '1 item', null],
            ]);
            assert.deepEqual(await s.toastTexts(), []);
        }));

    test('names from the back end are shown as text, never as markup', () => {
        const hostile = '<img src=x id=injected>"\'&';
        return withPage(
            env,
            signedIn({
                cmd_list_backups: answers({
                    backups: [
                        backup('k"1', hostile, '/', '2025-01-01T00:00:00Z'),
                        backup('k2', 'x', `/${hostile}`, 'not a date'),
                    ],
                }),
                cmd_list_folders: answers({ folders: [] }),
            }),
            async (s) => {
                await onStoredBackups(s);
                assert.equal(await s.page.locator('#injected').count(), 0);
                assert.deepEqual(await rows(s.page), [[hostile, null, '1.00 MB']]);
                assert.deepEqual((await cards(s.page)).map((c) => c[0]), [hostile]);
                await s.page.locator('.folder-open').click();
                await reloaded(s, 2);
                assert.deepEqual(await breadcrumb(s.page), ['📂 / (root)', `[📂 ${hostile}]`]);
                assert.equal(await row(s.page, 'x').locator('.backup-date').textContent(), 'not a date');
            },
        );
    });
});

describe('deleting', () => {
    test('a backup: asks, removes the row at once, deletes and reloads', () =>
        withPage(env, signedIn({ cmd_delete_backup: [{ hold: true }] }), async (s) => {
            await onStoredBackups(s);
            await row(s.page, 'notes.txt').locator('[data-action="delete"]').click();
            await s.waitForHeld('cmd_delete_backup');
            assert.deepEqual(await s.asks(), [{ message: 'Delete this backup permanently?', options: { title: 'Delete backup', kind: 'warning' } }]);
            assert.equal(await row(s.page, 'notes.txt').count(), 0);
            assert.deepEqual(await s.toastTexts(), ['Deleting backup…']);
            assert.deepEqual((await s.callsOf('cmd_delete_backup'))[0].args, { key: 'k-plain' });
            await s.release('cmd_delete_backup', { value: null });
            await reloaded(s, 2);
            assert.deepEqual(await s.toastTexts(), ['Deleting backup…', 'Backup deleted. Storage cleanup queued.']);
        }));

    test('a backup whose deletion fails shows the error and reloads', () =>
        withPage(env, signedIn({ cmd_delete_backup: [{ error: ENGINE_BUSY }] }), async (s) => {
            await onStoredBackups(s);
            await row(s.page, 'notes.txt').locator('[data-action="delete"]').click();
            await reloaded(s, 2);
            assert.deepEqual(await s.toastTexts(), ['Deleting backup…', ENGINE_BUSY]);
            assert.equal(await row(s.page, 'notes.txt').count(), 1, 'the reload draws it again');
        }));

    test('declining the question deletes nothing', () =>
        withPage(env, signedIn({}, { asks: [false] }), async (s) => {
            await onStoredBackups(s);
            await row(s.page, 'notes.txt').locator('[data-action="delete"]').click();
            await s.page.locator('.folder-card:has-text("Work") .folder-delete').click();
            await s.settle();
            assert.equal((await s.asks()).length, 2);
            assert.deepEqual([...(await s.callsOf('cmd_delete_backup')), ...(await s.callsOf('cmd_delete_folder'))], []);
            assert.equal(await row(s.page, 'notes.txt').count(), 1);
        }));

    test('a folder: counts its contents, deletes it by its full path and reports the result', () =>
        withPage(env, signedIn({ cmd_delete_folder: answers({ deletedProfiles: 1, deletedSnapshots: 1, folder: '/Photos' }) }), async (s) => {
            await onStoredBackups(s);
            await s.page.locator('.folder-card:has-text("Photos") .folder-delete').click();
            await reloaded(s, 2);
            assert.deepEqual(await s.asks(), [
                {
                    message:
                        'Permanently delete "Photos" and all 1 backup inside it? This also removes 1 backup profile whose managed folder is inside it. This cannot be undone.',
                    options: { title: 'Delete folder and contents', kind: 'warning' },
                },
            ]);
            assert.deepEqual((await s.callsOf('cmd_delete_folder'))[0].args, { name: '/Photos' });
            assert.deepEqual(await s.toastTexts(), ['Deleted "Photos", 1 backup and 1 profile.']);
        }));

    test('a folder whose deletion fails shows the prefixed error and enables its button again', () =>
        withPage(env, signedIn({ cmd_delete_folder: [{ hold: true }] }), async (s) => {
            await onStoredBackups(s, '/Photos');
            const remove = s.page.locator('.folder-card:has-text("2024") .folder-delete');
            await remove.click();
            await s.waitForHeld('cmd_delete_folder');
            assert.equal(await remove.isDisabled(), true);
            assert.deepEqual((await s.callsOf('cmd_delete_folder'))[0].args, { name: '/Photos/2024' });
            await s.release('cmd_delete_folder', { error: 'Sign in before deleting a backup folder' });
            await s.waitForToast(null, { type: 'error' });
            assert.deepEqual(await s.toastTexts(), ['Failed to delete folder: Sign in before deleting a backup folder']);
            assert.equal(await remove.isDisabled(), false);
            assert.equal((await s.callsOf('cmd_list_folders')).length, 1, 'no reload after a failure');
        }));
});

describe('new folder dialog', () => {
    test('names the parent, refuses an empty name, creates and reloads', () =>
        withPage(env, signedIn({ cmd_create_folder: [{ hold: true }] }), async (s) => {
            await onStoredBackups(s, '/Work');
            await s.page.click('#btn-create-folder');
            assert.equal(await shown(s.page, 'new-folder-modal'), true);
            assert.equal(await s.page.locator('#new-folder-location').textContent(), 'Creating in /Work');
            await s.page.fill('#new-folder-name', '   ');
            await s.page.click('#btn-new-folder-create');
            assert.deepEqual(await s.toastTexts(), ['Please enter a folder name']);
            await s.page.fill('#new-folder-name', '  Servers 2025 ');
            await s.page.press('#new-folder-name', 'Enter');
            await s.waitForHeld('cmd_create_folder');
            assert.equal(await s.page.locator('#btn-new-folder-create').isDisabled(), true);
            assert.deepEqual((await s.callsOf('cmd_create_folder'))[0].args, { name: 'Servers 2025', parentFolder: '/Work' });
            await s.release('cmd_create_folder', { value: { ok: true } });
            await reloaded(s, 2);
            assert.equal(await shown(s.page, 'new-folder-modal'), false);
            assert.equal(await s.page.locator('#btn-new-folder-create').isDisabled(), false);
            assert.deepEqual(await s.toastTexts(), ['Please enter a folder name', 'Folder "Servers 2025" created']);
        }));

    test('at the root it says so; a failure keeps the dialog open and the field cleared on the next opening', () =>
        withPage(env, signedIn({ cmd_create_folder: [{ error: 'command cmd_create_folder missing required key name' }] }), async (s) => {
            await onStoredBackups(s);
            await s.page.click('#btn-create-folder');
            assert.equal(await s.page.locator('#new-folder-location').textContent(), 'Creating in / (Root)');
            await s.page.fill('#new-folder-name', 'Logs');
            await s.page.click('#btn-new-folder-create');
            await s.waitForToast(null, { type: 'error' });
            assert.deepEqual(await s.toastTexts(), ['The folder name could not be sent to the app. Install the latest update and try again.']);
            assert.equal(await shown(s.page, 'new-folder-modal'), true);
            await s.page.click('#btn-new-folder-cancel');
            assert.equal(await shown(s.page, 'new-folder-modal'), false);
            await s.page.click('#btn-create-folder');
            assert.equal(await s.page.inputValue('#new-folder-name'), '');
        }));
});

describe('move dialog', () => {
    const destinations = (page) =>
        page.locator('#move-destination option').evaluateAll((o) => o.map((e) => [e.value, e.textContent, e.disabled]));

    test('from the root: no root choice, no folder of another profile', () =>
        withPage(env, signedIn(), async (s) => {
            await onStoredBackups(s);
            await row(s.page, 'Documents').locator('[data-action="move"]').click();
            assert.equal(await s.page.locator('#move-backup-filename').textContent(), 'Moving: Documents');
            assert.deepEqual(await destinations(s.page), [
                ['/Work', '/Work', false],
                ['/Servers', '/Servers', false],
            ]);
            assert.equal(await s.page.locator('#btn-move-confirm').isDisabled(), false);
        }));

    test('from a subfolder the root is offered', () =>
        withPage(env, signedIn(), async (s) => {
            await onStoredBackups(s, '/Work');
            await row(s.page, 'report.pdf').locator('[data-action="move"]').click();
            assert.deepEqual(await destinations(s.page), [
                ['/', '/ (Root)', false],
                ['/Servers', '/Servers', false],
            ]);
        }));

    test('with no other folder the choice is disabled and so is Move', () =>
        withPage(env, signedIn({ cmd_list_folders: answers({ folders: [] }) }), async (s) => {
            await onStoredBackups(s);
            await row(s.page, 'notes.txt').locator('[data-action="move"]').click();
            assert.deepEqual(await destinations(s.page), [['', 'No other folders available', true]]);
            assert.equal(await s.page.locator('#btn-move-confirm').isDisabled(), true);
        }));

    test('moving shows "Moving…", then closes and reloads', () =>
        withPage(env, signedIn({ cmd_move_backup: [{ hold: true }] }), async (s) => {
            await onStoredBackups(s);
            await row(s.page, 'notes.txt').locator('[data-action="move"]').click();
            await s.page.selectOption('#move-destination', '/Work');
            await s.page.click('#btn-move-confirm');
            await s.waitForHeld('cmd_move_backup');
            const button = s.page.locator('#btn-move-confirm');
            assert.deepEqual([await button.textContent(), await button.isDisabled()], ['Moving…', true]);
            assert.deepEqual((await s.callsOf('cmd_move_backup'))[0].args, { key: 'k-plain', destinationFolder: '/Work' });
            await s.release('cmd_move_backup', { value: {} });
            await reloaded(s, 2);
            assert.equal(await shown(s.page, 'move-backup-modal'), false);
            assert.deepEqual(await s.toastTexts(), ['Backup moved successfully']);
        }));

    test('a failed move shows the prefixed error and keeps the dialog open', () =>
        withPage(env, signedIn({ cmd_move_backup: [{ error: 'Move backup failed: 404 Not Found — ' }] }), async (s) => {
            await onStoredBackups(s);
            await row(s.page, 'notes.txt').locator('[data-action="move"]').click();
            await s.page.click('#btn-move-confirm');
            await s.waitForToast(null, { type: 'error' });
            assert.deepEqual(await s.toastTexts(), ['Failed to move: Move backup failed: 404 Not Found —']);
            const button = s.page.locator('#btn-move-confirm');
            assert.deepEqual([await button.textContent(), await button.isDisabled()], ['Move', false]);
            assert.equal(await shown(s.page, 'move-backup-modal'), true);
            await s.page.click('#btn-move-cancel');
            assert.equal(await shown(s.page, 'move-backup-modal'), false);
        }));
});

describe('restore', () => {
    const dialog = (page) =>
        page.evaluate(() => {
            const button = (id) => [document.getElementById(id).textContent, document.getElementById(id).disabled];
            const restore = HoardlineRestoreDialog.state();
            return {
                open: !document.getElementById('restore-modal').classList.contains('hidden'),
                left: button('btn-restore-cancel'),
                start: button('btn-restore-start'),
                browse: button('btn-restore-browse'),
                progress: !document.getElementById('restore-progress-area').classList.contains('hidden'),
                line: document.getElementById('restore-progress-msg').textContent,
                target: restore.target,
                running: restore.inProgress,
                stopping: restore.cancelRequested,
            };
        });
    const IDLE = {
        open: false,
        left: ['Cancel', false],
        start: ['Restore All', false],
        browse: ['Browse', false],
        progress: false,
        target: null,
        running: false,
        stopping: false,
    };
    const idle = async (page) => {
        const { line, ...state } = await dialog(page);
        return state;
    };
    const emit = (page, payload) => page.evaluate((p) => window.__fakeBridge.emit('restore-progress', p), payload);

    // Opens the dialog for notes.txt, browses to a folder and starts the held restore.
    async function startRestore(s) {
        await onStoredBackups(s);
        await row(s.page, 'notes.txt').locator('[data-action="restore"]').click();
        await s.page.click('#btn-restore-browse');
        await s.page.waitForFunction(() => document.getElementById('restore-destination').value !== '');
        await s.page.click('#btn-restore-start');
        await s.waitForHeld('cmd_restore_backup');
    }

    const BAD_KEY = 'invalid args `key` for command `cmd_cancel_restore`: expected text';
    const running = (commands = {}) =>
        signedIn({ cmd_restore_backup: [{ hold: true }], ...commands }, { opens: ['/home/ada/Restored'] });

    test('opening, browsing and starting: the running state and the command arguments', () =>
        withPage(env, running(), async (s) => {
            await onStoredBackups(s);
            await row(s.page, 'notes.txt').locator('[data-action="restore"]').click();
            const opened = await dialog(s.page);
            assert.deepEqual([opened.open, opened.progress, opened.target], [true, false, { key: 'k-plain', filename: 'notes.txt' }]);
            assert.equal(await s.page.inputValue('#restore-destination'), '');
            assert.equal(await s.page.getAttribute('#restore-destination', 'placeholder'), 'Select folder…');
            await s.page.click('#btn-restore-start');
            assert.deepEqual(await s.toastTexts(), ['Please select a destination folder']);
            await s.page.click('#btn-restore-browse');
            await s.page.waitForFunction(() => document.getElementById('restore-destination').value !== '');
            assert.deepEqual(await s.opens(), [{ directory: true }]);
            await s.page.click('#btn-restore-start');
            await s.waitForHeld('cmd_restore_backup');
            assert.deepEqual((await s.callsOf('cmd_restore_backup'))[0].args, {
                key: 'k-plain',
                filename: 'notes.txt',
                destination: '/home/ada/Restored',
            });
            const state = await dialog(s.page);
            assert.deepEqual(
                [state.left, state.start, state.browse, state.progress, state.running],
                [['Stop Restore', false], ['Restore All', true], ['Browse', true], true, true],
            );
            await emit(s.page, { id: 'k-plain', stage: 'restoring', progress: 0.4, message: 'Restoring files…' });
            assert.equal((await dialog(s.page)).line, 'Restoring files…');
            assert.equal(await s.page.locator('#restore-progress-fill').evaluate((e) => e.style.width), '40%');
        }));

    test('Cancel while idle closes the dialog; a database backup never opens it', () =>
        withPage(env, signedIn(), async (s) => {
            await onStoredBackups(s);
            await row(s.page, 'notes.txt').locator('[data-action="restore"]').click();
            await s.page.click('#btn-restore-cancel');
            assert.deepEqual(await idle(s.page), IDLE);
            const db = row(s.page, 'Shop (Database)').locator('[data-action="restore"]');
            assert.equal(await db.getAttribute('title'), 'Restore from the Databases page');
            await db.click();
            assert.equal(await shown(s.page, 'restore-modal'), false);
            assert.equal(await s.page.locator('#page-databases.active').count(), 1);
            assert.deepEqual(await s.toastTexts(), ['Open this database connection’s restore points to import the snapshot.']);
        }));

    test('Stop shows "Stopping…", asks the back end once, and the cancelled end resets the dialog', () =>
        withPage(env, running({ cmd_cancel_restore: answers(null) }), async (s) => {
            await startRestore(s);
            await s.page.click('#btn-restore-cancel');
            await s.waitForCalls('cmd_cancel_restore');
            const stopping = await dialog(s.page);
            assert.deepEqual(
                [stopping.left, stopping.line, stopping.stopping],
                [['Stopping…', true], 'Stopping restore and removing partial files…', true],
            );
            await s.page.evaluate(() => HoardlineRestoreDialog.restoreLeftButton());
            await s.settle();
            assert.deepEqual((await s.callsOf('cmd_cancel_restore')).map((c) => c.args), [{ key: 'k-plain' }]);
            await emit(s.page, { id: 'k-plain', stage: 'cancelled', progress: 0, message: 'Restore cancelled' });
            assert.deepEqual(await idle(s.page), IDLE);
            await s.release('cmd_restore_backup', { error: 'Restore cancelled by the user' });
            await s.settle();
            assert.deepEqual(await s.toastTexts(), ['Restore cancelled. Partial files were removed.']);
        }));

    test('a failed stop restores the Stop button and reports the error', () =>
        withPage(env, running({ cmd_cancel_restore: [{ error: BAD_KEY }] }), async (s) => {
            await startRestore(s);
            await s.page.click('#btn-restore-cancel');
            await s.waitForToast(null, { type: 'error' });
            const state = await dialog(s.page);
            assert.deepEqual([state.left, state.stopping, state.running], [['Stop Restore', false], false, true]);
            assert.deepEqual(await s.toastTexts(), [`Could not stop restore: ${BAD_KEY}`]);
        }));

    test('done shows "Restore completed!" and resets the dialog; the command result changes nothing more', () =>
        withPage(env, running(), async (s) => {
            await startRestore(s);
            await emit(s.page, { id: 'k-plain', stage: 'done', progress: 1, message: 'Restore complete' });
            assert.deepEqual(await idle(s.page), IDLE);
            await row(s.page, 'Documents').first().locator('[data-action="restore"]').click();
            await s.release('cmd_restore_backup', { value: null });
            await s.settle();
            assert.deepEqual((await dialog(s.page)).target, { key: 'k-new', filename: 'Documents' }, 'a dialog opened since stays open');
            assert.deepEqual(await s.toastTexts(), ['Restore completed!']);
        }));

    test('a failed command shows its own error instead of the error event', () =>
        withPage(
            env,
            running(),
            async (s) => {
                await startRestore(s);
                await emit(s.page, { id: 'k-plain', stage: 'error', progress: 0, message: 'Kopia restore failed' });
                assert.deepEqual(await idle(s.page), IDLE);
                await s.release('cmd_restore_backup', { error: 'Restore destination already exists: /home/ada/Restored/notes.txt. Choose an empty destination folder.' });
                await s.settle();
                await s.page.clock.runFor(500);
                assert.deepEqual(await s.toastTexts(), [
                    'Restore destination already exists: /home/ada/Restored/notes.txt. Choose an empty destination folder.',
                ]);
            },
            { clock: true },
        ));

    test('an error event without a waiting command shows its message after 100 ms', () =>
        withPage(
            env,
            signedIn(),
            async (s) => {
                await s.page.locator('#view-app.active').waitFor();
                await emit(s.page, { id: 'k-plain', stage: 'error', progress: 0, message: 'Kopia restore failed' });
                await s.page.clock.runFor(99);
                assert.deepEqual(await s.toastTexts(), []);
                await s.page.clock.runFor(1);
                assert.deepEqual(await s.toastTexts(), ['Kopia restore failed']);
            },
            { clock: true },
        ));

    test('a command failure without any event resets the dialog; one naming "cancelled" shows no toast', () =>
        withPage(
            env,
            running({ cmd_restore_backup: [{ hold: true }, { error: 'Restore was Cancelled' }] }),
            async (s) => {
                await startRestore(s);
                await s.release('cmd_restore_backup', { error: 'Failed to finalize restore: permission denied' });
                await s.settle();
                assert.deepEqual(await idle(s.page), IDLE);
                assert.deepEqual(await s.toastTexts(), ['Failed to finalize restore: permission denied']);
                await row(s.page, 'notes.txt').locator('[data-action="restore"]').click();
                await s.page.click('#btn-restore-browse');
                await s.page.waitForFunction(() => document.getElementById('restore-destination').value !== '');
                await s.page.click('#btn-restore-start');
                await s.waitForCalls('cmd_restore_backup', 2);
                await s.settle();
                assert.deepEqual(await idle(s.page), IDLE);
                assert.deepEqual(await s.toastTexts(), ['Failed to finalize restore: permission denied']);
            },
        ));
});
