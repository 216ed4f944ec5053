// The Profiles page, the vault switcher, the connector form and the profile dialogs in Chromium against the
// fake bridge.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const { startBrowser, withPage, answers } = require('./support/harness');
const fixture = require('./support/profiles-fixture');

const { R2_VAULT, DRIVE_VAULT, PROFILES, PERSONAL, ACME, CLOSED, profile, profilesScenario } = fixture;

let env;
before(async () => {
    env = await startBrowser();
});
after(async () => {
    await env.close();
});

const text = (page, selector) => page.locator(selector).textContent();
const shown = (page, id) => page.evaluate((name) => !document.getElementById(name).classList.contains('hidden'), id);

async function signedIn(s) {
    await s.page.locator('#view-app.active').waitFor();
    await s.page.waitForFunction(() => !document.getElementById('byos-status').textContent.startsWith('Loading'));
    await s.page.waitForFunction(() => !document.getElementById('workspace-current-kind').textContent.startsWith('Loading'));
    await s.settle();
}

async function profilesLoaded(s, count) {
    await s.waitForCalls('cmd_list_profiles', count);
    await s.settle();
    await s.settle();
}

const vaultRows = (page) =>
    page.locator('#byos-vault-list .vault-row').evaluateAll((rows) =>
        rows.map((row) => [
            row.querySelector('.vault-name').textContent,
            row.querySelector('.vault-kind').textContent,
            row.querySelector('.vault-place').textContent,
            row.querySelector('.vault-count').textContent,
            row.querySelector('.vault-disconnect')?.textContent ?? null,
        ]),
    );

const menuOptions = (page) =>
    page.locator('#workspace-menu > *').evaluateAll((items) =>
        items.map((item) => {
            if (item.classList.contains('workspace-divider')) {
                return '---';
            }
            if (item.classList.contains('workspace-heading')) {
                return `# ${item.textContent}`;
            }
            const lines = [...item.querySelectorAll('.workspace-label, .workspace-kind')].map((l) => l.textContent);
            const marks = `${item.classList.contains('checked') ? ' ✓' : ''}${item.disabled ? ' (disabled)' : ''}`;
            return lines.join(' / ') + marks;
        }),
    );

const cardItems = (page, name) =>
    page
        .locator('.profile-card', { has: page.locator('.profile-name', { hasText: name }) })
        .locator('.profile-item')
        .evaluateAll((items) =>
            items.map((item) => [
                item.querySelector('.profile-item-label').textContent,
                item.querySelector('.profile-item-value').textContent,
            ]),
        );

const localAndUtc = (page, value) =>
    page.evaluate((v) => HoardlineSchedule.formatLocalAndUtc(v), value);

