// The page against the real back end: the fake service, the test host pointed at it and at the Kopia stand-in, and
// Chromium loading the page from the test host with the HTTP bridge in place. The host runs on a private session
// bus with a throwaway gnome-keyring unlocked, under fresh HOME and XDG folders, so the program's keyring layer is
// the real one and nothing of the machine's own keyring or folders is touched.
'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { CHROMIUM, CHROMIUM_ARGS, recordToasts, runSession, toastReaders, watchProblems } = require('./harness');
const { installHttpBridge } = require('./http-bridge');
const { startProgram } = require('./program');
const { tree } = require('./files');

const REPO = path.resolve(__dirname, '..', '..', '..');
const BUILD_DIR = path.resolve(process.env.HOARDLINE_BUILD_DIR ?? path.join(REPO, 'build', 'dev'));
// Written by the build (tests/support/testhost/CMakeLists.txt) with the paths of the programs it made.
const PROGRAMS_FILE = path.join(BUILD_DIR, 'page-e2e-programs.json');
const TOKEN_HEADER = 'x-test-token';
const ACCOUNT_EMAIL = 'ada@hoardline.test';
const LONG_WAIT = { timeout: 120000 };
// A test that runs backups and restores through the stand-ins, on a machine that may be busy.
const ROAD_LIMIT = { limitMs: 300000 };

// Passes the password on stdin and keeps it out of the host's environment.
const KEYRING_THEN_HOST = [
    'printf %s "$HOARDLINE_TEST_KEYRING_PASSWORD" | gnome-keyring-daemon --unlock --components=secrets >/dev/null',
    'unset HOARDLINE_TEST_KEYRING_PASSWORD',
    'echo $$ >"$HOARDLINE_TEST_PID_FILE"',
    'exec "$0" "$@"',
].join(' && ');

function builtPrograms() {
    const rebuild = 'configure and build the dev preset first: cmake --preset dev && cmake --build --preset dev';
    if (!fs.existsSync(PROGRAMS_FILE)) {
        throw new Error(`${PROGRAMS_FILE} is missing; ${rebuild}`);
    }
    const programs = JSON.parse(fs.readFileSync(PROGRAMS_FILE, 'utf8'));
    for (const [name, file] of Object.entries(programs)) {
        if (!fs.existsSync(file)) {
            throw new Error(`${name} is not built (${file}); ${rebuild}`);
        }
    }
    return programs;
}

function folders(root) {
    const dirs = {
        root,
        logs: path.join(root, 'logs'),
        home: path.join(root, 'home'),
        data: path.join(root, 'home', '.local', 'share'),
        config: path.join(root, 'home', '.config'),
        cache: path.join(root, 'home', '.cache'),
        runtime: path.join(root, 'run'),
        s3: path.join(root, 's3'),
        tmp: path.join(root, 'tmp'),
        // Where a test keeps the files it backs up and restores.
        work: path.join(root, 'work'),
    };
    for (const dir of Object.values(dirs)) {
        fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
    }
    return dirs;
}

