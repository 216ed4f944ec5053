/*
 * Runs the shell in the test's own process and checks how it starts, hides, comes back and ends.
 * The tests play the parts around it: a tray host, a keyring that stays silent, a peer on the
 * instance socket, and later launches of the real program as child processes. All of them meet in
 * one main loop that the test pumps, so a step that waits on the shell has to run that loop
 * instead of blocking. Window and tray actions are sent as GTK signals, and the page's state is
 * read back through scripts.
 */
#include "platform/autostart.hpp"
#include "platform/single_instance.hpp"
#include "shell/app_config.hpp"
#include "shell_fixture.hpp"
#include "support/testing/file_bytes.hpp"
#include "tray_host/status_notifier_watcher.hpp"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <spawn.h>
#include <stop_token>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace hoardline {
namespace {

using namespace test_support;
using nlohmann::json;

// A status of -1 means the program did not start or was killed after the time limit; the two
// differ in `took`, which stays zero only when nothing was started.
struct Exit {
    int status = -1;
    std::chrono::milliseconds took{};
};

// Starts the real program as a later launch, without a display: it must hand over and end before it
// needs one. Waits (running our loop, which takes the hand-over) until it ends.
Exit launch_program(std::vector<std::string> args) {
    args.insert(args.begin(), HOARDLINE_PROGRAM_PATH);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // These pointers lead into the strings of args, so args must not change from here until the
    // spawn.
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        // Only DISPLAY itself goes: the equals sign is part of the prefix, so WAYLAND_DISPLAY and
        // other names that merely contain the word are kept.
        if (!std::string_view(*e).starts_with("DISPLAY=")) {
            env_text.emplace_back(*e);
        }
    }
    std::vector<char*> env;
    env.reserve(env_text.size() + 1);
    for (auto& e : env_text) {
        env.push_back(e.data());
    }
    env.push_back(nullptr);
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0) {
        return {};
    }
    Exit out;
    int status = 0;
    // WNOHANG keeps the loop turning between looks. A blocking wait would stall the shell in this
    // process, which has to answer the hand-over before the child can end.
    const bool ended = pump_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30s);
    out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return out;
    }
    // An exit code is passed on as it is, and a death by signal is put above 128 as shells do:
    // signal 11 gives 139.
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return out;
}

// Activates the item as a click would, without opening the menu. The ASSERTs leave only this
// helper, so a test goes on after a missing item and its later checks must notice. If two items
// share a label, the last one is taken.
void activate_tray_item(const GtkShell& shell, const std::string& label) {
    ASSERT_NE(shell.tray(), nullptr);
    GList* items = gtk_container_get_children(GTK_CONTAINER(shell.tray()->menu()));
    GtkMenuItem* found = nullptr;
    for (GList* it = items; it != nullptr; it = it->next) {
        if (GTK_IS_MENU_ITEM(it->data) && gtk_menu_item_get_label(GTK_MENU_ITEM(it->data)) == label) {
            found = GTK_MENU_ITEM(it->data);
        }
    }
    // The list is ours but the widgets in it still belong to the menu, so only the list is freed.
    g_list_free(items);
    ASSERT_NE(found, nullptr) << label;
    gtk_menu_item_activate(found);
}

// The page's request reaches GTK through the main loop, so the dialog is not there yet when the
// script returns; this pumps until one is visible. Types derived from `type` match too, and null
// comes back after pump_until's default limit.
GtkWidget* find_dialog(GType type) {
    GtkWidget* found = nullptr;
    pump_until([&] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* it = windows; it != nullptr; it = it->next) {
            if (G_TYPE_CHECK_INSTANCE_TYPE(it->data, type) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
                found = GTK_WIDGET(it->data);
            }
        }
        g_list_free(windows);
        return found != nullptr;
    });
    return found;
}

// Adds a tray host to the plain shell fixture. With a host present, closing the window hides it;
// without one, closing ends the program, so tests of hiding need this class.
class ShellWithTrayHost : public ShellWindow {
protected:
    void SetUp() override {
        ShellWindow::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be looked at
        // again here before more is set up.
        if (IsSkipped()) {
            return;
        }
        watcher = std::make_unique<StatusNotifierWatcher>();
        ASSERT_TRUE(pump_until([&] { return watcher->owned(); })) << "no session bus";
    }

