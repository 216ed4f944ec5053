/*
 * Checks what the window shows and what passes between the page and the program. Most tests run a
 * script in the loaded page that collects its findings into one JSON value, then compare that
 * value here; where an answer needs a dialog or an event, the script returns early and the page is
 * asked again while the loop runs. Two tests add local HTTP servers, on threads of their own, to
 * see which requests really leave the page. Those threads are joined before an assertion may leave
 * the test.
 */
#include "shell/app_config.hpp"
#include "shell_fixture.hpp"

#include <atomic>
#include <cmath>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

namespace hoardline {
namespace {

using namespace test_support;
using nlohmann::json;

// The page's --bg token, as "#rrggbb".
std::string page_background() {
    // A file that cannot be opened reads as empty text and gives an empty result, which no view
    // colour equals, so the comparison fails instead of passing unnoticed.
    std::ifstream tokens(HOARDLINE_UI_TOKENS);
    const std::string text((std::istreambuf_iterator<char>(tokens)), std::istreambuf_iterator<char>());
    std::smatch found;
    return std::regex_search(text, found, std::regex(R"(--bg:\s*(#[0-9a-fA-F]{6});)")) ? found[1].str() : "";
}

// Gives the colour in the same form as page_background. Hex digits come out in lower case, and the
// token is returned as written, so the two match only if the token is in lower case too.
std::string view_background(GtkShell& shell) {
    GdkRGBA colour{};
    webkit_web_view_get_background_color(shell.web_view(), &colour);
    // Rounds instead of truncating, because a part stored as a fraction may come back slightly
    // low: 15/255 read as 14.999 would turn into 0e instead of 0f.
    const auto byte = [](double part) { return static_cast<int>(std::lround(part * 255.0)); };
    return fmt::format("#{:02x}{:02x}{:02x}", byte(colour.red), byte(colour.green), byte(colour.blue));
}

TEST_F(ShellWindow, ShowsTheEmbeddedPageUnderThePolicy) {
    auto shell = start();
    ASSERT_TRUE(shell);
    GtkWindow* window = shell->window().gtk_window();
    EXPECT_STREQ(gtk_window_get_title(window), "Hoardline Vault");
    EXPECT_TRUE(shell->window().visible());
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    EXPECT_EQ(width, 900);
    EXPECT_EQ(height, 650);
    EXPECT_STREQ(webkit_web_view_get_uri(shell->web_view()), "hoardline://localhost/index.html");
    EXPECT_EQ(view_background(*shell), page_background()) << "no white flash before the page paints";
    // Asks for less than the minimum in both directions, 300 by 200, and expects 700 by 500. The
    // size is checked against the default first, since this changes it.
    gtk_window_resize(window, 300, 200);
    // The resize takes effect through the main loop. The lambda writes to the outer width and
    // height, so the checks below see the size from its last look.
    EXPECT_TRUE(pump_until([&] {
        gtk_window_get_size(window, &width, &height);
        return width != 900;
    }));
    EXPECT_EQ(width, 700) << "no narrower than the minimum";
    EXPECT_EQ(height, 500);

    const json seen = page(*shell, R"(
        const fallback = await (await fetch('/no/such/page')).text();
        return JSON.stringify({
          title: document.title,
          bridge: Object.keys(window.__HOARDLINE__).sort(),
          secure: window.isSecureContext,
          inlineScript: window.inlineScriptRan === true,
          inlineStyle: getComputedStyle(document.getElementById('styled')).color,
          fallbackIsThePage: fallback.includes('Shell test page'),
        });)");
    EXPECT_EQ(seen["title"], "Shell test page");
    // The script sorts the names, so the list here must be in alphabetical order, and a member
    // added to the bridge must be added here as well.
    EXPECT_EQ(seen["bridge"], json({"app", "dialog", "invoke", "listen", "process", "updater"}));
    EXPECT_EQ(seen["secure"], true);
    EXPECT_EQ(seen["inlineScript"], false) << "the policy blocks inline scripts";
    // Together with the check above: the policy lets the page's inline style through while it
    // stops its inline script.
    EXPECT_EQ(seen["inlineStyle"], "rgb(200, 30, 60)");
    // A path without an asset of its own is answered with the page itself.
    EXPECT_EQ(seen["fallbackIsThePage"], true);
}

TEST_F(ShellWindow, WithoutItsPageTheProgramSaysWhatIsMissing) {
    // Passes an empty asset table, so even the start page is missing.
    auto started = start_shell(&invoker, {"hoardline"}, {}, "https://api.example.com", AssetTable{});
    ASSERT_TRUE(started.shell);
    // Waits for the end of loading and not with wait_for_page, which needs a page script to set
    // window.pageReady, and no such script exists here.
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(started.shell->web_view()); }));
    EXPECT_EQ(page(*started.shell, "return JSON.stringify(document.body.innerText.trim());"),
              "Missing asset: /index.html");
}

