// The two-step sign-out and the repository reconnection in Chromium against the fake bridge.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const { startBrowser, withPage, answers, scenario, SIGNED_IN } = require('./support/harness');

const TOKEN = '7c1f2a9e-4b3d-4e8a-9f60-1d2c3b4a5e6f';
const preparation = (...names) => answers({ token: TOKEN, activeBackups: names.map((name, i) => ({ id: `op-${i}`, name })) });
const RECONNECT_TITLE = 'Reconnect encrypted repository';
const DECRYPT_MESSAGE =
    'This backup repository cannot be decrypted with the account key stored on this PC. No data was changed. Sign in again to reconnect it.';

let env;
before(async () => {
    env = await startBrowser();
});
after(async () => {
    await env.close();
});

function signedIn(commands, asks, opens) {
    return scenario({ cmd_get_auth_status: answers(SIGNED_IN), ...commands }, asks, opens);
}

async function appShown(s) {
    await s.page.locator('#view-app.active').waitFor();
}

async function buttonState(page) {
    const button = page.locator('#btn-logout');
    return [(await button.textContent()).trim(), await button.isDisabled()];
}

describe('sign-out', () => {
    test('with no active backups it asks nothing and reads "Signing out…" while signing out', () =>
        withPage(
            env,
            signedIn({ cmd_prepare_logout: preparation(), cmd_logout: [{ hold: true }] }),
            async (s) => {
                await appShown(s);
                await s.page.click('#btn-logout');
                await s.waitForHeld('cmd_logout');
                assert.deepEqual(await buttonState(s.page), ['Signing out…', true]);
                await s.release('cmd_logout', { value: { cancelledBackups: 0 } });
                await s.page.locator('#view-login.active').waitFor();
                await s.settle();
                assert.deepEqual(await s.asks(), []);
                assert.deepEqual((await s.callsOf('cmd_logout'))[0].args, { logoutToken: TOKEN });
                assert.deepEqual(await s.callsOf('cmd_abort_logout'), []);
                assert.deepEqual(await s.toastTexts(), [], 'nothing was stopped, so no toast');
                assert.deepEqual(await buttonState(s.page), ['Sign Out', false]);
                assert.equal(await s.page.locator('#view-login .auth-card:not([id])').isVisible(), true);
            },
        ));

    test('confirmed with active backups it reads "Stopping backups…" and reports the stopped backups', () =>
        withPage(
            env,
            signedIn({ cmd_prepare_logout: preparation('Documents', 'Photos'), cmd_logout: [{ hold: true }] }),
            async (s) => {
                await appShown(s);
                await s.page.click('#btn-logout');
                await s.waitForHeld('cmd_logout');
                assert.deepEqual(await buttonState(s.page), ['Stopping backups…', true]);
                const [asked] = await s.asks();
                assert.deepEqual(asked.options, { title: 'Stop active backups and sign out?', kind: 'warning' });
                assert.match(asked.message, /^Signing out will immediately stop all 2 active backups: Documents, Photos\./);
                await s.release('cmd_logout', { value: { cancelledBackups: 2 } });
                await s.page.locator('#view-login.active').waitFor();
                await s.waitForToast(null, { type: 'info' });
                assert.deepEqual(await s.toastTexts(), ['Active backups were stopped safely.']);
            },
        ));

    test('a keyring that kept the remembered sign-in is reported, and the user is signed out', () =>
        withPage(
            env,
            signedIn({
                cmd_prepare_logout: preparation(),
                cmd_logout: answers({ cancelledBackups: 0, rememberedSessionWarning: 'Failed to remove the remembered session from the system keyring' }),
            }),
            async (s) => {
                await appShown(s);
                await s.page.click('#btn-logout');
                await s.page.locator('#view-login.active').waitFor();
                await s.waitForToast(null, { type: 'error' });
                assert.deepEqual(await s.toastTexts(), [
                    'Signed out, but the system keyring did not let go of the remembered sign-in. It will not be used again.',
                ]);
            },
        ));

    test('declined, it releases the token and leaves everything as it was', () =>
        withPage(env, signedIn({ cmd_prepare_logout: preparation('Documents'), cmd_abort_logout: answers(null) }, [false]), async (s) => {
            await appShown(s);
            await s.page.click('#btn-logout');
            await s.waitForCalls('cmd_abort_logout');
            await s.settle();
            assert.deepEqual((await s.callsOf('cmd_abort_logout')).map((c) => c.args), [{ logoutToken: TOKEN }]);
            assert.deepEqual(await s.callsOf('cmd_logout'), []);
            assert.equal(await s.page.locator('#view-app').isVisible(), true);
            assert.deepEqual(await buttonState(s.page), ['Sign Out', false]);
            assert.deepEqual(await s.toastTexts(), []);
        }));

    // Every failure keeps the user signed in, shows the mapped text after the prefix and releases a held token.
    const failures = [
        ['prepare refused', { cmd_prepare_logout: [{ error: 'Sign-out is already in progress' }] }, [true], 'Could not sign out: Sign-out is already in progress', []],
        [
            'logout refused',
            {
                cmd_prepare_logout: preparation(),
                cmd_logout: [{ error: 'Sign-out confirmation expired; try again' }],
                cmd_abort_logout: [{ error: 'Sign-out confirmation expired; try again' }],
            },
            [true],
            'Could not sign out: Sign-out confirmation expired; try again',
            [{ logoutToken: TOKEN }],
        ],
        [
            'logout refused with a service reply',
            {
                cmd_prepare_logout: preparation(),
                cmd_logout: [{ error: 'Logout failed (503): {"error":"Service unavailable"}' }],
                cmd_abort_logout: answers(null),
            },
            [true],
            'Could not sign out: Service unavailable',
            [{ logoutToken: TOKEN }],
        ],
        [
            'release refused after declining',
            {
                cmd_prepare_logout: preparation('Documents'),
                cmd_abort_logout: [{ error: 'Sign-out confirmation expired; try again' }],
            },
            [false],
            'Could not sign out: Sign-out confirmation expired; try again',
            [{ logoutToken: TOKEN }, { logoutToken: TOKEN }],
        ],
    ];
    for (const [name, commands, asks, toast, releases] of failures) {
        test(`a failed sign-out keeps the session: ${name}`, () =>
            withPage(env, signedIn(commands, asks), async (s) => {
                await appShown(s);
                await s.page.click('#btn-logout');
                await s.waitForToast(null, { type: 'error' });
                await s.settle();
                assert.deepEqual(await s.toastTexts(), [toast]);
                assert.deepEqual((await s.callsOf('cmd_abort_logout')).map((c) => c.args), releases);
                assert.equal(await s.page.locator('#view-app').isVisible(), true);
                assert.deepEqual(await buttonState(s.page), ['Sign Out', false]);
            }));
    }
});

