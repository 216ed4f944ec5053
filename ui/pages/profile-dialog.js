// The profile dialog (add or edit a backup profile, with its schedule preview) and the delete dialog of file and
// database profiles. Both lie above every page.
(function (root) {
    'use strict';

    const { invoke, pickPaths } = root.HoardlineBridge;
    const { byId, setHidden, whileBusy } = root.HoardlineDom;
    const schedule = root.HoardlineSchedule;
    const model = root.HoardlineVaultModel;
    const toasts = root.HoardlineToasts;
    const pages = root.HoardlinePages;

    const { MANAGED_VAULT_ID, MANAGED_VAULT_LABEL } = model;
    const TEXT = Object.freeze({
        addTitle: 'Add profile',
        editTitle: 'Edit profile',
        editHelp: 'This profile stays in its original vault. Create another profile to back up to a different vault.',
        addHelp: 'This profile and its restore points will belong to this vault.',
        nameAndFolderRequired: 'Profile name and folder required',
        profileUpdated: 'Profile updated',
        profileAdded: 'Profile added',
        saving: 'Saving…',
        save: 'Save profile',
        deleteProfile: 'Delete profile',
        deletingBackups: 'Deleting backups…',
        deletingProfile: 'Deleting profile…',
        itsBackupFolder: 'its backup folder',
        customNote:
            'Deletes restore points tagged to this profile from your own bucket. Other bucket contents remain untouched.',
        managedNote:
            "Only versions still inside this profile's backup folder are deleted. Backups moved elsewhere are preserved.",
        customBackupsDeleted: 'Profile restore points were deleted from your bucket.',
        managedBackupsDeleted: "Profile's backup folder and its remaining backups were deleted.",
        customKept: 'Profile deleted. Backups in your bucket were preserved.',
        managedKept: 'Profile deleted. Its backup folder was preserved.',
    });

    // Lives as long as the page, never written to disk.
    let profileModalReturnFocus = null;
    let pendingProfileDeletion = null;

    const dialog = () => byId('profile-modal');

    function updateFolderPreview() {
        byId('profile-folder-preview').textContent = `/${schedule.profileFolderName(byId('profile-name').value)}`;
    }

    function updateScheduleTimePreview() {
        byId('profile-schedule-preview').textContent = schedule.schedulePreview(
            byId('profile-times').value,
            byId('profile-interval').value,
        );
    }

    function vaultLabel(vaultId) {
        if (!vaultId) {
            return MANAGED_VAULT_LABEL;
        }
        return model.findVault(vaultId)?.label ?? vaultId;
    }

    function clearForm() {
        byId('profile-form').reset();
        byId('profile-id').value = '';
        byId('profile-vault').value = '';
        byId('profile-interval').value = '1';
        byId('profile-retention').value = '0';
    }

    function fillFromProfile(profile) {
        byId('profile-id').value = profile.id;
        byId('profile-name').value = profile.name ?? '';
        byId('profile-source').value = profile.source_path ?? '';
        const parsed = schedule.parseSchedule(profile.schedule);
        const times = Array.isArray(parsed?.times) ? parsed.times : [];
        byId('profile-times').value = times.join(', ');
        byId('profile-interval').value = String(parsed?.intervalDays ?? 1);
        byId('profile-retention').value = String(profile.retention ?? 0);
    }

    function openProfileModal(profile = null, vaultId = model.selectedVault()) {
        profileModalReturnFocus = document.activeElement;
        const save = byId('btn-profile-save');
        save.disabled = true;
        clearForm();
        const destination = profile ? profile.vault_id || null : vaultId && vaultId !== MANAGED_VAULT_ID ? vaultId : null;
        byId('profile-vault').value = destination ?? '';
        byId('profile-vault-label').value = vaultLabel(destination);
        byId('profile-vault-help').textContent = profile ? TEXT.editHelp : TEXT.addHelp;
        byId('profile-modal-title').textContent = profile ? TEXT.editTitle : TEXT.addTitle;
        if (profile) {
            fillFromProfile(profile);
        }
        setHidden(byId('profile-folder-group'), destination !== null);
        setHidden(dialog(), false);
        save.disabled = false;
        updateFolderPreview();
        updateScheduleTimePreview();
        byId('profile-name').focus();
    }

    function closeProfileModal({ returnFocus = true } = {}) {
        setHidden(dialog(), true);
        const target = profileModalReturnFocus;
        profileModalReturnFocus = null;
        if (returnFocus && target && document.contains(target)) {
            target.focus();
        }
    }

    function wholeNumber(value, fallback) {
        const number = Number.parseInt(value, 10);
        return Number.isNaN(number) ? fallback : number;
    }

    // The schedule's JSON text, null without times, or the first invalid time.
    function scheduleFromForm() {
        const { times, invalid } = schedule.parseTimes(byId('profile-times').value);
        if (times.length === 0) {
            return { value: null };
        }
        if (invalid !== null) {
            return { invalid };
        }
        const intervalDays = schedule.clampInterval(wholeNumber(byId('profile-interval').value, 1));
        return { value: JSON.stringify({ times, intervalDays }) };
    }

    async function saveProfile() {
        const form = byId('profile-form');
        if (!form.reportValidity()) {
            return;
        }
        const id = byId('profile-id').value;
        const name = byId('profile-name').value.trim();
        const sourcePath = byId('profile-source').value;
        const retention = wholeNumber(byId('profile-retention').value, 0);
        const vaultId = byId('profile-vault').value || null;
        if (name === '' || sourcePath === '') {
            toasts.show(TEXT.nameAndFolderRequired, 'error');
            return;
        }
        const planned = scheduleFromForm();
        if (planned.invalid !== undefined) {
            toasts.show(`Invalid time format: "${planned.invalid}". Use HH:MM (24h)`, 'error');
            return;
        }
        const common = { name, sourcePath, schedule: planned.value, retention };
        await whileBusy(
            byId('btn-profile-save'),
            async () => {
                try {
                    if (id) {
                        await invoke('cmd_update_profile', { id, ...common, enabled: true, folder: '/', vaultId });
                        toasts.show(TEXT.profileUpdated, 'success');
                    } else {
                        await invoke('cmd_create_profile', { ...common, folder: '/', vaultId });
                        toasts.show(TEXT.profileAdded, 'success');
                    }
                } catch (error) {
                    toasts.show(error, 'error');
                    return;
                }
                closeProfileModal({ returnFocus: false });
                byId('btn-create-profile').focus();
                pages.load('profiles');
            },
            { busyText: TEXT.saving, idleText: TEXT.save },
        );
    }

    // Tab and Shift+Tab stay inside the dialog, over its visible, enabled fields and buttons.
    function trapFocus(event) {
        if (event.key === 'Escape') {
            event.preventDefault();
            closeProfileModal();
            return;
        }
        if (event.key !== 'Tab') {
            return;
        }
        const stops = [...dialog().querySelectorAll('input, select, button')].filter(
            (element) => element.type !== 'hidden' && !element.disabled && element.tabIndex >= 0 && element.offsetParent !== null,
        );
        if (stops.length === 0) {
            return;
        }
        const index = stops.indexOf(document.activeElement);
        const next = event.shiftKey
            ? stops[index <= 0 ? stops.length - 1 : index - 1]
            : stops[index < 0 || index === stops.length - 1 ? 0 : index + 1];
        event.preventDefault();
        next.focus();
    }

    function deletionText(kind, customVault, folder) {
        const place = folder || TEXT.itsBackupFolder;
        if (kind === 'database') {
            return `The database connection and saved password will be removed. Leave the option below unchecked to keep ${place} and every restore point.`;
        }
        if (customVault) {
            return 'The profile and schedule will be removed. Leave the option unchecked to keep every restore point in your own bucket.';
        }
        return `The profile and schedule will be removed. Leave the option below unchecked to keep ${place} and every backup.`;
    }

    // Wired by the Profiles page; the Databases page opens it for database profiles.
    function openProfileDeleteModal(profile, kind) {
        const vaultId = kind === 'database' ? null : profile.vault_id || null;
        const custom = vaultId !== null && vaultId !== MANAGED_VAULT_ID;
        pendingProfileDeletion = { id: profile.id, name: profile.name, folder: profile.folder || '/', kind, custom };
        byId('profile-delete-title').textContent = `Delete "${profile.name}"?`;
        byId('profile-delete-text').textContent = deletionText(kind, custom, profile.folder);
        byId('profile-delete-note').textContent = custom ? TEXT.customNote : TEXT.managedNote;
        byId('profile-delete-backups').checked = false;
        setHidden(byId('profile-delete-modal'), false);
        byId('btn-profile-delete-cancel').focus();
    }

    function closeProfileDeleteModal() {
        pendingProfileDeletion = null;
        setHidden(byId('profile-delete-modal'), true);
        byId('profile-delete-backups').checked = false;
    }

    async function confirmDeletion() {
        const pending = pendingProfileDeletion;
        if (!pending) {
            return;
        }
        const deleteBackups = byId('profile-delete-backups').checked;
        const { custom } = pending;
        await whileBusy(
            byId('btn-profile-delete-confirm'),
            async () => {
                const command = pending.kind === 'database' ? 'cmd_delete_database_profile' : 'cmd_delete_profile';
                try {
                    await invoke(command, { id: pending.id, deleteBackups });
                } catch (error) {
                    toasts.show(error, 'error');
                    return;
                }
                closeProfileDeleteModal();
                const text = deleteBackups
                    ? custom
                        ? TEXT.customBackupsDeleted
                        : TEXT.managedBackupsDeleted
                    : custom
                      ? TEXT.customKept
                      : TEXT.managedKept;
                toasts.show(text, 'success');
                pages.load(pending.kind === 'database' ? 'databases' : 'profiles');
            },
            { busyText: deleteBackups ? TEXT.deletingBackups : TEXT.deletingProfile, idleText: TEXT.deleteProfile },
        );
    }

    async function browseSource() {
        const [path] = await pickPaths({ directory: true });
        if (path) {
            byId('profile-source').value = path;
        }
    }

    function wire() {
        byId('profile-form').addEventListener('submit', (event) => {
            event.preventDefault();
            saveProfile();
        });
        byId('btn-profile-cancel').addEventListener('click', () => closeProfileModal());
        byId('btn-profile-browse').addEventListener('click', browseSource);
        byId('profile-name').addEventListener('input', updateFolderPreview);
        byId('profile-times').addEventListener('input', updateScheduleTimePreview);
        byId('profile-interval').addEventListener('input', updateScheduleTimePreview);
        dialog().addEventListener('keydown', trapFocus);
        byId('btn-profile-delete-cancel').addEventListener('click', closeProfileDeleteModal);
        byId('btn-profile-delete-confirm').addEventListener('click', confirmDeletion);
    }

    // Sign-out and a workspace switch: the form is emptied and both dialogs close.
    function reset() {
        clearForm();
        setHidden(dialog(), true);
        profileModalReturnFocus = null;
        closeProfileDeleteModal();
    }


    // Nothing of the old workspace stays open.
    model.onSelectionChange((change) => {
        if (change.kind === 'workspace') {
            reset();
        }
    });

    root.HoardlineProfileDialog = Object.freeze({
        wire,
        openProfileModal,
        closeProfileModal,
        openProfileDeleteModal,
        closeProfileDeleteModal,
        updateScheduleTimePreview,
        reset,
    });
})(globalThis);
