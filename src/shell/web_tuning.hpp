#pragma once

#include <webkit2/webkit2.h>

// The web engine tuned for one local page that is never navigated away from: the smallest caches, memory
// given back early, no page kept for going back, painting without the GPU. Only WebKit is used here, so the minimal
// window of the start-up benchmark can build this file as it is and run with the same settings.
namespace hoardline {

// An ephemeral context (nothing on disk) with the document-viewer cache model and a memory limit for its
// web process.
WebKitWebContext* new_page_web_context();

// The view's settings: no GPU compositing, no page cache, no back-forward gestures, no developer extras.
void tune_page_settings(WebKitSettings* settings);

// A WebDriver session's view: the same, but composited as WebKit does by default. Without compositing an idle
// page sends no new frame, and WebKit's WebDriver screenshot waits for one that never comes.
void tune_automation_settings(WebKitSettings* settings);

} // namespace hoardline
