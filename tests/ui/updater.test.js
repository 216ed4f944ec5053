// The update banner, Settings' "App updates" section and the installation in Chromium against the fake bridge; the
// sentences and labels in Node.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const { startBrowser, withPage, answers, scenario, SIGNED_IN } = require('./support/harness');
const { statusSentence, installButtonLabel, downloadPercent, UPDATE_CHECK_INTERVAL_MS } = require('../../ui/pages/updater.js');

const OFFER = (version) => ({ value: { version, currentVersion: '2.0.38', date: null, body: '' } });
const READY = (version) => `Version ${version} is ready. Updating waits until backups and restores are idle.`;
const BUSY_TEXT =
    'UPDATE_BUSY: A backup, restore, deletion, or maintenance task is still running. The update will not interrupt it.';

describe('updater texts', () => {
    test('each phase has its sentence', () => {
        const cases = [
            ['checking', {}, 'Checking for updates…'],
            ['available', { version: '2.0.39' }, READY('2.0.39')],
            ['upToDate', { installed: '2.0.38' }, "You're up to date on version 2.0.38."],
            ['upToDate', { installed: null }, "You're up to date."],
            ['upToDate', { installed: 'Unknown' }, "You're up to date."],
            ['checkFailed', {}, 'Could not check for updates. Check your connection and try again.'],
            ['preparing', {}, 'Checking that no backup, restore, or cleanup is running…'],
            ['downloading', { version: '2.0.39' }, 'Downloading version 2.0.39…'],
            ['downloading', { version: '2.0.39', percent: 25 }, 'Downloading version 2.0.39, 25%'],
            ['verifying', {}, 'Download complete. Verifying the update…'],
            ['busy', {}, 'A backup, restore, or cleanup is running. Update after it finishes.'],
            ['installFailed', {}, 'The update could not be installed. Try again, or restart the app and retry.'],
        ];
        for (const [phase, details, sentence] of cases) {
            assert.equal(statusSentence(phase, details), sentence, phase);
        }
    });

    test('the install buttons follow the phase, the percentage and the offered version', () => {
        const label = (updatePhase, updateProgressPercent = 0, availableUpdateVersion = '2.0.39') =>
            installButtonLabel({ updatePhase, updateProgressPercent, availableUpdateVersion });
        assert.equal(label('downloading'), 'Downloading…');
        assert.equal(label('downloading', 25), 'Downloading 25%');
        assert.equal(label('verifying', 100), 'Installing…');
        assert.equal(label('busy'), 'Try again');
        assert.equal(label('installFailed'), 'Try again');
        assert.equal(label('available'), 'Update to v2.0.39');
        assert.equal(label('upToDate', 0, null), 'Update');
    });

    test('a percentage only with a positive total, rounded and at most 100', () => {
        assert.equal(downloadPercent(50, 200), 25);
        assert.equal(downloadPercent(1, 3), 33);
        assert.equal(downloadPercent(500, 200), 100);
        assert.equal(downloadPercent(50, null), null);
        assert.equal(downloadPercent(50, 0), null);
        assert.equal(UPDATE_CHECK_INTERVAL_MS, 21600000);
    });
});

let env;
before(async () => {
    env = await startBrowser();
});
after(async () => {
    await env.close();
});

function updaterScenario({ updateChecks, version, commands = {} } = {}) {
    return {
        ...scenario({ cmd_get_auth_status: answers(SIGNED_IN), ...commands }),
        ...(updateChecks ? { updateChecks } : {}),
        ...(version ? { version } : {}),
    };
}

const updaterUi = (page) =>
    page.evaluate(() => {
        const el = (id) => document.getElementById(id);
        const shown = (id) => !el(id).classList.contains('hidden');
        return {
            banner: shown('update-banner'),
            bannerText: el('update-banner-text').textContent,
            settingsText: el('settings-update-status').textContent,
            installed: el('settings-current-version').textContent,
            install: [el('btn-install-update').textContent, el('btn-install-update').disabled],
            settingsInstall: [
                el('btn-settings-install-update').textContent,
                el('btn-settings-install-update').disabled,
                shown('btn-settings-install-update'),
            ],
            check: [el('btn-check-updates').textContent, el('btn-check-updates').disabled],
            later: shown('btn-dismiss-update'),
            progress: [shown('update-progress-area'), el('update-progress-fill').style.width, el('update-progress-pct').textContent],
            toasts: document.querySelectorAll('#toast-container .toast').length,
        };
    });

const updateChecks = (page) => page.evaluate(() => window.__fakeBridge.state.updateChecks);
const emit = (page, payload) => page.evaluate((p) => window.__fakeBridge.emit('update-progress', p), payload);

async function started(s) {
    await s.page.locator('#view-app.active').waitFor();
    await s.settle();
}

