// Sign-in view, recovery-key card and locked-vault card in Chromium against the fake bridge.
'use strict';

const assert = require('node:assert/strict');
const { after, before, describe, test } = require('node:test');
const { startBrowser, withPage, answers, scenario, countLoads, SIGNED_IN, SIGNED_OUT } = require('./support/harness');
const { boxesOf, overlaps, insideViewport, WINDOW_SIZES } = require('./support/geometry');

const KEY = 'Qm9vdHN0cmFwLXZhdWx0LXJlY292ZXJ5LWtleS0wMDE';
const SETUP_RESULT = {
    success: true,
    email: 'ada@example.com',
    vaultState: 'recovery_key_ack_required',
    vaultRecoveryKey: KEY,
    hasOfflineRecovery: true,
    legacyVault: false,
    message: 'Save this 256-bit vault recovery key. It is shown once and is separate from account recovery codes.',
};
const READY_RESULT = { success: true, email: 'ada@example.com', vaultState: 'ready', hasOfflineRecovery: true, legacyVault: false };
const lockedResult = (hasOfflineRecovery, message) => ({
    success: true,
    email: 'ada@example.com',
    vaultState: 'locked',
    hasOfflineRecovery,
    legacyVault: !hasOfflineRecovery,
    ...(message === undefined ? {} : { message }),
});

let env;
before(async () => {
    env = await startBrowser();
});
after(async () => {
    await env.close();
});

async function signIn(page, email = 'ada@example.com', password = 'correct horse') {
    await page.fill('#login-email', email);
    await page.fill('#login-password', password);
    await page.click('#login-btn');
}

const isVisible = (page, selector) => page.locator(selector).isVisible();

describe('session check', () => {
    const cases = [
        ['session with a ready vault', answers(SIGNED_IN), true],
        ['session with a locked vault', answers({ authenticated: true, email: 'a@b.c', master_key_ready: false }), false],
        ['key without a session', answers({ authenticated: false, email: null, master_key_ready: true }), false],
        ['no session', answers(SIGNED_OUT), false],
        ['flags that are not booleans', answers({ authenticated: 'true', email: 'a@b.c', master_key_ready: 1 }), false],
        ['status command fails', [{ error: 'Lock error: broken' }], false],
    ];
    for (const [name, status, opensApp] of cases) {
        test(`at start: ${name}`, () =>
            withPage(env, scenario({ cmd_get_auth_status: status }), async (s) => {
                await s.settle();
                assert.equal(await isVisible(s.page, '#view-app'), opensApp);
                assert.equal(await isVisible(s.page, '#view-login'), !opensApp);
                assert.equal((await s.callsOf('cmd_warm_repository')).length, opensApp ? 1 : 0);
                assert.deepEqual(await s.toastTexts(), [], 'the session check never shows an error');
            }));
    }

    test('a ready sign-in result opens the app only when the back end confirms the master key', () =>
        withPage(
            env,
            scenario({
                cmd_login: answers(READY_RESULT),
                cmd_get_auth_status: answers({ authenticated: true, email: 'a@b.c', master_key_ready: false }),
            }),
            async (s) => {
                await signIn(s.page);
                await s.waitForCalls('cmd_get_auth_status', 2);
                await s.settle();
                assert.equal(await isVisible(s.page, '#view-login'), true);
                assert.equal(await isVisible(s.page, '#view-app'), false);
            },
        ));

    test('the unowned-profiles notice is given once per session', () =>
        withPage(
            env,
            scenario({ cmd_get_auth_status: answers(SIGNED_IN), cmd_count_unowned_profiles: answers(2) }),
            async (s) => {
                await s.waitForToast(null, { type: 'info' });
                // The Profiles load counts them too; only the notice's own count is looked at here.
                await countLoads(s.page, ['profiles']);
                await s.settle();
                const counted = (await s.callsOf('cmd_count_unowned_profiles')).length;
                await s.page.evaluate(async () => {
                    await HoardlineSession.checkAuthStatus();
                    await HoardlineSession.checkAuthStatus();
                });
                await s.settle();
                assert.equal((await s.callsOf('cmd_count_unowned_profiles')).length, counted);
                assert.deepEqual(await s.toastTexts(), [
                    'Existing profiles are paused until you assign them to an account from Vaults.',
                ]);
            },
            // Paused timers: on a slow machine the toast must not expire before it is read.
            { clock: true },
        ));
});

