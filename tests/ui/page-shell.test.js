// Views, navigation, timers, warm-up and toasts of the page in Chromium against the fake bridge.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const { startBrowser, withPage, answers, scenario, countLoads, loadCounts, loadOrder, SIGNED_IN } = require('./support/harness');
const { ACME, profilesScenario } = require('./support/profiles-fixture');

let env;
before(async () => {
    env = await startBrowser();
});
after(async () => {
    await env.close();
});

const signedIn = (commands = {}) => scenario({ cmd_get_auth_status: answers(SIGNED_IN), ...commands });

// The registry's pages of the app with their vault scopes, and the sidebar's links with theirs.
function appPages(page) {
    return page.evaluate(() => ({
        registered: HoardlinePages.names()
            .filter((name) => HoardlinePages.get(name).vaultScope !== undefined)
            .map((name) => [name, HoardlinePages.get(name).vaultScope]),
        linked: [...document.querySelectorAll('.nav-link[data-view]')].map((l) => [
            l.dataset.view,
            l.dataset.vaultScope ?? 'any',
        ]),
    }));
}

function activeState(page) {
    return page.evaluate(() => ({
        pages: [...document.querySelectorAll('.page.active')].map((p) => p.id),
        links: [...document.querySelectorAll('.nav-link.active')].map((l) => l.dataset.view),
    }));
}

describe('page skeleton', () => {
    test('no inline script or inline handler; the sign-in view is active at load', () =>
        withPage(env, scenario(), async (s) => {
            await s.settle();
            const inline = await s.page.evaluate(() => ({
                scripts: [...document.scripts].filter((el) => !el.src).length,
                handlers: [...document.querySelectorAll('*')].flatMap((el) =>
                    [...el.attributes].filter((a) => a.name.startsWith('on')).map((a) => `${el.tagName}.${a.name}`),
                ),
            }));
            assert.deepEqual(inline, { scripts: 0, handlers: [] });
            assert.equal(await s.page.title(), 'Hoardline Vault');
            assert.deepEqual(await activeState(s.page), { pages: ['page-dashboard'], links: ['dashboard'] });
            assert.equal(await s.page.locator('#view-login').isVisible(), true);
            assert.equal(await s.page.locator('#view-app').isVisible(), false);
        }));
});

describe('navigation', () => {
    test('the links are the registered pages, each shows its page only', () =>
        withPage(env, signedIn(), async (s) => {
            await s.page.locator('#view-app.active').waitFor();
            const { registered, linked } = await appPages(s.page);
            assert.deepEqual(linked, registered);
            assert.ok(registered.length > 0);
            for (const [name] of registered) {
                await s.page.click(`.nav-link[data-view="${name}"]`);
                assert.deepEqual(await activeState(s.page), { pages: [`page-${name}`], links: [name] }, name);
                assert.equal(await s.page.locator(`#page-${name}`).isVisible(), true, name);
            }
        }));

    test('every entry reloads the page, also when it was showing; the navigate event navigates', () =>
        withPage(env, signedIn(), async (s) => {
            await s.page.locator('#view-app.active').waitFor();
            await countLoads(s.page, ['dashboard', 'settings']);
            await s.page.click('.nav-link[data-view="dashboard"]');
            await s.page.click('.nav-link[data-view="dashboard"]');
            await s.page.evaluate(() => window.__fakeBridge.emit('navigate', 'settings'));
            await s.settle();
            assert.deepEqual(await loadCounts(s.page), { dashboard: 2, settings: 1 });
            assert.deepEqual(await activeState(s.page), { pages: ['page-settings'], links: ['settings'] });
            await s.page.evaluate(() => window.__fakeBridge.emit('navigate', 'nowhere'));
            assert.deepEqual(await activeState(s.page), { pages: ['page-settings'], links: ['settings'] });
        }));

    test('the pages a session start loads and a workspace switch reloads, in their order', () =>
        withPage(env, profilesScenario({ cmd_switch_account_workspace: answers({ workspace: { ...ACME, current: true } }) }), async (s) => {
            await s.page.locator('#view-app.active').waitFor();
            await s.settle();
            await countLoads(s.page, await s.page.evaluate(() => HoardlinePages.names()));
            await s.page.evaluate(() => HoardlineSession.checkAuthStatus());
            assert.deepEqual(await loadOrder(s.page), ['dashboard', 'profiles', 'settings']);
            await countLoads(s.page, await s.page.evaluate(() => HoardlinePages.names()));
            await s.page.evaluate(() => HoardlineVaultSwitcher.switchWorkspace('service:2'));
            assert.deepEqual(await loadOrder(s.page), ['dashboard', 'profiles', 'databases', 'backups', 'settings']);
        }));

    test('with a customer-owned vault selected, each managed-only page leads to profiles', () =>
        withPage(env, signedIn(), async (s) => {
            await s.page.locator('#view-app.active').waitFor();
            await s.page.evaluate(() => {
                HoardlineVaultModel.selectVault('vault-archive');
                HoardlineNavigation.syncVaultContextUi();
            });
            const managedOnly = (await appPages(s.page)).registered.filter(([, scope]) => scope === 'managed');
            assert.deepEqual(managedOnly.map(([name]) => name), ['databases', 'quick-backup', 'backups']);
            for (const [name] of managedOnly) {
                await s.page.click('.nav-link[data-view="settings"]');
                await s.page.evaluate((page) => window.__fakeBridge.emit('navigate', page), name);
                assert.deepEqual(await activeState(s.page), { pages: ['page-profiles'], links: ['profiles'] }, name);
            }
            const shown = await s.page.locator('.sidebar-nav li:visible .nav-link').evaluateAll((links) =>
                links.map((l) => l.dataset.view),
            );
            assert.deepEqual(shown, ['dashboard', 'profiles', 'settings']);
        }));
});

