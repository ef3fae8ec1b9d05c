// The GTK backend itself, on a real display (the test command runs it under Xvfb): what the
// in-memory backend promises for navigations, sizes and the page bridge holds for WebKitGTK too.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "shell/gtk/gtk_app.h"
#include "shell/gtk/page_api.h"
#include "shell/gtk/webview.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using shell::Json;

const char* kPage = R"(<!doctype html><html><head><title>start</title></head><body>page</body></html>)";

class GtkShell : public testing::Test {
 protected:
  testsupport::TempHome home;
  std::unique_ptr<testsupport::ScopedEnv> runtime;
  std::unique_ptr<shell::App> app;
  std::mutex mu;
  std::vector<shell::PageCall> calls;         // every call the policy was asked about
  std::vector<shell::InvokeRequest> invoked;  // every command that reached the handler
  std::function<bool(const shell::PageCall&)> allow = [](const shell::PageCall&) { return true; };

  void SetUp() override {
    if (!std::getenv("DISPLAY"))
      GTEST_FAIL() << "needs an X display: DISPLAY is not set (run under Xvfb, as tools/test does)";
    const auto dir = home.path() / "runtime";
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    runtime = std::make_unique<testsupport::ScopedEnv>("XDG_RUNTIME_DIR", dir.string());

    shell::AppConfig config;
    config.identifier = "com.qelvora.gtk-shell-test";
    config.product_name = "gtk shell test";
    config.data_dir = (home.path() / "data").string();
    config.pages.origin = "qel://localhost";
    config.pages.content_type = [](const std::string&) { return std::string("text/html; charset=utf-8"); };
    config.pages.get = [](const std::string& path) -> std::optional<std::string> {
      if (path == "/a.html" || path == "/b.html") return std::string(kPage);
      if (path == "/sw.html")
        return std::string(R"(<!doctype html><title>sw</title><script>
          document.title = 'serviceWorker' in navigator ? 'service workers' : 'no service workers';</script>)");
      return std::nullopt;
    };
    config.page_policy = [this](shell::App&, const shell::PageCall& call) -> std::optional<std::string> {
      std::lock_guard lock(mu);
      calls.push_back(call);
      if (allow(call)) return std::nullopt;
      return "refused " + call.key;
    };
    char name[] = "gtk-shell-test";
    char* argv[] = {name, nullptr};
    auto built = shell::gtk::build_app(std::move(config), 1, argv);
    ASSERT_TRUE(built) << built.error();
    app = std::move(*built);
    app->set_invoke_handler([this](const shell::InvokeRequest& r, shell::InvokeReply reply) {
      {
        std::lock_guard lock(mu);
        invoked.push_back(r);
      }
      reply(Json("done " + r.command));
    });
  }

  void TearDown() override {
    if (!app) return;
    for (auto& w : app->windows()) (void)w->close();
    pump_for(100ms);
    app.reset();
  }

  // Runs the GTK loop until `done` holds; false after `limit`.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  void pump_for(std::chrono::milliseconds span) {
    pump_until([] { return false; }, span);
  }

  std::shared_ptr<shell::WebView> open_view(shell::WebViewSpec spec, const char* window = "main") {
    auto w = app->window(window);
    if (!w) {
      shell::WindowSpec ws;
      ws.label = window;
      ws.width = 500;
      ws.height = 400;
      auto made = app->create_window(ws);
      EXPECT_TRUE(made) << made.error();
      if (!made) return nullptr;
      w = *made;
    }
    if (spec.size == shell::Size{}) spec.size = {400, 300};
    auto view = w->add_webview(spec);
    EXPECT_TRUE(view) << view.error();
    return view ? *view : nullptr;
  }

  // Waits until the view's page has its title: the document has loaded and its scripts run.
  bool loaded(const std::shared_ptr<shell::WebView>& view, const std::string& title, std::vector<std::string>& titles) {
    return pump_until([&] { return !titles.empty() && titles.back() == title; }) && view->url().has_value();
  }

  static shell::gtk::GtkShellWebView& gtk_view(const std::shared_ptr<shell::WebView>& view) {
    return *std::dynamic_pointer_cast<shell::gtk::GtkShellWebView>(view);
  }

  // A view on /a.html whose filter notes every address it is asked about and lets only our own
  // pages through; `titles` takes the document titles.
  std::shared_ptr<shell::WebView> open_held_to_local_origin(std::vector<std::string>& seen,
                                                            std::vector<std::string>& titles) {
    shell::WebViewSpec spec;
    spec.label = "v";
    spec.url = "/a.html";
    spec.navigation_filter = [&seen](const std::string& url) {
      seen.push_back(url);
      return url.starts_with("qel://localhost/");
    };
    spec.title_hook = [&titles](const std::string& t) { titles.push_back(t); };
    return open_view(spec);
  }

  std::size_t invoked_count() {
    std::lock_guard lock(mu);
    return invoked.size();
  }
};

