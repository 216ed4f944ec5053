// The page reaches the back end only through the bridge the shell injects as window.__HOARDLINE__. It is
// looked up on every call, never kept. chosenPaths loads in Node too, for its tests.
(function (root) {
    'use strict';

    function bridge() {
        return root.__HOARDLINE__;
    }

    function invoke(command, args) {
        return bridge().invoke(command, args ?? {});
    }

    function listen(event, handler) {
        return bridge().listen(event, handler);
    }

    // The bridge's confirm box; it answers true or false.
    function ask(message, options) {
        return bridge().dialog.ask(message, options);
    }

    function open(options) {
        return bridge().dialog.open(options);
    }

    function appVersion() {
        return bridge().app.getVersion();
    }

    // The shell's check for a signed release: nothing, or an update with its version.
    function checkForUpdate(timeoutMs) {
        return bridge().updater.check({ timeout: timeoutMs });
    }

    // Does not return when it succeeds.
    function relaunch() {
        return bridge().process.relaunch();
    }

    // The paths a native dialog answered: one path, a list of paths, or none when cancelled.
    function chosenPaths(answer) {
        const list = Array.isArray(answer) ? answer : [answer];
        return list.filter((path) => typeof path === 'string' && path !== '');
    }

    // A dialog that fails shows its error and answers no path.
    async function pickPaths(options) {
        try {
            return chosenPaths(await open(options));
        } catch (error) {
            root.HoardlineToasts.show(error, 'error');
            return [];
        }
    }

    const api = Object.freeze({
        invoke,
        listen,
        ask,
        open,
        appVersion,
        checkForUpdate,
        relaunch,
        chosenPaths,
        pickPaths,
    });
    root.HoardlineBridge = api;
    if (typeof module === 'object' && module && module.exports) {
        module.exports = api;
    }
})(globalThis);
