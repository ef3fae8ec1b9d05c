// The pure rules of enrolment and device status: the session cookie, the machine fingerprint,
// the device name, the server's replies and what the pages are told.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/request_errors.h"
#include "shell/shell.h"
#include "support/result.h"

namespace agent {

// The server's login session cookie.
inline constexpr const char* SESSION_COOKIE = "session_id";
// The longest device name a page may give, in characters (the page's own field takes 60).
inline constexpr std::size_t kMaxDeviceNameChars = 60;
// The longest device key taken from the server.
inline constexpr std::size_t kMaxDeviceKeyBytes = 1024;

namespace enroll_texts {
inline constexpr const char* kDefaultDeviceName = "جهاز QEL";
inline constexpr const char* kNotLoggedIn = "لست مسجّلاً في نافذة QEL — سجّل دخولك أولاً ثم أعد المحاولة";
inline constexpr const char* kUnknownServerError = "خطأ غير معروف من الخادم";
inline constexpr const char* kNoKeyReturned = "لم يُعد الخادم مفتاحاً — راجع قسم الموارد البشرية";
inline constexpr const char* kAlreadyRunning = "تسجيل آخر لهذا الجهاز جارٍ الآن — انتظر انتهاءه ثم أعد المحاولة";
inline constexpr const char* kNameTooLong = "اسم الجهاز أطول من 60 حرفاً";
inline constexpr const char* kAttemptLog = "محاولة تسجيل — الاسم='{}'";
inline constexpr const char* kSuccessLog = "نجح — جهاز #{} needs_approval={}";
inline constexpr const char* kWaitingMessage = "تم تسجيل الجهاز (#{}) — بانتظار اعتماد قسم الموارد البشرية.";
inline constexpr const char* kApprovedMessage = "تم تسجيل الجهاز (#{}) ومُعتمد — جاهز للالتقاط.";
inline constexpr const char* kInfoLog = "enrollment_info خلال {} م.ث — دخول={} مفتاح={}";
inline constexpr const char* kConfigNotOk = "config not ok";
inline constexpr const char* kServerUnreachable = "تعذّر الوصول إلى الخادم: {}";
inline constexpr const char* kServerUpNoKey =
    "الخادم متاح ✓ — لا مفتاح جهاز بعد. افتح «معالج التسجيل» لربط هذا الجهاز.";
inline constexpr const char* kServerUp = "الخادم متاح ✓ — {}";
inline constexpr const char* kNotifyTitle = "QEL — تسجيل الجهاز";
inline constexpr const char* kBackgroundFailed = "تعذّر التسجيل: {}";
// Bodies of script calls: text.
inline constexpr const char* kInfoToastScript = "window.__QEL && window.__QEL.info(text);";
// A failure shows as one: the toast's red mark, not the green tick of the information toast.
inline constexpr const char* kFailureToastScript = "window.__QEL && window.__QEL.toast(text, \"error\");";
inline constexpr const char* kOnboardingLog = "الجلسة قائمة ولا يوجد مفتاح جهاز — فتح معالج التسجيل";

inline constexpr const char* kIdleMessage = "لم يُسجَّل هذا الجهاز بعد.";
inline constexpr const char* kApprovedStatus = "الجهاز معتمد وجاهز — يعمل الالتقاط أثناء حضورك المفتوح فقط.";
inline constexpr const char* kNoPolicyStatus = "الجهاز معتمد — لم تُسنَد سياسة التقاط لك بعد. راجع قسم الموارد البشرية.";
inline constexpr const char* kNoConsentStatus =
    "الجهاز معتمد — لكن لا توجد موافقة نشطة. امنح موافقتك من بوابة الموظف لبدء الالتقاط.";
inline constexpr const char* kPendingStatus =
    "الجهاز مسجّل — بانتظار اعتماد قسم الموارد البشرية. تُخطَر تلقائياً عند الاعتماد.";
inline constexpr const char* kOfflineStatus = "تعذّر الاتصال بالخادم — تحقّق من الشبكة وتُعاد المحاولة تلقائياً.";
inline constexpr const char* kErrorStatus = "خطأ من الخادم: {}";
}  // namespace enroll_texts

// "name=value" of every cookie, in the store's order, joined by "; ".
std::string cookie_header(const std::vector<shell::Cookie>& cookies);
// The non-empty value of the session cookie in a Cookie header, or none.
std::optional<std::string> cookie_value(std::string_view header);

// The environment the machine is known by; each variable as support::env_text gives it.
struct MachineNames {
  std::optional<std::string> computername, hostname, username, user;
  std::string system_host;  // gethostname(); empty when it fails
};
MachineNames machine_names();
// COMPUTERNAME, else HOSTNAME, else the system's host name; USERNAME, else USER, else empty.
std::string fingerprint_host(const MachineNames& names);
std::string fingerprint_user(const MachineNames& names);
// The lower-case hex SHA-256 of "host|user".
std::string machine_fingerprint(const MachineNames& names);
// The same for this machine now; never stored.
std::string compute_machine_fingerprint();

// The name trimmed when not blank, else COMPUTERNAME as it is (even empty), else the default.
std::string default_device_name(std::string_view name, const std::optional<std::string>& computername);
std::string default_device_name(std::string_view name);
// The name an enrolment sends: the given one trimmed, else the default from the stored name.
// Control characters become blanks, so the name cannot break a log line.
support::Result<std::string> enrolment_device_name(std::string_view given, std::string_view stored,
                                                   const std::optional<std::string>& computername);

// "machine_fingerprint=..&device_name=..&agent_version=..", each value form-encoded.
std::string enrolment_form(std::string_view fingerprint, std::string_view device_name);

// What a successful enrolment reply carries; the key stays on the native side.
struct EnrolmentReply {
  std::string key;
  std::int64_t device_id = 0;
  bool needs_approval = true;
};
// A reply body that is not JSON counts as not logged in: a stale session ends at the login page.
support::Result<EnrolmentReply> parse_enrolment_reply(std::string_view body);

// The answer of enroll_device, in the order of its JSON keys.
struct EnrollResult {
  std::int64_t device_id = 0;
  bool needs_approval = true;
  std::string message;
};
EnrollResult enroll_result(const EnrolmentReply& reply);
shell::Json to_json(const EnrollResult& result);

// The answer of enrollment_info, in the order of its JSON keys.
struct EnrollmentInfo {
  bool logged_in = false;
  bool has_key = false;
  bool agent_enabled = false;
  std::string suggested_name;
  std::string fingerprint_short;
  std::string server_url;
  std::string user_name;
};
shell::Json to_json(const EnrollmentInfo& info);
// The exact body of the session-information request.
inline constexpr const char* kSessionInfoBody = R"({"jsonrpc":"2.0","method":"call","params":{}})";
// The user's name from a session-information reply; empty for anything else.
std::string session_user_name(std::string_view body);

// The reason code of an accepted status check, or the failure text.
support::Result<std::string> parse_device_config_reply(std::string_view body);

// The answer of check_enrollment_status, in the order of its JSON keys.
struct DeviceStatus {
  std::string state;
  std::string message;
  std::string reason;
  bool operator==(const DeviceStatus&) const = default;
};
DeviceStatus idle_device_status();
// From the reason code of an accepted check, or why the check failed: a refused key (401) is
// pending, a failure of the network offline, anything else an error.
DeviceStatus device_status_view(const core::RequestResult<std::string>& polled);
shell::Json to_json(const DeviceStatus& status);

}  // namespace agent
