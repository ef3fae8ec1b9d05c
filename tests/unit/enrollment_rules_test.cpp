// The rules of enrolment as tables: the session cookie, the fingerprint's sources, device names,
// the server's reply shapes and what the pages are answered.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "agent/enrollment_rules.h"
#include "manifest/identity.h"

namespace {

using agent::DeviceStatus;
using shell::Json;
namespace T = agent::enroll_texts;
using opt = std::optional<std::string>;

// cookie_value splits the header at semicolons, trims the pieces and looks for the exact,
// case-sensitive name session_id. In "frontend_lang=ar; session_id= x1 ; tz=Asia/Riyadh" the
// second piece matches and its value is trimmed to "x1". A value that is empty or blank counts as
// no session and gives nullopt, never an empty string, so a caller has one case to test for.
TEST(EnrollmentRules, SessionCookieValue) {
  struct Case {
    const char* header;
    opt value;
  } cases[] = {
      {"session_id=abc", "abc"},
      {"frontend_lang=ar; session_id= x1 ; tz=Asia/Riyadh", "x1"},
      {"  session_id=v  ", "v"},
      {"session_id=", std::nullopt},
      {"session_id=   ", std::nullopt},
      {"session_id=; session_id=second", "second"},  // the first piece with a value wins
      {"session_id_x=1", std::nullopt},
      {"xsession_id=1", std::nullopt},
      {"SESSION_ID=1", std::nullopt},
      {"session_id", std::nullopt},
      {"", std::nullopt},
      {";;;", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::cookie_value(c.header), c.value) << c.header;

  // The opposite direction: pairs are joined with "; " in the order given, and an empty list gives
  // an empty string, not a lone separator.
  EXPECT_EQ(agent::cookie_header({{"frontend_lang", "ar"}, {"session_id", "s1"}}), "frontend_lang=ar; session_id=s1");
  EXPECT_EQ(agent::cookie_header({}), "");
}

// Pins where the two halves of the fingerprint come from. The first row's digest is also expected
// by EnrolsWithTheSessionAndStoresTheKeyProtected, which sets COMPUTERNAME=DESK-7 and
// USERNAME=omar, so a change to the hashing breaks both tests.
TEST(EnrollmentRules, FingerprintSources) {
  struct Case {
    // Filled by position: the host is the first of entries one, two and five that is set; the user
    // is the first of entries three and four, else the empty string. In the second row entries one
    // and three are missing, so "desk.lan" and "omar" are taken.
    agent::MachineNames names;
    // The digests are written out instead of computed, because a fingerprint has to stay the same
    // between releases: the enrolment form identifies the machine by it.
    std::string host, user, digest;
  } cases[] = {
      {{"DESK-7", "desk.lan", "omar", "root", "sysbox"},
       "DESK-7",
       "omar",
       "5073fa660aa0dc253f718c94af28861d496687045b34870a7a59dcb0e512132e"},
      {{std::nullopt, "desk.lan", std::nullopt, "omar", "sysbox"},
       "desk.lan",
       "omar",
       "3c7cd9de966aa05c8e9438e25fd34b388fdf422e223b70cb37b303792ce89c8f"},
      // neither variable: the system's host name, so two machines of one user differ
      {{std::nullopt, std::nullopt, std::nullopt, "u2", "sysbox"},
       "sysbox",
       "u2",
       "73fe32d18e65ebe7b1a6617ee1d79aeb3ab3cdc12211786c75799271d9ed9ac0"},
      // a variable that is set counts even when empty, and is not trimmed
      {{"", "desk.lan", "", "omar", "sysbox"},
       "",
       "",
       "cbe5cfdf7c2118a9c3d78ef1d684f3afa089201352886449a06a6511cfef74a7"},
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "box"},
       "box",
       "",
       "3ce3616b1084a3d3ea0d6703b98e9748af5275f457a3e6a2b1da591255b7d9a7"},
  };
  // Host and user are checked before the digest, so a failing row shows whether the choice of
  // names or the hashing went wrong.
  for (const auto& c : cases) {
    EXPECT_EQ(agent::fingerprint_host(c.names), c.host);
    EXPECT_EQ(agent::fingerprint_user(c.names), c.user);
    EXPECT_EQ(agent::machine_fingerprint(c.names), c.digest) << c.host << "|" << c.user;
  }
  // The names of the machine running the test are unknown here, so only the length of the digest
  // and, on the next line, its repeatability can be checked.
  EXPECT_EQ(agent::compute_machine_fingerprint().size(), 64u);
  EXPECT_EQ(agent::compute_machine_fingerprint(), agent::compute_machine_fingerprint());
}

