// The sign-in view: the sign-in form, the one-time vault recovery key card and the locked-vault card.
(function (root) {
    'use strict';

    const { invoke } = root.HoardlineBridge;
    const { byId, setHidden, showErrorLine, hideErrorLine, whileBusy } = root.HoardlineDom;
    const { friendlyError } = root.HoardlineMessages;
    const toasts = root.HoardlineToasts;
    const session = root.HoardlineSession;
    const vaultRecovery = root.HoardlineVaultRecovery;

    const TEXT = Object.freeze({
        signIn: 'Sign In',
        signingIn: 'Signing in…',
        unknownVaultState: 'The desktop returned an unknown vault state. No encrypted key was changed.',
        recoveryKeyMissing: 'The one-time vault recovery key was not returned. Vault setup was not committed.',
        lockedDefault: 'Your account is signed in, but the encrypted vault still needs a client-owned unlock factor.',
        enterAccountPassword: 'Enter your current account password.',
        enterBothFactors: 'Enter both the vault unlock factor and your current account password.',
        keyCopied: 'Vault recovery key copied. Store it offline.',
        keyCopyFailed: 'Could not copy automatically. Select the vault recovery key and copy it manually.',
    });

    const UNLOCK_FIELD = Object.freeze({
        vault_recovery_key: {
            label: 'Offline vault recovery key',
            type: 'text',
            placeholder: 'Paste the 256-bit offline key',
        },
        other: {
            label: 'Previous vault password',
            type: 'password',
            placeholder: 'Password that previously unlocked this vault',
        },
    });

    function loginAuthCard() {
        return document.querySelector('#view-login .auth-card:not(#vault-recovery-setup):not(#vault-locked-card)');
    }

    function showLoginAuthCard() {
        setHidden(loginAuthCard(), false);
        setHidden(byId('vault-recovery-setup'), true);
        setHidden(byId('vault-locked-card'), true);
    }

    function clearVaultFlowSecrets() {
        for (const id of [
            'vault-recovery-key',
            'vault-setup-account-password',
            'vault-unlock-secret',
            'vault-current-account-password',
        ]) {
            vaultRecovery.clearSensitiveValue(byId(id));
        }
        byId('vault-recovery-ack').checked = false;
    }

    function updateVaultUnlockLabel() {
        const method = byId('vault-unlock-method').value;
        const field = UNLOCK_FIELD[method] ?? UNLOCK_FIELD.other;
        const secret = byId('vault-unlock-secret');
        byId('vault-unlock-secret-label').textContent = field.label;
        secret.type = field.type;
        secret.placeholder = field.placeholder;
    }

    function openRecoveryKeyCard(key) {
        setHidden(loginAuthCard(), true);
        setHidden(byId('vault-locked-card'), true);
        hideErrorLine('vault-setup-error');
        byId('vault-recovery-key').textContent = key;
        setHidden(byId('vault-recovery-setup'), false);
    }

    function openLockedCard(result) {
        setHidden(loginAuthCard(), true);
        setHidden(byId('vault-recovery-setup'), true);
        hideErrorLine('vault-unlock-error');
        const message = typeof result.message === 'string' ? result.message : '';
        byId('vault-locked-message').textContent = message || TEXT.lockedDefault;
        const select = byId('vault-unlock-method');
        select.replaceChildren(
            ...vaultRecovery.unlockOptions(result).map(({ value, label }) => {
                const option = document.createElement('option');
                option.value = value;
                option.textContent = label;
                return option;
            }),
        );
        updateVaultUnlockLabel();
        setHidden(byId('vault-locked-card'), false);
    }

    async function handleVaultLoginResult(result) {
        switch (vaultRecovery.classifyLoginResult(result)) {
            case 'ready': {
                const message = typeof result.message === 'string' ? result.message : '';
                clearVaultFlowSecrets();
                showLoginAuthCard();
                await session.checkAuthStatus();
                if (message) {
                    toasts.show(message, 'info');
                }
                return;
            }
            case 'setup': {
                const key = vaultRecovery.consumeOneTimeVaultRecoveryKey(result);
                if (!key) {
                    throw new Error(TEXT.recoveryKeyMissing);
                }
                openRecoveryKeyCard(key);
                return;
            }
            case 'locked':
                openLockedCard(result);
                return;
            default:
                throw new Error(TEXT.unknownVaultState);
        }
    }

    function submitLogin(event) {
        event.preventDefault();
        const email = byId('login-email').value.trim();
        const password = byId('login-password').value;
        const rememberMe = byId('login-remember').checked;
        hideErrorLine('login-error');
        setHidden(byId('login-notice'), true);
        return whileBusy(
            byId('login-btn'),
            async () => {
                try {
                    const result = await invoke('cmd_login', { email, password, rememberMe });
                    byId('login-password').value = '';
                    await handleVaultLoginResult(result);
                } catch (error) {
                    showErrorLine('login-error', friendlyError(error));
                }
            },
            { busyText: TEXT.signingIn, idleText: TEXT.signIn },
        );
    }

    // Runs a vault card's command with its button busy; failures go to the card's own error line.
    function runVaultCardCommand(buttonId, errorId, command, args) {
        return whileBusy(byId(buttonId), async () => {
            try {
                const result = await invoke(command, args);
                clearVaultFlowSecrets();
                await handleVaultLoginResult(result);
            } catch (error) {
                showErrorLine(errorId, friendlyError(error));
            }
        });
    }

    function confirmRecoveryKey() {
        hideErrorLine('vault-setup-error');
        const accountPassword = byId('vault-setup-account-password').value;
        if (accountPassword === '') {
            showErrorLine('vault-setup-error', TEXT.enterAccountPassword);
            return Promise.resolve();
        }
        const acknowledged = byId('vault-recovery-ack').checked;
        return runVaultCardCommand(
            'btn-confirm-vault-recovery-key',
            'vault-setup-error',
            'cmd_confirm_vault_recovery_key',
            { accountPassword, acknowledged },
        );
    }

    function unlockVault() {
        hideErrorLine('vault-unlock-error');
        const method = byId('vault-unlock-method').value;
        const secret = byId('vault-unlock-secret').value;
        const accountPassword = byId('vault-current-account-password').value;
        if (secret === '' || accountPassword === '') {
            showErrorLine('vault-unlock-error', TEXT.enterBothFactors);
            return Promise.resolve();
        }
        return runVaultCardCommand('btn-unlock-vault', 'vault-unlock-error', 'cmd_unlock_vault', {
            method,
            secret,
            accountPassword,
        });
    }

    async function abandonVaultUnlock() {
        try {
            await invoke('cmd_abandon_vault_unlock');
        } catch {
            return;
        }
        clearVaultFlowSecrets();
        showLoginAuthCard();
    }

    async function copyVaultRecoveryKey() {
        const key = byId('vault-recovery-key').textContent.trim();
        if (key === '') {
            return;
        }
        try {
            await navigator.clipboard.writeText(key);
            toasts.show(TEXT.keyCopied, 'success');
        } catch {
            toasts.show(TEXT.keyCopyFailed, 'error');
        }
    }

    root.HoardlinePages.register({
        name: 'sign-in',
        wire() {
            byId('login-form').addEventListener('submit', submitLogin);
            byId('btn-copy-vault-recovery-key').addEventListener('click', copyVaultRecoveryKey);
            byId('btn-confirm-vault-recovery-key').addEventListener('click', confirmRecoveryKey);
            byId('vault-unlock-method').addEventListener('change', updateVaultUnlockLabel);
            byId('btn-unlock-vault').addEventListener('click', unlockVault);
            byId('btn-abandon-vault-unlock').addEventListener('click', abandonVaultUnlock);
        },
        // The secrets typed or shown on the vault cards never outlive the session.
        reset() {
            clearVaultFlowSecrets();
            showLoginAuthCard();
            setHidden(byId('login-notice'), true);
        },
    });
})(globalThis);