describe('a remembered session the locked keyring kept back', () => {
    const LOCKED = { ...SIGNED_OUT, keyring_locked: true };
    const notice = (page) =>
        page.evaluate(() => {
            const element = document.getElementById('login-notice');
            return element.classList.contains('hidden') ? null : element.textContent;
        });

    test('the sign-in card says the keyring is locked and offers to sign in; signing in clears the notice', () =>
        withPage(env, scenario({ cmd_get_auth_status: answers(LOCKED), cmd_login: [{ hold: true }] }), async (s) => {
            await s.settle();
            assert.equal(await isVisible(s.page, '#view-login'), true);
            assert.match(await notice(s.page), /^The system keyring is locked, so Hoardline could not open your saved sign-in\./);
            assert.equal(await isVisible(s.page, '#login-form'), true);
            await signIn(s.page);
            await s.waitForHeld('cmd_login');
            assert.equal(await notice(s.page), null);
        }));

    const quiet = [
        ['signed out without the flag', answers(SIGNED_OUT)],
        ['a failed status check', [{ error: 'Lock error: broken' }]],
    ];
    for (const [name, status] of quiet) {
        test(`no notice when ${name}`, () =>
            withPage(env, scenario({ cmd_get_auth_status: status }), async (s) => {
                await s.settle();
                assert.equal(await notice(s.page), null);
            }));
    }
});

describe('sign-in form', () => {
    test('a ready result signs in with the typed values, empties the password and opens the app', () =>
        withPage(
            env,
            scenario({
                cmd_login: answers({ ...READY_RESULT, message: '' }),
                cmd_get_auth_status: [{ value: SIGNED_OUT }, { value: SIGNED_IN }],
            }),
            async (s) => {
                await s.page.click('#login-remember');
                await signIn(s.page, '  ada@example.com  ', ' pass word ');
                await s.page.locator('#view-app.active').waitFor();
                assert.deepEqual((await s.callsOf('cmd_login'))[0].args, {
                    email: 'ada@example.com',
                    password: ' pass word ',
                    rememberMe: false,
                });
                assert.equal(await s.page.inputValue('#login-password'), '');
                assert.equal(await s.page.inputValue('#login-email'), 'ada@example.com', 'the e-mail stays');
                assert.deepEqual(await s.toastTexts(), [], 'an empty message shows no toast');
            },
        ));

    test('while signing in the button is busy, afterwards restored', () =>
        withPage(env, scenario({ cmd_login: [{ hold: true }] }), async (s) => {
            await signIn(s.page);
            await s.waitForHeld('cmd_login');
            const button = s.page.locator('#login-btn');
            assert.equal(await button.isDisabled(), true);
            assert.equal((await button.textContent()).trim(), 'Signing in…');
            assert.equal(await isVisible(s.page, '#login-btn .spinner'), true);
            await s.release('cmd_login', { error: 'Login failed: invalid_credentials — Wrong e-mail or password' });
            await s.page.locator('#login-error:not(.hidden)').waitFor();
            assert.equal(await button.isDisabled(), false);
            assert.equal((await button.textContent()).trim(), 'Sign In');
            assert.equal(await isVisible(s.page, '#login-btn .spinner'), false);
        }));

    // A refused command keeps the typed password; a result the page refuses came after a successful command.
    const failures = [
        ['service refusal', [{ error: 'Login failed: invalid_credentials — Wrong e-mail or password' }], 'Login failed: invalid_credentials — Wrong e-mail or password', true],
        ['JSON reply', [{ error: 'Login failed (401): {"message":"Account locked"}' }], 'Account locked', true],
        ['setup result without a key', answers({ ...SETUP_RESULT, vaultRecoveryKey: undefined }), 'The one-time vault recovery key was not returned. Vault setup was not committed.', false],
        ['unknown vault state', answers({ ...READY_RESULT, vaultState: 'sealed' }), 'The desktop returned an unknown vault state. No encrypted key was changed.', false],
    ];
    for (const [name, login, shown, keepsPassword] of failures) {
        test(`a refused sign-in stays on the sign-in card: ${name}`, () =>
            withPage(env, scenario({ cmd_login: login }), async (s) => {
                await signIn(s.page);
                await s.page.locator('#login-error:not(.hidden)').waitFor();
                assert.equal(await s.page.textContent('#login-error'), shown);
                assert.equal(await s.page.inputValue('#login-password'), keepsPassword ? 'correct horse' : '');
                assert.equal(await isVisible(s.page, '#view-login .auth-card:not([id])'), true);
                assert.equal(await isVisible(s.page, '#vault-recovery-setup'), false);
                assert.equal(await isVisible(s.page, '#vault-locked-card'), false);
            }));
    }

    for (const [name, email, password] of [
        ['empty password', 'ada@example.com', ''],
        ['e-mail without an at sign', 'ada.example.com', 'secret'],
    ]) {
        test(`${name} sends nothing`, () =>
            withPage(env, scenario(), async (s) => {
                await signIn(s.page, email, password);
                await s.settle();
                assert.deepEqual(await s.callsOf('cmd_login'), []);
            }));
    }
});

