// Profile schedules as the page reads and writes them: the typed times, the label of a stored schedule, the
// next local occurrence, and the times shown in local time and UTC. Pure; loads in Node too.
(function (root) {
    'use strict';

    const TIME_PATTERN = /^([01]\d|2[0-3]):[0-5]\d$/;
    const MIN_INTERVAL_DAYS = 1;
    const MAX_INTERVAL_DAYS = 365;
    const OCCURRENCE_TRIES = 9;
    const LEGACY_LABELS = { hourly: 'Every hour', every_6h: 'Every 6h', daily: 'Daily', weekly: 'Weekly' };
    const MEDIUM_DATE_SHORT_TIME = { dateStyle: 'medium', timeStyle: 'short' };

    // The comma-separated pieces, blanks and empty pieces dropped; `invalid` is the first piece that is not
    // a 24-hour HH:MM time.
    function parseTimes(text) {
        const times = String(text ?? '')
            .split(',')
            .map((piece) => piece.trim())
            .filter((piece) => piece !== '');
        return { times, invalid: times.find((time) => !TIME_PATTERN.test(time)) ?? null };
    }

    function clampInterval(value) {
        const number = Math.trunc(Number(value));
        if (String(value ?? '').trim() === '' || !Number.isFinite(number)) {
            return MIN_INTERVAL_DAYS;
        }
        return Math.min(Math.max(number, MIN_INTERVAL_DAYS), MAX_INTERVAL_DAYS);
    }

    // A stored schedule as JSON, or null when it is not a JSON object.
    function parseSchedule(schedule) {
        if (typeof schedule !== 'string') {
            return null;
        }
        try {
            const parsed = JSON.parse(schedule);
            return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : null;
        } catch {
            return null;
        }
    }

    function scheduleLabel(schedule) {
        if (typeof schedule !== 'string' || schedule.trim() === '') {
            return 'Manual';
        }
        let parsed;
        try {
            parsed = JSON.parse(schedule);
        } catch {
            return LEGACY_LABELS[schedule] ?? schedule;
        }
        const times = Array.isArray(parsed?.times) ? parsed.times : [];
        const interval = Number(parsed?.intervalDays);
        if (times.length === 0 || !(interval > 0)) {
            return 'Manual';
        }
        return `${times.join(', ')} local - ${interval === 1 ? 'Daily' : `Every ${interval} days`}`;
    }

    // The first local moment after `now` on today + k × interval days (k < 9) at the wall-clock time; a date
    // on which that time does not exist (a daylight-saving gap) is skipped.
    function nextOccurrence(time, intervalDays, now) {
        const [hours, minutes] = time.split(':').map(Number);
        for (let k = 0; k < OCCURRENCE_TRIES; k += 1) {
            const candidate = new Date(
                now.getFullYear(),
                now.getMonth(),
                now.getDate() + k * intervalDays,
                hours,
                minutes,
            );
            if (candidate.getHours() !== hours || candidate.getMinutes() !== minutes) {
                continue;
            }
            if (candidate > now) {
                return candidate;
            }
        }
        return null;
    }

    function formatMoment(date, timeZone) {
        return date.toLocaleString(undefined, timeZone ? { ...MEDIUM_DATE_SHORT_TIME, timeZone } : MEDIUM_DATE_SHORT_TIME);
    }

    function localZoneName() {
        return Intl.DateTimeFormat().resolvedOptions().timeZone || 'machine local time';
    }

    function schedulePreview(timesText, intervalValue, now = new Date()) {
        const { times, invalid } = parseTimes(timesText);
        if (times.length === 0) {
            return 'Leave blank to run this profile manually. UTC equivalents appear here after you enter a time.';
        }
        if (invalid !== null) {
            return 'Use 24-hour HH:MM values separated by commas.';
        }
        const interval = clampInterval(intervalValue);
        const occurrences = times.map((time) => nextOccurrence(time, interval, now)).filter(Boolean);
        if (occurrences.length === 0) {
            return 'No valid local occurrence was found for these times.';
        }
        const next = new Date(Math.min(...occurrences.map((date) => date.getTime())));
        return (
            `Input uses ${localZoneName()}. Next occurrence: ${formatMoment(next)} local / ` +
            `${formatMoment(next, 'UTC')} UTC.`
        );
    }

    function formatLocalAndUtc(value) {
        const date = new Date(value ?? '');
        if (typeof value !== 'string' || Number.isNaN(date.getTime())) {
            return 'Unknown';
        }
        return `${formatMoment(date)} local / ${formatMoment(date, 'UTC')} UTC`;
    }

    function shortenPath(path) {
        const text = String(path ?? '');
        if (text.length <= 40) {
            return text;
        }
        const parts = text.replace(/\\/g, '/').split('/');
        if (parts.length <= 3) {
            return text;
        }
        return `${parts[0]}/…/${parts.slice(-2).join('/')}`;
    }

    // The managed folder a profile's name gives, as the service will create it.
    function profileFolderName(name) {
        const cleaned = String(name ?? '')
            .replace(/[/\\]/g, ' ')
            .replace(/[\u0000-\u001f\u007f]/g, ' ')
            .replace(/[^A-Za-z0-9 _-]+/g, ' ')
            .replace(/\s+/g, ' ')
            .trim()
            .slice(0, 50)
            .trim();
        return cleaned === '' || cleaned === '.' || cleaned === '..' ? 'Backup Profile' : cleaned;
    }

    const api = Object.freeze({
        MIN_INTERVAL_DAYS,
        MAX_INTERVAL_DAYS,
        parseTimes,
        clampInterval,
        parseSchedule,
        scheduleLabel,
        nextOccurrence,
        schedulePreview,
        formatLocalAndUtc,
        shortenPath,
        profileFolderName,
    });
    root.HoardlineSchedule = api;
    if (typeof module === 'object' && module && module.exports) {
        module.exports = api;
    }
})(globalThis);
