/*
 * Holds the JavaScript half of the bridge as one string. Calls on window.__HOARDLINE__ post a JSON
 * message with a fresh id and wait as promises in `pending`. The scripts built by reply_script and
 * event_script call window.__HOARDLINE_NATIVE__, which settles the promise with that id or runs
 * the event's listeners. The operation names and field names must match those parse_bridge_request
 * reads.
 */
#include "shell/bridge_script.hpp"

namespace hoardline {

std::string_view bridge_script() {
    // A reply removes its entry before settling it, so a second reply with the same id is ignored.
    // Each listen call wraps its handler in a new object: one function registered twice runs
    // twice, and each returned function removes just its own registration. Events go through a
    // copy of the set, so handlers may unsubscribe while they run, and one that throws does not
    // stop the rest.
    static constexpr std::string_view SCRIPT = R"js((() => {
  'use strict';
  const channel = window.webkit.messageHandlers.hoardline;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const request = (op, fields) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      channel.postMessage(JSON.stringify(Object.assign({ id, op }, fields)));
    } catch (e) {
      pending.delete(id);
      reject(String(e && e.message ? e.message : e));
    }
  });

  const native = Object.freeze({
    reply(id, ok, text) {
      const entry = pending.get(id);
      if (!entry) return;
      pending.delete(id);
      if (!ok) { entry.reject(text); return; }
      let value;
      try { value = JSON.parse(text); } catch (e) { entry.reject('Unreadable answer: ' + e.message); return; }
      entry.resolve(value);
    },
    event(name, text) {
      const handlers = listeners.get(name);
      if (!handlers || handlers.size === 0) return;
      let payload;
      try { payload = JSON.parse(text); } catch (e) { console.error('Unreadable event payload', name, e); return; }
      for (const entry of Array.from(handlers)) {
        try { entry.handler(payload); } catch (e) { console.error(e); }
      }
    },
  });

  const bridge = Object.freeze({
    invoke: (cmd, args) => request('invoke', { cmd, args: args == null ? null : JSON.stringify(args) }),
    listen(event, handler) {
      if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = { handler };
      listeners.get(name).add(entry);
      return () => { const set = listeners.get(name); if (set) set.delete(entry); };
    },
    dialog: Object.freeze({
      open: (options) => request('dialog.open', { options: options === undefined ? null : options }),
      ask: (message, options) => request('dialog.ask', { message, options: options === undefined ? null : options }),
    }),
    app: Object.freeze({ getVersion: () => request('app.getVersion', {}) }),
    updater: Object.freeze({ check: (options) => request('updater.check', { options: options === undefined ? null : options }) }),
    process: Object.freeze({ relaunch: () => request('process.relaunch', {}) }),
  });

  Object.defineProperty(window, '__HOARDLINE_NATIVE__', { value: native });
  Object.defineProperty(window, '__HOARDLINE__', { value: bridge, enumerable: true });
})();
)js";
    // The view points at static storage, so it stays valid for the program's whole run.
    return SCRIPT;
}

} // namespace hoardline