    // Waits until the shell has noticed the host, since a window closed before that would end the
    // program instead of hiding. A failed start is returned as null for the test to assert on,
    // because ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<GtkShell> start_with_tray(std::vector<std::string> args = {"hoardline"}) {
        auto shell = start(std::move(args));
        if (shell) {
            EXPECT_TRUE(pump_until([&] { return shell->tray_host_present(); }));
        }
        return shell;
    }

    // Lives in the fixture, so it outlasts the shell that a test body holds in a local variable.
    std::unique_ptr<StatusNotifierWatcher> watcher;
};

TEST_F(ShellWithTrayHost, CloseHidesAndOpenBringsBackTheSamePage) {
    auto shell = start_with_tray();
    ASSERT_TRUE(shell);
    // A global of the page is lost on any reload, so finding it again at the end shows that the
    // same document was kept. The script returns the text null because page hands back parsed
    // JSON.
    page(*shell, "window.keptState = 'still here'; return 'null';");
    // The second round shows that a window brought back once can be hidden and opened again.
    for (int i = 0; i < 2; ++i) {
        gtk_window_close(shell->window().gtk_window());
        ASSERT_TRUE(pump_until([&] { return !shell->window().visible(); }));
        activate_tray_item(*shell, "Open Hoardline");
        ASSERT_TRUE(shell->window().visible());
    }
    EXPECT_FALSE(shell->exit_requested());
    EXPECT_EQ(page(*shell, "return JSON.stringify(window.keptState);"), "still here");
}

TEST_F(ShellWithTrayHost, TrayRegistersAndItsMenuDrivesTheProgram) {
    auto shell = start_with_tray();
    ASSERT_TRUE(shell);
    EXPECT_TRUE(pump_until([&] { return !watcher->items().empty(); })) << "the tray item registered with the host";

    // The window is hidden first, so that its being visible after Backup Now is the work of that
    // item.
    gtk_window_close(shell->window().gtk_window());
    ASSERT_TRUE(pump_until([&] { return !shell->window().visible(); }));
    activate_tray_item(*shell, "Backup Now");
    EXPECT_TRUE(shell->window().visible());
    json received;
    // The event travels to the page after the menu call has returned, so the page is asked until
    // its list has an entry. The comparison below takes the whole list, so a second or different
    // event fails the test.
    EXPECT_TRUE(pump_until([&] {
        received = page(*shell, "return JSON.stringify(window.received);");
        return !received.empty();
    }));
    EXPECT_EQ(received, json::parse(R"([{"event":"navigate","payload":"quick-backup"}])"));

    activate_tray_item(*shell, "Quit");
    EXPECT_TRUE(shell->exit_requested());
}

TEST_F(ShellWithTrayHost, SecondLaunchHandsOverAndExits) {
    auto shell = start_with_tray();
    ASSERT_TRUE(shell);
    gtk_window_close(shell->window().gtk_window());
    ASSERT_TRUE(pump_until([&] { return !shell->window().visible(); }));

    const Exit minimized = launch_program({"--minimized"});
    EXPECT_EQ(minimized.status, 0);
    // The count is awaited before the window is looked at; without that, a hidden window could
    // just mean that the hand-over had not been taken yet.
    ASSERT_TRUE(pump_until([&] { return shell->hand_overs_taken() == 1; }));
    EXPECT_FALSE(shell->window().visible()) << "a start at login changes nothing on screen";

    const Exit plain = launch_program({});
    EXPECT_EQ(plain.status, 0);
    // How long it took is recorded, not judged: sanitizers and a busy machine make any bound flaky.
    RecordProperty("second_launch_ms", static_cast<int>(plain.took.count()));
    EXPECT_TRUE(pump_until([&] { return shell->window().visible(); }));
    // The count covers both launches: the minimized one and the plain one were each taken once.
    EXPECT_EQ(shell->hand_overs_taken(), 2u);
}