// The name is the first usable one of: what the user typed, the stored name, COMPUTERNAME, the
// built-in default. The first two are trimmed and skipped when blank. COMPUTERNAME is skipped only
// when it is not set, and line breaks and tabs each become one space, so "x\r\ny" gets two.
TEST(EnrollmentRules, DeviceNames) {
  struct Case {
    const char* given;
    const char* stored;
    opt computername;
    std::string name;  // empty `error` means it is accepted
    std::string error;
  } cases[] = {
      {"  مكتب ٣  ", "old", "PC", "مكتب ٣", ""},
      {"   ", " stored-name ", "PC", "stored-name", ""},
      {"", "", "PC-42", "PC-42", ""},
      {"", "", "", "", ""},  // COMPUTERNAME set but empty: the empty name
      {"", "", std::nullopt, T::kDefaultDeviceName, ""},
      {"a\nb\tc", "", std::nullopt, "a b c", ""},  // no line of the log can be forged
      {"", "x\r\ny", std::nullopt, "x  y", ""},
  };
  for (const auto& c : cases) {
    auto got = agent::enrolment_device_name(c.given, c.stored, c.computername);
    // ASSERT, because the next line dereferences the result, which holds no name after a refusal.
    ASSERT_TRUE(got) << c.given;
    EXPECT_EQ(*got, c.name) << c.given << "/" << c.stored;
  }
  // The letter takes two bytes in UTF-8, so these 60 characters are 120 bytes. Their acceptance
  // shows that the limit counts characters; one more is an error, not a silent cut.
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "ج";
  EXPECT_TRUE(agent::enrolment_device_name(sixty, "", std::nullopt));
  EXPECT_EQ(agent::enrolment_device_name(sixty + "x", "", std::nullopt).error(), T::kNameTooLong);

  // The same order without a typed name: the trimmed stored name wins over COMPUTERNAME, and with
  // neither the default text is used.
  EXPECT_EQ(agent::default_device_name(" n ", "PC"), "n");
  EXPECT_EQ(agent::default_device_name(" ", std::nullopt), "جهاز QEL");
}

TEST(EnrollmentRules, FormBody) {
  // The letter is sent as its UTF-8 bytes D8 AC, a space as "+", and "&" as %26, since a bare one
  // would start a new field. "~" stays as it is. The version comes from the manifest, so a new
  // release does not break the test.
  EXPECT_EQ(agent::enrolment_form("ab12", "ج & b~"),
            std::string("machine_fingerprint=ab12&device_name=%D8%AC+%26+b~&agent_version=qel-desktop-") +
                manifest::kVersion);
}

