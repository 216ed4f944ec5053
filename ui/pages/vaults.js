// Customer-owned vaults on the Profiles page: the connector form that adds one, finding a drive vault's folder
// again, disconnecting a vault, and a vault's restore points with restoring one into a new folder.
(function (root) {
    'use strict';

    const { invoke, ask, pickPaths } = root.HoardlineBridge;
    const { byId, setHidden, elementFrom, whileBusy } = root.HoardlineDom;
    const { escapeHtml, formatBytes } = root.HoardlineText;
    const { friendlyError } = root.HoardlineMessages;
    const connectorForm = root.HoardlineVaultConnectorForm;
    const model = root.HoardlineVaultModel;
    const toasts = root.HoardlineToasts;
    const pages = root.HoardlinePages;
    const switcher = root.HoardlineVaultSwitcher;

    const TEXT = Object.freeze({
        connect: 'Connect and test',
        connecting: 'Connecting…',
        connected: 'Vault connected and tested',
        chooseDriveFolder: 'Choose a folder on the external drive',
        findFolder: 'Find the original vault folder',
        reconnected: 'External drive vault reconnected',
        disconnectTitle: 'Disconnect vault',
        disconnected: 'Vault disconnected. Backups were not deleted.',
        customStorage: 'Customer-owned storage',
        loadingPoints: 'Loading restore points from this vault…',
        pointsIntro:
            'These restore points are read directly from this vault. Choose a folder; Hoardline creates a new restore ' +
            'subfolder inside it.',
        noPoints: 'No restore points in this vault yet.',
        pointsFailed: 'Could not read restore points: ',
        restore: 'Restore',
        restoring: 'Restoring…',
        restoreTitle: 'Restore from this vault',
        restoredTo: 'Restored to ',
        dateUnavailable: 'Date unavailable',
    });

    // Lives as long as the page, never written to disk.
    let visibleSnapshotVaultId = null;
    let snapshotLoadGeneration = 0;

    const form = () => byId('byos-form');

    function forgetRestorePoints() {
        visibleSnapshotVaultId = null;
        snapshotLoadGeneration += 1;
        const area = byId('byos-snapshots');
        setHidden(area, true);
        area.replaceChildren();
    }

    function openConnectorForm() {
        model.showVaultPane(true);
        setHidden(form(), false);
        connectorForm.apply();
        form().scrollIntoView({ block: 'nearest' });
        byId('byos-label').focus();
    }

    function hideConnectorForm() {
        setHidden(form(), true);
    }

    // Back to the first connector with its defaults, hidden.
    function resetConnectorForm() {
        form().reset();
        connectorForm.apply({ providerChanged: true });
        hideConnectorForm();
    }

    function formValues() {
        return {
            label: byId('byos-label').value,
            provider: byId('byos-provider').value,
            endpoint: byId('byos-endpoint').value,
            region: byId('byos-region').value,
            bucket: byId('byos-bucket').value,
            prefix: byId('byos-prefix').value,
            accessKeyId: byId('byos-key-id').value,
            secretAccessKey: byId('byos-secret').value,
        };
    }

    async function addVault() {
        if (!form().reportValidity()) {
            return;
        }
        const input = connectorForm.vaultInput(formValues());
        await whileBusy(
            byId('btn-byos-connect'),
            async () => {
                try {
                    const vault = await invoke('cmd_byos_add_vault', { input });
                    form().reset();
                    connectorForm.apply({ providerChanged: true });
                    hideConnectorForm();
                    const list = model.customVaults().filter((entry) => entry.id !== vault.id);
                    const index = model.customVaults().findIndex((entry) => entry.id === vault.id);
                    if (index >= 0) {
                        list.splice(index, 0, vault);
                    } else {
                        list.push(vault);
                    }
                    model.setCustomVaults(list);
                    switcher.selectVault(vault.id);
                    byId('vault-detail-title').focus();
                    toasts.show(TEXT.connected, 'success');
                    await pages.get('profiles').load();
                } catch (error) {
                    toasts.show(error, 'error');
                } finally {
                    // The secret never stays in the form after an attempt.
                    byId('byos-secret').value = '';
                }
            },
            { busyText: TEXT.connecting, idleText: TEXT.connect },
        );
    }

    async function chooseDriveFolder() {
        const [folder] = await pickPaths({ directory: true, title: TEXT.chooseDriveFolder });
        if (folder) {
            byId('byos-endpoint').value = folder;
        }
    }

    async function relocateVault() {
        const vault = model.customVaults().find((entry) => entry.id === model.selectedVault());
        if (!model.isExternalDrive(vault)) {
            return;
        }
        const [folderPath] = await pickPaths({ directory: true, title: TEXT.findFolder });
        if (!folderPath) {
            return;
        }
        try {
            const moved = await invoke('cmd_byos_relocate_vault', { vaultId: vault.id, folderPath });
            model.setCustomVaults(model.customVaults().map((entry) => (entry.id === moved.id ? moved : entry)));
            toasts.show(TEXT.reconnected, 'success');
            pages.load('profiles');
        } catch (error) {
            toasts.show(error, 'error');
        }
    }

    async function disconnectVault(vaultId) {
        const vault = model.customVaults().find((entry) => entry.id === vaultId);
        if (!vault) {
            return;
        }
        const place = model.isExternalDrive(vault) ? 'drive folder' : 'bucket';
        const yes = await ask(
            `Disconnect ${vault.label} on this PC? Its ${place} and every backup stay untouched. Remove its profiles first.`,
            { title: TEXT.disconnectTitle, kind: 'warning' },
        );
        if (yes !== true) {
            return;
        }
        try {
            await invoke('cmd_byos_remove_vault', { vaultId });
        } catch (error) {
            toasts.show(error, 'error');
            return;
        }
        model.setCustomVaults(model.customVaults().filter((entry) => entry.id !== vaultId));
        if (model.selectedVault() === vaultId) {
            model.selectVault(model.MANAGED_VAULT_ID);
        }
        switcher.renderWorkspaceSwitcher();
        switcher.syncVaultContextUi();
        toasts.show(TEXT.disconnected, 'success');
        pages.load('profiles');
    }

    function pointName(sourcePath) {
        const segments = String(sourcePath ?? '').split(/[/\\]/);
        return segments[segments.length - 1] || 'Backup';
    }

    function pointLine(point) {
        const date = new Date(point.startTime ?? '');
        const when = Number.isNaN(date.getTime()) ? TEXT.dateUnavailable : date.toLocaleString();
        const files = Number(point.fileCount) || 0;
        return `${when} · ${formatBytes(Number(point.size) || 0)} · ${files} ${files === 1 ? 'file' : 'files'}`;
    }

    function pointRow(vaultId, point) {
        const name = escapeHtml(pointName(point.sourcePath));
        const row = elementFrom(`
            <div class="restore-point">
                <div class="restore-point-text">
                    <span class="restore-point-name truncate" title="${name}">${name}</span>
                    <span class="restore-point-line">${escapeHtml(pointLine(point))}</span>
                </div>
                <button class="btn btn-ghost btn-sm" type="button">${TEXT.restore}</button>
            </div>`);
        const button = row.querySelector('button');
        button.addEventListener('click', () => restorePoint(vaultId, point, button));
        return row;
    }

    async function restorePoint(vaultId, point, button) {
        const [folder] = await pickPaths({ directory: true });
        if (!folder) {
            return;
        }
        const yes = await ask(
            `Restore this backup into a new subfolder inside ${folder}? Existing files will not be replaced.`,
            { title: TEXT.restoreTitle },
        );
        if (yes !== true) {
            return;
        }
        await whileBusy(
            button,
            async () => {
                try {
                    const path = await invoke('cmd_byos_restore', { vaultId, snapshotId: point.id, targetPath: folder });
                    toasts.show(TEXT.restoredTo + path, 'success');
                } catch (error) {
                    toasts.show(error, 'error');
                }
            },
            { busyText: TEXT.restoring, idleText: TEXT.restore },
        );
    }

    async function showByosSnapshots(vaultId) {
        const workspaceGeneration = model.workspaceGeneration();
        snapshotLoadGeneration += 1;
        const generation = snapshotLoadGeneration;
        visibleSnapshotVaultId = vaultId;
        const area = byId('byos-snapshots');
        setHidden(area, false);
        area.scrollIntoView({ block: 'nearest' });
        const label = model.customVaults().find((entry) => entry.id === vaultId)?.label ?? TEXT.customStorage;
        area.replaceChildren(
            elementFrom(`<h2 class="card-heading truncate">${escapeHtml(label)} restore points</h2>`),
            elementFrom(`<p class="card-text byos-snapshots-status">${TEXT.loadingPoints}</p>`),
        );
        const current = () =>
            generation === snapshotLoadGeneration &&
            workspaceGeneration === model.workspaceGeneration() &&
            visibleSnapshotVaultId === vaultId &&
            model.selectedVault() === vaultId;
        const status = area.querySelector('.byos-snapshots-status');
        let points;
        try {
            points = await invoke('cmd_byos_list_snapshots', { vaultId });
        } catch (error) {
            if (current()) {
                status.textContent = TEXT.pointsFailed + friendlyError(error);
            }
            return;
        }
        if (!current()) {
            return;
        }
        const list = Array.isArray(points) ? [...points] : [];
        status.textContent = list.length > 0 ? TEXT.pointsIntro : TEXT.noPoints;
        list.sort((a, b) => {
            const left = String(a.startTime ?? '');
            const right = String(b.startTime ?? '');
            return left < right ? 1 : left > right ? -1 : 0;
        });
        const rows = elementFrom('<div class="restore-points"></div>');
        rows.append(...list.map((point) => pointRow(vaultId, point)));
        area.append(rows);
    }

    function wire() {
        byId('btn-byos-open').addEventListener('click', openConnectorForm);
        byId('byos-provider').addEventListener('change', () => connectorForm.apply({ providerChanged: true }));
        byId('btn-byos-choose-folder').addEventListener('click', chooseDriveFolder);
        form().addEventListener('submit', (event) => {
            event.preventDefault();
            addVault();
        });
        byId('btn-byos-cancel').addEventListener('click', () => {
            resetConnectorForm();
            byId('btn-byos-open').focus();
        });
        byId('btn-vault-relocate').addEventListener('click', relocateVault);
        byId('btn-custom-vault-restore').addEventListener('click', () => {
            switcher.showSelectedVault();
            showByosSnapshots(model.selectedVault());
        });
        connectorForm.apply({ providerChanged: true });
    }

    function reset() {
        forgetRestorePoints();
        resetConnectorForm();
    }

    // The switcher changes the selection; the restore points and the connector form follow it.
    model.onSelectionChange((change) => {
        if (change.kind === 'chosen') {
            forgetRestorePoints();
        } else if (change.kind === 'manager') {
            if (change.add) {
                openConnectorForm();
            } else {
                hideConnectorForm();
            }
        } else if (change.kind === 'workspace') {
            forgetRestorePoints();
            resetConnectorForm();
        }
    });

    root.HoardlineVaults = Object.freeze({
        wire,
        reset,
        openConnectorForm,
        hideConnectorForm,
        resetConnectorForm,
        forgetRestorePoints,
        disconnectVault,
        showByosSnapshots,
        visibleSnapshotVaultId: () => visibleSnapshotVaultId,
    });
})(globalThis);