TEST_F(GtkShell, MainFrameAboutNavigationsGoThroughTheFilter) {
  std::vector<std::string> seen, titles;
  auto view = open_held_to_local_origin(seen, titles);
  ASSERT_TRUE(loaded(view, "start", titles));
  for (const char* target : {"about:blank", "about:blank#x", "about:config"}) {
    ASSERT_TRUE(view->eval(std::string("location.href = '") + target + "'"));
    ASSERT_TRUE(pump_until([&] { return !seen.empty() && seen.back() == target; })) << target;
  }
  pump_for(300ms);
  EXPECT_EQ(*view->url(), "qel://localhost/a.html");
  // The one exception, which frames need (the frames test below): the filter is not asked, and
  // the page is left with an empty document of no origin.
  const std::size_t asked = seen.size();
  ASSERT_TRUE(view->eval("location.href = 'about:srcdoc'"));
  pump_for(500ms);
  EXPECT_EQ(seen.size(), asked);
  EXPECT_EQ(*view->url(), "about:srcdoc");
}

// The engine asks about the navigations of frames too, and cannot say whose they are: a frame
// whose document is written inline by its parent must still show, whatever the filter says of
// "about:" addresses.
TEST_F(GtkShell, FramesWithInlineDocumentsShowThoughTheFilterRefusesAboutAddresses) {
  std::vector<std::string> seen, titles;
  auto view = open_held_to_local_origin(seen, titles);
  ASSERT_TRUE(loaded(view, "start", titles));
  ASSERT_TRUE(view->eval(R"JS(
    var g = document.createElement('iframe');
    g.srcdoc = '<p id=p>inline</p>';
    g.onload = function () { document.title = 'frame ' + g.contentDocument.getElementById('p').textContent; };
    document.body.appendChild(g);
  )JS"));
  EXPECT_TRUE(loaded(view, "frame inline", titles));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "about:srcdoc"), 0);
}

// A company server's service worker would answer an outage with its cached offline page, which
// the connection watch takes for the live one: pages get none.
TEST_F(GtkShell, PagesHaveNoServiceWorkers) {
  std::vector<std::string> titles;
  shell::WebViewSpec spec;
  spec.label = "v";
  spec.url = "/sw.html";
  spec.title_hook = [&titles](const std::string& t) { titles.push_back(t); };
  auto view = open_view(spec);
  ASSERT_TRUE(view);
  ASSERT_TRUE(pump_until([&] { return !titles.empty() && titles.back() != "sw"; }));
  EXPECT_EQ(titles.back(), "no service workers");
}

TEST_F(GtkShell, SizeIsWhatTheToolkitGaveNotWhatWasAsked) {
  shell::WebViewSpec spec;
  spec.label = "v";
  spec.url = "/a.html";
  spec.size = {200, 100};
  auto view = open_view(spec);
  GtkWidget* widget = gtk_view(view).widget();
  ASSERT_TRUE(
      pump_until([&] { return gtk_widget_get_realized(widget) && gtk_widget_get_allocated_width(widget) == 200; }));
  // A size that was set is the real one at once: the layout pass runs before the answer.
  ASSERT_TRUE(view->set_size({300, 150}));
  EXPECT_EQ(*view->size(), (shell::Size{300, 150}));
  // When the toolkit gives the view another size, that is the size reported.
  GtkAllocation other{0, 0, 123, 45};
  gtk_widget_size_allocate(widget, &other);
  EXPECT_EQ(*view->size(), (shell::Size{123, 45}));
}

TEST_F(GtkShell, ViewsThatTakeNoDropsAreNoDropTarget) {
  shell::WebViewSpec open, closed;
  open.label = "open";
  open.url = closed.url = "/a.html";
  closed.label = "closed";
  closed.accepts_drops = false;
  auto a = open_view(open);
  auto b = open_view(closed);
  EXPECT_NE(gtk_drag_dest_get_target_list(gtk_view(a).widget()), nullptr);
  EXPECT_EQ(gtk_drag_dest_get_target_list(gtk_view(b).widget()), nullptr);
}

