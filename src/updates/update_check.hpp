#pragma once

#include "common/error.hpp"
#include "state/app_settings.hpp"

#include <chrono>
#include <string>

namespace hoardline {

// The page's update check: JSON null when nothing newer is offered, else {"version", "currentVersion", "date",
// "body"} (the release's notes), for the page to read and let go of.
Result<std::string> update_check_answer(const AppSettings& settings, std::chrono::milliseconds timeout);

} // namespace hoardline
