// Short notices in the corner: at most three, each text once at a time; error texts pass through the messages.
(function (root) {
    'use strict';

    const { friendlyError } = root.HoardlineMessages;

    const MAX_TOASTS = 3;
    const TOAST_ERROR_MS = 7000;
    const TOAST_OTHER_MS = 3500;
    const DEFERRED_ERROR_TOAST_MS = 100;

    const activeToasts = new Map();

    function removeToast(key) {
        const toast = activeToasts.get(key);
        if (!toast) {
            return;
        }
        clearTimeout(toast.timer);
        toast.element.remove();
        activeToasts.delete(key);
    }

    function show(text, type = 'success') {
        const display = type === 'error' ? friendlyError(text) : String(text ?? '');
        const key = `${type}:${display}`;
        if (activeToasts.has(key)) {
            return;
        }
        const container = document.getElementById('toast-container');
        while (container.children.length >= MAX_TOASTS) {
            const oldest = container.firstElementChild;
            const oldestKey = [...activeToasts].find(([, toast]) => toast.element === oldest)?.[0];
            if (oldestKey === undefined) {
                oldest.remove();
            } else {
                removeToast(oldestKey);
            }
        }
        const element = document.createElement('div');
        element.className = `toast toast-${type}`;
        element.setAttribute('role', type === 'error' ? 'alert' : 'status');
        element.textContent = display;
        container.appendChild(element);
        const timer = setTimeout(() => removeToast(key), type === 'error' ? TOAST_ERROR_MS : TOAST_OTHER_MS);
        activeToasts.set(key, { element, timer });
    }

    // The error event of a running command is reported a moment later, so that the command's own failure,
    // which says more, can cancel it. A newer error of the same kind replaces the pending one.
    function deferredErrorToast(report) {
        let timer = null;
        return Object.freeze({
            defer(text) {
                clearTimeout(timer);
                timer = setTimeout(() => report(text), DEFERRED_ERROR_TOAST_MS);
            },
            cancel() {
                clearTimeout(timer);
                timer = null;
            },
        });
    }

    root.HoardlineToasts = Object.freeze({ show, deferredErrorToast });
})(globalThis);
