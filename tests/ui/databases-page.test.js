// The Databases page in Chromium against the fake bridge: the three-step setup, the list, its rows' progress
// and the restore of a restore point.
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

const TOOLS = [
    {
        id: 'mariadb-11',
        label: 'MariaDB',
        vendor: 'mariadb',
        version: '11.4.2',
        dumpExecutable: '/usr/bin/mariadb-dump',
        clientExecutable: '/usr/bin/mariadb',
        supportsUserGrants: true,
    },
    {
        id: 'mysql-8',
        label: 'MySQL',
        vendor: 'mysql',
        version: '8.0.36',
        dumpExecutable: '/opt/mysql/bin/mysqldump',
        clientExecutable: '/opt/mysql/bin/mysql',
        supportsUserGrants: false,
    },
];
const CONNECTED = { serverVersion: 'MariaDB 11.4.2', databases: ['shop', 'blog', 'crm'], host: '127.0.0.1', port: 3306 };

const dbProfile = (extra = {}) => ({
    id: 'db1',
    name: 'Shop',
    connectionUrl: 'mysql://shop%20admin@db.example.test:3307',
    dumpExecutable: '/usr/bin/mariadb-dump',
    clientExecutable: '/usr/bin/mariadb',
    selectionMode: 'all',
    databases: [],
    tables: [],
    includeNewDatabases: true,
    includeCreateStatements: true,
    includeUsersAndGrants: false,
    schedule: null,
    enabled: true,
    folder: '/Shop',
    lastRun: null,
    nextRun: null,
    scheduleState: 'idle',
    retryAt: null,
    lastErrorCode: null,
    ...extra,
});

const point = (key, lastModified, databaseProfileId = 'db1', backupKind = 'database') => ({
    key,
    filename: 'Shop (Database)',
    folder: '/Shop',
    lastModified,
    sizeFormatted: '12.5 MB',
    backupKind,
    databaseProfileId,
});

function signedIn(commands = {}, asks = [true]) {
    return scenario(
        {
            cmd_get_auth_status: answers(SIGNED_IN),
            cmd_list_database_profiles: answers([]),
            cmd_list_backups: answers({ backups: [] }),
            cmd_discover_database_tools: answers(TOOLS),
            cmd_test_database_connection: answers(CONNECTED),
            cmd_create_database_profile: answers(dbProfile({ id: 'db-new' })),
            ...commands,
        },
        asks,
    );
}

async function openDatabases(s) {
    await s.page.locator('#view-app.active').waitFor();
    await s.page.locator('.nav-link[data-view="databases"]').click();
    await s.page.locator('#database-list > *').first().waitFor();
}

async function openSetup(s) {
    await s.page.locator('#btn-add-database').click();
    await s.page.locator('#database-tool:not([disabled]) option[value="mariadb-11"]').waitFor({ state: 'attached' });
}

async function testConnection(s) {
    await s.page.locator('#btn-database-test').click();
    await s.page.locator('#database-step-data:not(.hidden)').waitFor();
}

const text = (s, selector) => s.page.locator(selector).textContent();
const visible = (s, selector) => s.page.locator(selector).isVisible();

