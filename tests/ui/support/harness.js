// Opens the page in headless Chromium, served with the program's policy, with the fake bridge in place.
'use strict';

const assert = require('node:assert/strict');
const { chromium } = require('playwright-core');
const { startPageServer } = require('./page-server');
const { installFakeBridge } = require('./fake-bridge');

const CHROMIUM = process.env.HOARDLINE_CHROMIUM ?? '/usr/bin/chromium';
// Playwright gives every launch a fresh, temporary user-data folder.
const CHROMIUM_ARGS = [
    '--no-sandbox',
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
];

const CLOCK_START = Date.parse('2025-01-06T09:00:00Z');

const SIGNED_OUT = { authenticated: false, email: null, master_key_ready: false };
const SIGNED_IN = { authenticated: true, email: 'ada@example.com', master_key_ready: true };

async function startBrowser() {
    const server = await startPageServer();
    const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
    return {
        server,
        browser,
        async close() {
            await browser.close();
            await server.close();
        },
    };
}

// Script errors and policy violations of the page, as they happen.
function watchProblems(page) {
    const problems = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
        if (message.type() === 'error') {
            problems.push(`console: ${message.text()}`);
        }
    });
    return problems;
}

// Runs in the page before its scripts: each toast is recorded with its text and type as it is shown, so that a
// test reads it however soon the page takes it down again (an error toast lasts 7 s, less than a loaded machine
// may take between showing and reading).
function recordToasts() {
    const shown = [];
    window.__shownToasts = shown;
    new MutationObserver((mutations) => {
        for (const mutation of mutations) {
            if (mutation.target.id !== 'toast-container') {
                continue;
            }
            for (const node of mutation.addedNodes) {
                if (node.nodeType === Node.ELEMENT_NODE && node.classList.contains('toast')) {
                    const mark = [...node.classList].find((name) => name.startsWith('toast-'));
                    shown.push({ text: node.textContent, type: mark ? mark.slice('toast-'.length) : null });
                }
            }
        }
    }).observe(document, { childList: true, subtree: true });
}

// What a test reads of the toasts of a page opened with recordToasts.
function toastReaders(page) {
    const shownToasts = () => page.evaluate(() => window.__shownToasts.slice());
    return {
        // Every toast shown since the page opened, in order, as {text, type}, whether or not it is still up.
        shownToasts,
        toastTexts: async () => (await shownToasts()).map((toast) => toast.text),
        errorToastTexts: async () =>
            (await shownToasts()).filter((toast) => toast.type === 'error').map((toast) => toast.text),
        // The toasts up right now: only for tests of the toasts' own lifetime and limit.
        liveToastTexts: () => page.locator('#toast-container .toast').allTextContents(),
        // How many toasts were shown so far: `since` for waiting on a toast the next step shows.
        toastMark: () => page.evaluate(() => window.__shownToasts.length),
        // Until a toast containing `text` (a string, a RegExp, or null for any) of `type` (any when null) was shown,
        // among those shown after the first `since`.
        waitForToast: (text, { type = null, since = 0, timeout } = {}) =>
            page.waitForFunction(
                ([wanted, pattern, kind, first]) =>
                    window.__shownToasts.slice(first).some(
                        (toast) =>
                            (kind === null || toast.type === kind) &&
                            (pattern !== null
                                ? new RegExp(pattern.source, pattern.flags).test(toast.text)
                                : wanted === null || toast.text.includes(wanted)),
                    ),
                [
                    typeof text === 'string' ? text : null,
                    text instanceof RegExp ? { source: text.source, flags: text.flags } : null,
                    type,
                    since,
                ],
                { timeout },
            ),
    };
}