describe('vault overview and switcher', () => {
    test('rows name each vault, its kind, its place and its counts; the trigger and menu follow the workspace', () =>
        withPage(env, profilesScenario(), async (s) => {
            await signedIn(s);
            await s.page.evaluate(() => HoardlineVaultSwitcher.openVaultManager());
            assert.deepEqual(await vaultRows(s.page), [
                ['Cloud - Personal', 'Included', 'Hoardline-managed encrypted storage', '2 profiles · 1 database backup · 2 scheduled', null],
                ['Archive', 'R2 connector', 'archive · auto · Customer-owned storage', '1 profile · 1 scheduled', 'Disconnect Archive'],
                [DRIVE_VAULT.label, 'External drive', '/media/ada/USB/Hoardline · Drive disconnected', '0 profiles · 0 scheduled', `Disconnect ${DRIVE_VAULT.label}`],
            ]);
            assert.equal(await text(s.page, '#workspace-current-label'), 'Ada Lovelace');
            assert.equal(await text(s.page, '#workspace-current-kind'), 'Hoardline Cloud');
            assert.deepEqual(await menuOptions(s.page), [
                '# Vaults',
                'Cloud - Personal / Hoardline Cloud ✓',
                'Archive / R2 · archive',
                `${DRIVE_VAULT.label} / External drive · Disconnected`,
                '---',
                'Add vault',
                'Manage vaults',
                '---',
                '# Switch account',
                'Acme Ltd',
                'Closed Co (disabled)',
            ]);
            assert.equal(await s.page.locator('.workspace-option[data-workspace-id="service:2"] path').count() > 0, true);
        }));

    test('an organization workspace names the managed vault; one workspace has no "Switch account"', () =>
        withPage(
            env,
            profilesScenario({
                cmd_list_account_workspaces: answers({ workspaces: [{ ...ACME, current: true }] }),
            }),
            async (s) => {
                await signedIn(s);
                const options = await menuOptions(s.page);
                assert.equal(options[1], 'Acme Ltd / Hoardline Cloud ✓');
                assert.equal(options.includes('# Switch account'), false);
                assert.equal(await text(s.page, '#workspace-current-label'), 'Acme Ltd');
                await s.page.evaluate(() => HoardlineVaultSwitcher.openVaultManager());
                assert.equal((await vaultRows(s.page))[0][0], 'Acme Ltd');
            },
        ));

    test('a workspace list that arrives after the vault overview renames the managed vault there', () =>
        withPage(
            env,
            profilesScenario({ cmd_list_account_workspaces: [{ hold: true }] }),
            async (s) => {
                await s.page.locator('#view-app.active').waitFor();
                await s.waitForHeld('cmd_list_account_workspaces');
                await s.page.evaluate(() => HoardlineVaultSwitcher.openVaultManager());
                await profilesLoaded(s, 1);
                assert.equal((await vaultRows(s.page))[0][0], 'Cloud - Personal');
                await s.release('cmd_list_account_workspaces', { value: { workspaces: [{ ...ACME, current: true }] } });
                await s.page.waitForFunction(() => document.getElementById('workspace-current-label').textContent === 'Acme Ltd');
                assert.equal((await vaultRows(s.page))[0][0], 'Acme Ltd');
                assert.equal(await s.page.locator('#byos-vault-list .vault-name').first().getAttribute('title'), 'Acme Ltd');
            },
        ));

    test('an unchanged vault set keeps its row elements across reloads; only the counts change', () =>
        withPage(
            env,
            profilesScenario({ cmd_list_profiles: [{ value: PROFILES }, { value: PROFILES.slice(0, 1) }] }),
            async (s) => {
                await signedIn(s);
                await s.page.evaluate(() => {
                    window.firstRow = document.querySelector('#byos-vault-list .vault-row');
                });
                await s.page.evaluate(() => HoardlineVaultSwitcher.openVaultManager());
                await profilesLoaded(s, 2);
                assert.equal(await s.page.evaluate(() => document.querySelector('#byos-vault-list .vault-row') === window.firstRow), true);
                assert.equal((await vaultRows(s.page))[0][3], '1 profile · 1 database backup · 2 scheduled');
            },
        ));

    test('keyboard: Down and Up wrap over the enabled options, Home and End, Escape closes onto the trigger', () =>
        withPage(env, profilesScenario(), async (s) => {
            await signedIn(s);
            await s.page.click('#workspace-trigger');
            assert.equal(await s.page.getAttribute('#workspace-trigger', 'aria-expanded'), 'true');
            const focused = () => s.page.evaluate(() => document.activeElement.dataset.key ?? document.activeElement.id);
            assert.equal(await focused(), 'vault:cloud-personal');
            const moves = [
                ['ArrowDown', 'vault:v-r2'],
                ['End', 'workspace:service:2'],
                ['ArrowDown', 'vault:cloud-personal'],
                ['ArrowUp', 'workspace:service:2'],
                ['ArrowUp', 'action:manage'],
                ['Home', 'vault:cloud-personal'],
            ];
            for (const [key, expected] of moves) {
                await s.page.keyboard.press(key);
                assert.equal(await focused(), expected, key);
            }
            // With no option focused (the focused one went away), Up starts at the last option and Down at the first.
            for (const [key, expected] of [['ArrowUp', 'workspace:service:2'], ['ArrowDown', 'vault:cloud-personal']]) {
                await s.page.evaluate((name) => {
                    document.activeElement.blur();
                    const menu = document.getElementById('workspace-menu');
                    menu.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
                }, key);
                assert.equal(await focused(), expected, `${key} with no option focused`);
            }
            await s.page.keyboard.press('Escape');
            assert.equal(await shown(s.page, 'workspace-menu'), false);
            assert.equal(await focused(), 'workspace-trigger');
            assert.equal(await s.page.getAttribute('#workspace-trigger', 'aria-expanded'), 'false');
            await s.page.click('#workspace-trigger');
            await s.page.mouse.click(600, 300);
            assert.equal(await shown(s.page, 'workspace-menu'), false, 'a click outside closes it');
        }));

    test('choosing a customer vault on Stored backups shows its detail on Profiles and hides the managed-only pages', () =>
        withPage(env, profilesScenario(), async (s) => {
            await signedIn(s);
            await s.page.click('.nav-link[data-view="backups"]');
            await s.page.click('#workspace-trigger');
            await s.page.click('.workspace-option[data-vault-id="v-r2"]');
            await profilesLoaded(s, 2);
            assert.equal(await s.page.evaluate(() => HoardlineNavigation.activePageName()), 'profiles');
            const hidden = await s.page.locator('.nav-link[data-vault-scope="managed"]').evaluateAll((links) =>
                links.map((l) => l.closest('li').classList.contains('hidden')),
            );
            assert.deepEqual(hidden, [true, true, true]);
            assert.equal(await text(s.page, '#vault-detail-title'), 'Archive');
            assert.equal(await text(s.page, '#vault-detail-subtitle'), 'R2 · archive · Storage you control');
            assert.equal(await text(s.page, '#btn-vault-browse'), 'Restore points');
            assert.equal(await text(s.page, '#vault-source-count'), '1 profile');
            assert.equal(await shown(s.page, 'vault-connection'), true);
            assert.equal(await shown(s.page, 'vault-databases'), false);
            assert.equal(await shown(s.page, 'btn-vault-relocate'), false);
            assert.equal(await text(s.page, '#vault-region'), 'auto');
            assert.equal(await text(s.page, '#workspace-current-label'), 'Archive');
            assert.equal(await text(s.page, '#workspace-current-kind'), 'R2 · archive');
            assert.equal(await text(s.page, '#custom-vault-dashboard-count'), '1 profile · 1 scheduled');
            assert.equal(await text(s.page, '#custom-vault-dashboard-location'), 'R2 · archive · Storage you control');
            assert.equal(await text(s.page, '#dashboard-title'), 'Archive');
            await s.page.click('.nav-link[data-view="dashboard"]');
            assert.equal(await shown(s.page, 'custom-vault-dashboard'), true);
            assert.equal(await shown(s.page, 'dashboard-overview'), false, 'the account overview is the managed vault\'s');
            assert.equal(await shown(s.page, 'dashboard-shortcuts'), false);
            await s.page.click('#workspace-trigger');
            await s.page.click('.workspace-option[data-vault-id="cloud-personal"]');
            await s.page.click('.nav-link[data-view="dashboard"]');
            assert.equal(await shown(s.page, 'custom-vault-dashboard'), false);
            assert.equal(await shown(s.page, 'dashboard-overview'), true);
            assert.equal(await shown(s.page, 'dashboard-shortcuts'), true);
        }));

    // With the overview opened earlier for the selected vault, each button of its Dashboard card shows that vault.
    const cardButtons = [
        ['"Manage profiles" shows its profiles', '#btn-custom-vault-sources', false],
        ['"View restore points" shows its restore points', '#btn-custom-vault-restore', true],
    ];
    for (const [name, button, points] of cardButtons) {
        test(`the customer vault's Dashboard card: ${name}, also after the vault overview was open`, () =>
            withPage(
                env,
                profilesScenario({ cmd_byos_list_snapshots: answers([{ id: 's1', sourcePath: '/home/ada/Mail', startTime: '2025-01-04T02:00:00Z' }]) }),
                async (s) => {
                    await signedIn(s);
                    await s.page.evaluate(() => HoardlineVaultSwitcher.selectVault('v-r2'));
                    await profilesLoaded(s, 2);
                    await s.page.click('#workspace-trigger');
                    await s.page.click('.workspace-option[data-action="manage-vaults"]');
                    await profilesLoaded(s, 3);
                    assert.equal(await shown(s.page, 'vault-overview'), true);
                    await s.page.click('.nav-link[data-view="dashboard"]');
                    await s.page.click(button);
                    await profilesLoaded(s, 4);
                    assert.equal(await s.page.evaluate(() => HoardlineNavigation.activePageName()), 'profiles');
                    assert.deepEqual(
                        [await shown(s.page, 'vault-detail'), await shown(s.page, 'vault-overview')],
                        [true, false],
                    );
                    assert.equal(await text(s.page, '#vault-detail-title'), 'Archive');
                    assert.deepEqual(await s.page.locator('.profile-name').allTextContents(), ['Mail archive']);
                    if (points) {
                        await s.page.locator('#byos-snapshots .restore-point').waitFor();
                        assert.equal(await shown(s.page, 'byos-snapshots'), true);
                        assert.deepEqual((await s.callsOf('cmd_byos_list_snapshots')).map((c) => c.args), [{ vaultId: 'v-r2' }]);
                    } else {
                        assert.equal(await shown(s.page, 'byos-snapshots'), false);
                    }
                },
            ));
    }

    test('a disconnected drive vault: folder row only, relocation offered, no backups possible', () =>
        withPage(env, profilesScenario(), async (s) => {
            await signedIn(s);
            await s.page.evaluate(() => HoardlineVaultSwitcher.selectVault('v-drive'));
            await profilesLoaded(s, 2);
            assert.equal(await text(s.page, '#vault-endpoint-label'), 'Vault folder');
            assert.deepEqual(
                await Promise.all(['vault-bucket-row', 'vault-region-row', 'vault-prefix-row'].map((id) => shown(s.page, id))),
                [false, false, false],
            );
            assert.equal(await shown(s.page, 'btn-vault-relocate'), true);
            assert.equal(await s.page.isDisabled('#btn-vault-browse'), true);
            assert.equal(await s.page.isDisabled('#btn-create-profile'), true);
            assert.equal(
                await text(s.page, '#profiles-list'),
                'No profiles in this vault. Existing customer-owned restore points can still be opened above.',
            );
            assert.equal(await text(s.page, '#custom-vault-dashboard-count'), '0 profiles · 0 scheduled');
        }));

    test('a vault removed elsewhere falls back to the managed vault, unless that load could not list vaults', () =>
        withPage(
            env,
            profilesScenario({
                cmd_byos_list_vaults: [{ value: [R2_VAULT] }, { error: 'Failed to list vaults' }, { value: [] }],
            }),
            async (s) => {
                await signedIn(s);
                await s.page.evaluate(() => HoardlineVaultSwitcher.selectVault('v-r2'));
                await profilesLoaded(s, 2);
                assert.equal(await s.page.evaluate(() => HoardlineVaultModel.selectedVault()), 'v-r2');
                assert.equal(await s.page.isDisabled('#btn-create-profile'), true, 'a failed vault list blocks new backups');
                assert.equal(
                    await text(s.page, '#byos-status'),
                    'Could not refresh custom vaults: Failed to list vaults. Your managed vault is still shown.',
                );
                await s.page.evaluate(() => HoardlineProfiles.loadProfiles());
                await profilesLoaded(s, 3);
                assert.equal(await s.page.evaluate(() => HoardlineVaultModel.selectedVault()), 'cloud-personal');
                assert.equal(await text(s.page, '#vault-detail-title'), 'Cloud - Personal');
            },
        ));
});

