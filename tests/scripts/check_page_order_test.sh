#!/usr/bin/env bash
# The page order check passes on the project's own page and fails on each kind of wrong reference or order,
# each planted in a copy of the page.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
check="$here/scripts/check-page-order"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$check" "$here/ui" >/dev/null

# Copies the page, applies the planting command in the copy, and expects the check to fail saying `expected`.
expect_failure() {
    local name="$1" expected="$2" plant="$3"
    rm -rf "$work/ui"
    cp -r "$here/ui" "$work/ui"
    (cd "$work/ui" && eval "$plant")
    local out
    if out="$("$check" "$work/ui" 2>&1)"; then
        echo "$name: the check passed" >&2
        exit 1
    fi
    grep -qF -- "$expected" <<<"$out" || { echo "$name: $out" >&2; exit 1; }
}

expect_failure 'core names a page' \
    'core/session.js:3: names HoardlineQuickBackup, which pages/quick-backup.js defines in pages, above core' \
    "sed -i '3i const quickBackup = globalThis.HoardlineQuickBackup;' core/session.js"
expect_failure 'a model names a page' \
    'models/vault-model.js:1: names HoardlineProfiles, which pages/profiles.js defines in pages, above models' \
    "sed -i '1i globalThis.HoardlineProfiles?.loadProfiles();' models/vault-model.js"
expect_failure 'a page names one loaded after it' \
    'pages/vault-switcher.js:5: names HoardlineVaults, which pages/vaults.js defines after it' \
    "sed -i '5i const vaults = root.HoardlineVaults;' pages/vault-switcher.js"
expect_failure 'a global nobody defines' \
    'pages/profiles.js:5: names HoardlineNowhere, which no script defines' \
    "sed -i '5i const nowhere = root.HoardlineNowhere;' pages/profiles.js"
expect_failure 'a script outside the order' \
    'check-page-order: script pages/stray.js is not in the order of' \
    "echo '(function () {})();' >pages/stray.js"
expect_failure 'a listed script the page does not load' \
    'check-page-order: index.html does not load pages/profile-runs.js' \
    "sed -i '/pages\\/profile-runs.js/d' index.html"
expect_failure 'the page loads in another order' \
    'check-page-order: index.html loads its scripts in another order than' \
    "sed -i -e 's#\"pages/vaults.js\"#\"pages/VAULTS\"#' -e 's#\"pages/profile-dialog.js\"#\"pages/vaults.js\"#' \
        -e 's#\"pages/VAULTS\"#\"pages/profile-dialog.js\"#' index.html"
expect_failure 'a model in the pages folder' \
    'check-page-order: pages/schedule.js is of layer models but not in its folder models/' \
    "mv models/schedule.js pages/schedule.js; sed -i 's#models/schedule.js#pages/schedule.js#' README.md index.html"
expect_failure 'a script at the top that is no entry' \
    'check-page-order: updater.js is of layer pages but not in its folder pages/' \
    "mv pages/updater.js updater.js; sed -i 's#pages/updater.js#updater.js#' README.md index.html"
expect_failure 'an entry in a folder' \
    'check-page-order: pages/app.js is the entry but not at the top of the page' \
    "mv app.js pages/app.js; sed -i 's#\\(src=\"\\|entry   \\)app.js#\\1pages/app.js#' README.md index.html"
echo "check-page-order test passed"
