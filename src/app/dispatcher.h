// The one handler behind the invoke bridge for the program's own commands: finds the command,
// applies the caller rule, reads the arguments and runs the command by its kind.
#pragma once

#include <functional>
#include <optional>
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
// Rejections of the bridge itself.
inline constexpr const char* kNoSuchCommand = "command {} not found";
inline constexpr const char* kCallerRefused = "command {} is not allowed for this page";
}  // namespace dispatch_texts

// Commands whose bodies are not in this build yet are refused with a text saying so.
std::optional<std::string_view> unavailable_command_text(std::string_view name);

// False when the name is none of the commands (nothing was answered then).
bool dispatch_command(shell::App& app, const shell::InvokeRequest& request, const shell::InvokeReply& reply);
// The handler that start-up gives the framework: an unknown name is rejected as not found.
shell::InvokeHandler command_handler(shell::App& app);

// A page of the program's own origin: its tab bars and tool windows, never a tab, whatever it shows.
bool is_local_page(const shell::InvokeRequest& request);

// Hands a step to the main thread through a short thread of its own; logs when the loop refuses.
void defer_to_main(shell::App& app, std::function<void(shell::App&)> step);

}  // namespace app
