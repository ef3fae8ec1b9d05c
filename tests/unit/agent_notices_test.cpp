#include <gtest/gtest.h>

#include <utility>

#include "agent/agent_notices.h"

namespace {

using namespace agent;

CapturePolicy with_reason(const char* reason, bool capture_now) {
  CapturePolicy p;
  p.reason = reason;
  p.capture_now = capture_now;
  return p;
}

TEST(PolicyNotice, ReasonsAndTheirKeys) {
  struct Case {
    const char* reason;
    bool capture_now;
    const char* key;  // nullptr: no notice
    const char* title;
  } cases[] = {
      {"ok", true, "capturing", "QEL — الالتقاط الدوري نشط"},
      {"ok", false, nullptr, nullptr},
      {"no_policy", false, "no_policy", "QEL — لا توجد سياسة التقاط"},
      {"no_consent", false, "no_consent", "QEL — لا توجد موافقة نشطة"},
      {"no_active_consent", true, "no_consent", "QEL — لا توجد موافقة نشطة"},
      {"consent_withdrawn", false, "consent_withdrawn", "QEL — موافقتك مسحوبة"},
      {"consent_expired", false, "consent_expired", "QEL — انتهت مدة موافقتك"},
      {"policy_changed", false, "policy_changed", "QEL — بطلت موافقتك بتغيّر السياسة"},
      {"OK", true, nullptr, nullptr},
      {"No_policy", false, nullptr, nullptr},
      {"", true, nullptr, nullptr},
      {"not_checked_in", false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto n = policy_notice(with_reason(c.reason, c.capture_now));
    if (!c.key) {
      EXPECT_FALSE(n) << c.reason;
      continue;
    }
    ASSERT_TRUE(n) << c.reason;
    EXPECT_EQ(n->key, c.key);
    EXPECT_EQ(n->title, c.title);
    EXPECT_FALSE(n->body.empty());
  }
  EXPECT_EQ(policy_notice(with_reason("ok", true))->body, "يعمل أثناء حضورك المفتوح فقط.");
}

core::RequestFailure refused(const char* body) { return core::RequestFailure::http(401, body); }

TEST(PollFailure, RefusalsByCode) {
  struct Case {
    core::RequestFailure failure;
    const char* text;  // as logged
    const char* reason;
    const char* title_text;
    const char* key;
  } cases[] = {
      {refused(R"({"reason":"pending_approval"})"), "http 401 reason=pending_approval", "pending_approval",
       "الجهاز بانتظار اعتماد HR", "unauth:pending_approval"},
      {refused(R"({"reason":"no_key"})"), "http 401 reason=no_key", "no_key", "مفتاح الجهاز غير معروف على الخادم",
       "unauth:no_key"},
      {refused(R"({"reason":"unknown_key"})"), "http 401 reason=unknown_key", "unknown_key",
       "مفتاح الجهاز غير معروف على الخادم", "unauth:unknown_key"},
      {refused(R"({"reason":"device_revoked"})"), "http 401 reason=device_revoked", "device_revoked",
       "الجهاز ملغى — لا التقاط", "unauth:device_revoked"},
      {refused(R"({"reason":"ip_not_allowed"})"), "http 401 reason=ip_not_allowed", "ip_not_allowed",
       "عنوان الشبكة غير مسموح لهذا الجهاز", "unauth:ip_not_allowed"},
      {refused(R"({"ok":false,"reason":"device_inactive"})"), "http 401 reason=device_inactive", "device_inactive",
       "سجل الجهاز مؤرشف على الخادم", "unauth:device_inactive"},
      {refused(R"({"reason":"  device_inactive \n"})"), "http 401 reason=  device_inactive \n", "device_inactive",
       "سجل الجهاز مؤرشف على الخادم", "unauth:device_inactive"},
      {refused(R"({"reason":"Pending_Approval"})"), "http 401 reason=Pending_Approval", "Pending_Approval",
       "الجهاز غير مصرّح له حالياً", "unauth:Pending_Approval"},
      {refused(""), "http 401", "unauthorized", "الجهاز غير مصرّح له حالياً", "unauth:"},
      {refused("<html>401</html>"), "http 401", "unauthorized", "الجهاز غير مصرّح له حالياً", "unauth:"},
      {refused(R"({"reason":""})"), "http 401", "unauthorized", "الجهاز غير مصرّح له حالياً", "unauth:"},
      {refused(R"({"reason":"  "})"), "http 401 reason=  ", "unauthorized", "الجهاز غير مصرّح له حالياً", "unauth:"},
  };
  for (const auto& c : cases) {
    const PollFailure f = describe_poll_failure(c.failure);
    ASSERT_TRUE(f.refused) << c.text;
    EXPECT_EQ(f.status.enabled, true);
    EXPECT_EQ(f.status.last_reason, std::optional<std::string>(c.reason)) << c.text;
    EXPECT_EQ(f.status.last_error, std::optional<std::string>(c.title_text)) << c.text;
    ASSERT_TRUE(f.notice);
    EXPECT_EQ(f.notice->key, c.key);
    EXPECT_EQ(f.notice->title, std::string("QEL — ") + c.title_text);
    EXPECT_EQ(f.blocked_line, std::string("الاستطلاع مرفوض: ") + c.text + " · يُعرض للموظف: " + c.title_text);
  }
  EXPECT_EQ(describe_poll_failure(refused(R"({"reason":"pending_approval"})")).notice->body,
            "سجّلت هذا الجهاز؛ يبدأ الالتقاط بعد اعتماد HR له.");
}

TEST(PollFailure, OtherFailuresKeepTheReasonAndRaiseNoNotice) {
  using core::RequestFailure;
  const std::pair<RequestFailure, const char*> cases[] = {
      {RequestFailure::http(403, R"({"reason":"device_revoked"})"), "http 403 reason=device_revoked"},
      {RequestFailure::transport("Weird server reply"), "network: Weird server reply"},
      {RequestFailure::other("config not ok: {}"), "config not ok: {}"},
      {RequestFailure::http(500, ""), "http 500"},
      // A text that reads like a refusal is none: only the server's 401 refuses the key.
      {RequestFailure::other("http 401 reason=no_key"), "http 401 reason=no_key"},
      {RequestFailure::transport("http 401"), "network: http 401"},
  };
  for (const auto& [failure, text] : cases) {
    const PollFailure f = describe_poll_failure(failure);
    EXPECT_FALSE(f.refused) << text;
    EXPECT_FALSE(f.notice) << text;
    EXPECT_EQ(f.status, (StatusUpdate{.enabled = true, .last_error = std::string(text)})) << text;
    EXPECT_EQ(f.blocked_line, std::string("الاستطلاع فشل (ليس رفض صلاحية): ") + text);
  }
}

TEST(NoticeMemory, ShowsEachStateOncePerChange) {
  NoticeMemory memory;
  const Notice capturing = *policy_notice(with_reason("ok", true));
  const Notice no_policy = *policy_notice(with_reason("no_policy", false));
  const Notice refusal = *describe_poll_failure(refused(R"({"reason":"pending_approval"})")).notice;
  const Notice no_consent = *policy_notice(with_reason("no_consent", false));
  const Notice no_active = *policy_notice(with_reason("no_active_consent", false));
  struct Step {
    const Notice* notice;
    bool shown;
  } steps[] = {
      {&capturing, true}, {&capturing, false}, {&no_policy, true}, {&capturing, true},  {&refusal, true},
      {&refusal, false},  {&capturing, true},  {&refusal, true},   {&no_consent, true}, {&no_active, false},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i)
    EXPECT_EQ(memory.take(*steps[i].notice), steps[i].shown) << "step " << i << " " << steps[i].notice->key;
  EXPECT_EQ(memory.shown_notice_key(), "no_consent");
}

TEST(StatusLine, FillsInOrderWithPlaceholders) {
  EXPECT_EQ(status_line(with_reason("ok", true), 12, 3, 1, "upload http 503"),
            "حيّ · السبب=ok · التقاط_الآن=true · مرفوع=12 · طابور=3 · أُسقط=1 · خطأ=upload http 503");
  EXPECT_EQ(status_line(with_reason("", false), 0, 0, 0, ""),
            "حيّ · السبب=? · التقاط_الآن=false · مرفوع=0 · طابور=0 · أُسقط=0 · خطأ=—");
}

TEST(AcceptedPoll, ClearsTheErrorAndRecordsTheReason) {
  EXPECT_EQ(accepted_poll_status(with_reason("no_policy", false), "2024-01-02 03:04:05"),
            (StatusUpdate{.enabled = true,
                          .last_reason = "no_policy",
                          .last_config_poll = "2024-01-02 03:04:05",
                          .last_error = ""}));
}

}  // namespace
