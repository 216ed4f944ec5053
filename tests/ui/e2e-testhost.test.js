// The page served by the test host and carried over its HTTP bridge to the real dispatcher, with the fake service
// and the Kopia stand-in behind it.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, describe, test } = require('node:test');
const { startBackend } = require('./support/backend-harness');

const UI_ROOT = path.resolve(__dirname, '..', '..', 'ui');
const PROJECT_VERSION = /project\(hoardline VERSION (\S+)/.exec(
    fs.readFileSync(path.resolve(__dirname, '..', '..', 'CMakeLists.txt'), 'utf8'),
)[1];

// The window's policy for the service the host is pointed at.
const policyFor = (serviceUrl) =>
    [
        "default-src 'self'",
        `connect-src 'self' ${new URL(serviceUrl).origin} https://*.backblazeb2.com https://*.r2.cloudflarestorage.com`,
        "style-src 'self' 'unsafe-inline'",
        "font-src 'self'",
        "img-src 'self' data:",
    ].join('; ');

describe('the test host with the page folder', () => {
    let env;
    before(async () => {
        env = await startBackend();
    });
    after(async () => {
        await env.close();
    });

    const served = [
        ['/', 'index.html', 'text/html; charset=utf-8'],
        ['/index.html', 'index.html', 'text/html; charset=utf-8'],
        ['/styles/pages/backups.css', 'styles/pages/backups.css', 'text/css; charset=utf-8'],
        ['/app.js?v=1', 'app.js', 'text/javascript; charset=utf-8'],
        ['/icons/favicon.png', 'icons/favicon.png', 'image/png'],
        ['/index', 'index.html', 'text/html; charset=utf-8'],
        ['/no/such/page', 'index.html', 'text/html; charset=utf-8'],
    ];
    for (const [route, file, type] of served) {
        test(`GET ${route} serves ${file} as ${type} with the window's policy`, async () => {
            const answer = await env.request(route);
            assert.equal(answer.status, 200);
            assert.equal(answer.headers['content-type'], type);
            assert.equal(answer.headers['content-security-policy'], policyFor(env.serviceUrl));
            assert.ok(answer.body.equals(fs.readFileSync(path.join(UI_ROOT, file))), `the bytes of ${file}`);
        });
    }

    const refused = [
        ['without the token', '/', { token: false }, 403, 'Forbidden'],
        ['with a wrong token', '/app.js', { token: false, headers: { 'x-test-token': 'wrong' } }, 403, 'Forbidden'],
        ['a ".." segment', '/../CMakeLists.txt', {}, 404, 'Not in the page folder'],
        ['an encoded ".." segment', '/%2e%2e/CMakeLists.txt', {}, 404, 'Not in the page folder'],
        ['a ".." below a folder', '/icons/../../CMakeLists.txt', {}, 404, 'Not in the page folder'],
        ['an encoded slash', '/..%2fCMakeLists.txt', {}, 404, 'Not in the page folder'],
        ['a backslash', '/..%5cCMakeLists.txt', {}, 404, 'Not in the page folder'],
    ];
    for (const [name, route, options, status, text] of refused) {
        test(`GET refuses ${name}`, async () => {
            const answer = await env.request(route, options);
            assert.equal(answer.status, status);
            assert.equal(answer.body.toString('utf8'), text);
        });
    }

    test('answers the version and hands absent or null arguments on as an empty record', async () => {
        const version = await env.request('/version');
        assert.deepEqual(JSON.parse(version.body), { ok: PROJECT_VERSION });
        for (const body of [{ cmd: 'cmd_not_registered' }, { cmd: 'cmd_not_registered', args: null }]) {
            assert.deepEqual(await env.invoke(body.cmd, body.args), { error: 'Command cmd_not_registered not found' });
        }
    });
});

describe('the test host with a page folder holding symbolic links', () => {
    let env;
    let outside;
    before(async () => {
        outside = fs.mkdtempSync(path.join(os.tmpdir(), 'hoardline-outside-'));
        fs.writeFileSync(path.join(outside, 'secret.txt'), 'not part of the page');
        const ui = path.join(outside, 'ui');
        fs.mkdirSync(ui);
        fs.writeFileSync(path.join(ui, 'index.html'), '<!doctype html><title>t</title>');
        fs.writeFileSync(path.join(ui, 'page.css'), 'body {}');
        fs.symlinkSync('page.css', path.join(ui, 'alias.css'));
        fs.symlinkSync(path.join(outside, 'secret.txt'), path.join(ui, 'secret.txt'));
        fs.symlinkSync(outside, path.join(ui, 'up'));
        env = await startBackend({ uiDir: ui });
    });
    after(async () => {
        await env.close();
        fs.rmSync(outside, { recursive: true, force: true });
    });

    const cases = [
        ['a link inside the folder is served', '/alias.css', 200, 'body {}'],
        ['a link to a file outside is refused', '/secret.txt', 404, 'Not in the page folder'],
        ['a link to a folder outside is refused', '/up/secret.txt', 404, 'Not in the page folder'],
    ];
    for (const [name, route, status, text] of cases) {
        test(name, async () => {
            const answer = await env.request(route);
            assert.equal(answer.status, status);
            assert.equal(answer.body.toString('utf8'), text);
        });
    }
});

describe('the page in Chromium against the test host', () => {
    let env;
    before(async () => {
        env = await startBackend();
    });
    after(async () => {
        await env.close();
    });

    test('loads under the window policy, which blocks an inline script', () =>
        env.withPage(async (s) => {
            assert.equal(s.response.headers()['content-security-policy'], policyFor(env.serviceUrl));
            await s.page.locator('#view-login.active').waitFor();
            assert.equal(await s.page.title(), 'Hoardline Vault');
            const reported = s.page.waitForEvent(
                'console',
                (m) => m.type() === 'error' && /inline script/.test(m.text()),
            );
            const blocked = await s.page.evaluate(
                () =>
                    new Promise((resolve) => {
                        document.addEventListener('securitypolicyviolation', (e) =>
                            resolve({ directive: e.effectiveDirective, ran: window.inlineRan === true }),
                        );
                        const script = document.createElement('script');
                        script.textContent = 'window.inlineRan = true;';
                        document.head.append(script);
                    }),
            );
            assert.deepEqual(blocked, { directive: 'script-src-elem', ran: false });
            // The console reports the refusal provoked here; it is not a problem of the page.
            const refusal = `console: ${(await reported).text()}`;
            s.problems.splice(s.problems.indexOf(refusal), 1);
        }));

    test('an event pushed into the host drives the global progress bar', () =>
        env.withPage(async (s) => {
            const bar = () =>
                s.page.evaluate(() => ({
                    shown: !document.getElementById('global-progress-bar').classList.contains('hidden'),
                    message: document.getElementById('global-progress-msg').textContent,
                    percent: document.getElementById('global-progress-pct').textContent,
                    fill: document.getElementById('global-progress-fill').style.width,
                }));
            const running = { id: 'op-1', stage: 'uploading', progress: 0.42, message: 'Uploading files…' };
            await env.emit('backup-progress', running);
            await s.page.locator('#global-progress-bar:not(.hidden)').waitFor();
            assert.deepEqual(await bar(), { shown: true, message: 'Uploading files…', percent: '42%', fill: '42%' });

            await env.emit('backup-progress', { id: 'op-1', stage: 'done', progress: 1, message: 'Backup complete' });
            await s.waitForToast('Backup completed!');
            assert.equal((await bar()).percent, '100%');
            await s.page.locator('#global-progress-bar.hidden').waitFor({ state: 'attached', timeout: 10000 });
        }));

    test("an unregistered command reaches the page as the dispatcher's error", () =>
        env.withPage(async (s) => {
            const notFound = { error: 'Command cmd_not_registered not found' };
            assert.deepEqual(await s.invoke('cmd_not_registered', { any: 1 }), notFound);
            assert.deepEqual(await s.invoke('cmd_not_registered'), notFound);
            assert.equal(await s.page.evaluate(() => window.__HOARDLINE__.app.getVersion()), PROJECT_VERSION);
        }));
});
