// The page: its state, the start sequence, navigation, messages, sign-in and sign-out.
// Pure functions are exported when loaded by Node so they can be tested without a browser.
'use strict';

const logoutFlow = globalThis.HoardlineLogout;
const vaultRecovery = globalThis.HoardlineVaultRecovery;

const UPDATE_CHECK_INTERVAL_MS = 21600000;
const PROFILE_REFRESH_INTERVAL_MS = 30000;
const MANAGED_VAULT_ID = 'cloud-personal';
const MANAGED_ONLY_PAGES = ['databases', 'backup', 'backups'];
const PAGE_NAMES = ['dashboard', 'profiles', 'databases', 'backup', 'backups', 'settings'];

const MAX_MESSAGE_LENGTH = 240;
const MAX_TOASTS = 3;
const TOAST_ERROR_MS = 7000;
const TOAST_OTHER_MS = 3500;
const FALLBACK_MESSAGE = 'Something went wrong. Please try again.';

const TEXT = Object.freeze({
    signIn: 'Sign In',
    signingIn: 'Signing in…',
    signOut: 'Sign Out',
    signingOut: 'Signing out…',
    stoppingBackups: 'Stopping backups…',
    unknownVaultState: 'The desktop returned an unknown vault state. No encrypted key was changed.',
    recoveryKeyMissing: 'The one-time vault recovery key was not returned. Vault setup was not committed.',
    lockedDefault: 'Your account is signed in, but the encrypted vault still needs a client-owned unlock factor.',
    enterAccountPassword: 'Enter your current account password.',
    enterBothFactors: 'Enter both the vault unlock factor and your current account password.',
    keyCopied: 'Vault recovery key copied. Store it offline.',
    keyCopyFailed: 'Could not copy automatically. Select the vault recovery key and copy it manually.',
    unownedProfiles: 'Existing profiles are paused until you assign them to an account from Vaults.',
    backupsStopped: 'Active backups were stopped safely.',
    signOutFailed: 'Could not sign out: ',
    restartSignInFailed: 'Could not restart sign-in: ',
    reconnectTitle: 'Reconnect encrypted repository',
    reconnectQuestion:
        'Hoardline cannot open this repository with the account key currently stored on this PC. ' +
        'Sign in again to reload the correct account key and repository. No backup data will be changed.',
    reconnectSignIn: 'Sign in again to reconnect your encrypted backup repository.',
});

const UNLOCK_FIELD = Object.freeze({
    vault_recovery_key: { label: 'Offline vault recovery key', type: 'text', placeholder: 'Paste the 256-bit offline key' },
    other: {
        label: 'Previous vault password',
        type: 'password',
        placeholder: 'Password that previously unlocked this vault',
    },
});

// Page state: lives as long as the page, never written to disk.
let authenticatedSessionActive = false;
let repositorySessionGeneration = 0;
let repositoryWarmupPromise = null;
let legacyProfileNoticeShown = false;
let currentAccount = null;
let accountWorkspaces = [];
let workspaceSwitchInProgress = false;
let workspaceUiGeneration = 0;
let byosVaults = [];
let selectedVaultId = null;
let vaultManagerOpen = false;
let vaultLoadGeneration = 0;
let visibleSnapshotVaultId = null;
let snapshotLoadGeneration = 0;
let lastVaultRowsSignature = null;
const activeToasts = new Map();
let repositoryRecoveryPromptOpen = false;
let globalProgressHideTimer = null;
let pendingBackupErrorToast = null;
let pendingRestoreErrorToast = null;
let storageCleanupPending = false;
let availableUpdateVersion = null;
let dismissedUpdateVersion = null;
let currentAppVersion = null;
let updateCheckPromise = null;
let updateInstallInProgress = false;
let updatePhase = 'idle';
let updateStatusMessage = 'Update status is loading…';
let updateProgressPercent = 0;
let restoreTarget = null;
let restoreInProgress = false;
let restoreCancelRequested = false;
let currentFolder = '/';
let folderList = [];
let databaseTools = [];
let databaseProfiles = [];
let databaseConnectionResult = null;
let databaseConnectionFingerprint = null;
let databaseSelectedDatabases = new Set();
let databaseSelectedTables = new Set();
let pendingProfileDeletion = null;
let profileModalReturnFocus = null;
let discordWebhookConfigured = false;
let organizationEnrollmentPreview = null;
let organizationAvailableInstallations = [];
let selectedOrganizationInstallationId = null;