// A page that keeps running while its view already names the next address: its calls still
// carry its own origin.
TEST_F(GtkShell, TheCallersOriginIsTheSendingDocumentsNotTheViewsAddress) {
  // The slow page is answered only once the old document's call was seen.
  auto answer_slow = std::make_shared<std::atomic<bool>>(false);
  testsupport::LoopbackServer server([&](const testsupport::SeenRequest& r) {
    testsupport::Reply reply = testsupport::respond(200, kPage, "Content-Type: text/html\r\n");
    if (r.target.starts_with("/slow")) reply.hold = answer_slow;
    return reply;
  });
  const std::string first = "http://127.0.0.1:" + std::to_string(server.port()) + "/first";
  const std::string slow = "http://localhost:" + std::to_string(server.port()) + "/slow";
  std::vector<std::string> titles;
  shell::WebViewSpec spec;
  spec.label = "v";
  spec.url = first;
  spec.navigation_filter = [](const std::string&) { return true; };
  spec.title_hook = [&](const std::string& t) { titles.push_back(t); };
  auto view = open_view(spec);
  ASSERT_TRUE(loaded(view, "start", titles));

  // The engine names the new address at once for a load it was asked for (and on a redirect),
  // while the old document runs on until the answer comes.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(gtk_view(view).widget()), slow.c_str());
  ASSERT_TRUE(pump_until([&] { return *view->url() == slow; }));
  ASSERT_TRUE(view->eval("window.__QEL_SHELL.core.invoke('probe', {});"));
  ASSERT_TRUE(pump_until([&] { return invoked_count() == 1; }));
  *answer_slow = true;
  std::lock_guard lock(mu);
  EXPECT_EQ(*view->url(), slow) << "the old document is still the one that runs";
  EXPECT_EQ(invoked[0].origin, "http://127.0.0.1:" + std::to_string(server.port()));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().page.url, first);
  EXPECT_FALSE(calls.back().page.local);
}

TEST_F(GtkShell, MalformedRequestsGetAnAnswerAndTheProgramGoesOn) {
  std::vector<std::string> titles;
  shell::WebViewSpec spec;
  spec.label = "chrome-main";
  spec.url = "/a.html";
  spec.title_hook = [&](const std::string& t) { titles.push_back(t); };
  auto view = open_view(spec);
  ASSERT_TRUE(loaded(view, "start", titles));
  // What a hostile page can send past the page API, straight to the relay.
  const std::string send = R"JS(
    (function () {
      var send = function (d) { dispatchEvent(new CustomEvent('__qel_shell_request', { detail: d })); };
      send('{"kind":0}');
      send('{"id":901,"command":5}');
      send('{"id":902,"command":"x","args":[]}');
      send('{"id":903,"command":"x","args":' + '['.repeat(100) + ']'.repeat(100) + '}');
      send(JSON.stringify({ id: 904, command: 'x', args: { t: 'a'.repeat(1100000) } }));
      send(42);
      window.__QEL_SHELL.core.invoke('after', {}).then(function (v) { document.title = v; }, function (e) { document.title = 'err ' + e; });
    })();
  )JS";
  ASSERT_TRUE(view->eval(send));
  ASSERT_TRUE(loaded(view, "done after", titles));
  std::lock_guard lock(mu);
  ASSERT_EQ(invoked.size(), 1u);
  EXPECT_EQ(invoked[0].command, "after");
  EXPECT_EQ(invoked[0].origin, "qel://localhost");
}

