// The self-update flow: check, download, verify, install, tell the user, then leave the new
// version for the next start or restart now. Started by the periodic thread, by showing the
// main window, by the tray item and by the page command `check_update`.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "manifest/app_context.h"
#include "manifest/identity.h"
#include "shell/shell.h"
#include "support/semver.h"
#include "update/fetch.h"

namespace update {

// The newest version this process has put in place of its executable. A deferred install leaves
// the old version running, so later checks are still offered that version; they must not fetch
// and install it again.
class InstalledUpdate {
 public:
  struct Version {
    support::Semver version;
    std::string text;  // as the manifest wrote it
  };
  std::optional<Version> get() const;
  void record(Version installed);  // keeps the newer of the two

 private:
  mutable std::mutex mu_;
  std::optional<Version> version_;
};

// What the flow works with; tests replace the network, the install target and the clock.
struct UpdateDeps {
  std::function<manifest::UpdaterSettings()> settings;
  update::Fetch fetch;
  std::function<std::filesystem::path()> install_target;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::shared_ptr<InstalledUpdate> installed;  // none: nothing remembered
  // The version running; tests pin their own, so that a release of the program changes none of them.
  std::string running_version = manifest::kVersion;
};

// The build's settings, libcurl, the running executable, a real sleep and the process's record
// of what it has installed.
UpdateDeps default_update_deps();

struct UpdateOutcome {
  // CheckFailed and Busy answer the page as Success does: the text says what happened.
  enum class Kind { Success, CheckFailed, Busy, Error, Restarting };
  Kind kind = Kind::Success;
  std::string text;  // empty when restarting
};

// Blocks until the flow ends; any thread. One runs at a time: a second, while one runs, ends at
// once with the busy text.
UpdateOutcome run_update(shell::App& app, bool defer, const UpdateDeps& deps = default_update_deps());

// Thread body: 90 s after start and then every 7200 s; logs each change of the result. Never returns.
[[noreturn]] void update_check_loop(shell::App& app, const UpdateDeps& deps = default_update_deps());

// Thread body: one check without restart, its result logged.
void update_check_on_show(shell::App& app, const UpdateDeps& deps = default_update_deps());

// Task body for the tray item: a check with restart; the result is shown in a notification.
void tray_update_task(shell::App& app, const UpdateDeps& deps = default_update_deps());

// Body of the asynchronous command: resolves with a success text, rejects with an error text,
// and never answers when the program restarts.
void check_update(shell::App& app, const shell::InvokeReply& reply, const UpdateDeps& deps = default_update_deps());

inline constexpr std::chrono::seconds kFirstCheckDelay{90};
inline constexpr std::chrono::seconds kCheckInterval{7200};
inline constexpr std::chrono::milliseconds kRestartDelay{1200};

// Texts of the flow, byte for byte; "{}" is filled in order.
namespace update_texts {
inline constexpr const char* kCheckFailedLog = "تعذّر الفحص: {}";
inline constexpr const char* kCheckFailed = "تعذّر التحقق من التحديثات حالياً ({}).";
inline constexpr const char* kUpToDateLog = "لا تحديث — النسخة الأحدث";
inline constexpr const char* kUpToDate = "أنت على أحدث إصدار.";
// This copy lives where the user cannot write (a system package): nothing is fetched.
inline constexpr const char* kManagedLog = "لا تحديث ذاتي — {}";
inline constexpr const char* kManaged = "تأتي تحديثات هذه النسخة من مدير الحزم.";
inline constexpr const char* kOfferedLog = "يتوفّر {} — بدء التنزيل والتثبيت";
inline constexpr const char* kDownloadedLog = "اكتمل التنزيل — بدء التثبيت";
inline constexpr const char* kFailLog = "{}: {}";
inline constexpr const char* kFailed = "تعذّر تثبيت التحديث {}: {}";
inline constexpr const char* kInstalledLog = "ثُبّت {} ({} بايت)";
inline constexpr const char* kDeferred = "ثُبِّت الإصدار {} — يُطبَّق عند إعادة التشغيل.";
inline constexpr const char* kDeferredTitle = "QEL — تحديث جاهز";
inline constexpr const char* kDeferredBody = "ثُبِّت الإصدار {}. سيعمل عند إعادة تشغيل QEL.";
inline constexpr const char* kRestartTitle = "QEL — إعادة تشغيل";
inline constexpr const char* kRestartBody = "ثُبِّت الإصدار {}. يُعاد تشغيل QEL الآن.";
inline constexpr const char* kRestartLog = "إعادة تشغيل لتطبيق التحديث";
inline constexpr const char* kTrayTitle = "QEL — التحديثات";
inline constexpr const char* kPeriodicLog = "الفحص الدوري: {}";
inline constexpr const char* kOnShowLog = "فحص عند الإظهار: {}";
// Another check or download is under way (the periodic one, the one on showing, a request).
inline constexpr const char* kBusy = "يجري فحص للتحديثات أو تنزيل الآن؛ أعد المحاولة بعد قليل.";
}  // namespace update_texts

inline constexpr const char* kUpdateTag = "update";
inline constexpr const char* kUpdateFailTag = "UPDATE-FAIL";

}  // namespace update
