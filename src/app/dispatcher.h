// The one handler behind the invoke bridge for the program's own commands: finds the command,
// applies the caller rule, reads the arguments and runs the command by its kind.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace app {

namespace dispatch_texts {
inline constexpr const char* kTabListLog = "الشريط طلب القائمة ({}) — عدد {} · {}";
inline constexpr const char* kIpcErrorLog = "{}/{}: {}";
inline constexpr const char* kExternalRefusedLog = "رُفض فتح رابط خارجي بمخطّط غير مسموح";
inline constexpr const char* kExternalRefused = "مخطّط الرابط غير مسموح";
inline constexpr const char* kDeferFailed = "تعذّر تأجيل عمل واجهة إلى الحلقة الرئيسية";
inline constexpr const char* kUnavailable = "هذه الميزة غير متاحة بعد في هذا الإصدار: {}";
inline constexpr const char* kKeyHintMark = "\xE2\x80\xA6";  // U+2026
// Asking the desktop's screenshot question again, from the settings window.
inline constexpr const char* kAskAgainAllowed = "أذن سطح المكتب بالتقاط الشاشة: يعود الالتقاط في الجولة التالية";
inline constexpr const char* kAskAgainAsking =
    "سُئل سطح المكتب من جديد: أجب عن سؤاله الظاهر الآن على الشاشة واختر «السماح»";
inline constexpr const char* kAskAgainNotNeeded =
    "لا يسأل سطح المكتب في هذه الجلسة إذناً لالتقاط الشاشة: لا جواب محفوظاً لمحوه";
inline constexpr const char* kAskAgainFailed = "تعذّر سؤال سطح المكتب من جديد: {}";
// Rejections of the bridge itself.
inline constexpr const char* kNoSuchCommand = "command {} not found";
inline constexpr const char* kCallerRefused = "command {} is not allowed for this page";
inline constexpr const char* kTooManyTasks = "command {} refused: too many calls at once";
inline constexpr const char* kTaskNotStarted = "command {} could not start";
}  // namespace dispatch_texts

// False when the name is none of the commands (nothing was answered then).
bool dispatch_command(shell::App& app, const shell::InvokeRequest& request, const shell::InvokeReply& reply);
// The handler that start-up gives the framework: an unknown name is rejected as not found.
shell::InvokeHandler command_handler(shell::App& app);

// A page of the program's own origin: its tab bars and tool windows, never a tab, whatever it shows.
bool is_local_page(const shell::InvokeRequest& request);
// A page of either company host over https, on the default port.
bool is_company_page(const shell::InvokeRequest& request);

// Asynchronous commands running at the same time at most.
inline constexpr std::size_t kMaxRunningTasks = 16;

// Starts an asynchronous command's task on a thread of its own (named after the command), within
// the bound on tasks running at once; `make_task` is called only when a slot was free. A refusal
// is answered through `reply`.
void run_task(const std::string& name, const std::function<std::function<void()>()>& make_task,
              const shell::InvokeReply& reply);

// Hands a step to the event loop, to run after the current call; logs when the loop refuses.
// Called on the main thread.
void defer_to_main(shell::App& app, std::function<void(shell::App&)> step);

}  // namespace app
