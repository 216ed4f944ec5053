// The managed vault's backup folders as the Stored backups page last listed them; Quick backup offers them as
// places to save to. Loads in Node too.
(function (root) {
    'use strict';

    // Lives as long as the page, never written to disk.
    let folders = [];
    const listeners = [];

    function list() {
        return folders;
    }

    // Listeners hear each new list in the order they subscribed.
    function onChange(listener) {
        listeners.push(listener);
    }

    function setFolders(next) {
        folders = Array.isArray(next) ? next : [];
        for (const listener of listeners) {
            listener(folders);
        }
    }

    const api = Object.freeze({ list, onChange, setFolders });
    root.HoardlineBackupFolders = api;
    if (typeof module === 'object' && module && module.exports) {
        module.exports = api;
    }
})(globalThis);
