// The page: its state, the start sequence, navigation, messages, sign-in and sign-out, progress events,
// Quick backup, Stored backups and restore.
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
            resetBackupMode();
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

// ---- Progress events ------------------------------------------------------------------------------------

const ENDING_STAGES = ['done', 'cancelled', 'error'];
const GLOBAL_PROGRESS_HIDE_MS = 2000;
const QUICK_BACKUP_RESET_MS = 2000;
const DEFERRED_ERROR_TOAST_MS = 100;
const DATABASE_RELOAD_MS = 900;
const DATABASE_RESTORE_HIDE_MS = 1200;
const DASHBOARD_RELOAD_MS = 1200;

const PROGRESS_TEXT = Object.freeze({
    backupCompleted: 'Backup completed!',
    backupStopped: 'Backup stopped. No cancelled backup was added.',
    restoreCompleted: 'Restore completed!',
    restoreCancelled: 'Restore cancelled. Partial files were removed.',
    runNow: '▶ Run Now',
    databaseRunNow: 'Run Now',
    cleanupPending: 'Cleanup pending',
    cleanupCompleted: 'Deleted storage cleanup completed',
});

// A share from 0 to 1 as a whole percentage; a missing or non-numeric share counts as 0.
function eventPercent(progress) {
    return typeof progress === 'number' && Number.isFinite(progress) ? Math.round(progress * 100) : 0;
}

function isEndingStage(stage) {
    return ENDING_STAGES.includes(stage);
}

function eventMessage(payload) {
    return typeof payload?.message === 'string' ? payload.message : '';
}

function setProgress(fill, percentLabel, message, percent, text) {
    if (fill) {
        fill.style.width = `${percent}%`;
    }
    if (percentLabel) {
        percentLabel.textContent = `${percent}%`;
    }
    if (message) {
        message.textContent = text;
    }
}

// Profile cards come with the Profiles page; every showing inline progress follows the backup events.
function updateProfileProgress(percent, text) {
    for (const area of document.querySelectorAll('.profile-progress:not(.hidden)')) {
        setProgress(
            area.querySelector('.profile-progress-fill'),
            area.querySelector('.profile-progress-percent'),
            area.querySelector('.profile-progress-message'),
            percent,
            text,
        );
    }
}

function resetProfileRunUi() {
    for (const area of document.querySelectorAll('.profile-progress')) {
        setHidden(area, true);
    }
    for (const button of document.querySelectorAll('[data-profile-action="run"]')) {
        button.disabled = false;
        button.textContent = PROGRESS_TEXT.runNow;
    }
}

function showGlobalProgress(percent, text) {
    clearTimeout(globalProgressHideTimer);
    globalProgressHideTimer = null;
    setHidden(byId('global-progress-bar'), false);
    setProgress(byId('global-progress-fill'), byId('global-progress-pct'), byId('global-progress-msg'), percent, text);
}

// Replaces a pending delayed error toast of the same kind; the caller keeps the returned timer.
function deferErrorToast(pending, text) {
    clearTimeout(pending);
    return setTimeout(() => handleRepositoryError(text), DEFERRED_ERROR_TOAST_MS);
}

function handleBackupProgress(payload) {
    const stage = payload?.stage;
    const percent = eventPercent(payload?.progress);
    const text = eventMessage(payload);
    setProgress(byId('backup-progress-fill'), null, byId('backup-progress-msg'), percent, text);
    showGlobalProgress(percent, text);
    if (stage === 'done') {
        globalProgressHideTimer = setTimeout(hideGlobalProgress, GLOBAL_PROGRESS_HIDE_MS);
    } else if (stage === 'error' || stage === 'cancelled') {
        hideGlobalProgress();
    }
    updateProfileProgress(percent, text);

    if (stage === 'done') {
        showToast(PROGRESS_TEXT.backupCompleted, 'success');
        setTimeout(resetBackupMode, QUICK_BACKUP_RESET_MS);
        if (selectedVaultId === MANAGED_VAULT_ID) {
            runPageLoad('backups');
        }
        if (activePageName() === 'profiles') {
            runPageLoad('profiles');
        } else {
            resetProfileRunUi();
        }
    } else if (stage === 'cancelled') {
        clearTimeout(pendingBackupErrorToast);
        pendingBackupErrorToast = null;
        resetBackupMode();
        showToast(PROGRESS_TEXT.backupStopped, 'info');
        resetProfileRunUi();
    } else if (stage === 'error') {
        resetBackupMode();
        pendingBackupErrorToast = deferErrorToast(pendingBackupErrorToast, text);
        resetProfileRunUi();
    }
}

