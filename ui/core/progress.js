// Progress events and the bars they move. The event helpers load in Node too, for their tests.
(function (root) {
    'use strict';

    const ENDING_STAGES = ['done', 'cancelled', 'error'];
    const STARTING_TEXT = 'Starting…';

    // A share from 0 to 1 as a whole percentage; a missing or non-numeric share counts as 0.
    function eventPercent(progress) {
        return typeof progress === 'number' && Number.isFinite(progress) ? Math.round(progress * 100) : 0;
    }

    function isEndingStage(stage) {
        return ENDING_STAGES.includes(stage);
    }

    function eventMessage(payload) {
        return typeof payload?.message === 'string' ? payload.message : '';
    }

    // Any of fill, percentLabel and message may be missing: later pages draw bars without some of them.
    function setProgress(fill, percentLabel, message, percent, text) {
        if (fill) {
            fill.style.width = `${percent}%`;
        }
        if (percentLabel) {
            percentLabel.textContent = `${percent}%`;
        }
        if (message) {
            message.textContent = text;
        }
    }

    function startProgress(fill, message) {
        setProgress(fill, null, message, 0, STARTING_TEXT);
    }

    const api = Object.freeze({ eventPercent, isEndingStage, eventMessage, setProgress, startProgress });
    root.HoardlineProgress = api;
    if (typeof module === 'object' && module && module.exports) {
        module.exports = api;
    }
})(globalThis);