describe('stale answers', () => {
    test('a Profiles load overtaken by a newer one draws nothing when its answers come late', () =>
        withPage(
            env,
            profilesScenario({
                cmd_byos_list_vaults: [{ value: [R2_VAULT] }, { hold: true }, { value: [DRIVE_VAULT] }],
            }),
            async (s) => {
                await signedIn(s);
                await s.page.evaluate(() => {
                    HoardlineProfiles.loadProfiles();
                });
                await s.waitForHeld('cmd_byos_list_vaults');
                await s.page.evaluate(() => HoardlineProfiles.loadProfiles());
                await profilesLoaded(s, 3);
                await s.release('cmd_byos_list_vaults', { value: [R2_VAULT, { ...R2_VAULT, id: 'v-late', label: 'Late' }] });
                await s.settle();
                await s.settle();
                const names = (await vaultRows(s.page)).map((row) => row[0]);
                assert.deepEqual(names, ['Cloud - Personal', DRIVE_VAULT.label]);
            },
        ));

    test('a workspace switch drops the old workspace\'s pending profile list and shows the new one', () =>
        withPage(
            env,
            profilesScenario({
                cmd_list_profiles: [{ value: PROFILES }, { hold: true }, { value: [profile('p-acme', 'Acme files')] }],
                cmd_switch_account_workspace: answers({ workspace: { ...ACME, current: true } }),
                cmd_list_account_workspaces: [
                    { value: { workspaces: [PERSONAL, ACME] } },
                    { value: { workspaces: [{ ...PERSONAL, current: false }, { ...ACME, current: true }] } },
                ],
                cmd_byos_list_vaults: [{ value: [R2_VAULT] }, { value: [R2_VAULT] }, { value: [] }],
            }),
            async (s) => {
                await signedIn(s);
                await s.page.evaluate(() => HoardlineVaultSwitcher.selectVault('v-r2'));
                await s.waitForHeld('cmd_list_profiles');
                await s.page.click('#workspace-trigger');
                await s.page.click('.workspace-option[data-workspace-id="service:2"]');
                await s.waitForToast('Switched to Acme Ltd.', { type: 'success' });
                await s.waitForCalls('cmd_warm_repository', 2);
                assert.deepEqual((await s.callsOf('cmd_switch_account_workspace')).map((c) => c.args), [{ workspaceId: 'service:2' }]);
                await s.release('cmd_list_profiles', { value: PROFILES });
                await s.settle();
                assert.equal(await s.page.evaluate(() => HoardlineVaultModel.selectedVault()), 'cloud-personal');
                assert.equal(await text(s.page, '#workspace-current-label'), 'Acme Ltd');
                assert.deepEqual(
                    await s.page.locator('.profile-name').allTextContents(),
                    ['Acme files'],
                    'the late answer of the old workspace is not drawn',
                );
                assert.deepEqual((await vaultRows(s.page)).map((row) => row[0]), ['Acme Ltd']);
            },
        ));

    test('each dashboard load lists the workspaces once for the switcher; one overtaken by a switch draws nothing', () =>
        withPage(
            env,
            profilesScenario({
                cmd_switch_account_workspace: answers({ workspace: { ...ACME, current: true } }),
                cmd_list_account_workspaces: [
                    { value: { workspaces: [PERSONAL, ACME] } },
                    { hold: true },
                    { value: { workspaces: [{ ...PERSONAL, current: false }, { ...ACME, current: true }] } },
                ],
            }),
            async (s) => {
                await signedIn(s);
                await s.page.locator('.workspace-option[data-workspace-id="service:2"]').waitFor({ state: 'attached' });
                await s.page.click('.nav-link[data-view="dashboard"]');
                await s.waitForHeld('cmd_list_account_workspaces');
                await s.page.evaluate(() => HoardlineVaultSwitcher.switchWorkspace('service:2'));
                await s.waitForCalls('cmd_list_account_workspaces', 3);
                await s.page.locator('#workspace-current-label', { hasText: 'Acme Ltd' }).waitFor();
                const stale = { ...PERSONAL, id: 'service:9', label: 'Stale Co', kind: 'organization', current: true };
                await s.release('cmd_list_account_workspaces', { value: { workspaces: [stale] } });
                await s.settle();
                await s.settle();
                assert.equal(await text(s.page, '#workspace-current-label'), 'Acme Ltd', 'the overtaken load drew nothing');
                assert.equal(await s.page.locator('.workspace-option[data-workspace-id="service:9"]').count(), 0);
                assert.equal(
                    (await s.callsOf('cmd_list_account_workspaces')).length,
                    (await s.callsOf('cmd_get_account')).length,
                    'the switcher asks for no list of its own',
                );
            },
        ));

    test('a refused switch keeps the vault, the lists and the page; the trigger ignores clicks while it runs', () =>
        withPage(
            env,
            profilesScenario({ cmd_switch_account_workspace: [{ hold: true }] }),
            async (s) => {
                await signedIn(s);
                await s.page.evaluate(() => HoardlineVaultSwitcher.selectVault('v-r2'));
                await profilesLoaded(s, 2);
                await s.page.click('#workspace-trigger');
                assert.equal(await s.page.isDisabled('.workspace-option[data-workspace-id="service:3"]'), true);
                await s.page.evaluate(() => HoardlineVaultSwitcher.switchWorkspace('service:3'));
                assert.equal((await s.callsOf('cmd_switch_account_workspace')).length, 0, 'an unavailable workspace does nothing');
                await s.page.click('#workspace-trigger');
                await s.page.click('.workspace-option[data-workspace-id="service:2"]');
                await s.waitForHeld('cmd_switch_account_workspace');
                await s.page.click('#workspace-trigger');
                assert.equal(await shown(s.page, 'workspace-menu'), false, 'the menu stays closed during a switch');
                await s.release('cmd_switch_account_workspace', { error: 'A backup, restore, deletion, or maintenance task is still running' });
                await s.waitForToast(null, { type: 'error' });
                assert.deepEqual(await s.toastTexts(), [
                    'Could not switch workspace: A backup, restore, deletion, or maintenance task is still running',
                ]);
                assert.equal(await s.page.evaluate(() => HoardlineVaultModel.selectedVault()), 'v-r2');
                assert.equal(await text(s.page, '#vault-detail-title'), 'Archive');
                assert.equal((await s.callsOf('cmd_list_profiles')).length, 2);
            },
        ));

    const switchToAcme = {
        cmd_switch_account_workspace: answers({ workspace: { ...ACME, current: true } }),
        cmd_list_account_workspaces: [
            { value: { workspaces: [PERSONAL, ACME] } },
            { value: { workspaces: [{ ...PERSONAL, current: false }, { ...ACME, current: true }] } },
        ],
    };
    const storedBackup = (key, filename) => ({
        key,
        filename,
        folder: '/',
        lastModified: '2025-01-05T18:30:00Z',
        sizeFormatted: '1.00 MB',
        backupKind: 'files',
        profileId: null,
        versionNumber: null,
    });
    const storedPage = (page) =>
        page.evaluate(() => ({
            rows: [...document.querySelectorAll('#backups-table-body .backup-filename')].map((e) => e.textContent),
            cards: [...document.querySelectorAll('#backups-folders .folder-name')].map((e) => e.textContent),
            saveTo: [...document.getElementById('quick-backup-folder').options].map((o) => o.value),
            currentFolder: HoardlineStoredBackups.currentFolder(),
        }));

    test("a Stored backups load that answers after a workspace switch is dropped: the new workspace's backups and folders stay", () =>
        withPage(
            env,
            profilesScenario({
                ...switchToAcme,
                // The dashboard's list, then the page's load, held until after the switch, then the switch's loads.
                cmd_list_backups: [
                    { value: { backups: [] } },
                    { hold: true },
                    { value: { backups: [storedBackup('k-acme', 'acme-report.pdf')] } },
                ],
                cmd_list_folders: [{ value: { folders: ['/Acme'] } }],
            }),
            async (s) => {
                await signedIn(s);
                await s.page.click('.nav-link[data-view="backups"]');
                await s.waitForHeld('cmd_list_backups');
                await s.page.evaluate(() => HoardlineVaultSwitcher.switchWorkspace('service:2'));
                await s.waitForCalls('cmd_warm_repository', 2);
                await s.page.locator('#backups-table-body .backup-filename', { hasText: 'acme-report.pdf' }).waitFor();
                const answered = (await s.callsOf('cmd_list_folders')).length;
                await s.release('cmd_list_backups', { value: { backups: [storedBackup('k-personal', 'personal-diary.txt')] } });
                await s.settle();
                await s.settle();
                assert.equal((await s.callsOf('cmd_list_folders')).length, answered, 'the stale load asks for no folders');
                assert.deepEqual(await storedPage(s.page), {
                    rows: ['acme-report.pdf'],
                    cards: ['Acme'],
                    saveTo: ['/', '/Acme'],
                    currentFolder: '/',
                });
            },
        ));

    test("a Databases load that answers after a workspace switch is dropped: the new workspace's list stays", () =>
        withPage(
            env,
            profilesScenario({
                ...switchToAcme,
                // The Profiles load at start, the page's load (held), then the switch's loads.
                cmd_list_database_profiles: [
                    { value: [] },
                    { hold: true },
                    { value: [{ id: 'db-acme', name: 'Acme orders', connectionUrl: 'mysql://acme@db.example.test', folder: '/Orders' }] },
                ],
            }),
            async (s) => {
                await signedIn(s);
                await s.page.click('.nav-link[data-view="databases"]');
                await s.waitForHeld('cmd_list_database_profiles');
                await s.page.evaluate(() => HoardlineVaultSwitcher.switchWorkspace('service:2'));
                await s.page.locator('#database-list .database-row', { hasText: 'Acme orders' }).waitFor();
                await s.release('cmd_list_database_profiles', {
                    value: [{ id: 'db-personal', name: 'Personal blog', connectionUrl: 'mysql://ada@db.example.test', folder: '/Blog' }],
                });
                await s.settle();
                await s.settle();
                assert.deepEqual(await s.page.locator('#database-list .database-row h2').allTextContents(), ['Acme orders']);
            },
        ));

    test('a workspace switch forgets the folder list and the folder at once, before the new workspace answers', () =>
        withPage(
            env,
            profilesScenario({
                ...switchToAcme,
                cmd_list_backups: [{ value: { backups: [] } }, { value: { backups: [] } }, { hold: true }],
                cmd_list_folders: answers({ folders: ['/Personal'] }),
            }),
            async (s) => {
                await signedIn(s);
                await s.page.evaluate(() => HoardlineStoredBackups.setCurrentFolder('/Personal'));
                await s.page.click('.nav-link[data-view="backups"]');
                await s.waitForCalls('cmd_list_folders');
                await s.settle();
                assert.deepEqual((await storedPage(s.page)).saveTo, ['/', '/Personal']);
                await s.page.evaluate(() => {
                    HoardlineVaultSwitcher.switchWorkspace('service:2');
                });
                await s.waitForHeld('cmd_list_backups');
                const { saveTo, currentFolder } = await storedPage(s.page);
                assert.deepEqual({ saveTo, currentFolder }, { saveTo: ['/'], currentFolder: '/' });
            },
        ));

    test('a session that ends during a workspace switch leaves no switch running for the next one', () =>
        withPage(
            env,
            profilesScenario({
                cmd_switch_account_workspace: [{ hold: true }],
                cmd_prepare_logout: answers({ token: 't-1', activeBackups: [] }),
                cmd_logout: answers({ cancelledBackups: 0 }),
                cmd_login: answers({ success: true, email: 'bob@example.com', vaultState: 'ready', hasOfflineRecovery: true, legacyVault: false }),
            }),
            async (s) => {
                await signedIn(s);
                await s.page.evaluate(() => {
                    HoardlineVaultSwitcher.switchWorkspace('service:2');
                });
                await s.waitForHeld('cmd_switch_account_workspace');
                await s.page.click('#btn-logout');
                await s.page.locator('#view-login.active').waitFor();
                await s.page.fill('#login-email', 'bob@example.com');
                await s.page.fill('#login-password', 'bob password');
                await s.page.click('#login-btn');
                await signedIn(s);
                await s.page.click('#workspace-trigger');
                assert.equal(await shown(s.page, 'workspace-menu'), true, 'the trigger opens the menu');
                assert.equal(await s.page.isDisabled('.workspace-option[data-workspace-id="service:2"]'), false);
                await s.page.keyboard.press('Escape');
                await s.release('cmd_switch_account_workspace', { value: { workspace: { ...ACME, current: true } } });
                await s.settle();
                await s.settle();
                assert.deepEqual(await s.toastTexts(), [], 'the ended session\'s switch does nothing in this one');
                assert.equal(await text(s.page, '#workspace-current-label'), 'Ada Lovelace');
            },
        ));

    test('restore points that arrive after another vault was opened do not replace its area', () =>
        withPage(
            env,
            profilesScenario({
                cmd_byos_list_snapshots: [{ hold: true }],
                cmd_byos_list_vaults: answers([R2_VAULT, { ...DRIVE_VAULT, available: true }]),
            }),
            async (s) => {
                await signedIn(s);
                await s.page.evaluate(() => HoardlineVaultSwitcher.selectVault('v-r2'));
                await profilesLoaded(s, 2);
                await s.page.click('#btn-vault-browse');
                await s.waitForHeld('cmd_byos_list_snapshots');
                assert.equal(await text(s.page, '#byos-snapshots .card-text'), 'Loading restore points from this vault…');
                await s.page.evaluate(() => HoardlineVaultSwitcher.selectVault('v-drive'));
                await s.release('cmd_byos_list_snapshots', { value: [{ id: 's1', sourcePath: '/x', startTime: '2025-01-01T00:00:00Z' }] });
                await s.settle();
                assert.equal(await shown(s.page, 'byos-snapshots'), false);
                assert.equal(await s.page.locator('.restore-point').count(), 0);
            },
        ));
});