// A success needs "ok" to be the JSON value true, so 1 and "true" are failures, and a usable key.
// A key with a line break is refused because it is later sent as a header, where it would begin a
// second one. A body that is not JSON is taken for the login page, while JSON of the wrong shape
// is an unknown server error.
TEST(EnrollmentRules, EnrolmentReplyShapes) {
  // Stands for "no id" in the table. It cannot simply be any negative number, because the row with
  // device_id -3 expects that id to come through.
  constexpr std::int64_t kNoId = -999;
  // An id that is not a 64-bit integer becomes 0 without failing the reply: "7", 1.5 and
  // 9223372036854775808, one above the largest value, all do. The server's error text is cut at
  // 300 characters plus an ellipsis and wrapped in U+2068 and U+2069; an empty one stays empty,
  // without marks.
  struct Case {
    std::string body;
    std::string key_or_error;  // the key of a success, else the error text
    std::int64_t id;           // kNoId for a failure
    // Only a literal false lifts the wait for approval; a missing flag or the string "no" leaves
    // it true. Failure rows fill this in but it is not compared for them.
    bool needs_approval;
  } cases[] = {
      {R"({"ok":true,"api_key":"K1","device_id":41,"needs_approval":false})", "K1", 41, false},
      {R"({"ok":true,"api_key":"K2","device_id":7})", "K2", 7, true},  // no flag: waiting for approval
      {R"({"ok":true,"api_key":"K","device_id":"7","needs_approval":"no"})", "K", 0, true},
      {R"({"ok":true,"api_key":"K","device_id":1.5})", "K", 0, true},
      {R"({"ok":true,"api_key":"K","device_id":9223372036854775808})", "K", 0, true},
      {R"({"ok":true,"api_key":"K","device_id":-3,"extra":[1]})", "K", -3, true},
      {R"({"ok":true,"api_key":""})", T::kNoKeyReturned, kNoId, true},
      {R"({"ok":true,"api_key":42})", T::kNoKeyReturned, kNoId, true},
      {R"({"ok":true,"api_key":"K\r\nX-Other: 1"})", T::kNoKeyReturned, kNoId, true},
      {R"({"ok":true})", T::kNoKeyReturned, kNoId, true},
      // The server's words, isolated: its direction marks end with it.
      {R"({"ok":"true","api_key":"K","error":"هذا الجهاز مسجّل باسم موظف آخر"})",
       "\u2068هذا الجهاز مسجّل باسم موظف آخر\u2069", kNoId, true},
      {R"({"ok":false,"error":"<b>x</b> \u202Eabc"})", "\u2068<b>x</b> \u202Eabc\u2069", kNoId, true},
      {R"({"ok":false,"error":")" + std::string(400, 'e') + R"("})", "\u2068" + std::string(300, 'e') + "\u2026\u2069",
       kNoId, true},
      {R"({"ok":false,"error":""})", "", kNoId, true},
      {R"({"ok":false,"error":{"m":1}})", T::kUnknownServerError, kNoId, true},
      {R"({"ok":1,"api_key":"K"})", T::kUnknownServerError, kNoId, true},
      {R"([true])", T::kUnknownServerError, kNoId, true},
      {"<!DOCTYPE html><title>Login</title>", T::kNotLoggedIn, kNoId, true},
      {"", T::kNotLoggedIn, kNoId, true},
  };
  // A key of 1025 characters is treated like a missing one; it is not shortened.
  const std::string long_key = R"({"ok":true,"api_key":")" + std::string(1025, 'k') + R"("})";
  EXPECT_EQ(agent::parse_enrolment_reply(long_key).error(), T::kNoKeyReturned);
  for (const auto& c : cases) {
    auto r = agent::parse_enrolment_reply(c.body);
    // Failure rows end here, since there is no value to read behind a failed result.
    if (c.id == kNoId) {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), c.key_or_error) << c.body;
      continue;
    }
    // The error text is read only when the assertion fails, so asking a successful result for it
    // does not happen.
    ASSERT_TRUE(r) << c.body << ": " << r.error();
    EXPECT_EQ(r->key, c.key_or_error);
    EXPECT_EQ(r->device_id, c.id) << c.body;
    EXPECT_EQ(r->needs_approval, c.needs_approval) << c.body;
  }
}

TEST(EnrollmentRules, AnswersKeepTheirKeyOrderAndNeverTheKey) {
  const auto waiting = agent::enroll_result({"SECRET", 41, true});
  // The dumps are compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(agent::to_json(waiting).dump(),
            Json({{"ok", true},
                  {"device_id", 41},
                  {"needs_approval", true},
                  {"message", "تم تسجيل الجهاز (#41) — بانتظار اعتماد قسم الموارد البشرية."}})
                .dump());
  EXPECT_EQ(agent::enroll_result({"SECRET", 7, false}).message, "تم تسجيل الجهاز (#7) ومُعتمد — جاهز للالتقاط.");
  // The key is the first value handed to enroll_result, so this shows that it is dropped on the
  // way to the page.
  EXPECT_EQ(agent::to_json(waiting).dump().find("SECRET"), std::string::npos);

  // Filled by position, in the order of the keys below: true, false, true become logged_in,
  // has_key and agent_enabled. Reordering the fields would swap answers without a compile error.
  agent::EnrollmentInfo info{true, false, true, "PC", "0123456789", "https://erp.qelvora-group.test/", "سارة"};
  EXPECT_EQ(agent::to_json(info).dump(),
            R"({"logged_in":true,"has_key":false,"agent_enabled":true,"suggested_name":"PC",)"
            R"("fingerprint_short":"0123456789","server_url":"https://erp.qelvora-group.test/","user_name":"سارة"})");
  EXPECT_EQ(agent::to_json(DeviceStatus{"idle", "m", ""}).dump(), R"({"state":"idle","message":"m","reason":""})");
  // The body is the JSON-RPC call that InformationForThePages compares in full: 17 bytes up to the
  // first comma, 16 to the second and 12 for the rest.
  EXPECT_EQ(std::string(agent::kSessionInfoBody).size(), 45u);
}