function handleRestoreProgress(payload) {
    const stage = payload?.stage;
    const text = eventMessage(payload);
    const percent = eventPercent(payload?.progress);
    setProgress(byId('restore-progress-fill'), null, byId('restore-progress-msg'), percent, text);
    if (stage === 'done') {
        showToast(PROGRESS_TEXT.restoreCompleted, 'success');
        resetRestoreModal();
    } else if (stage === 'cancelled') {
        showToast(PROGRESS_TEXT.restoreCancelled, 'info');
        resetRestoreModal();
    } else if (stage === 'error') {
        pendingRestoreErrorToast = deferErrorToast(pendingRestoreErrorToast, text);
        resetRestoreModal();
    }
}

// Rows come with the Databases page; the events only move the row of their profile.
function databaseRow(profileId) {
    return document.querySelector(`.database-row[data-database-profile-id="${cssEscape(profileId)}"]`);
}

function showDatabaseRowProgress(row, payload) {
    const area = row.querySelector('.database-row-progress');
    if (!area) {
        return;
    }
    setHidden(area, false);
    setProgress(
        area.querySelector('.database-progress-fill'),
        area.querySelector('.database-progress-percent'),
        area.querySelector('.database-progress-message'),
        eventPercent(payload?.progress),
        eventMessage(payload),
    );
}

function hideDatabaseRowProgress(row) {
    const area = row.querySelector('.database-row-progress');
    if (area) {
        setHidden(area, true);
    }
}

function handleDatabaseProgress(payload) {
    const row = databaseRow(payload?.profileId);
    if (row) {
        showDatabaseRowProgress(row, payload);
    }
    if (!isEndingStage(payload?.stage)) {
        return;
    }
    if (payload.stage === 'done' && activePageName() === 'databases') {
        setTimeout(() => runPageLoad('databases'), DATABASE_RELOAD_MS);
    } else if (row) {
        hideDatabaseRowProgress(row);
        const run = row.querySelector('[data-database-action="run"]');
        if (run) {
            run.disabled = false;
            run.textContent = PROGRESS_TEXT.databaseRunNow;
        }
    }
}

function handleDatabaseRestoreProgress(payload) {
    const profileId = payload?.profileId;
    const row = databaseRow(profileId);
    if (!row) {
        return;
    }
    showDatabaseRowProgress(row, payload);
    if (isEndingStage(payload?.stage)) {
        // The list may have been redrawn meanwhile, so the row is looked up again.
        setTimeout(() => {
            const current = databaseRow(profileId);
            if (current) {
                hideDatabaseRowProgress(current);
            }
        }, DATABASE_RESTORE_HIDE_MS);
    }
}

// The cleanup badge comes with the Dashboard; its load redraws it from storageCleanupPending.
function setStorageCleanupState(pending, message) {
    const badge = byId('cleanup-state');
    const label = byId('cleanup-state-text');
    if (badge) {
        setHidden(badge, !pending);
    }
    if (label) {
        label.textContent = pending ? message || PROGRESS_TEXT.cleanupPending : '';
    }
}

function handleStorageCleanup(payload) {
    const status = payload?.status;
    const message = eventMessage(payload);
    storageCleanupPending = status === 'pending' || status === 'running';
    setStorageCleanupState(storageCleanupPending, status === 'pending' ? friendlyError(message) : message);
    if (status === 'complete') {
        showToast(PROGRESS_TEXT.cleanupCompleted, 'success');
        setTimeout(() => {
            if (activePageName() === 'dashboard') {
                runPageLoad('dashboard');
            }
        }, DASHBOARD_RELOAD_MS);
    } else if (status === 'failed') {
        showToast(friendlyError(message), 'error');
    }
}

// ---- Quick backup ---------------------------------------------------------------------------------------