describe('the list', () => {
    test('an empty list explains itself and its button opens the setup', () =>
        withPage(env, signedIn(), async (s) => {
            await openDatabases(s);
            assert.equal(await text(s, '.database-empty h2'), 'No database backups yet');
            assert.match(await text(s, '.database-empty p'), /^Connect XAMPP, MariaDB or MySQL, verify access/);
            await s.page.locator('.database-empty button', { hasText: 'Add Database' }).click();
            await s.page.locator('#database-setup:not(.hidden)').waitFor();
            assert.equal(await text(s, '#database-setup-title'), 'Add database backup');
        }));

    test('a failed list shows the friendly text', () =>
        withPage(env, signedIn({ cmd_list_database_profiles: [{ error: 'Not authenticated' }] }), async (s) => {
            await openDatabases(s);
            assert.equal(await text(s, '#database-list'), 'Could not load database backups: Not authenticated');
        }));

    test('rows show badge, connection, scope, folder, runs, issue and their own restore points', () =>
        withPage(
            env,
            signedIn({
                cmd_list_database_profiles: answers([
                    dbProfile({
                        lastRun: '2025-01-05T02:00:00Z',
                        schedule: JSON.stringify({ times: ['02:00', '14:00'], intervalDays: 1 }),
                    }),
                    dbProfile({
                        id: 'db2',
                        name: 'Blog',
                        connectionUrl: 'not a url',
                        selectionMode: 'tables',
                        databases: ['blog'],
                        tables: ['posts', 'users'],
                        scheduleState: 'needs_attention',
                        lastErrorCode: 'temporary_operation_failure',
                        schedule: JSON.stringify({ times: ['03:00'], intervalDays: 3 }),
                    }),
                    dbProfile({
                        id: 'db3',
                        name: 'CRM',
                        enabled: false,
                        includeNewDatabases: false,
                        databases: ['crm'],
                        folder: null,
                        scheduleState: 'retrying',
                        retryAt: '2025-01-06T10:00:00Z',
                        nextRun: '2025-01-07T02:00:00Z',
                        schedule: '{broken',
                    }),
                ]),
                cmd_list_backups: answers({
                    backups: [
                        point('k-old', '2025-01-04T02:00:00Z'),
                        point('k-new', '2025-01-05T02:00:00Z'),
                        point('k-other', '2025-01-05T03:00:00Z', 'db2', 'files'),
                        point('k-blog', '2025-01-05T04:00:00Z', 'db2'),
                    ],
                }),
            }),
            async (s) => {
                await openDatabases(s);
                const rows = await s.page.evaluate(() =>
                    [...document.querySelectorAll('.database-row')].map((row) => ({
                        id: row.dataset.databaseProfileId,
                        badge: row.querySelector('.database-badge').textContent,
                        facts: [...row.querySelectorAll('.database-facts div')].map(
                            (d) => `${d.querySelector('dt').textContent}=${d.querySelector('dd').textContent}`,
                        ),
                        connectionTitle: row.querySelector('.database-facts dd').title,
                        issue: row.querySelector('.database-issue')?.textContent ?? null,
                        points: row.querySelector('.database-restore-list summary').textContent,
                        keys: [...row.querySelectorAll('.database-restore-point')].map((p) => p.dataset.snapshotKey),
                        empty: row.querySelector('.database-restore-list .help-text')?.textContent ?? null,
                        progressHidden: row.querySelector('.database-row-progress').classList.contains('hidden'),
                        lastRun: row.querySelector('.database-last-run').textContent,
                    })),
                );
                const lastRun = await s.page.evaluate(() =>
                    new Date('2025-01-05T02:00:00Z').toLocaleString(undefined, {
                        month: 'short',
                        day: 'numeric',
                        hour: '2-digit',
                        minute: '2-digit',
                    }),
                );
                const retry = await s.page.evaluate(() => HoardlineSchedule.formatLocalAndUtc('2025-01-06T10:00:00Z'));
                assert.deepEqual(rows[0].facts, [
                    'Connection=shop admin@db.example.test:3307',
                    'Scope=Every user database · new databases included',
                    'Folder=/Shop',
                    `Last run=${lastRun}`,
                    'Next run=02:00, 14:00 local · Daily',
                ]);
                assert.equal(rows[0].connectionTitle, 'mysql://shop%20admin@db.example.test:3307');
                assert.equal(rows[0].badge, 'Active');
                assert.equal(rows[0].points, '2 restore points');
                assert.deepEqual(rows[0].keys, ['k-new', 'k-old']);
                assert.equal(rows[0].progressHidden, true);

                assert.equal(rows[1].badge, 'Needs attention');
                assert.deepEqual(rows[1].facts.slice(0, 2), ['Connection=not a url', 'Scope=2 tables in blog']);
                assert.equal(rows[1].facts[4], 'Next run=03:00 local · Every 3 days');
                assert.equal(rows[1].issue, 'Last issue: temporary operation failure');
                assert.equal(rows[1].points, '1 restore point');
                assert.deepEqual(rows[1].keys, ['k-blog']);

                assert.equal(rows[2].badge, 'Paused');
                assert.deepEqual(rows[2].facts.slice(1), [
                    'Scope=1 verified database · fixed scope',
                    'Folder=/',
                    'Last run=Never',
                    `Retry=${retry}`,
                ]);
                assert.equal(rows[2].points, '0 restore points');
                assert.equal(rows[2].empty, 'Run the first backup to create a restore point.');
            },
        ));
});