// The display name is used if it is a string with something other than blanks, then the username,
// then the empty string. No shape is an error, because the name is only decoration for the page.
TEST(EnrollmentRules, SessionUserName) {
  struct Case {
    const char* body;
    const char* name;
  } cases[] = {
      {R"({"result":{"name":"سارة","username":"s@x"}})", "سارة"},
      {R"({"result":{"name":"  Omar ","username":"o@x"}})", "  Omar "},  // kept as it is
      {R"({"result":{"name":"  ","username":"o@x"}})", "o@x"},
      {R"({"result":{"name":false,"username":""}})", ""},
      {R"({"result":{"username":7}})", ""},
      {R"({"result":null})", ""},
      {R"({"error":{"message":"Session expired"}})", ""},
      {R"(["result"])", ""},
      {"<html>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::session_user_name(c.body), c.name) << c.body;
}

TEST(EnrollmentRules, DeviceStatusStates) {
  using R = core::RequestResult<std::string>;
  using core::Fail;
  using core::RequestFailure;
  // The last field of the wanted status is the raw reason: the server's code after a successful
  // poll, the failure's text otherwise. An unfamiliar code in a successful poll still means
  // approved.
  struct Case {
    R polled;
    DeviceStatus want;
  } cases[] = {
      {R("ok"), {"approved", T::kApprovedStatus, "ok"}},
      {R("consent_withdrawn"), {"approved", T::kApprovedStatus, "consent_withdrawn"}},
      {R("no_consent"), {"approved", T::kApprovedStatus, "no_consent"}},  // only the exact code counts
      {R(""), {"approved", T::kApprovedStatus, ""}},
      {R("no_policy"), {"no_policy", T::kNoPolicyStatus, "no_policy"}},
      {R("no_active_consent"), {"no_consent", T::kNoConsentStatus, "no_active_consent"}},
      {Fail(RequestFailure::http(401, R"({"reason":"pending_approval"})")),
       {"pending", T::kPendingStatus, "http 401 reason=pending_approval"}},
      {Fail(RequestFailure::http(401, "")), {"pending", T::kPendingStatus, "http 401"}},
      {Fail(RequestFailure::http(403, R"({"reason":"device_revoked"})")),
       {"error", "خطأ من الخادم: http 403 reason=device_revoked", "http 403 reason=device_revoked"}},
      {Fail(RequestFailure::transport("Weird server reply")),
       {"offline", T::kOfflineStatus, "network: Weird server reply"}},
      {Fail(RequestFailure::other("config not ok")), {"error", "خطأ من الخادم: config not ok", "config not ok"}},
      // Only the server's own 401 and a failure of the network count, not a text that reads as one.
      {Fail(RequestFailure::other("http 401")), {"error", "خطأ من الخادم: http 401", "http 401"}},
      {Fail(RequestFailure::other("network: down")), {"error", "خطأ من الخادم: network: down", "network: down"}},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::device_status_view(c.polled), c.want) << c.want.reason;
  EXPECT_EQ(agent::idle_device_status(), (DeviceStatus{"idle", "لم يُسجَّل هذا الجهاز بعد.", ""}));

  using Text = support::Result<std::string>;
  // "ok" must be the JSON value true here too. A reason that is missing or not a string reads as
  // "ok", while an empty one is kept and shown as approved by the table above.
  struct Reply {
    const char* body;
    Text reason;
  } replies[] = {
      {R"({"ok":true,"reason":"no_policy"})", Text("no_policy")},
      {R"({"ok":true,"reason":""})", Text("")},
      {R"({"ok":true,"reason":5})", Text("ok")},
      {R"({"ok":true})", Text("ok")},
      {R"({"ok":false,"reason":"no_policy"})", support::Err("config not ok")},
      {R"({"ok":"true"})", support::Err("config not ok")},
  };
  for (const auto& r : replies) EXPECT_EQ(agent::parse_device_config_reply(r.body), r.reason) << r.body;
  auto html = agent::parse_device_config_reply("<html>");
  ASSERT_FALSE(html);
  // The rest of the message is the JSON library's own wording, so only a fragment is looked for.
  EXPECT_NE(html.error().find("parse error"), std::string::npos) << html.error();
}

}  // namespace
