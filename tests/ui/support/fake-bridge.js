// A stand-in for the shell's injected bridge. It runs inside the page (added as an init script), records every
// call and answers from a scenario: per command a queue of outcomes whose last entry repeats; script() gives a
// command a new queue.
//   outcome: { value } | { error } | { hold: true }  (held calls wait for window.__fakeBridge.release)
// Confirm boxes answer from scenario.asks the same way; the answer 'hold' waits for releaseAsk. Native file and
// folder dialogs answer from scenario.opens (a path, a list of paths, or null for cancelled; the last repeats).
// Update checks answer from scenario.updateChecks like a command (default: nothing offered; held ones are released
// with release('updater.check', outcome)); the installed version from scenario.version (default '2.0.38').
'use strict';

function installFakeBridge(scenario) {
    const commands = scenario.commands ?? {};
    const askAnswers = scenario.asks ?? [true];
    const openAnswers = scenario.opens ?? [null];
    let openCount = 0;
    const used = {};
    let askCount = 0;
    const held = [];
    const heldAsks = [];
    const listeners = {};
    const updateChecks = scenario.updateChecks ?? [{ value: null }];
    const versionOutcome = scenario.version ?? { value: '2.0.38' };
    const state = { calls: [], asks: [], opens: [], answers: [], relaunches: 0, updateChecks: [] };

    function nextOutcome(cmd) {
        const queue = cmd === 'updater.check' ? updateChecks : commands[cmd];
        if (!queue || queue.length === 0) {
            return { error: `Command ${cmd} not found` };
        }
        const index = Math.min(used[cmd] ?? 0, queue.length - 1);
        used[cmd] = (used[cmd] ?? 0) + 1;
        return queue[index];
    }

    function settle(cmd, outcome, resolve, reject) {
        if ('error' in outcome) {
            reject(outcome.error);
            return;
        }
        // A fresh copy per answer, kept so a test can see what the page did to the record it received.
        const value = outcome.value === undefined ? null : JSON.parse(JSON.stringify(outcome.value));
        state.answers.push({ cmd, value });
        resolve(value);
    }

    window.__fakeBridge = {
        state,
        heldCount: (cmd) => held.filter((h) => h.cmd === cmd).length,
        release(cmd, outcome) {
            const index = held.findIndex((h) => h.cmd === cmd);
            if (index < 0) {
                throw new Error(`no held call of ${cmd}`);
            }
            const [call] = held.splice(index, 1);
            settle(cmd, outcome, call.resolve, call.reject);
        },
        // From now on the command answers from these outcomes, the last repeating (a second account, say).
        script(cmd, outcomes) {
            commands[cmd] = outcomes;
            used[cmd] = 0;
        },
        heldAskCount: () => heldAsks.length,
        releaseAsk(answer) {
            heldAsks.shift()(answer);
        },
        emit(event, payload) {
            for (const handler of listeners[event] ?? []) {
                handler(payload);
            }
        },
    };

    window.__HOARDLINE__ = {
        invoke(cmd, args) {
            state.calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? null)) });
            const outcome = nextOutcome(cmd);
            return new Promise((resolve, reject) => {
                if (outcome.hold) {
                    held.push({ cmd, resolve, reject });
                } else {
                    settle(cmd, outcome, resolve, reject);
                }
            });
        },
        listen(event, handler) {
            (listeners[event] ??= []).push(handler);
            return () => {
                listeners[event] = listeners[event].filter((h) => h !== handler);
            };
        },
        dialog: {
            async open(options) {
                state.opens.push(options ?? null);
                const answer = openAnswers[Math.min(openCount, openAnswers.length - 1)];
                openCount += 1;
                return answer;
            },
            async ask(message, options) {
                state.asks.push({ message, options: options ?? null });
                const answer = askAnswers[Math.min(askCount, askAnswers.length - 1)];
                askCount += 1;
                if (answer === 'hold') {
                    return new Promise((resolve) => heldAsks.push(resolve));
                }
                return answer;
            },
        },
        app: {
            getVersion: () =>
                new Promise((resolve, reject) => {
                    if (versionOutcome.hold) {
                        held.push({ cmd: 'app.getVersion', resolve, reject });
                    } else {
                        settle('app.getVersion', versionOutcome, resolve, reject);
                    }
                }),
        },
        updater: {
            check(options) {
                state.updateChecks.push(JSON.parse(JSON.stringify(options ?? null)));
                const outcome = nextOutcome('updater.check');
                return new Promise((resolve, reject) => {
                    if (outcome.hold) {
                        held.push({ cmd: 'updater.check', resolve, reject });
                    } else {
                        settle('updater.check', outcome, resolve, reject);
                    }
                });
            },
        },
        process: {
            relaunch: async () => {
                state.relaunches += 1;
            },
        },
    };
}

module.exports = { installFakeBridge };
