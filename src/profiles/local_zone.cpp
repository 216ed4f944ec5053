/*
 * Chooses a zone by trying TZ, the system's setting and UTC in turn, with the date library's
 * exceptions for failed lookups caught along the way.
 */
#include "profiles/local_zone.hpp"

#include <cstdlib>
#include <exception>
#include <string>

namespace hoardline {

const date::time_zone* find_time_zone(std::string_view name) {
    if (name.empty()) {
        return nullptr;
    }
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

const date::time_zone& machine_time_zone() {
    if (const char* tz = std::getenv("TZ"); tz != nullptr) {
        std::string_view name = tz;
        if (name.starts_with(':')) {
            name.remove_prefix(1);
        }
        // An empty or unknown name gives null here, and the choice passes to the system's zone.
        if (const date::time_zone* zone = find_time_zone(name)) {
            return *zone;
        }
    }
    try {
        return *date::current_zone();
    } catch (const std::exception&) {
        return *date::locate_zone("UTC");
    }
}

} // namespace hoardline
