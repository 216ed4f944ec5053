// Screenshots of the app's pages at the two small window sizes, drawn with the fake bridge, for looking at by
// eye: node scripts/page-screenshots.js [output folder, default build/screenshots]. Not part of the test run.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { startBrowser, openPage, answers, scenario, SIGNED_IN } = require('../tests/ui/support/harness');

const SIZES = [
    { width: 900, height: 650 },
    { width: 700, height: 500 },
];
const LONG = 'a-rather-long-name-that-keeps-going-without-any-space-at-all';
const DB_PROFILE = {
    id: 'db1',
    name: `Production shop ${LONG}`,
    connectionUrl: `mysql://root@${LONG}.example.test:3306`,
    dumpExecutable: '/usr/bin/mariadb-dump',
    clientExecutable: '/usr/bin/mariadb',
    selectionMode: 'all',
    databases: [],
    tables: [],
    includeNewDatabases: true,
    includeCreateStatements: true,
    includeUsersAndGrants: false,
    schedule: '{"times":["02:00","14:00"],"intervalDays":1}',
    enabled: true,
    folder: '/Shop',
    lastRun: '2025-01-05T02:00:00Z',
    nextRun: '2025-01-06T02:00:00Z',
    scheduleState: 'needs_attention',
    lastErrorCode: 'temporary_operation_failure',
};
const COMMANDS = {
    cmd_get_auth_status: answers(SIGNED_IN),
    cmd_get_account: answers({
        email: `ada.${LONG}@example.com`,
        usage: { bytes: 123456789012, fileCount: 1234567, sourceBytes: 987654321098, snapshotCount: 4321 },
        ingress: { used: 5368709120 },
        egress: { used: 1073741824 },
    }),
    cmd_list_backups: answers({
        backups: [
            { key: 'k1', lastModified: '2025-01-05T02:00:00Z', sizeFormatted: '12.5 MB', backupKind: 'database', databaseProfileId: 'db1' },
        ],
    }),
    cmd_list_database_profiles: answers([DB_PROFILE, { ...DB_PROFILE, id: 'db2', name: 'Blog', scheduleState: 'idle', lastErrorCode: null }]),
    cmd_discover_database_tools: answers([
        { id: 'm', label: 'MariaDB', version: '11.4.2', dumpExecutable: '/usr/bin/mariadb-dump', clientExecutable: '/usr/bin/mariadb', supportsUserGrants: true },
    ]),
    cmd_test_database_connection: answers({ serverVersion: 'MariaDB 11.4.2', databases: ['shop', 'blog', LONG, 'crm'] }),
    cmd_get_settings: answers({ discordWebhookConfigured: true }),
    cmd_list_available_organization_installations: answers({
        installations: [
            { id: 'i1', organizationName: 'Hosting Co', customerName: 'Ada', serverLabel: LONG, platform: 'linux', quotaBytes: 1099511627776 },
            { id: 'i2', organizationName: 'Other Co', customerName: 'Ada', serverLabel: 'eu-2', platform: 'linux', quotaBytes: 5368709120 },
        ],
    }),
    cmd_inspect_organization_installation: answers({
        enrollment: { organization: { name: 'Hosting Co' }, customer: { displayName: 'Ada' }, installation: { serverLabel: LONG }, expiresAt: '2025-02-01T00:00:00Z' },
    }),
};

const VIEWS = [
    ['dashboard', async (page) => {
        await page.locator('#stat-email:not(:empty)').waitFor();
        await page.evaluate(() => window.__fakeBridge.emit('storage-cleanup', { status: 'running', message: 'Reclaiming deleted storage' }));
    }],
    ['databases', async (page) => {
        await page.locator('.nav-link[data-view="databases"]').click();
        await page.locator('.database-row').first().waitFor();
        await page.locator('.database-restore-list summary').first().click();
        await page.evaluate(() =>
            window.__fakeBridge.emit('database-progress', { profileId: 'db1', stage: 'dumping', progress: 0.4, message: 'Exporting shop…' }),
        );
    }],
    ['databases-empty', async (page) => {
        await page.locator('.nav-link[data-view="databases"]').click();
        await page.locator('.database-empty').waitFor();
    }, { cmd_list_database_profiles: answers([]) }],
    ['database-setup', async (page) => {
        await page.locator('.nav-link[data-view="databases"]').click();
        await page.locator('#btn-add-database').click();
        await page.locator('#database-tool:not([disabled])').waitFor();
        await page.locator('#btn-database-test').click();
        await page.locator('#database-step-data:not(.hidden)').waitFor();
        await page.locator('#database-scope').selectOption('databases');
        await page.fill('#database-times', '02:00, 14:00');
        await page.locator('#database-step-data').scrollIntoViewIfNeeded();
    }],
    ['settings', async (page) => {
        await page.locator('.nav-link[data-view="settings"]').click();
        await page.locator('.organization-choice').first().waitFor();
    }],
    ['settings-token', async (page) => {
        await page.locator('.nav-link[data-view="settings"]').click();
        await page.locator('.organization-choice').first().waitFor();
        await page.locator('#btn-organization-use-token').click();
        await page.fill('#organization-setup-token', 'hl-setup-0123456789abcdefghij');
        await page.locator('#btn-organization-review').click();
        await page.locator('#organization-enrollment-preview:not(.hidden)').waitFor();
    }],
];

async function main() {
    const out = path.resolve(process.argv[2] ?? path.join(__dirname, '..', 'build', 'screenshots'));
    fs.mkdirSync(out, { recursive: true });
    const env = await startBrowser();
    try {
        for (const viewport of SIZES) {
            for (const [name, show, commands = {}] of VIEWS) {
                const session = await openPage(env, scenario({ ...COMMANDS, ...commands }), { viewport });
                await session.page.locator('#view-app.active').waitFor();
                await show(session.page);
                await session.page.waitForTimeout(600);
                const file = path.join(out, `${name}-${viewport.width}x${viewport.height}.png`);
                await session.page.screenshot({ path: file });
                // The page's own overflow: anything wider than the content area.
                const wide = await session.page.evaluate(() => {
                    const content = document.querySelector('.content');
                    return [...content.querySelectorAll('.page.active *')]
                        .filter((e) => e.offsetParent !== null && e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX === 'visible' && !['SELECT', 'INPUT'].includes(e.tagName))
                        .map((e) => `${e.tagName.toLowerCase()}#${e.id}.${e.className}`)
                        .concat(content.scrollWidth > content.clientWidth ? ['content is wider than the window'] : []);
                });
                console.log(`${file}${wide.length ? `  overflow: ${wide.join(', ')}` : ''}`);
                await session.close();
            }
        }
    } finally {
        await env.close();
    }
}

main().catch((error) => {
    console.error(error);
    process.exitCode = 1;
});
