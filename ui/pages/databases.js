// The Databases page: the list of database backups with their restore points (the setup panel is its own
// script). The database events move the row of their profile.
(function (root) {
    'use strict';

    const { invoke, ask } = root.HoardlineBridge;
    const { byId, setHidden, elementFrom } = root.HoardlineDom;
    const { cssEscape, escapeHtml } = root.HoardlineText;
    const { formatLocalAndUtc } = root.HoardlineSchedule;
    const { friendlyError } = root.HoardlineMessages;
    const { eventPercent, eventMessage, isEndingStage, setProgress } = root.HoardlineProgress;
    const toasts = root.HoardlineToasts;
    const pages = root.HoardlinePages;
    const navigation = root.HoardlineNavigation;
    const setup = root.HoardlineDatabaseSetup;
    const { openDatabaseSetup, listOf, plural, parsedSchedule } = setup;
    const profileRuns = root.HoardlineProfileRuns;
    const model = root.HoardlineVaultModel;

    const DATABASE_RELOAD_MS = 900;
    const DATABASE_RESTORE_HIDE_MS = 1200;
    const TEXT = Object.freeze({
        runNow: 'Run Now',
        running: 'Running…',
        listFailed: 'Could not load database backups: ',
        emptyHeading: 'No database backups yet',
        emptyText: 'Connect XAMPP, MariaDB or MySQL, verify access, then choose what Hoardline should protect.',
        addDatabase: 'Add Database',
        noRestorePoint: 'Run the first backup to create a restore point.',
        restore: 'Restore',
        restoring: 'Restoring…',
        stop: 'Stop',
        stopping: 'Stopping…',
        stopFailed: 'Could not stop restore: ',
        restoreTitle: 'Restore database',
    });

    // Lives as long as the page, never written to disk.
    let databaseProfiles = [];
    // The running restore of each profile ({ key, stopping, payload: its last progress event }): a redraw of the
    // list draws its row as it was, so that the import can still be stopped.
    const runningRestores = new Map();

    // ---- Display rules ----

    function connectionLabel(connectionUrl) {
        const text = String(connectionUrl ?? '');
        try {
            const url = new URL(text);
            if (url.hostname === '') {
                return text;
            }
            return `${decodeURIComponent(url.username)}@${url.hostname}:${url.port || '3306'}`;
        } catch {
            return text;
        }
    }

    function scopeLabel(profile) {
        const databases = listOf(profile.databases);
        const tables = listOf(profile.tables);
        switch (profile.selectionMode) {
            case 'tables':
                return `${plural(tables.length, 'table', 'tables')} in ${databases[0] ?? 'one database'}`;
            case 'databases':
                return plural(databases.length, 'database', 'databases');
            default:
                return profile.includeNewDatabases
                    ? 'Every user database · new databases included'
                    : `${plural(databases.length, 'verified database', 'verified databases')} · fixed scope`;
        }
    }

    function scheduleLabel(schedule) {
        const value = parsedSchedule(schedule);
        if (value === null) {
            return 'Manual only';
        }
        if (value === undefined) {
            return 'Scheduled';
        }
        const interval = Number(value.intervalDays);
        return `${listOf(value.times).join(', ')} local · ${interval === 1 ? 'Daily' : `Every ${interval} days`}`;
    }

    function statusBadge(profile) {
        if (profile.scheduleState === 'needs_attention') {
            return { text: 'Needs attention', kind: 'attention' };
        }
        return profile.enabled ? { text: 'Active', kind: 'success' } : { text: 'Paused', kind: 'paused' };
    }

    // ---- The list ----

    function shortDate(value) {
        const date = new Date(value ?? '');
        if (!value || Number.isNaN(date.getTime())) {
            return 'Never';
        }
        return date.toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
    }

    function nextRunCell(profile) {
        const retrying = profile.scheduleState === 'retrying' && profile.retryAt;
        const label = retrying ? 'Retry' : 'Next run';
        const when = retrying ? profile.retryAt : profile.nextRun;
        return { label, text: when ? formatLocalAndUtc(when) : scheduleLabel(profile.schedule) };
    }

    function restorePointsOf(profile, backups) {
        return backups
            .filter((backup) => backup.backupKind === 'database' && backup.databaseProfileId === profile.id)
            .sort((a, b) => String(b.lastModified ?? '').localeCompare(String(a.lastModified ?? '')));
    }

    function restorePointMarkup(point) {
        const date = new Date(point.lastModified ?? '');
        const when = Number.isNaN(date.getTime()) ? String(point.lastModified ?? '') : date.toLocaleString();
        return (
            `<li class="database-restore-point" data-snapshot-key="${escapeHtml(point.key)}">` +
            `<span class="database-restore-when">${escapeHtml(when)}</span>` +
            `<span class="database-restore-size">${escapeHtml(point.sizeFormatted ?? '')} source SQL</span>` +
            `<span class="database-restore-actions"><button class="btn btn-ghost btn-sm" type="button" ` +
            `data-database-action="restore">${TEXT.restore}</button></span></li>`
        );
    }

    function profileRow(profile, backups) {
        const badge = statusBadge(profile);
        const next = nextRunCell(profile);
        const points = restorePointsOf(profile, backups);
        const issue = profile.lastErrorCode
            ? `<p class="database-issue">Last issue: ${escapeHtml(String(profile.lastErrorCode).replaceAll('_', ' '))}</p>`
            : '';
        const pointList =
            points.length === 0
                ? `<p class="help-text">${TEXT.noRestorePoint}</p>`
                : `<ul class="database-restore-points">${points.map(restorePointMarkup).join('')}</ul>`;
        const row = elementFrom(
            `<article class="glass-card database-row" data-database-profile-id="${escapeHtml(profile.id)}">` +
                `<header class="database-row-head"><h2 class="card-heading">${escapeHtml(profile.name)}</h2>` +
                `<span class="database-badge database-badge-${badge.kind}">${badge.text}</span></header>` +
                `<dl class="database-facts">` +
                `<div><dt>Connection</dt><dd title="${escapeHtml(profile.connectionUrl)}">${escapeHtml(connectionLabel(profile.connectionUrl))}</dd></div>` +
                `<div><dt>Scope</dt><dd>${escapeHtml(scopeLabel(profile))}</dd></div>` +
                `<div><dt>Folder</dt><dd>${escapeHtml(profile.folder || '/')}</dd></div>` +
                `<div><dt>Last run</dt><dd class="database-last-run">${escapeHtml(shortDate(profile.lastRun))}</dd></div>` +
                `<div><dt>${next.label}</dt><dd class="database-next-run">${escapeHtml(next.text)}</dd></div>` +
                `</dl>${issue}` +
                `<details class="database-restore-list"><summary>${plural(points.length, 'restore point', 'restore points')}</summary>${pointList}</details>` +
                `<div class="database-row-progress hidden" aria-live="polite">` +
                `<div class="database-progress-line"><span class="database-progress-message">Starting…</span>` +
                `<span class="database-progress-percent">0%</span></div>` +
                `<div class="progress-track"><div class="progress-fill database-progress-fill"></div></div></div>` +
                `<div class="database-row-actions">` +
                `<button class="btn btn-primary btn-sm" type="button" data-database-action="run">${TEXT.runNow}</button>` +
                `<button class="btn btn-ghost btn-sm" type="button" data-database-action="edit">Edit</button>` +
                `<button class="btn btn-ghost btn-sm" type="button" data-database-action="open">Open Backups</button>` +
                `<button class="btn btn-danger btn-sm" type="button" data-database-action="delete">Delete</button>` +
                `</div></article>`,
        );
        row.querySelector('[data-database-action="run"]').addEventListener('click', () => runNow(profile));
        row.querySelector('[data-database-action="edit"]').addEventListener('click', () => openDatabaseSetup(profile));
        row.querySelector('[data-database-action="open"]').addEventListener('click', () => openBackups(profile));
        row.querySelector('[data-database-action="delete"]').addEventListener('click', () => deleteProfile(profile));
        row.querySelectorAll('.database-restore-point').forEach((item, index) => {
            item.querySelector('[data-database-action="restore"]').addEventListener('click', () =>
                restorePoint(profile, points[index]),
            );
        });
        const running = runningRestores.get(profile.id);
        if (running) {
            drawRunningRestore(row, profile.id, running);
        }
        const backingUp = backupRunning(profile.id);
        if (backingUp) {
            drawRunningBackup(row, backingUp);
        }
        return row;
    }

    function emptyList() {
        const empty = elementFrom(
            `<div class="glass-card database-empty"><h2 class="card-heading">${TEXT.emptyHeading}</h2>` +
                `<p class="card-text">${TEXT.emptyText}</p>` +
                `<button class="btn btn-primary" type="button">${TEXT.addDatabase}</button></div>`,
        );
        empty.querySelector('button').addEventListener('click', () => openDatabaseSetup());
        return empty;
    }

    // An answer that arrives after a workspace switch or the end of the session is dropped.
    async function loadDatabaseProfiles() {
        const generation = model.workspaceGeneration();
        const list = byId('database-list');
        let profiles;
        let listing;
        try {
            [profiles, listing] = await Promise.all([
                invoke('cmd_list_database_profiles'),
                invoke('cmd_list_backups'),
            ]);
        } catch (error) {
            if (generation !== model.workspaceGeneration()) {
                return;
            }
            const line = document.createElement('p');
            line.className = 'empty-state';
            line.textContent = TEXT.listFailed + friendlyError(error);
            list.replaceChildren(line);
            return;
        }
        if (generation !== model.workspaceGeneration()) {
            return;
        }
        databaseProfiles = listOf(profiles).filter((p) => p && typeof p.id === 'string');
        const backups = listOf(listing?.backups).filter((b) => b && typeof b === 'object');
        if (databaseProfiles.length === 0) {
            list.replaceChildren(emptyList());
            return;
        }
        list.replaceChildren(...databaseProfiles.map((profile) => profileRow(profile, backups)));
    }

    // ---- Row actions ----

    function showRowProgress(row) {
        const area = row.querySelector('.database-row-progress');
        setProgress(
            area.querySelector('.database-progress-fill'),
            area.querySelector('.database-progress-percent'),
            area.querySelector('.database-progress-message'),
            0,
            'Starting…',
        );
        setHidden(area, false);
    }

    // The backup's row: "Run Now" busy, the progress showing as its last event left it.
    function drawRunningBackup(row, running) {
        const run = row.querySelector('[data-database-action="run"]');
        run.disabled = true;
        run.textContent = TEXT.running;
        if (running.payload) {
            showDatabaseRowProgress(row, running.payload);
        } else {
            showRowProgress(row);
        }
    }

    function drawFreeBackup(row, profileId) {
        const run = row.querySelector('[data-database-action="run"]');
        if (run) {
            run.disabled = false;
            run.textContent = TEXT.runNow;
        }
        if (!runningRestores.has(profileId)) {
            hideDatabaseRowProgress(row);
        }
    }

    // The profile's backup started here while neither its command answered nor its own ending event came.
    function backupRunning(profileId) {
        const running = profileRuns.runOf(profileId, 'database');
        return running && !running.ended ? running : null;
    }

    // The run is the model's until its own command answers; the row, redrawn or not, is drawn from there.
    function runNow(profile) {
        if (backupRunning(profile.id)) {
            return;
        }
        const running = profileRuns.startRun(profile.id, 'database');
        const row = databaseRow(profile.id);
        if (row) {
            drawRunningBackup(row, running);
        }
        const ended = () => {
            if (!profileRuns.endRun(profile.id, running, 'database')) {
                return false;
            }
            const current = databaseRow(profile.id);
            if (current) {
                drawFreeBackup(current, profile.id);
            }
            return true;
        };
        invoke('cmd_run_database_backup', { profileId: profile.id }).then(ended, (error) => {
            if (ended()) {
                profileRuns.runFailed(error);
            }
        });
    }

    function openBackups(profile) {
        model.openManagedFolder(profile.folder || '/');
        navigation.navigateTo('backups');
    }

    function deleteProfile(profile) {
        root.HoardlineProfileDialog.openProfileDeleteModal(profile, 'database');
    }

    // The restore's row: its point's "Restore" busy with "Stop" beside it, the list open, the progress showing.
    function drawRunningRestore(row, profileId, running) {
        const item = row.querySelector(`.database-restore-point[data-snapshot-key="${cssEscape(running.key)}"]`);
        if (item) {
            row.querySelector('.database-restore-list').open = true;
            const restore = item.querySelector('[data-database-action="restore"]');
            restore.disabled = true;
            restore.textContent = TEXT.restoring;
            const stop = elementFrom(
                `<button class="btn btn-danger btn-sm" type="button" data-database-action="stop">${TEXT.stop}</button>`,
            );
            stop.disabled = running.stopping;
            stop.textContent = running.stopping ? TEXT.stopping : TEXT.stop;
            stop.addEventListener('click', () => stopRestore(profileId, running));
            restore.after(stop);
        }
        if (running.payload) {
            showDatabaseRowProgress(row, running.payload);
        } else {
            showRowProgress(row);
        }
    }

    function endRunningRestore(row, running) {
        row.querySelector('[data-database-action="stop"]')?.remove();
        const item = row.querySelector(`.database-restore-point[data-snapshot-key="${cssEscape(running.key)}"]`);
        const restore = item?.querySelector('[data-database-action="restore"]');
        if (restore) {
            restore.disabled = false;
            restore.textContent = TEXT.restore;
        }
        hideDatabaseRowProgress(row);
    }

    async function restorePoint(profile, point) {
        const question =
            `Import this restore point into ${connectionLabel(profile.connectionUrl)}? Existing objects may be ` +
            'replaced. A stopped or failed SQL import can leave partial database changes, so keep a current safety backup.';
        if ((await ask(question, { title: TEXT.restoreTitle, kind: 'warning' })) !== true) {
            return;
        }
        const running = { key: point.key, stopping: false, payload: null };
        runningRestores.set(profile.id, running);
        const drawn = databaseRow(profile.id);
        if (drawn) {
            drawRunningRestore(drawn, profile.id, running);
        }
        try {
            await invoke('cmd_restore_database_backup', { profileId: profile.id, snapshotId: point.key });
        } catch (error) {
            root.HoardlineSession.handleRepositoryError(error);
        } finally {
            // The list may have been redrawn meanwhile, so the row is looked up again.
            if (runningRestores.get(profile.id) === running) {
                runningRestores.delete(profile.id);
                const row = databaseRow(profile.id);
                if (row) {
                    endRunningRestore(row, running);
                }
            }
        }
    }

    async function stopRestore(profileId, running) {
        const stopButton = () => databaseRow(profileId)?.querySelector('[data-database-action="stop"]');
        const show = (stopping) => {
            running.stopping = stopping;
            const stop = stopButton();
            if (stop) {
                stop.disabled = stopping;
                stop.textContent = stopping ? TEXT.stopping : TEXT.stop;
            }
        };
        show(true);
        try {
            await invoke('cmd_cancel_restore', { key: running.key });
        } catch (error) {
            toasts.show(TEXT.stopFailed + friendlyError(error), 'error');
            if (runningRestores.get(profileId) === running) {
                show(false);
            }
        }
    }

    // ---- Events ----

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

    // The events name their profile: its own ending event ends the run the row shows, whatever other runs do;
    // the command's answer, which follows, still reports its failure.
    function handleDatabaseProgress(payload) {
        const profileId = payload?.profileId;
        const running = backupRunning(profileId);
        const ending = isEndingStage(payload?.stage);
        if (running) {
            running.payload = payload;
            running.ended = ending;
        }
        const row = databaseRow(profileId);
        if (row) {
            showDatabaseRowProgress(row, payload);
        }
        if (!ending) {
            return;
        }
        if (payload.stage === 'done' && navigation.activePageName() === 'databases') {
            setTimeout(() => pages.load('databases'), DATABASE_RELOAD_MS);
        } else if (row) {
            drawFreeBackup(row, profileId);
        }
    }

    function handleDatabaseRestoreProgress(payload) {
        const profileId = payload?.profileId;
        const running = runningRestores.get(profileId);
        if (running && !isEndingStage(payload?.stage)) {
            running.payload = payload;
        }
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

    function wire() {
        byId('btn-add-database').addEventListener('click', () => openDatabaseSetup());
        setup.wire();
    }

    pages.register({
        name: 'databases',
        vaultScope: 'managed',
        reloadsOnWorkspaceSwitch: true,
        wire,
        load: loadDatabaseProfiles,
        reset() {
            databaseProfiles = [];
            runningRestores.clear();
            setup.closeDatabaseSetup();
            byId('database-list').replaceChildren();
        },
        events: {
            'database-progress': handleDatabaseProgress,
            'database-restore-progress': handleDatabaseRestoreProgress,
        },
    });

    root.HoardlineDatabases = Object.freeze({
        loadDatabaseProfiles,
        openDatabaseSetup,
        rules: Object.freeze({ ...setup.rules, connectionLabel, scopeLabel, scheduleLabel }),
    });
})(globalThis);
