// The window's bridge carried over the test host's HTTP endpoints, installed as an init script: the same frozen
// window.__HOARDLINE__ the shell injects, answering as the shell does. invoke → POST /invoke (resolved with `ok`,
// rejected with the `error` text), listen → one EventSource on /events, app.getVersion → GET /version. The token
// travels as a header the browser context adds to every request. There is no window for native dialogs: the test
// queues their answers (window.__httpBridge.answerOpen / answerAsk), and a dialog with no answer queued fails and
// is recorded, so the test sees it.
'use strict';

function installHttpBridge({ origin }) {
    // The shell injects its bridge only into its own pages.
    if (window.location.origin !== origin) {
        return;
    }
    const listeners = new Map();
    const queued = { open: [], ask: [] };
    const state = { opens: [], asks: [], unanswered: [], relaunches: 0, streamOpen: false };
    let stream = null;
    const asText = (e) => String(e && e.message ? e.message : e);

    // An answer of the host: {"ok": VALUE} resolves, {"error": TEXT} rejects with the text, anything else
    // rejects with what went wrong.
    async function call(path, init) {
        let response;
        let body;
        try {
            response = await fetch(path, init);
            body = await response.text();
        } catch (e) {
            throw asText(e);
        }
        let answer;
        try {
            answer = JSON.parse(body);
        } catch (e) {
            throw response.ok
                ? `Unreadable answer: ${e.message}`
                : `The test host answered ${response.status}: ${body}`;
        }
        if (answer !== null && typeof answer === 'object' && 'error' in answer) {
            throw String(answer.error);
        }
        if (answer !== null && typeof answer === 'object' && 'ok' in answer) {
            return answer.ok;
        }
        throw `Unreadable answer: ${body}`;
    }

    function deliver(message) {
        let frame;
        try {
            frame = JSON.parse(message.data);
        } catch (e) {
            console.error('Unreadable event frame', e);
            return;
        }
        for (const entry of Array.from(listeners.get(frame.event) ?? [])) {
            try {
                entry.handler(frame.payload);
            } catch (e) {
                console.error(e);
            }
        }
    }

    function openStream() {
        if (stream !== null) {
            return;
        }
        stream = new EventSource('/events');
        // The host subscribes a stream before it answers, so events emitted after `open` arrive.
        stream.addEventListener('open', () => {
            state.streamOpen = true;
        });
        stream.addEventListener('error', () => {
            state.streamOpen = false;
        });
        stream.addEventListener('message', deliver);
    }

    // The option checks of the shell's bridge, with its texts.
    function checkOptions(op, options, fields) {
        if (options === undefined || options === null) {
            return {};
        }
        if (typeof options !== 'object' || Array.isArray(options)) {
            throw `Invalid ${op} request: \`options\` must be an object`;
        }
        for (const [key, type] of Object.entries(fields)) {
            const value = options[key];
            if (value !== undefined && value !== null && typeof value !== type) {
                throw `Invalid ${op} request: \`${key}\` must be ${type === 'boolean' ? 'true or false' : 'a text'}`;
            }
        }
        return options;
    }

    function nextAnswer(kind, record) {
        if (queued[kind].length === 0) {
            state.unanswered.push({ kind, ...record });
            throw `No answer queued for the ${kind} dialog`;
        }
        return queued[kind].shift();
    }

    async function open(options) {
        const fields = { directory: 'boolean', multiple: 'boolean', title: 'string' };
        const checked = checkOptions('dialog.open', options, fields);
        state.opens.push(options ?? null);
        const answer = nextAnswer('open', { options: options ?? null });
        // As the shell answers: nothing when cancelled, a list when several were allowed, else the first path.
        const paths = answer === null ? [] : [answer].flat();
        if (paths.length === 0) {
            return null;
        }
        return checked.multiple === true ? paths : paths[0];
    }

    async function ask(message, options) {
        checkOptions('dialog.ask', options, { title: 'string', kind: 'string' });
        if (typeof message !== 'string') {
            throw 'Invalid dialog.ask request: `message` must be a text';
        }
        state.asks.push({ message, options: options ?? null });
        return nextAnswer('ask', { message }) === true;
    }

    window.__httpBridge = Object.freeze({
        state,
        answerOpen: (answer) => queued.open.push(answer),
        answerAsk: (answer) => queued.ask.push(answer),
    });

    const bridge = Object.freeze({
        invoke: (cmd, args) =>
            call('/invoke', {
                method: 'POST',
                headers: { 'Content-Type': 'application/json' },
                body: JSON.stringify({ cmd, args: args == null ? null : args }),
            }),
        listen(event, handler) {
            if (typeof handler !== 'function') {
                throw new TypeError('listen needs a handler function');
            }
            const name = String(event);
            if (!listeners.has(name)) {
                listeners.set(name, new Set());
            }
            const entry = { handler };
            listeners.get(name).add(entry);
            openStream();
            return () => listeners.get(name)?.delete(entry);
        },
        dialog: Object.freeze({ open, ask }),
        app: Object.freeze({ getVersion: () => call('/version', {}) }),
        // The shell has no self-update yet: every check finds nothing.
        updater: Object.freeze({ check: async () => null }),
        process: Object.freeze({
            relaunch: async () => {
                state.relaunches += 1;
                throw 'The test host cannot relaunch the program';
            },
        }),
    });
    Object.defineProperty(window, '__HOARDLINE__', { value: bridge, enumerable: true });
}

module.exports = { installHttpBridge };
