// The runs of profiles started from their cards: the "Run Now" buttons and inline progress of the Profiles
// page, which the backup events move and end, and the word that a run's command failed, which Quick backup (the
// owner of the backup events, loaded later) takes to end what every run shows.
(function (root) {
    'use strict';

    const { setHidden } = root.HoardlineDom;
    const { setProgress } = root.HoardlineProgress;

    const RUN_NOW = '▶ Run Now';
    const TEXT = Object.freeze({
        running: 'Running…',
        starting: 'Starting…',
    });

    // The profiles started by "Run Now" whose run has not ended, with the progress last shown: a reload draws
    // their cards as they were, so that the run cannot be started twice.
    const runningProfiles = new Map();
    const failureListeners = [];

    // Every showing inline progress of a profile card follows the backup events.
    function updateProfileProgress(percent, text) {
        for (const running of runningProfiles.values()) {
            running.percent = percent;
            running.text = text;
        }
        for (const area of document.querySelectorAll('.profile-progress:not(.hidden)')) {
            setProgress(
                area.querySelector('.profile-progress-fill'),
                area.querySelector('.profile-progress-percent'),
                area.querySelector('.profile-progress-message'),
                percent,
                text,
            );
        }
    }

    // The backup ended; the cards are redrawn by the reload that follows.
    function forgetProfileRuns() {
        runningProfiles.clear();
    }

    function resetProfileRunUi() {
        forgetProfileRuns();
        for (const area of document.querySelectorAll('.profile-progress')) {
            setHidden(area, true);
        }
        for (const button of document.querySelectorAll('[data-profile-action="run"]')) {
            button.disabled = false;
            button.textContent = RUN_NOW;
        }
    }

    function showRunning(card, button, running) {
        button.disabled = true;
        button.textContent = TEXT.running;
        const area = card.querySelector('.profile-progress');
        setProgress(
            area.querySelector('.profile-progress-fill'),
            area.querySelector('.profile-progress-percent'),
            area.querySelector('.profile-progress-message'),
            running.percent,
            running.text,
        );
        setHidden(area, false);
    }

    // The run of a profile as its card shows it, or null when none started.
    function runOf(profileId) {
        return runningProfiles.get(profileId) ?? null;
    }

    function startRun(profileId) {
        const running = { percent: 0, text: TEXT.starting };
        runningProfiles.set(profileId, running);
        return running;
    }

    // The command answered: a reload after a missed end event draws the card free.
    function endRun(profileId, running) {
        if (runningProfiles.get(profileId) === running) {
            runningProfiles.delete(profileId);
        }
    }

    function onRunFailed(listener) {
        failureListeners.push(listener);
    }

    // A run's command failed, a file profile's or a database profile's.
    function runFailed(error) {
        for (const listener of failureListeners) {
            listener(error);
        }
    }

    root.HoardlineProfileRuns = Object.freeze({
        RUN_NOW,
        updateProfileProgress,
        forgetProfileRuns,
        resetProfileRunUi,
        showRunning,
        runOf,
        startRun,
        endRun,
        onRunFailed,
        runFailed,
    });
})(globalThis);
