// The Databases page. Its rows come later; the database events already move the row of their profile.
(function (root) {
    'use strict';

    const { setHidden } = root.HoardlineDom;
    const { cssEscape } = root.HoardlineText;
    const { eventPercent, eventMessage, isEndingStage, setProgress } = root.HoardlineProgress;
    const pages = root.HoardlinePages;
    const navigation = root.HoardlineNavigation;

    const DATABASE_RELOAD_MS = 900;
    const DATABASE_RESTORE_HIDE_MS = 1200;
    const RUN_NOW = 'Run Now';

    function databaseRow(profileId) {
        return document.querySelector(`.database-row[data-database-profile-id="${cssEscape(profileId)}"]`);
    }

    function showDatabaseRowProgress(row, payload) {
        const area = row.querySelector('.database-row-progress');
        if (!area) {
            return;
        }
        setHidden(area, false);
        setProgress(
            area.querySelector('.database-progress-fill'),
            area.querySelector('.database-progress-percent'),
            area.querySelector('.database-progress-message'),
            eventPercent(payload?.progress),
            eventMessage(payload),
        );
    }

    function hideDatabaseRowProgress(row) {
        const area = row.querySelector('.database-row-progress');
        if (area) {
            setHidden(area, true);
        }
    }

    function handleDatabaseProgress(payload) {
        const row = databaseRow(payload?.profileId);
        if (row) {
            showDatabaseRowProgress(row, payload);
        }
        if (!isEndingStage(payload?.stage)) {
            return;
        }
        if (payload.stage === 'done' && navigation.activePageName() === 'databases') {
            setTimeout(() => pages.load('databases'), DATABASE_RELOAD_MS);
        } else if (row) {
            hideDatabaseRowProgress(row);
            const run = row.querySelector('[data-database-action="run"]');
            if (run) {
                run.disabled = false;
                run.textContent = RUN_NOW;
            }
        }
    }

    function handleDatabaseRestoreProgress(payload) {
        const profileId = payload?.profileId;
        const row = databaseRow(profileId);
        if (!row) {
            return;
        }
        showDatabaseRowProgress(row, payload);
        if (isEndingStage(payload?.stage)) {
            // The list may have been redrawn meanwhile, so the row is looked up again.
            setTimeout(() => {
                const current = databaseRow(profileId);
                if (current) {
                    hideDatabaseRowProgress(current);
                }
            }, DATABASE_RESTORE_HIDE_MS);
        }
    }

    pages.register({
        name: 'databases',
        events: {
            'database-progress': handleDatabaseProgress,
            'database-restore-progress': handleDatabaseRestoreProgress,
        },
    });
})(globalThis);
