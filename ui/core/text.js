// Values turned into text that is safe to put into markup or a selector, and byte sizes as people read them.
// Loads in Node too, for its tests.
(function (root) {
    'use strict';

    const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

    function escapeHtml(value) {
        return String(value ?? '').replace(/[&<>"']/g, (ch) => HTML_ESCAPES[ch]);
    }

    function cssEscape(value) {
        const text = String(value ?? '');
        if (typeof CSS !== 'undefined' && typeof CSS.escape === 'function') {
            return CSS.escape(text);
        }
        return text.replace(/[^A-Za-z0-9_-]/g, (ch) => `\\${ch}`);
    }

    const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

    function formatBytes(bytes) {
        if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes === 0) {
            return '0 B';
        }
        // Below 1 byte or beyond terabytes the outermost unit is used instead of a missing one.
        const index = Math.min(
            Math.max(Math.floor(Math.log(Math.abs(bytes)) / Math.log(1024)), 0),
            BYTE_UNITS.length - 1,
        );
        const value = parseFloat((bytes / Math.pow(1024, index)).toFixed(2));
        return `${value} ${BYTE_UNITS[index]}`;
    }

    // A moment in the user's local time and in UTC; a text that does not parse gives "Unknown".
    function formatLocalAndUtc(value) {
        const date = new Date(value ?? '');
        if (value === null || value === undefined || value === '' || Number.isNaN(date.getTime())) {
            return 'Unknown';
        }
        const style = { dateStyle: 'medium', timeStyle: 'short' };
        const local = date.toLocaleString(undefined, style);
        const utc = date.toLocaleString(undefined, { ...style, timeZone: 'UTC' });
        return `${local} local / ${utc} UTC`;
    }

    const api = Object.freeze({ escapeHtml, cssEscape, formatBytes, formatLocalAndUtc });
    root.HoardlineText = api;
    if (typeof module === 'object' && module && module.exports) {
        module.exports = api;
    }
})(globalThis);
