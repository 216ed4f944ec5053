/*
 * Shows the file chooser and the yes/no box without waiting for the user. Each function builds its
 * dialog, hands the callback to connect_response and returns once the dialog is shown. The
 * response signal later turns the user's choice into the answer, calls the callback and destroys
 * the dialog.
 */
#include "shell/native_dialogs.hpp"

#include "shell/app_config.hpp"

namespace hoardline {
namespace {

template <typename Done> void connect_response(GtkWidget* dialog, Done done, void (*answer)(GtkWidget*, int, Done&)) {
    struct Context {
        Done done;
        void (*answer)(GtkWidget*, int, Done&);
    };
    // The signal connection owns the context: its destroy notify deletes it when the handler goes
    // away with the dialog, so it is freed even if no response ever comes.
    auto* context = new Context{std::move(done), answer};
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkWidget* widget, int response, gpointer data) {
            auto* c = static_cast<Context*>(data);
            // The answer must come before the destroy, because the file chooser's answer still
            // reads the selection from the widget. The context is not used after the destroy,
            // which may release it.
            c->answer(widget, response, c->done);
            gtk_widget_destroy(widget);
        }),
        context, [](gpointer data, GClosure*) { delete static_cast<Context*>(data); }, GConnectFlags{});
}

std::string default_open_title(const OpenDialogRequest& request) {
    if (request.directory) {
        return request.multiple ? "Select Folders" : "Select Folder";
    }
    return request.multiple ? "Open Files" : "Open File";
}

} // namespace

void open_file_dialog(GtkWindow* parent, const OpenDialogRequest& request,
                      std::function<void(std::vector<std::string> paths)> done) {
    const std::string title = request.title.value_or(default_open_title(request));
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), parent, request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        "_Cancel", GTK_RESPONSE_CANCEL, request.directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), request.multiple ? TRUE : FALSE);
    // The answer is read as file names, so the choice is kept to files that have a local path.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    // Enter in the location field takes the typed path, as it does in other programs' choosers.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    using Done = std::function<void(std::vector<std::string>)>;
    // Done is named explicitly so that the captureless lambda can convert to the function pointer
    // parameter; deduction would fail on it.
    connect_response<Done>(dialog, std::move(done), [](GtkWidget* widget, int response, Done& answer) {
        std::vector<std::string> paths;
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(widget));
            for (GSList* it = files; it != nullptr; it = it->next) {
                paths.emplace_back(static_cast<char*>(it->data));
            }
            // The caller owns both the list and its strings; the paths were copied above, so both
            // are freed here.
            g_slist_free_full(files, g_free);
        }
        answer(std::move(paths));
    });
    gtk_widget_show(dialog);
}

void ask_dialog(GtkWindow* parent, const AskDialogRequest& request, std::function<void(bool yes)> done) {
    const GtkMessageType type = request.kind == AskKind::Warning ? GTK_MESSAGE_WARNING
                                : request.kind == AskKind::Error ? GTK_MESSAGE_ERROR
                                                                 : GTK_MESSAGE_QUESTION;
    // The message is passed through "%s" so that a percent sign in it, as in "50% done", is shown
    // as text and not read as a format.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               type, GTK_BUTTONS_YES_NO, "%s", request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.value_or(std::string(AppConfig::PRODUCT_NAME)).c_str());
    using Done = std::function<void(bool)>;
    connect_response<Done>(dialog, std::move(done),
                           [](GtkWidget*, int response, Done& answer) { answer(response == GTK_RESPONSE_YES); });
    gtk_widget_show(dialog);
}

} // namespace hoardline
