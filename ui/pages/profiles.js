// The Profiles page. Its cards come later; what the page already does is follow the backup events on every
// showing card and refresh itself while it is in view.
(function (root) {
    'use strict';

    const { byId, setHidden } = root.HoardlineDom;
    const { setProgress } = root.HoardlineProgress;
    const pages = root.HoardlinePages;
    const navigation = root.HoardlineNavigation;
    const session = root.HoardlineSession;

    const PROFILE_REFRESH_INTERVAL_MS = 30000;
    const RUN_NOW = '▶ Run Now';

    // Every showing inline progress of a profile card follows the backup events.
    function updateProfileProgress(percent, text) {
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

    function resetProfileRunUi() {
        for (const area of document.querySelectorAll('.profile-progress')) {
            setHidden(area, true);
        }
        for (const button of document.querySelectorAll('[data-profile-action="run"]')) {
            button.disabled = false;
            button.textContent = RUN_NOW;
        }
    }

    // Never while the profile dialog is open: a reload would redraw the cards under it.
    function refreshVisibleProfiles() {
        const dialog = byId('profile-modal');
        if (
            session.isActive() &&
            navigation.activePageName() === 'profiles' &&
            navigation.selectedVault() &&
            dialog.classList.contains('hidden')
        ) {
            pages.load('profiles');
        }
    }

    pages.register({
        name: 'profiles',
        wire() {
            window.addEventListener('focus', refreshVisibleProfiles);
            setInterval(refreshVisibleProfiles, PROFILE_REFRESH_INTERVAL_MS);
        },
        reset() {
            setHidden(byId('profile-modal'), true);
        },
    });

    root.HoardlineProfiles = Object.freeze({ updateProfileProgress, resetProfileRunUi });
})(globalThis);