// A Secret Service that takes every call and answers none, as one waiting on the user's unlock prompt does.
class SilentSecretService {
public:
    // Opens a connection of its own instead of the process-wide shared one, so that the filter
    // below swallows only calls meant for this service. On failure it stops early, owned() stays
    // false, and the test's wait reports it.
    SilentSecretService() {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (address == nullptr) {
            return;
        }
        bus_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        if (bus_ == nullptr) {
            return;
        }
        g_dbus_connection_add_filter(
            bus_,
            [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
                // Only incoming method calls are dropped. Replies and signals have to pass,
                // because the bus answers the request for the name over this same connection.
                if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
                    // The filter owns the message it is given, so dropping it means releasing it
                    // and returning null. The caller gets no error reply and keeps waiting.
                    g_object_unref(message);
                    return nullptr;
                }
                return message;
            },
            nullptr, nullptr);
        // With no flags the request queues behind an existing owner, in which case owned_ stays
        // false. The callback is delivered through the main loop, so owned() turns true only while
        // someone pumps.
        owner_ = g_bus_own_name_on_connection(
            bus_, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer self) {
                static_cast<SilentSecretService*>(self)->owned_ = true;
            },
            nullptr, this, nullptr);
    }
    ~SilentSecretService() {
        // The name is given up while the connection is still held; either may be missing if the
        // constructor stopped early.
        if (owner_ != 0) {
            g_bus_unown_name(owner_);
        }
        if (bus_ != nullptr) {
            g_object_unref(bus_);
        }
    }
    // The name callback keeps a pointer to this object, and the destructor releases the handles,
    // so a copy would release them twice.
    SilentSecretService(const SilentSecretService&) = delete;
    SilentSecretService& operator=(const SilentSecretService&) = delete;

    bool owned() const { return owned_; }

private:
    GDBusConnection* bus_ = nullptr;
    guint owner_ = 0;
    std::atomic<bool> owned_{false};
};

// The start-up reads the remembered session from the keyring, which may wait on the user for as long as they take;
// the window's thread goes on meanwhile, so the tray and the window come up.
TEST_F(ShellWithTrayHost, AKeyringThatDoesNotAnswerHoldsUpNeitherTheTrayNorTheWindow) {
    SilentSecretService keyring;
    // The name must be taken before the program starts, or its first keyring call might find no
    // owner or a different one.
    ASSERT_TRUE(pump_until([&] { return keyring.owned(); })) << "no session bus for the keyring";
    char* argv[] = {const_cast<char*>(HOARDLINE_PROGRAM_PATH), nullptr};
    pid_t pid = 0;
    // No shell runs in this process here, so the child is the first instance and comes up itself
    // instead of handing over. It gets the full environment, DISPLAY included, since it has to
    // show a tray item.
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
    // Well within the time the keyring's call is given before it fails on its own.
    EXPECT_TRUE(pump_until([&] { return !watcher->items().empty(); }, 15s))
        << "the tray came up only once the keyring answered";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST_F(ShellWindow, ATricklingPeerHoldsUpNeitherTheWindowNorTheNextLaunch) {
    auto shell = start();
    ASSERT_TRUE(shell);
    auto folder = instance_runtime_dir(std::string(AppConfig::APP_ID));
    ASSERT_TRUE(folder);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (*folder / "instance.sock").c_str());
    // The kernel queues the connection at the listening socket, so this succeeds without the
    // shell's loop running.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A byte now and then, well within any per-read time limit, for longer than the launch below may take.
    std::stop_source stop;
    std::jthread trickle([&, token = stop.get_token()] {
        std::mutex mutex;
        std::condition_variable_any wake;
        // 400 bytes with 100 ms between them last about 40 s, longer than the 30 s launch_program
        // allows, so the launch cannot succeed just by outwaiting the peer.
        for (int sent = 0; sent < 400; ++sent) {
            // If the shell hangs up, send fails with an error and the thread ends; without
            // MSG_NOSIGNAL the signal would end the whole test process.
            if (::send(fd, "h", 1, MSG_NOSIGNAL) != 1) {
                return;
            }
            std::unique_lock lock(mutex);
            // The predicate is never true, so the wait ends after 100 ms or as soon as a stop is
            // requested, which keeps the join below short.
            wake.wait_for(lock, token, 100ms, [] { return false; });
            if (token.stop_requested()) {
                return;
            }
        }
    });

    const Exit plain = launch_program({});
    EXPECT_EQ(plain.status, 0) << "the later launch was answered while the trickling peer was still sending";
    EXPECT_TRUE(pump_until([&] { return shell->hand_overs_taken() == 1; }));
    stop.request_stop();
    // The thread must be done before the descriptor is closed, or it could send on a closed or
    // reused number.
    trickle.join();
    ::close(fd);
}

