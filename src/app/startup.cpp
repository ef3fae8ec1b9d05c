#include "app/startup.h"

#include "app/context_menu.h"

#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "agent/agent_loop.h"
#include "app/dispatcher.h"
#include "app/feature_links.h"
#include "app/launch_actions.h"
#include "app/os_texts.h"
#include "app/page_calls.h"
#include "app/process_end.h"
#include "app/tray.h"
#include "build_settings.h"
#include "core/log.h"
#include "core/page_log.h"
#include "core/services.h"
#include "core/settings.h"
#include "manifest/app_context.h"
#include "manifest/assets.h"
#include "manifest/identity.h"
#include "platform/screen_capture.h"
#include "platform/setup.h"
#include "support/env.h"
#include "support/executable.h"
#include "support/fill.h"
#include "support/trace.h"
#include "tabs/browser_windows.h"
#include "tabs/downloads.h"
#include "tabs/layout.h"
#include "tabs/tab_menu.h"
#include "tabs/tab_operations.h"
#include "update/update_flow.h"

namespace app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// The application's default window icon, which the tray icon shows too; none in tests.
std::optional<shell::Image> g_tray_icon;
std::vector<shell::Image> g_larger_icons;

// Builds the application description on its own thread with a large stack, as the generated
// construction needs; a failure there ends the process before anything is on screen.
manifest::AppContext build_context_on_thread() {
  std::optional<manifest::AppContext> ctx;
  manifest::AssetTable assets = manifest::AssetTable::embedded();
  std::string error;
  auto ok = support::run_on_thread_with_stack(
      "build-app-context", kContextStackBytes, [&] { ctx.emplace(manifest::build_app_context(std::move(assets))); },
      &error);
  if (!ok) support::panic("unable to create thread with 8MiB stack: " + error);
  if (!*ok || !ctx) {
    std::fprintf(stderr, "qel-desktop: creating the application context panicked\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*ctx);
}

}  // namespace

std::string panic_line(const support::PanicInfo& info) {
  std::string thread = support::thread_name();
  if (thread.empty()) thread = support::is_main_thread() ? "main" : "unnamed";
  const std::string message = info.message ? *info.message : "?";
  return "[" + thread + "] " + message + " @ " + info.file + ":" + std::to_string(info.line);
}

void log_panic(const support::PanicInfo& info) { core::append_log("PANIC", panic_line(info)); }

void install_panic_hook() {
  // The previous hook (none at start-up) is replaced; report_panic writes standard error after it.
  support::set_panic_hook(&log_panic);
  std::set_terminate([] {
    if (std::current_exception()) {
      support::report_panic(support::current_panic_info());
    } else {
      support::report_panic({std::string("terminate called without an active exception"), "?", 0});
    }
    std::_Exit(101);
  });
}

platform::Identity platform_identity() {
  return {manifest::kIdentifier, manifest::kPackageName, manifest::kProductName, manifest::kDescription};
}

platform::Texts platform_texts() {
  namespace t = os_texts;
  platform::Texts out;
  out.waiting_for_permission = t::kWaitingForPermission;
  out.permission_refused = t::kPermissionRefused;
  out.permission_refused_gnome = t::kPermissionRefusedGnome;
  out.permission_refused_other = t::kPermissionRefusedOther;
  out.question_expired = t::kQuestionExpired;
  out.question_coming_title = t::kQuestionComingTitle;
  out.question_coming = t::kQuestionComing;
  out.portal_unavailable = t::kPortalUnavailable;
  out.portal_gave_no_picture = t::kPortalGaveNoPicture;
  out.portal_went_away = t::kPortalWentAway;
  out.no_window_places = t::kNoWindowPlaces;
  out.window_gone = t::kWindowGone;
  out.window_minimized = t::kWindowMinimized;
  out.window_not_shown = t::kWindowNotShown;
  out.window_covered = t::kWindowCovered;
  out.window_not_drawn = t::kWindowNotDrawn;
  out.window_off_screen = t::kWindowOffScreen;
  return out;
}

std::string boot_line() {
  const auto& exe = support::executable_path();
  return std::string("qel-desktop ") + manifest::kVersion + " pid=" + std::to_string(::getpid()) +
         " exe=" + (exe.empty() ? std::string("?") : exe.string());
}

support::Result<> setup_app(shell::App& app) {
  auto url = support::Url::parse(core::resolve_start_url(support::env_text("QEL_URL")));
  if (!url) return support::Err(url.error());
  support::trace("setup");
  // The lines that pages lose are summed up on the loop's timer.
  core::set_page_log_summary_scheduler(app, [handle = &app](std::chrono::seconds after) {
    (void)handle->post_after(after, [handle] { core::write_page_log_summaries(*handle); });
  });
  // Before the first page: a download may come with it.
  tabs::start_downloads(app);
  if (auto made = tabs::create_browser_window(app, tabs::kMainWindow, *url); made) {
    core::append_log("window", texts::kMainWindowCreated + url->href());
  } else {
    core::append_log("FATAL", texts::kMainWindowFailed + made.error());
  }
  shell::TraySpec tray = tray_spec(app, g_tray_icon);
  tray.larger_icons = g_larger_icons;
  if (auto made = app.create_tray(tray); !made) return support::Err(made.error());
  // A combination another program holds is told on standard error; the others still count.
  register_global_shortcuts(app, &write_standard_error_line);
  // The entry follows the settings; autostart defaults to on, so the first start registers it.
  core::apply_autostart(core::load_config().autostart);
  // Background threads, unnamed. Nothing sets the agent's stop flag: it runs for the life of the process.
  auto agent_stop = std::make_shared<std::atomic<bool>>(false);
  if (!support::spawn("", [&app, agent_stop] { agent::agent_thread(app, agent_stop); }))
    support::panic("failed to spawn thread");
  start_tray_status(app);
  if (!support::spawn("update", [a = &app] { update::update_check_loop(*a); }))
    support::panic("failed to spawn thread");
  core::append_log("ready", texts::kReady);
  support::trace("ready");
  return {};
}

void on_run_event(shell::App& app, shell::RunEvent& event) {
  switch (event.kind()) {
    case shell::RunEventKind::Ready:
      core::append_log("layout", texts::kLoopReady + core::describe_layout(app, "main"));
      tabs::relayout_window(app, tabs::kMainWindow);
      if (auto action = take_start_action()) {
        core::append_log("single", support::fill(texts::kStartAction, {*action}));
        run_launch_action(app, *action);
      }
      break;
    case shell::RunEventKind::ExitRequested:
      if (core::quitting()) {
        core::append_log("exit", texts::kExitIntended);
      } else if (event.code() == shell::kRestartCode) {
        // the restart after an update: let it through without a line
      } else {
        event.prevent_exit();
      }
      break;
    case shell::RunEventKind::Other: break;
  }
}

// A second launch: an action it names runs as its tray item; otherwise it brings the window
// back, and opens a tab when the window was already in front. The folder is ignored; the
// launch's activation token is the shell's, which presents the window with it.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& folder) {
  on_second_instance(app, args, folder, default_tray_actions());
}