const ROOT_FOLDER = '/';
const ROOT_FOLDER_LABEL = '/ (Root)';
const STARTING_TEXT = 'Starting…';

// The path of a folder-list entry (a path text or a record with `path`), or null when it has none.
function folderEntryPath(entry) {
    const path = typeof entry === 'string' ? entry : entry?.path;
    return typeof path === 'string' && path !== '' ? path : null;
}

function isManagedFolderEntry(entry) {
    return typeof entry === 'object' && entry !== null && entry.managed === true;
}

// The choices of "Save to:": the root, then every folder of the list that is not a profile's own folder.
function quickBackupFolderOptions(folders) {
    const options = [{ value: ROOT_FOLDER, label: ROOT_FOLDER_LABEL }];
    for (const entry of folders) {
        const path = folderEntryPath(entry);
        if (path !== null && !isManagedFolderEntry(entry)) {
            options.push({ value: path, label: path });
        }
    }
    return options;
}

function fillSelect(select, options) {
    select.replaceChildren(
        ...options.map(({ value, label, disabled }) => {
            const option = document.createElement('option');
            option.value = value;
            option.textContent = label;
            option.disabled = Boolean(disabled);
            return option;
        }),
    );
}

function updateFolderDropdowns() {
    const select = byId('quick-backup-folder');
    const remembered = select.value;
    const options = quickBackupFolderOptions(folderList);
    fillSelect(select, options);
    select.value = options.some((option) => option.value === remembered) ? remembered : ROOT_FOLDER;
}

function quickBackupFolder() {
    return byId('quick-backup-folder').value || ROOT_FOLDER;
}

function startBackupMode() {
    setHidden(byId('backup-options'), true);
    setHidden(byId('backup-progress-area'), false);
    setProgress(byId('backup-progress-fill'), null, byId('backup-progress-msg'), 0, STARTING_TEXT);
}

function resetBackupMode() {
    setHidden(byId('backup-options'), false);
    setHidden(byId('backup-progress-area'), true);
}

// The common end of every manual backup whose command failed.
function failBackupUi(error) {
    clearTimeout(pendingBackupErrorToast);
    pendingBackupErrorToast = null;
    hideGlobalProgress();
    resetBackupMode();
    resetProfileRunUi();
    if (errorText(error).toLowerCase().includes('backup_cancelled')) {
        return;
    }
    handleRepositoryError(error);
}

// The paths a native dialog answered: one path, a list of paths, or none when cancelled.
function chosenPaths(answer) {
    const list = Array.isArray(answer) ? answer : [answer];
    return list.filter((path) => typeof path === 'string' && path !== '');
}

async function openNativeDialog(options) {
    try {
        return chosenPaths(await bridge().dialog.open(options));
    } catch (error) {
        showToast(error, 'error');
        return [];
    }
}

async function runQuickBackup(command, args) {
    startBackupMode();
    try {
        await invoke(command, args);
    } catch (error) {
        failBackupUi(error);
    }
}

async function pickFilesAndBackUp() {
    const paths = await openNativeDialog({ multiple: true });
    if (paths.length > 0) {
        await runQuickBackup('cmd_backup_files', { paths, folder: quickBackupFolder() });
    }
}

async function pickFolderAndBackUp() {
    const [path] = await openNativeDialog({ directory: true });
    if (path !== undefined) {
        await runQuickBackup('cmd_backup_folder', { path, folder: quickBackupFolder() });
    }
}

// ---- Stored backups -------------------------------------------------------------------------------------

const STORED_TEXT = Object.freeze({
    rootCrumb: '📂 / (root)',
    crumbPrefix: '📂 ',
    crumbSeparator: '›',
    folderIcon: '📁',
    defaultProfileName: 'Backup profile',
    deleteFolder: 'Delete folder',
    deleteFolderTitle: 'Delete folder and contents',
    noBackupsYet: 'No backups yet',
    folderEmpty: 'This folder is empty',
    noFilesHere: 'No files in this folder',
    restoreBackup: 'Restore backup',
    restoreFromDatabases: 'Restore from the Databases page',
    databaseRestoreHint: 'Open this database connection’s restore points to import the snapshot.',
    moveToFolder: 'Move to folder',
    deleteBackup: 'Delete backup',
    deleteBackupQuestion: 'Delete this backup permanently?',
    deletingBackup: 'Deleting backup…',
    backupDeleted: 'Backup deleted. Storage cleanup queued.',
    deleteFolderFailed: 'Failed to delete folder: ',
    enterFolderName: 'Please enter a folder name',
    createFolderFailed: 'Failed to create folder: ',
    creatingInRoot: 'Creating in / (Root)',
    creatingIn: 'Creating in ',
    moving: 'Moving: ',
    noOtherFolders: 'No other folders available',
    moveLabel: 'Move',
    movingLabel: 'Moving…',
    moved: 'Backup moved successfully',
    moveFailed: 'Failed to move: ',
});

