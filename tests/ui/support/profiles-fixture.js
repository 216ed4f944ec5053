// The vaults, profiles and workspaces the Profiles page tests and the screenshots share.
'use strict';

const { answers, scenario, SIGNED_IN } = require('./harness');

const R2_VAULT = {
    id: 'v-r2',
    label: 'Archive',
    provider: 'r2',
    endpoint: 'https://acc.r2.cloudflarestorage.com',
    region: 'auto',
    bucket: 'archive',
    prefix: 'hoardline/',
    createdAt: '2025-01-03T10:00:00Z',
};
const DRIVE_VAULT = {
    id: 'v-drive',
    label: 'Travel drive with a rather long name that does not fit',
    provider: 'filesystem',
    endpoint: '/media/ada/USB/Hoardline',
    region: '',
    bucket: '',
    prefix: '',
    createdAt: '2025-01-02T10:00:00Z',
    available: false,
};

const profile = (id, name, extra = {}) => ({
    id,
    name,
    source_path: `/home/ada/${name}`,
    schedule: null,
    retention: 0,
    enabled: true,
    folder: `/${name}`,
    last_run: null,
    next_run: null,
    schedule_state: 'scheduled',
    retry_at: null,
    vault_id: null,
    created_at: '2025-01-01T00:00:00Z',
    ...extra,
});

const PROFILES = [
    profile('p-docs', 'Documents', {
        schedule: '{"times":["09:00","18:30"],"intervalDays":1}',
        retention: 5,
        last_run: '2025-01-05T18:30:00Z',
        next_run: '2025-01-06T09:00:00Z',
    }),
    profile('p-photos', 'Photos', {
        source_path: '/home/ada/Pictures/Family/2024/Summer holidays in the mountains',
        schedule: 'every_6h',
        enabled: false,
        schedule_state: 'retrying',
        retry_at: '2025-01-06T09:15:00Z',
        next_run: '2025-01-06T12:00:00Z',
    }),
    profile('p-mail', 'Mail archive', { vault_id: 'v-r2', schedule: '{"times":["02:00"],"intervalDays":3}' }),
];
const DATABASE_PROFILES = [{ id: 'd1', name: 'Shop', folder: '/Shop', schedule: 'daily', enabled: true }];

const PERSONAL = { id: 'service:1', label: 'Ada Lovelace', kind: 'personal', current: true, available: true };
const ACME = { id: 'service:2', label: 'Acme Ltd', kind: 'organization', current: false, available: true };
const CLOSED = { id: 'service:3', label: 'Closed Co', kind: 'organization', current: false, available: false };

// Signed in with the fixture's vaults, profiles and workspaces; `commands` replaces any of them.
function profilesScenario(commands = {}, { asks = [true], opens = [null] } = {}) {
    return scenario(
        {
            cmd_get_auth_status: answers(SIGNED_IN),
            cmd_byos_list_vaults: answers([R2_VAULT, DRIVE_VAULT]),
            cmd_list_profiles: answers(PROFILES),
            cmd_list_database_profiles: answers(DATABASE_PROFILES),
            cmd_list_account_workspaces: answers({ workspaces: [PERSONAL, ACME, CLOSED] }),
            cmd_list_backups: answers({ backups: [] }),
            cmd_list_folders: answers({ folders: [] }),
            ...commands,
        },
        asks,
        opens,
    );
}

module.exports = { R2_VAULT, DRIVE_VAULT, PROFILES, DATABASE_PROFILES, PERSONAL, ACME, CLOSED, profile, profilesScenario };