TEST_F(ShellWindow, BridgeCarriesValuesAndErrorTexts) {
    auto shell = start();
    ASSERT_TRUE(shell);
    // settle turns both outcomes into a plain object, so a rejected call becomes a value to
    // compare and does not end the whole script at its first error.
    const json answers = page(*shell, R"(
        const b = window.__HOARDLINE__;
        const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
        return JSON.stringify({
          echo: await settle(b.invoke('test_echo', { keepLatest: 3, name: 'Fotos \u00e9t\u00e9', list: [true, null] })),
          noArgs: await settle(b.invoke('test_echo')),
          failure: await settle(b.invoke('test_fail', {})),
          unknown: await settle(b.invoke('cmd_nope', {})),
          version: await settle(b.app.getVersion()),
          update: await settle(b.updater.check({ timeout: 30000 })),
          badAsk: await settle(b.dialog.ask(42)),
        });)");
    // The escapes reach JavaScript as written, since this is a raw string, and the answer is
    // compared as UTF-8. So the accents survive both directions, as do the number, the boolean and
    // the null.
    EXPECT_EQ(answers["echo"]["value"], json::parse(R"({"keepLatest":3,"name":"Fotos été","list":[true,null]})"));
    // A call without arguments reaches the command as an empty object, which test_echo sends back.
    EXPECT_EQ(answers["noArgs"]["value"], json::object());
    EXPECT_EQ(answers["failure"]["error"], "BACKUP_CANCELLED: The backup was cancelled because you signed out");
    EXPECT_EQ(answers["unknown"]["error"], "Command cmd_nope not found");
    EXPECT_EQ(answers["version"]["value"], std::string(AppConfig::VERSION));
    // The key is checked first: answers is const, and reading a missing key from a const json is
    // undefined. It also tells a null answer from an error.
    EXPECT_TRUE(answers["update"].contains("value") && answers["update"]["value"].is_null());
    EXPECT_EQ(answers["badAsk"]["error"], "Invalid dialog.ask request: `message` must be a text");
}

// Until the shell has its back end, a command of any name is told to come back, and nothing else of the bridge waits.
TEST_F(ShellWindow, WithoutItsBackEndACommandIsToldTheProgramIsStarting) {
    // A null invoker stands for the back end that is not there yet; the shell must come up without
    // it.
    auto started = start_shell(nullptr, {"hoardline"}, {}, "https://api.example.com");
    ASSERT_TRUE(started.shell);
    // start_shell returns before the page has loaded, so the bridge may not be there for a script
    // yet.
    ASSERT_TRUE(wait_for_page(*started.shell));
    const json answers = page(*started.shell, R"(
        const b = window.__HOARDLINE__;
        const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
        return JSON.stringify({
          known: await settle(b.invoke('cmd_list_profiles', {})),
          unknown: await settle(b.invoke('cmd_nope', {})),
          update: await settle(b.updater.check({ timeout: 30000 })),
        });)");
    EXPECT_EQ(answers["known"]["error"], "Hoardline is still starting; try again in a moment");
    EXPECT_EQ(answers["unknown"]["error"], "Hoardline is still starting; try again in a moment");
    EXPECT_TRUE(answers["update"].contains("value") && answers["update"]["value"].is_null());
}

// Takes a single look and does not run the loop, so callers repeat it inside a pump. Null means
// that no message dialog is visible now.
GtkWidget* open_message_dialog() {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* it = windows; it != nullptr; it = it->next) {
        if (GTK_IS_MESSAGE_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
            found = GTK_WIDGET(it->data);
        }
    }
    g_list_free(windows);
    return found;
}

TEST_F(ShellWindow, ANativeDialogHidesThePagesTooltip) {
    auto shell = start();
    ASSERT_TRUE(shell);
    GtkWidget* view = GTK_WIDGET(shell->web_view());
    // As the view stands while the pointer rests on an element with a title.
    gtk_widget_set_has_tooltip(view, TRUE);
    page(*shell, R"(
        window.asked = 'waiting';
        window.__HOARDLINE__.dialog.ask('Delete this backup?', { title: 'Delete' }).then((yes) => { window.asked = yes; });
        return 'null';)");
    GtkWidget* dialog = nullptr;
    // The assignment keeps the dialog that was found for the steps after the wait.
    ASSERT_TRUE(pump_until([&] { return (dialog = open_message_dialog()) != nullptr; }));
    EXPECT_FALSE(gtk_widget_get_has_tooltip(view)) << "the tooltip would stay over the dialog";
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
    // Compares JSON values, so the initial text 'waiting' is not equal to false and the wait goes
    // on until the dialog's answer has reached the page.
    EXPECT_TRUE(pump_until([&] { return page(*shell, "return JSON.stringify(window.asked);") == false; }));
}

