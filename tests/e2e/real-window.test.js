// The program a user starts, driven end to end in its real window through WebKitGTK's WebDriver under Xvfb:
// the fake service, the Kopia stand-in, a real MariaDB, the keyring on the private session bus and a tray host
// stand-in. One start of the program carries every step, in the order a user would take them; a screenshot of
// each main page is kept at the default and at the minimum window size. A second start then takes the main
// road (sign-in, quick backup, restore, database backup and restore) on the real Kopia over an S3 server on
// loopback. Run by run_e2e.sh.
'use strict';

const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { after, before, test } = require('node:test');
const { startDriver, until } = require('./support/webdriver');
const desktop = require('./support/desktop');
const { startProgram } = require('../ui/support/program');
const { startMariadb } = require('../ui/support/mariadb');
const { freePort } = require('../ui/support/ports');
const { tree } = require('../ui/support/files');
const { startS3Server } = require('./support/s3-server');

const PROGRAM = process.env.HOARDLINE_E2E_PROGRAM;
const ROOT = process.env.HOARDLINE_E2E_ROOT;
const SHOTS = process.env.HOARDLINE_E2E_SCREENSHOTS;
const TRAY_HOST = process.env.HOARDLINE_E2E_TRAY_HOST;
const WINDOW_TITLE = '^Hoardline Vault$';
const ORGANIZATION = 'Acme Ltd';
const SIZES = [
    { width: 900, height: 650 },
    { width: 700, height: 500 },
];
const LONG = 180000;
const PROGRAM_LOG_LINES = 40;
const ALLOW = 'HOARDLINE_TEST_ONLY_ALLOW_WEBDRIVER';
const WRAPPER = path.join(ROOT, 'program-wrapper.sh');
// The source whose backups hang in the Kopia stand-in once their snapshot is saved.
const STUCK_SOURCE = path.join(ROOT, 'work', 'Stuck');

const dirs = {
    logs: path.join(ROOT, 'logs'),
    work: path.join(ROOT, 'work'),
    s3: path.join(ROOT, 's3'),
    tmp: path.join(ROOT, 'tmp'),
};
for (const dir of Object.values(dirs)) {
    fs.mkdirSync(dir, { recursive: true });
}
fs.rmSync(SHOTS, { recursive: true, force: true });
fs.mkdirSync(SHOTS, { recursive: true });

// A zone of fixed offset where it is about noon now, so a schedule a few minutes ahead never crosses midnight.
function noonZone() {
    const offset = ((12 - new Date().getUTCHours() + 36) % 24) - 12;
    return { name: offset === 0 ? 'Etc/GMT' : `Etc/GMT${offset > 0 ? '-' : '+'}${Math.abs(offset)}`, offset };
}

// "HH:MM" in the zone, `minutes` from now.
function localTime(zone, minutes) {
    const at = new Date(Date.now() + minutes * 60000 + zone.offset * 3600000);
    return `${String(at.getUTCHours()).padStart(2, '0')}:${String(at.getUTCMinutes()).padStart(2, '0')}`;
}

function makeSource(name, bytes) {
    const source = path.join(dirs.work, name);
    fs.mkdirSync(path.join(source, 'inner', 'deeper'), { recursive: true });
    fs.writeFileSync(path.join(source, 'notes.txt'), `Notes of ${name}\n`);
    fs.writeFileSync(path.join(source, 'inner', 'data.bin'), crypto.randomBytes(bytes));
    fs.writeFileSync(path.join(source, 'inner', 'deeper', 'empty.dat'), '');
    return source;
}

// The TCP ports a process listens on, read from its own sockets: a port chosen free a moment before can be
// taken by another program on a busy machine, so asking the port itself would blame us for it.
function listeningPorts(pid) {
    const inodes = new Set();
    for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
        try {
            const match = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
            if (match) {
                inodes.add(match[1]);
            }
        } catch {
            // closed while listed
        }
    }
    const ports = [];
    for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
        for (const line of fs.readFileSync(table, 'utf8').split('\n').slice(1)) {
            const fields = line.trim().split(/\s+/);
            // local address, state 0A = LISTEN, inode
            if (fields.length > 9 && fields[3] === '0A' && inodes.has(fields[9])) {
                ports.push(parseInt(fields[1].split(':')[1], 16));
            }
        }
    }
    return ports;
}