TEST_F(GtkShell, EventsReachOnlyDocumentsWhoseListenWasGranted) {
  allow = [](const shell::PageCall& call) { return call.webview_label != "denied"; };
  std::map<std::string, std::vector<std::string>> titles;
  std::map<std::string, std::shared_ptr<shell::WebView>> views;
  for (const char* label : {"granted", "denied"}) {
    shell::WebViewSpec spec;
    spec.label = label;
    spec.url = "/a.html";
    spec.title_hook = [&titles, label](const std::string& t) { titles[label].push_back(t); };
    views[label] = open_view(spec);
    ASSERT_TRUE(loaded(views[label], "start", titles[label])) << label;
    ASSERT_TRUE(views[label]->eval(
        "window.__QEL_SHELL.event.listen('ev', function (e) { document.title = 'got ' + e.payload.n; });"));
  }
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(mu);
    std::size_t listens = 0;
    for (const auto& c : calls) listens += c.key == "plugin:event|listen";
    return listens == 2;
  }));
  pump_for(200ms);
  for (auto& [label, view] : views) {
    ASSERT_TRUE(view->emit("other", {{"n", 0}}));
    ASSERT_TRUE(view->emit("ev", {{"n", 1}}));
  }
  ASSERT_TRUE(pump_until([&] { return titles["granted"].back() == "got 1"; }));
  pump_for(300ms);
  EXPECT_EQ(titles["denied"].back(), "start");

  // A new document starts with no listeners of its own.
  ASSERT_TRUE(views["granted"]->eval("location.href = 'qel://localhost/b.html'"));
  ASSERT_TRUE(pump_until(
      [&] { return *views["granted"]->url() == "qel://localhost/b.html" && titles["granted"].back() == "start"; }));
  pump_for(200ms);
  ASSERT_TRUE(views["granted"]->emit("ev", {{"n", 2}}));
  pump_for(300ms);
  EXPECT_EQ(titles["granted"].back(), "start");
}

// A value that looks like script stays a value, whatever it holds; text that is not UTF-8 arrives
// with U+FFFD in place of what is not.
TEST_F(GtkShell, ScriptCallsHandTheirArgumentsOverAsValues) {
  std::vector<std::string> titles;
  shell::WebViewSpec spec;
  spec.label = "v";
  spec.url = "/a.html";
  spec.title_hook = [&](const std::string& t) { titles.push_back(t); };
  auto view = open_view(spec);
  ASSERT_TRUE(loaded(view, "start", titles));
  const std::string hostile = "\");document.title='taken';//'\n</script>\u2028\\";
  ASSERT_TRUE(view->call({.body = "document.title = JSON.stringify([s, typeof n, n, big, f, o, Object.keys(o)]);",
                          .args = {{"s", hostile + std::string("\xff\0!", 3)},
                                   {"n", -7},
                                   {"big", std::uint64_t{1} << 53},
                                   {"f", 1.5},
                                   {"o", {{"inner", {{"k", "v"}}}}}}}));
  const Json shown = {hostile + "\uFFFD\uFFFD!", "number", -7, 9007199254740992ull, 1.5,
                      {{"inner", {{"k", "v"}}}}, {"inner"}};
  ASSERT_TRUE(pump_until([&] { return titles.back() != "start"; }));
  EXPECT_EQ(Json::parse(titles.back()), shown) << titles.back();

  // Another world sees the document, not the page's globals.
  ASSERT_TRUE(view->eval("window.mark = 'page';"));
  ASSERT_TRUE(view->call(
      {.body = "document.title = word + ' ' + typeof window.mark;", .args = {{"word", "world"}}, .world = "qel-test"}));
  ASSERT_TRUE(pump_until([&] { return titles.back() == "world undefined"; })) << titles.back();

  // What the engine would refuse is refused here, before anything is sent.
  for (const Json& args : {Json{{"b", true}}, Json{{"a", Json::array({1})}}, Json{{"z", nullptr}},
                           Json{{"o", {{"deep", false}}}}, Json{{"a b", 1}}, Json{{"1a", 1}}, Json::array()})
    EXPECT_FALSE(view->call({.body = "document.title = 'ran';", .args = args})) << args.dump();
  pump_for(300ms);
  EXPECT_EQ(titles.back(), "world undefined");
}

// An event's payload arrives as the JSON it was, lists, truth values and null included, and a key
// named __proto__ is a key like any other.
TEST_F(GtkShell, EventPayloadsArriveAsTheirJson) {
  std::vector<std::string> titles;
  shell::WebViewSpec spec;
  spec.label = "v";
  spec.url = "/a.html";
  spec.title_hook = [&](const std::string& t) { titles.push_back(t); };
  auto view = open_view(spec);
  ASSERT_TRUE(loaded(view, "start", titles));
  ASSERT_TRUE(
      view->eval("window.__QEL_SHELL.event.listen('ev', function (e) {"
                 " document.title = JSON.stringify([e.payload, Object.keys(e.payload),"
                 " Object.getPrototypeOf(e.payload) === Object.prototype]); });"));
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(mu);
    return std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.key == "plugin:event|listen"; });
  }));
  pump_for(200ms);
  const Json payload = {{"list", {1, true, nullptr, "x\"); document.title = ('taken"}}, {"__proto__", {{"p", 1}}}};
  ASSERT_TRUE(view->emit("ev", payload));
  ASSERT_TRUE(pump_until([&] { return titles.back() != "start"; }));
  EXPECT_EQ(Json::parse(titles.back()), Json::array({payload, {"list", "__proto__"}, true})) << titles.back();
}

