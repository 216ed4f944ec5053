// The start sequence, once every script before it has registered: navigation and the session first, then every
// page's wiring and events, the updater, then the session check that opens the sign-in view or the app.
(function (root) {
    'use strict';

    async function startPage() {
        root.HoardlineNavigation.wire();
        root.HoardlineSession.wire();
        root.HoardlinePages.start();
        // The first update check must not hold up a remembered sign-in; the six-hourly one starts after it.
        root.HoardlineUpdater.start();
        await root.HoardlineSession.checkAuthStatus();
        root.HoardlineUpdater.startTimer();
    }

    if (document.readyState === 'loading') {
        document.addEventListener('DOMContentLoaded', startPage, { once: true });
    } else {
        startPage();
    }
})(globalThis);
