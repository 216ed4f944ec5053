// Every page registers here once, in the order its script loads:
//   { name, wire(), begin(), load(), reset(), events: { 'event-name': handler }, loadsAtSessionStart,
//     reloadsOnWorkspaceSwitch }, every member but the name optional. wire adds the page's listeners at start;
// begin runs when the session check finds a session, before any page loads; load runs whenever the page is
// entered; reset({ signedOut }) runs when the session ends; each back-end event has the one page that owns it.
// A page with loadsAtSessionStart true loads as soon as the session check finds a session, and one with
// reloadsOnWorkspaceSwitch true loads again after a workspace switch, both in registration order. A page of the
// app's content area also says which vaults it serves, vaultScope 'any' or 'managed' (the managed vault alone);
// the sign-in view names none.
(function (root) {
    'use strict';

    const { listen } = root.HoardlineBridge;
    const { errorText } = root.HoardlineMessages;

    const pages = new Map();

    function register(page) {
        if (pages.has(page.name)) {
            throw new Error(`page: ${page.name} is registered twice`);
        }
        pages.set(page.name, page);
    }

    function names() {
        return [...pages.keys()];
    }

    // The names of the pages whose registration sets the flag, in registration order.
    function namesWith(flag) {
        return [...pages.values()].filter((page) => page[flag] === true).map((page) => page.name);
    }

    function get(name) {
        return pages.get(name);
    }

    // A failing load is logged, never shown: the page keeps what it drew before.
    function load(name) {
        const run = pages.get(name)?.load;
        if (run) {
            Promise.resolve()
                .then(run)
                .catch((error) => console.warn(`page: ${name} load failed: ${errorText(error)}`));
        }
    }

    function beginAll() {
        for (const page of pages.values()) {
            page.begin?.();
        }
    }

    function resetAll(ending = { signedOut: false }) {
        for (const page of pages.values()) {
            page.reset?.(ending);
        }
    }

    function start() {
        for (const page of pages.values()) {
            page.wire?.();
        }
        for (const page of pages.values()) {
            for (const [event, handler] of Object.entries(page.events ?? {})) {
                listen(event, handler);
            }
        }
    }

    root.HoardlinePages = Object.freeze({ register, names, namesWith, get, load, beginAll, resetAll, start });
})(globalThis);