// The program as its own parent would see it: a wrapper records its pid and its exit code, since the driver,
// not the test, starts it.
function writeWrapper(file) {
    fs.writeFileSync(
        file,
        [
            '#!/bin/sh',
            '"$HOARDLINE_E2E_PROGRAM" "$@" 2>>"$HOARDLINE_E2E_PROGRAM_LOG" &',
            'echo $! >"$HOARDLINE_E2E_PID_FILE"',
            'wait $!',
            'echo $? >"$HOARDLINE_E2E_RC_FILE.part" && mv "$HOARDLINE_E2E_RC_FILE.part" "$HOARDLINE_E2E_RC_FILE"',
            '',
        ].join('\n'),
        { mode: 0o755 },
    );
}

// Runs in the page: each toast is recorded as it is shown, so a step reads it however soon it goes again.
const RECORD_TOASTS = `
    if (!window.__shownToasts) {
        const shown = [];
        window.__shownToasts = shown;
        new MutationObserver((mutations) => {
            for (const mutation of mutations) {
                for (const node of mutation.addedNodes) {
                    if (node.nodeType === Node.ELEMENT_NODE && node.classList.contains('toast')) {
                        const mark = [...node.classList].find((name) => name.startsWith('toast-'));
                        shown.push({ text: node.textContent, type: mark ? mark.slice('toast-'.length) : null });
                    }
                }
            }
        }).observe(document, { childList: true, subtree: true });
    }
    return true;`;

let service;
let mariadb;
let trayHost;
let driver;
let session;
let zone;
let rcFile;
let pidFile;
let programLog;
let programEnv;
let baseEnv;