describe('profile cards', () => {
    test('schedule labels, retention, last run, and the retry time in place of the next run', () =>
        withPage(env, profilesScenario(), async (s) => {
            await signedIn(s);
            await s.page.click('.nav-link[data-view="profiles"]');
            await profilesLoaded(s, 2);
            const lastRun = await s.page.evaluate(() =>
                new Date('2025-01-05T18:30:00Z').toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' }),
            );
            assert.deepEqual(await cardItems(s.page, 'Documents'), [
                ['Folder', '/home/ada/Documents'],
                ['Schedule', '09:00, 18:30 local - Daily'],
                ['Retention', 'Last 5'],
                ['Last Run', lastRun],
                ['Next Run', await localAndUtc(s.page, '2025-01-06T09:00:00Z')],
            ]);
            assert.deepEqual(await cardItems(s.page, 'Photos'), [
                ['Folder', '/…/2024/Summer holidays in the mountains'],
                ['Schedule', 'Every 6h'],
                ['Retention', 'Unlimited'],
                ['Last Run', 'Never'],
                ['Retry', await localAndUtc(s.page, '2025-01-06T09:15:00Z')],
            ]);
            const badges = await s.page.locator('.profile-card .badge').allTextContents();
            assert.deepEqual(badges, ['Active', 'Paused']);
            assert.equal(await text(s.page, '#vault-databases-summary'), '1 database backup(s) in Cloud - Personal · 1 scheduled');
        }));

    test('"Run Now" starts the run, shows the card\'s progress and hands a failure to the backup end', () =>
        withPage(
            env,
            profilesScenario({ cmd_run_profile_backup: [{ error: 'BACKUP_CANCELLED: Backup cancelled by sign-out' }] }),
            async (s) => {
                await signedIn(s);
                await s.page.click('.nav-link[data-view="profiles"]');
                await profilesLoaded(s, 2);
                const run = s.page.locator('.profile-card >> nth=0 >> [data-profile-action="run"]');
                await run.click();
                await s.waitForCalls('cmd_run_profile_backup');
                assert.deepEqual((await s.callsOf('cmd_run_profile_backup'))[0].args, { profileId: 'p-docs' });
                await s.settle();
                assert.equal(await run.textContent(), '▶ Run Now', 'the failed run gives the button back');
                assert.deepEqual(await s.toastTexts(), ['Backup started for "Documents"']);
            },
        ));

    test('a profile card takes the accent border and rises 2 px under the pointer', () =>
        withPage(env, profilesScenario(), async (s) => {
            await signedIn(s);
            await s.page.click('.nav-link[data-view="profiles"]');
            await profilesLoaded(s, 2);
            const card = s.page.locator('.profile-card', { hasText: 'Documents' });
            const look = () => card.evaluate((e) => [getComputedStyle(e).transform, getComputedStyle(e).borderTopColor]);
            assert.deepEqual(await look(), ['none', 'rgba(255, 255, 255, 0.1)']);
            await card.locator('.profile-name').hover();
            // Its transitions end at the lifted look.
            const lifted = ['matrix(1, 0, 0, 1, 0, -2)', 'rgba(130, 224, 170, 0.4)'];
            await s.page.waitForFunction((want) => {
                const style = getComputedStyle(document.querySelector('.profile-card'));
                return style.transform === want[0] && style.borderTopColor === want[1];
            }, lifted);
            assert.deepEqual(await look(), lifted);
        }));

    test('a profile keeps its card running until its own command answers, across reloads and the ends of other runs', () =>
        withPage(env, profilesScenario({ cmd_run_profile_backup: [{ hold: true }] }), async (s) => {
            await signedIn(s);
            await s.page.click('.nav-link[data-view="profiles"]');
            await profilesLoaded(s, 2);
            await s.page.locator('.profile-card', { hasText: 'Documents' }).locator('[data-profile-action="run"]').click();
            await s.waitForHeld('cmd_run_profile_backup');
            await s.page.evaluate(() =>
                window.__fakeBridge.emit('backup-progress', { stage: 'uploading', progress: 0.4, message: 'Uploading…' }),
            );
            const card = (name) =>
                s.page.locator('.profile-card', { hasText: name }).evaluate((element) => {
                    const run = element.querySelector('[data-profile-action="run"]');
                    const area = element.querySelector('.profile-progress');
                    return {
                        run: [run.textContent, run.disabled],
                        progress: area.classList.contains('hidden')
                            ? null
                            : [area.querySelector('.profile-progress-percent').textContent, area.querySelector('.profile-progress-message').textContent],
                    };
                });
            // The reload on window focus, as the 30-second one does.
            await s.page.evaluate(() => window.dispatchEvent(new Event('focus')));
            await profilesLoaded(s, 3);
            assert.deepEqual(await card('Documents'), { run: ['Running…', true], progress: ['40%', 'Uploading…'] });
            assert.deepEqual(await card('Photos'), { run: ['▶ Run Now', false], progress: null });
            await s.page.locator('.profile-card', { hasText: 'Documents' }).locator('[data-profile-action="run"]').dispatchEvent('click');
            await s.settle();
            assert.equal((await s.callsOf('cmd_run_profile_backup')).length, 1, 'the running profile is not started twice');


            // Other runs end (a scheduled one, a quick backup's failed command): the events do not say whose run
            // ended, so the card keeps its own run, across the reloads too.
            await s.page.evaluate(() => window.__fakeBridge.emit('backup-progress', { stage: 'done', progress: 1, message: 'Done' }));
            await profilesLoaded(s, 4);
            assert.deepEqual(await card('Documents'), { run: ['Running…', true], progress: ['100%', 'Done'] });
            assert.deepEqual(await card('Photos'), { run: ['▶ Run Now', false], progress: null });
            await s.page.evaluate(() => {
                window.__fakeBridge.emit('backup-progress', { stage: 'error', progress: 0.2, message: 'upload failed' });
                window.__fakeBridge.emit('backup-progress', { stage: 'cancelled', progress: 0, message: 'Backup stopped' });
                HoardlineQuickBackup.failBackupUi('Quick backup failed');
            });
            await s.settle();
            assert.deepEqual(await card('Documents'), { run: ['Running…', true], progress: ['0%', 'Backup stopped'] });
            await s.page.evaluate(() => window.dispatchEvent(new Event('focus')));
            await profilesLoaded(s, 5);
            assert.deepEqual(await card('Documents'), { run: ['Running…', true], progress: ['0%', 'Backup stopped'] });
            await s.page.locator('.profile-card', { hasText: 'Documents' }).locator('[data-profile-action="run"]').dispatchEvent('click');
            await s.settle();
            assert.equal((await s.callsOf('cmd_run_profile_backup')).length, 1, 'the running profile is not started twice');

            // Its own command's answer ends it.
            await s.release('cmd_run_profile_backup', { value: 'snap-docs' });
            await s.settle();
            assert.deepEqual(await card('Documents'), { run: ['▶ Run Now', false], progress: null });
        }));

    const empties = [
        ['no profiles in a usable vault', { cmd_list_profiles: answers([]) }, 'No profiles in this vault yet. Add a folder and give it a schedule, or leave it manual-only.'],
        ['a failed profile list', { cmd_list_profiles: [{ error: 'Failed to list backup profiles' }] }, 'Could not load profiles: Failed to list backup profiles'],
    ];
    for (const [name, commands, line] of empties) {
        test(`${name} reads "${line}"`, () =>
            withPage(env, profilesScenario(commands), async (s) => {
                await signedIn(s);
                await s.page.click('.nav-link[data-view="profiles"]');
                await profilesLoaded(s, 2);
                assert.equal(await text(s.page, '#profiles-list'), line);
                assert.equal(await text(s.page, '#vault-source-count'), '0 profiles');
            }));
    }

    test('ownerless profiles: the card, the question naming the account, and the claim', () =>
        withPage(
            env,
            profilesScenario({ cmd_count_unowned_profiles: [{ value: 2 }, { value: 2 }, { value: 2 }, { value: 0 }], cmd_claim_unowned_profiles: answers(2) }),
            async (s) => {
                await signedIn(s);
                await s.page.evaluate(() => HoardlineVaultSwitcher.openVaultManager());
                await profilesLoaded(s, 2);
                assert.match(await text(s.page, '#vault-unowned'), /2 profiles from an earlier Hoardline version are hidden/);
                await s.page.click('#vault-unowned button');
                await s.waitForToast('2 profiles assigned to ada@example.com', { type: 'success' });
                const [question] = (await s.asks()).slice(-1);
                assert.equal(question.options.title, 'Assign existing profiles');
                assert.match(question.message, /^Assign all 2 existing profiles .* to ada@example\.com\? Only continue/);
                await profilesLoaded(s, 3);
                assert.equal(await shown(s.page, 'vault-unowned'), false);
            },
        ));

    test('with no e-mail in the status the question names the account the Dashboard loaded, never an ended session\'s', () =>
        withPage(
            env,
            profilesScenario(
                {
                    cmd_get_auth_status: answers({ authenticated: true, master_key_ready: true }),
                    cmd_get_account: answers({ email: 'grace@example.com' }),
                    cmd_count_unowned_profiles: answers(2),
                },
                { asks: [false] },
            ),
            async (s) => {
                const question = async () => {
                    const asked = (await s.asks()).length;
                    await s.page.click('#vault-unowned button');
                    await s.page.waitForFunction((n) => window.__fakeBridge.state.asks.length > n, asked);
                    return (await s.asks()).at(-1).message;
                };
                await signedIn(s);
                await s.page.locator('#stat-email', { hasText: 'grace@example.com' }).waitFor();
                await s.page.evaluate(() => HoardlineVaultSwitcher.openVaultManager());
                await profilesLoaded(s, 2);
                assert.match(await question(), / to grace@example\.com\? /);

                // The next session's account has not answered yet.
                await s.script('cmd_get_account', [{ hold: true }]);
                await s.page.evaluate(async () => {
                    HoardlineSession.endAuthenticatedSession({ signedOut: true });
                    await HoardlineSession.checkAuthStatus();
                });
                await s.waitForHeld('cmd_get_account');
                await s.page.evaluate(() => HoardlineVaultSwitcher.openVaultManager());
                await profilesLoaded(s, 4);
                assert.match(await question(), / to this account\? /);
            },
        ));
});

