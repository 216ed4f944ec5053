// The texts the page shows for a failure: known back-end words mapped to readable sentences, the rest cut to
// a readable length. Loads in Node too, for its tests.
(function (root) {
    'use strict';

    // The words of each kind come from the one table the back end reads too.
    const PHRASES = root.HoardlineErrorPhrases ?? require('./error-phrases.js');
    const KEY_MISMATCH = 'repository_key_mismatch';

    const MAX_MESSAGE_LENGTH = 240;
    const FALLBACK_MESSAGE = 'Something went wrong. Please try again.';

    const MESSAGE_RULES = [
        [
            PHRASES.kinds[KEY_MISMATCH],
            'This backup repository cannot be decrypted with the account key stored on this PC. No data was changed. ' +
                'Sign in again to reconnect it.',
        ],
        [
            PHRASES.kinds.maintenance_owner_mismatch,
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
                afterFirstColon(raw) ||
                'The database rejected part of the SQL restore. Review the destination before retrying.',
        ],
    ];

    // The code the back end leads a key mismatch with, or Kopia's own words when they reach the page raw.
    const KEY_MISMATCH_WORDS = [KEY_MISMATCH, ...PHRASES.kinds[KEY_MISMATCH]];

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

    // Whether a command's answer is of a kind the table's answers list ("backup_cancelled", "restore_cancelled"),
    // in any case, or of one its page-only answers list ("signed_out"), as written.
    function hasErrorKind(error, kind) {
        const text = errorText(error);
        if (Object.hasOwn(PHRASES.answers, kind)) {
            const lower = text.toLowerCase();
            return PHRASES.answers[kind].some((word) => lower.includes(word));
        }
        return PHRASES.page_answers[kind].some((word) => text.includes(word));
    }

    const api = Object.freeze({ errorText, friendlyError, isRepositoryKeyMismatch, hasErrorKind });
    root.HoardlineMessages = api;
    if (typeof module === 'object' && module && module.exports) {
        module.exports = api;
    }
})(globalThis);