describe('recovery-key card', () => {
    const setupScenario = (extra = {}) =>
        scenario({
            cmd_login: answers(SETUP_RESULT),
            cmd_confirm_vault_recovery_key: answers(READY_RESULT),
            cmd_get_auth_status: [{ value: SIGNED_OUT }, { value: SIGNED_IN }],
            ...extra,
        });

    test('the key is shown once, taken out of the result, and gone after confirmation', () =>
        withPage(env, setupScenario(), async (s) => {
            await signIn(s.page);
            await s.page.locator('#vault-recovery-setup:not(.hidden)').waitFor();
            assert.equal(await s.page.textContent('#vault-recovery-key'), KEY);
            assert.equal(await isVisible(s.page, '#view-login .auth-card:not([id])'), false);
            assert.equal(await s.page.inputValue('#login-password'), '');
            const [received] = await s.answersOf('cmd_login');
            assert.equal(Object.hasOwn(received.value, 'vaultRecoveryKey'), false);
            assert.equal(received.value.vaultState, 'recovery_key_ack_required');

            await s.page.fill('#vault-setup-account-password', 'correct horse');
            await s.page.check('#vault-recovery-ack');
            await s.page.click('#btn-confirm-vault-recovery-key');
            await s.page.locator('#view-app.active').waitFor();
            assert.deepEqual((await s.callsOf('cmd_confirm_vault_recovery_key'))[0].args, {
                accountPassword: 'correct horse',
                acknowledged: true,
            });
            assert.equal(await s.page.textContent('#vault-recovery-key'), '');
            assert.equal(await s.page.inputValue('#vault-setup-account-password'), '');
            assert.equal(await s.page.isChecked('#vault-recovery-ack'), false);
            const cardHidden = await s.page.locator('#view-login .auth-card:not([id])').evaluate((card) =>
                card.classList.contains('hidden'),
            );
            assert.equal(cardHidden, false, 'the sign-in card is the one to come back to');
        }));

    test('an empty password is refused by the page; an unchecked box goes to the back end', () =>
        withPage(
            env,
            setupScenario({
                cmd_confirm_vault_recovery_key: [
                    { error: 'Confirm that the vault recovery key has been saved before continuing' },
                ],
            }),
            async (s) => {
                await signIn(s.page);
                await s.page.locator('#vault-recovery-setup:not(.hidden)').waitFor();
                await s.page.click('#btn-confirm-vault-recovery-key');
                assert.equal(await s.page.textContent('#vault-setup-error'), 'Enter your current account password.');
                assert.deepEqual(await s.callsOf('cmd_confirm_vault_recovery_key'), []);

                await s.page.fill('#vault-setup-account-password', 'pw');
                await s.page.click('#btn-confirm-vault-recovery-key');
                await s.page.waitForFunction(() =>
                    document.getElementById('vault-setup-error').textContent.startsWith('Confirm that'),
                );
                assert.deepEqual((await s.callsOf('cmd_confirm_vault_recovery_key'))[0].args, {
                    accountPassword: 'pw',
                    acknowledged: false,
                });
                assert.equal(await isVisible(s.page, '#vault-recovery-setup'), true, 'the card stays');
                assert.equal(await s.page.textContent('#vault-recovery-key'), KEY);
                assert.equal(await s.page.isEnabled('#btn-confirm-vault-recovery-key'), true);
            },
        ));

    test('copying puts the trimmed key on the clipboard', () =>
        withPage(
            env,
            setupScenario(),
            async (s) => {
                await signIn(s.page);
                await s.page.locator('#vault-recovery-setup:not(.hidden)').waitFor();
                await s.page.click('#btn-copy-vault-recovery-key');
                await s.waitForToast(null, { type: 'success' });
                assert.deepEqual(await s.toastTexts(), ['Vault recovery key copied. Store it offline.']);
                assert.equal(await s.page.evaluate(() => navigator.clipboard.readText()), KEY);
            },
            { permissions: ['clipboard-read', 'clipboard-write'] },
        ));
});

