#include "shell/web_tuning.hpp"

namespace hoardline {
namespace {

// The page needs far less; above it WebKit starts dropping its caches and collecting garbage.
constexpr guint WEB_PROCESS_MEMORY_LIMIT_MB = 160;

} // namespace

WebKitWebContext* new_page_web_context() {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, WEB_PROCESS_MEMORY_LIMIT_MB);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                    "memory-pressure-settings", pressure, nullptr));
    g_object_unref(data);
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

void tune_page_settings(WebKitSettings* settings) {
    // A form page needs no GPU compositing; without it the web process keeps no GL buffers, most of its memory
    // under a software renderer.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
}

void tune_automation_settings(WebKitSettings* settings) {
    tune_page_settings(settings);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
}

} // namespace hoardline
