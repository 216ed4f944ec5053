// Sign-in result classes, the one-time recovery key and the vault unlock methods.
(function (root) {
    'use strict';

    const RESULT_CLASSES = Object.freeze({
        recovery_key_ack_required: 'setup',
        locked: 'locked',
        ready: 'ready',
        ready_legacy: 'ready',
    });

    function classifyLoginResult(result) {
        const state = result && typeof result.vaultState === 'string' ? result.vaultState : '';
        return Object.hasOwn(RESULT_CLASSES, state) ? RESULT_CLASSES[state] : 'invalid';
    }

    // The key leaves the result here so that nothing later can show or log it again.
    function consumeOneTimeVaultRecoveryKey(result) {
        if (!result || typeof result.vaultRecoveryKey !== 'string') {
            return undefined;
        }
        const key = result.vaultRecoveryKey;
        delete result.vaultRecoveryKey;
        return key;
    }

    function unlockOptions(result) {
        const options = [{ value: 'vault_password', label: 'Previous vault password' }];
        if (result && result.hasOfflineRecovery === true) {
            options.push({ value: 'vault_recovery_key', label: 'Offline vault recovery key' });
        }
        return options;
    }

    function clearSensitiveValue(element) {
        if (!element) {
            return;
        }
        if ('value' in element) {
            element.value = '';
        }
        element.textContent = '';
    }

    const api = Object.freeze({ classifyLoginResult, consumeOneTimeVaultRecoveryKey, unlockOptions, clearSensitiveValue });
    root.HoardlineVaultRecovery = api;
    if (typeof module === 'object' && module && module.exports) {
        module.exports = api;
    }
})(globalThis);