TEST_F(ShellWindow, CloseEndsTheProgramWithoutATrayHost) {
    auto shell = start();
    ASSERT_TRUE(shell);
    // Checks the premise: if the session had a tray host, closing would only hide the window and
    // the test would show nothing.
    ASSERT_FALSE(shell->tray_host_present());
    gtk_window_close(shell->window().gtk_window());
    EXPECT_TRUE(pump_until([&] { return shell->exit_requested(); }));
}

TEST_F(ShellWindow, MinimizedStartsInTheTrayOnly) {
    auto shell = start({"hoardline", "--minimized"});
    ASSERT_TRUE(shell);
    EXPECT_FALSE(shell->window().visible());
    EXPECT_NE(shell->tray(), nullptr);
    // The page loads and answers scripts although its window was never shown.
    EXPECT_EQ(page(*shell, "return JSON.stringify(document.title);"), "Shell test page");
}

// The store start-up reads and writes the marker in; it lives across the two starts of the test.
class MemoryStore final : public StartupStore {
public:
    // Keeps only a reference, so the map must outlive the store. Each start opens a new store over
    // the same map, which is how the marker outlasts a start.
    explicit MemoryStore(std::map<std::string, std::string, std::less<>>& rows) : rows_(rows) {}
    Result<std::optional<std::string>> get_app_metadata(std::string_view key) override {
        // The map's std::less<> lets find take the string_view directly, without building a string
        // for each look-up.
        const auto it = rows_.find(key);
        return it == rows_.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    Status set_app_metadata(std::string_view key, std::string_view value) override {
        rows_[std::string(key)] = value;
        return {};
    }
    Result<std::string> load_or_create_installation_id() override { return std::string("id"); }

private:
    std::map<std::string, std::string, std::less<>>& rows_;
};

TEST_F(ShellWindow, AutostartEntryIsWrittenOnce) {
    std::map<std::string, std::string, std::less<>> rows;
    const auto program = running_program_path();
    ASSERT_TRUE(program);
    // Builds a fresh set of steps for each start, because a start takes them by value. They refer
    // to the test's map and program path, which live until its end.
    const auto steps = [&] {
        StartupSteps s;
        s.open_store = [&]() -> Result<std::unique_ptr<StartupStore>> { return std::make_unique<MemoryStore>(rows); };
        s.enable_autostart = [&] { return enable_autostart(AppConfig::APP_ID, AppConfig::PRODUCT_NAME, *program); };
        return s;
    };
    const auto entry = autostart_entry_path(AppConfig::APP_ID);
    ASSERT_TRUE(entry);

    // The shell is destroyed at once so that its claim on the single instance ends and the second
    // start can claim it again.
    start({"hoardline"}, steps()).reset();
    const std::string text = read_bytes(*entry);
    // Here the running program is the test binary, so that is the path expected in the entry. The
    // quotes and the line end are part of the match, so extra arguments fail it.
    EXPECT_NE(text.find(fmt::format("Exec=\"{}\" --minimized\n", program->string())), std::string::npos) << text;
    EXPECT_EQ(rows["windows_autostart_initialized_v1"], "attempted");

    // The user turned it off; the next start leaves it off.
    std::filesystem::remove(*entry);
    // The file is gone but the marker is still in rows, so this start shows that the marker
    // decides and not the missing file.
    start({"hoardline"}, steps()).reset();
    EXPECT_FALSE(std::filesystem::exists(*entry));
}

TEST_F(ShellWindow, NativeDialogsAnswerThePage) {
    auto shell = start();
    ASSERT_TRUE(shell);
    // The promise is stored through `then` and not awaited: awaiting it would keep page waiting
    // for an answer that this same thread gives only after page returns.
    page(*shell, R"(
        window.answers = {};
        window.__HOARDLINE__.dialog.ask('Delete this backup?', { title: 'Delete backup', kind: 'warning' })
          .then((yes) => { window.answers.ask = yes; });
        return 'null';)");
    GtkWidget* ask = find_dialog(GTK_TYPE_MESSAGE_DIALOG);
    ASSERT_NE(ask, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(ask)), "Delete backup");
    GtkMessageType type{};
    g_object_get(ask, "message-type", &type, nullptr);
    EXPECT_EQ(type, GTK_MESSAGE_WARNING);
    gtk_dialog_response(GTK_DIALOG(ask), GTK_RESPONSE_YES);

