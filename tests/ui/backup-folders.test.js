// The pure functions behind the Quick backup and Stored backups pages, loaded in Node.
'use strict';

const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { eventPercent } = require('../../ui/core/progress.js');
const { chosenPaths } = require('../../ui/core/bridge.js');
const {
    quickBackupFolderOptions,
    folderListFrom,
    buildSubfolders,
    backupsInFolder,
    versionBadge,
    moveDestinations,
    deleteFolderQuestion,
    deleteFolderDoneText,
} = require('../../ui/core/folders.js');

const inFolder = (folder, extra = {}) => ({ key: `k-${folder}-${extra.key ?? ''}`, folder, ...extra });
const managed = (path, profileId, profileName) => ({ path, managed: true, profileId, profileName });

describe('buildSubfolders', () => {
    // Each card as [name, path, itemCount, managed, profileId, profileName].
    const cases = [
        ['a backup path without a folder record, at the root', '/', [], [inFolder('/a/b')], [['a', '/a', 1, false, null, null]]],
        ['the same backup one level down', '/a', [], [inFolder('/a/b')], [['b', '/a/b', 1, false, null, null]]],
        ['a record without a leading slash', '/', ['x'], [inFolder('/x')], [['x', '/x', 1, false, null, null]]],
        [
            'sibling prefixes count apart',
            '/',
            ['/a', '/ab'],
            [inFolder('/a'), inFolder('/a/c'), inFolder('/ab'), inFolder('/abc')],
            [
                ['a', '/a', 2, false, null, null],
                ['ab', '/ab', 1, false, null, null],
                ['abc', '/abc', 1, false, null, null],
            ],
        ],
        [
            'duplicate names give one card; the first record decides',
            '/',
            [managed('/w', 'p1', 'Work'), '/w', managed('/w', 'p2', 'Other'), '/w/sub'],
            [],
            [['w', '/w', 0, true, 'p1', 'Work']],
        ],
        ['an unmanaged first record wins over a later managed one', '/', ['/w', managed('/w', 'p1', 'Work')], [], [['w', '/w', 0, false, null, null]]],
        ['a deeper managed record does not make its parent managed', '/', [managed('/a/b', 'p1', 'B')], [], [['a', '/a', 0, false, null, null]]],
        ['the managed record of the child itself, below the root', '/a', [managed('/a/b', 'p1', 'B')], [], [['b', '/a/b', 0, true, 'p1', 'B']]],
        ['a managed record without a profile name', '/', [{ path: '/p', managed: true }], [], [['p', '/p', 0, true, null, null]]],
        [
            'list order first, then the backups in their order',
            '/',
            ['/z'],
            [inFolder('/m'), inFolder('/b'), inFolder('/m/x')],
            [
                ['z', '/z', 0, false, null, null],
                ['m', '/m', 2, false, null, null],
                ['b', '/b', 1, false, null, null],
            ],
        ],
        ['entries without a path are skipped', '/', [{}, null, { path: '' }, 7, { path: '/ok' }], [], [['ok', '/ok', 0, false, null, null]]],
        ['backups at the root and the folder itself make no card', '/a', ['/a', '/'], [{ key: 'r' }, inFolder('/'), inFolder('/a')], []],
        ['repeated and trailing slashes', '/', ['//a//b/'], [inFolder('/a/b/')], [['a', '/a', 1, false, null, null]]],
        ['other branches are ignored', '/a', ['/b/c', '/ab/c'], [inFolder('/b/a')], []],
    ];
    for (const [name, current, folders, backups, expected] of cases) {
        test(name, () => {
            const cards = buildSubfolders(current, folders, backups).map((c) => [
                c.name,
                c.path,
                c.itemCount,
                c.managed,
                c.profileId,
                c.profileName,
            ]);
            assert.deepEqual(cards, expected);
        });
    }
});

describe('backupsInFolder', () => {
    const backups = [
        { key: 'old', folder: '/a', lastModified: '2025-01-01T08:00:00Z' },
        { key: 'new', folder: '/a', lastModified: '2025-01-03T08:00:00+02:00' },
        { key: 'mid', folder: 'a', lastModified: '2025-01-02T08:00:00Z' },
        { key: 'below', folder: '/a/b', lastModified: '2025-01-04T08:00:00Z' },
        { key: 'root', lastModified: '2025-01-04T08:00:00Z' },
        { key: 'root-too', folder: '/', lastModified: '2025-01-05T08:00:00Z' },
    ];
    const cases = [
        ['only backups filed directly in the folder, newest first', '/a', ['new', 'mid', 'old']],
        ['a backup without a folder is at the root', '/', ['root-too', 'root']],
        ['an empty folder', '/b', []],
    ];
    for (const [name, folder, keys] of cases) {
        test(name, () => assert.deepEqual(backupsInFolder(folder, backups).map((b) => b.key), keys));
    }
});