function folderSegments(path) {
    return String(path ?? '')
        .split('/')
        .filter((segment) => segment !== '');
}

// Paths are compared in one form: a leading "/", no empty segments; "/" is the root.
function canonicalFolder(path) {
    return `/${folderSegments(path).join('/')}`;
}

function backupFolderOf(backup) {
    return typeof backup?.folder === 'string' ? canonicalFolder(backup.folder) : ROOT_FOLDER;
}

function folderContainsPath(folder, path) {
    return path === folder || (folder !== ROOT_FOLDER && path.startsWith(`${folder}/`));
}

function plural(count, word) {
    return `${count} ${word}${count === 1 ? '' : 's'}`;
}

// The `folders` member of the folder list reply, or the reply itself when it is the list.
function folderListFrom(result) {
    if (Array.isArray(result?.folders)) {
        return result.folders;
    }
    return Array.isArray(result) ? result : [];
}

// The subfolder cards of a folder: from the folder list first, then from the backups' own folders.
function buildSubfolders(currentFolderPath, folders, backups) {
    const current = folderSegments(currentFolderPath);
    const cards = [];
    const taken = new Set();
    const consider = (path) => {
        const segments = folderSegments(path);
        if (segments.length <= current.length || current.some((segment, i) => segments[i] !== segment)) {
            return;
        }
        const name = segments[current.length];
        if (!taken.has(name)) {
            taken.add(name);
            cards.push({ name, path: `/${[...current, name].join('/')}` });
        }
    };
    for (const entry of folders) {
        const path = folderEntryPath(entry);
        if (path !== null) {
            consider(path);
        }
    }
    const fromListCount = cards.length;
    for (const backup of backups) {
        consider(backupFolderOf(backup));
    }
    return cards.map((card, index) => {
        const record =
            index < fromListCount
                ? folders.find((entry) => {
                      const path = folderEntryPath(entry);
                      return path !== null && canonicalFolder(path) === card.path;
                  })
                : undefined;
        const managed = isManagedFolderEntry(record);
        return {
            ...card,
            itemCount: backups.filter((backup) => folderContainsPath(card.path, backupFolderOf(backup))).length,
            managed,
            profileId: managed ? (record.profileId ?? null) : null,
            profileName: managed ? (record.profileName ?? null) : null,
        };
    });
}

// The backups filed directly in a folder, newest first.
function backupsInFolder(folder, backups) {
    const time = (backup) => Date.parse(backup.lastModified) || 0;
    return backups.filter((backup) => backupFolderOf(backup) === folder).sort((a, b) => time(b) - time(a));
}

function hasVersion(backup) {
    return typeof backup?.versionNumber === 'number' && backup.versionNumber > 0;
}

// The version badge of a backup among the versions of its profile, or null for an unversioned backup.
function versionBadge(backup, backups) {
    if (!hasVersion(backup)) {
        return null;
    }
    const versions = backups
        .filter((other) => hasVersion(other) && other.profileId === backup.profileId)
        .map((other) => other.versionNumber);
    const version = backup.versionNumber;
    if (version === Math.max(...versions)) {
        return { text: `Newest · v${version}`, newest: true };
    }
    if (version === Math.min(...versions)) {
        return { text: `Oldest · v${version}`, newest: false };
    }
    return { text: `Version ${version}`, newest: false };
}

