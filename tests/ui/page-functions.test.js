// Pure page functions, loaded in Node without a DOM.
'use strict';

const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { friendlyError, isRepositoryKeyMismatch, hasErrorKind } = require('../../ui/core/messages.js');
const { escapeHtml, cssEscape, formatBytes } = require('../../ui/core/text.js');
const PHRASES = require('../../ui/core/error-phrases.js');

const DECRYPT = 'This backup repository cannot be decrypted with the account key stored on this PC. No data was changed. Sign in again to reconnect it.';
const FOLDER_NOT_EMPTY = 'This folder is not empty. Move its backups and remove nested folders first.';
const SETUP_TOKEN_EXPIRED = 'This setup token has expired. Ask the organization for a new token.';
const FALLBACK = 'Something went wrong. Please try again.';

describe('friendlyError', () => {
    const cases = [
        ['decryption words, any case', 'kopia: Unable To Decrypt Content of blob', DECRYPT],
        ['invalid checksum is damaged data, no key mismatch', 'error: invalid checksum at pack p123', 'error: invalid checksum at pack p123'],
        ['designated user', 'the designated user is not the owner', 'Storage cleanup could not take ownership of this older repository. Your backups remain safe; install the latest update and try again.'],
        ['missing folder name argument', 'command cmd_create_folder missing required key name', 'The folder name could not be sent to the app. Install the latest update and try again.'],
        ['unreadable folder name argument', 'invalid args `name` for command `cmd_create_folder`: invalid type', 'The folder name could not be sent to the app. Install the latest update and try again.'],
        ['code inside a longer text', 'Failed to delete folder: 409 {"error":"folder_not_empty"}', FOLDER_NOT_EMPTY],
        ['earlier rule wins', 'installation_disabled after setup_token_expired', SETUP_TOKEN_EXPIRED],
        ['second word of a rule', 'organization_assignment_not_found', 'This organization installation is no longer assigned to your account. Refresh or contact the organization.'],
        ['export failure keeps the tool text', 'database_export_failed: mariadb-dump: Got error: 1045: Access denied', 'mariadb-dump: Got error: 1045: Access denied'],
        ['export failure without text', 'database_export_failed:   ', 'The database export failed before Hoardline committed a backup.'],
        ['export failure without a colon', 'database_export_failed', 'The database export failed before Hoardline committed a backup.'],
        ['restore failure keeps the tool text', 'database_restore_failed: ERROR 1064 near line 3', 'ERROR 1064 near line 3'],
        ['restore failure without text', 'database_restore_failed:', 'The database rejected part of the SQL restore. Review the destination before retrying.'],
        ['JSON error field', 'Login failed (401): {"error":"Invalid credentials"}', 'Invalid credentials'],
        ['JSON message field with spaces and any-case key', 'HTTP 500 { "MeSSage" :  "Service is down" , "x": 1}', 'Service is down'],
        ['first JSON fragment wins', 'a {"message":"first"} b {"error":"second"}', 'first'],
        ['JSON value ends at its first quote', '{"error":"quoted \\"inner\\" text"}', 'quoted \\'],
        ['JSON key that is not first stays raw', 'status {"code":1,"error":"nope"}', 'status {"code":1,"error":"nope"}'],
        ['JSON with an empty value stays raw', 'body {"error":""}', 'body {"error":""}'],
        ['backslash n becomes a space', 'first line\\nsecond line', 'first line second line'],
        ['line breaks and tabs fold to one space', '  one\r\n\t\ttwo\n', 'one two'],
        ['empty text', '', FALLBACK],
        ['only spaces and line breaks', '  \n\r\n  \\n ', FALLBACK],
        ['nothing', undefined, FALLBACK],
        ['an Error value', new Error('Sign-out confirmation expired; try again'), 'Sign-out confirmation expired; try again'],
        ['a record with a message', { message: 'from a record' }, 'from a record'],
        ['exactly 240 units', 'a'.repeat(240), 'a'.repeat(240)],
        ['241 units', 'b'.repeat(241), `${'b'.repeat(237)}…`],
        ['long JSON value is cut too', `{"error":"${'c'.repeat(300)}"}`, `${'c'.repeat(237)}…`],
        ['units are UTF-16 code units', '😀'.repeat(120), '😀'.repeat(120)],
        ['table messages are never cut', `${'x'.repeat(300)} folder_not_empty`, FOLDER_NOT_EMPTY],
    ];
    for (const [name, input, expected] of cases) {
        test(name, () => assert.equal(friendlyError(input), expected));
    }

    test('a cut message is 238 units long', () => {
        assert.equal(friendlyError('d'.repeat(500)).length, 238);
    });
});