describe('profile dialog', () => {
    // Berlin moves from 02:00 to 03:00 on 30 March 2025: 02:30 does not exist that night.
    const BERLIN = { timezoneId: 'Europe/Berlin', clock: true, time: Date.parse('2025-03-29T23:00:00Z') };

    test('the preview skips a date on which the time falls into the DST gap', () =>
        withPage(
            env,
            profilesScenario(),
            async (s) => {
                await signedIn(s);
                await s.page.click('.nav-link[data-view="profiles"]');
                await profilesLoaded(s, 2);
                await s.page.click('#btn-create-profile');
                const preview = () => text(s.page, '#profile-schedule-preview');
                assert.equal(await preview(), 'Leave blank to run this profile manually. UTC equivalents appear here after you enter a time.');
                await s.page.fill('#profile-times', '02:30');
                assert.equal(await preview(), 'Input uses Europe/Berlin. Next occurrence: Mar 31, 2025, 2:30 AM local / Mar 31, 2025, 12:30 AM UTC.');
                await s.page.fill('#profile-times', '02:30, 01:15');
                assert.equal(await preview(), 'Input uses Europe/Berlin. Next occurrence: Mar 30, 2025, 1:15 AM local / Mar 30, 2025, 12:15 AM UTC.');
                await s.page.fill('#profile-times', '02:30');
                await s.page.fill('#profile-interval', '400');
                assert.equal(await preview(), 'Input uses Europe/Berlin. Next occurrence: Mar 30, 2026, 2:30 AM local / Mar 30, 2026, 12:30 AM UTC.');
                await s.page.fill('#profile-times', '9:00');
                assert.equal(await preview(), 'Use 24-hour HH:MM values separated by commas.');
            },
            BERLIN,
        ));

    test('adding: the folder preview, refused times, and the record sent', () =>
        withPage(
            env,
            profilesScenario({ cmd_create_profile: answers(profile('p-new', 'x')) }, { opens: ['/home/ada/Office'] }),
            async (s) => {
                await signedIn(s);
                await s.page.click('.nav-link[data-view="profiles"]');
                await profilesLoaded(s, 2);
                await s.page.click('#btn-create-profile');
                assert.equal(await text(s.page, '#profile-modal-title'), 'Add profile');
                assert.equal(await s.page.inputValue('#profile-vault-label'), 'Cloud - Personal');
                assert.equal(await text(s.page, '#profile-vault-help'), 'This profile and its restore points will belong to this vault.');
                assert.equal(await s.page.evaluate(() => document.activeElement.id), 'profile-name');
                await s.page.fill('#profile-name', '%%%');
                assert.equal(await text(s.page, '#profile-folder-preview'), '/Backup Profile');
                await s.page.fill('#profile-name', '  Office files  ');
                assert.equal(await text(s.page, '#profile-folder-preview'), '/Office files');
                await s.page.click('#btn-profile-save');
                await s.waitForToast('Profile name and folder required', { type: 'error' });
                await s.page.click('#btn-profile-browse');
                await s.page.waitForFunction(() => document.getElementById('profile-source').value !== '');
                await s.page.fill('#profile-times', '09:00, ,18:30, 9:00');
                await s.page.click('#btn-profile-save');
                await s.waitForToast('Invalid time format: "9:00". Use HH:MM (24h)', { type: 'error' });
                assert.equal((await s.callsOf('cmd_create_profile')).length, 0);
                await s.page.fill('#profile-times', ' 09:00 ,, 18:30 ');
                await s.page.fill('#profile-interval', '2');
                await s.page.fill('#profile-retention', '4');
                await s.page.click('#btn-profile-save');
                await s.waitForToast('Profile added', { type: 'success' });
                assert.deepEqual((await s.callsOf('cmd_create_profile'))[0].args, {
                    name: 'Office files',
                    sourcePath: '/home/ada/Office',
                    schedule: '{"times":["09:00","18:30"],"intervalDays":2}',
                    retention: 4,
                    folder: '/',
                    vaultId: null,
                });
                assert.equal(await shown(s.page, 'profile-modal'), false);
                assert.equal(await s.page.evaluate(() => document.activeElement.id), 'btn-create-profile');
                await profilesLoaded(s, 3);
            },
        ));

    test('editing a paused profile of a customer vault sends enabled true; a failure keeps the dialog', () =>
        withPage(
            env,
            profilesScenario({
                cmd_list_profiles: answers([profile('p-mail', 'Mail', { vault_id: 'v-r2', enabled: false, schedule: 'daily', retention: 3 })]),
                cmd_update_profile: [{ error: 'Enter a profile name up to 80 characters' }, { value: null }],
            }),
            async (s) => {
                await signedIn(s);
                await s.page.evaluate(() => HoardlineVaultSwitcher.selectVault('v-r2'));
                await profilesLoaded(s, 2);
                await s.page.click('[data-profile-action="edit"]');
                assert.equal(await text(s.page, '#profile-modal-title'), 'Edit profile');
                assert.equal(await s.page.inputValue('#profile-vault-label'), 'Archive');
                assert.equal(await shown(s.page, 'profile-folder-group'), false);
                assert.equal(await s.page.inputValue('#profile-times'), '', 'a legacy word is not a time list');
                assert.equal(await s.page.inputValue('#profile-interval'), '1');
                assert.equal(await s.page.inputValue('#profile-retention'), '3');
                await s.page.click('#btn-profile-save');
                await s.waitForToast('Enter a profile name up to 80 characters', { type: 'error' });
                assert.equal(await shown(s.page, 'profile-modal'), true);
                assert.equal(await text(s.page, '#btn-profile-save'), 'Save profile');
                await s.page.click('#btn-profile-save');
                await s.waitForToast('Profile updated', { type: 'success' });
                assert.deepEqual((await s.callsOf('cmd_update_profile'))[1].args, {
                    id: 'p-mail',
                    name: 'Mail',
                    sourcePath: '/home/ada/Mail',
                    schedule: null,
                    retention: 3,
                    enabled: true,
                    folder: '/',
                    vaultId: 'v-r2',
                });
            },
        ));

    test('Tab cycles inside the dialog; Escape closes it and gives the focus back', () =>
        withPage(env, profilesScenario(), async (s) => {
            await signedIn(s);
            await s.page.click('.nav-link[data-view="profiles"]');
            await profilesLoaded(s, 2);
            await s.page.focus('#btn-create-profile');
            await s.page.keyboard.press('Enter');
            await s.page.locator('#profile-modal:not(.hidden)').waitFor();
            await s.page.focus('#btn-profile-save');
            await s.page.keyboard.press('Tab');
            assert.equal(await s.page.evaluate(() => document.activeElement.id), 'profile-name');
            await s.page.keyboard.press('Shift+Tab');
            assert.equal(await s.page.evaluate(() => document.activeElement.id), 'btn-profile-save');
            await s.page.keyboard.press('Escape');
            assert.equal(await shown(s.page, 'profile-modal'), false);
            assert.equal(await s.page.evaluate(() => document.activeElement.id), 'btn-create-profile');
        }));
});