void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string&,
                        const TrayActions& actions) {
  const LaunchRequest request = launch_request(args);
  if (request.has_action) {
    if (!request.action) {
      core::append_log("single", texts::kSecondUnknownAction);
      return;
    }
    core::append_log("single", support::fill(texts::kSecondAction, {*request.action}));
    run_launch_action(app, *request.action, actions);
    return;
  }
  // A minimised window (closed where no tray could take it) is as good as hidden. Where the
  // desktop does not say whether it is minimised (Wayland), only a window that has the focus
  // counts as in front.
  bool was_visible = false;
  if (auto window = tabs::find_browser_window(app)) {
    const auto minimized = window->is_minimized();
    was_visible = window->is_visible().value_or(false) &&
                  (minimized ? !*minimized : window->is_focused().value_or(false));
  }
  tabs::show_main_window(app);
  if (!was_visible) {
    core::append_log("single", texts::kSecondHidden);
    return;
  }
  core::append_log("single", texts::kSecondVisible);
  if (auto window = tabs::find_browser_window(app)) (void)tabs::open_tab(app, window->label(), core::start_url(), true);
}

[[noreturn]] void exit_watchdog(shell::App& app) {
  std::this_thread::sleep_for(std::chrono::seconds(2) + std::chrono::nanoseconds(500'000'000));
  core::append_log("exit", texts::kWatchdog);
  // The exit is stuck: no waiting for a settings save this time.
  end_process(&app, 0, std::chrono::milliseconds(0));
}

