// The Quick backup page in Chromium against the fake bridge: pickers, commands, folder choice, failures.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const { startBrowser, withPage, answers, scenario, SIGNED_IN } = require('./support/harness');

let env;
before(async () => {
    env = await startBrowser();
});
after(async () => {
    await env.close();
});

const FOLDERS = {
    folders: [
        '/Work',
        { path: '/Work/Laptop', managed: true, profileId: 'p1', profileName: 'Laptop' },
        { path: '/Work/Laptop/Extra', managed: false },
        { path: '/Servers' },
    ],
};

function signedIn(commands = {}, opens = [null]) {
    return scenario(
        {
            cmd_get_auth_status: answers(SIGNED_IN),
            cmd_list_backups: answers({ backups: [] }),
            cmd_list_folders: answers(FOLDERS),
            ...commands,
        },
        [true],
        opens,
    );
}

async function onQuickBackup(s) {
    await s.page.locator('#view-app.active').waitFor();
    await s.page.click('.nav-link[data-view="quick-backup"]');
}

const folderChoice = (page) =>
    page.locator('#quick-backup-folder option').evaluateAll((options) => options.map((o) => [o.value, o.textContent]));

const pageState = (page) =>
    page.evaluate(() => ({
        choosing: !document.getElementById('backup-options').classList.contains('hidden'),
        progress: !document.getElementById('backup-progress-area').classList.contains('hidden'),
        fill: document.getElementById('backup-progress-fill').style.width,
        line: document.getElementById('backup-progress-msg').textContent,
    }));

// Loads the stored backups once, as the page does before the folder choice offers more than the root.
async function loadStoredBackups(s, count = 1) {
    await s.page.evaluate(() => HoardlineStoredBackups.loadBackups());
    await s.waitForCalls('cmd_list_folders', count);
    await s.settle();
}

describe('pickers and commands', () => {
    const cases = [
        ['one file, answered as a single path', '#btn-pick-files', '/home/ada/report.pdf', { multiple: true }, 'cmd_backup_files', { paths: ['/home/ada/report.pdf'], folder: '/' }],
        ['several files', '#btn-pick-files', ['/home/ada/a.txt', '/home/ada/b.txt'], { multiple: true }, 'cmd_backup_files', { paths: ['/home/ada/a.txt', '/home/ada/b.txt'], folder: '/' }],
        ['a folder', '#btn-pick-folder', '/home/ada/Documents', { directory: true }, 'cmd_backup_folder', { path: '/home/ada/Documents', folder: '/' }],
    ];
    for (const [name, button, answer, options, command, args] of cases) {
        test(`${name} enters backup mode and runs ${command}`, () =>
            withPage(env, signedIn({ [command]: [{ hold: true }] }, [answer]), async (s) => {
                await onQuickBackup(s);
                await s.page.click(button);
                await s.waitForHeld(command);
                assert.deepEqual(await s.opens(), [options]);
                assert.deepEqual((await s.callsOf(command)).map((c) => c.args), [args]);
                assert.deepEqual(await pageState(s.page), { choosing: false, progress: true, fill: '0%', line: 'Starting…' });
                await s.release(command, { value: 'snapshot-1' });
                await s.settle();
                assert.deepEqual(await s.toastTexts(), [], 'the events, not the result, end the run');
            }));
    }

    for (const [name, answer] of [
        ['cancelled', null],
        ['an empty list', []],
    ]) {
        for (const button of ['#btn-pick-files', '#btn-pick-folder']) {
            test(`${button} with ${name} changes nothing`, () =>
                withPage(env, signedIn({}, [answer]), async (s) => {
                    await onQuickBackup(s);
                    await s.page.click(button);
                    await s.settle();
                    assert.equal((await s.opens()).length, 1);
                    const commands = (await s.calls()).map((c) => c.cmd);
                    assert.equal(commands.includes('cmd_backup_files') || commands.includes('cmd_backup_folder'), false);
                    assert.equal((await pageState(s.page)).choosing, true);
                }));
        }
    }

    test('the chosen folder is sent as the backup folder', () =>
        withPage(env, signedIn({ cmd_backup_folder: answers('snapshot-1') }, ['/home/ada/Photos']), async (s) => {
            await onQuickBackup(s);
            await loadStoredBackups(s);
            await s.page.selectOption('#quick-backup-folder', '/Work/Laptop/Extra');
            await s.page.click('#btn-pick-folder');
            await s.waitForCalls('cmd_backup_folder');
            assert.deepEqual((await s.callsOf('cmd_backup_folder'))[0].args, { path: '/home/ada/Photos', folder: '/Work/Laptop/Extra' });
        }));
});