TEST_F(ShellWindow, EventsReachEveryListener) {
    auto shell = start();
    ASSERT_TRUE(shell);
    page(*shell, R"(
        window.progress = { a: [], b: [], gone: [] };
        window.__HOARDLINE__.listen('backup-progress', (p) => window.progress.a.push(p));
        window.__HOARDLINE__.listen('backup-progress', (p) => window.progress.b.push(p));
        const unlisten = window.__HOARDLINE__.listen('backup-progress', (p) => window.progress.gone.push(p));
        unlisten();
        return 'null';)");
    // Emits from another thread and joins it while this thread is not running the loop, so emit
    // must return without waiting for the loop. The delivery to the page happens in the pump
    // below.
    std::thread([sink = shell->event_sink()] {
        sink->emit("backup-progress", R"({"id":"op-1","stage":"uploading","progress":0.3,"message":"Scanning"})");
        sink->emit("restore-progress", R"({"id":"op-2","stage":"done","progress":1.0,"message":"Done"})");
    }).join();
    json progress;
    ASSERT_TRUE(pump_until([&] {
        progress = page(*shell, "return JSON.stringify(window.progress);");
        // Waits for both listeners, as either may be seen first. Exactly one entry each also shows
        // that the restore event did not end up with the backup listeners.
        return progress["a"].size() == 1 && progress["b"].size() == 1;
    }));
    EXPECT_EQ(progress["a"][0]["stage"], "uploading");
    EXPECT_EQ(progress["b"][0], progress["a"][0]);
    // A listener that was removed before the event gets nothing.
    EXPECT_TRUE(progress["gone"].empty());
}

TEST_F(ShellWindow, FetchOutsideThePolicyIsBlocked) {
    // The handlers run on the servers' threads, so the counts are atomic. They keep references
    // into the map, which stay valid when the second key is added because a std::map does not move
    // its entries.
    std::map<std::string, std::atomic<int>> hits;
    httplib::Server service, elsewhere;
    for (auto* server : {&service, &elsewhere}) {
        auto& count = hits[server == &service ? "service" : "elsewhere"];
        server->Get("/ping", [&count](const httplib::Request&, httplib::Response& res) {
            ++count;
            // Lets a page of any origin read the answer, so that a failed fetch is due to the
            // page's policy and not to the server withholding permission.
            res.set_header("Access-Control-Allow-Origin", "*");
            res.set_content("pong", "text/plain");
        });
    }
    // Both ports are bound before the threads start, because the shell's service address and the
    // script need the numbers.
    const int service_port = service.bind_to_any_port("127.0.0.1");
    const int elsewhere_port = elsewhere.bind_to_any_port("127.0.0.1");
    std::thread a([&] { service.listen_after_bind(); });
    std::thread b([&] { elsewhere.listen_after_bind(); });

    // The service's address goes in as the API base URL, from which start_shell builds the policy;
    // the other server differs from it only by its port.
    auto shell = start({"hoardline"}, {}, fmt::format("http://127.0.0.1:{}", service_port));
    json result;
    if (shell) {
        // The doubled braces are format's way of writing one brace. The script's 100 ms pause
        // gives the violation report time to arrive after the fetch has failed.
        result = page(*shell, fmt::format(R"(
            const attempt = (url) => fetch(url).then((r) => r.text(), (e) => 'failed: ' + e.message);
            const service = await attempt('http://127.0.0.1:{}/ping');
            const elsewhere = await attempt('http://127.0.0.1:{}/ping');
            await new Promise((r) => setTimeout(r, 100));
            return JSON.stringify({{ service, elsewhere,
                violations: window.violations.filter((v) => v.directive === 'connect-src') }});)",
                                          service_port, elsewhere_port));
    }
    // The servers are stopped and joined before ASSERT_TRUE may return, since leaving the test
    // with a joinable thread would end the process. That is also why the shell was tested with a
    // plain if above.
    service.stop();
    elsewhere.stop();
    a.join();
    b.join();
    ASSERT_TRUE(shell);
    EXPECT_EQ(result["service"], "pong");
    EXPECT_EQ(hits["service"], 1);
    // A failed fetch alone could also come from a blocked answer; the server's own count shows
    // that no request arrived.
    EXPECT_EQ(hits["elsewhere"], 0) << "the blocked request never left the page";
    EXPECT_TRUE(result["elsewhere"].get<std::string>().starts_with("failed"));
    ASSERT_EQ(result["violations"].size(), 1u) << result["violations"].dump();
    EXPECT_EQ(result["violations"][0]["blocked"], fmt::format("http://127.0.0.1:{}/ping", elsewhere_port));
}

