// The Stored backups page: the folder cards and the backups of the open folder, deleting, and the new-folder
// and move dialogs. The restore dialog is its own script.
(function (root) {
    'use strict';

    const { invoke, ask } = root.HoardlineBridge;
    const { byId, setHidden, elementFrom, rowFrom, fillSelect, whileBusy } = root.HoardlineDom;
    const { errorText, friendlyError } = root.HoardlineMessages;
    const { escapeHtml } = root.HoardlineText;
    const folders = root.HoardlineFolders;
    const toasts = root.HoardlineToasts;
    const pages = root.HoardlinePages;
    const navigation = root.HoardlineNavigation;
    const session = root.HoardlineSession;
    const model = root.HoardlineVaultModel;
    const backupFolders = root.HoardlineBackupFolders;
    const restoreDialog = root.HoardlineRestoreDialog;

    const { ROOT_FOLDER, plural } = folders;

    const TEXT = Object.freeze({
        rootCrumb: '📂 / (root)',
        crumbPrefix: '📂 ',
        crumbSeparator: '›',
        folderIcon: '📁',
        defaultProfileName: 'Backup profile',
        deleteFolder: 'Delete folder',
        deleteFolderTitle: 'Delete folder and contents',
        loading: 'Loading…',
        noBackupsYet: 'No backups yet',
        folderEmpty: 'This folder is empty',
        noFilesHere: 'No files in this folder',
        restoreBackup: 'Restore backup',
        restoreFromDatabases: 'Restore from the Databases page',
        databaseRestoreHint: 'Open this database connection’s restore points to import the snapshot.',
        moveToFolder: 'Move to folder',
        deleteBackup: 'Delete backup',
        deleteBackupQuestion: 'Delete this backup permanently?',
        deletingBackup: 'Deleting backup…',
        backupDeleted: 'Backup deleted. Storage cleanup queued.',
        deleteFolderFailed: 'Failed to delete folder: ',
        enterFolderName: 'Please enter a folder name',
        createFolderFailed: 'Failed to create folder: ',
        creatingInRoot: 'Creating in / (Root)',
        creatingIn: 'Creating in ',
        moving: 'Moving: ',
        noOtherFolders: 'No other folders available',
        moveLabel: 'Move',
        movingLabel: 'Moving…',
        moved: 'Backup moved successfully',
        moveFailed: 'Failed to move: ',
    });

    let currentFolder = ROOT_FOLDER;
    let moveBackupTarget = null;

    function formatBackupDate(text) {
        const time = Date.parse(text);
        return Number.isNaN(time) ? String(text ?? '') : new Date(time).toLocaleString();
    }

    function navigateToFolder(path) {
        currentFolder = path;
        return loadBackups();
    }

    function renderBreadcrumb(folder) {
        const segments = folders.folderSegments(folder);
        const crumbs = [{ label: TEXT.rootCrumb, path: ROOT_FOLDER }].concat(
            segments.map((segment, i) => ({
                label: TEXT.crumbPrefix + segment,
                path: `/${segments.slice(0, i + 1).join('/')}`,
            })),
        );
        const nav = byId('backups-breadcrumb');
        nav.replaceChildren();
        crumbs.forEach((crumb, i) => {
            if (i > 0) {
                const separator = TEXT.crumbSeparator;
                nav.appendChild(elementFrom(`<span class="breadcrumb-sep" aria-hidden="true">${separator}</span>`));
            }
            const button = document.createElement('button');
            button.type = 'button';
            button.className = 'breadcrumb-segment';
            button.textContent = crumb.label;
            if (i === crumbs.length - 1) {
                button.classList.add('active');
                button.setAttribute('aria-current', 'page');
            }
            button.addEventListener('click', () => navigateToFolder(crumb.path));
            nav.appendChild(button);
        });
    }

    function folderCardElement(card, list, backups) {
        const name = escapeHtml(card.name);
        const profile = card.managed
            ? `<span class="folder-profile">${escapeHtml(card.profileName || TEXT.defaultProfileName)}</span>`
            : '';
        const element = elementFrom(`
            <div class="folder-card glass-card hover-lift-folder">
                <button class="folder-open" type="button" aria-label="Open folder ${name}">
                    <span class="folder-icon" aria-hidden="true">${TEXT.folderIcon}</span>
                    <span class="folder-name" title="${name}">${name}</span>
                    <span class="folder-count">${plural(card.itemCount, 'item')}</span>
                    ${profile}
                </button>
                <button class="folder-delete" type="button" title="${TEXT.deleteFolder}"
                        aria-label="${TEXT.deleteFolder} ${name}">✕</button>
            </div>`);
        element.querySelector('.folder-open').addEventListener('click', () => navigateToFolder(card.path));
        const remove = element.querySelector('.folder-delete');
        remove.addEventListener('click', () => deleteFolder(card, remove, list, backups));
        return element;
    }

    function tableMessageRow(text) {
        return rowFrom(`<tr><td class="empty-state" colspan="4">${escapeHtml(text)}</td></tr>`);
    }

    function backupRowElement(backup, backups) {
        const filename = escapeHtml(backup.filename);
        const badge = folders.versionBadge(backup, backups);
        const badgeMarkup = badge
            ? `<span class="badge version-badge${badge.newest ? ' badge-success' : ''}">${escapeHtml(badge.text)}</span>`
            : '';
        const database = backup.backupKind === 'database';
        const restoreTitle = database ? TEXT.restoreFromDatabases : TEXT.restoreBackup;
        const row = rowFrom(`<tr>
            <td class="backup-name-cell">
                <span class="backup-filename" title="${filename}">${filename}</span>${badgeMarkup}
            </td>
            <td class="backup-size">${escapeHtml(backup.sizeFormatted)}</td>
            <td class="backup-date">${escapeHtml(formatBackupDate(backup.lastModified))}</td>
            <td class="actions-cell"><div class="row-actions">
                <button class="btn btn-ghost btn-icon" type="button" data-action="restore" title="${restoreTitle}"
                        aria-label="${restoreTitle}">↗</button>
                <button class="btn btn-ghost btn-icon" type="button" data-action="move" title="${TEXT.moveToFolder}"
                        aria-label="Move ${filename} to another folder">→</button>
                <button class="btn btn-danger btn-icon" type="button" data-action="delete"
                        title="${TEXT.deleteBackup}" aria-label="${TEXT.deleteBackup} ${filename}">🗑</button>
            </div></td>
        </tr>`);
        const action = (name) => row.querySelector(`[data-action="${name}"]`);
        action('restore').addEventListener('click', () => {
            if (database) {
                navigation.navigateTo('databases');
                toasts.show(TEXT.databaseRestoreHint, 'info');
            } else {
                restoreDialog.openRestoreModal(backup.key, backup.filename);
            }
        });
        action('move').addEventListener('click', () => openMoveModal(backup));
        action('delete').addEventListener('click', () => deleteBackup(backup, row, action('delete')));
        return row;
    }

    function drawBackupsPage(list, backups) {
        const folder = currentFolder;
        renderBreadcrumb(folder);
        const cards = folders.buildSubfolders(folder, list, backups);
        byId('backups-folders').replaceChildren(...cards.map((card) => folderCardElement(card, list, backups)));
        const here = folders.backupsInFolder(folder, backups);
        const body = byId('backups-table-body');
        if (here.length > 0) {
            body.replaceChildren(...here.map((backup) => backupRowElement(backup, backups)));
        } else if (cards.length > 0) {
            body.replaceChildren(tableMessageRow(TEXT.noFilesHere));
        } else {
            const empty = folder === ROOT_FOLDER ? TEXT.noBackupsYet : TEXT.folderEmpty;
            body.replaceChildren(tableMessageRow(empty));
        }
    }

    // A failed folder list still draws the page, with the folders the backups name. An answer that arrives
    // after a workspace switch or the end of the session belongs to a workspace that is gone: it is dropped.
    async function loadBackups() {
        const generation = model.workspaceGeneration();
        const stale = () => generation !== model.workspaceGeneration();
        let backups;
        let list;
        try {
            const listing = await invoke('cmd_list_backups');
            if (stale()) {
                return;
            }
            backups = (Array.isArray(listing?.backups) ? listing.backups : []).filter(
                (backup) => typeof backup === 'object' && backup !== null,
            );
            list = await invoke('cmd_list_folders').then(folders.folderListFrom, () => []);
            if (stale()) {
                return;
            }
            backupFolders.setFolders(list);
        } catch (error) {
            if (stale()) {
                return;
            }
            renderBreadcrumb(currentFolder);
            byId('backups-folders').replaceChildren();
            byId('backups-table-body').replaceChildren(tableMessageRow(friendlyError(error)));
            session.handleRepositoryError(error);
            return;
        }
        drawBackupsPage(list, backups);
    }

    // The row goes at once; the reload after the answer draws the list as the back end has it.
    async function deleteBackup(backup, row, button) {
        const options = { title: TEXT.deleteBackup, kind: 'warning' };
        const yes = await ask(TEXT.deleteBackupQuestion, options);
        if (yes !== true) {
            return;
        }
        button.disabled = true;
        row.remove();
        toasts.show(TEXT.deletingBackup, 'info');
        try {
            await invoke('cmd_delete_backup', { key: backup.key });
            toasts.show(TEXT.backupDeleted, 'success');
        } catch (error) {
            toasts.show(errorText(error), 'error');
        }
        await loadBackups();
    }

    // The button stays disabled after a deletion: the reload replaces its card.
    async function deleteFolder(card, button, list, backups) {
        const question = folders.deleteFolderQuestion(card, list, backups);
        const yes = await ask(question, { title: TEXT.deleteFolderTitle, kind: 'warning' });
        if (yes !== true) {
            return;
        }
        button.disabled = true;
        let result;
        try {
            result = await invoke('cmd_delete_folder', { name: card.path });
        } catch (error) {
            toasts.show(TEXT.deleteFolderFailed + errorText(error), 'error');
            button.disabled = false;
            return;
        }
        toasts.show(folders.deleteFolderDoneText(card.name, result), 'success');
        await loadBackups();
    }

    function openNewFolderModal() {
        byId('new-folder-name').value = '';
        byId('new-folder-location').textContent =
            currentFolder === ROOT_FOLDER ? TEXT.creatingInRoot : TEXT.creatingIn + currentFolder;
        setHidden(byId('new-folder-modal'), false);
        byId('new-folder-name').focus();
    }

    function closeNewFolderModal() {
        setHidden(byId('new-folder-modal'), true);
    }

    function createFolder(event) {
        event.preventDefault();
        const name = byId('new-folder-name').value.trim();
        if (name === '') {
            toasts.show(TEXT.enterFolderName, 'error');
            return Promise.resolve();
        }
        return whileBusy(byId('btn-new-folder-create'), async () => {
            try {
                await invoke('cmd_create_folder', { name, parentFolder: currentFolder });
                toasts.show(`Folder "${name}" created`, 'success');
                closeNewFolderModal();
                loadBackups();
            } catch (error) {
                toasts.show(TEXT.createFolderFailed + errorText(error), 'error');
            }
        });
    }

    function openMoveModal(backup) {
        moveBackupTarget = backup;
        byId('move-backup-filename').textContent = TEXT.moving + String(backup.filename ?? '');
        const options = folders.moveDestinations(currentFolder, backupFolders.list(), backup.profileId);
        const select = byId('move-destination');
        const button = byId('btn-move-confirm');
        if (options.length === 0) {
            fillSelect(select, [{ value: '', label: TEXT.noOtherFolders, disabled: true }]);
        } else {
            fillSelect(select, options);
        }
        button.disabled = options.length === 0;
        button.textContent = TEXT.moveLabel;
        setHidden(byId('move-backup-modal'), false);
    }

    function closeMoveModal() {
        setHidden(byId('move-backup-modal'), true);
        moveBackupTarget = null;
    }

    function moveBackup() {
        const target = moveBackupTarget;
        const destinationFolder = byId('move-destination').value;
        if (!target || destinationFolder === '') {
            return Promise.resolve();
        }
        return whileBusy(
            byId('btn-move-confirm'),
            async () => {
                try {
                    await invoke('cmd_move_backup', { key: target.key, destinationFolder });
                    toasts.show(TEXT.moved, 'success');
                    closeMoveModal();
                    loadBackups();
                } catch (error) {
                    toasts.show(TEXT.moveFailed + errorText(error), 'error');
                }
            },
            { busyText: TEXT.movingLabel, idleText: TEXT.moveLabel },
        );
    }

    // The folders of a workspace that is gone: the next load starts at the root, and "Save to:" offers the root.
    function forgetFolders() {
        currentFolder = ROOT_FOLDER;
        backupFolders.setFolders([]);
    }

    pages.register({
        name: 'backups',
        vaultScope: 'managed',
        reloadsOnWorkspaceSwitch: true,
        wire() {
            byId('btn-refresh-backups').addEventListener('click', loadBackups);
            byId('btn-create-folder').addEventListener('click', openNewFolderModal);
            byId('new-folder-form').addEventListener('submit', createFolder);
            byId('btn-new-folder-cancel').addEventListener('click', closeNewFolderModal);
            byId('btn-move-cancel').addEventListener('click', closeMoveModal);
            byId('btn-move-confirm').addEventListener('click', moveBackup);
            restoreDialog.wire();
        },
        load: loadBackups,
        // Nothing of the account stays on the page; its dialogs close.
        reset() {
            forgetFolders();
            closeNewFolderModal();
            closeMoveModal();
            restoreDialog.closeForSessionEnd();
            byId('backups-breadcrumb').replaceChildren();
            byId('backups-folders').replaceChildren();
            byId('backups-table-body').replaceChildren(tableMessageRow(TEXT.loading));
        },
        events: { 'restore-progress': restoreDialog.handleRestoreProgress },
    });

    model.onSelectionChange((change) => {
        if (change.kind === 'workspace') {
            forgetFolders();
        } else if (change.kind === 'folder') {
            currentFolder = change.folder;
        }
    });

    root.HoardlineStoredBackups = Object.freeze({
        loadBackups,
        currentFolder: () => currentFolder,
        forgetFolders,
        // The folder the next load draws.
        setCurrentFolder(path) {
            currentFolder = path;
        },
    });
})(globalThis);