// The folders a backup may move to: never its current folder, never a folder of another profile.
function moveDestinations(currentFolderPath, folders, profileId) {
    const options = currentFolderPath === ROOT_FOLDER ? [] : [{ value: ROOT_FOLDER, label: ROOT_FOLDER_LABEL }];
    for (const entry of folders) {
        const path = folderEntryPath(entry);
        const otherProfile = isManagedFolderEntry(entry) && entry.profileId !== profileId;
        if (path !== null && canonicalFolder(path) !== currentFolderPath && !otherProfile) {
            options.push({ value: path, label: path });
        }
    }
    return options;
}

function deleteFolderQuestion(card, folders, backups) {
    const count = backups.filter((backup) => folderContainsPath(card.path, backupFolderOf(backup))).length;
    const profiles = folders.filter((entry) => {
        const path = folderEntryPath(entry);
        return isManagedFolderEntry(entry) && path !== null && folderContainsPath(card.path, canonicalFolder(path));
    }).length;
    const warning =
        profiles > 0
            ? ` This also removes ${plural(profiles, 'backup profile')} whose managed folder is inside it.`
            : '';
    const backupCount = plural(count, 'backup');
    return `Permanently delete "${card.name}" and all ${backupCount} inside it?${warning} This cannot be undone.`;
}

function deleteFolderDoneText(name, result) {
    const deleted = Number(result?.deletedSnapshots) || 0;
    const profiles = Number(result?.deletedProfiles) || 0;
    return `Deleted "${name}", ${plural(deleted, 'backup')} and ${plural(profiles, 'profile')}.`;
}

function formatBackupDate(text) {
    const time = Date.parse(text);
    return Number.isNaN(time) ? String(text ?? '') : new Date(time).toLocaleString();
}

function elementFrom(markup) {
    const template = document.createElement('template');
    template.innerHTML = markup.trim();
    return template.content.firstElementChild;
}

// A table row parses only inside a table.
function rowFrom(markup) {
    return elementFrom(`<table><tbody>${markup}</tbody></table>`).querySelector('tr');
}

function navigateToFolder(path) {
    currentFolder = path;
    return loadBackups();
}

function renderBreadcrumb(folder) {
    const segments = folderSegments(folder);
    const crumbs = [{ label: STORED_TEXT.rootCrumb, path: ROOT_FOLDER }].concat(
        segments.map((segment, i) => ({
            label: STORED_TEXT.crumbPrefix + segment,
            path: `/${segments.slice(0, i + 1).join('/')}`,
        })),
    );
    const nav = byId('backups-breadcrumb');
    nav.replaceChildren();
    crumbs.forEach((crumb, i) => {
        if (i > 0) {
            const separator = STORED_TEXT.crumbSeparator;
            nav.appendChild(elementFrom(`<span class="breadcrumb-sep" aria-hidden="true">${separator}</span>`));
        }
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'breadcrumb-segment';
        button.textContent = crumb.label;
        if (i === crumbs.length - 1) {
            button.classList.add('active');
            button.setAttribute('aria-current', 'page');
        }
        button.addEventListener('click', () => navigateToFolder(crumb.path));
        nav.appendChild(button);
    });
}

function folderCardElement(card, folders, backups) {
    const name = escapeHtml(card.name);
    const profile = card.managed
        ? `<span class="folder-profile">${escapeHtml(card.profileName || STORED_TEXT.defaultProfileName)}</span>`
        : '';
    const element = elementFrom(`
        <div class="folder-card glass-card hover-lift-folder">
            <button class="folder-open" type="button" aria-label="Open folder ${name}">
                <span class="folder-icon" aria-hidden="true">${STORED_TEXT.folderIcon}</span>
                <span class="folder-name" title="${name}">${name}</span>
                <span class="folder-count">${plural(card.itemCount, 'item')}</span>
                ${profile}
            </button>
            <button class="folder-delete" type="button" title="${STORED_TEXT.deleteFolder}"
                    aria-label="${STORED_TEXT.deleteFolder} ${name}">✕</button>
        </div>`);
    element.querySelector('.folder-open').addEventListener('click', () => navigateToFolder(card.path));
    const remove = element.querySelector('.folder-delete');
    remove.addEventListener('click', () => deleteFolder(card, remove, folders, backups));
    return element;
}

function tableMessageRow(text) {
    return rowFrom(`<tr><td class="empty-state" colspan="4">${escapeHtml(text)}</td></tr>`);
}