describe('repository reconnection', () => {
    const mismatch = 'REPOSITORY_KEY_MISMATCH: unable to decrypt content';

    test('a key mismatch in the warm-up offers to sign in again and restarts sign-in when accepted', () =>
        withPage(
            env,
            signedIn({
                cmd_warm_repository: [{ error: mismatch }],
                cmd_prepare_logout: preparation(),
                cmd_logout: answers({ cancelledBackups: 0 }),
            }),
            async (s) => {
                await s.page.locator('#view-login.active #login-error:not(.hidden)').waitFor();
                const [asked] = await s.asks();
                assert.equal(asked.options.title, RECONNECT_TITLE);
                assert.equal(asked.options.kind, 'warning');
                assert.equal(
                    await s.page.textContent('#login-error'),
                    'Sign in again to reconnect your encrypted backup repository.',
                );
                assert.equal(await s.page.inputValue('#login-password'), '');
                assert.deepEqual(await s.toastTexts(), [DECRYPT_MESSAGE]);
                assert.deepEqual((await s.callsOf('cmd_logout')).map((c) => c.args), [{ logoutToken: TOKEN }]);
            },
        ));

    test('declining the question leaves the user signed in and changes nothing', () =>
        withPage(env, signedIn({ cmd_warm_repository: [{ error: mismatch }] }, [false]), async (s) => {
            await appShown(s);
            await s.page.waitForFunction(() => window.__fakeBridge.state.asks.length === 1);
            await s.settle();
            assert.deepEqual(await s.callsOf('cmd_prepare_logout'), []);
            assert.equal(await s.page.locator('#view-app').isVisible(), true);
            assert.deepEqual(await s.toastTexts(), [DECRYPT_MESSAGE]);
        }));

    test('two mismatches in a row show two toasts but one question', () =>
        withPage(env, signedIn({}, ['hold']), async (s) => {
            await appShown(s);
            await s.page.evaluate(() => {
                HoardlineSession.handleRepositoryError('REPOSITORY_KEY_MISMATCH: snapshot one');
                HoardlineSession.handleRepositoryError('error: unable to decrypt content in pack two');
            });
            await s.page.waitForFunction(() => window.__fakeBridge.heldAskCount() === 1);
            await s.settle();
            assert.equal((await s.asks()).length, 1);
            assert.deepEqual(await s.toastTexts(), ['REPOSITORY_KEY_MISMATCH: snapshot one', DECRYPT_MESSAGE]);
            await s.page.evaluate(() => window.__fakeBridge.releaseAsk(false));
            await s.settle();
            await s.page.evaluate(() => {
                HoardlineSession.handleRepositoryError('REPOSITORY_KEY_MISMATCH: snapshot three');
            });
            await s.page.waitForFunction(() => window.__fakeBridge.state.asks.length === 2);
        }));

    test('a failed restart releases the token and says so', () =>
        withPage(
            env,
            signedIn({
                cmd_warm_repository: [{ error: mismatch }],
                cmd_prepare_logout: preparation(),
                cmd_logout: [{ error: 'A backup, restore, deletion, or maintenance task is still running' }],
                cmd_abort_logout: answers(null),
            }),
            async (s) => {
                await s.page.waitForFunction(() => window.__shownToasts.filter((toast) => toast.type === 'error').length === 2);
                await s.settle();
                assert.deepEqual(await s.toastTexts(), [
                    DECRYPT_MESSAGE,
                    'Could not restart sign-in: A backup, restore, deletion, or maintenance task is still running',
                ]);
                assert.deepEqual((await s.callsOf('cmd_abort_logout')).map((c) => c.args), [{ logoutToken: TOKEN }]);
                assert.equal(await s.page.locator('#view-app').isVisible(), true);
            },
        ));

    test('other warm-up failures show nothing', () =>
        withPage(
            env,
            signedIn({ cmd_warm_repository: [{ error: 'The engine is busy with maintenance, an account change, or an update; try again when it finishes' }] }),
            async (s) => {
                await appShown(s);
                await s.waitForCalls('cmd_warm_repository');
                await s.settle();
                assert.deepEqual(await s.toastTexts(), []);
                assert.deepEqual(await s.asks(), []);
            },
        ));

    test('a key mismatch that arrives after sign-out shows nothing', () =>
        withPage(
            env,
            signedIn({
                cmd_warm_repository: [{ hold: true }],
                cmd_prepare_logout: preparation(),
                cmd_logout: answers({ cancelledBackups: 0 }),
            }),
            async (s) => {
                await s.waitForHeld('cmd_warm_repository');
                await s.page.click('#btn-logout');
                await s.page.locator('#view-login.active').waitFor();
                await s.release('cmd_warm_repository', { error: mismatch });
                await s.settle();
                assert.deepEqual(await s.toastTexts(), []);
                assert.deepEqual(await s.asks(), []);
            },
        ));
});