// What a document from elsewhere would do with the bridge's channel if it ever got one: send a command, then say
// whether it found the channel.
constexpr const char* FOREIGN_PAGE = R"(<!doctype html><script>
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.hoardline;
  if (channel) channel.postMessage(JSON.stringify({ id: 1, op: 'invoke', cmd: 'test_echo', args: '{}' }));
  fetch('/posted?channel=' + (channel ? 'yes' : 'no'));
</script>)";

TEST_F(ShellWindow, OnlyTheProgramsOwnDocumentReachesTheBridge) {
    std::atomic<int> loads{0};
    std::atomic<int> posted{0};
    std::atomic<bool> had_channel{false};
    httplib::Server elsewhere;
    elsewhere.Get("/doc", [&](const httplib::Request&, httplib::Response& res) {
        ++loads;
        res.set_content(FOREIGN_PAGE, "text/html");
    });
    elsewhere.Get("/posted", [&](const httplib::Request& req, httplib::Response& res) {
        // Stored before posted is raised, so whoever sees posted at 1 also sees the right value
        // here.
        had_channel = req.get_param_value("channel") == "yes";
        ++posted;
        res.set_content("", "text/plain");
    });
    const int port = elsewhere.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { elsewhere.listen_after_bind(); });
    const std::string foreign = fmt::format("http://127.0.0.1:{}/doc", port);

    auto shell = start();
    json tried;
    if (shell) {
        // A frame, a window and the page itself sent elsewhere; the page's next call is answered only after
        // the window's loop has decided on each of them.
        tried = page(*shell, fmt::format(R"(
            const url = '{}';
            const frame = document.createElement('iframe');
            frame.src = url;
            document.body.appendChild(frame);
            window.open(url);
            location.href = url;
            return JSON.stringify(true);)",
                                         foreign));
        EXPECT_TRUE(pump_until([&] {
            auto frames = run_js(shell->web_view(),
                                 "return JSON.stringify(window.violations.filter((v) => v.directive === 'frame-src')"
                                 ".length);");
            // The report reaches the page later, so it is polled; a script error counts as not
            // yet.
            return frames && *frames == "1";
        })) << "the frame is refused by the policy";
        EXPECT_STREQ(webkit_web_view_get_uri(shell->web_view()), "hoardline://localhost/index.html");
        EXPECT_EQ(loads, 0) << "no document from elsewhere was loaded";

        // As if a navigation had got past the policy: the foreign document finds the channel, and is refused.
        const guint decide = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
        // Takes away each handler of the signal until the search returns 0. With none left,
        // WebKit's default applies and lets the navigation through.
        while (const gulong handler =
                   g_signal_handler_find(shell->web_view(), G_SIGNAL_MATCH_ID, decide, 0, nullptr, nullptr, nullptr)) {
            g_signal_handler_disconnect(shell->web_view(), handler);
        }
        webkit_web_view_load_uri(shell->web_view(), foreign.c_str());
        // The two counts arrive by different ways, one from the server's thread and one through
        // the shell's loop, so both are awaited together.
        EXPECT_TRUE(pump_until([&] { return posted == 1 && shell->refused_bridge_messages() == 1; }))
            << "loads " << loads << " posted " << posted << " refused " << shell->refused_bridge_messages() << " at "
            << webkit_web_view_get_uri(shell->web_view());
        // Without this, the test would also pass if the channel were simply absent, and the
        // refusal would not have been tried.
        EXPECT_TRUE(had_channel) << "the foreign document did reach the channel";
    }
    // Stopped and joined before the ASSERT below, which may leave the test.
    elsewhere.stop();
    serving.join();
    ASSERT_TRUE(shell);
    EXPECT_EQ(tried, json(true));
    // The foreign page sent a well-formed test_echo, so a count of 0 shows that it was turned down
    // before any command ran.
    EXPECT_EQ(invoker.invocations(), 0);
}

} // namespace
} // namespace hoardline
