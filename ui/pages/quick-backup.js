// The Quick backup page, and the backup events it owns: they also move the global progress bar at the foot of
// the window and the run buttons of the Profiles page.
(function (root) {
    'use strict';

    const { invoke, pickPaths } = root.HoardlineBridge;
    const { byId, setHidden, fillSelect } = root.HoardlineDom;
    const { hasErrorKind } = root.HoardlineMessages;
    const { eventPercent, eventMessage, setProgress, startProgress } = root.HoardlineProgress;
    const { ROOT_FOLDER, quickBackupFolderOptions } = root.HoardlineFolders;
    const toasts = root.HoardlineToasts;
    const pages = root.HoardlinePages;
    const navigation = root.HoardlineNavigation;
    const session = root.HoardlineSession;
    const model = root.HoardlineVaultModel;
    const profileRuns = root.HoardlineProfileRuns;
    const backupFolders = root.HoardlineBackupFolders;

    const GLOBAL_PROGRESS_HIDE_MS = 2000;
    const QUICK_BACKUP_RESET_MS = 2000;
    const TEXT = Object.freeze({
        backupCompleted: 'Backup completed!',
        backupStopped: 'Backup stopped. No cancelled backup was added.',
    });

    let globalProgressHideTimer = null;
    const backupErrorToast = toasts.deferredErrorToast((text) => session.handleRepositoryError(text));

    function showGlobalProgress(percent, text) {
        clearTimeout(globalProgressHideTimer);
        globalProgressHideTimer = null;
        setHidden(byId('global-progress-bar'), false);
        setProgress(
            byId('global-progress-fill'),
            byId('global-progress-pct'),
            byId('global-progress-msg'),
            percent,
            text,
        );
    }

    function hideGlobalProgress() {
        clearTimeout(globalProgressHideTimer);
        globalProgressHideTimer = null;
        setHidden(byId('global-progress-bar'), true);
    }

    function startBackupMode() {
        setHidden(byId('backup-options'), true);
        setHidden(byId('backup-progress-area'), false);
        startProgress(byId('backup-progress-fill'), byId('backup-progress-msg'));
    }

    function resetBackupMode() {
        setHidden(byId('backup-options'), false);
        setHidden(byId('backup-progress-area'), true);
    }

    function leaveBackupMode() {
        resetBackupMode();
        hideGlobalProgress();
    }

    function handleBackupProgress(payload) {
        const stage = payload?.stage;
        const percent = eventPercent(payload?.progress);
        const text = eventMessage(payload);
        setProgress(byId('backup-progress-fill'), null, byId('backup-progress-msg'), percent, text);
        showGlobalProgress(percent, text);
        if (stage === 'done') {
            globalProgressHideTimer = setTimeout(hideGlobalProgress, GLOBAL_PROGRESS_HIDE_MS);
        } else if (stage === 'error' || stage === 'cancelled') {
            hideGlobalProgress();
        }
        profileRuns.updateProfileProgress(percent, text);

        if (stage === 'done') {
            toasts.show(TEXT.backupCompleted, 'success');
            setTimeout(resetBackupMode, QUICK_BACKUP_RESET_MS);
            if (model.selectedVault() === model.MANAGED_VAULT_ID) {
                pages.load('backups');
            }
            // The cards whose own run goes on stay running: the event does not say whose run ended.
            if (navigation.activePageName() === 'profiles') {
                pages.load('profiles');
            } else {
                profileRuns.resetProfileRunUi();
            }
        } else if (stage === 'cancelled') {
            backupErrorToast.cancel();
            resetBackupMode();
            toasts.show(TEXT.backupStopped, 'info');
            profileRuns.resetProfileRunUi();
        } else if (stage === 'error') {
            resetBackupMode();
            backupErrorToast.defer(text);
            profileRuns.resetProfileRunUi();
        }
    }

    // The common end of every manual backup whose command failed.
    function failBackupUi(error) {
        backupErrorToast.cancel();
        hideGlobalProgress();
        resetBackupMode();
        profileRuns.resetProfileRunUi();
        if (hasErrorKind(error, 'backup_cancelled')) {
            return;
        }
        session.handleRepositoryError(error);
    }

    profileRuns.onRunFailed(failBackupUi);

    // Keeps the chosen folder while it is still in the list.
    function showFolders(folders) {
        const select = byId('quick-backup-folder');
        const remembered = select.value;
        const options = quickBackupFolderOptions(folders);
        fillSelect(select, options);
        select.value = options.some((option) => option.value === remembered) ? remembered : ROOT_FOLDER;
    }

    function quickBackupFolder() {
        return byId('quick-backup-folder').value || ROOT_FOLDER;
    }

    // The events, not the command's result, end a run that started.
    async function runQuickBackup(command, args) {
        startBackupMode();
        try {
            await invoke(command, args);
        } catch (error) {
            failBackupUi(error);
        }
    }

    async function pickFilesAndBackUp() {
        const paths = await pickPaths({ multiple: true });
        if (paths.length > 0) {
            await runQuickBackup('cmd_backup_files', { paths, folder: quickBackupFolder() });
        }
    }

    async function pickFolderAndBackUp() {
        const [path] = await pickPaths({ directory: true });
        if (path !== undefined) {
            await runQuickBackup('cmd_backup_folder', { path, folder: quickBackupFolder() });
        }
    }

    // "Save to:" follows the folders the Stored backups page lists.
    backupFolders.onChange(showFolders);

    pages.register({
        name: 'quick-backup',
        vaultScope: 'managed',
        wire() {
            byId('btn-pick-files').addEventListener('click', pickFilesAndBackUp);
            byId('btn-pick-folder').addEventListener('click', pickFolderAndBackUp);
        },
        // "Save to:" offers none of the ended session's folders. Only a sign-out leaves backup mode at once;
        // after a reconnection the stopped backup's own end does it.
        reset({ signedOut }) {
            showFolders([]);
            if (signedOut) {
                leaveBackupMode();
            }
        },
        events: { 'backup-progress': handleBackupProgress },
    });

    root.HoardlineQuickBackup = Object.freeze({
        startBackupMode,
        leaveBackupMode,
        failBackupUi,
        backupErrorToast,
    });
})(globalThis);
