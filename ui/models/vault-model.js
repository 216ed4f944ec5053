// Which vault a profile belongs to, the vault list with its counts, how a vault's place is named, and which
// vault the app works on. It holds the account's workspaces and customer vaults as last listed, and the workspace
// generation. The switcher, the vault overview, the vault detail and the pages all read vaults through here, and
// hear of a change from here rather than from each other. Loads in Node too.
(function (root) {
    'use strict';

    // The managed vault is a permanent destination of the page; its profiles carry no vault id.
    const MANAGED_VAULT_ID = 'cloud-personal';
    const MANAGED_VAULT_LABEL = 'Cloud - Personal';
    const FILESYSTEM = 'filesystem';

    function profileVaultId(profile) {
        return profile?.vault_id || MANAGED_VAULT_ID;
    }

    function profilesInVault(profiles, vaultId) {
        return (profiles ?? []).filter((profile) => profileVaultId(profile) === vaultId);
    }

    function hasSchedule(profile) {
        return typeof profile?.schedule === 'string' && profile.schedule.trim() !== '';
    }

    function isScheduled(profile) {
        return profile?.enabled === true && hasSchedule(profile);
    }

    function countScheduled(list) {
        return list.filter(isScheduled).length;
    }

    // The managed vault first, then the customer vaults in their order, each with its counts.
    function vaultsWithCounts(customVaults, profiles = [], databaseProfiles = []) {
        const managedProfiles = profilesInVault(profiles, MANAGED_VAULT_ID);
        const managed = {
            id: MANAGED_VAULT_ID,
            label: MANAGED_VAULT_LABEL,
            provider: 'hoardline',
            managed: true,
            sourceCount: managedProfiles.length,
            databaseCount: databaseProfiles.length,
            scheduledCount: countScheduled(managedProfiles) + countScheduled(databaseProfiles),
        };
        const custom = (customVaults ?? []).map((vault) => {
            const own = profilesInVault(profiles, vault.id);
            return {
                ...vault,
                managed: false,
                sourceCount: own.length,
                databaseCount: 0,
                scheduledCount: countScheduled(own),
            };
        });
        return [managed, ...custom];
    }

    function currentWorkspace(workspaces) {
        const list = Array.isArray(workspaces) ? workspaces : [];
        return list.find((workspace) => workspace?.current === true) ?? list[0] ?? null;
    }

    // The managed vault is named after the current workspace when that is an organization.
    function managedVaultLabel(workspaces) {
        const current = currentWorkspace(workspaces);
        return current?.kind === 'organization' && current.label ? current.label : MANAGED_VAULT_LABEL;
    }

    function availableVaults(customVaults, workspaces, profiles, databaseProfiles) {
        const label = managedVaultLabel(workspaces);
        return vaultsWithCounts(customVaults, profiles, databaseProfiles).map((vault) =>
            vault.managed ? { ...vault, label } : vault,
        );
    }

    function isExternalDrive(vault) {
        return vault?.provider === FILESYSTEM;
    }

    function vaultLocationLabel(vault) {
        if (isExternalDrive(vault)) {
            return vault.available === false ? 'External drive · Disconnected' : 'External drive · Connected';
        }
        return `${String(vault?.provider ?? '').toUpperCase()} · ${vault?.bucket ?? ''}`;
    }

    // Lives as long as the page, never written to disk. No vault is selected between sessions; the overview
    // open stands in for the selected vault's detail. The generation moves whenever the workspace's state goes
    // (a switch, the end of a session): an answer noted under another belongs to no page state.
    let selectedVaultId = null;
    let vaultManagerOpen = false;
    let accountWorkspaces = [];
    let customVaults = [];
    let workspaceGeneration = 0;
    const listeners = [];

    function workspaces() {
        return accountWorkspaces;
    }

    function listedCustomVaults() {
        return customVaults;
    }

    // Settles the list without telling anyone: the caller redraws what it changed.
    function setCustomVaults(list) {
        customVaults = Array.isArray(list) ? list : [];
    }

    // The vaults as listed, the managed one named after the current workspace, with counts over the profiles.
    function listedVaults(profiles, databaseProfiles) {
        return availableVaults(customVaults, accountWorkspaces, profiles, databaseProfiles);
    }

    function findVault(id) {
        return listedVaults().find((vault) => vault.id === id) ?? null;
    }

    function currentWorkspaceGeneration() {
        return workspaceGeneration;
    }

    function selectedVault() {
        return selectedVaultId;
    }

    function customVaultSelected() {
        return Boolean(selectedVaultId) && selectedVaultId !== MANAGED_VAULT_ID;
    }

    // Settles the selection without telling anyone: the caller redraws what it changed.
    function selectVault(id) {
        selectedVaultId = id;
    }

    function isVaultManagerOpen() {
        return vaultManagerOpen;
    }

    function setVaultManagerOpen(open) {
        vaultManagerOpen = open;
    }

    // Listeners hear each change in the order they subscribed, as { kind, ... }:
    //   chosen { vault }  the user chose a vault; its detail shows while its profiles load
    //   pane              the overview opened or gave way to the detail
    //   manager { add }   the overview opened from the switcher's menu, to add a vault or not
    //   folder { folder } a folder of the managed vault is to open on the Stored backups page
    //   workspace         the workspace changed: everything known of the old one goes
    //   renamed           the vault names changed with the workspace list (the switcher redraws first)
    function onSelectionChange(listener) {
        listeners.push(listener);
    }

    function announce(change) {
        for (const listener of listeners) {
            listener(change);
        }
    }

    function chooseVault(id, vault) {
        selectedVaultId = id;
        vaultManagerOpen = false;
        announce({ kind: 'chosen', vault });
    }

    function showVaultPane(managerOpen) {
        vaultManagerOpen = managerOpen;
        announce({ kind: 'pane' });
    }

    // Once the overview shows: the connector form opens for a new vault, else it closes.
    function vaultManagerOpened(add) {
        announce({ kind: 'manager', add });
    }

    function openManagedFolder(folder) {
        announce({ kind: 'folder', folder });
    }

    function forgetWorkspace() {
        workspaceGeneration += 1;
        customVaults = [];
        selectedVaultId = MANAGED_VAULT_ID;
        vaultManagerOpen = false;
        announce({ kind: 'workspace' });
    }

    // The account's workspaces as listed (an answer without a list counts as empty).
    function showWorkspaces(list) {
        accountWorkspaces = Array.isArray(list) ? list : [];
        announce({ kind: 'renamed' });
    }

    // A session works on the managed vault until another is chosen.
    function startOnManagedVault() {
        if (!selectedVaultId) {
            selectedVaultId = MANAGED_VAULT_ID;
        }
    }

    // The session ended: nothing of its account's vaults stays.
    function resetSelection() {
        workspaceGeneration += 1;
        accountWorkspaces = [];
        customVaults = [];
        selectedVaultId = null;
        vaultManagerOpen = false;
    }

    const api = Object.freeze({
        MANAGED_VAULT_ID,
        MANAGED_VAULT_LABEL,
        profileVaultId,
        profilesInVault,
        isScheduled,
        vaultsWithCounts,
        currentWorkspace,
        managedVaultLabel,
        availableVaults,
        isExternalDrive,
        vaultLocationLabel,
        workspaces,
        customVaults: listedCustomVaults,
        setCustomVaults,
        listedVaults,
        findVault,
        workspaceGeneration: currentWorkspaceGeneration,
        selectedVault,
        customVaultSelected,
        selectVault,
        vaultManagerOpen: isVaultManagerOpen,
        setVaultManagerOpen,
        onSelectionChange,
        chooseVault,
        showVaultPane,
        vaultManagerOpened,
        openManagedFolder,
        forgetWorkspace,
        showWorkspaces,
        startOnManagedVault,
        resetSelection,
    });
    root.HoardlineVaultModel = api;
    if (typeof module === 'object' && module && module.exports) {
        module.exports = api;
    }
})(globalThis);
