// The sign-out question and the vault recovery helpers, loaded in Node.
'use strict';

const assert = require('node:assert/strict');
const { describe, test } = require('node:test');
const { warningMessage, confirmActiveBackups } = require('../../ui/core/logout-flow.js');
const vaultRecovery = require('../../ui/pages/vault-recovery.js');

const TAIL = '. Cancelled backups will not appear in My Backups. Do you want to stop them and sign out?';

describe('warningMessage', () => {
    const named = (...names) => names.map((name, i) => ({ id: `op-${i}`, name }));
    const cases = [
        ['one backup', named('Documents'), 'Signing out will immediately stop this active backup: Documents'],
        ['two backups', named('Documents', 'Photos'), 'Signing out will immediately stop all 2 active backups: Documents, Photos'],
        ['three backups', named('A', 'B', 'C'), 'Signing out will immediately stop all 3 active backups: A, B, C'],
        ['five backups', named('A', 'B', 'C', 'D', 'E'), 'Signing out will immediately stop all 5 active backups: A, B, C and 2 more'],
        ['unnamed backups', [{ id: 'x' }, { id: 'y', name: '' }, null], 'Signing out will immediately stop all 3 active backups: Backup, Backup, Backup'],
    ];
    for (const [name, list, start] of cases) {
        test(name, () => assert.equal(warningMessage(list), start + TAIL));
    }
});

describe('confirmActiveBackups', () => {
    function recordingAsk(answer) {
        const asked = [];
        const ask = async (message, options) => {
            asked.push({ message, options });
            return answer;
        };
        return { ask, asked };
    }

    for (const [name, value] of [
        ['empty list', []],
        ['absent list', undefined],
        ['not a list', { name: 'x' }],
    ]) {
        test(`${name} answers yes without asking`, async () => {
            const { ask, asked } = recordingAsk(false);
            assert.equal(await confirmActiveBackups(value, ask), true);
            assert.deepEqual(asked, []);
        });
    }

    for (const answer of [true, false]) {
        test(`asks a warning and answers ${answer}`, async () => {
            const { ask, asked } = recordingAsk(answer);
            assert.equal(await confirmActiveBackups([{ id: '1', name: 'Docs' }], ask), answer);
            assert.deepEqual(asked, [
                {
                    message: `Signing out will immediately stop this active backup: Docs${TAIL}`,
                    options: { title: 'Stop active backups and sign out?', kind: 'warning' },
                },
            ]);
        });
    }
});

describe('classifyLoginResult', () => {
    const cases = [
        ['recovery_key_ack_required', 'setup'],
        ['locked', 'locked'],
        ['ready', 'ready'],
        ['ready_legacy', 'ready'],
        ['READY', 'invalid'],
        ['toString', 'invalid'],
        ['', 'invalid'],
    ];
    for (const [state, expected] of cases) {
        test(`${state || 'empty'} is ${expected}`, () =>
            assert.equal(vaultRecovery.classifyLoginResult({ vaultState: state }), expected));
    }
    test('no result or no state is invalid', () => {
        assert.equal(vaultRecovery.classifyLoginResult(null), 'invalid');
        assert.equal(vaultRecovery.classifyLoginResult({ success: true }), 'invalid');
    });
});

describe('consumeOneTimeVaultRecoveryKey', () => {
    test('hands out the key once and takes it out of the result', () => {
        const result = { vaultState: 'recovery_key_ack_required', vaultRecoveryKey: 'k'.repeat(43) };
        assert.equal(vaultRecovery.consumeOneTimeVaultRecoveryKey(result), 'k'.repeat(43));
        assert.equal(Object.hasOwn(result, 'vaultRecoveryKey'), false);
        assert.equal(vaultRecovery.consumeOneTimeVaultRecoveryKey(result), undefined);
    });
    test('a key that is not text is left alone and nothing is returned', () => {
        const result = { vaultRecoveryKey: 42 };
        assert.equal(vaultRecovery.consumeOneTimeVaultRecoveryKey(result), undefined);
        assert.equal(result.vaultRecoveryKey, 42);
        assert.equal(vaultRecovery.consumeOneTimeVaultRecoveryKey(null), undefined);
    });
});

describe('unlockOptions', () => {
    const PASSWORD = { value: 'vault_password', label: 'Previous vault password' };
    const KEY = { value: 'vault_recovery_key', label: 'Offline vault recovery key' };
    const cases = [
        ['with offline recovery', { hasOfflineRecovery: true }, [PASSWORD, KEY]],
        ['without offline recovery', { hasOfflineRecovery: false }, [PASSWORD]],
        ['a truthy non-boolean', { hasOfflineRecovery: 'yes' }, [PASSWORD]],
        ['no result', undefined, [PASSWORD]],
    ];
    for (const [name, result, expected] of cases) {
        test(name, () => assert.deepEqual(vaultRecovery.unlockOptions(result), expected));
    }
});

describe('clearSensitiveValue', () => {
    test('empties value and text of a field, and text of an element without a value', () => {
        const field = { value: 'secret', textContent: 'secret' };
        const element = { textContent: 'key' };
        vaultRecovery.clearSensitiveValue(field);
        vaultRecovery.clearSensitiveValue(element);
        vaultRecovery.clearSensitiveValue(null);
        assert.deepEqual(field, { value: '', textContent: '' });
        assert.deepEqual(element, { textContent: '' });
    });
});
