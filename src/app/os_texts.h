// What the OS services (platform/) tell the user, byte for byte. Start-up hands them over, with
// the program's identity, before any service is used (app::platform_texts, platform::set_up).
#pragma once

namespace app::os_texts {

// A capture through the desktop portal. The first two begin the errors by which the agent tells
// that the desktop's permission is the reason.
inline constexpr const char* kWaitingForPermission =
    "بانتظار إذن سطح المكتب بالتقاط الشاشة: أجب عن سؤاله الظاهر على الشاشة";
inline constexpr const char* kPermissionRefused = "رفض سطح المكتب التقاط الشاشة لهذا البرنامج.";
// What follows the refusal, on GNOME (whose settings show this permission only for Flatpak and
// Snap applications) and on other desktops.
inline constexpr const char* kPermissionRefusedGnome =
    " لا تعرض إعدادات GNOME هذا الإذن لبرنامج مثبّت خارج Flatpak: لإعادة السؤال اضغط «اسأل سطح المكتب من جديد» "
    "في نافذة «الإعدادات ومفتاح الجهاز»، ويعود الالتقاط وحده بعد السماح";
inline constexpr const char* kPermissionRefusedOther =
    " لإعادة السؤال اضغط «اسأل سطح المكتب من جديد» في نافذة «الإعدادات ومفتاح الجهاز» (أو اسمح به في "
    "إعدادات الخصوصية لسطح المكتب إن كانت تعرضه)، ويعود الالتقاط وحده بعد السماح";
inline constexpr const char* kQuestionExpired =
    "لم يُجَب عن سؤال سطح المكتب عن التقاط الشاشة في مهلته (25 ثانية)، ولا يُحفظ جواب يأتي بعدها. يُسأل من "
    "جديد بعد دقيقتين، أو الآن بزر «اسأل سطح المكتب من جديد» في نافذة «الإعدادات ومفتاح الجهاز»";
inline constexpr const char* kQuestionComingTitle = "QEL — سيسألك سطح المكتب بعد لحظات";
inline constexpr const char* kQuestionComing =
    "سيظهر بعد ثوانٍ سؤال سطح المكتب عن السماح بالتقاط الشاشة: يطلبه QEL ليلتقط الشاشة كما تطلب سياسة الشركة. "
    "اختر «السماح» (Allow) ليعمل الالتقاط.";
// "{}": the portal's own reason, in its terms.
inline constexpr const char* kPortalUnavailable = "لا تعرض بوابة سطح المكتب التقاط الشاشة ({})";
inline constexpr const char* kPortalGaveNoPicture =
    "لم تعطِ بوابة سطح المكتب صورة للشاشة (التقاط الشاشة غير مسموح للبرامج، أو تعذّر)";
inline constexpr const char* kPortalWentAway = "انقطعت بوابة سطح المكتب قبل أن تجيب عن طلب التقاط الشاشة";

// The picture of one window.
inline constexpr const char* kNoWindowPlaces =
    "في جلسة Wayland لا يعرف البرنامج موضع نافذته على الشاشة، فلا تُلتقط النافذة وحدها";
inline constexpr const char* kWindowGone = "النافذة لم تعد موجودة";
inline constexpr const char* kWindowMinimized = "النافذة مصغَّرة إلى شريط المهام";
inline constexpr const char* kWindowNotShown = "النافذة غير ظاهرة على الشاشة";
inline constexpr const char* kWindowCovered = "نافذة أخرى تغطّيها";
inline constexpr const char* kWindowNotDrawn = "لم ترسم النافذة صفحتها بعد: داخلها فارغ";
inline constexpr const char* kWindowOffScreen = "النافذة خارج حدود الشاشة";

}  // namespace app::os_texts