function backupRowElement(backup, backups) {
    const filename = escapeHtml(backup.filename);
    const badge = versionBadge(backup, backups);
    const badgeMarkup = badge
        ? `<span class="badge version-badge${badge.newest ? ' badge-success' : ''}">${escapeHtml(badge.text)}</span>`
        : '';
    const database = backup.backupKind === 'database';
    const restoreTitle = database ? STORED_TEXT.restoreFromDatabases : STORED_TEXT.restoreBackup;
    const row = rowFrom(`<tr>
        <td class="backup-name-cell">
            <span class="backup-filename" title="${filename}">${filename}</span>${badgeMarkup}
        </td>
        <td class="backup-size">${escapeHtml(backup.sizeFormatted)}</td>
        <td class="backup-date">${escapeHtml(formatBackupDate(backup.lastModified))}</td>
        <td class="actions-cell"><div class="row-actions">
            <button class="btn btn-ghost btn-icon" type="button" data-action="restore" title="${restoreTitle}"
                    aria-label="${restoreTitle}">↗</button>
            <button class="btn btn-ghost btn-icon" type="button" data-action="move" title="${STORED_TEXT.moveToFolder}"
                    aria-label="Move ${filename} to another folder">→</button>
            <button class="btn btn-danger btn-icon" type="button" data-action="delete"
                    title="${STORED_TEXT.deleteBackup}" aria-label="${STORED_TEXT.deleteBackup} ${filename}">🗑</button>
        </div></td>
    </tr>`);
    const action = (name) => row.querySelector(`[data-action="${name}"]`);
    action('restore').addEventListener('click', () => {
        if (database) {
            navigateTo('databases');
            showToast(STORED_TEXT.databaseRestoreHint, 'info');
        } else {
            openRestoreModal(backup.key, backup.filename);
        }
    });
    action('move').addEventListener('click', () => openMoveModal(backup));
    action('delete').addEventListener('click', () => deleteBackup(backup, row, action('delete')));
    return row;
}

function drawBackupsPage(folders, backups) {
    const folder = currentFolder;
    renderBreadcrumb(folder);
    const cards = buildSubfolders(folder, folders, backups);
    byId('backups-folders').replaceChildren(...cards.map((card) => folderCardElement(card, folders, backups)));
    const here = backupsInFolder(folder, backups);
    const body = byId('backups-table-body');
    if (here.length > 0) {
        body.replaceChildren(...here.map((backup) => backupRowElement(backup, backups)));
    } else if (cards.length > 0) {
        body.replaceChildren(tableMessageRow(STORED_TEXT.noFilesHere));
    } else {
        const empty = folder === ROOT_FOLDER ? STORED_TEXT.noBackupsYet : STORED_TEXT.folderEmpty;
        body.replaceChildren(tableMessageRow(empty));
    }
}

async function loadBackups() {
    let backups;
    let folders;
    try {
        const listing = await invoke('cmd_list_backups');
        backups = (Array.isArray(listing?.backups) ? listing.backups : []).filter(
            (backup) => typeof backup === 'object' && backup !== null,
        );
        folders = await invoke('cmd_list_folders').then(folderListFrom, () => []);
        folderList = folders;
        updateFolderDropdowns();
    } catch (error) {
        renderBreadcrumb(currentFolder);
        byId('backups-folders').replaceChildren();
        byId('backups-table-body').replaceChildren(tableMessageRow(friendlyError(error)));
        handleRepositoryError(error);
        return;
    }
    drawBackupsPage(folders, backups);
}

async function deleteBackup(backup, row, button) {
    const options = { title: STORED_TEXT.deleteBackup, kind: 'warning' };
    const yes = await askConfirm(STORED_TEXT.deleteBackupQuestion, options);
    if (yes !== true) {
        return;
    }
    button.disabled = true;
    row.remove();
    showToast(STORED_TEXT.deletingBackup, 'info');
    try {
        await invoke('cmd_delete_backup', { key: backup.key });
        showToast(STORED_TEXT.backupDeleted, 'success');
    } catch (error) {
        showToast(errorText(error), 'error');
    }
    await loadBackups();
}