// Each page registers the load that runs whenever it is entered.
const pageLoaders = {};

// ---- Messages -------------------------------------------------------------------------------------------

const MESSAGE_RULES = [
    [
        [
            'message authentication failed',
            'unable to decrypt content',
            'invalid checksum',
            'unable to load manifest content',
        ],
        'This backup repository cannot be decrypted with the account key stored on this PC. No data was changed. ' +
            'Sign in again to reconnect it.',
    ],
    [
        ['designated user'],
        'Storage cleanup could not take ownership of this older repository. Your backups remain safe; ' +
            'install the latest update and try again.',
    ],
    [
        ['missing required key name', 'invalid args `name`'],
        'The folder name could not be sent to the app. Install the latest update and try again.',
    ],
    [['folder_not_empty'], 'This folder is not empty. Move its backups and remove nested folders first.'],
    [
        ['database_authentication_failed'],
        'The database rejected that username or password. Check the credentials and test the connection again.',
    ],
    [
        ['database_unreachable'],
        'Hoardline could not reach the database. Check that MySQL or MariaDB is running and that the host and ' +
            'port are correct.',
    ],
    [['setup_token_expired'], 'This setup token has expired. Ask the organization for a new token.'],
    [
        ['setup_token_used'],
        'This setup token has already been used. Ask the organization for a replacement if this PC is not connected.',
    ],
    [
        ['customer_approval_required'],
        'Approve the organization request for this account before connecting the installation.',
    ],
    [
        ['installation_disabled'],
        'This organization installation has been disabled. Contact the organization before trying again.',
    ],
    [
        ['installation_not_found', 'organization_assignment_not_found'],
        'This organization installation is no longer assigned to your account. Refresh or contact the organization.',
    ],
    [
        ['installation_already_connected'],
        'This organization installation is already connected to another Hoardline app.',
    ],
    [['device_already_connected'], 'This Hoardline app is already connected to an organization installation.'],
    [
        ['storage_service_unavailable', 'organization_service_unavailable'],
        'The organization storage service is not ready yet. Contact the organization and try again.',
    ],
    [
        ['organization_service_provisioning_failed'],
        'Hoardline could not prepare the organization storage right now. Try again shortly.',
    ],
    [
        ['database_tool_not_found', 'database_tool_invalid'],
        'The configured MySQL or MariaDB tools could not be verified. Scan this PC again or choose their ' +
            'executable locations.',
    ],
    [
        ['database_grants_unsupported'],
        'This dump tool cannot export users and grants. Choose a compatible MariaDB tool or turn that option off.',
    ],
    [
        ['database_export_failed'],
        (raw) => afterFirstColon(raw) || 'The database export failed before Hoardline committed a backup.',
    ],
    [
        ['database_restore_failed'],
        (raw) =>
            afterFirstColon(raw) || 'The database rejected part of the SQL restore. Review the destination before retrying.',
    ],
];

const KEY_MISMATCH_WORDS = [
    'repository_key_mismatch',
    'message authentication failed',
    'unable to decrypt content',
    'invalid checksum',
    'unable to load manifest content',
];

const JSON_MESSAGE_FRAGMENT = /\{\s*"(?:error|message)"\s*:\s*"([^"]+)"/i;

function afterFirstColon(text) {
    const colon = text.indexOf(':');
    return colon < 0 ? '' : text.slice(colon + 1).trim();
}