describe('versionBadge', () => {
    const backups = [
        { key: 'v1', profileId: 'p1', versionNumber: 1 },
        { key: 'v2', profileId: 'p1', versionNumber: 2 },
        { key: 'v3', profileId: 'p1', versionNumber: 3 },
        { key: 'solo', profileId: 'p2', versionNumber: 7 },
        { key: 'zero', profileId: 'p1', versionNumber: 0 },
        { key: 'none', profileId: 'p1', versionNumber: null },
        { key: 'text', profileId: 'p1', versionNumber: '4' },
    ];
    const byKey = (key) => backups.find((b) => b.key === key);
    const cases = [
        ['the highest version is the newest', 'v3', { text: 'Newest · v3', newest: true }],
        ['the lowest version is the oldest', 'v1', { text: 'Oldest · v1', newest: false }],
        ['a version in between', 'v2', { text: 'Version 2', newest: false }],
        ['a profile with one version shows the newest form', 'solo', { text: 'Newest · v7', newest: true }],
        ['version 0 has no badge', 'zero', null],
        ['no version has no badge', 'none', null],
        ['a version that is not a number has no badge', 'text', null],
    ];
    for (const [name, key, expected] of cases) {
        test(name, () => assert.deepEqual(versionBadge(byKey(key), backups), expected));
    }
});

describe('moveDestinations', () => {
    const folders = [
        '/a',
        '/b',
        managed('/mine', 'p1', 'Mine'),
        managed('/theirs', 'p2', 'Theirs'),
        { path: '/plain', managed: false, profileId: 'p2' },
        {},
    ];
    const cases = [
        ['at the root there is no root choice', '/', 'p1', ['/a', '/b', '/mine', '/plain']],
        ['below the root the root comes first and the current folder is left out', '/a', 'p1', ['/', '/b', '/mine', '/plain']],
        ['a backup without a profile cannot go to any profile folder', '/b', null, ['/', '/a', '/plain']],
    ];
    for (const [name, current, profileId, values] of cases) {
        test(name, () => assert.deepEqual(moveDestinations(current, folders, profileId).map((o) => o.value), values));
    }

    test('the root choice reads "/ (Root)"; an empty list at the root offers nothing', () => {
        assert.deepEqual(moveDestinations('/x', [], null), [{ value: '/', label: '/ (Root)' }]);
        assert.deepEqual(moveDestinations('/', [], null), []);
    });
});

describe('quickBackupFolderOptions', () => {
    test('the root first, then the list without managed profile folders', () => {
        const folders = ['/Work', managed('/Work/Profile', 'p1', 'P'), { path: '/Work/Profile/Nested', managed: false }, {}, ''];
        assert.deepEqual(quickBackupFolderOptions(folders), [
            { value: '/', label: '/ (Root)' },
            { value: '/Work', label: '/Work' },
            { value: '/Work/Profile/Nested', label: '/Work/Profile/Nested' },
        ]);
    });
});

describe('folderListFrom', () => {
    const cases = [
        ['the folders member', { folders: ['/a'] }, ['/a']],
        ['the reply itself when it is the list', ['/b'], ['/b']],
        ['anything else is empty', { folders: 'nope' }, []],
        ['nothing', null, []],
    ];
    for (const [name, reply, expected] of cases) {
        test(name, () => assert.deepEqual(folderListFrom(reply), expected));
    }
});

describe('deleting a folder', () => {
    const backups = [inFolder('/a'), inFolder('/a/b'), inFolder('/ab'), inFolder('/')];
    const folders = [managed('/a', 'p1', 'A'), managed('/a/b', 'p2', 'B'), managed('/ab', 'p3', 'AB'), '/a/c'];
    const cases = [
        [
            'counts below the folder but not in its sibling prefix',
            { name: 'a', path: '/a' },
            folders,
            'Permanently delete "a" and all 2 backups inside it? This also removes 2 backup profiles whose managed folder is inside it. This cannot be undone.',
        ],
        [
            'singular forms',
            { name: 'b', path: '/a/b' },
            folders,
            'Permanently delete "b" and all 1 backup inside it? This also removes 1 backup profile whose managed folder is inside it. This cannot be undone.',
        ],
        ['no profile folder inside', { name: 'c', path: '/a/c' }, folders, 'Permanently delete "c" and all 0 backups inside it? This cannot be undone.'],
    ];
    for (const [name, card, list, question] of cases) {
        test(name, () => assert.equal(deleteFolderQuestion(card, list, backups), question));
    }

    const done = [
        ['singular backup', { deletedSnapshots: 1, deletedProfiles: 2 }, 'Deleted "a", 1 backup and 2 profiles.'],
        ['singular profile', { deletedSnapshots: 3, deletedProfiles: 1, folder: '/a' }, 'Deleted "a", 3 backups and 1 profile.'],
        ['absent counts are 0', null, 'Deleted "a", 0 backups and 0 profiles.'],
    ];
    for (const [name, result, text] of done) {
        test(`result: ${name}`, () => assert.equal(deleteFolderDoneText('a', result), text));
    }
});

describe('event helpers', () => {
    const percents = [
        [0.333, 33],
        [1, 100],
        [0, 0],
        [null, 0],
        ['0.5', 0],
        [NaN, 0],
        [undefined, 0],
    ];
    for (const [progress, percent] of percents) {
        test(`progress ${String(progress)} is ${percent} %`, () => assert.equal(eventPercent(progress), percent));
    }

    const picks = [
        ['cancelled', null, []],
        ['one path', '/home/ada/a.txt', ['/home/ada/a.txt']],
        ['a list', ['/a', '/b'], ['/a', '/b']],
        ['an empty list', [], []],
    ];
    for (const [name, answer, paths] of picks) {
        test(`dialog answer: ${name}`, () => assert.deepEqual(chosenPaths(answer), paths));
    }
});