describe('profile refresh every 30 s', () => {
    test('runs only signed in, on the profiles page, with a vault and the profile dialog closed', () =>
        withPage(
            env,
            signedIn(),
            async (s) => {
                const { page } = s;
                await page.locator('#view-app.active').waitFor();
                await page.click('.nav-link[data-view="profiles"]');
                await countLoads(page, ['profiles']);
                await page.clock.runFor(30000);
                assert.deepEqual(await loadCounts(page), { profiles: 1 });

                await page.evaluate(() => document.getElementById('profile-modal').classList.remove('hidden'));
                await page.clock.runFor(30000);
                await page.evaluate(() => document.getElementById('profile-modal').classList.add('hidden'));
                await page.click('.nav-link[data-view="dashboard"]');
                await page.clock.runFor(30000);
                assert.deepEqual(await loadCounts(page), { profiles: 1 });

                await page.click('.nav-link[data-view="profiles"]');
                await countLoads(page, ['profiles']);
                await page.evaluate(() => HoardlineSession.endAuthenticatedSession());
                await page.clock.runFor(30000);
                assert.deepEqual(await loadCounts(page), { profiles: 0 });
            },
            { clock: true },
        ));
});

describe('repository warm-up on focus', () => {
    test('signed out, focus starts no warm-up', () =>
        withPage(env, scenario(), async (s) => {
            await s.settle();
            await s.page.evaluate(() => window.dispatchEvent(new Event('focus')));
            await s.settle();
            assert.deepEqual(await s.callsOf('cmd_warm_repository'), []);
        }));

    test('two focuses while one warm-up runs start one; the next focus starts another', () =>
        withPage(env, signedIn({ cmd_warm_repository: [{ value: null }, { hold: true }, { value: null }] }), async (s) => {
            await s.page.locator('#view-app.active').waitFor();
            await s.waitForCalls('cmd_warm_repository');
            await s.settle();
            await s.page.evaluate(() => {
                window.dispatchEvent(new Event('focus'));
                window.dispatchEvent(new Event('focus'));
            });
            await s.waitForHeld('cmd_warm_repository');
            assert.equal((await s.callsOf('cmd_warm_repository')).length, 2);
            await s.release('cmd_warm_repository', { value: null });
            await s.settle();
            await s.page.evaluate(() => window.dispatchEvent(new Event('focus')));
            await s.waitForCalls('cmd_warm_repository', 3);
        }));
});

