// The words in a failure's text that tell its kind, the one list for the page's messages and the back end, whose
// build reads the JSON between the two markers. Words are ASCII lower case and found anywhere in the text.
// kinds: Kopia's words about the managed vault, which the page's message rules use too, and the service's. storage: Kopia's words
// about a customer's own storage, the first kind with a word deciding; a checksum or manifest failure there stays
// the storage step's failure. database_tools: the MySQL or MariaDB client's words when it refuses a connection, the
// first kind with a word deciding. failure_codes: a scheduled run's stored code, by the first rule with a word in the
// text, a rule that names a kind taking that kind's words too.
(function (root) {
    'use strict';

    const ERROR_PHRASES = /* phrases begin */ {
        "kinds": {
            "repository_key_mismatch": [
                "invalid repository password",
                "message authentication failed",
                "unable to decrypt content",
                "invalid checksum",
                "unable to load manifest content"
            ],
            "maintenance_owner_mismatch": ["designated user"],
            "repository_missing": ["repository not initialized", "repository is not initialized", "no repository found"],
            "invalid_device_credential": ["invalid_device_credential"]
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
        "failure_codes": [
            ["source_missing", ["source path does not exist", "source folder is missing"]],
            ["database_authentication_failed", ["database_authentication_failed"]],
            ["database_tool_output_limit", ["database_tool_output_limit"]],
            ["database_tool_missing", ["database_tool_not_found"]],
            ["database_grants_unsupported", ["database_grants_unsupported"]],
            ["repository_key_mismatch", ["repository_key_mismatch"], "repository_key_mismatch"],
            ["storage_credentials_invalid", ["byos_credentials_invalid"]],
            ["storage_destination_missing", ["byos_bucket_not_found"]],
            ["external_drive_missing", ["external_drive_missing"]],
            ["external_vault_mismatch", ["external_drive_changed", "external_repository_missing"]],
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
