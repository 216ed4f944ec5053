#pragma once

#include <string_view>

namespace hoardline {

// The product as the shell presents it; nothing here can be changed at run time.
struct AppConfig {
    static constexpr std::string_view PRODUCT_NAME = "Hoardline Vault";
    static constexpr std::string_view VERSION = HOARDLINE_VERSION;
    static constexpr std::string_view APP_ID = HOARDLINE_APP_ID;
};

// The one window.
struct WindowConfig {
    static constexpr std::string_view LABEL = "main";
    static constexpr std::string_view TITLE = AppConfig::PRODUCT_NAME;
    static constexpr int WIDTH = 900;
    static constexpr int HEIGHT = 650;
    static constexpr int MIN_WIDTH = 700;
    static constexpr int MIN_HEIGHT = 500;
    // The page's own background (--bg in the style tokens), painted before the page has loaded.
    static constexpr std::string_view BACKGROUND = "#0a0e17";
};

// Where the page comes from: our own scheme, one host, so every file shares one origin.
inline constexpr std::string_view ASSET_SCHEME = "hoardline";
inline constexpr std::string_view ASSET_ORIGIN = "hoardline://localhost";
inline constexpr std::string_view START_PAGE_URI = "hoardline://localhost/index.html";

} // namespace hoardline
