// The Settings page: the organization installation section and the notification settings kept by the service.
// The webhook URL is write-only: the page never holds a stored one, only whether one is configured.
(function (root) {
    'use strict';

    const { invoke } = root.HoardlineBridge;
    const { byId, whileBusy } = root.HoardlineDom;
    const { errorText } = root.HoardlineMessages;
    const toasts = root.HoardlineToasts;
    const pages = root.HoardlinePages;
    const session = root.HoardlineSession;
    const organization = root.HoardlineOrganization;

    const PREFS = [
        ['pref-backup-success', 'backupSuccess', 'backup_success'],
        ['pref-backup-failure', 'backupFailure', 'backup_failure'],
        ['pref-restore-success', 'restoreSuccess', 'restore_success'],
        ['pref-restore-failure', 'restoreFailure', 'restore_failure'],
        ['pref-backup-scheduled', 'backupScheduled', 'backup_scheduled'],
    ];
    const TEXT = Object.freeze({
        configured: 'A webhook is configured. Paste a new URL to replace it, or leave this field empty to keep it.',
        configuredPlaceholder: 'Webhook configured — paste a new URL to replace it',
        notConfigured: 'No webhook is configured.',
        placeholder: 'https://discord.com/api/webhooks/…',
        saved: 'Notification settings saved.',
        saveFailed: 'Failed to save: ',
        testFailed: 'Test failed: ',
        noDestination: 'No notification destination is configured.',
        unconfirmed: 'Discord did not confirm notification delivery.',
        nothingToRemove: 'No Discord webhook is configured.',
        removeQuestion: 'Remove the saved Discord webhook? Notifications will stop until a new webhook is configured.',
        removed: 'Discord webhook removed.',
        removeFailed: 'Failed to remove webhook: ',
        saving: 'Saving…',
        testing: 'Testing…',
        removing: 'Removing…',
    });

    // Lives as long as the page, never written to disk.
    let discordWebhookConfigured = false;

    const webhookField = () => byId('settings-webhook-url');

    function maskWebhookField(masked) {
        webhookField().type = masked ? 'password' : 'url';
        const button = byId('btn-webhook-visibility');
        button.textContent = masked ? 'Show' : 'Hide';
        button.setAttribute('aria-pressed', String(!masked));
    }

    function updateWebhookStatus() {
        byId('settings-webhook-status').textContent = discordWebhookConfigured ? TEXT.configured : TEXT.notConfigured;
        webhookField().placeholder = discordWebhookConfigured ? TEXT.configuredPlaceholder : TEXT.placeholder;
    }

    function forgetTypedWebhook() {
        webhookField().value = '';
    }

    async function loadSettings() {
        organization.loadOrganizationInstallationStatus();
        // What is in the field now was typed on an earlier visit; what is typed while the load runs stays.
        const typedBefore = webhookField().value;
        const generation = session.generation();
        let settings;
        try {
            settings = await invoke('cmd_get_settings');
        } catch {
            // The page keeps what it showed.
            return;
        }
        if (generation !== session.generation()) {
            return;
        }
        if (webhookField().value === typedBefore) {
            forgetTypedWebhook();
        }
        maskWebhookField(true);
        discordWebhookConfigured =
            settings?.discordWebhookConfigured === true ||
            (typeof settings?.discordWebhookUrl === 'string' && settings.discordWebhookUrl !== '');
        updateWebhookStatus();
        const prefs = settings?.notificationPrefs;
        for (const [id, camel, snake] of PREFS) {
            const value = prefs && typeof prefs === 'object' ? (camel in prefs ? prefs[camel] : prefs[snake]) : undefined;
            byId(id).checked = value !== false;
        }
    }

    // A removal never sends the typed text: a URL left in the field would otherwise stay the destination.
    function readNotificationSettings(clear) {
        const typed = webhookField().value.trim();
        const notificationPrefs = Object.fromEntries(PREFS.map(([id, camel]) => [camel, byId(id).checked]));
        return {
            discordWebhookUrl: clear || typed === '' ? null : typed,
            clearDiscordWebhook: clear,
            notificationPrefs,
        };
    }

    async function saveSettings(withToast) {
        const settings = readNotificationSettings(false);
        const generation = session.generation();
        try {
            await invoke('cmd_save_settings', { settings });
        } catch (error) {
            toasts.show(TEXT.saveFailed + errorText(error), 'error');
            return false;
        }
        // Saved for an account whose session has ended: this one's page is left as it is.
        if (generation !== session.generation()) {
            return false;
        }
        if (settings.discordWebhookUrl !== null) {
            discordWebhookConfigured = true;
            forgetTypedWebhook();
            updateWebhookStatus();
        }
        if (withToast) {
            toasts.show(TEXT.saved, 'success');
        }
        return true;
    }

    function resultsText(reply) {
        const results = Array.isArray(reply?.results) ? reply.results.filter((r) => r && typeof r === 'object') : [];
        if (reply.sent === true) {
            const parts = results.map((r) => `${r.channel}: ${r.success ? 'OK' : 'FAILED'}`).join(', ');
            return { ok: true, text: `Test notification sent! (${parts})` };
        }
        const failed = results.filter((r) => !r.success).map((r) => `${r.channel}: ${r.error || 'delivery failed'}`);
        return { ok: false, text: failed.join(', ') || reply.reason || TEXT.noDestination };
    }

    async function testNotification() {
        if (!(await saveSettings(false))) {
            return;
        }
        let reply;
        try {
            reply = await invoke('cmd_test_notification');
        } catch (error) {
            toasts.show(TEXT.testFailed + errorText(error), 'error');
            return;
        }
        if (reply === null || reply === undefined || typeof reply !== 'object') {
            toasts.show(TEXT.unconfirmed, 'error');
            return;
        }
        const outcome = resultsText(reply);
        toasts.show(outcome.text, outcome.ok ? 'success' : 'error');
    }

    async function removeWebhook() {
        if (!discordWebhookConfigured && webhookField().value.trim() === '') {
            toasts.show(TEXT.nothingToRemove, 'info');
            return;
        }
        if (!window.confirm(TEXT.removeQuestion)) {
            return;
        }
        const generation = session.generation();
        try {
            await invoke('cmd_save_settings', { settings: readNotificationSettings(true) });
        } catch (error) {
            toasts.show(TEXT.removeFailed + errorText(error), 'error');
            return;
        }
        if (generation !== session.generation()) {
            return;
        }
        discordWebhookConfigured = false;
        forgetTypedWebhook();
        updateWebhookStatus();
        toasts.show(TEXT.removed, 'success');
    }

    // The button reads what it is doing until its work ends.
    const busy = (id, task, busyText) => {
        const button = byId(id);
        const idleText = button.textContent;
        return () => whileBusy(button, task, { busyText, idleText });
    };

    pages.register({
        name: 'settings',
        vaultScope: 'any',
        loadsAtSessionStart: true,
        reloadsOnWorkspaceSwitch: true,
        wire() {
            organization.wire();
            byId('btn-webhook-visibility').addEventListener('click', () =>
                maskWebhookField(webhookField().type !== 'password'),
            );
            byId('btn-save-settings').addEventListener('click', busy('btn-save-settings', () => saveSettings(true), TEXT.saving));
            byId('btn-test-notification').addEventListener('click', busy('btn-test-notification', testNotification, TEXT.testing));
            byId('btn-remove-webhook').addEventListener('click', busy('btn-remove-webhook', removeWebhook, TEXT.removing));
        },
        load: loadSettings,
        // Nothing of the ended session's account stays: no webhook known or typed, the switches as a new page
        // draws them, and no organization token, review, offer or status.
        reset() {
            discordWebhookConfigured = false;
            forgetTypedWebhook();
            maskWebhookField(true);
            updateWebhookStatus();
            for (const [id] of PREFS) {
                byId(id).checked = true;
            }
            organization.reset();
        },
    });
})(globalThis);
