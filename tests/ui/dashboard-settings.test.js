// The Dashboard, the notification settings and the organization installation section in Chromium against the
// fake bridge, and the storage usage rules in Node.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const { startBrowser, withPage, answers, scenario, SIGNED_IN } = require('./support/harness');
const usage = require('../../ui/models/storage-usage.js');
const { formatBytes } = require('../../ui/core/text.js');

let env;
before(async () => {
    env = await startBrowser();
});
after(async () => {
    await env.close();
});

const signedIn = (commands = {}, asks) => scenario({ cmd_get_auth_status: answers(SIGNED_IN), ...commands }, asks);
const text = (s, selector) => s.page.locator(selector).textContent();
const toast = (s, wording) => s.waitForToast(wording);

describe('storage usage rules', () => {
    const shown = (u, backups) => formatBytes(usage.customerVisibleUsage(u, backups));
    const cases = [
        ['a small empty repository with a loaded list', { bytes: 4000000, fileCount: 0 }, [], '0 B'],
        ['the same without a list', { bytes: 4000000, fileCount: 0 }, null, '3.81 MB'],
        ['a small repository holding files', { bytes: 4000000, fileCount: 3 }, [], '3.81 MB'],
        ['no bytes but source bytes', { sourceBytes: 2048 }, [], '2 KB'],
    ];
    for (const [name, u, backups, expected] of cases) {
        test(name, () => assert.equal(shown(u, backups), expected));
    }

    test('whole numbers only; original-source bytes count as source data', () => {
        for (const bad of [-1, 1.5, 'many', '', null, undefined, 2 ** 53]) {
            assert.equal(usage.optionalWholeNumber(bad), null, String(bad));
        }
        assert.equal(usage.optionalWholeNumber('42'), 42);
        assert.equal(usage.sourceStatistics({ bytes: 2048, basis: 'original-source-bytes' }).sourceBytes, 2048);
        assert.equal(usage.sourceStatistics({ bytes: 2048 }).sourceBytes, null);
        assert.equal(usage.customerVisibleUsage({ bytes: -5 }, []), null);
    });

    test('a cleanup is scheduled only for the boolean true', () => {
        assert.equal(usage.shouldScheduleCleanup({ maintenanceRecommended: true }), true);
        assert.equal(usage.shouldScheduleCleanup({ maintenanceRecommended: 'true' }), false);
        assert.equal(usage.shouldScheduleCleanup(null), false);
        assert.deepEqual([formatBytes(1536), formatBytes(0), formatBytes(undefined), formatBytes(1073741824)], ['1.5 KB', '0 B', '0 B', '1 GB']);
    });
});

