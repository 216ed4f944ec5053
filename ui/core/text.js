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

    const api = Object.freeze({ escapeHtml, cssEscape, formatBytes });
    root.HoardlineText = api;
    if (typeof module === 'object' && module && module.exports) {
        module.exports = api;
    }
})(globalThis);
