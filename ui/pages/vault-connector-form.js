// The connector choice of the "Add a storage vault" form: each connector's texts and defaults, which fields it
// asks for, and the record the form sends. The table and the record load in Node too; `apply` needs the page.
(function (root) {
    'use strict';

    const FILESYSTEM = 'filesystem';

    const CONNECTORS = Object.freeze([
        {
            value: 'b2',
            name: 'Backblaze B2',
            endpointLabel: 'Backblaze B2 endpoint',
            endpointPlaceholder: 'https://s3.eu-central-003.backblazeb2.com',
            endpointHelp: 'Use the S3 endpoint shown for your B2 bucket.',
            regionPlaceholder: 'e.g. eu-central-003',
            defaultRegion: 'eu-central-003',
        },
        {
            value: 'r2',
            name: 'Cloudflare R2',
            endpointLabel: 'Cloudflare R2 endpoint',
            endpointPlaceholder: 'https://<account-id>.r2.cloudflarestorage.com',
            endpointHelp: 'Use your account’s S3 API endpoint, not a public bucket URL.',
            regionPlaceholder: 'auto',
            defaultRegion: 'auto',
        },
        {
            value: 's3',
            name: 'S3-compatible',
            endpointLabel: 'S3-compatible endpoint',
            endpointPlaceholder: 'https://s3.example.com',
            endpointHelp: 'Use your storage provider’s S3 API endpoint, not a public download URL.',
            regionPlaceholder: 'e.g. eu-central-1',
            defaultRegion: '',
        },
        {
            value: 'minio',
            name: 'MinIO',
            endpointLabel: 'MinIO server URL',
            endpointPlaceholder: 'http://127.0.0.1:9000',
            endpointHelp: 'Local MinIO can use HTTP on this PC. Remote MinIO requires HTTPS.',
            regionPlaceholder: 'us-east-1',
            defaultRegion: 'us-east-1',
        },
        {
            value: FILESYSTEM,
            name: 'External drive',
            endpointLabel: 'Vault folder on external drive',
            endpointPlaceholder: 'Choose a dedicated folder on your drive',
            endpointHelp:
                'Use a folder inside the drive, not its root. Keep the drive connected for scheduled backups.',
            regionPlaceholder: '',
            defaultRegion: '',
        },
    ]);

    const NOTES = Object.freeze({
        drive:
            'Backups stay encrypted on the selected drive. Hoardline never formats or erases it. Scheduled backups ' +
            'fail while the drive is disconnected.',
        cloud:
            'Keys stay in the system keyring on this PC. Your provider sets storage charges and data location. ' +
            'Connecting does not change other vaults.',
    });

    // The fields a cloud connector asks for and an external drive does not; the prefix is never required.
    const CLOUD_FIELDS = ['byos-region', 'byos-bucket', 'byos-prefix', 'byos-key-id', 'byos-secret'];
    const REQUIRED_CLOUD_FIELDS = ['byos-region', 'byos-bucket', 'byos-key-id', 'byos-secret'];

    function connectorFor(value) {
        const connector = CONNECTORS.find((row) => row.value === value);
        if (!connector) {
            throw new Error(`Unknown storage connector: ${value}`);
        }
        return connector;
    }

    // What "Connect and test" sends: every field trimmed but the secret, hidden fields as empty texts.
    function vaultInput(values) {
        const drive = values.provider === FILESYSTEM;
        const cloud = (text, trim = true) => (drive ? '' : trim ? String(text ?? '').trim() : String(text ?? ''));
        return {
            label: String(values.label ?? '').trim(),
            provider: values.provider,
            endpoint: String(values.endpoint ?? '').trim(),
            region: cloud(values.region),
            bucket: cloud(values.bucket),
            prefix: cloud(values.prefix),
            accessKeyId: cloud(values.accessKeyId),
            secretAccessKey: cloud(values.secretAccessKey, false),
        };
    }

    function field(id) {
        return document.getElementById(id);
    }

    // Sets the chosen connector's texts and field rules; only a changed connector also resets its values
    // (the vault name is kept).
    function apply({ providerChanged = false } = {}) {
        const connector = connectorFor(field('byos-provider').value);
        const drive = connector.value === FILESYSTEM;
        const endpoint = field('byos-endpoint');
        field('byos-endpoint-label').textContent = connector.endpointLabel;
        field('byos-endpoint-help').textContent = connector.endpointHelp;
        endpoint.placeholder = connector.endpointPlaceholder;
        field('byos-region').placeholder = connector.regionPlaceholder;

        endpoint.type = drive ? 'text' : 'url';
        endpoint.readOnly = drive;
        for (const id of CLOUD_FIELDS) {
            field(id).closest('.form-group').classList.toggle('hidden', drive);
        }
        for (const id of REQUIRED_CLOUD_FIELDS) {
            field(id).required = !drive;
        }
        field('btn-byos-choose-folder').classList.toggle('hidden', !drive);
        field('byos-storage-note').textContent = drive ? NOTES.drive : NOTES.cloud;

        if (providerChanged) {
            endpoint.value = '';
            field('byos-region').value = connector.defaultRegion;
            for (const id of ['byos-bucket', 'byos-prefix', 'byos-key-id', 'byos-secret']) {
                field(id).value = '';
            }
        }
    }

    const api = Object.freeze({ CONNECTORS, NOTES, FILESYSTEM, connectorFor, vaultInput, apply });
    root.HoardlineVaultConnectorForm = api;
    if (typeof module === 'object' && module && module.exports) {
        module.exports = api;
    }
})(globalThis);
