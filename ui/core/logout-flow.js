// The question asked before a sign-out stops running backups.
(function (root) {
    'use strict';

    const QUESTION_TITLE = 'Stop active backups and sign out?';
    const NAMED_BACKUPS = 3;

    function backupName(entry) {
        const name = entry && typeof entry.name === 'string' ? entry.name : '';
        return name === '' ? 'Backup' : name;
    }

    function warningMessage(activeBackups) {
        const count = activeBackups.length;
        const subject = count === 1 ? 'this active backup' : `all ${count} active backups`;
        const names = activeBackups.slice(0, NAMED_BACKUPS).map(backupName).join(', ');
        const others = count > NAMED_BACKUPS ? ` and ${count - NAMED_BACKUPS} more` : '';
        return (
            `Signing out will immediately stop ${subject}: ${names}${others}. ` +
            'Cancelled backups will not appear in My Backups. Do you want to stop them and sign out?'
        );
    }

    // ask(message, { title, kind }) is the bridge's confirm box; it answers true or false.
    async function confirmActiveBackups(activeBackups, ask) {
        if (!Array.isArray(activeBackups) || activeBackups.length === 0) {
            return true;
        }
        const answer = await ask(warningMessage(activeBackups), { title: QUESTION_TITLE, kind: 'warning' });
        return answer === true;
    }

    const api = Object.freeze({ warningMessage, confirmActiveBackups });
    root.HoardlineLogout = api;
    if (typeof module === 'object' && module && module.exports) {
        module.exports = api;
    }
})(globalThis);