describe('the setup panel', () => {
    test('its options are check rows: a bold line with a muted small explanation under it', () =>
        withPage(env, signedIn(), async (s) => {
            await openDatabases(s);
            await openSetup(s);
            const rows = await s.page.locator('#database-setup .check-row').evaluateAll((labels) =>
                labels.map((label) => {
                    const line = getComputedStyle(label.querySelector('span'));
                    const note = getComputedStyle(label.querySelector('small'));
                    return [line.fontWeight, note.fontWeight, note.color, note.display];
                }),
            );
            assert.equal(rows.length, 3);
            for (const row of rows) {
                assert.deepEqual(row, ['600', '400', 'rgb(148, 163, 184)', 'block']);
            }
        }));

    test('a new backup starts on the loopback root, scans once and takes the first tool', () =>
        withPage(env, signedIn(), async (s) => {
            await openDatabases(s);
            await openSetup(s);
            const form = await s.page.evaluate(() => ({
                url: document.getElementById('database-connection-url').value,
                dump: document.getElementById('database-dump-executable').value,
                client: document.getElementById('database-client-executable').value,
                options: [...document.querySelectorAll('#database-tool option')].map((o) => o.textContent),
                help: document.getElementById('database-password-help').textContent,
                saveDisabled: document.getElementById('btn-database-save').disabled,
                saveHelp: document.getElementById('database-save-help').textContent,
                status: document.getElementById('database-test-status').textContent,
                steps: ['database-step-data', 'database-step-schedule'].map((id) =>
                    document.getElementById(id).classList.contains('hidden'),
                ),
                newDatabases: document.getElementById('database-include-new').checked,
                create: document.getElementById('database-include-create').checked,
                users: document.getElementById('database-include-users').checked,
            }));
            assert.deepEqual(form, {
                url: 'mysql://root@127.0.0.1:3306',
                dump: '/usr/bin/mariadb-dump',
                client: '/usr/bin/mariadb',
                options: ['MariaDB · 11.4.2', 'MySQL · 8.0.36'],
                help: 'Leave blank only when the database account has no password.',
                saveDisabled: true,
                saveHelp: 'A successful connection test is required.',
                status: 'Test the connection to continue.',
                steps: [true, true],
                newDatabases: true,
                create: true,
                users: false,
            });
            // A tool without portable grants disables the option; the list is kept, not scanned again.
            await s.page.locator('#database-tool').selectOption('mysql-8');
            assert.equal(await s.page.locator('#database-include-users').isDisabled(), true);
            assert.equal(await text(s, '#database-users-note'), 'This tool does not support portable user and grant exports.');
            assert.equal(await s.page.inputValue('#database-dump-executable'), '/opt/mysql/bin/mysqldump');
            await s.page.locator('#btn-database-close').click();
            await openSetup(s);
            assert.equal((await s.callsOf('cmd_discover_database_tools')).length, 1);
            await s.page.locator('#btn-database-scan').click();
            await s.waitForCalls('cmd_discover_database_tools', 2);
        }));

    test('a failed scan asks for the paths and shows the error', () =>
        withPage(env, signedIn({ cmd_discover_database_tools: [{ error: 'Failed to search the PATH' }] }), async (s) => {
            await openDatabases(s);
            await s.page.locator('#btn-add-database').click();
            await s.waitForToast('Database tool scan failed: Failed to search the PATH');
            assert.deepEqual(await s.page.locator('#database-tool option').allTextContents(), ['Enter executable paths manually']);
            assert.equal(await s.page.evaluate(() => document.getElementById('database-paths').open), true);
        }));

    test('a test needs the connection and both tools', () =>
        withPage(env, signedIn({ cmd_discover_database_tools: answers([]) }), async (s) => {
            await openDatabases(s);
            await s.page.locator('#btn-add-database').click();
            await s.page.locator('#database-tool option', { hasText: 'No tools found, enter paths manually' }).waitFor({ state: 'attached' });
            await s.page.locator('#btn-database-test').click();
            await s.waitForToast('Enter a connection string and choose the database tools.');
            assert.equal((await s.callsOf('cmd_test_database_connection')).length, 0);
        }));

    test('a successful test opens steps 2 and 3; any change of the details closes them again', () =>
        withPage(env, signedIn(), async (s) => {
            await openDatabases(s);
            await openSetup(s);
            await s.page.fill('#database-password', 'secret');
            await testConnection(s);
            assert.equal(await text(s, '#database-test-status'), 'Connected to MariaDB 11.4.2. 3 user databases found.');
            assert.equal(await s.page.locator('#btn-database-save').isEnabled(), true);
            assert.equal(await text(s, '#database-save-help'), 'The connection is verified. Save when the scope and schedule look right.');
            const [call] = await s.callsOf('cmd_test_database_connection');
            assert.deepEqual(call.args, {
                connectionUrl: 'mysql://root@127.0.0.1:3306',
                password: 'secret',
                dumpExecutable: '/usr/bin/mariadb-dump',
                clientExecutable: '/usr/bin/mariadb',
                profileId: null,
            });
            await s.page.locator('#database-password').press('x');
            assert.equal(await visible(s, '#database-step-data'), false);
            assert.equal(await visible(s, '#database-step-schedule'), false);
            assert.equal(await s.page.locator('#btn-database-save').isDisabled(), true);
            assert.equal(await text(s, '#database-save-help'), 'Test the connection again after changing connection details.');
        }));

    test('a failed test shows the friendly error and keeps saving off', () =>
        withPage(env, signedIn({ cmd_test_database_connection: [{ error: 'Enter the database password before testing' }] }), async (s) => {
            await openDatabases(s);
            await openSetup(s);
            await s.page.locator('#btn-database-test').click();
            await s.page.locator('#database-test-status[data-kind="error"]').waitFor();
            assert.equal(await text(s, '#database-test-status'), 'Enter the database password before testing');
            assert.equal(await visible(s, '#database-step-data'), false);
            assert.equal(await text(s, '#btn-database-test'), 'Test Connection');
        }));

    test('the tables scope lists the chosen database and saves the ticked tables', () =>
        withPage(env, signedIn({ cmd_list_database_tables: [{ value: [] }, { value: ['orders', 'customers'] }] }), async (s) => {
            await openDatabases(s);
            await openSetup(s);
            await testConnection(s);
            await s.page.locator('#database-scope').selectOption('tables');
            await s.page.locator('#database-table-database').selectOption('blog');
            await s.page.locator('#btn-database-load-tables').click();
            await s.page.locator('#database-table-list', { hasText: 'No tables or views found.' }).waitFor();
            await s.page.locator('#database-table-database').selectOption('shop');
            assert.equal(await text(s, '#database-table-list'), 'Load tables for the selected database.');
            await s.page.locator('#btn-database-load-tables').click();
            await s.page.locator('#database-table-list input[value="orders"]').check();
            await s.page.fill('#database-name', '  Shop orders ');
            await s.page.fill('#database-times', '02:00, 14:30');
            await s.page.fill('#database-interval', '2');
            await s.page.locator('#btn-database-save').click();
            await s.waitForCalls('cmd_create_database_profile');
            const [create] = await s.callsOf('cmd_create_database_profile');
            assert.deepEqual(create.args, {
                name: 'Shop orders',
                connectionUrl: 'mysql://root@127.0.0.1:3306',
                password: '',
                dumpExecutable: '/usr/bin/mariadb-dump',
                clientExecutable: '/usr/bin/mariadb',
                selectionMode: 'tables',
                databases: ['shop'],
                tables: ['orders'],
                includeNewDatabases: false,
                includeCreateStatements: true,
                includeUsersAndGrants: false,
                schedule: '{"times":["02:00","14:30"],"intervalDays":2}',
            });
            const [tables] = (await s.callsOf('cmd_list_database_tables')).slice(-1);
            assert.equal(tables.args.database, 'shop');
            await s.waitForToast('Database backup created.');
            await s.page.locator('#database-setup.hidden').waitFor({ state: 'attached' });
            await s.waitForCalls('cmd_list_database_profiles', 2);
        }));

    const scopeRefusals = [
        ['databases scope without a ticked database', 'databases', false, 'Select at least one database.'],
        ['tables scope without a ticked table', 'tables', false, 'Choose a database and at least one table.'],
        ['a fixed scope of a server without user databases', 'all', true, 'No user databases are available to freeze in this backup scope.'],
    ];
    for (const [name, scope, noDatabases, message] of scopeRefusals) {
        test(`saving refuses ${name}`, () =>
            withPage(
                env,
                signedIn(noDatabases ? { cmd_test_database_connection: answers({ ...CONNECTED, databases: [] }) } : {}),
                async (s) => {
                    await openDatabases(s);
                    await openSetup(s);
                    await testConnection(s);
                    await s.page.fill('#database-name', 'Shop');
                    await s.page.locator('#database-scope').selectOption(scope);
                    if (scope === 'all') {
                        await s.page.locator('#database-include-new').uncheck();
                    }
                    await s.page.locator('#btn-database-save').click();
                    await s.waitForToast(message);
                    assert.equal((await s.callsOf('cmd_create_database_profile')).length, 0);
                },
            ));
    }

    for (const [name, typed] of [['an empty name', ''], ['a name of spaces', '   ']]) {
        test(`saving refuses ${name} with "Enter a name for this database backup."`, () =>
            withPage(env, signedIn(), async (s) => {
                await openDatabases(s);
                await openSetup(s);
                await testConnection(s);
                await s.page.fill('#database-name', typed);
                await s.page.locator('#btn-database-save').click();
                await s.waitForToast(null, { type: 'error' });
                assert.deepEqual(await s.errorToastTexts(), ['Enter a name for this database backup.']);
                assert.equal((await s.callsOf('cmd_create_database_profile')).length, 0);
            }));
    }

    test('a fixed scope freezes every database of the test; an invalid time is refused first', () =>
        withPage(env, signedIn(), async (s) => {
            await openDatabases(s);
            await openSetup(s);
            await testConnection(s);
            await s.page.fill('#database-name', 'Everything');
            await s.page.locator('#database-include-new').uncheck();
            await s.page.fill('#database-times', '02:00, 7:30');
            assert.equal(await text(s, '#database-schedule-preview'), 'Invalid time "7:30". Use HH:MM in 24-hour time.');
            await s.page.locator('#btn-database-save').click();
            await s.waitForToast('Invalid time "7:30". Use HH:MM in 24-hour time.');
            await s.page.fill('#database-times', '');
            assert.equal(await text(s, '#database-schedule-preview'), 'Leave blank for a manual-only database backup.');
            await s.page.locator('#btn-database-save').click();
            await s.waitForCalls('cmd_create_database_profile');
            const [create] = await s.callsOf('cmd_create_database_profile');
            assert.deepEqual([create.args.selectionMode, create.args.databases, create.args.includeNewDatabases, create.args.schedule], [
                'all',
                ['shop', 'blog', 'crm'],
                false,
                null,
            ]);
        }));

    test('editing keeps the stored password (null), and a missing dump tool shows the custom paths', () =>
        withPage(
            env,
            signedIn({
                cmd_list_database_profiles: answers([
                    dbProfile({
                        dumpExecutable: '/srv/tools/mysqldump',
                        clientExecutable: '/srv/tools/mysql',
                        selectionMode: 'databases',
                        databases: ['blog'],
                        schedule: JSON.stringify({ times: ['02:00'] }),
                    }),
                ]),
                cmd_list_database_tables: answers(['posts']),
                cmd_update_database_profile: answers(dbProfile()),
            }),
            async (s) => {
                await openDatabases(s);
                await s.page.locator('[data-database-action="edit"]').click();
                await s.page.locator('#database-tool:not([disabled]) option[value="custom"]').waitFor({ state: 'attached' });
                const form = await s.page.evaluate(() => ({
                    title: document.getElementById('database-setup-title').textContent,
                    tool: document.getElementById('database-tool').selectedOptions[0].textContent,
                    dump: document.getElementById('database-dump-executable').value,
                    client: document.getElementById('database-client-executable').value,
                    help: document.getElementById('database-password-help').textContent,
                    times: document.getElementById('database-times').value,
                    interval: document.getElementById('database-interval').value,
                    scope: document.getElementById('database-scope').value,
                }));
                assert.deepEqual(form, {
                    title: 'Edit database backup',
                    tool: 'Custom executable paths',
                    dump: '/srv/tools/mysqldump',
                    client: '/srv/tools/mysql',
                    help: 'Leave blank to keep the password already protected by the system keyring.',
                    times: '02:00',
                    interval: '1',
                    scope: 'databases',
                });
                await testConnection(s);
                assert.equal(await s.page.locator('#database-database-list input[value="blog"]').isChecked(), true);
                assert.equal(await s.page.locator('#database-database-list input[value="shop"]').isChecked(), false);
                await s.page.locator('#database-scope').selectOption('tables');
                await s.page.locator('#btn-database-load-tables').click();
                await s.page.locator('#database-table-list input[value="posts"]').waitFor();
                await s.page.locator('#database-scope').selectOption('databases');
                await s.page.locator('#btn-database-save').click();
                await s.waitForCalls('cmd_update_database_profile');
                const [testCall] = await s.callsOf('cmd_test_database_connection');
                const [tablesCall] = await s.callsOf('cmd_list_database_tables');
                const [update] = await s.callsOf('cmd_update_database_profile');
                assert.deepEqual([testCall.args.password, testCall.args.profileId], [null, 'db1']);
                assert.deepEqual([tablesCall.args.password, tablesCall.args.database], [null, 'blog']);
                assert.deepEqual(
                    [update.args.id, update.args.password, update.args.enabled, update.args.databases, update.args.tables],
                    ['db1', null, true, ['blog'], []],
                );
                await s.waitForToast('Database backup updated.');
            },
        ));
});

