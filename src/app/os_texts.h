// What the OS services (platform/) tell the user, byte for byte. Start-up hands them over, with
// the program's identity, before any service is used (app::platform_texts, platform::set_up).
#pragma once

namespace app::os_texts {

// A capture through the desktop portal. The first two begin the errors by which the agent tells
// that the desktop's permission is the reason.
inline constexpr const char* kWaitingForPermission =
    "بانتظار إذن سطح المكتب بالتقاط الشاشة: أجب عن سؤاله الظاهر على الشاشة";
inline constexpr const char* kPermissionRefused =
    "رفض سطح المكتب التقاط الشاشة لهذا البرنامج. يُسمح به من جديد في إعدادات الخصوصية لسطح المكتب "
    "(في GNOME: الإعدادات ← التطبيقات أو الخصوصية ← لقطات الشاشة)، ويعود الالتقاط بعدها وحده";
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