TEST_F(GtkShell, OwnPagesCloseAndHideTheirWindowThroughThePageApi) {
  std::vector<std::string> titles;
  shell::WebViewSpec spec;
  spec.label = "register";
  spec.url = "/a.html";
  spec.title_hook = [&](const std::string& t) { titles.push_back(t); };
  auto view = open_view(spec, "register");
  ASSERT_TRUE(loaded(view, "start", titles));
  ASSERT_TRUE(view->eval("window.__QEL_SHELL.window.hide().then(function () { document.title = 'hidden'; });"));
  ASSERT_TRUE(loaded(view, "hidden", titles));
  EXPECT_FALSE(*app->window("register")->is_visible());
  ASSERT_TRUE(view->eval("window.__QEL_SHELL.window.close();"));
  ASSERT_TRUE(pump_until([&] { return !app->window("register"); }));
}

// Set to false when the object it watches is finalised.
class Alive {
 public:
  explicit Alive(gpointer object) : object_(G_OBJECT(object)) { g_object_weak_ref(object_, &Alive::gone, this); }
  ~Alive() {
    if (alive) g_object_weak_unref(object_, &Alive::gone, this);
  }
  Alive(const Alive&) = delete;
  Alive& operator=(const Alive&) = delete;
  bool alive = true;

 private:
  static void gone(gpointer self, GObject*) { static_cast<Alive*>(self)->alive = false; }
  GObject* object_;
};

// A closed view lets go of its widget and of its content manager (scripts, bridge), whatever was
// still on its way: nothing of ours keeps a page that is gone. Each case closes a view of a
// process group beside a second one that stays, as a tab does.
TEST_F(GtkShell, AClosedViewIsFinalisedWhateverWasStillOnItsWay) {
  struct Case {
    const char* name;
    std::function<void(shell::WebView&)> before_close;
    bool call_held = false;  // wait until the bridge call reached the handler
  };
  std::optional<shell::InvokeReply> held;  // a bridge call that is never answered
  app->set_invoke_handler([&](const shell::InvokeRequest&, shell::InvokeReply reply) { held = std::move(reply); });
  const Case cases[] = {
      {"idle", [](shell::WebView&) {}},
      {"eval, call and emit pending",
       [](shell::WebView& v) {
         ASSERT_TRUE(v.eval("document.title = 'late'"));
         ASSERT_TRUE(v.call({.body = "document.title = t;", .args = {{"t", "later"}}}));
         ASSERT_TRUE(v.emit("ev", {{"n", 1}}));
       }},
      {"bridge call unanswered",
       [](shell::WebView& v) { ASSERT_TRUE(v.eval("window.__QEL_SHELL.core.invoke('hold', {});")); }, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> titles, other_titles;
    auto open = [&](const std::string& label, std::vector<std::string>& sink) {
      shell::WebViewSpec spec;
      spec.label = label;
      spec.url = "/a.html";
      spec.process_group = "group";
      spec.views_per_process = 5;
      spec.init_scripts = {"window.__mark = 1;"};
      spec.title_hook = [&sink](const std::string& t) { sink.push_back(t); };
      return open_view(spec);
    };
    auto stays = open("stays-" + std::to_string(n), other_titles);
    auto view = open("closed-" + std::to_string(n), titles);
    ++n;
    ASSERT_TRUE(loaded(view, "start", titles));
    auto* widget = gtk_view(view).widget();
    Alive web(widget);
    Alive content(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(widget)));
    c.before_close(*view);
    if (c.call_held) {
      ASSERT_TRUE(pump_until([&] { return held.has_value(); }));
    }
    ASSERT_TRUE(view->close());
    view.reset();
    EXPECT_TRUE(pump_until([&] { return !web.alive && !content.alive; }, 5s))
        << "web view alive " << web.alive << ", content manager alive " << content.alive;
    EXPECT_FALSE(app->webview("closed-" + std::to_string(n - 1)));
    held.reset();
    ASSERT_TRUE(stays->close());
  }
}

