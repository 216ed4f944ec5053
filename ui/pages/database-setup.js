// The database backup setup panel of the Databases page: connect and test, choose the data, schedule. What
// it learns of the server lives only while the panel is open.
(function (root) {
    'use strict';

    const { invoke } = root.HoardlineBridge;
    const { byId, setHidden, elementFrom, fillSelect, whileBusy } = root.HoardlineDom;
    const { escapeHtml } = root.HoardlineText;
    const { friendlyError } = root.HoardlineMessages;
    const { parseTimes, clampInterval } = root.HoardlineSchedule;
    const toasts = root.HoardlineToasts;
    const pages = root.HoardlinePages;

    const DEFAULT_CONNECTION_URL = 'mysql://root@127.0.0.1:3306';
    const STORED_PASSWORD_MARK = '[stored]';
    const CUSTOM_TOOL = 'custom';
    const TEXT = Object.freeze({
        addTitle: 'Add database backup',
        editTitle: 'Edit database backup',
        newPasswordHelp: 'Leave blank only when the database account has no password.',
        editPasswordHelp: 'Leave blank to keep the password already protected by the system keyring.',
        testRequired: 'A successful connection test is required.',
        testAgain: 'Test the connection again after changing connection details.',
        testToContinue: 'Test the connection to continue.',
        verified: 'The connection is verified. Save when the scope and schedule look right.',
        searching: 'Searching this PC…',
        customPaths: 'Custom executable paths',
        noTools: 'No tools found, enter paths manually',
        manualPaths: 'Enter executable paths manually',
        scanFailed: 'Database tool scan failed: ',
        usersUnsupported: 'This tool does not support portable user and grant exports.',
        usersSupported: 'Exports portable users and grants when the dump tool supports it.',
        needConnection: 'Enter a connection string and choose the database tools.',
        testLabel: 'Test Connection',
        testing: 'Testing…',
        connecting: 'Connecting to the database…',
        noDatabases: 'No user databases were returned.',
        chooseTablesDatabase: 'Load tables for the selected database.',
        testBeforeTables: 'Test the connection again before loading tables.',
        chooseDatabase: 'Choose a database first.',
        loadTables: 'Load tables',
        loading: 'Loading…',
        loadingTables: 'Loading tables…',
        noTables: 'No tables or views found.',
        manualOnly: 'Leave blank for a manual-only database backup.',
        testBeforeSave: 'Test the current connection before saving.',
        needName: 'Enter a name for this database backup.',
        needDatabase: 'Select at least one database.',
        needTables: 'Choose a database and at least one table.',
        nothingToFreeze: 'No user databases are available to freeze in this backup scope.',
        save: 'Save Database Backup',
        saving: 'Saving…',
        updated: 'Database backup updated.',
        created: 'Database backup created.',
    });

    // Lives as long as the panel, never written to disk.
    let databaseTools = [];
    let databaseConnectionResult = null;
    let databaseConnectionFingerprint = null;
    let databaseSelectedDatabases = new Set();
    let databaseSelectedTables = new Set();

    const field = (id) => byId(id).value;
    const trimmed = (id) => byId(id).value.trim();
    const plural = (count, one, many) => `${count} ${count === 1 ? one : many}`;

    // ---- Pure rules ----

    // The schedule as sent: null without times, else the JSON text of { times, intervalDays }.
    function scheduleValue(timesText, intervalText) {
        if (String(timesText ?? '').trim() === '') {
            return { value: null };
        }
        const { times, invalid } = parseTimes(timesText);
        if (invalid !== null) {
            return { error: `Invalid time "${invalid}". Use HH:MM in 24-hour time.` };
        }
        const intervalDays = clampInterval(intervalText);
        return { value: JSON.stringify({ times, intervalDays }), times, intervalDays };
    }

    function utcOfLocalTime(time, today = new Date()) {
        const [hour, minute] = time.split(':').map(Number);
        const moment = new Date(today.getFullYear(), today.getMonth(), today.getDate(), hour, minute);
        const two = (n) => String(n).padStart(2, '0');
        return `${two(moment.getUTCHours())}:${two(moment.getUTCMinutes())}`;
    }

    function schedulePreview(timesText, intervalText, today) {
        const schedule = scheduleValue(timesText, intervalText);
        if (schedule.error) {
            return schedule.error;
        }
        if (schedule.value === null) {
            return TEXT.manualOnly;
        }
        const times = schedule.times.map((time) => `${time} local (${utcOfLocalTime(time, today)} UTC)`).join(', ');
        return `${times} · every ${schedule.intervalDays} ${schedule.intervalDays === 1 ? 'day' : 'days'}`;
    }

    function listOf(value) {
        return Array.isArray(value) ? value : [];
    }

    function parsedSchedule(schedule) {
        if (schedule === null || schedule === undefined || schedule === '') {
            return null;
        }
        try {
            const value = typeof schedule === 'string' ? JSON.parse(schedule) : schedule;
            return value && typeof value === 'object' ? value : undefined;
        } catch {
            return undefined;
        }
    }

    // ---- The panel ----

    function passwordToSend() {
        const password = field('database-password');
        return byId('database-profile-id').value !== '' && password === '' ? null : password;
    }

    function editedProfileId() {
        return byId('database-profile-id').value || null;
    }

    function currentFingerprint() {
        const password = field('database-password');
        return JSON.stringify([
            editedProfileId(),
            trimmed('database-connection-url'),
            editedProfileId() !== null && password === '' ? STORED_PASSWORD_MARK : password,
            trimmed('database-dump-executable'),
            trimmed('database-client-executable'),
        ]);
    }

    function testIsCurrent() {
        return databaseConnectionResult !== null && databaseConnectionFingerprint === currentFingerprint();
    }

    function setStatus(text, kind = 'neutral') {
        const line = byId('database-test-status');
        line.textContent = text;
        line.dataset.kind = kind;
    }

    function setTestedSteps(shown) {
        setHidden(byId('database-step-data'), !shown);
        setHidden(byId('database-step-schedule'), !shown);
        byId('btn-database-save').disabled = !shown;
    }

    function invalidateTest() {
        databaseConnectionResult = null;
        databaseConnectionFingerprint = null;
        setTestedSteps(false);
        byId('database-save-help').textContent = TEXT.testAgain;
        setStatus(TEXT.testToContinue);
    }

    function chosenTool() {
        return databaseTools.find((tool) => tool.id === field('database-tool')) ?? null;
    }

    function updateUsersOption() {
        const tool = chosenTool();
        const supported = tool === null ? true : tool.supportsUserGrants === true;
        const box = byId('database-include-users');
        if (!supported) {
            box.checked = false;
        }
        box.disabled = !supported;
        byId('database-users-note').textContent = supported ? TEXT.usersSupported : TEXT.usersUnsupported;
    }

    function copyToolPaths(tool) {
        byId('database-dump-executable').value = tool.dumpExecutable ?? '';
        byId('database-client-executable').value = tool.clientExecutable ?? '';
    }

    async function loadDatabaseTools({ force = false, keepDumpPath } = {}) {
        const keep = keepDumpPath ?? trimmed('database-dump-executable');
        const select = byId('database-tool');
        select.disabled = true;
        fillSelect(select, [{ value: '', label: TEXT.searching }]);
        try {
            if (force || databaseTools.length === 0) {
                const found = await invoke('cmd_discover_database_tools');
                databaseTools = listOf(found).filter((tool) => tool && typeof tool.id === 'string');
            }
            const options = databaseTools.map((tool) => ({ value: tool.id, label: `${tool.label} · ${tool.version}` }));
            const match = keep ? databaseTools.find((tool) => tool.dumpExecutable === keep) : undefined;
            if (keep && !match) {
                options.push({ value: CUSTOM_TOOL, label: TEXT.customPaths });
            } else if (!keep && databaseTools.length === 0) {
                options.push({ value: CUSTOM_TOOL, label: TEXT.noTools });
            }
            fillSelect(select, options);
            databaseTools.forEach((tool, index) => {
                select.options[index].title = tool.version ?? '';
            });
            if (keep && !match) {
                select.value = CUSTOM_TOOL;
            } else if (match) {
                select.value = match.id;
            } else if (databaseTools.length > 0) {
                select.value = databaseTools[0].id;
                copyToolPaths(databaseTools[0]);
            } else {
                select.value = CUSTOM_TOOL;
                byId('database-paths').open = true;
            }
            updateUsersOption();
        } catch (error) {
            fillSelect(select, [{ value: CUSTOM_TOOL, label: TEXT.manualPaths }]);
            byId('database-paths').open = true;
            updateUsersOption();
            toasts.show(TEXT.scanFailed + friendlyError(error), 'error');
        } finally {
            select.disabled = false;
        }
    }

    function applyChosenTool() {
        const tool = chosenTool();
        if (tool) {
            copyToolPaths(tool);
        } else {
            byId('database-paths').open = true;
        }
        updateUsersOption();
        invalidateTest();
    }

    function scope() {
        return field('database-scope');
    }

    function showScopePanel() {
        for (const name of ['all', 'databases', 'tables']) {
            setHidden(byId(`database-scope-${name}`), scope() !== name);
        }
    }

    function checkItem(name, checked, kind) {
        return elementFrom(
            `<label class="check-item" title="${escapeHtml(name)}"><input class="checkbox" type="checkbox" ` +
                `data-check-kind="${kind}" value="${escapeHtml(name)}"${checked ? ' checked' : ''}>` +
                `<span>${escapeHtml(name)}</span></label>`,
        );
    }

    function drawCheckLists() {
        const databases = listOf(databaseConnectionResult?.databases);
        const list = byId('database-database-list');
        if (databases.length === 0) {
            list.textContent = TEXT.noDatabases;
        } else {
            list.replaceChildren(
                ...databases.map((name) => checkItem(name, databaseSelectedDatabases.has(name), 'database')),
            );
        }
        const select = byId('database-table-database');
        const previous = select.value;
        fillSelect(select, databases.map((name) => ({ value: name, label: name })));
        const firstTicked = databases.find((name) => databaseSelectedDatabases.has(name));
        const chosen = [previous, firstTicked, databases[0]].find((name) => name && databases.includes(name));
        if (chosen !== undefined) {
            select.value = chosen;
        }
        showScopePanel();
    }

    function testConnection() {
        const url = trimmed('database-connection-url');
        const dump = trimmed('database-dump-executable');
        const client = trimmed('database-client-executable');
        if (url === '' || dump === '' || client === '') {
            toasts.show(TEXT.needConnection, 'error');
            return Promise.resolve();
        }
        const fingerprint = currentFingerprint();
        setStatus(TEXT.connecting);
        return whileBusy(
            byId('btn-database-test'),
            async () => {
                try {
                    const result = await invoke('cmd_test_database_connection', {
                        connectionUrl: url,
                        password: passwordToSend(),
                        dumpExecutable: dump,
                        clientExecutable: client,
                        profileId: editedProfileId(),
                    });
                    databaseConnectionResult = result ?? { databases: [] };
                    databaseConnectionFingerprint = fingerprint;
                    const count = listOf(databaseConnectionResult.databases).length;
                    setStatus(
                        `Connected to ${databaseConnectionResult.serverVersion ?? ''}. ` +
                            `${plural(count, 'user database', 'user databases')} found.`,
                        'success',
                    );
                    setTestedSteps(true);
                    byId('database-save-help').textContent = TEXT.verified;
                    drawCheckLists();
                } catch (error) {
                    databaseConnectionResult = null;
                    databaseConnectionFingerprint = null;
                    setStatus(friendlyError(error), 'error');
                    setTestedSteps(false);
                }
            },
            { busyText: TEXT.testing, idleText: TEXT.testLabel },
        );
    }

    function loadTables() {
        if (!testIsCurrent()) {
            toasts.show(TEXT.testBeforeTables, 'error');
            return Promise.resolve();
        }
        const database = field('database-table-database');
        if (!database) {
            toasts.show(TEXT.chooseDatabase, 'error');
            return Promise.resolve();
        }
        const list = byId('database-table-list');
        list.textContent = TEXT.loadingTables;
        return whileBusy(
            byId('btn-database-load-tables'),
            async () => {
                try {
                    const names = listOf(
                        await invoke('cmd_list_database_tables', {
                            connectionUrl: trimmed('database-connection-url'),
                            password: passwordToSend(),
                            clientExecutable: trimmed('database-client-executable'),
                            profileId: editedProfileId(),
                            database,
                        }),
                    );
                    if (names.length === 0) {
                        list.textContent = TEXT.noTables;
                    } else {
                        list.replaceChildren(
                            ...names.map((name) => checkItem(name, databaseSelectedTables.has(name), 'table')),
                        );
                    }
                } catch (error) {
                    list.textContent = friendlyError(error);
                }
            },
            { busyText: TEXT.loading, idleText: TEXT.loadTables },
        );
    }

    function updateSchedulePreview() {
        byId('database-schedule-preview').textContent = schedulePreview(
            field('database-times'),
            field('database-interval'),
        );
    }

    // The typed password goes with the panel: it must not wait, hidden, for the next opening or the next account.
    function closeDatabaseSetup() {
        setHidden(byId('database-setup'), true);
        byId('database-password').value = '';
        databaseConnectionResult = null;
        databaseConnectionFingerprint = null;
        databaseSelectedDatabases = new Set();
        databaseSelectedTables = new Set();
    }

    async function openDatabaseSetup(profile = null) {
        const form = byId('database-setup');
        form.reset();
        databaseConnectionResult = null;
        databaseConnectionFingerprint = null;
        databaseSelectedDatabases = new Set(listOf(profile?.databases));
        databaseSelectedTables = new Set(listOf(profile?.tables));
        byId('database-profile-id').value = profile?.id ?? '';
        byId('database-setup-title').textContent = profile ? TEXT.editTitle : TEXT.addTitle;
        byId('database-name').value = profile?.name ?? '';
        byId('database-connection-url').value = profile ? profile.connectionUrl ?? '' : DEFAULT_CONNECTION_URL;
        byId('database-password').value = '';
        byId('database-password-help').textContent = profile ? TEXT.editPasswordHelp : TEXT.newPasswordHelp;
        byId('database-dump-executable').value = profile?.dumpExecutable ?? '';
        byId('database-client-executable').value = profile?.clientExecutable ?? '';
        byId('database-include-new').checked = profile ? profile.includeNewDatabases !== false : true;
        byId('database-include-create').checked = profile ? profile.includeCreateStatements !== false : true;
        byId('database-include-users').checked = profile ? profile.includeUsersAndGrants === true : false;
        byId('database-scope').value = ['all', 'databases', 'tables'].includes(profile?.selectionMode)
            ? profile.selectionMode
            : 'all';
        byId('database-times').value = '';
        byId('database-interval').value = '1';
        const schedule = parsedSchedule(profile?.schedule);
        if (schedule) {
            byId('database-times').value = listOf(schedule.times).join(', ');
            byId('database-interval').value = String(schedule.intervalDays ?? 1);
        }
        byId('database-database-list').replaceChildren();
        byId('database-table-list').textContent = TEXT.chooseTablesDatabase;
        fillSelect(byId('database-table-database'), []);
        setTestedSteps(false);
        byId('database-save-help').textContent = TEXT.testRequired;
        setStatus(TEXT.testToContinue);
        setHidden(form, false);
        const keep = profile?.dumpExecutable || undefined;
        await loadDatabaseTools({ keepDumpPath: keep ?? '' });
        if (keep && !databaseTools.some((tool) => tool.dumpExecutable === keep)) {
            byId('database-dump-executable').value = profile.dumpExecutable;
            byId('database-client-executable').value = profile.clientExecutable ?? '';
        }
        showScopePanel();
        updateSchedulePreview();
        form.scrollIntoView({ block: 'start' });
    }

    // The form's own constraints, checked by the page so that each failure reads as one toast. A missing name
    // reads as the page's own text, not the browser's.
    function formProblem() {
        if (trimmed('database-name') === '') {
            return TEXT.needName;
        }
        const required = ['database-name', 'database-connection-url', 'database-dump-executable', 'database-client-executable'];
        const missing = required.map(byId).find((input) => !input.checkValidity() || input.value.trim() === '');
        if (missing) {
            return missing.validationMessage || `${missing.labels?.[0]?.textContent ?? 'A field'} is required.`;
        }
        const interval = byId('database-interval');
        if (!interval.checkValidity()) {
            return `Repeat every: ${interval.validationMessage}`;
        }
        return null;
    }

    function selectionToSave() {
        const mode = scope();
        if (mode === 'databases') {
            const databases = [...databaseSelectedDatabases];
            return databases.length === 0 ? { error: TEXT.needDatabase } : { mode, databases, tables: [] };
        }
        if (mode === 'tables') {
            const database = field('database-table-database');
            const tables = [...databaseSelectedTables];
            return !database || tables.length === 0
                ? { error: TEXT.needTables }
                : { mode, databases: [database], tables };
        }
        if (!byId('database-include-new').checked) {
            const databases = listOf(databaseConnectionResult?.databases);
            return databases.length === 0 ? { error: TEXT.nothingToFreeze } : { mode, databases, tables: [] };
        }
        return { mode, databases: [], tables: [] };
    }

    function saveDatabaseProfile(event) {
        event?.preventDefault();
        const problem = formProblem();
        if (problem) {
            toasts.show(problem, 'error');
            return Promise.resolve();
        }
        if (!testIsCurrent()) {
            toasts.show(TEXT.testBeforeSave, 'error');
            invalidateTest();
            return Promise.resolve();
        }
        const name = trimmed('database-name');
        const selection = selectionToSave();
        if (selection.error) {
            toasts.show(selection.error, 'error');
            return Promise.resolve();
        }
        const schedule = scheduleValue(field('database-times'), field('database-interval'));
        if (schedule.error) {
            toasts.show(schedule.error, 'error');
            return Promise.resolve();
        }
        const request = {
            name,
            connectionUrl: trimmed('database-connection-url'),
            password: passwordToSend(),
            dumpExecutable: trimmed('database-dump-executable'),
            clientExecutable: trimmed('database-client-executable'),
            selectionMode: selection.mode,
            databases: selection.databases,
            tables: selection.tables,
            includeNewDatabases: selection.mode === 'all' && byId('database-include-new').checked,
            includeCreateStatements: byId('database-include-create').checked,
            includeUsersAndGrants: byId('database-include-users').checked,
            schedule: schedule.value,
        };
        const id = editedProfileId();
        const button = byId('btn-database-save');
        return whileBusy(
            button,
            async () => {
                try {
                    if (id) {
                        await invoke('cmd_update_database_profile', { id, ...request, enabled: true });
                        toasts.show(TEXT.updated, 'success');
                    } else {
                        await invoke('cmd_create_database_profile', { ...request, password: request.password ?? '' });
                        toasts.show(TEXT.created, 'success');
                    }
                    closeDatabaseSetup();
                    pages.load('databases');
                } catch (error) {
                    toasts.show(friendlyError(error), 'error');
                }
            },
            { busyText: TEXT.saving, idleText: TEXT.save },
        ).finally(() => {
            // Saving stays possible only while the test still holds.
            button.disabled = !testIsCurrent();
        });
    }

    function rememberTick(event) {
        const box = event.target;
        const kind = box?.dataset?.checkKind;
        const chosen = kind === 'database' ? databaseSelectedDatabases : kind === 'table' ? databaseSelectedTables : null;
        if (chosen) {
            if (box.checked) {
                chosen.add(box.value);
            } else {
                chosen.delete(box.value);
            }
        }
    }

    function wire() {
        byId('btn-database-close').addEventListener('click', closeDatabaseSetup);
        byId('btn-database-cancel').addEventListener('click', closeDatabaseSetup);
        byId('btn-database-scan').addEventListener('click', () => loadDatabaseTools({ force: true }));
        byId('database-tool').addEventListener('change', applyChosenTool);
        for (const id of ['database-connection-url', 'database-password', 'database-dump-executable', 'database-client-executable']) {
            byId(id).addEventListener('input', invalidateTest);
        }
        byId('btn-database-test').addEventListener('click', testConnection);
        byId('database-scope').addEventListener('change', showScopePanel);
        byId('database-table-database').addEventListener('change', () => {
            databaseSelectedTables = new Set();
            byId('database-table-list').textContent = TEXT.chooseTablesDatabase;
        });
        byId('btn-database-load-tables').addEventListener('click', loadTables);
        byId('database-times').addEventListener('input', updateSchedulePreview);
        byId('database-interval').addEventListener('input', updateSchedulePreview);
        byId('database-setup').addEventListener('change', rememberTick);
        byId('database-setup').addEventListener('submit', saveDatabaseProfile);
    }

    root.HoardlineDatabaseSetup = Object.freeze({
        wire,
        openDatabaseSetup,
        closeDatabaseSetup,
        listOf,
        plural,
        parsedSchedule,
        rules: Object.freeze({ scheduleValue, schedulePreview }),
    });
})(globalThis);
