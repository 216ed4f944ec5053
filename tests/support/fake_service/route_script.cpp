/*
 * Keeps the scripted answers that tests set for routes and picks at most one per call. The mutex
 * guards the entry list in add, clear and take, and take returns a copy, so the chosen script
 * stays valid after a later clear.
 */
#include "fake_service/route_script.hpp"

namespace hoardline::fake {

namespace {

bool path_matches(std::string_view pattern, std::string_view path) {
    if (!pattern.empty() && pattern.back() == '*') {
        pattern.remove_suffix(1);
        return path.starts_with(pattern);
    }
    return pattern == path;
}

} // namespace

void RouteScripts::add(std::string method, std::string path, RouteScript script) {
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{std::move(method), std::move(path), std::move(script)});
}

void RouteScripts::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::optional<ScriptedCall> RouteScripts::take(std::string_view method, std::string_view path) {
    std::lock_guard lock(mutex_);
    std::optional<ScriptedCall> chosen;
    for (auto& entry : entries_) {
        if (entry.method != method || !path_matches(entry.path, path)) {
            continue;
        }
        // Counted even when an earlier entry was already chosen: with scripts for nth_call 1 and
        // 2, the second call brings both counters to 2.
        ++entry.calls;
        bool applies = !entry.script.nth_call || *entry.script.nth_call == entry.calls;
        if (applies && !chosen) {
            chosen = ScriptedCall{entry.script};
        }
    }
    return chosen;
}

} // namespace hoardline::fake