async function deleteFolder(card, button, folders, backups) {
    const question = deleteFolderQuestion(card, folders, backups);
    const yes = await askConfirm(question, { title: STORED_TEXT.deleteFolderTitle, kind: 'warning' });
    if (yes !== true) {
        return;
    }
    button.disabled = true;
    let result;
    try {
        result = await invoke('cmd_delete_folder', { name: card.path });
    } catch (error) {
        showToast(STORED_TEXT.deleteFolderFailed + errorText(error), 'error');
        button.disabled = false;
        return;
    }
    showToast(deleteFolderDoneText(card.name, result), 'success');
    await loadBackups();
}

// ---- Folder dialogs -------------------------------------------------------------------------------------

let moveBackupTarget = null;

function openNewFolderModal() {
    byId('new-folder-name').value = '';
    byId('new-folder-location').textContent =
        currentFolder === ROOT_FOLDER ? STORED_TEXT.creatingInRoot : STORED_TEXT.creatingIn + currentFolder;
    setHidden(byId('new-folder-modal'), false);
    byId('new-folder-name').focus();
}

function closeNewFolderModal() {
    setHidden(byId('new-folder-modal'), true);
}

async function createFolder(event) {
    event.preventDefault();
    const name = byId('new-folder-name').value.trim();
    if (name === '') {
        showToast(STORED_TEXT.enterFolderName, 'error');
        return;
    }
    const button = byId('btn-new-folder-create');
    button.disabled = true;
    try {
        await invoke('cmd_create_folder', { name, parentFolder: currentFolder });
        showToast(`Folder "${name}" created`, 'success');
        closeNewFolderModal();
        loadBackups();
    } catch (error) {
        showToast(STORED_TEXT.createFolderFailed + errorText(error), 'error');
    } finally {
        button.disabled = false;
    }
}

function openMoveModal(backup) {
    moveBackupTarget = backup;
    byId('move-backup-filename').textContent = STORED_TEXT.moving + String(backup.filename ?? '');
    const options = moveDestinations(currentFolder, folderList, backup.profileId);
    const select = byId('move-destination');
    const button = byId('btn-move-confirm');
    if (options.length === 0) {
        fillSelect(select, [{ value: '', label: STORED_TEXT.noOtherFolders, disabled: true }]);
    } else {
        fillSelect(select, options);
    }
    button.disabled = options.length === 0;
    button.textContent = STORED_TEXT.moveLabel;
    setHidden(byId('move-backup-modal'), false);
}

function closeMoveModal() {
    setHidden(byId('move-backup-modal'), true);
    moveBackupTarget = null;
}

async function moveBackup() {
    const target = moveBackupTarget;
    const destinationFolder = byId('move-destination').value;
    if (!target || destinationFolder === '') {
        return;
    }
    const button = byId('btn-move-confirm');
    button.disabled = true;
    button.textContent = STORED_TEXT.movingLabel;
    try {
        await invoke('cmd_move_backup', { key: target.key, destinationFolder });
        showToast(STORED_TEXT.moved, 'success');
        closeMoveModal();
        loadBackups();
    } catch (error) {
        showToast(STORED_TEXT.moveFailed + errorText(error), 'error');
    } finally {
        button.disabled = false;
        button.textContent = STORED_TEXT.moveLabel;
    }
}

// ---- Restore dialog -------------------------------------------------------------------------------------

const RESTORE_TEXT = Object.freeze({
    cancel: 'Cancel',
    stopRestore: 'Stop Restore',
    stopping: 'Stopping…',
    stoppingLine: 'Stopping restore and removing partial files…',
    chooseDestination: 'Please select a destination folder',
    stopFailed: 'Could not stop restore: ',
});

function setRestoreProgressShown(shown) {
    setHidden(byId('restore-progress-area'), !shown);
}

function openRestoreModal(key, filename) {
    restoreTarget = { key, filename };
    byId('restore-destination').value = '';
    setRestoreProgressShown(false);
    setHidden(byId('restore-modal'), false);
}

function resetRestoreModal() {
    setHidden(byId('restore-modal'), true);
    restoreInProgress = false;
    restoreCancelRequested = false;
    restoreTarget = null;
    const left = byId('btn-restore-cancel');
    left.textContent = RESTORE_TEXT.cancel;
    left.disabled = false;
    byId('btn-restore-start').disabled = false;
    byId('btn-restore-browse').disabled = false;
    setRestoreProgressShown(false);
}

