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
    const page = await context.newPage();
    const problems = watchProblems(page);
    if (clock) {
        // Paused from the start: page timers fire only when a test moves the clock on.
        await page.clock.install({ time });
        await page.clock.pauseAt(time + 1000);
    }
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
        toastTexts: () => page.locator('#toast-container .toast').allTextContents(),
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

// Replaces the loads of the given pages by counters, from now on.
function countLoads(page, names) {
    return page.evaluate((pages) => {
        window.loadCounts = {};
        for (const name of pages) {
            window.loadCounts[name] = 0;
            HoardlinePages.get(name).load = () => {
                window.loadCounts[name] += 1;
            };
        }
    }, names);
}

const loadCounts = (page) => page.evaluate(() => window.loadCounts);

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
    watchProblems,
    runSession,
    SIGNED_OUT,
    SIGNED_IN,
    CHROMIUM,
    CHROMIUM_ARGS,
};