describe('locked card', () => {
    const methodsCases = [
        ['with offline recovery', true, ['Previous vault password', 'Offline vault recovery key']],
        ['legacy vault', false, ['Previous vault password']],
    ];
    for (const [name, hasOfflineRecovery, labels] of methodsCases) {
        test(`offers the methods per hasOfflineRecovery: ${name}`, () =>
            withPage(env, scenario({ cmd_login: answers(lockedResult(hasOfflineRecovery, 'Recovered.')) }), async (s) => {
                await signIn(s.page);
                await s.page.locator('#vault-locked-card:not(.hidden)').waitFor();
                assert.deepEqual(await s.page.locator('#vault-unlock-method option').allTextContents(), labels);
                assert.equal(await s.page.inputValue('#vault-unlock-method'), 'vault_password');
                assert.equal(await s.page.textContent('#vault-locked-message'), 'Recovered.');
                assert.equal(await isVisible(s.page, '#view-login .auth-card:not([id])'), false);
            }));
    }

    test('without a message the card explains the lock; the recovery-key method shows the secret in plain text', () =>
        withPage(env, scenario({ cmd_login: answers(lockedResult(true)) }), async (s) => {
            await signIn(s.page);
            await s.page.locator('#vault-locked-card:not(.hidden)').waitFor();
            assert.equal(
                await s.page.textContent('#vault-locked-message'),
                'Your account is signed in, but the encrypted vault still needs a client-owned unlock factor.',
            );
            const field = () =>
                s.page.evaluate(() => {
                    const input = document.getElementById('vault-unlock-secret');
                    const label = document.getElementById('vault-unlock-secret-label').textContent.trim();
                    return [label, input.type, input.placeholder];
                });
            assert.deepEqual(await field(), ['Previous vault password', 'password', 'Password that previously unlocked this vault']);
            await s.page.selectOption('#vault-unlock-method', 'vault_recovery_key');
            assert.deepEqual(await field(), ['Offline vault recovery key', 'text', 'Paste the 256-bit offline key']);
            await s.page.selectOption('#vault-unlock-method', 'vault_password');
            assert.equal((await field())[1], 'password');
        }));

    test('unlock asks for both factors, sends them untrimmed and shows a legacy message after opening the app', () =>
        withPage(
            env,
            scenario({
                cmd_login: answers(lockedResult(true)),
                cmd_unlock_vault: [
                    { error: 'Failed to open vault envelope: message authentication failed' },
                    { value: { ...READY_RESULT, vaultState: 'ready_legacy', message: 'Legacy vault unlocked.' } },
                ],
                cmd_get_auth_status: [{ value: SIGNED_OUT }, { value: SIGNED_IN }],
            }),
            async (s) => {
                await signIn(s.page);
                await s.page.locator('#vault-locked-card:not(.hidden)').waitFor();
                await s.page.click('#btn-unlock-vault');
                assert.equal(
                    await s.page.textContent('#vault-unlock-error'),
                    'Enter both the vault unlock factor and your current account password.',
                );
                assert.deepEqual(await s.callsOf('cmd_unlock_vault'), []);

                await s.page.selectOption('#vault-unlock-method', 'vault_recovery_key');
                await s.page.fill('#vault-unlock-secret', ' abc def ');
                await s.page.fill('#vault-current-account-password', 'now');
                await s.page.click('#btn-unlock-vault');
                await s.page.waitForFunction(() =>
                    document.getElementById('vault-unlock-error').textContent.startsWith('This backup repository'),
                );
                assert.equal(await s.page.inputValue('#vault-unlock-secret'), ' abc def ', 'a failure keeps the fields');

                await s.page.click('#btn-unlock-vault');
                await s.page.locator('#view-app.active').waitFor();
                await s.waitForToast(null, { type: 'info' });
                assert.deepEqual(await s.toastTexts(), ['Legacy vault unlocked.']);
                assert.deepEqual(
                    (await s.callsOf('cmd_unlock_vault')).map((c) => c.args),
                    Array(2).fill({ method: 'vault_recovery_key', secret: ' abc def ', accountPassword: 'now' }),
                );
                assert.equal(await s.page.inputValue('#vault-unlock-secret'), '');
                assert.equal(await s.page.inputValue('#vault-current-account-password'), '');
            },
        ));

    const abandonCases = [
        ['succeeds: back to the sign-in card with the secrets emptied', [{ value: null }], true],
        ['fails: the card stays as it is', [{ error: 'Lock error: broken' }], false],
    ];
    for (const [name, outcome, leaves] of abandonCases) {
        test(`use another account ${name}`, () =>
            withPage(env, scenario({ cmd_login: answers(lockedResult(true)), cmd_abandon_vault_unlock: outcome }), async (s) => {
                await signIn(s.page);
                await s.page.locator('#vault-locked-card:not(.hidden)').waitFor();
                await s.page.fill('#vault-unlock-secret', 'old');
                await s.page.click('#btn-abandon-vault-unlock');
                await s.waitForCalls('cmd_abandon_vault_unlock');
                await s.settle();
                assert.equal(await isVisible(s.page, '#vault-locked-card'), !leaves);
                assert.equal(await isVisible(s.page, '#view-login .auth-card:not([id])'), leaves);
                assert.equal(await s.page.inputValue('#vault-unlock-secret'), leaves ? '' : 'old');
                assert.deepEqual(await s.toastTexts(), []);
            }));
    }
});

