// What the tests read of folders on disk.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

// Every file below `root` by its relative path, with its bytes; folders as null.
function tree(root) {
    const entries = {};
    const walk = (dir) => {
        for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
            const full = path.join(dir, entry.name);
            const relative = path.relative(root, full);
            if (entry.isDirectory()) {
                entries[relative] = null;
                walk(full);
            } else {
                entries[relative] = fs.readFileSync(full).toString('base64');
            }
        }
    };
    walk(root);
    return entries;
}

module.exports = { tree };