// The engine keeps a closed page's user content in the web process that hosted it while that
// process lives (it is shared with tabs that stay), unless the content manager was emptied: a
// closed view's manager runs no script of its own in a new page, and its bridge name is free.
TEST_F(GtkShell, AClosedViewLeavesItsContentManagerEmpty) {
  std::vector<std::string> titles;
  shell::WebViewSpec spec;
  spec.label = "v";
  spec.url = "/a.html";
  spec.init_scripts = {"addEventListener('DOMContentLoaded', function () { document.title = 'injected'; });"};
  spec.title_hook = [&](const std::string& t) { titles.push_back(t); };
  auto view = open_view(spec);
  ASSERT_TRUE(loaded(view, "injected", titles));
  auto* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(gtk_view(view).widget()));
  g_object_ref(content);
  ASSERT_TRUE(view->close());
  view.reset();

  auto* probe = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_ref_sink(probe);
  bool finished = false;
  g_signal_connect(probe, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer done) {
                     if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &finished);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(probe), "<!doctype html><title>plain</title><p>probe</p>",
                            "http://127.0.0.1/");
  ASSERT_TRUE(pump_until([&] { return finished; }));
  pump_for(200ms);
  EXPECT_STREQ(webkit_web_view_get_title(WEBKIT_WEB_VIEW(probe)), "plain") << "the closed view's script still runs";
  const bool bridge_free = webkit_user_content_manager_register_script_message_handler_with_reply(
      content, shell::gtk::kBridgeHandler, shell::gtk::kBridgeWorld);
  EXPECT_TRUE(bridge_free) << "the closed view's bridge handler is still registered";
  if (bridge_free)
    webkit_user_content_manager_unregister_script_message_handler_in_world(content, shell::gtk::kBridgeHandler,
                                                                           shell::gtk::kBridgeWorld);
  gtk_widget_destroy(probe);
  g_object_unref(probe);
  g_object_unref(content);
}

}  // namespace

namespace {

// libnotify and its set-up belong to the loop's thread: a call from another thread is refused
// before it reaches them, one made on the loop goes through (here to a bus that is not there).
TEST_F(GtkShell, NotificationsAreShownFromTheLoopsThreadOnly) {
  testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string());
  const std::string refusal = "notifications are shown from the event loop's thread only";
  std::optional<shell::Result<>> from_worker;
  std::thread([&] { from_worker = app->notify("QEL", "from a worker"); }).join();
  ASSERT_TRUE(from_worker);
  ASSERT_FALSE(*from_worker);
  EXPECT_EQ(from_worker->error(), refusal);

  std::optional<shell::Result<>> on_loop;
  ASSERT_TRUE(app->post([&] { on_loop = app->notify("QEL", "from the loop"); }));
  ASSERT_TRUE(pump_until([&] { return on_loop.has_value(); }));
  if (!*on_loop) {
    EXPECT_NE(on_loop->error(), refusal);
  }
}

// Timed work handed over from any thread runs on the loop, not before its delay; once exit has
// begun it is refused, and a closure still waiting does not run.
TEST_F(GtkShell, TimedWorkRunsOnTheLoopAfterItsDelayAndNotOnceExiting) {
  const auto loop_thread = std::this_thread::get_id();
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::duration> after;
  bool on_loop_thread = false;
  bool handed = false;
  std::thread([&] {
    handed = app->post_after(50ms, [&] {
      after = std::chrono::steady_clock::now() - start;
      on_loop_thread = std::this_thread::get_id() == loop_thread;
    });
  }).join();
  ASSERT_TRUE(handed);
  ASSERT_TRUE(pump_until([&] { return after.has_value(); }));
  EXPECT_GE(*after, 50ms);
  EXPECT_TRUE(on_loop_thread);

  bool late = false;
  ASSERT_TRUE(app->post_after(1000ms, [&] { late = true; }));
  ASSERT_TRUE(app->request_exit(0));
  ASSERT_TRUE(pump_until([&] { return app->exiting(); }));
  EXPECT_FALSE(app->post_after(0ms, [] {}));
  pump_for(1500ms);
  EXPECT_FALSE(late);
}

