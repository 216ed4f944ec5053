// The two views (sign-in and app) and the page shown in the app. A customer-owned vault has no Databases, Quick
// backup or Stored backups page; which vault the app works on is the vault model's to say, loaded after this.
(function (root) {
    'use strict';

    const { byId, setHidden } = root.HoardlineDom;
    const { listen } = root.HoardlineBridge;
    const pages = root.HoardlinePages;

    // Whether a customer-owned vault is selected; callers redraw the sidebar with syncVaultContextUi once the
    // selection is settled.
    let customVaultSelected = () => false;

    function scopeBy(isCustomVaultSelected) {
        customVaultSelected = isCustomVaultSelected;
    }

    function showView(name) {
        byId('view-login').classList.toggle('active', name === 'login');
        byId('view-app').classList.toggle('active', name === 'app');
    }

    function activePageName() {
        const section = document.querySelector('.page.active');
        return section ? section.id.replace(/^page-/, '') : null;
    }

    function navigateTo(page) {
        const scope = pages.get(page)?.vaultScope;
        if (scope === undefined) {
            console.warn(`page: no page named ${String(page)}`);
            return;
        }
        const target = customVaultSelected() && scope === 'managed' ? 'profiles' : page;
        for (const section of document.querySelectorAll('.page')) {
            section.classList.toggle('active', section.id === `page-${target}`);
        }
        for (const link of document.querySelectorAll('[data-view]')) {
            link.classList.toggle('active', link.dataset.view === target);
        }
        pages.load(target);
    }

    function syncVaultContextUi() {
        const managedOnlyHidden = customVaultSelected();
        for (const link of document.querySelectorAll('[data-vault-scope="managed"]')) {
            setHidden(link.closest('li') ?? link, managedOnlyHidden);
        }
    }

    function setWorkspaceMenuOpen(open) {
        setHidden(byId('workspace-menu'), !open);
        byId('workspace-trigger').setAttribute('aria-expanded', String(open));
    }

    // The vault menu closes; the switcher clears the vault selection in its own reset and redraws the sidebar.
    function reset() {
        syncVaultContextUi();
        setWorkspaceMenuOpen(false);
    }

    function wire() {
        for (const link of document.querySelectorAll('.nav-link[data-view]')) {
            link.addEventListener('click', () => navigateTo(link.dataset.view));
        }
        listen('navigate', (page) => navigateTo(page));
    }

    root.HoardlineNavigation = Object.freeze({
        scopeBy,
        showView,
        activePageName,
        navigateTo,
        syncVaultContextUi,
        reset,
        wire,
    });
})(globalThis);