describe('the Dashboard', () => {
    const ACCOUNT = {
        email: 'ada@example.com',
        usage: { bytes: 1073741824, fileCount: 1200, sourceBytes: 3221225472, snapshotCount: 1, maintenanceRecommended: true },
        ingress: { used: 1536.7 },
        egress: { used: -3 },
    };

    test('draws the account, usage and traffic, and asks for the recommended cleanup', () =>
        withPage(
            env,
            signedIn({ cmd_get_account: answers(ACCOUNT), cmd_list_backups: answers({ backups: [] }), cmd_schedule_storage_cleanup: answers(null) }),
            async (s) => {
                await s.page.locator('#stat-email', { hasText: 'ada@example.com' }).waitFor();
                await s.waitForCalls('cmd_schedule_storage_cleanup');
                const drawn = await s.page.evaluate(() => {
                    const t = (id) => document.getElementById(id).textContent;
                    const n = (v) => v.toLocaleString();
                    return {
                        sidebar: t('sidebar-email'),
                        title: document.getElementById('stat-email').title,
                        backup: t('usage-backup'),
                        backupTip: document.getElementById('usage-backup').title,
                        meta: t('usage-backup-meta'),
                        expectedMeta: `${n(1073741824)} optimized bytes · 3 GB source data protected · 1 retained backup · ${n(1200)} files`,
                        upload: t('usage-upload'),
                        uploadTip: document.getElementById('usage-upload').title,
                        restore: t('usage-restore'),
                        badgeHidden: document.getElementById('cleanup-state').classList.contains('hidden'),
                    };
                });
                assert.equal(drawn.meta, drawn.expectedMeta);
                assert.deepEqual(
                    { ...drawn, meta: undefined, expectedMeta: undefined },
                    {
                        sidebar: 'ada@example.com',
                        title: 'ada@example.com',
                        backup: '1 GB',
                        backupTip: `${(1073741824).toLocaleString()} optimized encrypted repository bytes`,
                        meta: undefined,
                        expectedMeta: undefined,
                        upload: '1.5 KB',
                        uploadTip: `${(1536).toLocaleString()} original source bytes backed up this month`,
                        restore: '0 B this month',
                        badgeHidden: true,
                    },
                );
            },
        ));

    test('a usage still being measured reads Calculating…; a cleanup text does not schedule', () =>
        withPage(
            env,
            signedIn({ cmd_get_account: answers({ email: 'ada@example.com', usage: { fileCount: 4, maintenanceRecommended: 'yes' } }) }),
            async (s) => {
                await s.page.locator('#usage-backup', { hasText: 'Calculating…' }).waitFor();
                assert.equal(await text(s, '#usage-backup-meta'), 'retained backups · 4 files');
                assert.equal(await s.page.locator('#usage-backup').getAttribute('title'), 'Optimized encrypted storage is being measured');
                await s.settle();
                assert.equal((await s.callsOf('cmd_schedule_storage_cleanup')).length, 0);
            },
        ));

    test('the cleanup badge follows the storage-cleanup events', () =>
        withPage(env, signedIn(), async (s) => {
            await s.page.locator('#stat-email', { hasText: 'ada@example.com' }).waitFor();
            const badge = () =>
                s.page.evaluate(() => ({
                    hidden: document.getElementById('cleanup-state').classList.contains('hidden'),
                    text: document.getElementById('cleanup-state-text').textContent,
                }));
            const emit = (payload) => s.page.evaluate((p) => window.__fakeBridge.emit('storage-cleanup', p), payload);
            await emit({ status: 'running', message: '' });
            assert.deepEqual(await badge(), { hidden: false, text: 'Cleanup pending' });
            await emit({ status: 'pending', message: 'Login failed (401): {"error":"Waiting for the engine"}' });
            assert.deepEqual(await badge(), { hidden: false, text: 'Waiting for the engine' });
            // A reload keeps the badge from the pending state, with the default text.
            await s.page.locator('.nav-link[data-view="dashboard"]').click();
            await s.waitForCalls('cmd_get_account', 2);
            await s.page.waitForFunction(() => document.getElementById('cleanup-state-text').textContent === 'Cleanup pending');
            await emit({ status: 'complete', message: 'done' });
            assert.deepEqual(await badge(), { hidden: true, text: '' });
            await toast(s, 'Deleted storage cleanup completed');
        }));

    test('a rejected session returns to sign-in without signing out; other failures are a toast', async () => {
        await withPage(env, signedIn({ cmd_get_account: [{ error: 'Unauthorized: token expired' }], cmd_abandon_vault_unlock: answers(null) }), async (s) => {
            await s.page.locator('#view-login.active').waitFor();
            await s.waitForCalls('cmd_abandon_vault_unlock');
            assert.equal((await s.callsOf('cmd_logout')).length, 0);
            assert.equal((await s.callsOf('cmd_prepare_logout')).length, 0);
        });
        await withPage(env, signedIn({ cmd_get_account: [{ error: 'Service is down' }] }), async (s) => {
            await toast(s, 'Failed to load account: Service is down');
            assert.equal(await s.page.locator('#view-app.active').count(), 1);
        });
    });

    test('the shortcuts lead to their pages', () =>
        withPage(env, signedIn({ cmd_list_backups: answers({ backups: [] }), cmd_list_folders: answers({ folders: [] }) }), async (s) => {
            await s.page.locator('#view-app.active').waitFor();
            for (const [button, page] of [['#btn-dashboard-quick-backup', 'quick-backup'], ['#btn-dashboard-backups', 'backups'], ['#btn-dashboard-profiles', 'profiles']]) {
                await s.page.locator('.nav-link[data-view="dashboard"]').click();
                await s.page.locator(button).click();
                await s.page.locator(`#page-${page}.active`).waitFor();
            }
        }));
});

