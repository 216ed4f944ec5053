// The words in a failure's text that tell its kind: the one list for the page's messages and the back end, whose
// build reads the JSON between the two markers. Words are found anywhere in the text.
// kinds: Kopia's words about the managed vault (ASCII lower case, matched in any case); the page's message rules use
//   them too. A checksum failure is damaged data, not a wrong key, and stays the failure of its step.
// storage: Kopia's words about a customer's own storage, in any case; the first kind with a word decides.
// database_tools: the MySQL or MariaDB client's words when it refuses a connection, in any case; the first kind with
//   a word decides.
// service: the service's words in a refused reply, matched exactly as written; the first kind with a word decides.
// answers: the words in a command's answer that tell the page its kind, in any case.
// page_answers: the words in a command's answer that tell the page what it means where no back-end kind says it,
//   matched exactly as written; the back end does not read them.
// failure_codes: a scheduled run's stored code, by the first rule with a word in the text (any case); a rule that
//   names a kind takes that kind's words too. Only for a failure whose kind has no stored code: the program's own
//   coded texts are made with their kind, which gives the code.
(function (root) {
    'use strict';

    const ERROR_PHRASES = /* phrases begin */ {
        "kinds": {
            "repository_key_mismatch": [
                "invalid repository password",
                "message authentication failed",
                "unable to decrypt content",
                "unable to load manifest content"
            ],
            "maintenance_owner_mismatch": ["designated user"],
            "repository_missing": ["repository not initialized", "repository is not initialized", "no repository found"],
            "snapshot_missing": ["no snapshots matched"]
        },
        "storage": [
            [
                "repository_key_mismatch",
                ["invalid repository password", "unable to decrypt content", "message authentication failed"]
            ],
            [
                "storage_credentials_invalid",
                [
                    "invalidaccesskeyid",
                    "signaturedoesnotmatch",
                    "accessdenied",
                    "access denied",
                    "access key id you provided does not exist",
                    "signature we calculated does not match"
                ]
            ],
            ["storage_destination_missing", ["nosuchbucket", "bucket does not exist"]]
        ],
        "database_tools": [
            ["database_authentication_failed", ["access denied"]],
            ["database_unreachable", ["can't connect", "cannot connect", "timed out"]]
        ],
        "service": [
            ["invalid_device_credential", ["invalid_device_credential"]],
            ["source_quota_exceeded", ["SOURCE_QUOTA_EXCEEDED", "Backup data allowance exceeded"]]
        ],
        "answers": {
            "backup_cancelled": ["backup_cancelled"],
            "restore_cancelled": ["cancelled"],
            "update_busy": ["update_busy:"]
        },
        "page_answers": {
            "signed_out": ["401", "Unauthorized", "Not authenticated"]
        },
        "failure_codes": [
            ["database_authentication_failed", ["database_authentication_failed"]],
            ["repository_key_mismatch", ["repository_key_mismatch"], "repository_key_mismatch"],
            ["storage_credentials_invalid", ["byos_credentials_invalid"]],
            ["storage_destination_missing", ["byos_bucket_not_found"]],
            ["storage_limit_reached", ["storage limit", "storage quota", "insufficient storage"]],
            ["authentication_required", ["unauthorized", "authentication required", "status 401"]]
        ]
    } /* phrases end */;

    const api = Object.freeze(ERROR_PHRASES);
    root.HoardlineErrorPhrases = api;
    if (typeof module === 'object' && module && module.exports) {
        module.exports = api;
    }
})(globalThis);