describe('isRepositoryKeyMismatch', () => {
    const cases = [
        ['code', 'REPOSITORY_KEY_MISMATCH: the repository was written with another key', true],
        ['kopia words', 'error loading manifests: Unable to load manifest content', true],
        ['message authentication failed', 'cipher: message authentication failed', true],
        ['damaged data', 'error getting content: invalid checksum at p1', false],
        ['other failure', 'The engine is busy with maintenance', false],
        ['nothing', null, false],
    ];
    for (const [name, input, expected] of cases) {
        test(name, () => assert.equal(isRepositoryKeyMismatch(input), expected));
    }
});

describe('hasErrorKind', () => {
    const cases = [
        ['a cancelled backup in any case', 'Backup_Cancelled: Backup stopped because the user signed out', 'backup_cancelled', true],
        ['a backup failure', 'Kopia snapshot create failed: disk full', 'backup_cancelled', false],
        ['a cancelled restore', 'Restore cancelled (process status: signal 9)', 'restore_cancelled', true],
        ['a restore failure', { message: 'Failed to finalize restore: No space left' }, 'restore_cancelled', false],
        ['an update refused while the engine works', 'UPDATE_BUSY: A backup is still running', 'update_busy', true],
        ['an update that failed', 'Update failed: signature mismatch', 'update_busy', false],
        ['a refused session by its status', 'Request failed (401): {"error":"expired"}', 'signed_out', true],
        ['a refused session by its words', { message: 'Not authenticated' }, 'signed_out', true],
        ['page-only words match as written', 'unauthorized: token expired', 'signed_out', false],
        ['another failure', 'Could not reach the server', 'signed_out', false],
    ];
    for (const [name, input, kind, expected] of cases) {
        test(name, () => assert.equal(hasErrorKind(input, kind), expected));
    }
});

// The page reads the words of each kind from the table the back end is built with.
describe('the shared phrase table', () => {
    test('every key-mismatch word reads as a key mismatch and shows the decryption sentence', () => {
        assert.ok(PHRASES.kinds.repository_key_mismatch.includes('invalid repository password'));
        for (const word of PHRASES.kinds.repository_key_mismatch) {
            const text = `Kopia said: ${word.toUpperCase()} here`;
            assert.equal(isRepositoryKeyMismatch(text), true, word);
            assert.equal(friendlyError(text), DECRYPT, word);
        }
    });

    test('the owner words show the cleanup sentence and are no key mismatch', () => {
        for (const word of PHRASES.kinds.maintenance_owner_mismatch) {
            assert.match(friendlyError(`x ${word} y`), /^Storage cleanup could not take ownership/, word);
            assert.equal(isRepositoryKeyMismatch(word), false, word);
        }
    });
});

describe('escapeHtml', () => {
    const cases = [
        ['all five characters', `<a href="x" title='y'>&</a>`, '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;'],
        ['existing references are escaped again', '&amp;', '&amp;amp;'],
        ['plain text unchanged', 'C:/Backups/Ünïcode 2024', 'C:/Backups/Ünïcode 2024'],
        ['numbers become text', 42, '42'],
        ['nothing becomes empty', null, ''],
    ];
    for (const [name, input, expected] of cases) {
        test(name, () => assert.equal(escapeHtml(input), expected));
    }
});