describe('row actions and progress', () => {
    const oneRow = (commands = {}, asks) =>
        signedIn(
            {
                cmd_list_database_profiles: answers([dbProfile()]),
                cmd_list_backups: answers({ backups: [point('k-new', '2025-01-05T02:00:00Z')] }),
                ...commands,
            },
            asks,
        );
    const progress = (s) =>
        s.page.evaluate(() => {
            const area = document.querySelector('.database-row .database-row-progress');
            return {
                shown: !area.classList.contains('hidden'),
                message: area.querySelector('.database-progress-message').textContent,
                percent: area.querySelector('.database-progress-percent').textContent,
                fill: area.querySelector('.database-progress-fill').style.width,
            };
        });

    test('Run Now shows the row progress, follows the events and reloads 900 ms after done', () =>
        withPage(
            env,
            oneRow({ cmd_run_database_backup: [{ hold: true }] }),
            async (s) => {
                await openDatabases(s);
                // The Profiles page's start load lists them too, for its vault counts.
                const listings = (await s.callsOf('cmd_list_database_profiles')).length;
                const run = s.page.locator('[data-database-action="run"]');
                await run.click();
                assert.equal(await run.textContent(), 'Running…');
                assert.equal(await run.isDisabled(), true);
                assert.deepEqual(await progress(s), { shown: true, message: 'Starting…', percent: '0%', fill: '0%' });
                assert.deepEqual((await s.callsOf('cmd_run_database_backup'))[0].args, { profileId: 'db1' });
                await s.page.evaluate(() =>
                    window.__fakeBridge.emit('database-progress', { profileId: 'db1', stage: 'dumping', progress: 0.456, message: 'Exporting shop…' }),
                );
                assert.deepEqual(await progress(s), { shown: true, message: 'Exporting shop…', percent: '46%', fill: '46%' });
                await s.page.evaluate(() =>
                    window.__fakeBridge.emit('database-progress', { profileId: 'other', stage: 'dumping', progress: 0.9, message: 'x' }),
                );
                assert.equal((await progress(s)).percent, '46%');
                await s.page.evaluate(() =>
                    window.__fakeBridge.emit('database-progress', { profileId: 'db1', stage: 'done', progress: 1, message: 'Done' }),
                );
                await s.page.clock.runFor(899);
                assert.equal((await s.callsOf('cmd_list_database_profiles')).length, listings);
                await s.page.clock.runFor(1);
                await s.waitForCalls('cmd_list_database_profiles', listings + 1);
            },
            { clock: true },
        ));

    test('an error event away from the page hides the progress and re-enables Run Now; a failed run goes to the backup failure path', () =>
        withPage(env, oneRow({ cmd_run_database_backup: [{ hold: true }] }), async (s) => {
            await openDatabases(s);
            const run = s.page.locator('[data-database-action="run"]');
            await run.click();
            await s.page.evaluate(() =>
                window.__fakeBridge.emit('database-progress', { profileId: 'db1', stage: 'error', progress: 'x', message: 'dump failed' }),
            );
            assert.deepEqual(await progress(s), { shown: false, message: 'dump failed', percent: '0%', fill: '0%' });
            assert.equal(await run.textContent(), 'Run Now');
            await run.click();
            await s.release('cmd_run_database_backup', { error: 'database_export_failed: Access denied' });
            await s.release('cmd_run_database_backup', { error: 'database_export_failed: Access denied' });
            await s.waitForToast('Access denied');
            assert.equal((await progress(s)).shown, false);
            assert.equal(await run.isEnabled(), true);
        }));

    test('a running row keeps "Run Now" busy and its progress across redraws and the ends of other runs, until its command answers', () =>
        withPage(
            env,
            signedIn({
                cmd_list_database_profiles: answers([dbProfile(), dbProfile({ id: 'db2', name: 'Blog', folder: '/Blog' })]),
                cmd_list_backups: answers({ backups: [] }),
                cmd_run_database_backup: [{ hold: true }],
            }),
            async (s) => {
                await openDatabases(s);
                const row = (id) =>
                    s.page.evaluate((profileId) => {
                        const element = document.querySelector(`.database-row[data-database-profile-id="${profileId}"]`);
                        const run = element.querySelector('[data-database-action="run"]');
                        const area = element.querySelector('.database-row-progress');
                        return {
                            run: [run.textContent, run.disabled],
                            progress: area.classList.contains('hidden') ? null : area.querySelector('.database-progress-percent').textContent,
                        };
                    }, id);
                const listed = async () => (await s.callsOf('cmd_list_database_profiles')).length;
                await s.page.locator('.database-row[data-database-profile-id="db1"] [data-database-action="run"]').click();
                await s.waitForHeld('cmd_run_database_backup');
                await s.page.evaluate(() =>
                    window.__fakeBridge.emit('database-progress', { profileId: 'db1', stage: 'dumping', progress: 0.3, message: 'Exporting shop…' }),
                );
                // Another database backup (a scheduled one) ends: the list is reloaded, the running row kept.
                const before = await listed();
                await s.page.evaluate(() =>
                    window.__fakeBridge.emit('database-progress', { profileId: 'db2', stage: 'done', progress: 1, message: 'Done' }),
                );
                await s.waitForCalls('cmd_list_database_profiles', before + 1);
                await s.settle();
                assert.deepEqual(await row('db1'), { run: ['Running…', true], progress: '30%' });
                assert.deepEqual(await row('db2'), { run: ['Run Now', false], progress: null });
                // A file backup's failure and a trip to another page and back draw it the same.
                await s.page.evaluate(() => HoardlineQuickBackup.failBackupUi('Quick backup failed'));
                await s.page.locator('.nav-link[data-view="profiles"]').click();
                await s.page.locator('.nav-link[data-view="databases"]').click();
                await s.waitForCalls('cmd_list_database_profiles', before + 2);
                await s.settle();
                assert.deepEqual(await row('db1'), { run: ['Running…', true], progress: '30%' });
                await s.page.locator('.database-row[data-database-profile-id="db1"] [data-database-action="run"]').dispatchEvent('click');
                await s.settle();
                assert.equal((await s.callsOf('cmd_run_database_backup')).length, 1, 'the running profile is not started twice');

                await s.release('cmd_run_database_backup', { value: 'snap-shop' });
                await s.settle();
                assert.deepEqual(await row('db1'), { run: ['Run Now', false], progress: null });
            },
        ));

    test('Restore asks, imports with a Stop button, and the restore events move the row', () =>
        withPage(
            env,
            oneRow({ cmd_restore_database_backup: [{ hold: true }], cmd_cancel_restore: [{ error: 'No restore is running' }, { value: null }] }),
            async (s) => {
                await openDatabases(s);
                await s.page.locator('.database-restore-list summary').click();
                const restore = s.page.locator('.database-restore-point [data-database-action="restore"]');
                await restore.click();
                await s.waitForHeld('cmd_restore_database_backup');
                const [question] = await s.asks();
                assert.equal(
                    question.message,
                    'Import this restore point into shop admin@db.example.test:3307? Existing objects may be replaced. A stopped or failed SQL import can leave partial database changes, so keep a current safety backup.',
                );
                assert.deepEqual(question.options, { title: 'Restore database', kind: 'warning' });
                assert.deepEqual((await s.callsOf('cmd_restore_database_backup'))[0].args, { profileId: 'db1', snapshotId: 'k-new' });
                assert.equal(await restore.textContent(), 'Restoring…');
                await s.page.evaluate(() =>
                    window.__fakeBridge.emit('database-restore-progress', { profileId: 'db1', stage: 'importing', progress: 0.5, message: 'Importing SQL…' }),
                );
                assert.deepEqual(await progress(s), { shown: true, message: 'Importing SQL…', percent: '50%', fill: '50%' });
                const stop = s.page.locator('[data-database-action="stop"]');
                await stop.click();
                await s.waitForToast('Could not stop restore: No restore is running');
                assert.equal(await stop.textContent(), 'Stop');
                await stop.click();
                await s.waitForCalls('cmd_cancel_restore', 2);
                assert.deepEqual((await s.callsOf('cmd_cancel_restore'))[1].args, { key: 'k-new' });
                await s.release('cmd_restore_database_backup', { value: null });
                await stop.waitFor({ state: 'detached' });
                assert.equal(await restore.textContent(), 'Restore');
                assert.equal((await progress(s)).shown, false);
            },
        ));

    test('a running restore keeps its row across redraws of the list: Restoring…, its Stop button and its progress', () =>
        withPage(env, oneRow({ cmd_restore_database_backup: [{ hold: true }], cmd_cancel_restore: answers(null) }), async (s) => {
            await openDatabases(s);
            await s.page.locator('.database-restore-list summary').click();
            await s.page.locator('[data-database-action="restore"]').click();
            await s.waitForHeld('cmd_restore_database_backup');
            await s.page.evaluate(() =>
                window.__fakeBridge.emit('database-restore-progress', { profileId: 'db1', stage: 'importing', progress: 0.5, message: 'Importing SQL…' }),
            );
            const row = () =>
                s.page.evaluate(() => {
                    const restore = document.querySelector('[data-database-action="restore"]');
                    const stop = document.querySelector('[data-database-action="stop"]');
                    return {
                        restore: [restore.textContent, restore.disabled],
                        stop: stop ? [stop.textContent, stop.disabled, stop.checkVisibility()] : null,
                    };
                });
            const running = { restore: ['Restoring…', true], stop: ['Stop', false, true] };
            // Coming back to the page redraws the list, as a save, a deletion or another backup's end does.
            const loaded = (await s.callsOf('cmd_list_database_profiles')).length;
            await s.page.click('.nav-link[data-view="dashboard"]');
            await s.page.click('.nav-link[data-view="databases"]');
            await s.waitForCalls('cmd_list_database_profiles', loaded + 1);
            await s.settle();
            assert.deepEqual(await row(), running);
            assert.deepEqual(await progress(s), { shown: true, message: 'Importing SQL…', percent: '50%', fill: '50%' });

            await s.page.click('[data-database-action="stop"]');
            await s.waitForCalls('cmd_cancel_restore');
            await s.page.evaluate(() => HoardlineDatabases.loadDatabaseProfiles());
            await s.settle();
            assert.deepEqual((await row()).stop, ['Stopping…', true, true], 'a stop asked for stays asked for');

            await s.release('cmd_restore_database_backup', { error: 'Restore cancelled' });
            await s.page.locator('[data-database-action="stop"]').waitFor({ state: 'detached' });
            assert.deepEqual(await row(), { restore: ['Restore', false], stop: null });
            assert.equal((await progress(s)).shown, false);
            assert.deepEqual((await s.callsOf('cmd_cancel_restore')).map((c) => c.args), [{ key: 'k-new' }]);
        }));

    test('a declined restore question imports nothing', () =>
        withPage(env, oneRow({}, [false]), async (s) => {
            await openDatabases(s);
            await s.page.locator('.database-restore-list summary').click();
            await s.page.locator('[data-database-action="restore"]').click();
            await s.page.waitForFunction(() => window.__fakeBridge.state.asks.length === 1);
            await s.settle();
            assert.equal((await s.callsOf('cmd_restore_database_backup')).length, 0);
        }));

    test('Delete asks in the delete dialog and reloads the list', () =>
        withPage(env, oneRow({ cmd_delete_database_profile: [{ error: 'Database busy' }, { value: null }] }), async (s) => {
            await openDatabases(s);
            await s.page.locator('[data-database-action="delete"]').click();
            await s.page.locator('#profile-delete-modal:not(.hidden)').waitFor();
            assert.equal(await text(s, '#profile-delete-title'), 'Delete "Shop"?');
            assert.equal(
                await text(s, '#profile-delete-text'),
                'The database connection and saved password will be removed. Leave the option below unchecked to keep /Shop and every restore point.',
            );
            await s.page.locator('#profile-delete-backups').check();
            await s.page.locator('#btn-profile-delete-confirm').click();
            await s.waitForToast('Database busy');
            assert.equal(await visible(s, '#profile-delete-modal'), true);
            await s.page.locator('#btn-profile-delete-confirm').click();
            await s.waitForToast("Profile's backup folder and its remaining backups were deleted.");
            assert.deepEqual((await s.callsOf('cmd_delete_database_profile'))[1].args, { id: 'db1', deleteBackups: true });
            await s.waitForCalls('cmd_list_database_profiles', 2);
        }));

    test('Open Backups opens the profile folder on Stored backups', () =>
        withPage(env, oneRow(), async (s) => {
            await openDatabases(s);
            await s.page.locator('[data-database-action="open"]').click();
            await s.page.locator('#page-backups.active').waitFor();
            assert.equal(await s.page.evaluate(() => HoardlineStoredBackups.currentFolder()), '/Shop');
        }));
});

describe('schedule preview', () => {
    test('02:00 at UTC+02:00 previews as 00:00 UTC, every 1 day', async () => {
        const context = await env.browser.newContext({ timezoneId: 'Africa/Cairo' });
        const page = await context.newPage();
        try {
            await page.goto(`${env.server.origin}/`);
            const preview = await page.evaluate(() => {
                const today = new Date(2025, 0, 6);
                return HoardlineDatabases.rules.schedulePreview('02:00', '1', today);
            });
            assert.equal(preview, '02:00 local (00:00 UTC) · every 1 day');
        } finally {
            await context.close();
        }
    });
});
