#include "app/update_flow.h"

#include <cstdint>
#include <initializer_list>
#include <thread>

#include "app/log.h"
#include "app/startup.h"
#include "app/updater/installer.h"
#include "app/updater/updater.h"
#include "manifest/identity.h"
#include "support/executable.h"

namespace app {
namespace {

namespace t = update_texts;

// Fills each "{}" with the next value.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto it = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && it != values.end()) {
      out += *it++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

UpdateOutcome success(std::string text) { return {UpdateOutcome::Kind::Success, std::move(text)}; }
UpdateOutcome failure(std::string text) { return {UpdateOutcome::Kind::Error, std::move(text)}; }

}  // namespace

UpdateDeps default_update_deps() {
  return {
      manifest::updater_settings,
      updater::curl_fetch(),
      [] { return support::executable_path(); },
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  };
}

UpdateOutcome run_update(shell::App& app, bool defer, const UpdateDeps& deps) {
  auto running = support::Semver::parse(manifest::kVersion);
  if (!running) return failure(running.error());
  auto up = updater::Updater::setup(deps.settings(), *running, deps.fetch, deps.install_target());
  if (!up) return failure(up.error());

  auto offered = up->check();
  if (!offered) {
    append_log(kUpdateTag, fill(t::kCheckFailedLog, {offered.error()}));
    return success(fill(t::kCheckFailed, {offered.error()}));
  }
  if (!*offered) {
    append_log(kUpdateTag, t::kUpToDateLog);
    return success(t::kUpToDate);
  }
  const updater::Release& release = **offered;
  const std::string& version = release.version_text;
  append_log(kUpdateTag, fill(t::kOfferedLog, {version}));

  std::uint64_t downloaded = 0;
  auto installed = up->download_and_install(
      release, [&](std::size_t chunk, std::optional<std::uint64_t>) { downloaded += chunk; },
      [] { append_log(kUpdateTag, t::kDownloadedLog); });
  if (!installed) {
    append_log(kUpdateFailTag, fill(t::kFailLog, {version, installed.error()}));
    return failure(fill(t::kFailed, {version, installed.error()}));
  }
  append_log(kUpdateTag, fill(t::kInstalledLog, {version, std::to_string(downloaded)}));

  if (defer) {
    notify(app, t::kDeferredTitle, fill(t::kDeferredBody, {version}));
    return success(fill(t::kDeferred, {version}));
  }
  notify(app, t::kRestartTitle, fill(t::kRestartBody, {version}));
  append_log(kUpdateTag, t::kRestartLog);
  deps.sleep(kRestartDelay);
  app.restart();
  return {UpdateOutcome::Kind::Restarting, {}};
}

void update_check_loop(shell::App& app, const UpdateDeps& deps) {
  deps.sleep(kFirstCheckDelay);
  std::string previous;
  bool first = true;
  for (;;) {
    auto outcome = run_update(app, true, deps);
    if (first || outcome.text != previous) {
      first = false;
      previous = outcome.text;
      append_log(kUpdateTag, fill(t::kPeriodicLog, {previous}));
    }
    deps.sleep(kCheckInterval);
  }
}

void update_check_on_show(shell::App& app, const UpdateDeps& deps) {
  auto outcome = run_update(app, true, deps);
  append_log(kUpdateTag, fill(t::kOnShowLog, {outcome.text}));
}

void tray_update_task(shell::App& app, const UpdateDeps& deps) {
  auto outcome = run_update(app, false, deps);
  if (outcome.kind == UpdateOutcome::Kind::Restarting) return;
  notify(app, t::kTrayTitle, outcome.text);
}

void check_update(shell::App& app, const shell::InvokeReply& reply, const UpdateDeps& deps) {
  auto outcome = run_update(app, false, deps);
  switch (outcome.kind) {
    case UpdateOutcome::Kind::Success:
      reply(shell::Json(outcome.text));
      break;
    case UpdateOutcome::Kind::Error:
      reply(support::Err(outcome.text));
      break;
    case UpdateOutcome::Kind::Restarting:
      break;  // the program is going away; the page gets no answer
  }
}

}  // namespace app
