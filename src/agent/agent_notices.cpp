#include "agent/agent_notices.h"

#include <array>

#include "agent/agent_loop_texts.h"

namespace agent {
namespace {

struct PolicyNoticeRow {
  std::string_view reason;
  std::string_view key;
  std::string_view title;
  std::string_view body;
};

// "ok" raises its notice only while capture is on (checked by the caller).
constexpr std::array<PolicyNoticeRow, 7> kPolicyNotices{{
    {"ok", "capturing", "QEL — الالتقاط الدوري نشط", "يعمل أثناء حضورك المفتوح فقط."},
    {"no_policy", "no_policy", "QEL — لا توجد سياسة التقاط", "لم تُسنَد سياسة لهذا الموظف بعد."},
    {"no_consent", "no_consent", "QEL — لا توجد موافقة نشطة", "توقّف الالتقاط. امنح موافقتك من بوابة الموظف لاستئنافه."},
    {"no_active_consent", "no_consent", "QEL — لا توجد موافقة نشطة",
     "توقّف الالتقاط. امنح موافقتك من بوابة الموظف لاستئنافه."},
    {"consent_withdrawn", "consent_withdrawn", "QEL — موافقتك مسحوبة",
     "توقّف الالتقاط لأنك سحبت موافقتك. هذا حقّك ولا أثر له."},
    {"consent_expired", "consent_expired", "QEL — انتهت مدة موافقتك", "انتهت صلاحية موافقتك — جدّدها من بوابة الموظف."},
    {"policy_changed", "policy_changed", "QEL — بطلت موافقتك بتغيّر السياسة",
     "تغيّرت بنود سياسة الالتقاط بعد منح موافقتك، فبطلت قانونياً. امنح موافقة جديدة من بوابة الموظف."},
}};

struct RefusalRow {
  std::string_view code;
  std::string_view title_text;
  std::string_view body;
};

constexpr std::array<RefusalRow, 6> kRefusals{{
    {"no_key", "مفتاح الجهاز غير معروف على الخادم",
     "لم يعد هذا المفتاح مسجّلاً — أعد تسجيل الجهاز من «تسجيل هذا الجهاز…»."},
    {"unknown_key", "مفتاح الجهاز غير معروف على الخادم",
     "لم يعد هذا المفتاح مسجّلاً — أعد تسجيل الجهاز من «تسجيل هذا الجهاز…»."},
    {"device_revoked", "الجهاز ملغى — لا التقاط",
     "أُلغي اعتماد هذا الجهاز. الأغلب أن موافقتك بطلت بتغيّر بنود السياسة: امنح موافقة جديدة من بوابة الموظف، ثم "
     "اطلب من الموارد البشرية اعتماد الجهاز مجدداً."},
    {"ip_not_allowed", "عنوان الشبكة غير مسموح لهذا الجهاز",
     "قائمة العناوين المسموحة على سجل الجهاز تمنع اتصالك الحالي."},
    {"device_inactive", "سجل الجهاز مؤرشف على الخادم", "أرشف أحدٌ سجل هذا الجهاز — راجع الموارد البشرية."},
    {"pending_approval", "الجهاز بانتظار اعتماد HR", "سجّلت هذا الجهاز؛ يبدأ الالتقاط بعد اعتماد HR له."},
}};
constexpr RefusalRow kOtherRefusal{"", "الجهاز غير مصرّح له حالياً",
                                   "رفض الخادم مفتاح الجهاز. راجع الموارد البشرية أو أعد التسجيل."};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<Notice> policy_notice(const CapturePolicy& policy) {
  if (policy.reason == "ok" && !policy.capture_now) return std::nullopt;
  for (const auto& row : kPolicyNotices)
    if (row.reason == policy.reason) return Notice{std::string(row.key), std::string(row.title), std::string(row.body)};
  return std::nullopt;
}

std::string refusal_code(const core::RequestFailure& failure) {
  return std::string(trim(core::server_reason(failure)));
}

Refusal refusal_for(std::string_view code) {
  const RefusalRow* row = &kOtherRefusal;
  for (const auto& r : kRefusals)
    if (r.code == code) {
      row = &r;
      break;
    }
  return Refusal{std::string(code), std::string(row->title_text), std::string(row->body)};
}

Notice refusal_notice(const Refusal& refusal) {
  return Notice{texts::fill(texts::kRefusalKey, refusal.code), texts::fill(texts::kNoticeTitle, refusal.title_text),
                refusal.body};
}

PollFailure describe_poll_failure(const core::RequestFailure& failure) {
  const std::string failure_text = core::describe_request_error(failure);
  PollFailure out;
  out.refused = failure.is_status(401);
  out.status.enabled = true;
  if (out.refused) {
    const Refusal refusal = refusal_for(refusal_code(failure));
    out.status.last_error = refusal.title_text;
    out.status.last_reason = refusal.code.empty() ? std::string(texts::kUnauthorizedReason) : refusal.code;
    out.notice = refusal_notice(refusal);
    out.blocked_line = texts::fill(texts::kBlockedRefused, failure_text, refusal.title_text);
  } else {
    out.status.last_error = failure_text;
    out.blocked_line = texts::fill(texts::kBlockedFailed, failure_text);
  }
  return out;
}

StatusUpdate accepted_poll_status(const CapturePolicy& policy, std::string poll_time) {
  StatusUpdate u;
  u.enabled = true;
  u.last_reason = policy.reason;
  u.last_config_poll = std::move(poll_time);
  u.last_error = std::string();
  return u;
}

std::string status_line(const CapturePolicy& policy, std::uint64_t uploaded, std::uint64_t queued,
                        std::uint64_t dropped, std::string_view last_error) {
  return texts::fill(texts::kStatusLine, policy.reason.empty() ? std::string_view("?") : policy.reason,
                     policy.capture_now ? "true" : "false", std::to_string(uploaded), std::to_string(queued),
                     std::to_string(dropped), last_error.empty() ? std::string_view("—") : last_error);
}

bool NoticeMemory::take(const Notice& notice) {
  if (notice.key == shown_notice_key_) return false;
  shown_notice_key_ = notice.key;
  return true;
}

}  // namespace agent