    page(*shell, R"(
        window.__HOARDLINE__.dialog.open({ directory: true, title: 'Choose a folder' })
          .then((path) => { window.answers.open = path; });
        return 'null';)");
    GtkWidget* chooser = find_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    // Cancelling must still settle the page's promise, with null as the path.
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);

    json answers;
    EXPECT_TRUE(pump_until([&] {
        answers = page(*shell, "return JSON.stringify(window.answers);");
        // Waits for the keys, not the values: null is a real answer here. JSON.stringify keeps a
        // null but drops undefined, so an `open` that resolved to undefined would never appear.
        return answers.contains("ask") && answers.contains("open");
    }));
    EXPECT_EQ(answers["ask"], true);
    EXPECT_TRUE(answers["open"].is_null()) << "cancelled";
}

TEST_F(ShellWindow, ScreenshotShowsTheWindow) {
    auto shell = start();
    ASSERT_TRUE(shell);
    GtkWidget* widget = GTK_WIDGET(shell->window().gtk_window());
    GdkPixbuf* shot = nullptr;
    // Starting at the present time makes the first look immediate; later ones are at least 250 ms
    // apart.
    auto next_look = std::chrono::steady_clock::now();
    const bool drawn = pump_until([&] {
        // Looking too often keeps the web view from presenting its frames.
        if (std::chrono::steady_clock::now() < next_look) {
            return false;
        }
        next_look = std::chrono::steady_clock::now() + 250ms;
        // Each look replaces the previous picture, so the old one is released first. The last one
        // outlives the wait and is saved even if the colour never showed.
        if (shot != nullptr) {
            g_object_unref(shot);
        }
        // Taken from the screen, as a user sees it: the web view draws into a window of its own inside ours.
        GdkWindow* gdk = gtk_widget_get_window(widget);
        int x = 0, y = 0;
        // The picture is cut out of the root window, so the window's position has to be in screen
        // coordinates.
        gdk_window_get_origin(gdk, &x, &y);
        shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, gdk_window_get_width(gdk),
                                          gdk_window_get_height(gdk));
        // No picture yet counts as not drawn, and the next look tries again.
        if (shot == nullptr) {
            return false;
        }
        // The test page's first band (#0f766e) shows once the page is drawn.
        const guint8* pixels = gdk_pixbuf_read_pixels(shot);
        const gsize size = gdk_pixbuf_get_byte_length(shot);
        const auto channels = static_cast<gsize>(gdk_pixbuf_get_n_channels(shot));
        // Steps by whole pixels, three or four bytes each, and the bound keeps the read of the
        // third colour byte inside the buffer.
        for (gsize i = 0; i + 2 < size; i += channels) {
            if (pixels[i] == 0x0f && pixels[i + 1] == 0x76 && pixels[i + 2] == 0x6e) {
                return true;
            }
        }
        return false;
    });
    ASSERT_NE(shot, nullptr);
    // Not an ASSERT, so that a failed drawing still leaves its picture on disk to look at.
    EXPECT_TRUE(drawn);
    EXPECT_EQ(gdk_pixbuf_get_width(shot), 900);
    EXPECT_EQ(gdk_pixbuf_get_height(shot), 650);
    std::filesystem::create_directories(HOARDLINE_TEST_ARTIFACTS);
    const std::string file = std::string(HOARDLINE_TEST_ARTIFACTS) + "/shell-window.png";
    // The first nullptr stands for the error that is not wanted, the second ends the list of save
    // options.
    EXPECT_TRUE(gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr));
    g_object_unref(shot);
    EXPECT_GT(std::filesystem::file_size(file), 0u);
}

} // namespace
} // namespace hoardline
