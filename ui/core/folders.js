// The backup folder tree, worked out from the folder list and the backups' own folders. Shared by Quick backup
// ("Save to:") and Stored backups; pure, so it loads in Node for its tests.
(function (root) {
    'use strict';

    const ROOT_FOLDER = '/';
    const ROOT_FOLDER_LABEL = '/ (Root)';

    // The path of a folder-list entry (a path text or a record with `path`), or null when it has none.
    function folderEntryPath(entry) {
        const path = typeof entry === 'string' ? entry : entry?.path;
        return typeof path === 'string' && path !== '' ? path : null;
    }

    function isManagedFolderEntry(entry) {
        return typeof entry === 'object' && entry !== null && entry.managed === true;
    }

    // The choices of "Save to:": the root, then every folder of the list that is not a profile's own folder.
    function quickBackupFolderOptions(folders) {
        const options = [{ value: ROOT_FOLDER, label: ROOT_FOLDER_LABEL }];
        for (const entry of folders) {
            const path = folderEntryPath(entry);
            if (path !== null && !isManagedFolderEntry(entry)) {
                options.push({ value: path, label: path });
            }
        }
        return options;
    }

    function folderSegments(path) {
        return String(path ?? '')
            .split('/')
            .filter((segment) => segment !== '');
    }

    // Paths are compared in one form: a leading "/", no empty segments; "/" is the root.
    function canonicalFolder(path) {
        return `/${folderSegments(path).join('/')}`;
    }

    function backupFolderOf(backup) {
        return typeof backup?.folder === 'string' ? canonicalFolder(backup.folder) : ROOT_FOLDER;
    }

    function folderContainsPath(folder, path) {
        return path === folder || (folder !== ROOT_FOLDER && path.startsWith(`${folder}/`));
    }

    function plural(count, word) {
        return `${count} ${word}${count === 1 ? '' : 's'}`;
    }

    // The `folders` member of the folder list reply, or the reply itself when it is the list.
    function folderListFrom(result) {
        if (Array.isArray(result?.folders)) {
            return result.folders;
        }
        return Array.isArray(result) ? result : [];
    }

    // The subfolder cards of a folder: from the folder list first, then from the backups' own folders.
    function buildSubfolders(currentFolderPath, folders, backups) {
        const current = folderSegments(currentFolderPath);
        const cards = [];
        const taken = new Set();
        const consider = (path) => {
            const segments = folderSegments(path);
            if (segments.length <= current.length || current.some((segment, i) => segments[i] !== segment)) {
                return;
            }
            const name = segments[current.length];
            if (!taken.has(name)) {
                taken.add(name);
                cards.push({ name, path: `/${[...current, name].join('/')}` });
            }
        };
        for (const entry of folders) {
            const path = folderEntryPath(entry);
            if (path !== null) {
                consider(path);
            }
        }
        const fromListCount = cards.length;
        for (const backup of backups) {
            consider(backupFolderOf(backup));
        }
        return cards.map((card, index) => {
            const record =
                index < fromListCount
                    ? folders.find((entry) => {
                          const path = folderEntryPath(entry);
                          return path !== null && canonicalFolder(path) === card.path;
                      })
                    : undefined;
            const managed = isManagedFolderEntry(record);
            return {
                ...card,
                itemCount: backups.filter((backup) => folderContainsPath(card.path, backupFolderOf(backup))).length,
                managed,
                profileId: managed ? (record.profileId ?? null) : null,
                profileName: managed ? (record.profileName ?? null) : null,
            };
        });
    }

    // The backups filed directly in a folder, newest first.
    function backupsInFolder(folder, backups) {
        const time = (backup) => Date.parse(backup.lastModified) || 0;
        return backups.filter((backup) => backupFolderOf(backup) === folder).sort((a, b) => time(b) - time(a));
    }

    function hasVersion(backup) {
        return typeof backup?.versionNumber === 'number' && backup.versionNumber > 0;
    }

    // The version badge of a backup among the versions of its profile, or null for an unversioned backup.
    function versionBadge(backup, backups) {
        if (!hasVersion(backup)) {
            return null;
        }
        const versions = backups
            .filter((other) => hasVersion(other) && other.profileId === backup.profileId)
            .map((other) => other.versionNumber);
        const version = backup.versionNumber;
        if (version === Math.max(...versions)) {
            return { text: `Newest · v${version}`, newest: true };
        }
        if (version === Math.min(...versions)) {
            return { text: `Oldest · v${version}`, newest: false };
        }
        return { text: `Version ${version}`, newest: false };
    }

    // The folders a backup may move to: never its current folder, never a folder of another profile.
    function moveDestinations(currentFolderPath, folders, profileId) {
        const options = currentFolderPath === ROOT_FOLDER ? [] : [{ value: ROOT_FOLDER, label: ROOT_FOLDER_LABEL }];
        for (const entry of folders) {
            const path = folderEntryPath(entry);
            const otherProfile = isManagedFolderEntry(entry) && entry.profileId !== profileId;
            if (path !== null && canonicalFolder(path) !== currentFolderPath && !otherProfile) {
                options.push({ value: path, label: path });
            }
        }
        return options;
    }

    function deleteFolderQuestion(card, folders, backups) {
        const count = backups.filter((backup) => folderContainsPath(card.path, backupFolderOf(backup))).length;
        const profiles = folders.filter((entry) => {
            const path = folderEntryPath(entry);
            return (
                isManagedFolderEntry(entry) && path !== null && folderContainsPath(card.path, canonicalFolder(path))
            );
        }).length;
        const warning =
            profiles > 0
                ? ` This also removes ${plural(profiles, 'backup profile')} whose managed folder is inside it.`
                : '';
        const backupCount = plural(count, 'backup');
        return `Permanently delete "${card.name}" and all ${backupCount} inside it?${warning} This cannot be undone.`;
    }

    function deleteFolderDoneText(name, result) {
        const deleted = Number(result?.deletedSnapshots) || 0;
        const profiles = Number(result?.deletedProfiles) || 0;
        return `Deleted "${name}", ${plural(deleted, 'backup')} and ${plural(profiles, 'profile')}.`;
    }

    const api = Object.freeze({
        ROOT_FOLDER,
        ROOT_FOLDER_LABEL,
        quickBackupFolderOptions,
        folderSegments,
        canonicalFolder,
        folderContainsPath,
        plural,
        folderListFrom,
        buildSubfolders,
        backupsInFolder,
        versionBadge,
        moveDestinations,
        deleteFolderQuestion,
        deleteFolderDoneText,
    });
    root.HoardlineFolders = api;
    if (typeof module === 'object' && module && module.exports) {
        module.exports = api;
    }
})(globalThis);