describe('cssEscape without the platform escape', () => {
    const cases = [
        ['letters, digits, _ and - stay', 'abc_DEF-123', 'abc_DEF-123'],
        ['quotes and brackets', 'a"b]c', 'a\\"b\\]c'],
        ['spaces and dots', 'my profile.v2', 'my\\ profile\\.v2'],
        ['non-ASCII letters', 'é', '\\é'],
        ['nothing becomes empty', undefined, ''],
    ];
    for (const [name, input, expected] of cases) {
        test(name, () => assert.equal(cssEscape(input), expected));
    }
});

describe('formatBytes', () => {
    const cases = [
        [0, '0 B'],
        [undefined, '0 B'],
        [null, '0 B'],
        ['1536', '0 B'],
        [NaN, '0 B'],
        [512, '512 B'],
        [1023, '1023 B'],
        [1024, '1 KB'],
        [1536, '1.5 KB'],
        [1048576, '1 MB'],
        [1234567, '1.18 MB'],
        [5 * 1024 ** 3, '5 GB'],
        [2.25 * 1024 ** 4, '2.25 TB'],
        [3 * 1024 ** 5, '3072 TB'],
        [0.5, '0.5 B'],
    ];
    for (const [input, expected] of cases) {
        test(`${String(input)} gives ${expected}`, () => assert.equal(formatBytes(input), expected));
    }
});

