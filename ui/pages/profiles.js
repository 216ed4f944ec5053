// The Profiles page: the vault overview, the selected vault's detail with its profile cards, and the profiles
// kept from before accounts owned them. Loads overlap freely; a load that finds a newer one after a wait stops.
(function (root) {
    'use strict';

    const { invoke, ask } = root.HoardlineBridge;
    const { byId, setHidden, elementFrom } = root.HoardlineDom;
    const { escapeHtml } = root.HoardlineText;
    const { friendlyError, errorText } = root.HoardlineMessages;
    const schedule = root.HoardlineSchedule;
    const model = root.HoardlineVaultModel;
    const accountModel = root.HoardlineAccount;
    const toasts = root.HoardlineToasts;
    const pages = root.HoardlinePages;
    const navigation = root.HoardlineNavigation;
    const session = root.HoardlineSession;
    const switcher = root.HoardlineVaultSwitcher;
    const dialog = root.HoardlineProfileDialog;
    const vaultViews = root.HoardlineVaults;
    const profileRuns = root.HoardlineProfileRuns;

    const { MANAGED_VAULT_ID, MANAGED_VAULT_LABEL } = model;
    const PROFILE_REFRESH_INTERVAL_MS = 30000;
    const { RUN_NOW } = profileRuns;
    const TEXT = Object.freeze({
        loading: 'Loading…',
        loadingProfiles: 'Loading profiles…',
        loadingVaults: 'Loading vaults…',
        vaultFallback: 'Vault',
        managedSubtitle: 'Hoardline-managed encrypted storage',
        storageYouControl: ' · Storage you control',
        browseBackups: 'Browse backups',
        restorePoints: 'Restore points',
        openBackups: 'Open Backups',
        vaultError: 'Could not refresh custom vaults: ',
        vaultErrorTail: '. Your managed vault is still shown.',
        statusNote:
            'Customer-owned vaults keep backups in storage you control; the managed vault is always included.',
        couldNotLoad: 'Could not load profiles: ',
        errorLoading: 'Error loading profiles: ',
        noProfiles: 'No profiles in this vault yet. Add a folder and give it a schedule, or leave it manual-only.',
        noProfilesLocked: 'No profiles in this vault. Existing customer-owned restore points can still be opened above.',
        assignTitle: 'Assign existing profiles',
        thisAccount: 'this account',
    });

    // Lives as long as the page, never written to disk.
    let vaultLoadGeneration = 0;
    let lastVaultRowsSignature = null;
    let lastProfiles = [];
    const count = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

    // Never while the profile dialog is open: a reload would redraw the cards under it.
    function refreshVisibleProfiles() {
        if (
            session.isActive() &&
            navigation.activePageName() === 'profiles' &&
            model.selectedVault() &&
            byId('profile-modal').classList.contains('hidden')
        ) {
            pages.load('profiles');
        }
    }

    function showVaultPane() {
        const detail = Boolean(model.selectedVault()) && !model.vaultManagerOpen();
        if (!detail) {
            vaultViews.forgetRestorePoints();
        }
        setHidden(byId('vault-detail'), !detail);
        setHidden(byId('vault-overview'), detail);
    }

    function setBrowseLabel(vaultId) {
        byId('btn-vault-browse').textContent = vaultId === MANAGED_VAULT_ID ? TEXT.browseBackups : TEXT.restorePoints;
    }

    function setListMessage(text) {
        byId('profiles-list').replaceChildren(elementFrom(`<p class="empty-state">${escapeHtml(text)}</p>`));
    }

    // What the detail shows while a newly selected vault's profiles load.
    function showLoadingDetail(vault) {
        setHidden(byId('vault-connection'), true);
        setHidden(byId('vault-databases'), true);
        setBrowseLabel(model.selectedVault());
        byId('btn-create-profile').disabled = true;
        byId('vault-source-count').textContent = TEXT.loading;
        byId('vault-detail-title').textContent = vault?.label ?? TEXT.vaultFallback;
        byId('vault-detail-subtitle').textContent = TEXT.loadingProfiles;
        setListMessage(TEXT.loadingProfiles);
        vaultViews.hideConnectorForm();
    }

    function clearVaultUi() {
        byId('byos-vault-list').replaceChildren();
        byId('profiles-list').replaceChildren();
        byId('byos-snapshots').replaceChildren();
        setHidden(byId('byos-snapshots'), true);
        byId('vault-unowned').replaceChildren();
        setHidden(byId('vault-unowned'), true);
        lastVaultRowsSignature = null;
        byId('byos-status').textContent = TEXT.loadingVaults;
        showVaultPane();
    }

    function vaultKind(vault) {
        if (vault.managed) {
            return 'Included';
        }
        return model.isExternalDrive(vault) ? 'External drive' : `${String(vault.provider).toUpperCase()} connector`;
    }

    function vaultPlace(vault) {
        if (vault.managed) {
            return TEXT.managedSubtitle;
        }
        if (model.isExternalDrive(vault)) {
            return `${vault.endpoint ?? ''} · ${vault.available === false ? 'Drive disconnected' : 'Local encrypted storage'}`;
        }
        return `${vault.bucket ?? ''} · ${vault.region ?? ''} · Customer-owned storage`;
    }

    function vaultCountText(vault, pending) {
        if (pending) {
            return TEXT.loadingProfiles;
        }
        let text = count(vault.sourceCount, 'profile');
        if (vault.managed) {
            text += ` · ${count(vault.databaseCount, 'database backup')}`;
        }
        return `${text} · ${vault.scheduledCount} scheduled`;
    }

    function rowsSignature(vaults) {
        return JSON.stringify(
            vaults.map((v) => [v.id, v.label, v.provider, v.endpoint, v.bucket, v.region, v.available, v.managed]),
        );
    }

    function vaultRowElement(vault, pending) {
        const label = escapeHtml(vault.label);
        const disconnect = vault.managed
            ? ''
            : `<button class="btn btn-ghost btn-sm vault-disconnect truncate" type="button"
                       title="Disconnect ${label}">Disconnect ${label}</button>`;
        const element = elementFrom(`
            <div class="vault-row glass-card" data-vault-id="${escapeHtml(vault.id)}">
                <button class="vault-open" type="button">
                    <span class="vault-row-head">
                        <span class="vault-name truncate" title="${label}">${label}</span>
                        <span class="badge${vault.managed ? ' badge-success' : ''} vault-kind">${escapeHtml(vaultKind(vault))}</span>
                    </span>
                    <span class="vault-place truncate">${escapeHtml(vaultPlace(vault))}</span>
                    <span class="vault-count">${escapeHtml(vaultCountText(vault, pending))}</span>
                </button>
                ${disconnect}
            </div>`);
        element.querySelector('.vault-open').addEventListener('click', () => {
            switcher.selectVault(vault.id);
            byId('vault-detail-title').focus();
        });
        element
            .querySelector('.vault-disconnect')
            ?.addEventListener('click', () => vaultViews.disconnectVault(vault.id));
        return element;
    }

    // Rebuilds the rows only when the vaults changed; otherwise their counts change in place.
    function drawOverview(vaults, vaultError, { pending = false } = {}) {
        const open = byId('btn-byos-open');
        setHidden(open, false);
        open.disabled = false;
        byId('byos-status').textContent = vaultError
            ? TEXT.vaultError + friendlyError(vaultError) + TEXT.vaultErrorTail
            : TEXT.statusNote;
        const list = byId('byos-vault-list');
        const signature = rowsSignature(vaults);
        if (signature === lastVaultRowsSignature) {
            for (const vault of vaults) {
                const row = [...list.children].find((element) => element.dataset.vaultId === vault.id);
                if (row) {
                    row.querySelector('.vault-count').textContent = vaultCountText(vault, pending);
                }
            }
            return;
        }
        list.replaceChildren(...vaults.map((vault) => vaultRowElement(vault, pending)));
        lastVaultRowsSignature = signature;
    }

    function nextRunItem(profile) {
        if (profile.schedule_state === 'retrying' && profile.retry_at) {
            return { label: 'Retry', value: schedule.formatLocalAndUtc(profile.retry_at) };
        }
        return { label: 'Next Run', value: profile.next_run ? schedule.formatLocalAndUtc(profile.next_run) : 'Manual only' };
    }

    function lastRunText(value) {
        const date = new Date(value ?? '');
        if (!value || Number.isNaN(date.getTime())) {
            return 'Never';
        }
        return date.toLocaleString(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
    }

    function profileCardElement(profile, vault, canBackUp) {
        const name = escapeHtml(profile.name);
        const source = escapeHtml(profile.source_path);
        const next = nextRunItem(profile);
        const custom = !vault.managed;
        const item = (label, value, extra = '') =>
            `<div class="profile-item"><span class="profile-item-label">${label}</span>` +
            `<span class="profile-item-value truncate"${extra}>${escapeHtml(value)}</span></div>`;
        const element = elementFrom(`
            <article class="profile-card glass-card hover-lift" data-profile-id="${escapeHtml(profile.id)}">
                <header class="profile-card-head">
                    <h3 class="profile-name truncate" title="${name}">${name}</h3>
                    <span class="badge ${profile.enabled ? 'badge-success' : 'badge-paused'}">${profile.enabled ? 'Active' : 'Paused'}</span>
                </header>
                <div class="profile-items">
                    ${item('Folder', schedule.shortenPath(profile.source_path), ` title="${source}" data-item="folder"`)}
                    ${item('Schedule', schedule.scheduleLabel(profile.schedule), ' data-item="schedule"')}
                    ${item('Retention', Number(profile.retention) > 0 ? `Last ${profile.retention}` : 'Unlimited', ' data-item="retention"')}
                    ${item('Last Run', lastRunText(profile.last_run), ' data-item="last-run"')}
                    ${item(next.label, next.value, ' data-item="next-run"')}
                </div>
                <div class="profile-progress hidden">
                    <div class="profile-progress-line">
                        <span class="profile-progress-message">Starting…</span>
                        <span class="profile-progress-percent">0%</span>
                    </div>
                    <div class="progress-track"><div class="progress-fill profile-progress-fill"></div></div>
                </div>
                <div class="profile-actions">
                    <button class="btn btn-primary btn-sm" type="button" data-profile-action="run">${RUN_NOW}</button>
                    <button class="btn btn-ghost btn-sm" type="button" data-profile-action="edit">✏️ Edit</button>
                    <button class="btn btn-ghost btn-sm" type="button" data-profile-action="backups">${custom ? TEXT.restorePoints : TEXT.openBackups}</button>
                    <button class="btn btn-ghost btn-sm" type="button" data-profile-action="delete">🗑️ Delete</button>
                </div>
            </article>`);
        const run = element.querySelector('[data-profile-action="run"]');
        const edit = element.querySelector('[data-profile-action="edit"]');
        run.disabled = !canBackUp;
        edit.disabled = !canBackUp;
        element.dataset.canBackUp = String(canBackUp);
        const running = profileRuns.runOf(profile.id);
        if (running) {
            profileRuns.showRunning(element, run, running);
        }
        run.addEventListener('click', () => runProfileNow(profile, run, element));
        edit.addEventListener('click', () => dialog.openProfileModal(profile));
        element.querySelector('[data-profile-action="backups"]').addEventListener('click', () => {
            if (custom) {
                model.selectVault(vault.id);
                showVaultPane();
                vaultViews.showByosSnapshots(vault.id);
            } else {
                openManagedProfileFolder(profile.folder);
            }
        });
        element
            .querySelector('[data-profile-action="delete"]')
            .addEventListener('click', () => dialog.openProfileDeleteModal(profile, 'file'));
        return element;
    }

    // Only the command's answer ends the card's run: the backup events do not say whose run they end.
    function runProfileNow(profile, button, card) {
        if (profileRuns.runOf(profile.id)) {
            return;
        }
        const running = profileRuns.startRun(profile.id);
        profileRuns.showRunning(card, button, running);
        toasts.show(`Backup started for "${profile.name}"`, 'info');
        invoke('cmd_run_profile_backup', { profileId: profile.id }).then(
            () => profileRuns.endRun(profile.id, running),
            (error) => {
                if (profileRuns.endRun(profile.id, running)) {
                    profileRuns.runFailed(error);
                }
            },
        );
    }

    function openManagedProfileFolder(folder) {
        model.openManagedFolder(folder || '/');
        navigation.navigateTo('backups');
    }

    function unownedCard(countOfUnowned, status) {
        const area = byId('vault-unowned');
        const card = elementFrom(`
            <div class="glass-card unowned-card">
                <div class="unowned-head">
                    <h2 class="card-heading">Existing profiles need an owner</h2>
                    <span class="pill-badge pill-caution">Paused</span>
                </div>
                <p class="card-text">${escapeHtml(count(countOfUnowned, 'profile'))} from an earlier Hoardline version are hidden and cannot run until you assign them to the correct account. If these are not yours, sign out and use the account that created them.</p>
                <button class="btn btn-primary btn-sm" type="button">Assign to this account</button>
            </div>`);
        card.querySelector('button').addEventListener('click', () => claimUnowned(countOfUnowned, status));
        area.replaceChildren(card);
        setHidden(area, false);
    }

    async function claimUnowned(countOfUnowned, status) {
        const email = status?.email || accountModel.email() || TEXT.thisAccount;
        const yes = await ask(
            `Assign all ${count(countOfUnowned, 'existing profile')} in this PC's user account to ${email}? ` +
                'Only continue if they belong to this account.',
            { title: TEXT.assignTitle, kind: 'warning' },
        );
        if (yes !== true) {
            return;
        }
        try {
            const claimed = await invoke('cmd_claim_unowned_profiles');
            toasts.show(`${count(Number(claimed) || 0, 'profile')} assigned to ${email}`, 'success');
            pages.load('profiles');
        } catch (error) {
            toasts.show(error, 'error');
        }
    }

    function fillDetail(vault, profiles, databaseProfiles, canBackUp) {
        byId('vault-detail-title').textContent = vault.label;
        byId('vault-detail-subtitle').textContent = vault.managed
            ? TEXT.managedSubtitle
            : model.vaultLocationLabel(vault) + TEXT.storageYouControl;
        const drive = model.isExternalDrive(vault);
        setHidden(byId('vault-connection'), vault.managed);
        if (!vault.managed) {
            byId('vault-endpoint-label').textContent = drive ? 'Vault folder' : 'Endpoint';
            byId('vault-endpoint').textContent = vault.endpoint ?? '';
            for (const [field, value] of [['bucket', vault.bucket], ['region', vault.region], ['prefix', vault.prefix]]) {
                byId(`vault-${field}`).textContent = value ?? '';
                setHidden(byId(`vault-${field}-row`), drive);
            }
        }
        setHidden(byId('btn-vault-relocate'), !drive);
        setBrowseLabel(vault.id);
        byId('btn-vault-browse').disabled = vault.available === false;
        byId('btn-create-profile').disabled = !canBackUp;
        byId('vault-source-count').textContent = count(model.profilesInVault(profiles, vault.id).length, 'profile');
        setHidden(byId('vault-databases'), !vault.managed);
        if (vault.managed) {
            const scheduled = databaseProfiles.filter(model.isScheduled).length;
            byId('vault-databases-summary').textContent =
                `${databaseProfiles.length} database backup(s) in ${MANAGED_VAULT_LABEL} · ${scheduled} scheduled`;
        }
        if (vaultViews.visibleSnapshotVaultId() !== vault.id) {
            setHidden(byId('byos-snapshots'), true);
        }
    }

    const settled = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));

    async function loadProfiles() {
        vaultLoadGeneration += 1;
        const generation = vaultLoadGeneration;
        const stale = () => generation !== vaultLoadGeneration;
        const others = Promise.all([
            settled(invoke('cmd_list_profiles')),
            settled(invoke('cmd_list_database_profiles')),
            settled(invoke('cmd_count_unowned_profiles')),
            settled(invoke('cmd_get_auth_status')),
        ]);
        const listed = await settled(invoke('cmd_byos_list_vaults'));
        if (stale()) {
            return;
        }
        const vaultError = 'error' in listed ? listed.error : null;
        if (!vaultError) {
            model.setCustomVaults(Array.isArray(listed.value) ? listed.value : []);
        }
        const selectedGone = () => {
            const id = model.selectedVault();
            return Boolean(id) && id !== MANAGED_VAULT_ID && !model.customVaults().some((v) => v.id === id);
        };
        if (selectedGone() && !vaultError) {
            model.selectVault(MANAGED_VAULT_ID);
            model.setVaultManagerOpen(false);
        }
        switcher.renderWorkspaceSwitcher();
        switcher.syncVaultContextUi();
        const pendingVaults = model.listedVaults();
        if (rowsSignature(pendingVaults) !== lastVaultRowsSignature) {
            drawOverview(pendingVaults, vaultError, { pending: true });
            showVaultPane();
        }

        const [profileList, databaseList, unowned, status] = await others;
        if (stale()) {
            return;
        }
        try {
            const profileError = 'error' in profileList ? profileList.error : null;
            const profiles = profileError || !Array.isArray(profileList.value) ? [] : profileList.value;
            const databaseProfiles = 'error' in databaseList || !Array.isArray(databaseList.value) ? [] : databaseList.value;
            const unownedCount = 'error' in unowned ? 0 : Number(unowned.value) || 0;
            const authStatus = 'error' in status ? null : status.value;
            lastProfiles = profiles;
            if (model.customVaultSelected()) {
                switcher.renderCustomVaultDashboard(profiles, profileError);
            }

            const vaults = model.listedVaults(profiles, databaseProfiles);
            drawOverview(vaults, vaultError);
            if (selectedGone() && !vaultError) {
                model.selectVault(MANAGED_VAULT_ID);
            }
            switcher.renderWorkspaceSwitcher();
            switcher.syncVaultContextUi();
            showVaultPane();
            const vault = vaults.find((entry) => entry.id === model.selectedVault()) ?? null;
            const canBackUp = Boolean(vault) && !(!vault.managed && vaultError) && vault.available !== false;
            if (vault) {
                fillDetail(vault, profiles, databaseProfiles, canBackUp);
            }

            byId('profiles-list').replaceChildren();
            if (unownedCount > 0) {
                unownedCard(unownedCount, authStatus);
            } else {
                setHidden(byId('vault-unowned'), true);
            }
            if (!vault) {
                return;
            }
            if (profileError) {
                setListMessage(TEXT.couldNotLoad + friendlyError(profileError));
                return;
            }
            const own = model.profilesInVault(profiles, vault.id);
            if (own.length === 0) {
                setListMessage(canBackUp ? TEXT.noProfiles : TEXT.noProfilesLocked);
                return;
            }
            byId('profiles-list').replaceChildren(...own.map((profile) => profileCardElement(profile, vault, canBackUp)));
        } catch (error) {
            setListMessage(TEXT.errorLoading + errorText(error));
        }
    }

    // The switcher, the dialogs and the customer vaults are parts of this page.
    function wire() {
        switcher.wire();
        dialog.wire();
        vaultViews.wire();
        window.addEventListener('focus', refreshVisibleProfiles);
        setInterval(refreshVisibleProfiles, PROFILE_REFRESH_INTERVAL_MS);
        byId('btn-vault-back').addEventListener('click', () => {
            switcher.openVaultManager();
            byId('btn-byos-open').focus();
        });
        byId('btn-create-profile').addEventListener('click', () => dialog.openProfileModal(null));
        byId('btn-vault-browse').addEventListener('click', () => {
            const id = model.selectedVault();
            if (id === MANAGED_VAULT_ID) {
                openManagedProfileFolder('/');
            } else if (id) {
                vaultViews.showByosSnapshots(id);
            }
        });
        byId('btn-vault-databases').addEventListener('click', () => navigation.navigateTo('databases'));
    }

    pages.register({
        name: 'profiles',
        vaultScope: 'any',
        loadsAtSessionStart: true,
        reloadsOnWorkspaceSwitch: true,
        wire,
        // The session works on the managed vault until another is chosen.
        begin() {
            model.startOnManagedVault();
        },
        load: loadProfiles,
        reset() {
            vaultLoadGeneration += 1;
            lastProfiles = [];
            profileRuns.forgetProfileRuns();
            switcher.reset();
            dialog.reset();
            vaultViews.reset();
            clearVaultUi();
        },
    });

    // The workspace list can arrive after the overview was drawn: the managed vault takes its name from it.
    function relabelManagedVault() {
        const managed = model.listedVaults().find((vault) => vault.managed);
        const name = byId('byos-vault-list').querySelector(`[data-vault-id="${MANAGED_VAULT_ID}"] .vault-name`);
        if (!managed || !name) {
            return;
        }
        name.textContent = managed.label;
        name.title = managed.label;
        if (model.selectedVault() === MANAGED_VAULT_ID) {
            byId('vault-detail-title').textContent = managed.label;
        }
    }

    // The switcher and the vault views change the selection; this page redraws its panes from what it hears.
    model.onSelectionChange((change) => {
        if (change.kind === 'chosen') {
            showLoadingDetail(change.vault);
            showVaultPane();
        } else if (change.kind === 'pane') {
            showVaultPane();
        } else if (change.kind === 'workspace') {
            // Loads of the old workspace draw nothing more.
            vaultLoadGeneration += 1;
            clearVaultUi();
        } else if (change.kind === 'renamed') {
            relabelManagedVault();
        }
    });

    root.HoardlineProfiles = Object.freeze({
        relabelManagedVault,
        loadProfiles,
        showVaultPane,
        lastProfiles: () => lastProfiles,
    });
})(globalThis);
