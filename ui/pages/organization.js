// The Settings page's organization installation section: whether this PC is connected to organization-managed
// storage, the installations offered for the account, and the one-time setup token with its review.
(function (root) {
    'use strict';

    const { invoke } = root.HoardlineBridge;
    const { byId, setHidden, elementFrom, whileBusy } = root.HoardlineDom;
    const { escapeHtml, formatBytes } = root.HoardlineText;
    const { friendlyError } = root.HoardlineMessages;
    const toasts = root.HoardlineToasts;
    const session = root.HoardlineSession;

    const TEXT = Object.freeze({
        checkingConnection: 'Checking connection…',
        checking: 'Checking this account for organization-managed storage…',
        unavailable: 'Connection status is unavailable right now.',
        noneAssigned: 'No organization installation is assigned to this account.',
        oneReady: 'Organization-managed storage is ready to connect.',
        notLoaded: 'Organization assignments could not be loaded.',
        chooseOne: 'Choose an organization installation for this PC.',
        connectLabel: 'Connect this PC',
        connecting: 'Connecting…',
        clipboardFailed: 'Hoardline could not read the clipboard. Paste the token into the field manually.',
        pasteFirst: 'Paste the one-time setup token first.',
        reviewLabel: 'Review',
        reviewing: 'Reviewing…',
        reviewFirst: 'Review the setup token before connecting.',
        redeemLabel: 'Connect installation',
        unknown: 'Unknown',
    });

    // Lives as long as the session, never written to disk: its end forgets all of it (reset).
    let organizationEnrollmentPreview = null;
    let organizationAvailableInstallations = [];
    let selectedOrganizationInstallationId = null;

    function setOrganizationEnrollmentMessage(text, kind = 'error') {
        const error = byId('organization-enrollment-error');
        const warning = byId('organization-enrollment-warning');
        for (const line of [error, warning]) {
            line.textContent = '';
            setHidden(line, true);
        }
        if (text) {
            const line = kind === 'warning' ? warning : error;
            line.textContent = text;
            setHidden(line, false);
        }
    }

    const clearMessages = () => setOrganizationEnrollmentMessage('');

    function setStatusLine(text) {
        byId('organization-installation-status').textContent = text;
    }

    const PREVIEW_ROWS = ['organization', 'customer', 'server', 'expires'];

    function forgetReview() {
        organizationEnrollmentPreview = null;
        setHidden(byId('organization-enrollment-preview'), true);
        for (const row of PREVIEW_ROWS) {
            byId(`organization-preview-${row}`).textContent = '';
        }
    }

    function closeTokenForm() {
        forgetReview();
        setHidden(byId('organization-enrollment-form'), true);
        byId('organization-setup-token').value = '';
        byId('btn-organization-use-token').setAttribute('aria-expanded', 'false');
        clearMessages();
    }

    function renderOrganizationInstallationStatus(status) {
        const connected = status?.connected === true;
        if (connected) {
            const label = status.serverLabel || 'this server';
            setStatusLine(`Connected to organization-managed storage for ${label}.`);
            setHidden(byId('btn-organization-use-token'), true);
            setHidden(byId('organization-account-enrollments'), true);
            closeTokenForm();
        } else {
            setStatusLine(TEXT.checking);
            setHidden(byId('btn-organization-use-token'), false);
        }
        return connected;
    }

    function drawChoices() {
        const choices = byId('organization-installation-choices');
        choices.replaceChildren(
            ...organizationAvailableInstallations.map((installation, index) =>
                elementFrom(
                    `<label class="organization-choice"><input class="organization-choice-input" type="radio" ` +
                        `name="organization-installation" value="${escapeHtml(installation.id)}"${index === 0 ? ' checked' : ''}>` +
                        `<span class="organization-choice-text"><strong>${escapeHtml(installation.organizationName)}</strong>` +
                        `<span class="help-text">${escapeHtml(installation.customerName)} · ${escapeHtml(installation.serverLabel)} · ` +
                        `${escapeHtml(installation.platform)}</span>` +
                        `<span class="help-text">${escapeHtml(formatBytes(Number(installation.quotaBytes)))} assigned</span></span></label>`,
                ),
            ),
        );
    }

    // No installation is offered any more: none can be chosen or connected.
    function forgetOffered() {
        organizationAvailableInstallations = [];
        selectedOrganizationInstallationId = null;
        byId('organization-installation-choices').replaceChildren();
        setHidden(byId('organization-account-enrollments'), true);
    }

    // Whether an answer that arrives now belongs to a session that has ended since `generation`.
    const endedSince = (generation) => generation !== session.generation();

    async function loadOfferedInstallations(generation) {
        const area = byId('organization-account-enrollments');
        const connect = byId('btn-organization-connect');
        let answer;
        try {
            answer = await invoke('cmd_list_available_organization_installations');
        } catch (error) {
            if (endedSince(generation)) {
                return;
            }
            forgetOffered();
            setStatusLine(TEXT.notLoaded);
            setOrganizationEnrollmentMessage(friendlyError(error));
            return;
        }
        if (endedSince(generation)) {
            return;
        }
        organizationAvailableInstallations = Array.isArray(answer?.installations)
            ? answer.installations.filter((item) => item && typeof item === 'object')
            : [];
        selectedOrganizationInstallationId = organizationAvailableInstallations[0]?.id ?? null;
        const count = organizationAvailableInstallations.length;
        if (count === 0) {
            setHidden(area, true);
            setStatusLine(TEXT.noneAssigned);
            connect.disabled = true;
            return;
        }
        drawChoices();
        setHidden(area, false);
        setStatusLine(count === 1 ? TEXT.oneReady : `${count} organization installations are ready to connect.`);
        connect.disabled = false;
    }

    async function loadOrganizationInstallationStatus() {
        const generation = session.generation();
        let status;
        try {
            status = await invoke('cmd_get_organization_installation_status');
        } catch (error) {
            if (endedSince(generation)) {
                return;
            }
            forgetOffered();
            setStatusLine(TEXT.unavailable);
            setHidden(byId('btn-organization-use-token'), false);
            setOrganizationEnrollmentMessage(friendlyError(error));
            return;
        }
        if (endedSince(generation)) {
            return;
        }
        if (!renderOrganizationInstallationStatus(status)) {
            await loadOfferedInstallations(generation);
        }
    }

    function reportConnected(result) {
        renderOrganizationInstallationStatus(result);
        if (result?.persistenceWarning) {
            setOrganizationEnrollmentMessage(result.persistenceWarning, 'warning');
        } else {
            toasts.show(`Organization installation connected for ${result?.serverLabel ?? ''}.`, 'success');
        }
        root.HoardlineSession.warmRepositoryInBackground();
    }

    function connectOffered() {
        if (!selectedOrganizationInstallationId) {
            setOrganizationEnrollmentMessage(TEXT.chooseOne);
            return Promise.resolve();
        }
        clearMessages();
        const generation = session.generation();
        return whileBusy(
            byId('btn-organization-connect'),
            async () => {
                let result;
                try {
                    result = await invoke('cmd_connect_organization_installation', {
                        installationId: selectedOrganizationInstallationId,
                    });
                } catch (error) {
                    if (!endedSince(generation)) {
                        setOrganizationEnrollmentMessage(friendlyError(error));
                        await loadOfferedInstallations(generation);
                    }
                    return;
                }
                if (!endedSince(generation)) {
                    reportConnected(result);
                }
            },
            { busyText: TEXT.connecting, idleText: TEXT.connectLabel },
        );
    }

    function openTokenForm() {
        setHidden(byId('organization-enrollment-form'), false);
        byId('btn-organization-use-token').setAttribute('aria-expanded', 'true');
        clearMessages();
        byId('organization-setup-token').focus();
    }

    async function pasteToken() {
        const input = byId('organization-setup-token');
        const generation = session.generation();
        let text;
        try {
            text = await navigator.clipboard.readText();
        } catch {
            if (!endedSince(generation)) {
                setOrganizationEnrollmentMessage(TEXT.clipboardFailed);
            }
            return;
        }
        if (endedSince(generation)) {
            return;
        }
        input.value = text.trim();
        forgetReview();
        input.focus();
    }

    function expiryText(value) {
        const date = new Date(value ?? '');
        return !value || Number.isNaN(date.getTime()) ? TEXT.unknown : date.toLocaleString();
    }

    function reviewToken(event) {
        event.preventDefault();
        const token = byId('organization-setup-token').value.trim();
        if (token === '') {
            setOrganizationEnrollmentMessage(TEXT.pasteFirst);
            return Promise.resolve();
        }
        clearMessages();
        const generation = session.generation();
        return whileBusy(
            byId('btn-organization-review'),
            async () => {
                try {
                    const answer = await invoke('cmd_inspect_organization_installation', { token });
                    if (endedSince(generation)) {
                        return;
                    }
                    const enrollment = answer?.enrollment ?? {};
                    organizationEnrollmentPreview = enrollment;
                    byId('organization-preview-organization').textContent = enrollment.organization?.name ?? '';
                    byId('organization-preview-customer').textContent = enrollment.customer?.displayName ?? '';
                    byId('organization-preview-server').textContent = enrollment.installation?.serverLabel ?? '';
                    byId('organization-preview-expires').textContent = expiryText(enrollment.expiresAt);
                    setHidden(byId('organization-enrollment-preview'), false);
                } catch (error) {
                    if (!endedSince(generation)) {
                        forgetReview();
                        setOrganizationEnrollmentMessage(friendlyError(error));
                    }
                }
            },
            { busyText: TEXT.reviewing, idleText: TEXT.reviewLabel },
        );
    }

    function redeemToken() {
        if (!organizationEnrollmentPreview) {
            setOrganizationEnrollmentMessage(TEXT.reviewFirst);
            return Promise.resolve();
        }
        clearMessages();
        const generation = session.generation();
        return whileBusy(
            byId('btn-organization-redeem'),
            async () => {
                let result;
                try {
                    result = await invoke('cmd_redeem_organization_installation', {
                        token: byId('organization-setup-token').value.trim(),
                    });
                } catch (error) {
                    if (!endedSince(generation)) {
                        setOrganizationEnrollmentMessage(friendlyError(error));
                    }
                    return;
                }
                if (!endedSince(generation)) {
                    reportConnected(result);
                }
            },
            { busyText: TEXT.connecting, idleText: TEXT.redeemLabel },
        );
    }

    function wire() {
        byId('organization-installation-choices').addEventListener('change', (event) => {
            if (event.target?.name === 'organization-installation') {
                selectedOrganizationInstallationId = event.target.value;
            }
        });
        byId('btn-organization-connect').addEventListener('click', connectOffered);
        byId('btn-organization-use-token').addEventListener('click', openTokenForm);
        byId('organization-setup-token').addEventListener('input', () => {
            forgetReview();
            clearMessages();
        });
        byId('btn-organization-paste').addEventListener('click', pasteToken);
        byId('organization-enrollment-form').addEventListener('submit', reviewToken);
        byId('btn-organization-cancel').addEventListener('click', closeTokenForm);
        byId('btn-organization-redeem').addEventListener('click', redeemToken);
    }

    // The session ended: nothing of its account stays, neither the token with its review nor the offered
    // installations nor the status.
    function reset() {
        closeTokenForm();
        forgetOffered();
        setHidden(byId('btn-organization-use-token'), true);
        setStatusLine(TEXT.checkingConnection);
    }

    root.HoardlineOrganization = Object.freeze({ wire, loadOrganizationInstallationStatus, reset });
})(globalThis);
