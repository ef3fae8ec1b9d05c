// The user-facing texts of the server link and the address rules, byte for byte.
#pragma once

namespace core::link_texts {

inline constexpr const char* kEmptyAddress = "العنوان فارغ";
inline constexpr const char* kInvalidAddress = "عنوان غير صالح";
inline constexpr const char* kHttpsRequired = "يجب أن يكون العنوان https (المفتاح لا يُرسل بلا تشفير)";
inline constexpr const char* kHostNotAllowed = "نطاق غير مصرّح: ";  // followed by the host
// A server address in the settings file that the rule above refuses: nothing is sent to it.
// Filled with the stored address and the refusal.
inline constexpr const char* kStoredAddressRefused =
    "عنوان الخادم في ملف الإعدادات مرفوض فلا يُتصل به: {} — {}. صحّحه في نافذة الإعدادات.";

inline constexpr const char* kTlsSetupFailed = "فشل تهيئة موصّل TLS: ";  // followed by the error text

inline constexpr const char* kHintTlsBackend = "عطل داخلي في طبقة التشفير — ثبّت أحدث إصدار من التطبيق";
inline constexpr const char* kHintNotFound = "تعذّر العثور على الخادم — تحقّق من الإنترنت أو اسم النطاق";
inline constexpr const char* kHintTimeout = "انتهت مهلة الاتصال — الشبكة بطيئة أو الخادم لا يرد";
inline constexpr const char* kHintRefused = "الخادم رفض الاتصال — قد تكون الخدمة متوقفة مؤقتاً";
inline constexpr const char* kHintCertificate = "مشكلة شهادة تشفير بين الجهاز والخادم — أبلغ الدعم التقني";
inline constexpr const char* kHintConnectionLost = "انقطع الاتصال بالشبكة أثناء الطلب";
inline constexpr const char* kHintRedirectedAway = "الخادم حوّل الطلب إلى خادم آخر فلم يُتابَع";
inline constexpr const char* kHintReplyTooLarge = "ردّ الخادم أكبر من المسموح فلم يُقرأ";
inline constexpr const char* kHintTooSlow = "الردّ يصل ببطء شديد — الشبكة أو الخادم شبه متوقف";

}  // namespace core::link_texts