// Only what the programs need, so that nothing of the caller's session (its bus, its keyring) leaks in.
function baseEnvironment(dirs) {
    const kept = ['PATH', 'LANG', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS', 'TSAN_OPTIONS'];
    const env = Object.fromEntries(kept.filter((n) => process.env[n] !== undefined).map((n) => [n, process.env[n]]));
    return { ...env, TMPDIR: dirs.tmp, HOARDLINE_STANDIN_S3_ROOT: dirs.s3 };
}

async function startService(programs, dirs, account, workspaces, setupTokenFile) {
    const args = ['--account', `${account.email}:${account.password}`];
    for (const label of workspaces) {
        args.push('--workspace', `${account.email}:${label}`);
    }
    if (setupTokenFile) {
        args.push('--setup-token-file', setupTokenFile);
    }
    const service = await startProgram('fake-service', programs.fakeService, args, {
        env: baseEnvironment(dirs),
        logDir: dirs.logs,
    });
    return { ...service, baseUrl: service.firstLine.trim() };
}

async function startHost(programs, dirs, serviceUrl, uiDir, hostEnv) {
    const pidFile = path.join(dirs.root, 'testhost.pid');
    const env = {
        ...baseEnvironment(dirs),
        HOME: dirs.home,
        XDG_DATA_HOME: dirs.data,
        XDG_CONFIG_HOME: dirs.config,
        XDG_CACHE_HOME: dirs.cache,
        XDG_RUNTIME_DIR: dirs.runtime,
        HOARDLINE_API_BASE_URL: serviceUrl,
        HOARDLINE_KOPIA_BIN: programs.kopiaStandin,
        HOARDLINE_TEST_KEYRING_PASSWORD: crypto.randomBytes(12).toString('hex'),
        HOARDLINE_TEST_PID_FILE: pidFile,
        ...hostEnv,
    };
    const args = ['--data-dir', path.join(dirs.data, 'Hoardline'), ...(uiDir ? ['--ui-dir', uiDir] : [])];
    const wrapped = ['--', 'sh', '-c', KEYRING_THEN_HOST, programs.testhost, ...args];
    const host = await startProgram('testhost', 'dbus-run-session', wrapped, { env, logDir: dirs.logs });
    const match = /^(http:\/\/127\.0\.0\.1:\d+)\/ (\S+)$/.exec(host.firstLine);
    if (!match) {
        host.killGroup();
        throw new Error(`the test host's first line is not "http://127.0.0.1:PORT/ TOKEN": ${host.firstLine}`);
    }
    // The session bus ends by itself once the host it runs has ended.
    const hostPid = Number(fs.readFileSync(pidFile, 'utf8').trim());
    return { ...host, origin: match[1], token: match[2], stopHost: () => host.stop({ pid: hostPid }) };
}

// A raw request, path sent exactly as given (fetch would resolve "..").
function rawRequest(origin, requestPath, { method = 'GET', headers = {}, body } = {}) {
    return new Promise((resolve, reject) => {
        const { hostname, port } = new URL(origin);
        const request = http.request({ hostname, port, path: requestPath, method, headers }, (response) => {
            const chunks = [];
            response.on('data', (chunk) => chunks.push(chunk));
            response.on('end', () =>
                resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks) }),
            );
        });
        request.on('error', reject);
        request.setTimeout(30000, () => request.destroy(new Error(`no answer to ${method} ${requestPath}`)));
        request.end(body);
    });
}

