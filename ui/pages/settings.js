// The Settings page: known to navigation and to the start sequence, which loads it with the session; it has
// nothing to wire or load yet.
(function (root) {
    'use strict';

    root.HoardlinePages.register({ name: 'settings' });
})(globalThis);
