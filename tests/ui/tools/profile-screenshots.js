// Screenshots of the Profiles page's views at the window's two reference sizes, for looking at by eye:
//   node tests/ui/tools/profile-screenshots.js [output folder, default build/screenshots]
// Not part of the test run.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { startBrowser, openPage, answers } = require('../support/harness');
const { profilesScenario } = require('../support/profiles-fixture');

const OUT = path.resolve(process.argv[2] ?? path.join(__dirname, '..', '..', '..', 'build', 'screenshots'));
const SIZES = [
    { width: 900, height: 650 },
    { width: 700, height: 500 },
];
const POINTS = [
    { id: 's1', sourcePath: '/home/ada/Mail archive with a very long folder name for the restore list', startTime: '2025-01-05T02:00:00Z', size: 52428800, fileCount: 1204 },
    { id: 's2', sourcePath: '/home/ada/Mail/', startTime: '2025-01-04T02:00:00Z', size: 1024, fileCount: 1 },
];

const VIEWS = [
    ['overview', async (page) => page.evaluate(() => HoardlineVaultSwitcher.openVaultManager())],
    ['connector-cloud', async (page) => page.evaluate(() => HoardlineVaultSwitcher.openVaultManager({ add: true }))],
    [
        'connector-drive',
        async (page) => {
            await page.evaluate(() => HoardlineVaultSwitcher.openVaultManager({ add: true }));
            await page.selectOption('#byos-provider', 'filesystem');
        },
    ],
    ['detail-managed', async (page) => page.click('.nav-link[data-view="profiles"]')],
    [
        'detail-custom-restore-points',
        async (page) => {
            await page.evaluate(() => HoardlineVaultSwitcher.selectVault('v-r2'));
            await page.click('#btn-vault-browse');
            await page.locator('.restore-point').first().waitFor();
        },
    ],
    ['detail-drive', async (page) => page.evaluate(() => HoardlineVaultSwitcher.selectVault('v-drive'))],
    [
        'switcher-menu',
        async (page) => {
            await page.evaluate(() => HoardlineVaultSwitcher.selectVault('v-drive'));
            await page.click('#workspace-trigger');
        },
    ],
    [
        'dashboard-custom-vault',
        async (page) => {
            await page.evaluate(() => HoardlineVaultSwitcher.selectVault('v-r2'));
            await page.click('.nav-link[data-view="dashboard"]');
        },
    ],
    [
        'profile-dialog',
        async (page) => {
            await page.click('.nav-link[data-view="profiles"]');
            await page.locator('.profile-card').first().waitFor();
            await page.click('.profile-card >> nth=0 >> [data-profile-action="edit"]');
        },
    ],
    [
        'delete-dialog',
        async (page) => {
            await page.click('.nav-link[data-view="profiles"]');
            await page.locator('.profile-card').first().waitFor();
            await page.click('.profile-card >> nth=1 >> [data-profile-action="delete"]');
        },
    ],
];

async function main() {
    fs.mkdirSync(OUT, { recursive: true });
    const env = await startBrowser();
    try {
        for (const viewport of SIZES) {
            for (const [name, show] of VIEWS) {
                const s = await openPage(
                    env,
                    profilesScenario({ cmd_byos_list_snapshots: answers(POINTS), cmd_count_unowned_profiles: answers(name === 'overview' ? 3 : 0) }),
                    { viewport },
                );
                await s.page.locator('#view-app.active').waitFor();
                await s.page.waitForFunction(() => !document.querySelector('#byos-status').textContent.startsWith('Loading'));
                await show(s.page);
                await s.settle();
                await s.page.waitForTimeout(300);
                const file = path.join(OUT, `${name}-${viewport.width}x${viewport.height}.png`);
                await s.page.screenshot({ path: file });
                console.log(file);
                await s.close();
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
