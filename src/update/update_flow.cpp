/*
 * Runs the whole update, from reading the settings to the restart, and fits its result to each way
 * of starting it. run_update does the work: it checks that the program can be replaced, fetches
 * the offer, installs it, and then restarts or, with defer set, leaves the restart for later. The
 * background loop and the on-show check defer; the tray task and the page's command do not. All of
 * them share one lock inside run_update, and the InstalledUpdate in deps remembers what is on disk
 * but not yet running.
 */
#include "update/update_flow.h"

#include "support/fill.h"

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/services.h"
#include "support/bidi.h"
#include "support/executable.h"
#include "update/installer.h"
#include "update/updater.h"

namespace update {
namespace {

namespace t = update_texts;

using support::fill;

UpdateOutcome success(std::string text) { return {UpdateOutcome::Kind::Success, std::move(text)}; }
UpdateOutcome failure(std::string text) { return {UpdateOutcome::Kind::Error, std::move(text)}; }

void tell(shell::App& app, const std::string& title, const std::string& body) { core::notify(app, title, body); }

// Tells the user, then asks the framework to start the program again; the flow ends here.
UpdateOutcome restart_into(shell::App& app, const UpdateDeps& deps, const std::string& version) {
  // The notice goes out before the pause and the restart. The outcome's text stays empty because
  // the callers that can restart show nothing for this kind.
  tell(app, t::kRestartTitle, fill(t::kRestartBody, {version}));
  core::append_log(kUpdateTag, t::kRestartLog);
  deps.sleep(kRestartDelay);
  app.restart();
  return {UpdateOutcome::Kind::Restarting, {}};
}

}  // namespace

std::optional<InstalledUpdate::Version> InstalledUpdate::get() const {
  std::lock_guard lock(mu_);
  return version_;
}

void InstalledUpdate::record(Version installed) {
  std::lock_guard lock(mu_);
  // Keeps the highest version recorded, so a late report of an older install cannot replace a
  // newer one.
  if (!version_ || version_->version < installed.version) version_ = std::move(installed);
}

UpdateDeps default_update_deps() {
  // One object for the whole process: each set of default dependencies shares it, so an install by
  // the background loop is known to a later tray click.
  static const auto process_installed = std::make_shared<InstalledUpdate>();
  return {
      manifest::updater_settings,
      update::curl_fetch(),
      [] { return support::executable_path(); },
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      process_installed,
  };
}

UpdateOutcome run_update(shell::App& app, bool defer, const UpdateDeps& deps) {
  // Two flows side by side would fetch the same package twice into two staged files.
  static std::mutex running_mu;
  // A second caller does not wait but gets Busy at once. The lock is held until this function
  // returns, which includes the pause before a restart.
  std::unique_lock turn(running_mu, std::try_to_lock);
  if (!turn.owns_lock()) return {UpdateOutcome::Kind::Busy, t::kBusy};

  auto running = support::Semver::parse(deps.running_version);
  if (!running) return failure(running.error());
  const std::filesystem::path target = deps.install_target();
  auto up = update::Updater::setup(deps.settings(), *running, deps.fetch, target);
  if (!up) return failure(up.error());
  // What cannot be put in place is not fetched: the package manager updates this copy.
  if (auto replaceable = check_replaceable(target); !replaceable) {
    core::append_log(kUpdateTag, fill(t::kManagedLog, {replaceable.error()}));
    // Reported as Success, so that the page receives a normal answer rather than an error.
    return success(t::kManaged);
  }

  auto offered = up->check();
  if (!offered) {
    core::append_log(kUpdateTag, fill(t::kCheckFailedLog, {offered.error()}));
    return {UpdateOutcome::Kind::CheckFailed, fill(t::kCheckFailed, {support::isolate(offered.error())})};
  }
  // Two layers: the outer result failed above if the check failed, and the inner optional is empty
  // when nothing newer is on offer.
  if (!*offered) {
    core::append_log(kUpdateTag, t::kUpToDateLog);
    return success(t::kUpToDate);
  }
  const update::Release& release = **offered;
  // The running version stays old until a restart, so the same offer keeps looking new. Running
  // 0.5.6 with 0.5.7 installed, an offer of 0.5.7 is not fetched again, but 0.5.8 is.
  if (auto have = deps.installed ? deps.installed->get() : std::nullopt; have && release.version <= have->version) {
    // That version (or a newer one) is already on disk, waiting for a restart.
    if (!defer) return restart_into(app, deps, have->text);
    core::append_log(kUpdateTag, t::kUpToDateLog);
    return success(fill(t::kDeferred, {have->text}));
  }
  const std::string& version = release.version_text;
  core::append_log(kUpdateTag, fill(t::kOfferedLog, {version}));

  // Adds up the chunk sizes for the log line after the install.
  std::uint64_t downloaded = 0;
  auto installed = up->download_and_install(
      release, [&](std::size_t chunk, std::optional<std::uint64_t>) { downloaded += chunk; },
      [] { core::append_log(kUpdateTag, t::kDownloadedLog); });
  if (!installed) {
    remove_abandoned_staged_files(target);
    core::append_log(kUpdateFailTag, fill(t::kFailLog, {version, installed.error()}));
    return failure(fill(t::kFailed, {version, support::isolate(installed.error())}));
  }
  core::append_log(kUpdateTag, fill(t::kInstalledLog, {version, std::to_string(downloaded)}));
  // Recorded before the defer branch, so that a later call finds the version on disk and does not
  // download it again.
  if (deps.installed) deps.installed->record({release.version, version});

  if (defer) {
    tell(app, t::kDeferredTitle, fill(t::kDeferredBody, {version}));
    return success(fill(t::kDeferred, {version}));
  }
  return restart_into(app, deps, version);
}

void update_check_loop(shell::App& app, const UpdateDeps& deps) {
  // What a download cut short by a kill left beside the program (tens of megabytes each).
  remove_abandoned_staged_files(deps.install_target());
  deps.sleep(kFirstCheckDelay);
  // An outcome is logged when it differs from the one before, so a day of identical answers leaves
  // one line. The first flag gets the first outcome logged even if its text is empty.
  std::string previous;
  bool first = true;
  for (;;) {
    auto outcome = run_update(app, true, deps);
    if (first || outcome.text != previous) {
      first = false;
      previous = outcome.text;
      core::append_log(kUpdateTag, fill(t::kPeriodicLog, {previous}));
    }
    deps.sleep(kCheckInterval);
  }
}

void update_check_on_show(shell::App& app, const UpdateDeps& deps) {
  auto outcome = run_update(app, true, deps);
  core::append_log(kUpdateTag, fill(t::kOnShowLog, {outcome.text}));
}

void tray_update_task(shell::App& app, const UpdateDeps& deps) {
  auto outcome = run_update(app, false, deps);
  // restart_into has already told the user, and this outcome has no text to show.
  if (outcome.kind == UpdateOutcome::Kind::Restarting) return;
  tell(app, t::kTrayTitle, outcome.text);
}

void check_update(shell::App& app, const shell::InvokeReply& reply, const UpdateDeps& deps) {
  auto outcome = run_update(app, false, deps);
  // A failed check is answered as ordinary text, while an Error outcome rejects the page's call.
  switch (outcome.kind) {
    case UpdateOutcome::Kind::Success:
    case UpdateOutcome::Kind::CheckFailed:
    case UpdateOutcome::Kind::Busy: reply(shell::Json(outcome.text)); break;
    case UpdateOutcome::Kind::Error: reply(support::Err(outcome.text)); break;
    case UpdateOutcome::Kind::Restarting: break;  // the program is going away; the page gets no answer
  }
}

}  // namespace update