describe('toasts', () => {
    const withClock = (body) => withPage(env, scenario(), body, { clock: true });
    const show = (page, text, type) => page.evaluate(([t, k]) => HoardlineToasts.show(t, k), [text, type]);

    test('the same toast shows once, keeps its first timer and can show again once removed', () =>
        withClock(async (s) => {
            await s.settle();
            await show(s.page, 'Failed to list folders', 'error');
            await s.page.clock.runFor(5000);
            await show(s.page, 'Failed to list folders', 'error');
            await show(s.page, 'Failed to list folders', 'info');
            assert.deepEqual(await s.liveToastTexts(), ['Failed to list folders', 'Failed to list folders']);
            await s.page.clock.runFor(1999);
            assert.equal(await s.page.locator('.toast-error').count(), 1);
            await s.page.clock.runFor(1);
            assert.equal(await s.page.locator('.toast-error').count(), 0, 'removed 7,000 ms after it first showed');
            await show(s.page, 'Failed to list folders', 'error');
            assert.equal(await s.page.locator('.toast-error').count(), 1);
        }));

    test('success and information toasts last 3,500 ms', () =>
        withClock(async (s) => {
            await s.settle();
            await show(s.page, 'Saved', undefined);
            await show(s.page, 'Heads up', 'info');
            assert.deepEqual(await s.page.locator('.toast').evaluateAll((t) => t.map((e) => e.className)), [
                'toast toast-success',
                'toast toast-info',
            ]);
            await s.page.clock.runFor(3499);
            assert.equal(await s.page.locator('.toast').count(), 2);
            await s.page.clock.runFor(1);
            assert.equal(await s.page.locator('.toast').count(), 0);
        }));

    test('a fourth toast removes the oldest at once and forgets it', () =>
        withClock(async (s) => {
            await s.settle();
            await show(s.page, 'one', 'error');
            await show(s.page, 'two', 'success');
            await show(s.page, 'three', 'info');
            await show(s.page, 'four', 'success');
            assert.deepEqual(await s.liveToastTexts(), ['two', 'three', 'four']);
            await show(s.page, 'one', 'error');
            assert.deepEqual(await s.liveToastTexts(), ['three', 'four', 'one']);
            await s.page.clock.runFor(3500);
            assert.deepEqual(await s.liveToastTexts(), ['one'], 'the removed toast left no timer behind');
        }));

    test('error toasts pass whole through friendlyError', () =>
        withClock(async (s) => {
            await s.settle();
            await show(s.page, 'Could not sign out: Failed to delete folder: folder_not_empty', 'error');
            await show(s.page, `Could not sign out: ${'x'.repeat(300)}`, 'error');
            await show(s.page, 'kept as written: folder_not_empty', 'info');
            assert.deepEqual(await s.liveToastTexts(), [
                'This folder is not empty. Move its backups and remove nested folders first.',
                `Could not sign out: ${'x'.repeat(237 - 20)}…`,
                'kept as written: folder_not_empty',
            ]);
        }));

    test('only success and error toasts have a coloured left edge', () =>
        withClock(async (s) => {
            await s.settle();
            await show(s.page, 'ok', 'success');
            await show(s.page, 'bad', 'error');
            await show(s.page, 'note', 'info');
            const edges = await s.page.locator('.toast').evaluateAll((toasts) =>
                toasts.map((t) => {
                    const style = getComputedStyle(t);
                    return [style.borderLeftWidth, style.borderLeftColor];
                }),
            );
            assert.deepEqual(edges, [
                ['4px', 'rgb(130, 224, 170)'],
                ['4px', 'rgb(231, 76, 60)'],
                ['1px', 'rgba(255, 255, 255, 0.1)'],
            ]);
        }));

    test('toasts are glass at 60 %, also under the pointer', () =>
        withClock(async (s) => {
            await s.settle();
            await show(s.page, 'ok', 'success');
            const background = () => s.page.locator('.toast').evaluate((t) => getComputedStyle(t).backgroundColor);
            assert.equal(await background(), 'rgba(16, 24, 39, 0.6)');
            await s.page.locator('.toast').hover({ force: true });
            assert.equal(await background(), 'rgba(16, 24, 39, 0.6)');
        }));
});
