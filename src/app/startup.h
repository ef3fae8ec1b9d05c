// Start-up, setup and exit: the spine of the program.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/setup.h"
#include "shell/shell.h"
#include "support/panic.h"

namespace app {

// Builds the framework's application (the real one in main, a fake in tests).
using AppBuilder = std::function<support::Result<std::unique_ptr<shell::App>>(shell::AppConfig, int, char**)>;

// The whole start-up sequence; the process ends with the exit code of the event loop, or
// starts again after an update (app/process_end.h).
[[noreturn]] void run_main(int argc, char** argv, const AppBuilder& build);

// "[thread] message @ file:line" under PANIC.
void log_panic(const support::PanicInfo& info);
std::string panic_line(const support::PanicInfo& info);
void install_panic_hook();

// The program's identity as the OS services need it, and their texts (app/os_texts.h).
platform::Identity platform_identity();
platform::Texts platform_texts();

// "qel-desktop VERSION pid=N exe=PATH".
std::string boot_line();

support::Result<> setup_app(shell::App& app);
void on_run_event(shell::App& app, shell::RunEvent& event);
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& folder);
// The same with the actions the tray items start (tests bring recorders).
struct TrayActions;
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& folder,
                        const TrayActions& actions);
[[noreturn]] void exit_watchdog();

// Texts of this module, byte for byte.
namespace texts {
inline constexpr const char* kBuildFailed = "تعذّر بناء التطبيق: ";
inline constexpr const char* kCannotRun = "تعذّر تشغيل QEL Desktop";
inline constexpr const char* kMainWindowCreated = "النافذة الرئيسية أُنشئت — ";
inline constexpr const char* kMainWindowFailed = "فشل إنشاء النافذة الرئيسية (يبقى التطبيق في الشريط بلا واجهة): ";
inline constexpr const char* kReady = "اكتمل الإقلاع (نافذة + شريط + وكيل)";
inline constexpr const char* kLoopReady = "الحلقة جاهزة — ";
inline constexpr const char* kExitIntended = "خروج مقصود — العملية تنتهي الآن";
inline constexpr const char* kSecondVisible = "تشغيل ثانٍ ونافذة ظاهرة — فتح تبويب جديد";
inline constexpr const char* kSecondHidden = "تشغيل ثانٍ والتطبيق مختبئ — إظهار النافذة القائمة";
inline constexpr const char* kQuit = "إنهاء صريح من قائمة شريط المهام";
// The other ways of asking for the same quit; "{}" is the signal's name.
inline constexpr const char* kQuitBySignal =
    "إنهاء بالإشارة {} (طلب إنهاء من خارج البرنامج: النظام أو الجلسة أو المستخدم)";
inline constexpr const char* kQuitByLaunch = "إنهاء صريح من تشغيل بالإجراء quit (إجراءات مدخل سطح المكتب)";
// A launch that asks for one of the tray menu's items; "{}" is its name.
inline constexpr const char* kSecondAction = "تشغيل ثانٍ بالإجراء {} — تنفيذه";
inline constexpr const char* kSecondUnknownAction = "تشغيل ثانٍ بإجراء غير معروف — لا يُنفَّذ شيء";
inline constexpr const char* kStartAction = "بدء بالإجراء {} — تنفيذه بعد الإقلاع";
inline constexpr const char* kWatchdog = "انتهت مهلة التفكيك — إنهاء قسري للعملية";
// How the pages are drawn on this machine, then the reason in the engine's terms.
inline constexpr const char* kRenderingAccelerated = "رسم الصفحات بتسريع العتاد — ";
inline constexpr const char* kRenderingSoftware = "رسم الصفحات بلا تسريع العتاد — ";
}  // namespace texts

// The quit sequence; its first line says who asked (the tray menu unless told otherwise).
void quit_application(shell::App& app, std::string_view line = texts::kQuit);
// SIGTERM or SIGINT: the same sequence, logged as the signal it was.
void on_terminate_signal(shell::App& app, int signal);

inline constexpr const char* kTrayId = "qel-tray";

}  // namespace app
