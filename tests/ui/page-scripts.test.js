// Every script and stylesheet of index.html loads under the window's policy, in its fixed order, and runs:
// each script defines what the later ones use, and every page is registered.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const { startBrowser, scenario, watchProblems, runSession } = require('./support/harness');
const { installFakeBridge } = require('./support/fake-bridge');
const { CONTENT_SECURITY_POLICY } = require('./support/page-server');

// Each script in its order: the global object it defines and the page it registers, where it has them.
// app.js has neither; it starts the page, which the session check it makes shows.
const SCRIPTS = [
    ['core/error-phrases.js', 'HoardlineErrorPhrases', null],
    ['core/messages.js', 'HoardlineMessages', null],
    ['core/text.js', 'HoardlineText', null],
    ['core/dom.js', 'HoardlineDom', null],
    ['core/progress.js', 'HoardlineProgress', null],
    ['core/toasts.js', 'HoardlineToasts', null],
    ['core/bridge.js', 'HoardlineBridge', null],
    ['core/folders.js', 'HoardlineFolders', null],
    ['core/registry.js', 'HoardlinePages', null],
    ['core/navigation.js', 'HoardlineNavigation', null],
    ['core/logout-flow.js', 'HoardlineLogout', null],
    ['core/session.js', 'HoardlineSession', null],
    ['models/account.js', 'HoardlineAccount', null],
    ['models/vault-model.js', 'HoardlineVaultModel', null],
    ['models/backup-folders.js', 'HoardlineBackupFolders', null],
    ['models/storage-usage.js', 'HoardlineStorageUsage', null],
    ['models/schedule.js', 'HoardlineSchedule', null],
    ['pages/vault-recovery.js', 'HoardlineVaultRecovery', null],
    ['pages/vault-connector-form.js', 'HoardlineVaultConnectorForm', null],
    ['pages/sign-in.js', null, 'sign-in'],
    ['pages/vault-switcher.js', 'HoardlineVaultSwitcher', null],
    ['pages/dashboard.js', 'HoardlineDashboard', 'dashboard'],
    ['pages/profile-dialog.js', 'HoardlineProfileDialog', null],
    ['pages/vaults.js', 'HoardlineVaults', null],
    ['pages/profile-runs.js', 'HoardlineProfileRuns', null],
    ['pages/profiles.js', 'HoardlineProfiles', 'profiles'],
    ['pages/database-setup.js', 'HoardlineDatabaseSetup', null],
    ['pages/databases.js', 'HoardlineDatabases', 'databases'],
    ['pages/quick-backup.js', 'HoardlineQuickBackup', 'quick-backup'],
    ['pages/restore-dialog.js', 'HoardlineRestoreDialog', null],
    ['pages/backups.js', 'HoardlineStoredBackups', 'backups'],
    ['pages/organization.js', 'HoardlineOrganization', null],
    ['pages/settings.js', null, 'settings'],
    ['pages/updater.js', 'HoardlineUpdater', null],
    ['app.js', null, null],
];

// Tokens first: every later sheet reads them; page sheets last, so they win over the shared components.
const STYLESHEETS = [
    'styles/tokens.css',
    'styles/base.css',
    'styles/layout.css',
    'styles/components.css',
    'styles/pages/sign-in.css',
    'styles/pages/quick-backup.css',
    'styles/pages/backups.css',
    'styles/updater.css',
    'styles/pages/profiles.css',
    'styles/pages/dashboard.css',
    'styles/pages/databases.css',
    'styles/pages/settings.css',
];

const GLOBALS = SCRIPTS.map(([, name]) => name).filter(Boolean);
const PAGES = SCRIPTS.map(([, , page]) => page).filter(Boolean);

let env;
before(async () => {
    env = await startBrowser();
});
after(async () => {
    await env.close();
});

// Records the policy's refusals from before the first script runs.
function watchViolations() {
    window.__policyViolations = [];
    document.addEventListener('securitypolicyviolation', (event) => {
        window.__policyViolations.push(`${event.effectiveDirective} refused ${event.blockedURI || 'inline'}`);
    });
}