// A tab moved far above its window is out of sight: it cannot take the window's focus, gives
// it up when it has it, and keyboard navigation (Tab out of a page) passes it by.
TEST_F(GtkShell, AViewOutOfSightNeverHoldsTheFocus) {
  shell::WebViewSpec shown, hidden;
  shown.label = "shown";
  hidden.label = "hidden";
  shown.url = hidden.url = "/a.html";
  hidden.position = {0, -20000};
  auto a = open_view(shown);
  auto b = open_view(hidden);
  GtkWindow* top = GTK_WINDOW(gtk_widget_get_toplevel(gtk_view(a).widget()));
  EXPECT_FALSE(b->focus());
  EXPECT_NE(gtk_window_get_focus(top), gtk_view(b).widget());
  ASSERT_TRUE(a->focus());
  EXPECT_EQ(gtk_window_get_focus(top), gtk_view(a).widget());
  for (auto direction : {GTK_DIR_TAB_FORWARD, GTK_DIR_TAB_BACKWARD, GTK_DIR_UP, GTK_DIR_DOWN}) {
    gtk_window_set_focus(top, nullptr);
    (void)gtk_widget_child_focus(GTK_WIDGET(top), direction);
    EXPECT_EQ(gtk_window_get_focus(top), gtk_view(a).widget()) << "direction " << direction;
  }
  // The two change places, as when the other tab becomes the active one.
  ASSERT_TRUE(a->focus());
  ASSERT_TRUE(a->set_position({0, -20000}));
  EXPECT_EQ(gtk_window_get_focus(top), nullptr);
  ASSERT_TRUE(b->set_position({0, 0}));
  ASSERT_TRUE(b->focus());
  EXPECT_EQ(gtk_window_get_focus(top), gtk_view(b).widget());
}

// F5 reaches the program, not the page, once per press: the repeats of a held key (presses
// without releases, or a release and a press at the same time) reload nothing; F5 with Ctrl or
// Shift and other keys are the page's.
TEST_F(GtkShell, F5ReloadsOncePerPress) {
  int reloads = 0;
  std::vector<std::string> titles;
  shell::WebViewSpec spec;
  spec.label = "v";
  spec.url = "/a.html";
  spec.init_scripts = {R"(var seen = [];
document.addEventListener('keydown', function (e) {
  seen.push((e.ctrlKey ? 'C' : '') + (e.shiftKey ? 'S' : '') + e.key);
  document.title = 'keys:' + seen.join(',');
});)"};
  spec.title_hook = [&](const std::string& t) { titles.push_back(t); };
  spec.on_reload_key = [&] { ++reloads; };
  auto view = open_view(spec);
  ASSERT_TRUE(loaded(view, "start", titles));
  GtkWidget* widget = gtk_view(view).widget();
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_realized(widget); }));

  auto send = [&](GdkEventType type, guint keyval, guint state, guint32 time) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.keyval = keyval;
    event->key.state = state;
    event->key.time = time;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(widget))));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  };
  struct Step {
    const char* what;
    GdkEventType type;
    guint keyval, state;
    guint32 time;
    int reloads;
  } steps[] = {
      {"press", GDK_KEY_PRESS, GDK_KEY_F5, 0, 10, 1},
      {"held: repeated", GDK_KEY_PRESS, GDK_KEY_F5, 0, 40, 1},
      {"released", GDK_KEY_RELEASE, GDK_KEY_F5, 0, 70, 1},
      {"repeat as release and press", GDK_KEY_PRESS, GDK_KEY_F5, 0, 70, 1},
      {"released", GDK_KEY_RELEASE, GDK_KEY_F5, 0, 90, 1},
      {"a new press", GDK_KEY_PRESS, GDK_KEY_F5, 0, 300, 2},
      {"released", GDK_KEY_RELEASE, GDK_KEY_F5, 0, 320, 2},
      {"with Num Lock on", GDK_KEY_PRESS, GDK_KEY_F5, GDK_MOD2_MASK, 500, 3},
      {"released", GDK_KEY_RELEASE, GDK_KEY_F5, GDK_MOD2_MASK, 520, 3},
      {"Ctrl+F5", GDK_KEY_PRESS, GDK_KEY_F5, GDK_CONTROL_MASK, 700, 3},
      {"released", GDK_KEY_RELEASE, GDK_KEY_F5, GDK_CONTROL_MASK, 720, 3},
      {"Shift+F5", GDK_KEY_PRESS, GDK_KEY_F5, GDK_SHIFT_MASK, 900, 3},
      {"F6", GDK_KEY_PRESS, GDK_KEY_F6, 0, 1100, 3},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    send(s.type, s.keyval, s.state, s.time);
    EXPECT_EQ(reloads, s.reloads);
  }
  EXPECT_TRUE(loaded(view, "keys:CF5,SF5,F6", titles)) << (titles.empty() ? "" : titles.back());
}

