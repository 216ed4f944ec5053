// The Dashboard: the account, the managed vault's storage usage with its cleanup badge, and shortcuts. While a
// customer-owned vault is selected it shows that vault's card instead.
(function (root) {
    'use strict';

    const { invoke } = root.HoardlineBridge;
    const { byId, setHidden } = root.HoardlineDom;
    const { eventMessage } = root.HoardlineProgress;
    const { errorText, friendlyError, hasErrorKind } = root.HoardlineMessages;
    const { formatBytes } = root.HoardlineText;
    const usageRules = root.HoardlineStorageUsage;
    const toasts = root.HoardlineToasts;
    const pages = root.HoardlinePages;
    const navigation = root.HoardlineNavigation;
    const model = root.HoardlineVaultModel;
    const accountModel = root.HoardlineAccount;

    const DASHBOARD_RELOAD_MS = 1200;
    const TEXT = Object.freeze({
        cleanupPending: 'Cleanup pending',
        cleanupCompleted: 'Deleted storage cleanup completed',
        calculating: 'Calculating…',
        measuring: 'Optimized encrypted storage is being measured',
        sourcePending: 'Source data measurement pending',
        loadFailed: 'Failed to load account: ',
    });

    // The figures as the page first draws them.
    const BLANK_FIGURES = [
        ['usage-backup', '—', 'Optimized encrypted storage; source data is shown separately'],
        ['usage-upload', '0 B', 'Original source bytes backed up this month'],
        ['usage-restore', '0 B', 'Encrypted bytes restored this month'],
    ];

    // Lives as long as the page, never written to disk.
    let storageCleanupPending = false;

    const number = (value) => value.toLocaleString();

    function setStorageCleanupState(pending, message) {
        const badge = byId('cleanup-state');
        const label = byId('cleanup-state-text');
        setHidden(badge, !pending);
        label.textContent = pending ? message || TEXT.cleanupPending : '';
    }

    function handleStorageCleanup(payload) {
        const status = payload?.status;
        const message = eventMessage(payload);
        storageCleanupPending = status === 'pending' || status === 'running';
        setStorageCleanupState(storageCleanupPending, status === 'pending' ? friendlyError(message) : message);
        if (status === 'complete') {
            toasts.show(TEXT.cleanupCompleted, 'success');
            setTimeout(() => {
                if (navigation.activePageName() === 'dashboard') {
                    pages.load('dashboard');
                }
            }, DASHBOARD_RELOAD_MS);
        } else if (status === 'failed') {
            toasts.show(friendlyError(message), 'error');
        }
    }

    function setFigure(id, value, tooltip, meta) {
        const element = byId(id);
        element.textContent = value;
        element.title = tooltip;
        byId(`${id}-meta`).textContent = meta;
    }

    function drawStorageUsed(usage, backups) {
        const stats = usageRules.sourceStatistics(usage);
        const shown = usageRules.customerVisibleUsage(usage, backups);
        const retained =
            stats.snapshotCount === null
                ? 'retained backups'
                : `${number(stats.snapshotCount)} retained ${stats.snapshotCount === 1 ? 'backup' : 'backups'}`;
        const files = stats.fileCount === null ? '' : ` · ${number(stats.fileCount)} files`;
        if (shown === null) {
            setFigure('usage-backup', TEXT.calculating, TEXT.measuring, `${retained}${files}`);
            return;
        }
        const source =
            stats.sourceBytes === null ? TEXT.sourcePending : `${formatBytes(stats.sourceBytes)} source data protected`;
        setFigure(
            'usage-backup',
            formatBytes(shown),
            `${number(shown)} optimized encrypted repository bytes`,
            `${number(shown)} optimized bytes · ${source} · ${retained}${files}`,
        );
    }

    function monthBytes(traffic) {
        const value = Math.trunc(Number(traffic?.used));
        return Number.isFinite(value) && value > 0 ? value : 0;
    }

    function drawTraffic(account) {
        const uploaded = monthBytes(account?.ingress);
        setFigure(
            'usage-upload',
            formatBytes(uploaded),
            `${number(uploaded)} original source bytes backed up this month`,
            `${number(uploaded)} original source bytes backed up this month`,
        );
        const restored = monthBytes(account?.egress);
        setFigure(
            'usage-restore',
            `${formatBytes(restored)} this month`,
            `${number(restored)} encrypted bytes restored this month`,
            `${number(restored)} encrypted bytes restored this month`,
        );
    }

    // The session was rejected: the page leaves it without signing out, so the remembered session (which may
    // hold the only copy of the key that recovers the vault) is kept for a later sign-in.
    async function leaveRejectedSession() {
        try {
            await invoke('cmd_abandon_vault_unlock');
        } catch {
            // The page leaves the session either way.
        }
        root.HoardlineSession.endAuthenticatedSession();
        navigation.showView('login');
    }

    async function loadDashboard() {
        const generation = model.workspaceGeneration();
        const managed = model.selectedVault() === model.MANAGED_VAULT_ID;
        let workspaces;
        let account;
        let backups = null;
        try {
            [workspaces, account, backups] = await Promise.all([
                invoke('cmd_list_account_workspaces'),
                invoke('cmd_get_account'),
                managed
                    ? invoke('cmd_list_backups').then(
                          (listing) => (Array.isArray(listing?.backups) ? listing.backups : null),
                          () => null,
                      )
                    : Promise.resolve(null),
            ]);
        } catch (error) {
            if (generation !== model.workspaceGeneration()) {
                return;
            }
            const text = errorText(error);
            console.warn(`loadDashboard error: ${text}`);
            if (hasErrorKind(text, 'signed_out')) {
                await leaveRejectedSession();
            } else {
                toasts.show(TEXT.loadFailed + text, 'error');
            }
            return;
        }
        if (generation !== model.workspaceGeneration()) {
            return;
        }
        model.showWorkspaces(workspaces?.workspaces);
        accountModel.setAccount(account);
        const email = accountModel.email();
        byId('sidebar-email').textContent = email;
        byId('stat-email').textContent = email;
        byId('stat-email').title = email;
        drawStorageUsed(account?.usage ?? null, backups);
        drawTraffic(account);
        setStorageCleanupState(storageCleanupPending, TEXT.cleanupPending);
        if (usageRules.shouldScheduleCleanup(account?.usage)) {
            Promise.resolve()
                .then(() => invoke('cmd_schedule_storage_cleanup'))
                .catch((error) => console.warn(`Could not schedule storage cleanup: ${errorText(error)}`));
        }
    }

    function goTo(page) {
        return () => navigation.navigateTo(page);
    }

    pages.register({
        name: 'dashboard',
        vaultScope: 'any',
        loadsAtSessionStart: true,
        reloadsOnWorkspaceSwitch: true,
        wire() {
            byId('btn-dashboard-profiles').addEventListener('click', goTo('profiles'));
            byId('btn-dashboard-quick-backup').addEventListener('click', goTo('quick-backup'));
            byId('btn-dashboard-backups').addEventListener('click', goTo('backups'));
        },
        load: loadDashboard,
        // A load still running for the ended session draws nothing, and nothing it drew stays: the next
        // account's failed load shows no figure of this one's.
        reset() {
            accountModel.clear();
            storageCleanupPending = false;
            byId('sidebar-email').textContent = '—';
            byId('stat-email').textContent = '';
            byId('stat-email').title = '';
            for (const [id, value, meta] of BLANK_FIGURES) {
                setFigure(id, value, '', meta);
            }
            setStorageCleanupState(false);
        },
        events: { 'storage-cleanup': handleStorageCleanup },
    });

    root.HoardlineDashboard = Object.freeze({
        storageCleanupPending: () => storageCleanupPending,
        setStorageCleanupState,
        loadDashboard,
    });
})(globalThis);