async function browseRestoreDestination() {
    const [folder] = await openNativeDialog({ directory: true });
    if (folder !== undefined) {
        byId('restore-destination').value = folder;
    }
}

async function startRestore() {
    const target = restoreTarget;
    if (!target || restoreInProgress) {
        return;
    }
    const destination = byId('restore-destination').value;
    if (destination === '') {
        showToast(RESTORE_TEXT.chooseDestination, 'error');
        return;
    }
    restoreInProgress = true;
    restoreCancelRequested = false;
    byId('btn-restore-start').disabled = true;
    byId('btn-restore-browse').disabled = true;
    byId('btn-restore-cancel').textContent = RESTORE_TEXT.stopRestore;
    setProgress(byId('restore-progress-fill'), null, byId('restore-progress-msg'), 0, STARTING_TEXT);
    setRestoreProgressShown(true);
    try {
        await invoke('cmd_restore_backup', { key: target.key, filename: target.filename, destination });
    } catch (error) {
        if (!errorText(error).toLowerCase().includes('cancelled')) {
            clearTimeout(pendingRestoreErrorToast);
            pendingRestoreErrorToast = null;
            handleRepositoryError(error);
        }
    }
    // The progress events usually reset the dialog first; a dialog opened since then is left alone.
    if (restoreTarget === target) {
        resetRestoreModal();
    }
}

async function restoreLeftButton() {
    const target = restoreTarget;
    if (!restoreInProgress || !target) {
        resetRestoreModal();
        return;
    }
    if (restoreCancelRequested) {
        return;
    }
    restoreCancelRequested = true;
    const button = byId('btn-restore-cancel');
    button.textContent = RESTORE_TEXT.stopping;
    button.disabled = true;
    byId('restore-progress-msg').textContent = RESTORE_TEXT.stoppingLine;
    try {
        await invoke('cmd_cancel_restore', { key: target.key });
    } catch (error) {
        if (restoreTarget === target && restoreInProgress) {
            restoreCancelRequested = false;
            button.textContent = RESTORE_TEXT.stopRestore;
            button.disabled = false;
        }
        showToast(RESTORE_TEXT.stopFailed + errorText(error), 'error');
    }
}

pageLoaders.backups = loadBackups;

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
    byId('btn-pick-files').addEventListener('click', pickFilesAndBackUp);
    byId('btn-pick-folder').addEventListener('click', pickFolderAndBackUp);
    byId('btn-refresh-backups').addEventListener('click', loadBackups);
    byId('btn-create-folder').addEventListener('click', openNewFolderModal);
    byId('new-folder-form').addEventListener('submit', createFolder);
    byId('btn-new-folder-cancel').addEventListener('click', closeNewFolderModal);
    byId('btn-move-cancel').addEventListener('click', closeMoveModal);
    byId('btn-move-confirm').addEventListener('click', moveBackup);
    byId('btn-restore-browse').addEventListener('click', browseRestoreDestination);
    byId('btn-restore-start').addEventListener('click', startRestore);
    byId('btn-restore-cancel').addEventListener('click', restoreLeftButton);
    window.addEventListener('focus', () => {
        warmRepositoryInBackground();
        refreshVisibleProfiles();
    });
}

function subscribeToEvents() {
    const handlers = {
        'backup-progress': handleBackupProgress,
        'restore-progress': handleRestoreProgress,
        'database-progress': handleDatabaseProgress,
        'database-restore-progress': handleDatabaseRestoreProgress,
        'storage-cleanup': handleStorageCleanup,
        navigate: (page) => navigateTo(page),
    };
    for (const [event, handler] of Object.entries(handlers)) {
        bridge().listen(event, handler);
    }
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
    module.exports = {
        friendlyError,
        isRepositoryKeyMismatch,
        escapeHtml,
        cssEscape,
        formatBytes,
        eventPercent,
        quickBackupFolderOptions,
        chosenPaths,
        folderListFrom,
        canonicalFolder,
        folderContainsPath,
        buildSubfolders,
        backupsInFolder,
        versionBadge,
        moveDestinations,
        deleteFolderQuestion,
        deleteFolderDoneText,
    };
}
