// The delete dialog of a file profile or a database profile, optionally with the profile's stored backups.
(function (root) {
    'use strict';

    const { invoke } = root.HoardlineBridge;
    const { byId, setHidden, whileBusy } = root.HoardlineDom;
    const { escapeHtml } = root.HoardlineText;
    const { errorText } = root.HoardlineMessages;
    const toasts = root.HoardlineToasts;
    const pages = root.HoardlinePages;
    const navigation = root.HoardlineNavigation;

    const TEXT = Object.freeze({
        deleteLabel: 'Delete profile',
        deletingBackups: 'Deleting backups…',
        deletingProfile: 'Deleting profile…',
        customNote: 'Deletes restore points tagged to this profile from your own bucket. Other bucket contents remain untouched.',
        managedNote: "Only versions still inside this profile's backup folder are deleted. Backups moved elsewhere are preserved.",
        customDeletedBackups: 'Profile restore points were deleted from your bucket.',
        managedDeletedBackups: "Profile's backup folder and its remaining backups were deleted.",
        customKept: 'Profile deleted. Backups in your bucket were preserved.',
        managedKept: 'Profile deleted. Its backup folder was preserved.',
    });

    // Lives as long as the page, never written to disk.
    let pendingProfileDeletion = null;

    function markup() {
        return (
            '<div class="modal" role="dialog" aria-modal="true" aria-labelledby="profile-delete-title">' +
            '<h2 id="profile-delete-title" class="modal-title"></h2>' +
            '<p id="profile-delete-text" class="modal-text"></p>' +
            '<label class="checkbox-label"><input id="profile-delete-backups" class="checkbox" type="checkbox">' +
            "<span>Also delete this profile's stored backups</span></label>" +
            '<p id="profile-delete-note" class="help-text"></p>' +
            '<div class="modal-actions">' +
            '<button id="btn-profile-delete-cancel" class="btn btn-ghost" type="button">Cancel</button>' +
            `<button id="btn-profile-delete-confirm" class="btn btn-danger" type="button">${escapeHtml(TEXT.deleteLabel)}</button>` +
            '</div></div>'
        );
    }

    function closeDialog() {
        setHidden(byId('profile-delete-modal'), true);
        byId('profile-delete-backups').checked = false;
        pendingProfileDeletion = null;
    }

    function openProfileDeleteModal(profile, kind) {
        const vaultId = kind === 'database' ? null : profile.vault_id ?? profile.vaultId ?? null;
        const custom = vaultId !== null && vaultId !== navigation.MANAGED_VAULT_ID;
        const folder = profile.folder || '/';
        pendingProfileDeletion = { id: profile.id, name: profile.name, folder, kind, custom };
        const where = profile.folder ? profile.folder : 'its backup folder';
        byId('profile-delete-title').textContent = `Delete "${profile.name}"?`;
        byId('profile-delete-text').textContent =
            kind === 'database'
                ? `The database connection and saved password will be removed. Leave the option below unchecked to keep ${where} and every restore point.`
                : custom
                  ? 'The profile and schedule will be removed. Leave the option unchecked to keep every restore point in your own bucket.'
                  : `The profile and schedule will be removed. Leave the option below unchecked to keep ${where} and every backup.`;
        byId('profile-delete-backups').checked = false;
        byId('profile-delete-note').textContent = custom ? TEXT.customNote : TEXT.managedNote;
        setHidden(byId('profile-delete-modal'), false);
    }

    function confirmDeletion() {
        const target = pendingProfileDeletion;
        if (!target) {
            return Promise.resolve();
        }
        const deleteBackups = byId('profile-delete-backups').checked;
        return whileBusy(
            byId('btn-profile-delete-confirm'),
            async () => {
                try {
                    await invoke(target.kind === 'database' ? 'cmd_delete_database_profile' : 'cmd_delete_profile', {
                        id: target.id,
                        deleteBackups,
                    });
                } catch (error) {
                    toasts.show(errorText(error), 'error');
                    return;
                }
                closeDialog();
                const message = deleteBackups
                    ? target.custom
                        ? TEXT.customDeletedBackups
                        : TEXT.managedDeletedBackups
                    : target.custom
                      ? TEXT.customKept
                      : TEXT.managedKept;
                toasts.show(message, 'success');
                pages.load(target.kind === 'database' ? 'databases' : 'profiles');
            },
            { busyText: deleteBackups ? TEXT.deletingBackups : TEXT.deletingProfile, idleText: TEXT.deleteLabel },
        );
    }

    let wired = false;

    // Wired once by the first page that uses the dialog.
    function wire() {
        if (wired) {
            return;
        }
        wired = true;
        byId('profile-delete-modal').innerHTML = markup();
        byId('btn-profile-delete-cancel').addEventListener('click', closeDialog);
        byId('btn-profile-delete-confirm').addEventListener('click', confirmDeletion);
    }

    function reset() {
        if (wired) {
            closeDialog();
        }
    }

    root.HoardlineProfileDelete = Object.freeze({ wire, reset, openProfileDeleteModal });
})(globalThis);