describe('update banner and settings section', () => {
    test('the start check offers a release in both places, with its time-out', () =>
        withPage(env, updaterScenario({ updateChecks: [OFFER('2.0.39')] }), async (s) => {
            await started(s);
            const ui = await updaterUi(s.page);
            assert.equal(ui.banner, true);
            assert.equal(ui.bannerText, READY('2.0.39'));
            assert.equal(ui.settingsText, READY('2.0.39'));
            assert.equal(ui.installed, '2.0.38');
            assert.deepEqual(ui.install, ['Update to v2.0.39', false]);
            assert.deepEqual(ui.settingsInstall, ['Update to v2.0.39', false, true]);
            assert.deepEqual(ui.check, ['Check again', false]);
            assert.deepEqual(await updateChecks(s.page), [{ timeout: 30000 }]);
        }));

    test('"Later" keeps the same version quiet on the six-hourly check; "Check again" and a newer one show it', () =>
        withPage(
            env,
            updaterScenario({ updateChecks: [OFFER('2.0.39'), OFFER('2.0.39'), OFFER('2.0.39'), OFFER('2.0.40')] }),
            async (s) => {
                await started(s);
                await s.page.click('#btn-dismiss-update');
                assert.equal((await updaterUi(s.page)).banner, false);

                await s.page.clock.runFor(UPDATE_CHECK_INTERVAL_MS);
                await s.settle();
                assert.equal((await updateChecks(s.page)).length, 2);
                assert.equal((await updaterUi(s.page)).banner, false, 'the dismissed version stays quiet');

                await s.page.evaluate(() => HoardlineNavigation.navigateTo('settings'));
                await s.page.click('#btn-check-updates');
                await s.settle();
                assert.equal((await updaterUi(s.page)).banner, true, '"Check again" shows it again');

                await s.page.click('#btn-dismiss-update');
                await s.page.clock.runFor(UPDATE_CHECK_INTERVAL_MS);
                await s.settle();
                const ui = await updaterUi(s.page);
                assert.equal(ui.banner, true, 'a newer version shows by itself');
                assert.equal(ui.bannerText, READY('2.0.40'));
            },
            { clock: true },
        ));

    test('a check that finds nothing hides the banner and forgets the dismissal', () =>
        withPage(
            env,
            updaterScenario({ updateChecks: [OFFER('2.0.39'), { value: null }, OFFER('2.0.39')] }),
            async (s) => {
                await started(s);
                await s.page.click('#btn-dismiss-update');
                await s.page.clock.runFor(UPDATE_CHECK_INTERVAL_MS);
                await s.settle();
                let ui = await updaterUi(s.page);
                assert.equal(ui.settingsText, "You're up to date on version 2.0.38.");
                assert.deepEqual(ui.settingsInstall, ['Update', false, false]);
                await s.page.clock.runFor(UPDATE_CHECK_INTERVAL_MS);
                await s.settle();
                ui = await updaterUi(s.page);
                assert.equal(ui.banner, true, 'the same version is new again once nothing was offered between');
            },
            { clock: true },
        ));

    test('a failed check keeps an offered version and otherwise says it failed, without a toast', () =>
        withPage(
            env,
            updaterScenario({ updateChecks: [{ error: 'timed out' }, OFFER('2.0.39'), { error: 'timed out' }] }),
            async (s) => {
                await started(s);
                let ui = await updaterUi(s.page);
                assert.equal(ui.settingsText, 'Could not check for updates. Check your connection and try again.');
                assert.equal(ui.banner, false);
                await s.page.evaluate(() => HoardlineNavigation.navigateTo('settings'));
                await s.page.click('#btn-check-updates');
                await s.settle();
                await s.page.click('#btn-check-updates');
                await s.settle();
                ui = await updaterUi(s.page);
                assert.equal(ui.settingsText, READY('2.0.39'));
                assert.deepEqual(ui.settingsInstall, ['Update to v2.0.39', false, true]);
                assert.equal(ui.toasts, 0);
            },
            { clock: true },
        ));

    test('"Check again" reads "Checking…" and is disabled while a check runs; a second request joins it', () =>
        withPage(env, updaterScenario({ updateChecks: [{ value: null }, { hold: true }] }), async (s) => {
            await started(s);
            await s.page.evaluate(() => HoardlineNavigation.navigateTo('settings'));
            await s.page.click('#btn-check-updates');
            await s.waitForHeld('updater.check');
            assert.deepEqual((await updaterUi(s.page)).check, ['Checking…', true]);
            await s.page.evaluate(() => {
                HoardlineUpdater.checkForUpdates(true);
            });
            assert.equal((await updateChecks(s.page)).length, 2, 'the running check was joined');
            await s.release('updater.check', OFFER('2.0.39'));
            await s.settle();
            assert.deepEqual((await updaterUi(s.page)).check, ['Check again', false]);
        }));

    test('the installed version shows "Loading…" until read, then joins the up-to-date sentence', () =>
        withPage(env, updaterScenario({ version: { hold: true } }), async (s) => {
            await started(s);
            let ui = await updaterUi(s.page);
            assert.equal(ui.installed, 'Loading…');
            assert.equal(ui.settingsText, "You're up to date.");
            await s.release('app.getVersion', { value: '2.0.38' });
            await s.settle();
            ui = await updaterUi(s.page);
            assert.equal(ui.installed, '2.0.38');
            assert.equal(ui.settingsText, "You're up to date on version 2.0.38.");
        }));

    test('an installed version that cannot be read is "Unknown"', () =>
        withPage(env, updaterScenario({ version: { error: 'no version' } }), async (s) => {
            await started(s);
            assert.equal((await updaterUi(s.page)).installed, 'Unknown');
        }));
});