describe('folder choice', () => {
    test('only the root before the stored backups load; then the list without managed profile folders', () =>
        withPage(env, signedIn(), async (s) => {
            await onQuickBackup(s);
            assert.deepEqual(await folderChoice(s.page), [['/', '/ (Root)']]);
            await loadStoredBackups(s);
            assert.deepEqual(await folderChoice(s.page), [
                ['/', '/ (Root)'],
                ['/Work', '/Work'],
                ['/Work/Laptop/Extra', '/Work/Laptop/Extra'],
                ['/Servers', '/Servers'],
            ]);
        }));

    test('a chosen folder is kept across reloads and falls back to the root once it is gone', () =>
        withPage(
            env,
            signedIn({ cmd_list_folders: [{ value: FOLDERS }, { value: FOLDERS }, { value: { folders: ['/Work'] } }] }),
            async (s) => {
                await onQuickBackup(s);
                await loadStoredBackups(s);
                await s.page.selectOption('#quick-backup-folder', '/Servers');
                await loadStoredBackups(s, 2);
                assert.equal(await s.page.inputValue('#quick-backup-folder'), '/Servers');
                await loadStoredBackups(s, 3);
                assert.equal(await s.page.inputValue('#quick-backup-folder'), '/');
            },
        ));

    test('a failed folder list leaves only the root', () =>
        withPage(env, signedIn({ cmd_list_folders: [{ error: 'Failed to list folders' }] }), async (s) => {
            await onQuickBackup(s);
            await loadStoredBackups(s);
            assert.deepEqual(await folderChoice(s.page), [['/', '/ (Root)']]);
            assert.deepEqual(await s.toastTexts(), []);
        }));
});

describe('failures', () => {
    test('a failed command returns to the option cards and shows its error', () =>
        withPage(env, signedIn({ cmd_backup_files: [{ error: 'File not found: /home/ada/gone.txt' }] }, ['/home/ada/gone.txt']), async (s) => {
            await onQuickBackup(s);
            await s.page.click('#btn-pick-files');
            await s.waitForToast(null, { type: 'error' });
            assert.deepEqual(await s.toastTexts(), ['File not found: /home/ada/gone.txt']);
            assert.deepEqual((await pageState(s.page)).choosing, true);
        }));

    test('a key mismatch offers to sign in again', () =>
        withPage(
            env,
            {
                ...signedIn({ cmd_backup_folder: [{ error: 'REPOSITORY_KEY_MISMATCH: unable to decrypt content' }] }, ['/home/ada/Docs']),
                asks: [false],
            },
            async (s) => {
                await onQuickBackup(s);
                await s.page.click('#btn-pick-folder');
                await s.page.waitForFunction(() => window.__fakeBridge.state.asks.length > 0);
                const [asked] = await s.asks();
                assert.equal(asked.options.title, 'Reconnect encrypted repository');
            },
        ));

    test('a failing dialog shows its error and starts nothing', () =>
        withPage(env, signedIn(), async (s) => {
            await onQuickBackup(s);
            await s.page.evaluate(() => {
                window.__HOARDLINE__.dialog.open = async () => {
                    throw 'Dialog could not be opened';
                };
            });
            await s.page.click('#btn-pick-files');
            await s.waitForToast(null, { type: 'error' });
            assert.deepEqual(await s.toastTexts(), ['Dialog could not be opened']);
            assert.equal((await pageState(s.page)).choosing, true);
        }));

    test('signing out returns the page to its option cards', () =>
        withPage(
            env,
            signedIn({ cmd_prepare_logout: answers({ token: 't', activeBackups: [] }), cmd_logout: answers({ cancelledBackups: 0 }) }),
            async (s) => {
                await onQuickBackup(s);
                await s.page.evaluate(() => HoardlineQuickBackup.startBackupMode());
                await s.page.click('#btn-logout');
                await s.page.locator('#view-login.active').waitFor();
                assert.deepEqual((await pageState(s.page)).choosing, true);
                assert.deepEqual((await pageState(s.page)).progress, false);
            },
        ));
});