// Starts everything; `uiDir` replaces the page's folder the host serves; `workspaces` are the labels of
// organization workspaces the account has besides its personal one; with `organization` the account also has an
// organization workspace with an installation, and `env.setupToken` is a one-time setup token for it.
// `hostEnv` adds variables to the host's environment, such as the Kopia stand-in's fault knobs.
async function startBackend({ uiDir, workspaces = [], organization = false, hostEnv = {} } = {}) {
    const programs = builtPrograms();
    const dirs = folders(fs.mkdtempSync(path.join(os.tmpdir(), 'hoardline-e2e-')));
    const account = { email: ACCOUNT_EMAIL, password: crypto.randomBytes(12).toString('base64url') };
    const started = [];
    let failed = false;
    try {
        const setupTokenFile = organization ? path.join(dirs.root, 'setup-token') : null;
        const service = await startService(programs, dirs, account, workspaces, setupTokenFile);
        started.push(service);
        const host = await startHost(programs, dirs, service.baseUrl, uiDir, hostEnv);
        started.push(host);
        const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });

        const withToken = (headers = {}) => ({ [TOKEN_HEADER]: host.token, ...headers });
        const postJson = async (route, body) => {
            const answer = await rawRequest(host.origin, route, {
                method: 'POST',
                headers: withToken({ 'Content-Type': 'application/json' }),
                body: JSON.stringify(body),
            });
            assert.equal(answer.status, 200, `POST ${route}: ${answer.body}`);
            return JSON.parse(answer.body.toString('utf8'));
        };

        const env = {
            origin: host.origin,
            token: host.token,
            serviceUrl: service.baseUrl,
            account,
            setupToken: setupTokenFile ? fs.readFileSync(setupTokenFile, 'utf8') : null,
            dirs,
            request: (route, options = {}) =>
                rawRequest(host.origin, route, {
                    ...options,
                    headers: options.token === false ? options.headers : withToken(options.headers),
                }),
            // Straight to the dispatcher: {ok} or {error}.
            invoke: (cmd, args = {}) => postJson('/invoke', { cmd, args }),
            emit: (event, payload) => postJson('/emit', { event, payload }),

            // A fresh context whose every request carries the token; the page loaded with the HTTP bridge.
            async openPage() {
                const context = await browser.newContext({
                    viewport: { width: 1100, height: 750 },
                    extraHTTPHeaders: { [TOKEN_HEADER]: host.token },
                });
                await context.addInitScript(recordToasts);
                await context.addInitScript(installHttpBridge, { origin: host.origin });
                const page = await context.newPage();
                const problems = watchProblems(page);
                const response = await page.goto(`${host.origin}/`);
                // Events emitted from now on reach the page.
                await page.waitForFunction(() => window.__httpBridge.state.streamOpen);
                return {
                    page,
                    response,
                    problems,
                    answerOpen: (answer) => page.evaluate((a) => window.__httpBridge.answerOpen(a), answer),
                    answerAsk: (answer) => page.evaluate((a) => window.__httpBridge.answerAsk(a), answer),
                    bridgeState: () => page.evaluate(() => window.__httpBridge.state),
                    // Through the page's bridge: {ok} or {error}, as the page would see them.
                    invoke: (cmd, args) =>
                        page.evaluate(
                            ([c, a]) =>
                                window.__HOARDLINE__.invoke(c, a).then(
                                    (ok) => ({ ok }),
                                    (error) => ({ error }),
                                ),
                            [cmd, args],
                        ),
                    ...toastReaders(page),
                    async close() {
                        const { unanswered } = await page.evaluate(() => window.__httpBridge.state);
                        await context.close();
                        assert.deepEqual(unanswered, [], 'every native dialog the page opened had an answer queued');
                        assert.deepEqual(problems, [], 'the page ran without script errors or policy violations');
                    },
                };
            },
            async withPage(body, { limitMs } = {}) {
                try {
                    await runSession(await env.openPage(), body, limitMs);
                } catch (error) {
                    failed = true;
                    throw error;
                }
            },

            // Stops Chromium, then the host (which must end cleanly), then the service. The folder is kept
            // when a test failed.
            async close() {
                let hostEnd;
                try {
                    await browser.close();
                } finally {
                    hostEnd = await host.stopHost();
                    await service.stop();
                    for (const program of started) {
                        program.killGroup();
                    }
                }
                const clean = hostEnd.code === 0;
                if (failed || !clean) {
                    console.log(`kept ${dirs.root} (logs in ${dirs.logs})`);
                } else {
                    fs.rmSync(dirs.root, { recursive: true, force: true });
                }
                const how = hostEnd.signal ?? `exit ${hostEnd.code}`;
                assert.ok(clean, `the test host ended with ${how}: ${hostEnd.log}`);
            },
        };
        return env;
    } catch (error) {
        for (const program of started) {
            program.killGroup();
        }
        console.log(`kept ${dirs.root} (logs in ${dirs.logs})`);
        throw error;
    }
}

// Signs the account in through the page; a first sign-in creates the vault and shows its recovery key once. A
// session the host remembers from an earlier page opens the app by itself.
async function signIn(env, s, wait = LONG_WAIT) {
    const { page } = s;
    const login = page.locator('#view-login.active');
    await Promise.race([login.waitFor(wait), page.locator('#view-app.active').waitFor(wait)]);
    if (!(await login.isVisible())) {
        return;
    }
    await page.fill('#login-email', env.account.email);
    await page.fill('#login-password', env.account.password);
    await page.click('#login-btn');
    const setup = page.locator('#vault-recovery-setup:not(.hidden)');
    const app = page.locator('#view-app.active');
    await Promise.race([setup.waitFor(wait), app.waitFor(wait)]);
    if (await setup.isVisible()) {
        assert.notEqual((await page.textContent('#vault-recovery-key')).trim(), '', 'the recovery key is shown');
        await page.fill('#vault-setup-account-password', env.account.password);
        await page.check('#vault-recovery-ack');
        await page.click('#btn-confirm-vault-recovery-key');
    }
    await app.waitFor(wait);
}

module.exports = { startBackend, signIn, tree, LONG_WAIT, ROAD_LIMIT };