describe('notification settings', () => {
    const openSettings = async (s) => {
        await s.page.locator('#view-app.active').waitFor();
        await s.page.locator('.nav-link[data-view="settings"]').click();
        await s.waitForCalls('cmd_get_settings', 2);
        await s.settle();
    };
    const boxes = (s) =>
        s.page.evaluate(() =>
            ['pref-backup-success', 'pref-backup-failure', 'pref-restore-success', 'pref-restore-failure', 'pref-backup-scheduled'].map(
                (id) => document.getElementById(id).checked,
            ),
        );

    test('a load reads the configured state and both spellings of the switches', () =>
        withPage(
            env,
            signedIn({
                cmd_get_settings: answers({
                    discordWebhookConfigured: false,
                    discordWebhookUrl: 'https://discord.test/hook',
                    notificationPrefs: { backupSuccess: false, backup_failure: false, restoreSuccess: true },
                }),
            }),
            async (s) => {
                await openSettings(s);
                assert.deepEqual(await boxes(s), [false, false, true, true, true]);
                assert.equal(
                    await text(s, '#settings-webhook-status'),
                    'A webhook is configured. Paste a new URL to replace it, or leave this field empty to keep it.',
                );
                assert.equal(await s.page.inputValue('#settings-webhook-url'), '');
                await s.page.locator('#btn-webhook-visibility').click();
                assert.deepEqual(
                    [await s.page.getAttribute('#settings-webhook-url', 'type'), await text(s, '#btn-webhook-visibility'), await s.page.getAttribute('#btn-webhook-visibility', 'aria-pressed')],
                    ['url', 'Hide', 'true'],
                );
            },
        ));

    test('a URL typed while the page loads its settings is kept; one typed before is forgotten', () =>
        withPage(env, signedIn({ cmd_get_settings: [{ value: {} }, { hold: true }, { value: {} }] }), async (s) => {
            await s.page.locator('#view-app.active').waitFor();
            await s.page.locator('.nav-link[data-view="settings"]').click();
            await s.waitForCalls('cmd_get_settings', 2);
            await s.page.fill('#settings-webhook-url', 'https://discord.test/api/webhooks/typed');
            await s.release('cmd_get_settings', { value: {} });
            await s.settle();
            assert.equal(await s.page.inputValue('#settings-webhook-url'), 'https://discord.test/api/webhooks/typed');
            await s.page.locator('.nav-link[data-view="settings"]').click();
            await s.waitForCalls('cmd_get_settings', 3);
            await s.settle();
            assert.equal(await s.page.inputValue('#settings-webhook-url'), '');
        }));

    test('saving sends the typed URL once, then null; a failure is a toast', () =>
        withPage(env, signedIn({ cmd_save_settings: [{ value: null }, { value: null }, { error: 'Save settings failed: 400' }] }), async (s) => {
            await openSettings(s);
            assert.equal(await text(s, '#settings-webhook-status'), 'No webhook is configured.');
            await s.page.fill('#settings-webhook-url', '  https://discord.test/api/webhooks/1  ');
            await s.page.locator('#pref-restore-failure').uncheck();
            await s.page.locator('#btn-save-settings').click();
            await toast(s, 'Notification settings saved.');
            assert.equal(await s.page.inputValue('#settings-webhook-url'), '');
            assert.match(await text(s, '#settings-webhook-status'), /^A webhook is configured/);
            await s.page.locator('#btn-save-settings').click();
            await s.waitForCalls('cmd_save_settings', 2);
            const saves = (await s.callsOf('cmd_save_settings')).map((c) => c.args.settings);
            assert.deepEqual(saves[0], {
                discordWebhookUrl: 'https://discord.test/api/webhooks/1',
                clearDiscordWebhook: false,
                notificationPrefs: { backupSuccess: true, backupFailure: true, restoreSuccess: true, restoreFailure: false, backupScheduled: true },
            });
            assert.equal(saves[1].discordWebhookUrl, null);
            assert.match(await text(s, '#settings-webhook-status'), /^A webhook is configured/);
            await s.page.locator('#btn-save-settings').click();
            await toast(s, 'Failed to save: Save settings failed: 400');
        }));

    test('the notification events are toggle tiles, two to a row, each a bordered 8 px tile with an 18 px box', () =>
        withPage(env, signedIn(), async (s) => {
            await openSettings(s);
            const tiles = await s.page.locator('#page-settings .toggle-tile').evaluateAll((labels) =>
                labels.map((label) => {
                    const style = getComputedStyle(label);
                    const box = label.querySelector('.checkbox').getBoundingClientRect();
                    return {
                        top: Math.round(label.getBoundingClientRect().top),
                        tile: [style.borderTopWidth, style.borderTopLeftRadius],
                        box: [box.width, box.height],
                    };
                }),
            );
            assert.equal(tiles.length, 5);
            for (const tile of tiles) {
                assert.deepEqual([tile.tile, tile.box], [['1px', '8px'], [18, 18]]);
            }
            const rows = [...new Set(tiles.map((tile) => tile.top))];
            assert.equal(rows.length, 3, 'five tiles stand in three rows of two');
        }));

    test('each button reads what it is doing until its command answers, then its own label again', () =>
        withPage(
            env,
            signedIn({
                cmd_get_settings: answers({ discordWebhookConfigured: true }),
                cmd_save_settings: [{ hold: true }],
                cmd_test_notification: [{ hold: true }],
            }),
            async (s) => {
                await openSettings(s);
                s.page.on('dialog', (dialog) => dialog.accept());
                const cases = [
                    ['#btn-save-settings', 'Saving…', 'Save Notification Settings', 'cmd_save_settings'],
                    ['#btn-test-notification', 'Testing…', 'Test Notification', 'cmd_test_notification'],
                    ['#btn-remove-webhook', 'Removing…', 'Remove Webhook', 'cmd_save_settings'],
                ];
                for (const [button, working, idle, command] of cases) {
                    await s.page.locator(button).click();
                    if (button === '#btn-test-notification') {
                        await s.waitForHeld('cmd_save_settings');
                        await s.release('cmd_save_settings', { value: null });
                    }
                    await s.waitForHeld(command);
                    assert.deepEqual([await text(s, button), await s.page.locator(button).isDisabled()], [working, true], button);
                    await s.release(command, { value: null });
                    await s.settle();
                    assert.deepEqual([await text(s, button), await s.page.locator(button).isDisabled()], [idle, false], button);
                }
            },
        ));

    const testReplies = [
        ['a sent test lists every channel', { sent: true, results: [{ channel: 'discord', success: true }, { channel: 'email', success: false }] }, 'Test notification sent! (discord: OK, email: FAILED)'],
        ['an unsent test shows only the failed channels', { sent: false, results: [{ channel: 'discord', success: false, error: 'HTTP 404' }, { channel: 'email', success: true }] }, 'discord: HTTP 404'],
        ['a failed channel without its error', { sent: false, results: [{ channel: 'discord', success: false }] }, 'discord: delivery failed'],
        ['the reason without results', { sent: false, results: [], reason: 'No webhook' }, 'No webhook'],
        ['nothing at all said', { sent: false }, 'No notification destination is configured.'],
        ['no reply', null, 'Discord did not confirm notification delivery.'],
    ];
    for (const [name, reply, wording] of testReplies) {
        test(`Test Notification: ${name}`, () =>
            withPage(env, signedIn({ cmd_save_settings: answers(null), cmd_test_notification: answers(reply) }), async (s) => {
                await openSettings(s);
                await s.page.locator('#btn-test-notification').click();
                await toast(s, wording);
                assert.equal((await s.callsOf('cmd_save_settings')).length, 1);
            }));
    }

    test('a failed save prevents the test; a failed test is reported', () =>
        withPage(
            env,
            signedIn({ cmd_save_settings: [{ error: 'Failed to save settings' }, { value: null }], cmd_test_notification: [{ error: 'Failed to send notification' }] }),
            async (s) => {
                await openSettings(s);
                await s.page.locator('#btn-test-notification').click();
                await toast(s, 'Failed to save: Failed to save settings');
                assert.equal((await s.callsOf('cmd_test_notification')).length, 0);
                await s.page.locator('#btn-test-notification').click();
                await toast(s, 'Test failed: Failed to send notification');
            },
        ));

    test('Remove Webhook: nothing to remove, declined, and a removal that never sends the typed URL', () =>
        withPage(env, signedIn({ cmd_save_settings: answers(null) }), async (s) => {
            await openSettings(s);
            const confirms = [];
            let accept = false;
            s.page.on('dialog', (dialog) => {
                confirms.push(dialog.message());
                return accept ? dialog.accept() : dialog.dismiss();
            });
            await s.page.locator('#btn-remove-webhook').click();
            await toast(s, 'No Discord webhook is configured.');
            assert.deepEqual(confirms, []);
            await s.page.fill('#settings-webhook-url', 'https://discord.test/api/webhooks/typed');
            await s.page.locator('#btn-remove-webhook').click();
            await s.settle();
            assert.deepEqual(confirms, ['Remove the saved Discord webhook? Notifications will stop until a new webhook is configured.']);
            assert.equal((await s.callsOf('cmd_save_settings')).length, 0);
            accept = true;
            await s.page.locator('#btn-remove-webhook').click();
            await toast(s, 'Discord webhook removed.');
            const [removal] = await s.callsOf('cmd_save_settings');
            assert.equal(removal.args.settings.discordWebhookUrl, null);
            assert.equal(removal.args.settings.clearDiscordWebhook, true);
            assert.equal(await s.page.inputValue('#settings-webhook-url'), '');
            assert.equal(await text(s, '#settings-webhook-status'), 'No webhook is configured.');
        }));
});