// A press that a page leaves alone comes back from the engine to the window once the page has seen
// it. When a tab switch moved the focus meanwhile, it still belongs to the view it was pressed in:
// the other page never gets it, and the first key typed into the first view once it is shown
// again reaches its page.
TEST_F(GtkShell, AKeyHandedBackAfterTheFocusMovedStaysWithItsView) {
  std::vector<std::string> titles_a, titles_b;
  const char* record = R"(var seen = [];
document.addEventListener('keydown', function (e) { seen.push(e.key); document.title = 'keys:' + seen.join(','); });)";
  shell::WebViewSpec sa, sb;
  sa.label = "a";
  sb.label = "b";
  sa.url = sb.url = "/a.html";
  sa.init_scripts = sb.init_scripts = {record};
  sa.title_hook = [&](const std::string& t) { titles_a.push_back(t); };
  sb.title_hook = [&](const std::string& t) { titles_b.push_back(t); };
  sb.position = {0, -20000};
  auto a = open_view(sa);
  auto b = open_view(sb);
  ASSERT_TRUE(loaded(a, "start", titles_a));
  ASSERT_TRUE(loaded(b, "start", titles_b));
  GtkWidget* top = gtk_widget_get_toplevel(gtk_view(a).widget());
  gtk_window_present(GTK_WINDOW(top));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_realized(gtk_view(a).widget()); }));
  ASSERT_TRUE(a->focus());

  // Into the window, as the display sends a key: the window hands it to its focused view.
  auto press = [&](guint keyval, guint16 keycode, guint32 time) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(top)));
    event->key.keyval = keyval;
    event->key.hardware_keycode = keycode;
    event->key.is_modifier = keyval == GDK_KEY_Shift_L;
    event->key.time = time;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(top))));
    gtk_main_do_event(event);
    gdk_event_free(event);
  };
  auto show = [&](const std::shared_ptr<shell::WebView>& on, const std::shared_ptr<shell::WebView>& off) {
    ASSERT_TRUE(off->set_position({0, -20000}));
    ASSERT_TRUE(on->set_position({0, 0}));
    ASSERT_TRUE(on->focus());
  };

  press(GDK_KEY_Shift_L, 50, 1000);
  show(b, a);  // before the engine has answered for the press
  ASSERT_TRUE(pump_until([&] { return !titles_a.empty() && titles_a.back() == "keys:Shift"; }));
  pump_for(500ms);  // the engine's answer, and its hand-back, come after the page saw the key
  EXPECT_EQ(titles_b.back(), "start") << "the other page got a key pressed in the first";

  show(a, b);
  press(GDK_KEY_x, 53, 2000);
  EXPECT_TRUE(pump_until([&] { return titles_a.back() == "keys:Shift,x"; }, 5s)) << titles_a.back();
  EXPECT_EQ(titles_b.back(), "start");
}

}  // namespace

// A view whose web process ended shows the hook's document at its page's address, in a web
// process made anew, and a reload there brings the page back.
TEST_F(GtkShell, AnEndedWebProcessGivesWayToTheHooksDocumentAndAReloadBringsThePageBack) {
  std::vector<std::string> titles;
  std::vector<shell::ProcessEndReason> ends;
  shell::WebViewSpec spec;
  spec.label = "v";
  spec.url = "/a.html";
  spec.title_hook = [&](const std::string& t) { titles.push_back(t); };
  spec.process_ended = [&](shell::ProcessEndReason reason) {
    ends.push_back(reason);
    return std::string("<!DOCTYPE html><html><head><title>gone</title></head><body></body></html>");
  };
  auto view = open_view(spec);
  ASSERT_TRUE(loaded(view, "start", titles));
  webkit_web_view_terminate_web_process(gtk_view(view).web_view());
  ASSERT_TRUE(loaded(view, "gone", titles));
  EXPECT_EQ(ends, std::vector<shell::ProcessEndReason>{shell::ProcessEndReason::Other});
  EXPECT_EQ(*view->url(), "qel://localhost/a.html");
  ASSERT_TRUE(view->eval("location.reload()"));
  EXPECT_TRUE(loaded(view, "start", titles)) << titles.back();
}
