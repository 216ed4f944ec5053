// The signed-in account as the Dashboard last loaded it, for the pages that name it. Loads in Node too.
(function (root) {
    'use strict';

    // Lives as long as the page, never written to disk.
    let account = null;

    function email() {
        return typeof account?.email === 'string' ? account.email : '';
    }

    function setAccount(next) {
        account = next ?? null;
    }

    // At the end of a session no page may name the account that held it.
    function clear() {
        account = null;
    }

    const api = Object.freeze({ email, setAccount, clear });
    root.HoardlineAccount = api;
    if (typeof module === 'object' && module && module.exports) {
        module.exports = api;
    }
})(globalThis);
