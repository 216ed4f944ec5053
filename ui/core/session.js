// The signed-in session: the start check, the repository warm-up, the two-step sign-out and the offer to sign
// in again when the stored account key no longer opens the repository.
(function (root) {
    'use strict';

    const { invoke, ask } = root.HoardlineBridge;
    const { byId, setHidden, showErrorLine, whileBusy } = root.HoardlineDom;
    const { errorText, friendlyError, isRepositoryKeyMismatch } = root.HoardlineMessages;
    const toasts = root.HoardlineToasts;
    const pages = root.HoardlinePages;
    const navigation = root.HoardlineNavigation;
    const logoutFlow = root.HoardlineLogout;

    const TEXT = Object.freeze({
        signOut: 'Sign Out',
        signingOut: 'Signing out…',
        stoppingBackups: 'Stopping backups…',
        unownedProfiles: 'Existing profiles are paused until you assign them to an account from Vaults.',
        backupsStopped: 'Active backups were stopped safely.',
        signOutFailed: 'Could not sign out: ',
        rememberedSessionKept:
            'Signed out, but the system keyring did not let go of the remembered sign-in. It will not be used again.',
        restartSignInFailed: 'Could not restart sign-in: ',
        reconnectTitle: 'Reconnect encrypted repository',
        reconnectQuestion:
            'Hoardline cannot open this repository with the account key currently stored on this PC. ' +
            'Sign in again to reload the correct account key and repository. No backup data will be changed.',
        reconnectSignIn: 'Sign in again to reconnect your encrypted backup repository.',
        keyringLocked:
            'The system keyring is locked, so Hoardline could not open your saved sign-in. ' +
            'Sign in again, or unlock the keyring and restart Hoardline.',
    });

    // Lives as long as the page, never written to disk. The generation tells a late answer of an earlier
    // session from one of the current session.
    let authenticatedSessionActive = false;
    let repositorySessionGeneration = 0;
    // Moves when a session starts or ends: a page's load or action that began under another generation belongs
    // to an ended session, and what it answers is dropped.
    let sessionGeneration = 0;
    let repositoryWarmupPromise = null;
    let legacyProfileNoticeShown = false;
    let repositoryRecoveryPromptOpen = false;

    function isActive() {
        return authenticatedSessionActive;
    }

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

    // A late answer of the old workspace's warm-up must not act in the new one.
    function workspaceSwitched() {
        repositorySessionGeneration += 1;
        repositoryWarmupPromise = null;
    }

    function noteUnownedProfiles() {
        if (legacyProfileNoticeShown) {
            return;
        }
        legacyProfileNoticeShown = true;
        invoke('cmd_count_unowned_profiles')
            .then((count) => {
                if (Number(count) > 0) {
                    toasts.show(TEXT.unownedProfiles, 'info');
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
                sessionGeneration += 1;
            }
            authenticatedSessionActive = true;
            pages.beginAll();
            navigation.showView('app');
            navigation.syncVaultContextUi();
            warmRepositoryInBackground();
            const loaded = pages.namesWith('loadsAtSessionStart');
            for (const name of loaded) {
                pages.load(name);
            }
            // The page left showing at the last sign-out was emptied then: it loads for this session.
            const showing = navigation.activePageName();
            if (showing !== null && !loaded.includes(showing)) {
                navigation.navigateTo(showing);
            }
            noteUnownedProfiles();
            return;
        }
        endAuthenticatedSession();
        navigation.showView('login');
        // A remembered session the locked keyring kept back is not a silent sign-out.
        if (status && status.authenticated !== true && status.keyring_locked === true) {
            showLoginNotice(TEXT.keyringLocked);
        }
    }

    function showLoginNotice(text) {
        const notice = byId('login-notice');
        notice.textContent = text;
        setHidden(notice, false);
    }

    // Every page forgets what the session showed; the sign-in view is back on its first card. The pages hear
    // whether the user signed out, as against a session the back end ended or a reconnection.
    function endAuthenticatedSession({ signedOut = false } = {}) {
        authenticatedSessionActive = false;
        repositorySessionGeneration += 1;
        sessionGeneration += 1;
        repositoryWarmupPromise = null;
        legacyProfileNoticeShown = false;
        navigation.reset();
        pages.resetAll({ signedOut });
    }

    // Prepares a sign-out and completes it once the user agrees to stop running backups. Answers the sign-out's
    // result, or null when the user declined. holder.token stays set while the back end holds a prepared token.
    async function prepareAndSignOut(holder, onConfirmed) {
        const preparation = (await invoke('cmd_prepare_logout')) ?? {};
        holder.token = preparation.token ?? null;
        const activeBackups = Array.isArray(preparation.activeBackups) ? preparation.activeBackups : [];
        if (!(await logoutFlow.confirmActiveBackups(activeBackups, ask))) {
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

    function signOut() {
        const button = byId('btn-logout');
        const holder = { token: null };
        return whileBusy(
            button,
            async () => {
                try {
                    const result = await prepareAndSignOut(holder, (activeBackups) => {
                        button.textContent = activeBackups.length > 0 ? TEXT.stoppingBackups : TEXT.signingOut;
                    });
                    if (result !== null) {
                        endAuthenticatedSession({ signedOut: true });
                        navigation.showView('login');
                        if (Number(result.cancelledBackups) > 0) {
                            toasts.show(TEXT.backupsStopped, 'info');
                        }
                        if (result.rememberedSessionWarning) {
                            toasts.show(TEXT.rememberedSessionKept, 'error');
                        }
                    }
                } catch (error) {
                    await releaseHeldToken(holder);
                    toasts.show(TEXT.signOutFailed + friendlyError(error), 'error');
                }
            },
            { idleText: TEXT.signOut },
        );
    }

    async function handleRepositoryError(error) {
        toasts.show(errorText(error), 'error');
        if (!isRepositoryKeyMismatch(error) || repositoryRecoveryPromptOpen) {
            return;
        }
        repositoryRecoveryPromptOpen = true;
        const holder = { token: null };
        try {
            const reconnect = await ask(TEXT.reconnectQuestion, { title: TEXT.reconnectTitle, kind: 'warning' });
            if (reconnect !== true) {
                return;
            }
            const result = await prepareAndSignOut(holder, () => {});
            if (result !== null) {
                endAuthenticatedSession();
                byId('login-password').value = '';
                showErrorLine('login-error', TEXT.reconnectSignIn);
                navigation.showView('login');
            }
        } catch (failure) {
            await releaseHeldToken(holder);
            toasts.show(TEXT.restartSignInFailed + errorText(failure), 'error');
        } finally {
            repositoryRecoveryPromptOpen = false;
        }
    }

    function wire() {
        byId('btn-logout').addEventListener('click', signOut);
        window.addEventListener('focus', warmRepositoryInBackground);
    }

    root.HoardlineSession = Object.freeze({
        isActive,
        generation: () => sessionGeneration,
        checkAuthStatus,
        warmRepositoryInBackground,
        endAuthenticatedSession,
        handleRepositoryError,
        workspaceSwitched,
        wire,
    });
})(globalThis);
