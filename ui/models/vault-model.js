// Which vault a profile belongs to, the vault list with its counts, how a vault's place is named, and which
// vault the app works on. The switcher, the vault overview and the vault detail all read vaults through here,
// and hear of a change of the selection from here rather than from each other. Loads in Node too.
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
    // open stands in for the selected vault's detail.
    let selectedVaultId = null;
    let vaultManagerOpen = false;
    const listeners = [];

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
    //   renamed           the vault names changed with the workspace list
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
        selectedVaultId = MANAGED_VAULT_ID;
        vaultManagerOpen = false;
        announce({ kind: 'workspace' });
    }

    function vaultsRenamed() {
        announce({ kind: 'renamed' });
    }

    // A session works on the managed vault until another is chosen.
    function startOnManagedVault() {
        if (!selectedVaultId) {
            selectedVaultId = MANAGED_VAULT_ID;
        }
    }

    function resetSelection() {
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
        vaultsRenamed,
        startOnManagedVault,
        resetSelection,
    });
    root.HoardlineVaultModel = api;
    if (typeof module === 'object' && module && module.exports) {
        module.exports = api;
    }
})(globalThis);