describe('vault model', () => {
    const model = require('../../ui/models/vault-model.js');
    const profile = (id, vault, schedule, enabled = true) => ({ id, vault_id: vault, schedule, enabled });
    const PROFILES = [
        profile('p1', null, '{"times":["02:00"],"intervalDays":1}'),
        profile('p2', undefined, null),
        profile('p3', 'v-r2', '  ', true),
        profile('p4', 'v-r2', 'daily', false),
        profile('p5', 'v-r2', 'hourly'),
        profile('p6', 'v-gone', 'daily'),
    ];
    const DATABASES = [{ id: 'd1', schedule: 'daily', enabled: true }, { id: 'd2', schedule: null, enabled: true }];
    const VAULTS = [
        { id: 'v-r2', label: 'Archive', provider: 'r2', bucket: 'archive' },
        { id: 'v-drive', label: 'Drive', provider: 'filesystem', available: false },
    ];

    test('profiles without a vault belong to the managed vault; the list keeps its order', () => {
        assert.deepEqual(model.profilesInVault(PROFILES, 'cloud-personal').map((p) => p.id), ['p1', 'p2']);
        assert.deepEqual(model.profilesInVault(PROFILES, 'v-r2').map((p) => p.id), ['p3', 'p4', 'p5']);
        assert.deepEqual(model.profilesInVault(undefined, 'v-r2'), []);
    });

    test('counts per vault: database profiles count for the managed vault only; scheduled means enabled and not blank', () => {
        const counted = model.vaultsWithCounts(VAULTS, PROFILES, DATABASES).map((v) => [
            v.id, v.label, v.managed, v.sourceCount, v.databaseCount, v.scheduledCount,
        ]);
        assert.deepEqual(counted, [
            ['cloud-personal', 'Cloud - Personal', true, 2, 2, 2],
            ['v-r2', 'Archive', false, 3, 0, 1],
            ['v-drive', 'Drive', false, 0, 0, 0],
        ]);
        assert.deepEqual(model.vaultsWithCounts([]).map((v) => v.sourceCount), [0]);
    });

    test('the managed vault is named after an organization workspace that is current', () => {
        const personal = { id: 'service:1', label: 'Ada', kind: 'personal', current: true };
        const org = { id: 'service:2', label: 'Acme Ltd', kind: 'organization', current: false };
        const cases = [
            [[personal, org], 'Cloud - Personal'],
            [[personal, { ...org, current: true }].map((w, i) => (i === 0 ? { ...w, current: false } : w)), 'Acme Ltd'],
            [[{ ...org, current: false }, personal].map((w) => ({ ...w, current: false })), 'Acme Ltd'],
            [[], 'Cloud - Personal'],
        ];
        for (const [workspaces, label] of cases) {
            assert.equal(model.availableVaults(VAULTS, workspaces)[0].label, label);
        }
    });

    test('the selection: none between sessions, the managed vault at the start, a chosen vault kept by a re-check', () => {
        const heard = [];
        model.onSelectionChange((change) => heard.push(['first', change.kind]));
        model.onSelectionChange((change) => heard.push(['second', change.kind, change.vault?.id ?? null]));
        assert.equal(model.selectedVault(), null);
        model.startOnManagedVault();
        assert.equal(model.selectedVault(), 'cloud-personal');
        assert.equal(model.customVaultSelected(), false);

        model.showVaultPane(true);
        model.chooseVault('v-r2', VAULTS[0]);
        assert.deepEqual([model.selectedVault(), model.vaultManagerOpen(), model.customVaultSelected()], ['v-r2', false, true]);
        model.startOnManagedVault();
        assert.equal(model.selectedVault(), 'v-r2', 'a session check while signed in keeps the chosen vault');
        model.selectVault('v-drive');
        model.setVaultManagerOpen(true);
        assert.deepEqual(heard, [
            ['first', 'pane'],
            ['second', 'pane', null],
            ['first', 'chosen'],
            ['second', 'chosen', 'v-r2'],
        ], 'listeners hear each change in the order they subscribed; a settled selection tells no one');

        model.forgetWorkspace();
        assert.deepEqual([model.selectedVault(), model.vaultManagerOpen()], ['cloud-personal', false]);
        model.showVaultPane(true);
        model.resetSelection();
        assert.deepEqual([model.selectedVault(), model.vaultManagerOpen()], [null, false]);
    });

    test('the listed vaults and workspaces: a workspace switch forgets the vaults, a session end both; each moves the generation', () => {
        const heard = [];
        model.onSelectionChange((change) => heard.push(change.kind));
        const workspaces = [{ id: 'org', kind: 'organization', label: 'Acme', current: true }];
        const start = model.workspaceGeneration();
        model.setCustomVaults(VAULTS);
        model.showWorkspaces(workspaces);
        assert.deepEqual(heard, ['renamed']);
        assert.deepEqual(model.listedVaults(PROFILES).map((v) => [v.id, v.label, v.sourceCount]), [
            ['cloud-personal', 'Acme', 2],
            ['v-r2', 'Archive', 3],
            ['v-drive', 'Drive', 0],
        ]);
        assert.equal(model.findVault(VAULTS[0].id).label, VAULTS[0].label);
        assert.equal(model.findVault('gone'), null);
        assert.equal(model.workspaceGeneration(), start, 'listing moves no generation');

        model.forgetWorkspace();
        assert.deepEqual([model.customVaults(), model.workspaces(), model.workspaceGeneration()], [[], workspaces, start + 1]);
        model.setCustomVaults('no list');
        assert.deepEqual(model.customVaults(), []);
        model.setCustomVaults(VAULTS);
        model.resetSelection();
        assert.deepEqual([model.customVaults(), model.workspaces(), model.workspaceGeneration()], [[], [], start + 2]);
        model.showWorkspaces(undefined);
        assert.deepEqual([model.workspaces(), model.listedVaults().map((v) => v.label)], [[], ['Cloud - Personal']]);
    });

    const locations = [
        [{ provider: 'r2', bucket: 'archive' }, 'R2 · archive'],
        [{ provider: 'b2', bucket: 'team-backups' }, 'B2 · team-backups'],
        [{ provider: 'filesystem', available: false }, 'External drive · Disconnected'],
        [{ provider: 'filesystem', available: true }, 'External drive · Connected'],
        [{ provider: 'filesystem' }, 'External drive · Connected'],
    ];
    for (const [vault, line] of locations) {
        test(`location line ${line}`, () => assert.equal(model.vaultLocationLabel(vault), line));
    }
});

