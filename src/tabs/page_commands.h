// Page commands: what a company page asks of the native side without the invoke bridge, through a
// cancelled navigation to PAGE_CMD_PATH or a marked document title. Decoding happens in the web
// view's callback; the command itself runs later on the main thread, after a hand-over.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "tabs/page_command_codec.h"

namespace tabs {

inline constexpr const char* kWebViewFramework = "WebKitGTK";

inline constexpr std::array<double, 14> ZOOM_STEPS = {0.25, 0.33, 0.5, 0.67, 0.75, 0.9, 1.0,
                                                      1.1,  1.25, 1.5, 1.75, 2.0,  2.5, 3.0};

namespace texts {
inline constexpr const char* kBadEncoding = "أمر صفحة بترميز غير صالح — أُهمل";
inline constexpr const char* kBadJson = "أمر صفحة بصيغة غير صالحة — أُهمل";
inline constexpr const char* kTooLarge = "أمر صفحة أكبر من المسموح — أُهمل";
inline constexpr const char* kQueueFull = "أوامر الصفحة تنتظر كثيرًا — أُهمل الأمر";
inline constexpr const char* kFromPage = "من الصفحة: {} ({})";
inline constexpr const char* kFromEarlyKey = "مفتاح قبل أن تجهز الصفحة: {} ({})";
inline constexpr const char* kUnknownCommand = "أمر صفحة غير معروف: {}";
inline constexpr const char* kUrlRefused = "رُفض عنوان خارج نطاق الشركة";
inline constexpr const char* kExternalRefused = "رُفض رابط خارجي بمخطّط غير مسموح";
inline constexpr const char* kNewWindowRefused = "رُفضت نافذة جديدة طلبتها الصفحة في {} بمخطّط غير مسموح: {}";
inline constexpr const char* kProbe = "جسر {} على الصفحة: {}";
inline constexpr const char* kOpenOk = "{}: نجح";
inline constexpr const char* kOpenFailLog = "{}: {}";
inline constexpr const char* kOpenFailToast = "تعذّر {} — {}";
inline constexpr const char* kNothingToReopenScript =
    "window.__QEL && window.__QEL.toast && window.__QEL.toast('لا يوجد تبويب مغلق لاستعادته.','busy');";
// Bodies of script calls: a toast of `message`; the zoom pill at `percent`.
inline constexpr const char* kToastScript = "window.__QEL && window.__QEL.toast && window.__QEL.toast(message,'busy');";
inline constexpr const char* kZoomToastScript =
    "window.__QEL && window.__QEL.zoomToast && window.__QEL.zoomToast(percent);";
inline constexpr const char* kToggleAiScript = "window.__QEL_AI && window.__QEL_AI.toggle();";
// Action texts of the open actions, for log lines and toasts.
inline constexpr const char* kActionNewTab = "فتح تبويب جديد";
inline constexpr const char* kActionOpenUrl = "فتح الرابط في تبويب";
inline constexpr const char* kActionOpenUrlBg = "فتح تبويب بالخلفية";
inline constexpr const char* kActionDuplicate = "تكرار التبويب";
inline constexpr const char* kActionReopen = "استعادة التبويب المغلق";
inline constexpr const char* kActionNewWindow = "فتح نافذة جديدة";
}  // namespace texts

// Page commands waiting for the event loop at most; a flood beyond it is dropped.
inline constexpr std::size_t kMaxPendingPageCommands = 256;

// Decodes, logs, and hands the command to the event loop, to run after the callback that got it.
void decode_page_command(shell::App& app, const std::string& window_label, const std::string& tab_label,
                         std::string_view payload);
void post_page_command(shell::App& app, PageCommand cmd);
// How many commands wait for the event loop now.
std::size_t pending_page_commands(const shell::App& app);
// Main thread.
void run_page_command(shell::App& app, const PageCommand& cmd);

// The tab-level shortcut that a press stands for in a tab whose page is not there yet (its page
// script would send the same command); none for keys that need the page (reload, the link copy,
// the shortcuts panel) and for keys that are no shortcut.
std::optional<PageCommand> early_key_command(const shell::PressedKey& key);
// Takes such a press for the tab: logged and run as the page's command would be; false when the
// key is no such shortcut.
bool take_early_key(shell::App& app, const std::string& window_label, const std::string& tab_label,
                    const shell::PressedKey& key);

// `error` is none on success.
void report_open_result(shell::App& app, const std::string& tab_label, std::string_view action,
                        const std::optional<std::string>& error);

void page_toast(shell::App& app, const std::string& webview_label, std::string_view message);
// A new window that the page asked the engine for (the page's own window.open of a relative URL,
// a link or form with a target): the page's own host opens in a tab and another web host in the
// system's browser, as window.open of an absolute URL does; every other scheme is refused.
void on_page_new_window(shell::App& app, const std::string& window_label, const std::string& tab_label,
                        const std::string& page_host, const std::string& url);
void toggle_ai_panel(shell::App& app);

enum class ZoomDirection { In, Out, Reset };
double next_zoom(double current, ZoomDirection direction);
// The factor last set for a tab by the page command `zoom` (1.0 when none).
double zoom_level(const shell::App& app, const std::string& tab_label);
// A closed tab's factor goes with it (labels are never reused, so it would only pile up).
void forget_zoom_level(const shell::App& app, const std::string& tab_label);

}  // namespace tabs
