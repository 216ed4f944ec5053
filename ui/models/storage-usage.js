// The dashboard's storage figures from the service's usage record. Pure; loads in Node too, for its tests.
(function (root) {
    'use strict';

    // An empty repository still holds Kopia's own metadata, a few megabytes at most.
    const EMPTY_REPOSITORY_LIMIT = 5 * 1024 * 1024;

    function optionalWholeNumber(value) {
        if (value === null || value === undefined || value === '') {
            return null;
        }
        const number = Number(value);
        return Number.isSafeInteger(number) && number >= 0 ? number : null;
    }

    function sourceStatistics(usage) {
        const record = usage ?? {};
        let sourceBytes = optionalWholeNumber(record.sourceBytes);
        if (sourceBytes === null && record.basis === 'original-source-bytes') {
            sourceBytes = optionalWholeNumber(record.bytes);
        }
        return {
            sourceBytes,
            snapshotCount: optionalWholeNumber(record.snapshotCount),
            fileCount: optionalWholeNumber(record.fileCount),
        };
    }

    // backups is the loaded backup list, or null when there is none at hand.
    function customerVisibleUsage(usage, backups) {
        const bytes = optionalWholeNumber(usage?.bytes);
        if (bytes === null) {
            return sourceStatistics(usage).sourceBytes;
        }
        const listed = Array.isArray(backups);
        if (bytes < EMPTY_REPOSITORY_LIMIT && listed && optionalWholeNumber(usage?.fileCount) === 0) {
            return 0;
        }
        return bytes;
    }

    function shouldScheduleCleanup(usage) {
        return usage?.maintenanceRecommended === true;
    }

    const api = Object.freeze({ optionalWholeNumber, sourceStatistics, customerVisibleUsage, shouldScheduleCleanup });
    root.HoardlineStorageUsage = api;
    if (typeof module === 'object' && module && module.exports) {
        module.exports = api;
    }
})(globalThis);
