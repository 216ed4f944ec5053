// The runs of profiles started from their cards and rows: the model of which file and database profiles run, the
// "Run Now" buttons and inline progress of the Profiles page, which the backup events move, and the word that a
// run's command failed, which Quick backup (the owner of the backup events, loaded later) takes to end what it
// shows.
(function (root) {
    'use strict';

    const { setHidden } = root.HoardlineDom;
    const { setProgress } = root.HoardlineProgress;
    const { cssEscape } = root.HoardlineText;

    const RUN_NOW = '▶ Run Now';
    const TEXT = Object.freeze({
        running: 'Running…',
        starting: 'Starting…',
    });

    // The runs started by "Run Now", of file profiles and of database profiles, that their own command has not
    // yet answered for, with the progress last shown: only that answer (or, for a database profile, the end of
    // its own run) ends one, whatever other runs do, and every redraw of a card or a row draws it from here, so
    // that the run cannot be started twice.
    const runs = { file: new Map(), database: new Map() };
    const failureListeners = [];

    function cardButton(card) {
        return card.querySelector('[data-profile-action="run"]');
    }

    // A card with no run of its own: "Run Now" as it was drawn, no progress.
    function showFree(card) {
        const button = cardButton(card);
        if (button) {
            button.disabled = card.dataset.canBackUp === 'false';
            button.textContent = RUN_NOW;
        }
        const area = card.querySelector('.profile-progress');
        if (area) {
            setHidden(area, true);
        }
    }

    // Every showing inline progress of a profile card follows the backup events, which do not say whose run
    // they belong to.
    function updateProfileProgress(percent, text) {
        for (const running of runs.file.values()) {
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

    // The session ended: no run of its own is shown any more.
    function forgetProfileRuns() {
        runs.file.clear();
        runs.database.clear();
    }

    // Some backup ended: the cards are drawn again from the runs, so that only those with no run of their own
    // are free.
    function resetProfileRunUi() {
        for (const card of document.querySelectorAll('.profile-card')) {
            const running = runs.file.get(card.dataset.profileId);
            if (running) {
                showRunning(card, cardButton(card), running);
            } else {
                showFree(card);
            }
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

    // The run of a profile ('file' or 'database') as its card or row shows it, or null when none runs.
    function runOf(profileId, kind = 'file') {
        return runs[kind].get(profileId) ?? null;
    }

    function startRun(profileId, kind = 'file') {
        const running = { percent: 0, text: TEXT.starting, payload: null };
        runs[kind].set(profileId, running);
        return running;
    }

    // The run's own command answered (or its own end was seen): true when it was still the profile's run. A
    // showing file profile card is drawn free; a database row is the Databases page's to draw.
    function endRun(profileId, running, kind = 'file') {
        if (runs[kind].get(profileId) !== running) {
            return false;
        }
        runs[kind].delete(profileId);
        if (kind === 'file') {
            const card = document.querySelector(`.profile-card[data-profile-id="${cssEscape(profileId)}"]`);
            if (card) {
                showFree(card);
            }
        }
        return true;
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