// One page with its own context; `problems` collects script errors and policy violations.
async function openPage(
    env,
    scenario,
    { clock = false, time = CLOCK_START, permissions = [], viewport = { width: 900, height: 650 }, timezoneId } = {},
) {
    const context = await env.browser.newContext({ viewport, timezoneId, locale: timezoneId ? 'en-US' : undefined });
    if (permissions.length > 0) {
        await context.grantPermissions(permissions, { origin: env.server.origin });
    }
    if (clock) {
        // Paused from the start: page timers fire only when a test moves the clock on. Set before the page
        // exists, so a slow machine cannot let real time run past the pause between the two calls.
        await context.clock.install({ time });
        await context.clock.pauseAt(time + 1000);
    }
    const page = await context.newPage();
    const problems = watchProblems(page);
    await page.addInitScript(recordToasts);
    await page.addInitScript(installFakeBridge, scenario);
    await page.goto(`${env.server.origin}/`);
    await page.waitForFunction(() => window.__fakeBridge.state.calls.some((c) => c.cmd === 'cmd_get_auth_status'));

    const session = {
        page,
        calls: () => page.evaluate(() => window.__fakeBridge.state.calls),
        callsOf: async (cmd) => (await session.calls()).filter((c) => c.cmd === cmd),
        asks: () => page.evaluate(() => window.__fakeBridge.state.asks),
        opens: () => page.evaluate(() => window.__fakeBridge.state.opens),
        answersOf: (cmd) =>
            page.evaluate((name) => window.__fakeBridge.state.answers.filter((a) => a.cmd === name), cmd),
        waitForCalls: (cmd, count = 1) =>
            page.waitForFunction(
                ([name, n]) => window.__fakeBridge.state.calls.filter((c) => c.cmd === name).length >= n,
                [cmd, count],
            ),
        waitForHeld: (cmd) => page.waitForFunction((name) => window.__fakeBridge.heldCount(name) > 0, cmd),
        release: (cmd, outcome) => page.evaluate(([name, o]) => window.__fakeBridge.release(name, o), [cmd, outcome]),
        script: (cmd, outcomes) => page.evaluate(([name, o]) => window.__fakeBridge.script(name, o), [cmd, outcomes]),
        ...toastReaders(page),
        // One task round trip: every answered call's continuations have run by then. Not a timer, so it
        // works the same under Playwright's fake clock.
        settle: () =>
            page.evaluate(
                () =>
                    new Promise((resolve) => {
                        const channel = new MessageChannel();
                        channel.port1.onmessage = () => resolve();
                        channel.port2.postMessage(0);
                    }),
            ),
        async close() {
            await context.close();
            assert.deepEqual(problems, [], 'the page ran without script errors or policy violations');
        },
    };
    return session;
}

// Waits of Playwright time out by themselves; this also ends a test stuck in page.evaluate.
const TEST_LIMIT_MS = 90000;

// Runs body(session) within the limit (longer for a road of several backups), and closes the session whatever
// happens.
async function runSession(session, body, limitMs = TEST_LIMIT_MS) {
    let timer;
    const limit = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`test still running after ${limitMs} ms`)), limitMs);
    });
    try {
        await Promise.race([body(session), limit]);
    } finally {
        clearTimeout(timer);
        await session.close();
    }
}

async function withPage(env, scenario, body, options) {
    await runSession(await openPage(env, scenario, options), body);
}

function answers(value) {
    return [{ value }];
}

// Replaces the loads of the given pages by counters that also note the order of the loads, from now on.
function countLoads(page, names) {
    return page.evaluate((pages) => {
        window.loadCounts = {};
        window.loadOrder = [];
        for (const name of pages) {
            window.loadCounts[name] = 0;
            HoardlinePages.get(name).load = () => {
                window.loadCounts[name] += 1;
                window.loadOrder.push(name);
            };
        }
    }, names);
}

const loadCounts = (page) => page.evaluate(() => window.loadCounts);
const loadOrder = (page) => page.evaluate(() => window.loadOrder);

// A signed-out start with the background commands answered; `commands` replaces any of them.
function scenario(commands = {}, asks = [true], opens = [null]) {
    return {
        opens,
        commands: {
            cmd_get_auth_status: answers(SIGNED_OUT),
            cmd_warm_repository: answers(null),
            cmd_count_unowned_profiles: answers(0),
            // What a signed-in start loads with the dashboard and the settings.
            cmd_list_account_workspaces: answers({ workspaces: [] }),
            cmd_get_account: answers({ email: SIGNED_IN.email }),
            cmd_get_settings: answers({ discordWebhookConfigured: false }),
            cmd_get_organization_installation_status: answers({ connected: false }),
            cmd_list_available_organization_installations: answers({ installations: [] }),
            ...commands,
        },
        asks,
    };
}

module.exports = {
    startBrowser,
    openPage,
    withPage,
    answers,
    scenario,
    countLoads,
    loadCounts,
    loadOrder,
    watchProblems,
    recordToasts,
    toastReaders,
    runSession,
    SIGNED_OUT,
    SIGNED_IN,
    CHROMIUM,
    CHROMIUM_ARGS,
};
