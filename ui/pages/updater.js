// The updater: looks for a newer signed release at start, every six hours and on request, shows it in the update
// banner and in Settings' "App updates" section, and installs it through cmd_install_update, following its
// update-progress events. The sentences and labels are pure and load in Node for their tests.
(function (root) {
    'use strict';

    const UPDATE_CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;
    const UPDATE_CHECK_TIMEOUT_MS = 30000;
    const BUSY_PHASES = ['preparing', 'downloading', 'verifying'];

    // The status sentence of a phase; `version` is the release's, `installed` the running program's.
    function statusSentence(phase, { version, installed, percent } = {}) {
        switch (phase) {
            case 'checking':
                return 'Checking for updates…';
            case 'available':
                return `Version ${version} is ready. Updating waits until backups and restores are idle.`;
            case 'upToDate':
                return installed && installed !== 'Unknown'
                    ? `You're up to date on version ${installed}.`
                    : "You're up to date.";
            case 'checkFailed':
                return 'Could not check for updates. Check your connection and try again.';
            case 'preparing':
                return 'Checking that no backup, restore, or cleanup is running…';
            case 'downloading':
                return percent === undefined
                    ? `Downloading version ${version}…`
                    : `Downloading version ${version}, ${percent}%`;
            case 'verifying':
                return 'Download complete. Verifying the update…';
            case 'busy':
                return 'A backup, restore, or cleanup is running. Update after it finishes.';
            case 'installFailed':
                return 'The update could not be installed. Try again, or restart the app and retry.';
            default:
                return 'Update status is loading…';
        }
    }

    function isBusy(state) {
        return state.updateInstallInProgress || BUSY_PHASES.includes(state.updatePhase);
    }

    // The label both install buttons carry.
    function installButtonLabel(state) {
        switch (state.updatePhase) {
            case 'downloading':
                return state.updateProgressPercent > 0 ? `Downloading ${state.updateProgressPercent}%` : 'Downloading…';
            case 'verifying':
                return 'Installing…';
            case 'busy':
            case 'installFailed':
                return 'Try again';
            default:
                return state.availableUpdateVersion ? `Update to v${state.availableUpdateVersion}` : 'Update';
        }
    }

    // The download's percentage, or none when the total is unknown.
    function downloadPercent(downloaded, total) {
        if (!(typeof total === 'number' && total > 0)) {
            return null;
        }
        return Math.min(100, Math.round((Number(downloaded) / total) * 100));
    }

    // Lives as long as the page, never written to disk.
    const state = {
        availableUpdateVersion: null,
        dismissedUpdateVersion: null,
        currentAppVersion: null,
        updateCheckPromise: null,
        updateInstallInProgress: false,
        updatePhase: 'idle',
        updateStatusMessage: 'Update status is loading…',
        updateProgressPercent: 0,
    };

    const byId = (id) => document.getElementById(id);
    const setHidden = (element, hidden) => element.classList.toggle('hidden', hidden);
    const bridge = () => root.HoardlineBridge;
    const errorText = (error) => root.HoardlineMessages.errorText(error);

    function setPhase(phase, details) {
        state.updatePhase = phase;
        state.updateStatusMessage = statusSentence(phase, { installed: state.currentAppVersion, ...details });
    }

    function renderUpdaterUi() {
        byId('settings-current-version').textContent = state.currentAppVersion ?? 'Loading…';
        byId('update-banner-text').textContent = state.updateStatusMessage;
        byId('settings-update-status').textContent = state.updateStatusMessage;
        const busy = isBusy(state);
        const label = installButtonLabel(state);
        for (const id of ['btn-install-update', 'btn-settings-install-update']) {
            byId(id).textContent = label;
            byId(id).disabled = busy;
        }
        setHidden(byId('btn-settings-install-update'), !state.availableUpdateVersion);
        const checking = state.updatePhase === 'checking';
        const check = byId('btn-check-updates');
        check.disabled = checking || busy;
        check.textContent = checking ? 'Checking…' : 'Check again';
    }

    function setProgressBar(percent) {
        byId('update-progress-fill').style.width = `${percent}%`;
        byId('update-progress-pct').textContent = `${percent}%`;
    }

    function showAvailableUpdateBanner(force) {
        if (!state.availableUpdateVersion) {
            return;
        }
        if (!force && (state.updateInstallInProgress || state.availableUpdateVersion === state.dismissedUpdateVersion)) {
            return;
        }
        setHidden(byId('update-banner'), false);
    }

    async function loadCurrentAppVersion() {
        try {
            state.currentAppVersion = String(await bridge().appVersion());
        } catch (error) {
            state.currentAppVersion = 'Unknown';
            console.warn(`updater: could not read the installed version: ${errorText(error)}`);
        }
        if (state.updatePhase === 'upToDate') {
            setPhase('upToDate');
        }
        renderUpdaterUi();
    }

    async function performUpdateCheck(reveal) {
        const offered = state.availableUpdateVersion;
        setPhase('checking');
        renderUpdaterUi();
        try {
            const update = await bridge().checkForUpdate(UPDATE_CHECK_TIMEOUT_MS);
            if (update) {
                const version = String(update.version);
                try {
                    await update.close?.();
                } catch (error) {
                    console.warn(`updater: could not release the update: ${errorText(error)}`);
                }
                state.availableUpdateVersion = version;
                setPhase('available', { version });
                showAvailableUpdateBanner(reveal);
            } else {
                state.availableUpdateVersion = null;
                state.dismissedUpdateVersion = null;
                setPhase('upToDate');
                setHidden(byId('update-banner'), true);
            }
        } catch (error) {
            if (offered) {
                state.availableUpdateVersion = offered;
                setPhase('available', { version: offered });
            } else {
                setPhase('checkFailed');
            }
            console.warn(`updater: the update check failed: ${errorText(error)}`);
        }
        renderUpdaterUi();
    }

    // A request while a check runs joins it; its reveal flag is not used.
    function checkForUpdates(reveal = false) {
        if (!state.updateCheckPromise) {
            state.updateCheckPromise = performUpdateCheck(reveal).finally(() => {
                state.updateCheckPromise = null;
            });
        }
        return state.updateCheckPromise;
    }

    async function installUpdate() {
        if (!state.availableUpdateVersion || state.updateInstallInProgress) {
            return;
        }
        state.updateInstallInProgress = true;
        state.dismissedUpdateVersion = null;
        setPhase('preparing');
        showAvailableUpdateBanner(true);
        setHidden(byId('btn-dismiss-update'), true);
        setHidden(byId('update-progress-area'), false);
        renderUpdaterUi();
        try {
            await bridge().invoke('cmd_install_update');
            await bridge().relaunch();
        } catch (error) {
            const text = errorText(error);
            console.warn(`updater: the update was not installed: ${text}`);
            setPhase(root.HoardlineMessages.hasErrorKind(error, 'update_busy') ? 'busy' : 'installFailed');
            state.updateInstallInProgress = false;
            setHidden(byId('btn-dismiss-update'), false);
            setHidden(byId('update-progress-area'), true);
            setProgressBar(0);
            state.updateProgressPercent = 0;
            renderUpdaterUi();
        }
    }

    function dismissUpdate() {
        state.dismissedUpdateVersion = state.availableUpdateVersion;
        setHidden(byId('update-banner'), true);
    }

    function onUpdateProgress(event) {
        setHidden(byId('update-progress-area'), false);
        const version = event?.version;
        if (event?.stage === 'started') {
            state.updateProgressPercent = 0;
            setPhase('downloading', { version });
            renderUpdaterUi();
            return;
        }
        const percent = event?.stage === 'progress' ? downloadPercent(event.downloaded, event.total) : null;
        if (percent !== null) {
            state.updateProgressPercent = percent;
            setPhase('downloading', { version, percent });
            setProgressBar(percent);
            renderUpdaterUi();
        } else if (event?.stage === 'downloaded') {
            state.updateProgressPercent = 100;
            setPhase('verifying');
            setProgressBar(100);
            renderUpdaterUi();
        }
    }

    // Start step: wire the controls, follow the events, draw, then read the version and check with reveal,
    // neither awaited.
    function start() {
        byId('btn-check-updates').addEventListener('click', () => checkForUpdates(true));
        byId('btn-install-update').addEventListener('click', installUpdate);
        byId('btn-settings-install-update').addEventListener('click', installUpdate);
        byId('btn-dismiss-update').addEventListener('click', dismissUpdate);
        bridge().listen('update-progress', onUpdateProgress);
        renderUpdaterUi();
        loadCurrentAppVersion();
        checkForUpdates(true);
    }

    // After the session check: the six-hourly check, without reveal, for the life of the page.
    function startTimer() {
        setInterval(() => checkForUpdates(false), UPDATE_CHECK_INTERVAL_MS);
    }

    const api = Object.freeze({
        UPDATE_CHECK_INTERVAL_MS,
        UPDATE_CHECK_TIMEOUT_MS,
        statusSentence,
        installButtonLabel,
        downloadPercent,
        start,
        startTimer,
        checkForUpdates,
    });
    root.HoardlineUpdater = api;
    if (typeof module === 'object' && module && module.exports) {
        module.exports = api;
    }
})(globalThis);
