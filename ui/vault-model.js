// Which vault a profile belongs to, the vault list with its counts, and how a vault's place is named. The
// switcher, the vault overview and the vault detail all read vaults through here. Pure; loads in Node too.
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
    });
    root.HoardlineVaultModel = api;
    if (typeof module === 'object' && module && module.exports) {
        module.exports = api;
    }
})(globalThis);