before(async () => {
    zone = noonZone();
    const base = (baseEnv = {
        PATH: process.env.PATH,
        HOME: process.env.HOME,
        TMPDIR: dirs.tmp,
        // The stand-in's buckets: the fake service makes them, the Kopia stand-in reads them.
        HOARDLINE_STANDIN_S3_ROOT: dirs.s3,
        // The provider check's concurrency test lasts 30 s in the tool; a second proves the same road.
        HOARDLINE_STANDIN_PROVIDER_TEST_MS: '1000',
        ...Object.fromEntries(
            ['LANG', 'DISPLAY', 'XAUTHORITY', 'DBUS_SESSION_BUS_ADDRESS', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME',
                'XDG_CACHE_HOME', 'XDG_RUNTIME_DIR', 'NO_AT_BRIDGE', 'GSETTINGS_BACKEND', 'ASAN_OPTIONS', 'LSAN_OPTIONS', 'UBSAN_OPTIONS']
                .filter((name) => process.env[name] !== undefined)
                .map((name) => [name, process.env[name]]),
        ),
    });
    const account = { email: 'ada@hoardline.test', password: crypto.randomBytes(12).toString('base64url') };
    // An account whose vault its password no longer opens: its sign-in ends on the locked-vault card.
    const locked = { email: 'lin@hoardline.test', password: crypto.randomBytes(12).toString('base64url') };
    service = await startProgram(
        'fake-service',
        process.env.HOARDLINE_E2E_FAKE_SERVICE,
        [
            '--account', `${account.email}:${account.password}`,
            '--workspace', `${account.email}:${ORGANIZATION}`,
            '--locked-account', `${locked.email}:${locked.password}`,
        ],
        { env: base, logDir: dirs.logs },
    );
    service.account = account;
    service.locked = locked;
    trayHost = await desktop.startTrayHost(TRAY_HOST, { env: base, logDir: dirs.logs });
    mariadb = await startMariadb();
    rcFile = path.join(ROOT, 'program.rc');
    pidFile = path.join(ROOT, 'program.pid');
    programLog = path.join(dirs.logs, 'program.log');
    programEnv = {
        ...base,
        TZ: zone.name,
        HOARDLINE_API_BASE_URL: service.firstLine.trim(),
        HOARDLINE_KOPIA_BIN: process.env.HOARDLINE_E2E_KOPIA,
        HOARDLINE_STANDIN_FAULT: JSON.stringify([{ cmd: 'snapshot create', arg: STUCK_SOURCE, hangAfterSave: true }]),
        HOARDLINE_STANDIN_LOG: path.join(dirs.logs, 'kopia-standin.jsonl'),
        // The sanitizer build looks for no leaks at the program's exit: what OpenSSL keeps for the threads still
        // running then has no frames to tell it by. A leak report's exit code would be a crash's as well, and the
        // quit steps hold a crash to its failing status.
        ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:detect_leaks=0`,
        HOARDLINE_E2E_PROGRAM: PROGRAM,
        HOARDLINE_E2E_RC_FILE: rcFile,
        HOARDLINE_E2E_PID_FILE: pidFile,
        HOARDLINE_E2E_PROGRAM_LOG: programLog,
    };
});

after(async () => {
    await session?.close();
    await driver?.stop();
    await trayHost?.stop();
    await mariadb?.stop();
    await service?.stop();
    service?.killGroup();
});

// Each step names itself in its failure, so a broken step is seen at once.
async function step(name, body) {
    const started = Date.now();
    try {
        await body();
    } catch (error) {
        await saveShot(`failed-${name.replace(/[^a-z0-9]+/gi, '-')}`).catch(() => {});
        // A new error: an assertion's report keeps the text it was made with, whatever its message becomes.
        throw new Error(`step "${name}" failed: ${error.message}${programReport()}`, { cause: error });
    }
    console.log(`# step "${name}" passed in ${Date.now() - started} ms`);
}

// Whether the driven program has ended, and the last lines of what it wrote: the failure's own report carries
// them, as the kept folder of a failed run may be on a machine no one can reach.
function programReport() {
    const report = [];
    if (rcFile && fs.existsSync(rcFile)) {
        report.push(`the driven program has ended with status ${fs.readFileSync(rcFile, 'utf8').trim()}`);
    } else if (pidFile && fs.existsSync(pidFile) && !alive(Number(fs.readFileSync(pidFile, 'utf8').trim()))) {
        // Its wrapper writes the status a moment after the driver has seen the program go.
        report.push('the driven program has ended');
    }
    if (programLog && fs.existsSync(programLog)) {
        const text = fs.readFileSync(programLog, 'utf8').trimEnd();
        const lines = text === '' ? ['(nothing)'] : text.split('\n').slice(-PROGRAM_LOG_LINES);
        report.push(`the last lines the program wrote:\n${lines.join('\n')}`);
    }
    return report.map((part) => `\n--- ${part}`).join('');
}

async function saveShot(name) {
    const rect = await session.windowRect();
    const file = path.join(SHOTS, `${name}-${rect.width}x${rect.height}.png`);
    fs.writeFileSync(file, await session.screenshot());
    return file;
}

// The window at each size: no page may scroll sideways, and each is kept as a screenshot.
async function shootAtEachSize(name) {
    for (const size of SIZES) {
        await session.setWindowRect(size);
        await session.waitFor(
            'return window.innerWidth === arguments[0] && window.innerHeight === arguments[1];',
            `the page at ${size.width}×${size.height}`,
            { args: [size.width, size.height], timeoutMs: 10000 },
        );
        // Two frames, so the screenshot shows the layout at this size, and no transition half-way.
        await session.execute('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
        await session.waitFor(
            `return document.getAnimations().every(
                 (a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity);`,
            'the page at rest',
        );
        const overflow = await session.execute(
            'return document.documentElement.scrollWidth - document.documentElement.clientWidth;',
        );
        assert.ok(overflow <= 0, `${name} at ${size.width}×${size.height} scrolls sideways by ${overflow} px`);
        await saveShot(name);
    }
    await session.setWindowRect(SIZES[0]);
}

// A session of the driver with the program started afresh, once its page and bridge are up.
async function startSession() {
    session = await driver.newSession(WRAPPER, []);
    await session.waitFor(
        'return location.href === "hoardline://localhost/index.html" && document.readyState === "complete"' +
            ' && typeof window.__HOARDLINE__ === "object";',
        'the start page with its bridge',
    );
    await session.execute(RECORD_TOASTS);
}

// The program's process as the system sees it: gone, or a zombie whose files are all closed, is not alive.
function alive(pid) {
    try {
        return !/^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
    } catch {
        return false;
    }
}

// Whether another process holds the single-instance lock (`flock -n` fails while it is held).
function instanceLockHeld() {
    const lock = path.join(process.env.XDG_RUNTIME_DIR, 'com.hoardline.vault', 'instance.lock');
    return spawnSync('flock', ['-n', lock, 'true']).status !== 0;
}

// The snapshot identifiers in every bucket repository of the Kopia stand-in.
function repositorySnapshots() {
    const ids = new Set();
    const walk = (dir) => {
        for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
            const full = path.join(dir, entry.name);
            if (!entry.isDirectory()) {
                continue;
            }
            if (entry.name === 'snapshots') {
                for (const file of fs.readdirSync(full)) {
                    ids.add(path.parse(file).name);
                }
            } else {
                walk(full);
            }
        }
    };
    walk(dirs.s3);
    return ids;
}

async function catalogueKeys() {
    const listing = await session.execute(
        'return window.__HOARDLINE__.invoke("cmd_list_backups").then((l) => l.backups.map((b) => b.key));',
    );
    return new Set(listing);
}

async function toastMark() {
    return session.execute('return window.__shownToasts.length;');
}

async function waitForToast(text, since = 0) {
    await until(
        async () => {
            const shown = await session.execute('return window.__shownToasts.slice(arguments[0]);', since);
            if (shown.some((toast) => toast.text.includes(text))) {
                return true;
            }
            // An error toast ends the wait at once: the step has failed.
            const errors = shown.filter((toast) => toast.type === 'error');
            if (errors.length > 0) {
                throw Object.assign(new Error(`an error toast instead of "${text}": ${JSON.stringify(errors)}`), {
                    final: true,
                });
            }
            return false;
        },
        `the toast "${text}"`,
        LONG,
    );
}

async function errorToasts() {
    return session.execute(
        'return window.__shownToasts.filter((t) => t.type === "error").map((t) => t.text);',
    );
}

async function openView(view) {
    await session.click(`.nav-link[data-view="${view}"]`);
    await session.waitFor(
        `return document.querySelector('#view-${view}, [data-page="${view}"], .page.active') !== null;`,
        `the ${view} page`,
    );
}

function cardItem(name, key) {
    return session.execute(
        `const card = [...document.querySelectorAll('.profile-card')]
             .find((c) => c.querySelector('.profile-name')?.textContent === arguments[0]);
         return card ? card.querySelector('[data-item="' + arguments[1] + '"]')?.textContent ?? null : null;`,
        name,
        key,
    );
}

async function addProfile(name, source, times) {
    await session.click('#btn-create-profile');
    await session.type('#profile-name', name);
    await session.click('#btn-profile-browse');
    await desktop.chooseFolder('Select Folder', source);
    await session.waitFor('return document.getElementById("profile-source").value === arguments[0];',
        'the chosen source in the profile dialog', { args: [source] });
    if (times) {
        await session.type('#profile-times', times);
    }
    const since = await toastMark();
    await session.click('#btn-profile-save');
    await waitForToast('Profile added', since);
    await until(async () => (await cardItem(name, 'last-run')) === 'Never', `the card of ${name}`, LONG);
}

// A session of the program through the driver, on its sign-in page, with the toasts recorded.
async function openStartPage() {
    await startSession();
    await session.find('#view-login.active');
}

// The first sign-in of `account`, its recovery key acknowledged; `shots` keeps the pages' screenshots and checks
// the Tab order.
async function signInFirstTime(account, shots) {
    if (shots) {
        await shootAtEachSize('sign-in');
        await session.click('#login-email');
        const order = [];
        for (let i = 0; i < 3; i += 1) {
            order.push(await session.execute('return document.activeElement.id;'));
            await session.command('POST', '/actions', {
                actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE004' }, { type: 'keyUp', value: '\uE004' }] }],
            });
        }
        order.push(await session.execute('return document.activeElement.id;'));
        assert.deepEqual(order, ['login-email', 'login-password', 'login-remember', 'login-btn'], 'the Tab order');
    }
    await session.type('#login-email', account.email);
    await session.type('#login-password', account.password);
    await session.click('#login-btn');
    await session.find('#vault-recovery-setup:not(.hidden)', { timeoutMs: LONG });
    const key = (await (await session.find('#vault-recovery-key')).text()).trim();
    assert.match(key, /\S{16,}/, 'the recovery key is shown');
    if (shots) {
        // The screenshot keeps no key, even of a throwaway vault.
        await session.execute('document.getElementById("vault-recovery-key").style.filter = "blur(6px)";');
        await shootAtEachSize('recovery-key');
        await session.execute('document.getElementById("vault-recovery-key").style.filter = "";');
    }
    await session.type('#vault-setup-account-password', account.password);
    await session.click('#vault-recovery-ack');
    await session.click('#btn-confirm-vault-recovery-key');
    await session.find('#view-app.active', { timeoutMs: LONG });
}

// A folder `name` backed up from Quick backup, then found on Stored backups and restored into `restoredName`.
async function quickBackupAndRestore(name, restoredName) {
    const source = makeSource(name, 300 * 1024);
    await step('back up a folder from Quick backup', async () => {
        await openView('quick-backup');
        const since = await toastMark();
        await session.click('#btn-pick-folder');
        await desktop.chooseFolder('Select Folder', source);
        await waitForToast('Backup completed!', since);
    });

    await step('find it on Stored backups and restore it', async () => {
        const destination = path.join(dirs.work, restoredName);
        fs.mkdirSync(destination);
        await openView('backups');
        await session.clickWithin('#backups-table-body tr', name, '[data-action="restore"]', { timeoutMs: LONG });
        await session.find('#restore-modal:not(.hidden)');
        await session.click('#btn-restore-browse');
        await desktop.chooseFolder('Select Folder', destination);
        await session.waitFor('return document.getElementById("restore-destination").value === arguments[0];',
            'the chosen restore folder', { args: [destination] });
        const since = await toastMark();
        await session.click('#btn-restore-start');
        await waitForToast('Restore completed!', since);
        // The toast comes with the last progress event, a moment before the command moves the restored folder
        // from its hidden staging folder into place.
        await until(() => fs.readdirSync(destination).join('|') === name, 'the restored folder in place', 30000);
        assert.deepEqual(tree(path.join(destination, name)), tree(source), 'the restored bytes');
    });
}

// The database profile "Shop" added, run, a row deleted and the restore point restored; `shots` keeps the empty
// page's screenshot.
async function databaseBackupAndRestore(shots) {
    await openView('databases');
    await session.find('.database-empty');
    if (shots) {
        await shootAtEachSize('databases-empty');
    }
    await session.click('#btn-add-database');
    await session.waitFor('return !document.getElementById("database-tool").disabled;', 'the dump tools');
    await session.type('#database-name', 'Shop');
    await session.type('#database-connection-url', mariadb.connectionUrl);
    await session.type('#database-password', mariadb.password);
    await session.click('#btn-database-test');
    await session.find('#database-test-status[data-kind="success"]', { timeoutMs: LONG });
    const since = await toastMark();
    await session.click('#btn-database-save');
    await waitForToast('Database backup created.', since);
    await session.click('.database-row [data-database-action="run"]');
    await session.waitFor(
        `const row = document.querySelector('.database-row');
         return row && row.querySelector('.database-last-run')?.textContent !== 'Never'
             && row.querySelector('.database-restore-list summary')?.textContent.includes('1 restore point');`,
        'the database backup and its restore point',
        { timeoutMs: LONG },
    );
    mariadb.query('DELETE FROM customers WHERE id = 2;');
    assert.equal(mariadb.query('SELECT COUNT(*) FROM customers;'), '1');
    await session.click('.database-restore-list summary');
    await session.click('.database-restore-point [data-database-action="restore"]');
    await desktop.answerYes('Restore database');
    await until(() => mariadb.query('SELECT COUNT(*) FROM customers;') === '2', 'the deleted row back', LONG);
    await session.waitFor(
        `return document.querySelector('[data-database-action="stop"]') === null
             && document.querySelector('.database-restore-point [data-database-action="restore"]')?.textContent === 'Restore';`,
        'the database restore to end',
        { timeoutMs: LONG },
    );
    assert.equal(mariadb.query('SELECT name FROM customers ORDER BY id;'), 'Ada\nGrace');
    assert.deepEqual(await errorToasts(), [], 'no error toast so far');
}

test('the real window, end to end', { timeout: 1200000 }, async () => {
    await step('automation only with the test-only setting', async () => {
        // Started as a user would, with WebKit's inspector-server variable set: no port opens. With the test-only
        // setting, the same start listens there, so the check would see a port that opens.
        for (const [setting, expected] of [[undefined, false], ['yes', false], ['1', true]]) {
            const home = fs.mkdtempSync(path.join(ROOT, 'isolated-'));
            const runtime = path.join(home, 'run');
            fs.mkdirSync(runtime, { mode: 0o700 });
            const port = await freePort();
            const env = {
                ...programEnv,
                HOME: home,
                XDG_DATA_HOME: path.join(home, 'data'),
                XDG_CONFIG_HOME: path.join(home, 'config'),
                XDG_RUNTIME_DIR: runtime,
                WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}`,
            };
            if (setting !== undefined) {
                env[ALLOW] = setting;
            }
            const log = fs.openSync(path.join(dirs.logs, `isolated-${setting}.log`), 'w');
            const child = spawn(PROGRAM, [], { env, stdio: ['ignore', log, log] });
            fs.closeSync(log);
            try {
                await desktop.findWindow(WINDOW_TITLE, { pid: child.pid });
                if (expected) {
                    await until(() => listeningPorts(child.pid).includes(port),
                        `the inspector port with ${ALLOW}=${setting}`, 60000);
                } else {
                    // WebKit opens its inspector server with the web context, before the window is shown.
                    assert.deepEqual(listeningPorts(child.pid), [], `a port opened with ${ALLOW}=${setting}`);
                }
            } finally {
                child.kill('SIGTERM');
                await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
            }
        }
    });

    await step('the driver starts the program', async () => {
        writeWrapper(WRAPPER);
        driver = await startDriver({
            env: { ...programEnv, [ALLOW]: '1' },
            logDir: dirs.logs,
            driver: process.env.HOARDLINE_E2E_WEBDRIVER,
        });
        await openStartPage();
        assert.ok(await until(async () => (await trayHost.items()).length > 0, 'the tray item', 30000));
    });

    await step('sign in for the first time, with the recovery key', () => signInFirstTime(service.account, true));

    let scheduledAt;
    const documents = makeSource('Documents', 48 * 1024);
    await step('create a scheduled profile due in two minutes', async () => {
        await openView('profiles');
        scheduledAt = localTime(zone, 2);
        await addProfile('Documents', documents, scheduledAt);
        assert.equal(await cardItem('Documents', 'schedule'), `${scheduledAt} local - Daily`);
    });

    await quickBackupAndRestore('Reports', 'restored-quick');

    await step('back up and restore a database', () => databaseBackupAndRestore(true));

    await step('one scheduler tick runs the scheduled profile', async () => {
        await openView('profiles');
        await until(async () => (await cardItem('Documents', 'last-run')) !== 'Never',
            `the scheduled run at ${scheduledAt}`, 300000);
    });

    await step('screenshots of the main pages with data', async () => {
        // The pages themselves, once the toasts and the progress bar of the runs before have gone.
        await session.waitFor(
            `return document.querySelectorAll('#toast-container .toast').length === 0
                 && document.getElementById('global-progress-bar').classList.contains('hidden');`,
            'the toasts to go',
        );
        const loaded = {
            dashboard: 'return document.getElementById("stat-email")?.textContent.includes("@");',
            profiles: 'return document.querySelector(".profile-card") !== null;',
            databases: 'return document.querySelector(".database-row") !== null;',
            'quick-backup': 'return true;',
            backups: 'return document.querySelector("#backups-table-body tr") !== null;',
            settings: 'return true;',
        };
        for (const [view, ready] of Object.entries(loaded)) {
            await openView(view);
            await session.waitFor(ready, `the ${view} page's data`);
            await shootAtEachSize(view);
        }
    });

    await step('add a folder vault and back up to it', async () => {
        const vaultFolder = path.join(dirs.work, 'usb', 'Hoardline vault');
        fs.mkdirSync(vaultFolder, { recursive: true });
        await session.click('#workspace-trigger');
        await session.click('#workspace-menu [data-action="add-vault"]');
        await session.click('#byos-provider option[value="filesystem"]');
        await session.type('#byos-label', 'USB vault');
        await session.click('#btn-byos-choose-folder');
        await desktop.chooseFolder('Choose a folder on the external drive', vaultFolder);
        await session.waitFor('return document.getElementById("byos-endpoint").value !== "";', 'the vault folder');
        let since = await toastMark();
        await session.click('#btn-byos-connect');
        await waitForToast('Vault connected and tested', since);
        await shootAtEachSize('folder-vault');
        const photos = makeSource('Photos', 64 * 1024);
        await addProfile('Photos', photos, '');
        since = await toastMark();
        await session.clickWithin('.profile-card', 'Photos', '[data-profile-action="run"]');
        await waitForToast('Backup completed!', since);
        assert.ok(fs.readdirSync(vaultFolder).length > 1, 'the vault folder holds the repository');
    });

    await step('switch workspace', async () => {
        const since = await toastMark();
        await session.click('#workspace-trigger');
        await session.click('#workspace-menu [data-workspace-id]');
        await waitForToast(`Switched to ${ORGANIZATION}.`, since);
        await session.waitFor('return document.getElementById("workspace-current-label").textContent === arguments[0];',
            'the workspace label', { args: [ORGANIZATION] });
    });

    await step('a second start shows the first window and exits 0', async () => {
        const window = await desktop.findWindow(WINDOW_TITLE);
        await desktop.unmap(window);
        assert.equal(await desktop.isViewable(window), false);
        const second = spawn(PROGRAM, [], { env: programEnv, stdio: 'ignore' });
        const code = await new Promise((resolve) => second.once('exit', (c, signal) => resolve(signal ?? c)));
        assert.equal(code, 0, 'the second start exits 0');
        await until(() => desktop.isViewable(window), 'the first window shown again', 30000);
    });

    let before;
    await step('quit from the tray while a backup runs ends the program at once, holding its lock to the end', async () => {
        before = repositorySnapshots();
        makeSource('Stuck', 16 * 1024);
        await session.execute(
            'window.__HOARDLINE__.invoke("cmd_backup_folder", { path: arguments[0], folder: "/" }).catch(() => {});' +
                ' return true;',
            STUCK_SOURCE,
        );
        const hung = () =>
            fs.readFileSync(programEnv.HOARDLINE_STANDIN_LOG, 'utf8').split('\n').filter(Boolean).map(JSON.parse)
                .some((record) => record.event === 'hang' && record.args.includes(STUCK_SOURCE));
        await until(hung, 'the backup hanging after its snapshot was saved', LONG);
        const pid = Number(fs.readFileSync(pidFile, 'utf8').trim());
        await trayHost.click('Quit');
        const clicked = Date.now();
        await until(() => {
            // Checked in this order, so a process that ends between the two looks is never taken for a live one.
            if (!instanceLockHeld() && alive(pid)) {
                throw Object.assign(new Error('the single-instance lock went before the process'), { final: true });
            }
            return fs.existsSync(rcFile);
        }, 'the program to end', 20000);
        assert.equal(fs.readFileSync(rcFile, 'utf8').trim(), '0');
        console.log(`# the program ended ${Date.now() - clicked} ms after the click`);
    });

    await step('the next start and backup leave the repository equal to the catalogue', async () => {
        await session.close().catch(() => {});
        fs.rmSync(rcFile);
        await startSession();
        await session.find('#view-app.active', { timeoutMs: LONG });
        const catalogued = await catalogueKeys();
        await openView('quick-backup');
        const since = await toastMark();
        await session.click('#btn-pick-folder');
        await desktop.chooseFolder('Select Folder', makeSource('After quitting', 64 * 1024));
        await waitForToast('Backup completed!', since);
        const added = [...(await catalogueKeys())].filter((key) => !catalogued.has(key));
        assert.equal(added.length, 1, 'the new backup is in the catalogue');
        const made = [...repositorySnapshots()].filter((id) => !before.has(id));
        assert.deepEqual(made, added, 'the cut-off snapshot is gone, the new one is there');
    });

    await step('sign out', async () => {
        await session.click('#btn-logout');
        await session.find('#view-login.active', { timeoutMs: LONG });
        assert.deepEqual(await errorToasts(), [], 'no error toast along the road');
    });

    await step('a locked vault shows its card, and leaving it returns to sign-in', async () => {
        await session.type('#login-email', service.locked.email);
        await session.type('#login-password', service.locked.password);
        await session.click('#login-btn');
        await session.find('#vault-locked-card:not(.hidden)', { timeoutMs: LONG });
        await shootAtEachSize('vault-locked');
        await session.click('#btn-abandon-vault-unlock');
        await session.find('#vault-locked-card.hidden');
    });

    await step('quit from the tray menu ends the program with code 0', async () => {
        await trayHost.click('Quit');
        await until(() => fs.existsSync(rcFile), 'the program to end', 60000);
        assert.equal(fs.readFileSync(rcFile, 'utf8').trim(), '0');
    });
});

// The main road once more on the real Kopia, whose managed vault is a repository in an S3 server on loopback: a
// fresh data folder, a first sign-in, a quick backup restored, a database backed up and restored.
test('the main road on the real Kopia', { timeout: 600000 }, async () => {
    const account = { email: 'grace@hoardline.test', password: crypto.randomBytes(12).toString('base64url') };
    let s3;
    let realService;
    try {
        await step('the program starts on the real Kopia and an S3 server', async () => {
            await session?.close();
            await driver?.stop();
            s3 = await startS3Server(process.env.HOARDLINE_E2E_S3_SERVER, path.join(ROOT, 'real-s3'), dirs.logs);
            realService = await startProgram(
                'fake-service-real-kopia',
                process.env.HOARDLINE_E2E_FAKE_SERVICE,
                ['--account', `${account.email}:${account.password}`, '--s3-endpoint', s3.endpoint],
                { env: baseEnv, logDir: dirs.logs },
            );
            writeWrapper(WRAPPER);
            rcFile = path.join(ROOT, 'program-real-kopia.rc');
            programLog = path.join(dirs.logs, 'program-real-kopia.log');
            const data = path.join(ROOT, 'real-kopia-data');
            fs.mkdirSync(data);
            driver = await startDriver({
                env: {
                    ...programEnv,
                    [ALLOW]: '1',
                    XDG_DATA_HOME: data,
                    HOARDLINE_API_BASE_URL: realService.firstLine.trim(),
                    HOARDLINE_KOPIA_BIN: process.env.HOARDLINE_E2E_REAL_KOPIA,
                    HOARDLINE_E2E_RC_FILE: rcFile,
                    HOARDLINE_E2E_PROGRAM_LOG: programLog,
                },
                logDir: path.join(dirs.logs, 'real-kopia'),
                driver: process.env.HOARDLINE_E2E_WEBDRIVER,
            });
            await openStartPage();
        });

        await step('sign in for the first time on the real Kopia', () => signInFirstTime(account, false));
        await quickBackupAndRestore('Letters', 'restored-real-kopia');
        await step('the backup went through the real Kopia into the S3 server', async () => {
            // Only the real Kopia talks to the S3 server (the stand-in keeps its buckets in folders), and it keeps
            // its logs, which list every backed-up path, in the program's session folders, not the user's cache.
            const userCache = path.join(process.env.XDG_CACHE_HOME || path.join(process.env.HOME, '.cache'), 'kopia');
            assert.ok(!fs.existsSync(userCache), `Kopia wrote ${userCache}`);
            const stored = await s3.storedBytes();
            assert.ok(stored > 300 * 1024, `the S3 server holds ${stored} bytes`);
        });
        await step('back up and restore a database on the real Kopia', () => databaseBackupAndRestore(false));

        await step('quit from the tray menu after the real Kopia road', async () => {
            assert.ok(await until(async () => (await trayHost.items()).length > 0, 'the tray item', 30000));
            await trayHost.click('Quit');
            await until(() => fs.existsSync(rcFile), 'the program to end', 60000);
            assert.equal(fs.readFileSync(rcFile, 'utf8').trim(), '0');
        });
    } finally {
        await realService?.stop();
        realService?.killGroup();
        await s3?.stop();
    }
});