// Commands reject with their error text; anything else is turned into text the same way every time.
function errorText(error) {
    if (error === null || error === undefined) {
        return '';
    }
    if (typeof error === 'string') {
        return error;
    }
    if (error instanceof Error) {
        return error.message;
    }
    if (typeof error === 'object') {
        if (typeof error.message === 'string') {
            return error.message;
        }
        try {
            return JSON.stringify(error) ?? '';
        } catch {
            return String(error);
        }
    }
    return String(error);
}

function friendlyError(error) {
    const raw = errorText(error).replace(/\\n/g, ' ').replace(/[\r\n\t]+/g, ' ').trim();
    const lower = raw.toLowerCase();
    for (const [words, message] of MESSAGE_RULES) {
        if (words.some((word) => lower.includes(word))) {
            return typeof message === 'function' ? message(raw) : message;
        }
    }
    const fragment = JSON_MESSAGE_FRAGMENT.exec(raw);
    const message = (fragment ? fragment[1] : raw) || FALLBACK_MESSAGE;
    return message.length > MAX_MESSAGE_LENGTH ? `${message.slice(0, MAX_MESSAGE_LENGTH - 3)}…` : message;
}

function isRepositoryKeyMismatch(error) {
    const lower = errorText(error).toLowerCase();
    return KEY_MISMATCH_WORDS.some((word) => lower.includes(word));
}

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function escapeHtml(value) {
    return String(value ?? '').replace(/[&<>"']/g, (ch) => HTML_ESCAPES[ch]);
}

function cssEscape(value) {
    const text = String(value ?? '');
    if (typeof CSS !== 'undefined' && typeof CSS.escape === 'function') {
        return CSS.escape(text);
    }
    return text.replace(/[^A-Za-z0-9_-]/g, (ch) => `\\${ch}`);
}

const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

function formatBytes(bytes) {
    if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes === 0) {
        return '0 B';
    }
    // Below 1 byte or beyond terabytes the outermost unit is used instead of a missing one.
    const index = Math.min(Math.max(Math.floor(Math.log(Math.abs(bytes)) / Math.log(1024)), 0), BYTE_UNITS.length - 1);
    const value = parseFloat((bytes / Math.pow(1024, index)).toFixed(2));
    return `${value} ${BYTE_UNITS[index]}`;
}

// ---- Bridge ---------------------------------------------------------------------------------------------

function bridge() {
    return globalThis.__HOARDLINE__;
}

function invoke(command, args) {
    return bridge().invoke(command, args ?? {});
}

function askConfirm(message, options) {
    return bridge().dialog.ask(message, options);
}

// ---- Toasts ---------------------------------------------------------------------------------------------

function removeToast(key) {
    const toast = activeToasts.get(key);
    if (!toast) {
        return;
    }
    clearTimeout(toast.timer);
    toast.element.remove();
    activeToasts.delete(key);
}

function showToast(text, type = 'success') {
    const display = type === 'error' ? friendlyError(text) : String(text ?? '');
    const key = `${type}:${display}`;
    if (activeToasts.has(key)) {
        return;
    }
    const container = byId('toast-container');
    while (container.children.length >= MAX_TOASTS) {
        const oldest = container.firstElementChild;
        const oldestKey = [...activeToasts].find(([, toast]) => toast.element === oldest)?.[0];
        if (oldestKey === undefined) {
            oldest.remove();
        } else {
            removeToast(oldestKey);
        }
    }
    const element = document.createElement('div');
    element.className = `toast toast-${type}`;
    element.setAttribute('role', type === 'error' ? 'alert' : 'status');
    element.textContent = display;
    container.appendChild(element);
    const timer = setTimeout(() => removeToast(key), type === 'error' ? TOAST_ERROR_MS : TOAST_OTHER_MS);
    activeToasts.set(key, { element, timer });
}

// ---- Views and navigation -------------------------------------------------------------------------------

function byId(id) {
    return document.getElementById(id);
}

function setHidden(element, hidden) {
    element.classList.toggle('hidden', hidden);
}

function showView(name) {
    byId('view-login').classList.toggle('active', name === 'login');
    byId('view-app').classList.toggle('active', name === 'app');
}

function customVaultSelected() {
    return Boolean(selectedVaultId) && selectedVaultId !== MANAGED_VAULT_ID;
}

function activePageName() {
    const section = document.querySelector('.page.active');
    return section ? section.id.replace(/^page-/, '') : null;
}

function runPageLoad(page) {
    const load = pageLoaders[page];
    if (load) {
        Promise.resolve()
            .then(load)
            .catch((error) => console.warn(`page: ${page} load failed: ${errorText(error)}`));
    }
}

function navigateTo(page) {
    if (!PAGE_NAMES.includes(page)) {
        console.warn(`page: no page named ${String(page)}`);
        return;
    }
    const target = customVaultSelected() && MANAGED_ONLY_PAGES.includes(page) ? 'profiles' : page;
    for (const section of document.querySelectorAll('.page')) {
        section.classList.toggle('active', section.id === `page-${target}`);
    }
    for (const link of document.querySelectorAll('[data-view]')) {
        link.classList.toggle('active', link.dataset.view === target);
    }
    runPageLoad(target);
}

function refreshVisibleProfiles() {
    const dialog = byId('profile-modal');
    if (
        authenticatedSessionActive &&
        activePageName() === 'profiles' &&
        selectedVaultId &&
        dialog.classList.contains('hidden')
    ) {
        runPageLoad('profiles');
    }
}

function syncVaultContextUi() {
    const managedOnlyHidden = customVaultSelected();
    for (const link of document.querySelectorAll('[data-vault-scope="managed"]')) {
        setHidden(link.closest('li') ?? link, managedOnlyHidden);
    }
}

function setWorkspaceMenuOpen(open) {
    setHidden(byId('workspace-menu'), !open);
    byId('workspace-trigger').setAttribute('aria-expanded', String(open));
}

function hideGlobalProgress() {
    clearTimeout(globalProgressHideTimer);
    globalProgressHideTimer = null;
    setHidden(byId('global-progress-bar'), true);
}

// ---- Repository warm-up ---------------------------------------------------------------------------------

function warmRepositoryInBackground() {
    if (!authenticatedSessionActive || repositoryWarmupPromise) {
        return;
    }
    const generation = repositorySessionGeneration;
    const call = invoke('cmd_warm_repository')
        .catch((error) => {
            console.warn(`page: repository warm-up failed: ${errorText(error)}`);
            if (
                authenticatedSessionActive &&
                generation === repositorySessionGeneration &&
                isRepositoryKeyMismatch(error)
            ) {
                handleRepositoryError(error);
            }
        })
        .finally(() => {
            if (repositoryWarmupPromise === call) {
                repositoryWarmupPromise = null;
            }
        });
    repositoryWarmupPromise = call;
}

// ---- Sign-in and vault cards ----------------------------------------------------------------------------

function loginAuthCard() {
    return document.querySelector('#view-login .auth-card:not(#vault-recovery-setup):not(#vault-locked-card)');
}

function showLoginAuthCard() {
    setHidden(loginAuthCard(), false);
    setHidden(byId('vault-recovery-setup'), true);
    setHidden(byId('vault-locked-card'), true);
}

function showErrorLine(id, message) {
    const line = byId(id);
    line.textContent = message;
    setHidden(line, false);
}

function hideErrorLine(id) {
    const line = byId(id);
    line.textContent = '';
    setHidden(line, true);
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
            await checkAuthStatus();
            if (message) {
                showToast(message, 'info');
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

function setLoginBusy(busy) {
    const button = byId('login-btn');
    button.querySelector('.btn-label').textContent = busy ? TEXT.signingIn : TEXT.signIn;
    setHidden(button.querySelector('.spinner'), !busy);
    button.disabled = busy;
}

async function submitLogin(event) {
    event.preventDefault();
    const email = byId('login-email').value.trim();
    const password = byId('login-password').value;
    const rememberMe = byId('login-remember').checked;
    setLoginBusy(true);
    hideErrorLine('login-error');
    try {
        const result = await invoke('cmd_login', { email, password, rememberMe });
        byId('login-password').value = '';
        await handleVaultLoginResult(result);
    } catch (error) {
        showErrorLine('login-error', friendlyError(error));
    } finally {
        setLoginBusy(false);
    }
}

// Runs a vault card's command with its button disabled; failures go to the card's own error line.
async function runVaultCardCommand(buttonId, errorId, command, args) {
    const button = byId(buttonId);
    button.disabled = true;
    try {
        const result = await invoke(command, args);
        clearVaultFlowSecrets();
        await handleVaultLoginResult(result);
    } catch (error) {
        showErrorLine(errorId, friendlyError(error));
    } finally {
        button.disabled = false;
    }
}

function confirmRecoveryKey() {
    hideErrorLine('vault-setup-error');
    const accountPassword = byId('vault-setup-account-password').value;
    if (accountPassword === '') {
        showErrorLine('vault-setup-error', TEXT.enterAccountPassword);
        return Promise.resolve();
    }
    const acknowledged = byId('vault-recovery-ack').checked;
    return runVaultCardCommand('btn-confirm-vault-recovery-key', 'vault-setup-error', 'cmd_confirm_vault_recovery_key', {
        accountPassword,
        acknowledged,
    });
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
        showToast(TEXT.keyCopied, 'success');
    } catch {
        showToast(TEXT.keyCopyFailed, 'error');
    }
}

// ---- Session --------------------------------------------------------------------------------------------

function noteUnownedProfiles() {
    if (legacyProfileNoticeShown) {
        return;
    }
    legacyProfileNoticeShown = true;
    invoke('cmd_count_unowned_profiles')
        .then((count) => {
            if (Number(count) > 0) {
                showToast(TEXT.unownedProfiles, 'info');
            }
        })
        .catch(() => {});
}

async function checkAuthStatus() {
    let status = null;
    try {
        status = await invoke('cmd_get_auth_status');
    } catch {
        status = null;
    }
    if (status && status.authenticated === true && status.master_key_ready === true) {
        if (!authenticatedSessionActive) {
            repositorySessionGeneration += 1;
        }
        authenticatedSessionActive = true;
        if (!selectedVaultId) {
            selectedVaultId = MANAGED_VAULT_ID;
        }
        showView('app');
        syncVaultContextUi();
        warmRepositoryInBackground();
        runPageLoad('dashboard');
        runPageLoad('profiles');
        runPageLoad('settings');
        noteUnownedProfiles();
        return;
    }
    endAuthenticatedSession();
    showView('login');
}

function endAuthenticatedSession() {
    authenticatedSessionActive = false;
    currentAccount = null;
    repositorySessionGeneration += 1;
    repositoryWarmupPromise = null;
    legacyProfileNoticeShown = false;
    accountWorkspaces = [];
    byosVaults = [];
    selectedVaultId = null;
    vaultManagerOpen = false;
    visibleSnapshotVaultId = null;
    snapshotLoadGeneration += 1;
    vaultLoadGeneration += 1;
    setHidden(byId('profile-modal'), true);
    syncVaultContextUi();
    workspaceSwitchInProgress = false;
    workspaceUiGeneration += 1;
    setWorkspaceMenuOpen(false);
}

function returnToSignIn() {
    endAuthenticatedSession();
    clearVaultFlowSecrets();
    showLoginAuthCard();
}

// ---- Sign-out and reconnection --------------------------------------------------------------------------

// Prepares a sign-out and completes it once the user agrees to stop running backups. Answers the sign-out's
// result, or null when the user declined. holder.token stays set while the back end holds a prepared token.
async function prepareAndSignOut(holder, onConfirmed) {
    const preparation = (await invoke('cmd_prepare_logout')) ?? {};
    holder.token = preparation.token ?? null;
    const activeBackups = Array.isArray(preparation.activeBackups) ? preparation.activeBackups : [];
    if (!(await logoutFlow.confirmActiveBackups(activeBackups, askConfirm))) {
        await invoke('cmd_abort_logout', { logoutToken: holder.token });
        holder.token = null;
        return null;
    }
    onConfirmed(activeBackups);
    const result = await invoke('cmd_logout', { logoutToken: holder.token });
    holder.token = null;
    return result ?? {};
}

async function releaseHeldToken(holder) {
    if (holder.token === null) {
        return;
    }
    const logoutToken = holder.token;
    holder.token = null;
    try {
        await invoke('cmd_abort_logout', { logoutToken });
    } catch {
        // The token may have expired already; the user stays signed in either way.
    }
}

async function signOut() {
    const button = byId('btn-logout');
    button.disabled = true;
    const holder = { token: null };
    try {
        const result = await prepareAndSignOut(holder, (activeBackups) => {
            button.textContent = activeBackups.length > 0 ? TEXT.stoppingBackups : TEXT.signingOut;
        });
        if (result !== null) {
            returnToSignIn();
            hideGlobalProgress();
            showView('login');
            if (Number(result.cancelledBackups) > 0) {
                showToast(TEXT.backupsStopped, 'info');
            }
        }
    } catch (error) {
        await releaseHeldToken(holder);
        showToast(TEXT.signOutFailed + friendlyError(error), 'error');
    } finally {
        button.disabled = false;
        button.textContent = TEXT.signOut;
    }
}

async function handleRepositoryError(error) {
    showToast(errorText(error), 'error');
    if (!isRepositoryKeyMismatch(error) || repositoryRecoveryPromptOpen) {
        return;
    }
    repositoryRecoveryPromptOpen = true;
    const holder = { token: null };
    try {
        const reconnect = await askConfirm(TEXT.reconnectQuestion, { title: TEXT.reconnectTitle, kind: 'warning' });
        if (reconnect !== true) {
            return;
        }
        const result = await prepareAndSignOut(holder, () => {});
        if (result !== null) {
            returnToSignIn();
            byId('login-password').value = '';
            showErrorLine('login-error', TEXT.reconnectSignIn);
            showView('login');
        }
    } catch (failure) {
        await releaseHeldToken(holder);
        showToast(TEXT.restartSignInFailed + errorText(failure), 'error');
    } finally {
        repositoryRecoveryPromptOpen = false;
    }
}

// ---- Start ----------------------------------------------------------------------------------------------

function wireControls() {
    byId('login-form').addEventListener('submit', submitLogin);
    byId('btn-copy-vault-recovery-key').addEventListener('click', copyVaultRecoveryKey);
    byId('btn-confirm-vault-recovery-key').addEventListener('click', confirmRecoveryKey);
    byId('vault-unlock-method').addEventListener('change', updateVaultUnlockLabel);
    byId('btn-unlock-vault').addEventListener('click', unlockVault);
    byId('btn-abandon-vault-unlock').addEventListener('click', abandonVaultUnlock);
    byId('btn-logout').addEventListener('click', signOut);
    for (const link of document.querySelectorAll('.nav-link[data-view]')) {
        link.addEventListener('click', () => navigateTo(link.dataset.view));
    }
    window.addEventListener('focus', () => {
        warmRepositoryInBackground();
        refreshVisibleProfiles();
    });
}

function subscribeToEvents() {
    bridge().listen('navigate', (page) => navigateTo(page));
}

async function startPage() {
    wireControls();
    subscribeToEvents();
    await checkAuthStatus();
    setInterval(refreshVisibleProfiles, PROFILE_REFRESH_INTERVAL_MS);
}

if (typeof document !== 'undefined') {
    if (document.readyState === 'loading') {
        document.addEventListener('DOMContentLoaded', startPage, { once: true });
    } else {
        startPage();
    }
}

if (typeof module === 'object' && module && module.exports) {
    module.exports = { friendlyError, isRepositoryKeyMismatch, escapeHtml, cssEscape, formatBytes };
}