describe('installing an update', () => {
    test('the install follows the progress events and relaunches the program when the command answers', () =>
        withPage(
            env,
            updaterScenario({ updateChecks: [OFFER('2.0.39')], commands: { cmd_install_update: [{ hold: true }] } }),
            async (s) => {
                await started(s);
                await s.page.click('#btn-install-update');
                await s.waitForHeld('cmd_install_update');
                let ui = await updaterUi(s.page);
                assert.equal(ui.bannerText, 'Checking that no backup, restore, or cleanup is running…');
                assert.deepEqual(ui.install, ['Update to v2.0.39', true]);
                assert.deepEqual(ui.check, ['Check again', true]);
                assert.equal(ui.later, false);
                assert.equal(ui.progress[0], true);

                await emit(s.page, { stage: 'started', version: '2.0.39', downloaded: 0, total: null });
                ui = await updaterUi(s.page);
                assert.equal(ui.bannerText, 'Downloading version 2.0.39…');
                assert.deepEqual(ui.install, ['Downloading…', true]);

                await emit(s.page, { stage: 'progress', version: '2.0.39', downloaded: 50, total: 200 });
                ui = await updaterUi(s.page);
                assert.equal(ui.bannerText, 'Downloading version 2.0.39, 25%');
                assert.deepEqual(ui.progress, [true, '25%', '25%']);
                assert.deepEqual(ui.install, ['Downloading 25%', true]);
                assert.deepEqual(ui.settingsInstall, ['Downloading 25%', true, true]);

                await emit(s.page, { stage: 'progress', version: '2.0.39', downloaded: 90, total: null });
                assert.deepEqual((await updaterUi(s.page)).progress, [true, '25%', '25%'], 'no length, no percentage');

                await emit(s.page, { stage: 'downloaded', version: '2.0.39', downloaded: 0, total: null });
                ui = await updaterUi(s.page);
                assert.equal(ui.settingsText, 'Download complete. Verifying the update…');
                assert.deepEqual(ui.install, ['Installing…', true]);
                assert.deepEqual(ui.progress, [true, '100%', '100%']);

                await s.page.evaluate(() => document.getElementById('btn-settings-install-update').click());
                assert.equal((await s.callsOf('cmd_install_update')).length, 1, 'one installation at a time');
                await s.release('cmd_install_update', { value: null });
                await s.page.waitForFunction(() => window.__fakeBridge.state.relaunches === 1);
            },
        ));

    for (const [name, error, sentence] of [
        ['a busy engine', BUSY_TEXT, 'A backup, restore, or cleanup is running. Update after it finishes.'],
        ['a failed install', 'Update failed: Signature verification failed', 'The update could not be installed. Try again, or restart the app and retry.'],
    ]) {
        test(`${name} offers "Try again" with "Later" back and the progress hidden at 0%, without a toast`, () =>
            withPage(
                env,
                updaterScenario({
                    updateChecks: [OFFER('2.0.39')],
                    commands: { cmd_install_update: [{ hold: true }, { value: null }] },
                }),
                async (s) => {
                    await started(s);
                    await s.page.click('#btn-install-update');
                    await s.waitForHeld('cmd_install_update');
                    await emit(s.page, { stage: 'progress', version: '2.0.39', downloaded: 50, total: 200 });
                    await s.release('cmd_install_update', { error });
                    await s.settle();
                    const ui = await updaterUi(s.page);
                    assert.equal(ui.bannerText, sentence);
                    assert.equal(ui.settingsText, sentence);
                    assert.deepEqual(ui.install, ['Try again', false]);
                    assert.equal(ui.later, true);
                    assert.deepEqual(ui.progress, [false, '0%', '0%']);
                    assert.equal(ui.toasts, 0);
                    assert.equal(await s.page.evaluate(() => window.__fakeBridge.state.relaunches), 0);

                    await s.page.click('#btn-install-update');
                    await s.page.waitForFunction(() => window.__fakeBridge.state.relaunches === 1);
                },
            ));
    }

    test('a relaunch that fails counts as a failed install', () =>
        withPage(
            env,
            updaterScenario({ updateChecks: [OFFER('2.0.39')], commands: { cmd_install_update: [{ value: null }] } }),
            async (s) => {
                await started(s);
                await s.page.evaluate(() => {
                    window.__HOARDLINE__.process.relaunch = async () => {
                        throw 'Failed to relaunch Hoardline Vault: No such file or directory';
                    };
                });
                await s.page.click('#btn-install-update');
                await s.page.waitForFunction(() => document.getElementById('btn-install-update').textContent === 'Try again');
                assert.equal(
                    (await updaterUi(s.page)).bannerText,
                    'The update could not be installed. Try again, or restart the app and retry.',
                );
            },
        ));
});
