// The switcher in the sidebar's corner: which vault the app works on, and which workspace of the account. A
// vault is chosen in the page alone; a workspace switch asks the back end and then forgets the old workspace.
// Also the Dashboard's card for a customer-owned vault. The selection, the vault list and the workspaces are the
// vault model's: the switcher, the Profiles page and the vault views hear of their changes from there.
(function (root) {
    'use strict';

    const { invoke } = root.HoardlineBridge;
    const { byId, setHidden } = root.HoardlineDom;
    const { escapeHtml, cssEscape } = root.HoardlineText;
    const { friendlyError } = root.HoardlineMessages;
    const model = root.HoardlineVaultModel;
    const toasts = root.HoardlineToasts;
    const pages = root.HoardlinePages;
    const navigation = root.HoardlineNavigation;
    const session = root.HoardlineSession;

    const { MANAGED_VAULT_ID } = model;
    const TEXT = Object.freeze({
        personal: 'Personal',
        cloud: 'Hoardline Cloud',
        vaults: 'Vaults',
        addVault: 'Add vault',
        manageVaults: 'Manage vaults',
        switchAccount: 'Switch account',
        vaultFallback: 'Vault',
        dashboard: 'Dashboard',
        connecting: 'Connecting to your storage…',
        storageYouControl: ' · Storage you control',
        loadingProfiles: 'Loading profiles…',
        couldNotLoadProfiles: 'Could not load profiles: ',
        switchedTo: 'Switched to ',
        switchFailed: 'Could not switch workspace: ',
    });
    const ICONS = Object.freeze({
        person: '<svg class="workspace-icon" viewBox="0 0 24 24" aria-hidden="true"><circle cx="12" cy="8" r="4"/><path d="M4 21c0-4.4 3.6-7 8-7s8 2.6 8 7"/></svg>',
        building:
            '<svg class="workspace-icon" viewBox="0 0 24 24" aria-hidden="true"><rect x="4" y="3" width="12" height="18" rx="1.5"/><path d="M16 9h3.5a.5.5 0 0 1 .5.5V21H16"/><path d="M8 7h4M8 11h4M8 15h4"/></svg>',
        storage:
            '<svg class="workspace-icon" viewBox="0 0 24 24" aria-hidden="true"><rect x="3" y="4" width="18" height="7" rx="1.5"/><rect x="3" y="13" width="18" height="7" rx="1.5"/><path d="M7 7.5h.01M7 16.5h.01"/></svg>',
        add: '<svg class="workspace-icon" viewBox="0 0 24 24" aria-hidden="true"><path d="M12 5v14M5 12h14"/></svg>',
        manage:
            '<svg class="workspace-icon" viewBox="0 0 24 24" aria-hidden="true"><path d="M4 7h10M18 7h2M4 17h4M12 17h8"/><circle cx="16" cy="7" r="2"/><circle cx="10" cy="17" r="2"/></svg>',
    });

    // Lives as long as the page, never written to disk.
    let workspaceSwitchInProgress = false;

    // Which pages the sidebar offers follows the selected vault.
    navigation.scopeBy(model.customVaultSelected);

    const menu = () => byId('workspace-menu');
    const trigger = () => byId('workspace-trigger');

    function currentWorkspace() {
        return model.currentWorkspace(model.workspaces());
    }

    function workspaceIcon(workspace) {
        return workspace?.kind === 'organization' ? ICONS.building : ICONS.person;
    }

    function vaultSecondLine(vault) {
        return vault.managed ? TEXT.cloud : model.vaultLocationLabel(vault);
    }

    // Which option has the focus, so that a redraw can give it back.
    function focusedOptionKey() {
        const focused = document.activeElement;
        return focused && menu().contains(focused) ? focused.dataset.key ?? null : null;
    }

    function optionMarkup(key, attributes, icon, label, secondLine, { checked = null, disabled = false } = {}) {
        const role = checked === null ? 'menuitem' : 'menuitemradio';
        const checkedAttr = checked === null ? '' : ` aria-checked="${checked}"`;
        return `
            <button class="workspace-option${checked ? ' checked' : ''}" type="button" role="${role}"
                    data-key="${escapeHtml(key)}" ${attributes}${checkedAttr}${disabled ? ' disabled' : ''}>
                ${icon}
                <span class="workspace-lines">
                    <span class="workspace-label">${escapeHtml(label)}</span>
                    ${secondLine === null ? '' : `<span class="workspace-kind">${escapeHtml(secondLine)}</span>`}
                </span>
                ${checked ? '<span class="workspace-check" aria-hidden="true">✓</span>' : ''}
            </button>`;
    }

    function renderWorkspaceSwitcher() {
        const vaults = model.listedVaults();
        const active = vaults.find((vault) => vault.id === model.selectedVault()) ?? vaults[0];
        const current = currentWorkspace();
        if (active.managed) {
            byId('workspace-current-label').textContent = current?.label || TEXT.personal;
            byId('workspace-current-kind').textContent = TEXT.cloud;
        } else {
            byId('workspace-current-label').textContent = active.label;
            byId('workspace-current-kind').textContent = model.vaultLocationLabel(active);
        }

        const remembered = focusedOptionKey();
        const parts = [`<div class="workspace-heading" role="presentation">${TEXT.vaults}</div>`];
        for (const vault of vaults) {
            const icon = vault.managed ? workspaceIcon(current) : ICONS.storage;
            parts.push(
                optionMarkup(`vault:${vault.id}`, `data-vault-id="${escapeHtml(vault.id)}"`, icon, vault.label,
                    vaultSecondLine(vault), { checked: vault === active }),
            );
        }
        parts.push('<div class="workspace-divider" role="separator"></div>');
        parts.push(optionMarkup('action:add', 'data-action="add-vault"', ICONS.add, TEXT.addVault, null));
        parts.push(
            optionMarkup('action:manage', 'data-action="manage-vaults"', ICONS.manage, TEXT.manageVaults, null),
        );
        const others = model.workspaces().filter((workspace) => workspace !== current);
        if (others.length > 0) {
            parts.push('<div class="workspace-divider" role="separator"></div>');
            parts.push(`<div class="workspace-heading" role="presentation">${TEXT.switchAccount}</div>`);
            for (const workspace of others) {
                parts.push(
                    optionMarkup(`workspace:${workspace.id}`, `data-workspace-id="${escapeHtml(workspace.id)}"`,
                        workspaceIcon(workspace), workspace.label, null,
                        { disabled: workspace.available === false || workspaceSwitchInProgress }),
                );
            }
        }
        menu().innerHTML = parts.join('');
        if (remembered !== null) {
            menu().querySelector(`[data-key="${cssEscape(remembered)}"]`)?.focus();
        }
    }

    function enabledOptions() {
        return [...menu().querySelectorAll('.workspace-option:not(:disabled)')];
    }

    function isMenuOpen() {
        return !menu().classList.contains('hidden');
    }

    function setWorkspaceMenuOpen(open) {
        setHidden(menu(), !open);
        trigger().setAttribute('aria-expanded', String(open));
        if (open) {
            (menu().querySelector('.workspace-option.checked') ?? enabledOptions()[0])?.focus();
        }
    }

    function closeMenu() {
        setWorkspaceMenuOpen(false);
    }

    // Which pages and Dashboard parts the selected vault has; the showing page is left to navigation.
    function syncVaultContextUi() {
        navigation.syncVaultContextUi();
        const custom = model.customVaultSelected();
        const vault = custom ? model.findVault(model.selectedVault()) : null;
        setHidden(byId('custom-vault-dashboard'), !custom);
        byId('dashboard-title').textContent = custom ? vault?.label ?? TEXT.vaultFallback : TEXT.dashboard;
        if (custom) {
            byId('custom-vault-dashboard-location').textContent = vault
                ? model.vaultLocationLabel(vault) + TEXT.storageYouControl
                : TEXT.connecting;
        }
    }

    function renderCustomVaultDashboard(profiles, error) {
        const line = byId('custom-vault-dashboard-count');
        if (error !== undefined && error !== null) {
            line.textContent = TEXT.couldNotLoadProfiles + friendlyError(error);
            return;
        }
        const own = model.profilesInVault(profiles, model.selectedVault());
        const scheduled = own.filter(model.isScheduled).length;
        line.textContent = `${own.length} profile${own.length === 1 ? '' : 's'} · ${scheduled} scheduled`;
    }

    function selectVault(id) {
        if (id !== MANAGED_VAULT_ID && !model.customVaults().some((vault) => vault.id === id)) {
            return;
        }
        model.chooseVault(id, model.findVault(id));
        byId('custom-vault-dashboard-count').textContent = TEXT.loadingProfiles;
        closeMenu();
        renderWorkspaceSwitcher();
        syncVaultContextUi();
        navigation.navigateTo('profiles');
    }

    function openVaultManager({ add = false } = {}) {
        closeMenu();
        model.showVaultPane(true);
        navigation.navigateTo('profiles');
        model.vaultManagerOpened(add);
        if (!add) {
            byId('btn-byos-open').focus();
        }
    }

    // The customer vault card's buttons are about the selected vault: an overview left open earlier gives way
    // to its detail, which alone shows restore points.
    function showSelectedVault() {
        model.showVaultPane(false);
        navigation.navigateTo('profiles');
    }

    // Runs the loads of the given pages together and waits for all of them.
    function loadPagesTogether(names) {
        return Promise.allSettled(names.map((name) => Promise.resolve().then(() => pages.get(name)?.load?.())));
    }

    // Everything the page knew of the old workspace goes; the managed vault of the new one is selected.
    function forgetWorkspace() {
        session.workspaceSwitched();
        model.forgetWorkspace();
        renderWorkspaceSwitcher();
        syncVaultContextUi();
        closeMenu();
    }

    async function switchWorkspace(workspaceId) {
        const workspace = model.workspaces().find((entry) => entry.id === workspaceId);
        if (!workspace || workspace === currentWorkspace() || workspace.available === false || workspaceSwitchInProgress) {
            closeMenu();
            return;
        }
        // The session may end while the switch runs: what is left of it then belongs to no page state.
        let generation = model.workspaceGeneration();
        const sessionEnded = () => generation !== model.workspaceGeneration();
        workspaceSwitchInProgress = true;
        renderWorkspaceSwitcher();
        try {
            await invoke('cmd_switch_account_workspace', { workspaceId });
            if (sessionEnded()) {
                return;
            }
            forgetWorkspace();
            generation = model.workspaceGeneration();
            toasts.show(`${TEXT.switchedTo}${workspace.label}.`, 'success');
            await loadPagesTogether(pages.namesWith('reloadsOnWorkspaceSwitch'));
            if (!sessionEnded()) {
                session.warmRepositoryInBackground();
            }
        } catch (error) {
            if (!sessionEnded()) {
                toasts.show(TEXT.switchFailed + friendlyError(error), 'error');
            }
        } finally {
            if (!sessionEnded()) {
                workspaceSwitchInProgress = false;
                renderWorkspaceSwitcher();
            }
        }
    }

    function onOptionClick(option) {
        if (option.disabled) {
            return;
        }
        if (option.dataset.vaultId !== undefined) {
            selectVault(option.dataset.vaultId);
        } else if (option.dataset.workspaceId !== undefined) {
            switchWorkspace(option.dataset.workspaceId);
        } else if (option.dataset.action === 'add-vault') {
            openVaultManager({ add: true });
        } else if (option.dataset.action === 'manage-vaults') {
            openVaultManager();
        }
    }

    function onMenuKey(event) {
        const options = enabledOptions();
        if (options.length === 0) {
            return;
        }
        const index = options.indexOf(document.activeElement);
        // With no option focused, Down starts at the first and Up at the last.
        const moves = {
            ArrowDown: () => options[(index + 1) % options.length],
            ArrowUp: () => options[index < 0 ? options.length - 1 : (index - 1 + options.length) % options.length],
            Home: () => options[0],
            End: () => options[options.length - 1],
        };
        const move = moves[event.key];
        if (move) {
            event.preventDefault();
            move().focus();
        }
    }

    function wire() {
        trigger().addEventListener('click', () => {
            if (!workspaceSwitchInProgress) {
                setWorkspaceMenuOpen(!isMenuOpen());
            }
        });
        menu().addEventListener('click', (event) => {
            const option = event.target.closest('.workspace-option');
            if (option) {
                onOptionClick(option);
            }
        });
        menu().addEventListener('keydown', onMenuKey);
        document.addEventListener('click', (event) => {
            if (isMenuOpen() && !event.target.closest('.workspace-switcher')) {
                closeMenu();
            }
        });
        document.addEventListener('keydown', (event) => {
            if (event.key === 'Escape' && isMenuOpen()) {
                closeMenu();
                trigger().focus();
            }
        });
        byId('btn-custom-vault-sources').addEventListener('click', showSelectedVault);
    }

    function reset() {
        workspaceSwitchInProgress = false;
        model.resetSelection();
        syncVaultContextUi();
    }

    root.HoardlineVaultSwitcher = Object.freeze({
        wire,
        reset,
        renderWorkspaceSwitcher,
        setWorkspaceMenuOpen,
        selectVault,
        openVaultManager,
        showSelectedVault,
        syncVaultContextUi,
        renderCustomVaultDashboard,
        switchWorkspace,
    });

    // The workspace list came with the dashboard load: the names of the vaults and workspaces follow it. This
    // listener subscribes first, so the others hear of the names once the switcher shows them.
    model.onSelectionChange((change) => {
        if (change.kind === 'renamed') {
            renderWorkspaceSwitcher();
            syncVaultContextUi();
        }
    });
})(globalThis);