describe('delete dialog', () => {
    const cases = [
        [
            'a managed-vault profile, keeping its backups',
            'file',
            { id: 'p-docs', name: 'Documents', folder: '/Documents', vault_id: null },
            false,
            'The profile and schedule will be removed. Leave the option below unchecked to keep /Documents and every backup.',
            "Only versions still inside this profile's backup folder are deleted. Backups moved elsewhere are preserved.",
            'Profile deleted. Its backup folder was preserved.',
        ],
        [
            'a managed-vault profile with its backups',
            'file',
            { id: 'p-docs', name: 'Documents', folder: '', vault_id: null },
            true,
            'The profile and schedule will be removed. Leave the option below unchecked to keep its backup folder and every backup.',
            "Only versions still inside this profile's backup folder are deleted. Backups moved elsewhere are preserved.",
            "Profile's backup folder and its remaining backups were deleted.",
        ],
        [
            'a customer-vault profile with its backups',
            'file',
            { id: 'p-mail', name: 'Mail', folder: '/', vault_id: 'v-r2' },
            true,
            'The profile and schedule will be removed. Leave the option unchecked to keep every restore point in your own bucket.',
            'Deletes restore points tagged to this profile from your own bucket. Other bucket contents remain untouched.',
            'Profile restore points were deleted from your bucket.',
        ],
        [
            'a customer-vault profile, keeping its backups',
            'file',
            { id: 'p-mail', name: 'Mail', folder: '/', vault_id: 'v-r2' },
            false,
            'The profile and schedule will be removed. Leave the option unchecked to keep every restore point in your own bucket.',
            'Deletes restore points tagged to this profile from your own bucket. Other bucket contents remain untouched.',
            'Profile deleted. Backups in your bucket were preserved.',
        ],
        [
            'a database profile',
            'database',
            { id: 'd1', name: 'Shop', folder: '/Shop' },
            false,
            'The database connection and saved password will be removed. Leave the option below unchecked to keep /Shop and every restore point.',
            "Only versions still inside this profile's backup folder are deleted. Backups moved elsewhere are preserved.",
            'Profile deleted. Its backup folder was preserved.',
        ],
    ];
    for (const [name, kind, target, withBackups, body, note, done] of cases) {
        test(name, () =>
            withPage(
                env,
                profilesScenario({
                    cmd_delete_profile: [{ hold: true }],
                    cmd_delete_database_profile: [{ hold: true }],
                }),
                async (s) => {
                    await signedIn(s);
                    await s.page.evaluate(([p, k]) => HoardlineProfileDialog.openProfileDeleteModal(p, k), [target, kind]);
                    assert.equal(await text(s.page, '#profile-delete-title'), `Delete "${target.name}"?`);
                    assert.equal(await text(s.page, '#profile-delete-text'), body);
                    assert.equal(await text(s.page, '#profile-delete-note'), note);
                    assert.equal(await s.page.isChecked('#profile-delete-backups'), false);
                    if (withBackups) {
                        await s.page.check('#profile-delete-backups');
                    }
                    await s.page.click('#btn-profile-delete-confirm');
                    const command = kind === 'database' ? 'cmd_delete_database_profile' : 'cmd_delete_profile';
                    await s.waitForHeld(command);
                    assert.equal(await text(s.page, '#btn-profile-delete-confirm'), withBackups ? 'Deleting backups…' : 'Deleting profile…');
                    assert.deepEqual((await s.callsOf(command))[0].args, { id: target.id, deleteBackups: withBackups });
                    await s.release(command, { value: null });
                    await s.waitForToast(done, { type: 'success' });
                    assert.equal(await shown(s.page, 'profile-delete-modal'), false);
                    assert.equal(await text(s.page, '#btn-profile-delete-confirm'), 'Delete profile');
                },
            ));
    }

    test('a failed deletion keeps the dialog and its choice; Cancel unchecks the box', () =>
        withPage(env, profilesScenario({ cmd_delete_profile: [{ error: 'Failed to delete backup profile' }] }), async (s) => {
            await signedIn(s);
            await s.page.evaluate((p) => HoardlineProfileDialog.openProfileDeleteModal(p, 'file'), PROFILES[0]);
            await s.page.check('#profile-delete-backups');
            await s.page.click('#btn-profile-delete-confirm');
            await s.waitForToast('Failed to delete backup profile', { type: 'error' });
            assert.equal(await shown(s.page, 'profile-delete-modal'), true);
            assert.equal(await s.page.isChecked('#profile-delete-backups'), true);
            await s.page.click('#btn-profile-delete-cancel');
            assert.equal(await shown(s.page, 'profile-delete-modal'), false);
            assert.equal(await s.page.isChecked('#profile-delete-backups'), false);
        }));
});