describe('the organization installation section', () => {
    const INSTALLATIONS = ['a', 'b', 'c'].map((id, i) => ({
        id: `inst-${id}`,
        organizationName: `Org ${id.toUpperCase()}`,
        customerName: 'Ada',
        serverLabel: `srv-${id}`,
        platform: 'linux',
        quotaBytes: 1073741824 * (i + 1),
    }));
    const ENROLLMENT = {
        enrollment: {
            organization: { name: 'Hosting Co' },
            customer: { displayName: 'Ada Lovelace' },
            installation: { serverLabel: 'eu-1', platform: 'linux' },
            expiresAt: 'not a date',
        },
    };
    const TOKEN = 'hl-setup-0123456789abcdefghij';
    const openSettings = async (s) => {
        await s.page.locator('#view-app.active').waitFor();
        await s.page.locator('.nav-link[data-view="settings"]').click();
        await s.waitForCalls('cmd_get_organization_installation_status', 2);
    };
    const statusLine = (s) => text(s, '#organization-installation-status');

    test('a connected status without a label names this server and offers nothing', () =>
        withPage(env, signedIn({ cmd_get_organization_installation_status: answers({ connected: true, serverLabel: '' }) }), async (s) => {
            await openSettings(s);
            await s.page.locator('#organization-installation-status', { hasText: 'Connected to organization-managed storage for this server.' }).waitFor();
            assert.equal(await s.page.locator('#btn-organization-use-token').isVisible(), false);
            assert.equal((await s.callsOf('cmd_list_available_organization_installations')).length, 0);
        }));

    test('three offered installations: the first is chosen and another one connects', () =>
        withPage(
            env,
            signedIn({
                cmd_list_available_organization_installations: answers({ installations: INSTALLATIONS }),
                cmd_connect_organization_installation: [{ error: 'organization_assignment_not_found' }, { value: { connected: true, serverLabel: 'srv-b' } }],
            }),
            async (s) => {
                await openSettings(s);
                await s.page.locator('#organization-installation-status', { hasText: '3 organization installations are ready to connect.' }).waitFor();
                const choices = await s.page.locator('.organization-choice').allTextContents();
                assert.equal(choices.length, 3);
                assert.match(choices[1], /Org B.*Ada · srv-b · linux.*2 GB assigned/);
                assert.equal(await s.page.locator('.organization-choice-input').first().isChecked(), true);
                await s.page.locator('.organization-choice-input[value="inst-b"]').check();
                await s.page.locator('#btn-organization-connect').click();
                await s.page.locator('#organization-enrollment-error', { hasText: 'This organization installation is no longer assigned to your account.' }).waitFor();
                await s.waitForCalls('cmd_list_available_organization_installations', 3);
                assert.equal(await text(s, '#btn-organization-connect'), 'Connect this PC');
                await s.page.locator('.organization-choice-input[value="inst-b"]').check();
                await s.page.locator('#btn-organization-connect').click();
                await toast(s, 'Organization installation connected for srv-b.');
                assert.deepEqual((await s.callsOf('cmd_connect_organization_installation'))[1].args, { installationId: 'inst-b' });
                assert.equal(await statusLine(s), 'Connected to organization-managed storage for srv-b.');
                assert.equal(await s.page.locator('#organization-account-enrollments').isVisible(), false);
                await s.waitForCalls('cmd_warm_repository', 2);
            },
        ));

    test('nothing offered, and a failed offer', async () => {
        await withPage(env, signedIn(), async (s) => {
            await openSettings(s);
            await s.page.locator('#organization-installation-status', { hasText: 'No organization installation is assigned to this account.' }).waitFor();
            assert.equal(await s.page.locator('#btn-organization-use-token').isVisible(), true);
            assert.equal(await s.page.locator('#btn-organization-connect').isDisabled(), true);
        });
        await withPage(env, signedIn({ cmd_list_available_organization_installations: [{ error: 'Service is down' }] }), async (s) => {
            await openSettings(s);
            await s.page.locator('#organization-installation-status', { hasText: 'Organization assignments could not be loaded.' }).waitFor();
            assert.equal(await text(s, '#organization-enrollment-error'), 'Service is down');
        });
        await withPage(env, signedIn({ cmd_get_organization_installation_status: [{ error: 'Keyring locked' }] }), async (s) => {
            await openSettings(s);
            await s.page.locator('#organization-installation-status', { hasText: 'Connection status is unavailable right now.' }).waitFor();
            assert.equal(await text(s, '#organization-enrollment-error'), 'Keyring locked');
        });
    });

    test('the setup token: form limits, review, an edit forgets it, then redeem with a warning', () =>
        withPage(
            env,
            signedIn({
                cmd_inspect_organization_installation: answers(ENROLLMENT),
                cmd_redeem_organization_installation: answers({ connected: true, serverLabel: 'eu-1', persistenceWarning: 'Connected, but this PC could not remember it.' }),
            }),
            async (s) => {
                await openSettings(s);
                const use = s.page.locator('#btn-organization-use-token');
                await use.click();
                assert.equal(await use.getAttribute('aria-expanded'), 'true');
                await s.page.fill('#organization-setup-token', 'short');
                await s.page.locator('#btn-organization-review').click();
                await s.settle();
                assert.equal((await s.callsOf('cmd_inspect_organization_installation')).length, 0);
                await s.page.fill('#organization-setup-token', ' '.repeat(30));
                await s.page.locator('#btn-organization-review').click();
                await s.page.locator('#organization-enrollment-error', { hasText: 'Paste the one-time setup token first.' }).waitFor();
                await s.page.fill('#organization-setup-token', ` ${TOKEN} `);
                await s.page.locator('#btn-organization-review').click();
                await s.page.locator('#organization-enrollment-preview:not(.hidden)').waitFor();
                assert.deepEqual(
                    await s.page.locator('.organization-preview-rows dd').allTextContents(),
                    ['Hosting Co', 'Ada Lovelace', 'eu-1', 'Unknown'],
                );
                await s.page.locator('#organization-setup-token').press('End');
                await s.page.locator('#organization-setup-token').press('x');
                assert.equal(await s.page.locator('#organization-enrollment-preview').isVisible(), false);
                await s.page.locator('#organization-setup-token').press('Backspace');
                await s.page.locator('#btn-organization-review').click();
                await s.page.locator('#organization-enrollment-preview:not(.hidden)').waitFor();
                await s.page.locator('#btn-organization-redeem').click();
                await s.page.locator('#organization-enrollment-warning', { hasText: 'Connected, but this PC could not remember it.' }).waitFor();
                assert.deepEqual((await s.callsOf('cmd_redeem_organization_installation'))[0].args, { token: TOKEN });
                assert.equal(await statusLine(s), 'Connected to organization-managed storage for eu-1.');
                assert.equal(await s.page.locator('#organization-enrollment-form').isVisible(), false);
                assert.equal(await s.page.inputValue('#organization-setup-token'), '');
            },
        ));

    test('Cancel closes the form; a failed review hides it; the clipboard fills the field', () =>
        withPage(
            env,
            signedIn({ cmd_inspect_organization_installation: [{ error: 'setup_token_expired' }] }),
            async (s) => {
                await openSettings(s);
                await s.page.locator('#btn-organization-use-token').click();
                await s.page.evaluate((t) => navigator.clipboard.writeText(`  ${t}\n`), TOKEN);
                await s.page.locator('#btn-organization-paste').click();
                await s.page.waitForFunction((t) => document.getElementById('organization-setup-token').value === t, TOKEN);
                await s.page.locator('#btn-organization-review').click();
                await s.page.locator('#organization-enrollment-error', { hasText: 'This setup token has expired. Ask the organization for a new token.' }).waitFor();
                assert.equal(await s.page.locator('#organization-enrollment-preview').isVisible(), false);
                await s.page.locator('#btn-organization-redeem').evaluate((b) => b.click());
                await s.page.locator('#organization-enrollment-error', { hasText: 'Review the setup token before connecting.' }).waitFor();
                assert.equal((await s.callsOf('cmd_redeem_organization_installation')).length, 0);
                await s.page.locator('#btn-organization-cancel').evaluate((b) => b.click());
                assert.equal(await s.page.locator('#organization-enrollment-form').isVisible(), false);
                assert.equal(await s.page.getAttribute('#btn-organization-use-token', 'aria-expanded'), 'false');
                assert.equal(await s.page.locator('#organization-enrollment-error').isVisible(), false);
            },
            { permissions: ['clipboard-read', 'clipboard-write'] },
        ));
});
