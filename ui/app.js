// The start sequence, once every script before it has registered: navigation and the session first, then every
// page's wiring and events, then the session check that opens the sign-in view or the app.
(function (root) {
    'use strict';

    async function startPage() {
        root.HoardlineNavigation.wire();
        root.HoardlineSession.wire();
        root.HoardlinePages.start();
        await root.HoardlineSession.checkAuthStatus();
    }

    if (document.readyState === 'loading') {
        document.addEventListener('DOMContentLoaded', startPage, { once: true });
    } else {
        startPage();
    }
})(globalThis);