describe('connector form and customer vaults', () => {
    const formState = (page) =>
        page.evaluate(() => {
            const ids = ['byos-endpoint', 'byos-region', 'byos-bucket', 'byos-prefix', 'byos-key-id', 'byos-secret'];
            const group = (id) => document.getElementById(id).closest('.form-group');
            return {
                label: document.getElementById('byos-endpoint-label').textContent,
                help: document.getElementById('byos-endpoint-help').textContent,
                endpointType: document.getElementById('byos-endpoint').type,
                readOnly: document.getElementById('byos-endpoint').readOnly,
                values: ids.map((id) => document.getElementById(id).value),
                shown: ids.slice(1).map((id) => !group(id).classList.contains('hidden')),
                required: ids.slice(1).map((id) => document.getElementById(id).required),
                folderButton: !document.getElementById('btn-byos-choose-folder').classList.contains('hidden'),
                note: document.getElementById('byos-storage-note').textContent,
                name: document.getElementById('byos-label').value,
            };
        });

    async function fillCloud(page) {
        await page.fill('#byos-label', 'Team');
        await page.fill('#byos-endpoint', 'https://s3.eu-central-003.backblazeb2.com');
        await page.fill('#byos-bucket', 'team');
        await page.fill('#byos-prefix', 'hl');
        await page.fill('#byos-key-id', 'KEY');
        await page.fill('#byos-secret', 'SECRET');
    }

    test('apply per connector: texts, field rules, and a changed connector resets its values', () =>
        withPage(env, profilesScenario(), async (s) => {
            await signedIn(s);
            await s.page.evaluate(() => HoardlineVaultSwitcher.openVaultManager({ add: true }));
            assert.equal(await s.page.evaluate(() => document.activeElement.id), 'byos-label');
            let state = await formState(s.page);
            assert.equal(state.label, 'Backblaze B2 endpoint');
            assert.equal(state.values[1], 'eu-central-003');
            await fillCloud(s.page);
            await s.page.selectOption('#byos-provider', 'r2');
            state = await formState(s.page);
            assert.deepEqual(state.values, ['', 'auto', '', '', '', '']);
            assert.equal(state.name, 'Team');
            assert.equal(state.help, 'Use your account’s S3 API endpoint, not a public bucket URL.');
            assert.deepEqual([state.endpointType, state.readOnly, state.folderButton], ['url', false, false]);
            assert.deepEqual(state.shown, [true, true, true, true, true]);
            assert.deepEqual(state.required, [true, true, false, true, true]);
            assert.match(state.note, /^Keys stay in the system keyring on this PC\./);
            await s.page.selectOption('#byos-provider', 's3');
            assert.equal((await formState(s.page)).values[1], '');
            await s.page.selectOption('#byos-provider', 'minio');
            assert.deepEqual([(await formState(s.page)).label, (await formState(s.page)).values[1]], ['MinIO server URL', 'us-east-1']);
            await s.page.selectOption('#byos-provider', 'filesystem');
            state = await formState(s.page);
            assert.deepEqual([state.endpointType, state.readOnly, state.folderButton], ['text', true, true]);
            assert.deepEqual(state.shown, [false, false, false, false, false]);
            assert.deepEqual(state.required, [false, false, false, false, false]);
            assert.equal(state.label, 'Vault folder on external drive');
            assert.match(state.note, /^Backups stay encrypted on the selected drive\./);
            assert.throws(() => require('../../ui/pages/vault-connector-form.js').connectorFor('ftp'), /Unknown storage connector: ftp/);
        }));

    test('an external drive sends only the name and folder; success selects the new vault', () => {
        const added = { ...DRIVE_VAULT, id: 'v-new', label: 'USB', endpoint: '/media/usb/vault', available: true };
        return withPage(
            env,
            profilesScenario(
                {
                    cmd_byos_add_vault: answers(added),
                    cmd_byos_list_vaults: [{ value: [R2_VAULT] }, { value: [added, R2_VAULT] }],
                },
                { opens: ['/media/usb/vault'] },
            ),
            async (s) => {
                await signedIn(s);
                await s.page.evaluate(() => HoardlineVaultSwitcher.openVaultManager({ add: true }));
                await s.page.selectOption('#byos-provider', 'filesystem');
                await s.page.fill('#byos-label', ' USB ');
                await s.page.click('#btn-byos-choose-folder');
                await s.page.waitForFunction(() => document.getElementById('byos-endpoint').value !== '');
                assert.deepEqual((await s.opens()).slice(-1), [{ directory: true, title: 'Choose a folder on the external drive' }]);
                await s.page.click('#btn-byos-connect');
                await s.waitForToast('Vault connected and tested', { type: 'success' });
                assert.deepEqual((await s.callsOf('cmd_byos_add_vault'))[0].args, {
                    input: {
                        label: 'USB',
                        provider: 'filesystem',
                        endpoint: '/media/usb/vault',
                        region: '',
                        bucket: '',
                        prefix: '',
                        accessKeyId: '',
                        secretAccessKey: '',
                    },
                });
                assert.equal(await s.page.evaluate(() => HoardlineVaultModel.selectedVault()), 'v-new');
                assert.equal(await text(s.page, '#vault-detail-title'), 'USB');
                assert.equal(await shown(s.page, 'byos-form'), false);
                assert.equal(await s.page.inputValue('#byos-provider'), 'b2');
            },
        );
    });

    test('the secret is cleared after a refused attempt and after a successful one', () =>
        withPage(
            env,
            profilesScenario({
                cmd_byos_add_vault: [{ error: 'This bucket and prefix are already connected on this PC' }, { value: { ...R2_VAULT, id: 'v-b2', provider: 'b2', label: 'Team' } }],
            }),
            async (s) => {
                await signedIn(s);
                await s.page.evaluate(() => HoardlineVaultSwitcher.openVaultManager({ add: true }));
                await fillCloud(s.page);
                await s.page.click('#btn-byos-connect');
                await s.waitForToast('This bucket and prefix are already connected on this PC', { type: 'error' });
                assert.equal(await s.page.inputValue('#byos-secret'), '');
                assert.equal(await s.page.inputValue('#byos-key-id'), 'KEY', 'the rest of the input stays');
                assert.equal(await text(s.page, '#btn-byos-connect'), 'Connect and test');
                assert.equal((await s.callsOf('cmd_byos_add_vault'))[0].args.input.secretAccessKey, 'SECRET');
                await s.page.fill('#byos-secret', 'SECRET2');
                await s.page.click('#btn-byos-connect');
                await s.waitForToast('Vault connected and tested', { type: 'success' });
                assert.equal(await s.page.inputValue('#byos-secret'), '');
                assert.equal(await s.page.inputValue('#byos-region'), 'eu-central-003');
            },
        ));

    test('disconnecting asks, names the place, and falls back to the managed vault', () =>
        withPage(
            env,
            profilesScenario({
                cmd_byos_remove_vault: answers(null),
                cmd_byos_list_vaults: [{ value: [R2_VAULT, DRIVE_VAULT] }, { value: [R2_VAULT, DRIVE_VAULT] }, { value: [R2_VAULT] }],
            }),
            async (s) => {
                await signedIn(s);
                await s.page.evaluate(() => HoardlineVaultSwitcher.selectVault('v-drive'));
                await profilesLoaded(s, 2);
                await s.page.evaluate(() => HoardlineVaults.disconnectVault('v-drive'));
                await s.waitForToast('Vault disconnected. Backups were not deleted.', { type: 'success' });
                const [question] = (await s.asks()).slice(-1);
                assert.deepEqual(question, {
                    message: `Disconnect ${DRIVE_VAULT.label} on this PC? Its drive folder and every backup stay untouched. Remove its profiles first.`,
                    options: { title: 'Disconnect vault', kind: 'warning' },
                });
                assert.deepEqual((await s.callsOf('cmd_byos_remove_vault'))[0].args, { vaultId: 'v-drive' });
                assert.equal(await s.page.evaluate(() => HoardlineVaultModel.selectedVault()), 'cloud-personal');
            },
        ));

    test('restore points: sorted newest first, named by their last segment; restoring into a chosen folder', () =>
        withPage(
            env,
            profilesScenario(
                {
                    cmd_byos_list_snapshots: answers([
                        { id: 's-old', sourcePath: 'C:\\Users\\Ada\\Mail', startTime: '2024-12-31T23:00:00Z', size: 1536, fileCount: 1 },
                        { id: 's-new', sourcePath: '/home/ada/Mail/', startTime: '2025-01-05T02:00:00Z' },
                        { id: 's-bad', sourcePath: '/home/ada/x', startTime: 'soon', size: 0, fileCount: 3 },
                    ]),
                    cmd_byos_restore: answers('/restore/Hoardline-Restore-20250106T090000Z-0a1b2c3d'),
                },
                { opens: ['/restore'] },
            ),
            async (s) => {
                await signedIn(s);
                await s.page.evaluate(() => HoardlineVaultSwitcher.selectVault('v-r2'));
                await profilesLoaded(s, 2);
                await s.page.click('#btn-vault-browse');
                await s.page.locator('.restore-point').first().waitFor();
                assert.equal(await text(s.page, '#byos-snapshots h2'), 'Archive restore points');
                const rows = await s.page.locator('.restore-point').evaluateAll((list) =>
                    list.map((r) => [r.querySelector('.restore-point-name').textContent, r.querySelector('.restore-point-line').textContent]),
                );
                const when = (v) => s.page.evaluate((t) => new Date(t).toLocaleString(), v);
                assert.deepEqual(rows, [
                    ['x', 'Date unavailable · 0 B · 3 files'],
                    ['Backup', `${await when('2025-01-05T02:00:00Z')} · 0 B · 0 files`],
                    ['Mail', `${await when('2024-12-31T23:00:00Z')} · 1.5 KB · 1 file`],
                ]);
                await s.page.click('.restore-point >> nth=2 >> button');
                await s.waitForToast('Restored to /restore/Hoardline-Restore-20250106T090000Z-0a1b2c3d', { type: 'success' });
                const [question] = (await s.asks()).slice(-1);
                assert.deepEqual(question, {
                    message: 'Restore this backup into a new subfolder inside /restore? Existing files will not be replaced.',
                    options: { title: 'Restore from this vault' },
                });
                assert.deepEqual((await s.callsOf('cmd_byos_restore'))[0].args, { vaultId: 'v-r2', snapshotId: 's-old', targetPath: '/restore' });
            },
        ));

    const pointEmpties = [
        ['no restore points', answers([]), 'No restore points in this vault yet.'],
        ['a failed list', [{ error: 'Failed to list restore points' }], 'Could not read restore points: Failed to list restore points'],
    ];
    for (const [name, outcome, line] of pointEmpties) {
        test(`${name} reads "${line}"`, () =>
            withPage(env, profilesScenario({ cmd_byos_list_snapshots: outcome }), async (s) => {
                await signedIn(s);
                await s.page.evaluate(() => HoardlineVaultSwitcher.selectVault('v-r2'));
                await profilesLoaded(s, 2);
                await s.page.click('#btn-vault-browse');
                await s.page.waitForFunction(
                    (t) => document.querySelector('#byos-snapshots .card-text')?.textContent === t,
                    line,
                );
                assert.equal(await s.page.locator('.restore-point').count(), 0);
            }));
    }
});
