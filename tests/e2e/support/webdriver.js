// A small W3C WebDriver client for WebKitGTK's own driver (WebKitWebDriver): a session whose browser is the
// program, started by the driver with the arguments and environment the test gives.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { freePort } = require('../../ui/support/ports');
const { spawn } = require('node:child_process');

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';
const POLL_MS = 100;

function request(port, method, route, body) {
    const text = body === undefined ? undefined : JSON.stringify(body);
    return new Promise((resolve, reject) => {
        const req = http.request(
            {
                host: '127.0.0.1',
                port,
                path: route,
                method,
                headers: text === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
            },
            (res) => {
                const chunks = [];
                res.on('data', (chunk) => chunks.push(chunk));
                res.on('end', () => {
                    const raw = Buffer.concat(chunks).toString('utf8');
                    let parsed;
                    try {
                        parsed = JSON.parse(raw);
                    } catch {
                        reject(new Error(`${method} ${route}: answer is not JSON (${res.statusCode}): ${raw}`));
                        return;
                    }
                    const value = parsed.value;
                    if (res.statusCode !== 200 || (value && typeof value === 'object' && value.error)) {
                        const error = new Error(`${method} ${route}: ${value?.error}: ${value?.message}`);
                        error.webdriverError = value?.error;
                        reject(error);
                        return;
                    }
                    resolve(value);
                });
            },
        );
        req.on('error', reject);
        req.end(text);
    });
}

// Polls `probe` until it gives something truthy; `what` names the condition in the failure. A probe that throws
// an error marked `final` ends the wait with it.
async function until(probe, what, timeoutMs) {
    const end = Date.now() + timeoutMs;
    let last;
    for (;;) {
        try {
            const value = await probe();
            if (value) {
                return value;
            }
        } catch (error) {
            if (error.final) {
                throw error;
            }
            last = error;
        }
        if (Date.now() > end) {
            throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${last ? `: ${last.message}` : ''}`);
        }
        await new Promise((resolve) => setTimeout(resolve, POLL_MS));
    }
}

// Starts WebKitWebDriver on a free loopback port with exactly `env`; resolves once it answers /status.
async function startDriver({ env, logDir, driver = '/usr/bin/WebKitWebDriver' }) {
    fs.mkdirSync(logDir, { recursive: true });
    const port = await freePort();
    const log = fs.openSync(path.join(logDir, 'webdriver.log'), 'w');
    const child = spawn(driver, [`--port=${port}`], { env, stdio: ['ignore', log, log], detached: true });
    fs.closeSync(log);
    const gone = new Promise((resolve) => child.once('exit', (code, signal) => resolve(signal ?? `exit ${code}`)));
    await Promise.race([
        until(() => request(port, 'GET', '/status').then((v) => v.ready), 'the WebDriver to answer', 30000),
        gone.then((how) => Promise.reject(new Error(`WebKitWebDriver ended (${how}) before it answered`))),
    ]);
    return {
        port,
        // A session of `binary` started with `args` (after the driver's own "--automation").
        async newSession(binary, args) {
            const value = await request(port, 'POST', '/session', {
                capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
            });
            return new Session(port, value.sessionId);
        },
        async stop() {
            if (child.exitCode === null && child.signalCode === null) {
                try {
                    process.kill(-child.pid, 'SIGTERM');
                } catch {
                    // Already gone.
                }
                await gone;
            }
        },
    };
}

class Session {
    constructor(port, id) {
        this.port = port;
        this.id = id;
    }

    command(method, route, body) {
        return request(this.port, method, `/session/${this.id}${route}`, body);
    }

    // Runs `script` (a function body) in the page with `args`; gives its result.
    execute(script, ...args) {
        return this.command('POST', '/execute/sync', { script, args });
    }

    // Until `script` gives something truthy in the page.
    waitFor(script, what, { timeoutMs = 120000, args = [] } = {}) {
        return until(() => this.execute(script, ...args), what, timeoutMs);
    }

    async find(css, { timeoutMs = 120000 } = {}) {
        const found = await until(
            async () => {
                const list = await this.command('POST', '/elements', { using: 'css selector', value: css });
                return list.length > 0 ? list[0] : null;
            },
            `an element ${css}`,
            timeoutMs,
        );
        return new Element(this, found[ELEMENT_KEY], css);
    }

    // The first element matching `css` whose text includes `text`.
    async findWithText(css, text, { timeoutMs = 120000 } = {}) {
        const found = await until(
            () =>
                this.execute(
                    `return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1])) ?? null;`,
                    css,
                    text,
                ),
            `an element ${css} with the text "${text}"`,
            timeoutMs,
        );
        return new Element(this, found[ELEMENT_KEY], css);
    }

    // Clicks `inner` within the first `css` whose text includes `text`; a list drawn again meanwhile is looked
    // up again.
    async clickWithin(css, text, inner, { timeoutMs = 120000 } = {}) {
        await until(
            async () => {
                const container = await this.findWithText(css, text, { timeoutMs });
                const target = await container.find(inner);
                if (!(await target.clickable())) {
                    return false;
                }
                await target.click();
                return true;
            },
            `${inner} within ${css} "${text}" to be clicked`,
            timeoutMs,
        );
    }

    // Clicks the element once it is there, shown, enabled and takes the click (a list drawn again meanwhile, or
    // an element still moving into view, is tried again).
    async click(css, { timeoutMs = 120000 } = {}) {
        await until(
            async () => {
                const element = await this.find(css, { timeoutMs });
                if (!(await element.clickable())) {
                    return false;
                }
                await element.click();
                return true;
            },
            `${css} to be clicked`,
            timeoutMs,
        );
    }

    async type(css, text) {
        const element = await this.find(css);
        await element.clear();
        await element.sendKeys(text);
        return element;
    }

    async screenshot() {
        return Buffer.from(await this.command('GET', '/screenshot'), 'base64');
    }

    setWindowRect(rect) {
        return this.command('POST', '/window/rect', rect);
    }

    windowRect() {
        return this.command('GET', '/window/rect');
    }

    async close() {
        await request(this.port, 'DELETE', `/session/${this.id}`).catch(() => {});
    }
}

class Element {
    constructor(session, id, css) {
        this.session = session;
        this.id = id;
        this.css = css;
    }

    command(method, route, body) {
        return this.session.command(method, `/element/${this.id}${route}`, body);
    }

    async clickable() {
        const [shown, enabled] = await Promise.all([this.command('GET', '/displayed'), this.command('GET', '/enabled')]);
        return shown && enabled;
    }

    // Scrolled to the middle of its scrolling box first, as a user scrolls to it: WebKit's own scrolling leaves
    // an element near a nested box's edge outside the view.
    async click() {
        await this.session.execute(
            'arguments[0].scrollIntoView({ block: "center", inline: "nearest" });',
            { [ELEMENT_KEY]: this.id },
        );
        return this.command('POST', '/click', {});
    }

    clear() {
        return this.command('POST', '/clear', {});
    }

    sendKeys(text) {
        return this.command('POST', '/value', { text });
    }

    text() {
        return this.command('GET', '/text');
    }

    // The first element below this one matching `css`.
    async find(css) {
        const found = await this.command('POST', '/element', { using: 'css selector', value: css });
        return new Element(this.session, found[ELEMENT_KEY], `${this.css} ${css}`);
    }
}

module.exports = { until, startDriver };