void quit_application(shell::App& app, std::string_view line) {
  core::append_log("quit", std::string(line));
  core::set_quitting();
  app.remove_tray(kTrayId);
  shell::App* handle = &app;
  if (!support::spawn("exit-watchdog", [handle] { exit_watchdog(*handle); })) support::panic("failed to spawn thread");
  if (!app.request_exit(0)) end_process(&app, 0);
}

void on_terminate_signal(shell::App& app, int signal) {
  const char* name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : "?";
  quit_application(app, support::fill(texts::kQuitBySignal, {name}));
}

void run_main(int argc, char** argv, const AppBuilder& build) {
  support::trace("main");
  support::mark_main_thread();
  install_panic_hook();
  reap_former_children();
  platform::set_up({platform_identity(), platform_texts()});
  core::make_data_dir_private();
  core::append_log("boot", boot_line());
  // Kept before the toolkit takes its own options out of argv.
  const std::vector<std::string> args(argv, argv + argc);

  int code = 101;
  shell::App* program = nullptr;  // once it is built
  support::guarded([&] {
    shell::AppConfig config;
    config.identifier = manifest::kIdentifier;
    config.product_name = manifest::kProductName;
    config.right_to_left = true;  // every text of the program is Arabic
    config.context_menu = context_menu_labels();
    config.data_dir = core::app_data_dir();
    config.on_second_instance = [](shell::App& a, const std::vector<std::string>& launch_args, const std::string& cwd) {
      on_second_instance(a, launch_args, cwd);
    };
    config.on_terminate_signal = &on_terminate_signal;
    set_start_action(launch_request(args).action);
    link_features();

    manifest::AppContext ctx = build_context_on_thread();
    support::trace("app context built");
    std::shared_ptr<const manifest::AssetTable> assets(std::move(ctx.assets));
    config.page_policy = page_call_policy(
        std::make_shared<const manifest::CapabilityTable>(std::move(ctx.capabilities)));
    config.pages.origin = build_settings::kLocalOrigin;
    config.pages.get = [assets](const std::string& path) { return assets->get(path); };
    config.pages.content_type = [](const std::string& path) { return manifest::content_type_for(path); };
    if (ctx.default_window_icon)
      config.default_icon = shell::Image{ctx.default_window_icon->width, ctx.default_window_icon->height,
                                         ctx.default_window_icon->rgba};
    for (const auto& icon : ctx.larger_window_icons)
      config.larger_icons.push_back(shell::Image{icon.width, icon.height, icon.rgba});
    g_tray_icon = config.default_icon;
    g_larger_icons = config.larger_icons;

    auto built = build(std::move(config), argc, argv);
    if (!built) {
      core::append_log("FATAL", texts::kBuildFailed + built.error());
      support::panic(std::string(texts::kCannotRun) + ": \"" + built.error() + "\"");
    }
    // Never destroyed: the detached background threads hold on to it until the process ends.
    static shell::App* const kept = built->release();
    shell::App& app = *kept;
    program = kept;
    tabs::set_update_check_on_show(app, [](shell::App& a) { update::update_check_on_show(a); });
    // The desktop's screenshot question is announced a few seconds ahead, and logged.
    platform::set_question_notice([](const std::string& title, const std::string& body) {
      core::append_log("agent", title);
      core::notify(*kept, title, body);
    });
    const shell::RenderingMode rendering = app.rendering_mode();
    core::append_log("render", (rendering.accelerated ? texts::kRenderingAccelerated : texts::kRenderingSoftware) +
                                   rendering.reason);
    app.set_invoke_handler(command_handler(app));
    app.set_menu_listener([handle = &app](const std::string& id) { tabs::on_tab_menu_event(*handle, id); });
    code = app.run(&setup_app, &on_run_event);
  });
  if (code == shell::kRestartCode) restart_process(program, args);
  end_process(program, code);
}

}  // namespace app
