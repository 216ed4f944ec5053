#pragma once

#include "shell/bridge_protocol.hpp"

#include <functional>
#include <gtk/gtk.h>
#include <string>
#include <vector>

namespace hoardline {

// Both dialogs are modal to `parent` and answer through `done` from the event loop; they never block it.

// GTK's file chooser: one file, several files, or folders. Cancelling answers an empty list.
void open_file_dialog(GtkWindow* parent, const OpenDialogRequest& request,
                      std::function<void(std::vector<std::string> paths)> done);

// A yes/no message box; Yes answers true, anything else (No, Escape, closing it) false.
void ask_dialog(GtkWindow* parent, const AskDialogRequest& request, std::function<void(bool yes)> done);

} // namespace hoardline