describe('what the next account sees', () => {
    const backup = (key, filename, folder) => ({
        key,
        filename,
        folder,
        lastModified: '2025-01-05T18:30:00Z',
        sizeFormatted: '1.00 MB',
        backupKind: 'files',
        profileId: null,
        versionNumber: null,
    });
    const FIRST = {
        backups: { backups: [backup('k-a1', 'ada-diary.txt', '/Ada private'), backup('k-a2', 'ada-root.txt', '/')] },
        folders: { folders: ['/Ada private'] },
        databases: [{ id: 'db-a', name: 'Ada shop', connectionUrl: 'mysql://ada@db.example.test', folder: '/Shop' }],
    };
    const SECOND = { backups: { backups: [backup('k-b1', 'bob-notes.txt', '/')] }, folders: { folders: ['/Bob'] } };
    const TOOLS = [{ id: 'mariadb-11', label: 'MariaDB', version: '11.4.2', dumpExecutable: '/usr/bin/mariadb-dump', clientExecutable: '/usr/bin/mariadb' }];

    // The first account's answers as often as its session asks (dashboard, Databases, Stored backups and its
    // folder), then the second account's.
    const times = (count, value) => Array(count).fill({ value });
    const commands = () => ({
        cmd_list_backups: [...times(4, FIRST.backups), { value: SECOND.backups }],
        cmd_list_folders: [...times(2, FIRST.folders), { value: SECOND.folders }],
        cmd_list_database_profiles: [...times(2, FIRST.databases), { value: [] }],
        cmd_discover_database_tools: answers(TOOLS),
        cmd_prepare_logout: preparation(),
        cmd_logout: answers({ cancelledBackups: 0 }),
        cmd_login: answers({ success: true, email: 'bob@example.com', vaultState: 'ready', hasOfflineRecovery: true, legacyVault: false }),
    });

    const pageContents = (page) =>
        page.evaluate(() => ({
            breadcrumb: document.getElementById('backups-breadcrumb').textContent.trim(),
            folderCards: [...document.querySelectorAll('#backups-folders .folder-name')].map((e) => e.textContent),
            backupRows: [...document.querySelectorAll('#backups-table-body .backup-filename')].map((e) => e.textContent),
            saveTo: [...document.getElementById('quick-backup-folder').options].map((o) => o.value),
            currentFolder: HoardlineStoredBackups.currentFolder(),
            databases: [...document.querySelectorAll('#database-list .database-row h2')].map((e) => e.textContent),
            databasePassword: document.getElementById('database-password').value,
        }));

    async function signInAsBob(page) {
        await page.fill('#login-email', 'bob@example.com');
        await page.fill('#login-password', 'bob password');
        await page.click('#login-btn');
        await page.locator('#view-app.active').waitFor();
    }

    test('signing out forgets the backups, folders, databases and the typed database password; the next sign-in loads the page afresh', () =>
        withPage(env, signedIn(commands()), async (s) => {
            await appShown(s);
            await s.page.click('.nav-link[data-view="databases"]');
            await s.page.locator('#database-list .database-row').waitFor();
            await s.page.click('#btn-add-database');
            await s.page.fill('#database-password', 'ada database secret');
            await s.page.click('.nav-link[data-view="backups"]');
            await s.page.locator('#backups-folders .folder-open').click();
            await s.page.locator('#backups-table-body .backup-filename', { hasText: 'ada-diary.txt' }).waitFor();
            assert.deepEqual(await pageContents(s.page), {
                breadcrumb: '📂 / (root)›📂 Ada private',
                folderCards: [],
                backupRows: ['ada-diary.txt'],
                saveTo: ['/', '/Ada private'],
                currentFolder: '/Ada private',
                databases: ['Ada shop'],
                databasePassword: 'ada database secret',
            });

            await s.page.click('#btn-logout');
            await s.page.locator('#view-login.active').waitFor();
            assert.deepEqual(await pageContents(s.page), {
                breadcrumb: '',
                folderCards: [],
                backupRows: [],
                saveTo: ['/'],
                currentFolder: '/',
                databases: [],
                databasePassword: '',
            });
            assert.equal(await s.page.locator('#database-setup').isHidden(), true);

            const listed = (await s.callsOf('cmd_list_backups')).length;
            await signInAsBob(s.page);
            await s.page.locator('#backups-table-body .backup-filename', { hasText: 'bob-notes.txt' }).waitFor();
            assert.ok((await s.callsOf('cmd_list_backups')).length > listed);
            const after = await pageContents(s.page);
            assert.deepEqual([after.folderCards, after.backupRows, after.saveTo], [['Bob'], ['bob-notes.txt'], ['/', '/Bob']]);
        }));

    test('the next account sees nothing of the organization token, review, offers, Dashboard figures or restore dialog, and cannot send them', () =>
        withPage(
            env,
            signedIn({
                cmd_get_account: answers({ email: 'ada@example.com', usage: { bytes: 1073741824, snapshotCount: 1 }, ingress: { used: 2048 }, egress: { used: 4096 } }),
                cmd_list_backups: answers(FIRST.backups),
                cmd_list_folders: answers(FIRST.folders),
                cmd_get_settings: answers({ discordWebhookConfigured: true, notificationPrefs: { backupSuccess: false } }),
                cmd_get_organization_installation_status: answers({ connected: false }),
                cmd_list_available_organization_installations: answers({
                    installations: [{ id: 'inst-ada', organizationName: 'Ada Org', customerName: 'Ada', serverLabel: 'ada-srv', platform: 'linux', quotaBytes: 1024 }],
                }),
                cmd_inspect_organization_installation: answers({
                    enrollment: { organization: { name: 'Ada Hosting' }, customer: { displayName: 'Ada Lovelace' }, installation: { serverLabel: 'ada-eu' } },
                }),
                cmd_redeem_organization_installation: answers({ connected: true, serverLabel: 'ada-eu' }),
                cmd_prepare_logout: preparation(),
                cmd_logout: answers({ cancelledBackups: 0 }),
                cmd_login: answers({ success: true, email: 'bob@example.com', vaultState: 'ready', hasOfflineRecovery: true, legacyVault: false }),
            }, [true], ['/home/ada/restored']),
            async (s) => {
                await appShown(s);
                await s.page.locator('#stat-email', { hasText: 'ada@example.com' }).waitFor();
                await s.page.click('.nav-link[data-view="settings"]');
                await s.page.locator('.organization-choice', { hasText: 'Ada Org' }).waitFor();
                await s.page.click('#btn-organization-use-token');
                await s.page.fill('#organization-setup-token', 'hl-setup-ada-0123456789abcdef');
                await s.page.click('#btn-organization-review');
                await s.page.locator('#organization-enrollment-preview:not(.hidden)').waitFor();
                await s.page.click('.nav-link[data-view="backups"]');
                await s.page.locator('#backups-table-body [data-action="restore"]').first().click();
                await s.page.click('#btn-restore-browse');
                await s.page.waitForFunction(() => document.getElementById('restore-destination').value === '/home/ada/restored');
                // A Settings load of Ada's still waits for the organization status when she signs out.
                await s.script('cmd_get_organization_installation_status', [{ hold: true }, { error: 'Service is down' }]);
                await s.page.evaluate(() => HoardlinePages.load('settings'));
                await s.waitForHeld('cmd_get_organization_installation_status');
                const offersLoaded = (await s.callsOf('cmd_list_available_organization_installations')).length;

                // Bob's account and organization status cannot be loaded.
                await s.script('cmd_get_account', [{ error: 'Service is down' }]);
                await s.script('cmd_get_settings', [{ error: 'Service is down' }]);
                await s.script('cmd_list_backups', [{ value: { backups: [] } }]);
                // The open dialog covers the sidebar; the session ends under it.
                await s.page.locator('#btn-logout').evaluate((b) => b.click());
                await s.page.locator('#view-login.active').waitFor();
                await signInAsBob(s.page);
                await s.waitForCalls('cmd_get_account', 2);
                await s.page.waitForFunction(
                    () => document.getElementById('organization-installation-status').textContent === 'Connection status is unavailable right now.',
                );
                await s.release('cmd_get_organization_installation_status', { value: { connected: false } });
                await s.settle();
                await s.settle();

                const seen = await s.page.evaluate(() => {
                    const t = (id) => document.getElementById(id).textContent;
                    const shown = (id) => !document.getElementById(id).classList.contains('hidden');
                    return {
                        email: [t('stat-email'), document.getElementById('stat-email').title, t('sidebar-email')],
                        figures: ['usage-backup', 'usage-upload', 'usage-restore'].map((id) => [t(id), document.getElementById(id).title]),
                        token: document.getElementById('organization-setup-token').value,
                        tokenForm: shown('organization-enrollment-form'),
                        review: [shown('organization-enrollment-preview'), ...[...document.querySelectorAll('.organization-preview-rows dd')].map((e) => e.textContent)],
                        offers: [shown('organization-account-enrollments'), document.querySelectorAll('.organization-choice').length],
                        webhook: t('settings-webhook-status'),
                        restoreDialog: [shown('restore-modal'), document.getElementById('restore-destination').value, HoardlineRestoreDialog.state().target],
                    };
                });
                assert.deepEqual(seen, {
                    email: ['', '', '—'],
                    figures: [['—', ''], ['0 B', ''], ['0 B', '']],
                    token: '',
                    tokenForm: false,
                    review: [false, '', '', '', ''],
                    offers: [false, 0],
                    webhook: 'No webhook is configured.',
                    restoreDialog: [false, '', null],
                });
                assert.equal((await s.callsOf('cmd_list_available_organization_installations')).length, offersLoaded, "Ada's late status loaded no offers");
                // Nothing of Ada's can be sent: the token form opens empty, and a redeem finds no review.
                await s.page.click('.nav-link[data-view="settings"]');
                await s.page.click('#btn-organization-use-token');
                await s.page.locator('#btn-organization-redeem').evaluate((b) => b.click());
                await s.page.locator('#organization-enrollment-error', { hasText: 'Review the setup token before connecting.' }).waitFor();
                assert.equal((await s.callsOf('cmd_redeem_organization_installation')).length, 0);
            },
        ));

    test('closing the database setup panel empties its password field', () =>
        withPage(env, signedIn(commands()), async (s) => {
            await appShown(s);
            await s.page.click('.nav-link[data-view="databases"]');
            for (const close of ['#btn-database-close', '#btn-database-cancel']) {
                await s.page.click('#btn-add-database');
                await s.page.locator('#database-tool:not([disabled])').waitFor();
                await s.page.fill('#database-password', 'ada database secret');
                await s.page.click(close);
                assert.equal(await s.page.inputValue('#database-password'), '', `${close} empties the password`);
            }
        }));
});