describe('at the window\'s size and at its minimum', () => {
    const CARD_CONTROLS = [
        '#vault-recovery-key',
        '#btn-copy-vault-recovery-key',
        '#vault-setup-account-password',
        '#vault-recovery-ack',
        '#btn-confirm-vault-recovery-key',
    ];
    const LOCKED_CARD_CONTROLS = [
        '#vault-unlock-method',
        '#vault-unlock-secret',
        '#vault-current-account-password',
        '#btn-unlock-vault',
        '#btn-abandon-vault-unlock',
        '#vault-unlock-error',
    ];
    for (const viewport of WINDOW_SIZES) {
        const size = `${viewport.width} × ${viewport.height}`;

        test(`${size}: the busy Sign In button keeps its label and background`, () =>
            withPage(
                env,
                scenario({ cmd_login: [{ hold: true }] }),
                async (s) => {
                    await signIn(s.page);
                    await s.waitForHeld('cmd_login');
                    const look = () =>
                        s.page.evaluate(() => {
                            const button = document.getElementById('login-btn');
                            const style = getComputedStyle(button);
                            return {
                                busy: button.getAttribute('aria-busy'),
                                label: button.querySelector('.btn-label').textContent,
                                opacity: style.opacity,
                                background: style.backgroundColor,
                                color: style.color,
                            };
                        });
                    assert.deepEqual(await look(), {
                        busy: 'true',
                        label: 'Signing in…',
                        opacity: '1',
                        background: 'rgb(130, 224, 170)',
                        color: 'rgb(0, 0, 0)',
                    });
                    assert.ok(insideViewport((await boxesOf(s.page, ['#login-btn']))['#login-btn'], viewport));
                    await s.release('cmd_login', { error: 'Invalid e-mail or password' });
                    await s.page.locator('#login-error:not(.hidden)').waitFor();
                    const idle = await look();
                    assert.deepEqual([idle.busy, idle.label], [null, 'Sign In']);
                },
                { viewport },
            ));

        test(`${size}: the recovery-key card fits, its key on one line, its box visible, no toast over it`, () =>
            withPage(
                env,
                scenario({ cmd_login: answers({ ...SETUP_RESULT }) }),
                async (s) => {
                    await signIn(s.page);
                    await s.page.locator('#vault-recovery-setup:not(.hidden)').waitFor();
                    const boxes = await boxesOf(s.page, CARD_CONTROLS);
                    for (const selector of CARD_CONTROLS) {
                        assert.ok(insideViewport(boxes[selector], viewport), `${selector} is in view: ${JSON.stringify(boxes[selector])}`);
                    }
                    const key = await s.page.evaluate(() => {
                        const element = document.getElementById('vault-recovery-key');
                        const range = document.createRange();
                        range.selectNodeContents(element);
                        return {
                            lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size,
                            clipped: element.scrollWidth > element.clientWidth,
                        };
                    });
                    assert.deepEqual(key, { lines: 1, clipped: false });
                    const box = await s.page.evaluate(() => {
                        const style = getComputedStyle(document.getElementById('vault-recovery-ack'));
                        return [style.appearance, style.borderTopColor, parseFloat(style.borderTopWidth) >= 1];
                    });
                    assert.deepEqual(box, ['none', 'rgb(148, 163, 184)', true], 'the unticked box has a visible edge');

                    await s.page.click('#btn-copy-vault-recovery-key');
                    await s.page.locator('#toast-container .toast').waitFor();
                    const toast = (await boxesOf(s.page, ['#toast-container .toast']))['#toast-container .toast'];
                    for (const selector of CARD_CONTROLS) {
                        assert.equal(overlaps(toast, boxes[selector]), false, `the toast covers ${selector}`);
                    }
                },
                { viewport, permissions: ['clipboard-write'] },
            ));

        test(`${size}: the locked-vault card fits with every control and its error line in view`, () =>
            withPage(env, scenario({ cmd_login: answers(lockedResult(true)) }), async (s) => {
                await signIn(s.page);
                await s.page.locator('#vault-locked-card:not(.hidden)').waitFor();
                await s.page.click('#btn-unlock-vault');
                await s.page.locator('#vault-unlock-error:not(.hidden)').waitFor();
                const boxes = await boxesOf(s.page, LOCKED_CARD_CONTROLS);
                for (const selector of LOCKED_CARD_CONTROLS) {
                    assert.ok(insideViewport(boxes[selector], viewport), `${selector} is in view: ${JSON.stringify(boxes[selector])}`);
                }
            }, { viewport }));
    }
});