describe('schedules', () => {
    const schedule = require('../../ui/models/schedule.js');

    const labels = [
        [null, 'Manual'],
        ['', 'Manual'],
        ['{"times":["09:00","18:30"],"intervalDays":1}', '09:00, 18:30 local - Daily'],
        ['{"times":["02:00"],"intervalDays":3}', '02:00 local - Every 3 days'],
        ['{"times":[],"intervalDays":1}', 'Manual'],
        ['{"times":["02:00"],"intervalDays":0}', 'Manual'],
        ['hourly', 'Every hour'],
        ['every_6h', 'Every 6h'],
        ['daily', 'Daily'],
        ['weekly', 'Weekly'],
        ['fortnightly', 'fortnightly'],
    ];
    for (const [stored, label] of labels) {
        test(`schedule ${JSON.stringify(stored)} reads "${label}"`, () => assert.equal(schedule.scheduleLabel(stored), label));
    }

    test('times: blanks and empty pieces dropped, the first invalid piece named', () => {
        assert.deepEqual(schedule.parseTimes(' 09:00 ,, 18:30 , '), { times: ['09:00', '18:30'], invalid: null });
        assert.deepEqual(schedule.parseTimes('09:00, 9:00, 24:00'), { times: ['09:00', '9:00', '24:00'], invalid: '9:00' });
        assert.deepEqual(schedule.parseTimes('23:59,00:60').invalid, '00:60');
        assert.deepEqual(schedule.parseTimes(''), { times: [], invalid: null });
    });

    test('the interval is cut to whole days within 1..365', () => {
        const cases = [['', 1], ['0', 1], ['-4', 1], ['2.9', 2], ['400', 365], ['abc', 1], [7, 7]];
        for (const [value, days] of cases) {
            assert.equal(schedule.clampInterval(value), days, String(value));
        }
    });

    test('backup folder names as the service makes them', () => {
        const cases = [
            ['Office documents', 'Office documents'],
            ['  a/b\\c  ', 'a b c'],
            ['Tab\there\u007fend', 'Tab here end'],
            ['Ünïcode — names!', 'n code names'],
            ['%%%***', 'Backup Profile'],
            ['..', 'Backup Profile'],
            ['x'.repeat(60), 'x'.repeat(50)],
            [`${'y'.repeat(49)} z`, 'y'.repeat(49)],
        ];
        for (const [name, folder] of cases) {
            assert.equal(schedule.profileFolderName(name), folder, name);
        }
    });

    test('long paths keep their first part and last two', () => {
        assert.equal(schedule.shortenPath(''), '');
        assert.equal(schedule.shortenPath('/home/ada/Documents'), '/home/ada/Documents');
        assert.equal(
            schedule.shortenPath('/home/ada/Documents/Projects/2025/Quarterly reports'),
            '/…/2025/Quarterly reports',
        );
        assert.equal(schedule.shortenPath('C:\\Users\\Ada\\Documents\\Projects\\Clients\\Big'), 'C:/…/Clients/Big');
        const twoParts = `/${'a'.repeat(45)}`;
        assert.equal(schedule.shortenPath(twoParts), twoParts);
    });

    test('formatLocalAndUtc: an unreadable time is "Unknown"', () => {
        assert.equal(schedule.formatLocalAndUtc('not a time'), 'Unknown');
        assert.equal(schedule.formatLocalAndUtc(null), 'Unknown');
        assert.match(schedule.formatLocalAndUtc('2025-03-30T01:30:00Z'), / local \/ .* UTC$/);
    });
});
