// Downloads from company pages: what the user asked for lands in the desktop's download folder
// under a safe name of its own, bounded in size and in time; what a page starts without a press
// of the user is refused. The tab says what happened (a card of the page layer), the log keeps
// one line per download, and a body on its way is kept in a folder of the program's own until
// it is whole, so that nothing half-written is ever left in the download folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "tabs/download_names.h"

namespace tabs {

using DownloadClock = std::chrono::steady_clock;

// A generous bound for anything staff download from the ERP (a report, an export, a scan).
inline constexpr std::uint64_t kDownloadCapBytes = 2ull * 1024 * 1024 * 1024;
// A body that brings nothing new for this long is given up, and so is one that takes longer
// than kDownloadLongest in all.
inline constexpr std::chrono::seconds kDownloadStallAfter{60};
inline constexpr std::chrono::seconds kDownloadLongest{2 * 60 * 60};
// How long after a press of the user (or after the end of a request that the press sent) a
// download still counts as the user's, and how many one press lets through.
inline constexpr std::chrono::seconds kDownloadAfterActFor{10};
inline constexpr int kDownloadsPerAct = 3;
// Downloads on their way at once: from one tab, and from all tabs.
inline constexpr std::size_t kDownloadsAtOncePerTab = 3;
inline constexpr std::size_t kDownloadsAtOnce = 6;
// A download still on its way after this long shows how far it is, brought up to date this often.
inline constexpr std::chrono::milliseconds kDownloadTickEvery{1000};
// Where bodies on their way are kept, under the application's data folder.
inline constexpr const char* kPartialDownloadsFolder = "downloads-partial";

namespace texts {
inline constexpr const char* kDownloadStarted = "جارٍ تنزيل {}…";
inline constexpr const char* kDownloadProgress = "جارٍ تنزيل {} — {} من {}";
inline constexpr const char* kDownloadProgressUnknown = "جارٍ تنزيل {} — {}";
inline constexpr const char* kDownloadDone = "نُزّل {} في {}";
inline constexpr const char* kDownloadFailed = "تعذّر تنزيل {} — {}";
inline constexpr const char* kDownloadOpenFile = "فتح الملف";
inline constexpr const char* kDownloadOpenFolder = "فتح المجلد";
inline constexpr const char* kDownloadsTitle = "التنزيلات";
inline constexpr const char* kReasonTooLarge = "الملف أكبر من الحد المسموح ({})";
inline constexpr const char* kReasonStalled = "توقّف الخادم عن الإرسال مدة طويلة";
inline constexpr const char* kReasonTooLong = "استغرق التنزيل أطول من المسموح";
inline constexpr const char* kReasonNetwork = "انقطع التنزيل ({})";
inline constexpr const char* kReasonCancelled = "أُلغي التنزيل";
inline constexpr const char* kReasonNotSaved = "تعذّر حفظ الملف ({})";
inline constexpr const char* kBytes = "{} بايت";
inline constexpr const char* kKilobytes = "{} كيلوبايت";
inline constexpr const char* kMegabytes = "{} ميغابايت";
inline constexpr const char* kGigabytes = "{} غيغابايت";
inline constexpr const char* kDownloadsBlockedToast = "منعتُ هذه الصفحة من تنزيل ملفات بلا نقرة منك — المحجوب: {}.";
inline constexpr const char* kDownloadsTooManyToast = "منعتُ هذه الصفحة من تنزيل ملفات كثيرة في وقت واحد — المحجوب: {}.";
inline constexpr const char* kDownloadsBlockedLog = "حُجبت تنزيلات من {} بلا نقرة ولا مفتاح — العدد {}";
inline constexpr const char* kDownloadsTooManyLog = "حُجبت تنزيلات من {} فوق حد التنزيلات المتزامنة — العدد {}";
// name, size in bytes, host, where
inline constexpr const char* kDownloadSavedLog = "{} ({} بايت) من {}: حُفظ في {}";
// name, bytes received, host, reason
inline constexpr const char* kDownloadFailedLog = "{} ({} بايت) من {}: لم يُحفظ — {}";
inline constexpr const char* kDownloadNotOursLog = "تنزيل من غير تبويب ({}) — أُلغي";
inline constexpr const char* kPartialsCleared = "حُذفت {} من بقايا تنزيلات لم تكتمل";
// The page layer's card of one download, the body of a script call: key, text, kind, and the
// actions it offers as JSON text (their texts; a click sends the page command download_open with
// the key and "file" or "folder").
inline constexpr const char* kDownloadCardScript =
    "window.__QEL && window.__QEL.downloadCard && window.__QEL.downloadCard(key,text,kind,JSON.parse(actions));";
// A card of refused downloads: key, text.
inline constexpr const char* kBlockedCardScript =
    "window.__QEL && window.__QEL.downloadCard && window.__QEL.downloadCard(key,text,'busy',[]);";
// The page stays where it was: its bar for a departure ends.
inline constexpr const char* kEndLeavingScript =
    "window.__QEL && window.__QEL.endLeaving && window.__QEL.endLeaving();";
}  // namespace texts

// A size as the user reads it ("3.4 ميغابايت").
std::string size_text(std::uint64_t bytes);

enum class DownloadVerdict { Granted, NoPress, TooMany };

// The counting rule alone: the caller gives the time, the user's last press on the page and the
// end of the latest request that press sent, and how many downloads are on their way.
class DownloadGate {
 public:
  DownloadVerdict ask(const std::string& page, std::optional<DownloadClock::time_point> last_press,
                      std::optional<DownloadClock::time_point> follow_up, std::size_t page_active,
                      std::size_t all_active, DownloadClock::time_point now);
  void forget(const std::string& page) { pages_.erase(page); }

 private:
  struct Page {
    std::optional<DownloadClock::time_point> press;
    int granted = 0;
  };
  std::map<std::string, Page> pages_;
};

// The desktop's download folder, else ~/Downloads.
std::filesystem::path download_folder(const shell::App& app);

// At start: takes the engine's downloads, and removes what a run that ended during a download
// left of it. Main thread.
void start_downloads(shell::App& app);
void on_download_event(shell::App& app, const shell::DownloadEvent& event);
// Brings long downloads' cards up to date, ends stalled ones and ends bursts of refusals; the
// scheduler calls it every kDownloadTickEvery while there is something to look at. Main thread.
void tick_downloads(shell::App& app);
// The page command download_open: a finished download of this tab, its file or its folder,
// after a press of the user on the tab (the click on the card's button).
void open_finished_download(shell::App& app, const std::string& tab_label, std::uint64_t id, bool folder);
// A tab that another tab's page opened: until a page of its own is in it, its downloads count
// that page's press, are told there, and close it (a link with a target to an attachment).
void note_tab_opener(const shell::App& app, const std::string& tab_label, const std::string& opener_label);
// A page of the server is in the tab: it was opened for more than a download.
void note_download_tab_committed(const shell::App& app, const std::string& tab_label);
// The tab is closing: what it has on its way ends.
void forget_tab_downloads(shell::App& app, const std::string& tab_label);

// For tests: the time the rule reads, the folder files go to, and the ticker (none: the loop's timer).
void set_download_clock_for_tests(const shell::App& app, std::function<DownloadClock::time_point()> clock);
void set_download_folder_for_tests(const shell::App& app, std::optional<std::filesystem::path> folder);
void set_download_tick_scheduler(const shell::App& app, std::function<void(shell::App&)> scheduler);

}  // namespace tabs
