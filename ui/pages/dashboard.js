// The Dashboard. Its cleanup badge comes later; the storage-cleanup events already keep its state, which the
// Dashboard's load will draw from.
(function (root) {
    'use strict';

    const { byId, setHidden } = root.HoardlineDom;
    const { eventMessage } = root.HoardlineProgress;
    const { friendlyError } = root.HoardlineMessages;
    const toasts = root.HoardlineToasts;
    const pages = root.HoardlinePages;
    const navigation = root.HoardlineNavigation;

    const DASHBOARD_RELOAD_MS = 1200;
    const TEXT = Object.freeze({
        cleanupPending: 'Cleanup pending',
        cleanupCompleted: 'Deleted storage cleanup completed',
    });

    let storageCleanupPending = false;

    function setStorageCleanupState(pending, message) {
        const badge = byId('cleanup-state');
        const label = byId('cleanup-state-text');
        if (badge) {
            setHidden(badge, !pending);
        }
        if (label) {
            label.textContent = pending ? message || TEXT.cleanupPending : '';
        }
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

    pages.register({
        name: 'dashboard',
        load: () => root.HoardlineVaultSwitcher.loadAccountWorkspaces(),
        events: { 'storage-cleanup': handleStorageCleanup },
    });

    root.HoardlineDashboard = Object.freeze({ storageCleanupPending: () => storageCleanupPending });
})(globalThis);
