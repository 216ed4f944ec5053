// The restore dialog of the Stored backups page, and the restore events that end it.
(function (root) {
    'use strict';

    const { invoke, pickPaths } = root.HoardlineBridge;
    const { byId, setHidden } = root.HoardlineDom;
    const { errorText, hasErrorKind } = root.HoardlineMessages;
    const { eventPercent, eventMessage, setProgress, startProgress } = root.HoardlineProgress;
    const toasts = root.HoardlineToasts;
    const session = root.HoardlineSession;

    const TEXT = Object.freeze({
        cancel: 'Cancel',
        stopRestore: 'Stop Restore',
        stopping: 'Stopping…',
        stoppingLine: 'Stopping restore and removing partial files…',
        chooseDestination: 'Please select a destination folder',
        stopFailed: 'Could not stop restore: ',
        restoreCompleted: 'Restore completed!',
        restoreCancelled: 'Restore cancelled. Partial files were removed.',
    });

    let restoreTarget = null;
    let restoreInProgress = false;
    let restoreCancelRequested = false;
    const restoreErrorToast = toasts.deferredErrorToast((text) => session.handleRepositoryError(text));

    function setRestoreProgressShown(shown) {
        setHidden(byId('restore-progress-area'), !shown);
    }

    function openRestoreModal(key, filename) {
        restoreTarget = { key, filename };
        byId('restore-destination').value = '';
        setRestoreProgressShown(false);
        setHidden(byId('restore-modal'), false);
    }

    function resetRestoreModal() {
        setHidden(byId('restore-modal'), true);
        restoreInProgress = false;
        restoreCancelRequested = false;
        restoreTarget = null;
        const left = byId('btn-restore-cancel');
        left.textContent = TEXT.cancel;
        left.disabled = false;
        byId('btn-restore-start').disabled = false;
        byId('btn-restore-browse').disabled = false;
        setRestoreProgressShown(false);
    }

    async function browseRestoreDestination() {
        const [folder] = await pickPaths({ directory: true });
        if (folder !== undefined) {
            byId('restore-destination').value = folder;
        }
    }

    async function startRestore() {
        const target = restoreTarget;
        if (!target || restoreInProgress) {
            return;
        }
        const destination = byId('restore-destination').value;
        if (destination === '') {
            toasts.show(TEXT.chooseDestination, 'error');
            return;
        }
        const generation = session.generation();
        restoreInProgress = true;
        restoreCancelRequested = false;
        byId('btn-restore-start').disabled = true;
        byId('btn-restore-browse').disabled = true;
        byId('btn-restore-cancel').textContent = TEXT.stopRestore;
        startProgress(byId('restore-progress-fill'), byId('restore-progress-msg'));
        setRestoreProgressShown(true);
        try {
            await invoke('cmd_restore_backup', { key: target.key, filename: target.filename, destination });
        } catch (error) {
            if (!hasErrorKind(error, 'restore_cancelled') && generation === session.generation()) {
                restoreErrorToast.cancel();
                session.handleRepositoryError(error);
            }
        }
        // The progress events usually reset the dialog first; a dialog opened since then is left alone.
        if (restoreTarget === target) {
            resetRestoreModal();
        }
    }

    // Cancel while idle, Stop Restore while running.
    async function restoreLeftButton() {
        const target = restoreTarget;
        if (!restoreInProgress || !target) {
            resetRestoreModal();
            return;
        }
        if (restoreCancelRequested) {
            return;
        }
        restoreCancelRequested = true;
        const button = byId('btn-restore-cancel');
        button.textContent = TEXT.stopping;
        button.disabled = true;
        byId('restore-progress-msg').textContent = TEXT.stoppingLine;
        try {
            await invoke('cmd_cancel_restore', { key: target.key });
        } catch (error) {
            if (restoreTarget === target && restoreInProgress) {
                restoreCancelRequested = false;
                button.textContent = TEXT.stopRestore;
                button.disabled = false;
            }
            toasts.show(TEXT.stopFailed + errorText(error), 'error');
        }
    }

    function handleRestoreProgress(payload) {
        const stage = payload?.stage;
        const text = eventMessage(payload);
        const percent = eventPercent(payload?.progress);
        setProgress(byId('restore-progress-fill'), null, byId('restore-progress-msg'), percent, text);
        if (stage === 'done') {
            toasts.show(TEXT.restoreCompleted, 'success');
            resetRestoreModal();
        } else if (stage === 'cancelled') {
            toasts.show(TEXT.restoreCancelled, 'info');
            resetRestoreModal();
        } else if (stage === 'error') {
            restoreErrorToast.defer(text);
            resetRestoreModal();
        }
    }

    function wire() {
        byId('btn-restore-browse').addEventListener('click', browseRestoreDestination);
        byId('btn-restore-start').addEventListener('click', startRestore);
        byId('btn-restore-cancel').addEventListener('click', restoreLeftButton);
    }

    // The session ended: the dialog closes, and neither its restore point nor the typed destination stays.
    function closeForSessionEnd() {
        restoreErrorToast.cancel();
        resetRestoreModal();
        byId('restore-destination').value = '';
        byId('restore-progress-msg').textContent = '';
    }

    function state() {
        return { target: restoreTarget, inProgress: restoreInProgress, cancelRequested: restoreCancelRequested };
    }

    root.HoardlineRestoreDialog = Object.freeze({
        openRestoreModal,
        restoreLeftButton,
        handleRestoreProgress,
        wire,
        closeForSessionEnd,
        state,
    });
})(globalThis);