// The page as the window shows it, with every script and stylesheet answer kept.
async function withLoadedPage(body) {
    const context = await env.browser.newContext();
    const page = await context.newPage();
    const problems = watchProblems(page);
    const assets = [];
    page.on('response', (response) => {
        const { pathname } = new URL(response.url());
        if (/\.(js|css)$/.test(pathname)) {
            assets.push([pathname.slice(1), response.status(), response.headers()['content-type']]);
        }
    });
    await page.addInitScript(watchViolations);
    await page.addInitScript(installFakeBridge, scenario());
    const response = await page.goto(`${env.server.origin}/`);
    await page.waitForFunction(() => window.__fakeBridge.state.calls.some((c) => c.cmd === 'cmd_get_auth_status'));
    await page.locator('#view-login.active').waitFor();
    const session = {
        page,
        response,
        assets,
        problems,
        violations: () => page.evaluate(() => window.__policyViolations),
        async close() {
            await context.close();
            assert.deepEqual(problems, [], 'the page ran without script errors or policy violations');
        },
    };
    await runSession(session, body);
}

describe('the page under the window policy', () => {
    test('every script and stylesheet loads in its order, as a plain file, with no refusal', () =>
        withLoadedPage(async (s) => {
            assert.equal(s.response.headers()['content-security-policy'], CONTENT_SECURITY_POLICY);
            const tags = await s.page.evaluate(() => ({
                scripts: [...document.scripts].map((el) => [el.getAttribute('src'), el.type, el.async, el.defer]),
                sheets: [...document.querySelectorAll('link[rel="stylesheet"]')].map((el) => [
                    el.getAttribute('href'),
                    el.sheet !== null && el.sheet.cssRules.length > 0,
                ]),
            }));
            assert.deepEqual(
                tags.scripts,
                SCRIPTS.map(([src]) => [src, '', false, false]),
                'classic scripts only, none deferred',
            );
            assert.deepEqual(
                tags.sheets,
                STYLESHEETS.map((href) => [href, true]),
            );
            const served = (file, type) => [file, 200, `text/${type}; charset=utf-8`];
            assert.deepEqual(
                [...s.assets].sort(),
                [
                    ...SCRIPTS.map(([src]) => served(src, 'javascript')),
                    ...STYLESHEETS.map((href) => served(href, 'css')),
                ].sort(),
                'each file answered as itself, not as the page the server falls back to',
            );
            assert.deepEqual(await s.violations(), []);
        }));

    test('each script defines its object, frozen, and registers its page; the registry knows every page', () =>
        withLoadedPage(async (s) => {
            const found = await s.page.evaluate(() => ({
                globals: Object.keys(window)
                    .filter((name) => name.startsWith('Hoardline'))
                    .map((name) => [name, typeof window[name], Object.isFrozen(window[name])]),
                registered: HoardlinePages.names(),
                sections: [...document.querySelectorAll('#view-app .page')].map((p) => p.id.replace(/^page-/, '')),
            }));
            assert.deepEqual(
                found.globals.sort(),
                GLOBALS.map((name) => [name, 'object', true]).sort(),
                'no other page-wide object, and none that can be changed from outside',
            );
            assert.deepEqual(found.registered, PAGES);
            assert.deepEqual(found.registered, ['sign-in', ...found.sections], 'the sign-in view and each app page');
        }));

    test('the policy is in force: an inline script is refused, reported, and does not run', () =>
        withLoadedPage(async (s) => {
            const reported = s.page.waitForEvent('console', (m) => m.type() === 'error' && /inline script/.test(m.text()));
            const ran = await s.page.evaluate(
                () =>
                    new Promise((resolve) => {
                        document.addEventListener('securitypolicyviolation', () => resolve(window.inlineRan === true), {
                            once: true,
                        });
                        const script = document.createElement('script');
                        script.textContent = 'window.inlineRan = true;';
                        document.head.append(script);
                    }),
            );
            assert.equal(ran, false);
            assert.deepEqual(await s.violations(), ['script-src-elem refused inline']);
            // The refusal provoked here is the one console error this page may show.
            const refusal = `console: ${(await reported).text()}`;
            s.problems.splice(s.problems.indexOf(refusal), 1);
        }));
});
