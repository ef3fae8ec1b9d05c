// A tab whose page cannot be loaded (no such name, refused, reset, timed out, a certificate that
// is not trusted): the tab stops spinning, the log says why once, and the tab shows a document
// of ours at the failing address, in which the page script puts up its connection overlay and
// retries until the server answers.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace tabs {

// The reason the document names for the page script ("tls" gets a line of its own there).
std::string_view load_failure_code(shell::LoadFailureKind kind);

// The document shown in place of the page: nothing but the marker the page script looks for.
std::string load_failure_document(shell::LoadFailureKind kind);
// The document of a new tab whose load was sent outside the company: the marker and the origin
// it was sent to, which the page script names.
std::string outside_document(std::string_view origin);

// The tab's filter refused a navigation to this origin (of the page or of one of its frames: the
// engine does not say which). The page says so in a toast, at most once in kOutsideToastEvery;
// a refused redirect of a tab without a page of its own gets outside_document.
void note_refused_navigation(shell::App& app, const std::string& tab_label, const std::string& origin);
inline constexpr std::chrono::seconds kOutsideToastEvery{5};
// How long after the refusal the engine's word that it stopped the load still refers to it.
inline constexpr std::chrono::seconds kRefusalFresh{5};

// The log line of a failure, or empty when it repeats the tab's last failure (same reason, same
// address) with no page loaded in between: the page script's retries add no lines.
std::string load_failure_log_line(const shell::App& app, const std::string& tab_label,
                                  const shell::LoadFailure& failure);

// A page of the server committed in the tab: its next failure is news again.
void note_page_committed(const shell::App& app, const std::string& tab_label);
// The tab is gone.
void forget_load_failure(const shell::App& app, const std::string& tab_label);

// The tab's hook: logs, stops the tab's spinner (the title of a tab without a page title) and
// gives the document to show.
std::string on_tab_load_failed(shell::App& app, const std::string& tab_label, const std::string& window_label,
                               const shell::LoadFailure& failure);

// The document shown in place of a page whose web process ended: the marker with the reason
// ("crashed", "memory", "ended"), the start page for its home button, and a title for its chip.
std::string process_end_document(shell::ProcessEndReason reason, std::string_view home);
// The tab's hook: its document, and one log line for all the tabs of a process that ended (the
// engine tells each of them in turn). A card whose own process ends again at once stays away.
std::string on_tab_process_ended(shell::App& app, const std::string& tab_label, shell::ProcessEndReason reason);
inline constexpr std::chrono::seconds kProcessEndCardAgain{3};

namespace texts {
inline constexpr const char* kProcessEndTag = "PAGE-GONE";
// the tabs, the reason
inline constexpr const char* kProcessEnded = "انتهت عملية الويب التي تعرض {}: {} — تعرض بطاقة لإعادة التحميل";
inline constexpr const char* kEndCrashed = "انهارت أو أنهاها النظام";
inline constexpr const char* kEndMemory = "تجاوزت حدّ الذاكرة";
inline constexpr const char* kEndOther = "أُنهيت";
inline constexpr const char* kProcessEndTitle = "توقفت الصفحة";
inline constexpr const char* kLoadFailTag = "LOAD-FAIL";
// tab label, reason, address without query, the engine's words
inline constexpr const char* kLoadFailed = "تعذّر تحميل صفحة {}: {} — {} ({})";
inline constexpr const char* kReasonNameLookup = "اسم الخادم لا يُعرَف";
inline constexpr const char* kReasonRefused = "الخادم رفض الاتصال";
inline constexpr const char* kReasonReset = "انقطع الاتصال بالخادم";
inline constexpr const char* kReasonTimedOut = "انتهت مهلة الاتصال بالخادم";
inline constexpr const char* kReasonTls = "شهادة الخادم غير موثوقة";
inline constexpr const char* kReasonOther = "تعذّر الاتصال بالخادم";
inline constexpr const char* kReasonOutside = "حُوِّلت إلى عنوان خارج نطاق الشركة";
// the refused origin
inline constexpr const char* kOutsideToast = "لم أفتح {} في هذا التبويب: العنوان خارج نطاق الشركة.";
}  // namespace texts

}  // namespace tabs
