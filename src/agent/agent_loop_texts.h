// The texts of the agent loop and the shot pipeline, byte for byte.
#pragma once

#include "support/fill.h"

#include <string>
#include <string_view>

namespace agent::texts {

// Agent loop
inline constexpr std::string_view kStopped = "الوكيل متوقف أو بلا مفتاح";
inline constexpr std::string_view kConfigNotOk = "config not ok: {}";
inline constexpr std::string_view kStatusLine =
    "حيّ · السبب={} · التقاط_الآن={} · مرفوع={} · طابور={} · أُسقط={} · خطأ={}";
inline constexpr std::string_view kBlockedRefused = "الاستطلاع مرفوض: {} · يُعرض للموظف: {}";
inline constexpr std::string_view kBlockedFailed = "الاستطلاع فشل (ليس رفض صلاحية): {}";
inline constexpr std::string_view kNoticeTitle = "QEL — {}";
inline constexpr std::string_view kUnauthorizedReason = "unauthorized";
inline constexpr std::string_view kRefusalKey = "unauth:{}";
// The status's reason while the settings file's server address is refused.
inline constexpr std::string_view kAddressRefusedReason = "server_url_refused";

// Shot pipeline
inline constexpr std::string_view kEmptyFrame = "تخطّي إطار فارغ (شاشة مقفولة)";
inline constexpr std::string_view kQueueOverflow = "امتلأ الطابور — أُسقطت {} لقطة أقدم";
inline constexpr std::string_view kDroppedAfterAttempts = "أُسقطت لقطة بعد {} محاولة: {}";
inline constexpr std::string_view kUploadNetwork = "network: {}";
inline constexpr std::string_view kUploadHttp = "upload http {}";
// A pass that got no frame at all: what the status, the tooltip's warning and the notice say.
inline constexpr std::string_view kCaptureFailed = "تعذّر التقاط الشاشة، فلا تُلتقط صور: {}";
inline constexpr std::string_view kNoMonitorList = "تعذّر معرفة الشاشات: {}";
inline constexpr std::string_view kNoMonitor = "لا توجد شاشة لالتقاطها";
inline constexpr std::string_view kCaptureFailedKey = "capture_failed";
inline constexpr std::string_view kCaptureFailedTitle = "QEL — الالتقاط الدوري متعذّر";
// The same while the desktop asks the user for its permission, and after the user refused it;
// the body is the reason, which says what to do.
inline constexpr std::string_view kCaptureWaitingKey = "capture_waiting";
inline constexpr std::string_view kCaptureWaitingTitle = "QEL — بانتظار إذن سطح المكتب بالتقاط الشاشة";
inline constexpr std::string_view kCaptureRefusedKey = "capture_refused";
inline constexpr std::string_view kCaptureRefusedTitle = "QEL — سطح المكتب لم يأذن بالتقاط الشاشة";
// A capture pass got pictures again after one that got none.
inline constexpr std::string_view kCaptureWorksAgain = "عاد التقاط الشاشة يعمل: أُخذت صور من جديد";
// The user's idle time cannot be had: breaks cannot be told from work.
inline constexpr std::string_view kIdleUnknown = "وقت الخمول غير معروف في هذه الجلسة، فلا تُعرف فترات الاستراحة: {}";

// Fills each "{}" of the pattern with the next argument, in order.
template <class... Args>
std::string fill(std::string_view pattern, const Args&... args) {
  return support::fill(pattern, {std::string_view(args)...});
}

}  // namespace agent::texts
