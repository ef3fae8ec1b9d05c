// The fake company server that other unit tests talk to: scripted replies, records, reset.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "support/fake_server.h"

namespace {

// What one request came back with. The status stays 0 if no HTTP reply arrived.
struct Fetched {
  long status = 0;
  std::string body;
};

// libcurl's write callback. A reply may arrive in several pieces without a terminating zero, so
// each is appended by length. Returning fewer bytes than were handed in would make libcurl abort
// the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Sends one POST and waits for the reply. The default header acts as an enrolled device; passing
// {} sends no key at all. Redirects are not followed, as libcurl leaves that off, so a test can
// see a 303 itself.
Fetched post(const std::string& url, const std::string& body,
             std::vector<std::string> header_lines = {"X-Device-Key: k-123"}) {
  Fetched f;
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  // libcurl copies the line and returns the head of the list, which has to be kept because the
  // first call creates it.
  for (const auto& line : header_lines) headers = curl_slist_append(headers, line.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // An empty string switches proxies off, including those named in the environment.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5000L);
  // libcurl keeps only the pointer, so the body must live until the transfer is over. The explicit
  // size below also covers bodies that contain zero bytes.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &f.body);
  // EXPECT and not ASSERT, so the list and the handle are still freed after a failure.
  EXPECT_EQ(curl_easy_perform(h), CURLE_OK);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &f.status);
  // The header list is not copied by the handle, so it is freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return f;
}

// A scripted reply wins for as many requests as its "times" says; after that the route answers as
// it would without a script. Both requests are recorded, also the one that got a 404.
TEST(FakeServer, ScriptedReplyIsServedAndTheRequestRecorded) {
  auto server = testsupport::FakeServer::start();
  ASSERT_TRUE(server);

  server->script({{"method", "POST"}, {"path", "/qel/x"}, {"status", 201}, {"json", {{"ok", true}}}, {"times", 1}});
  Fetched first = post(server->base_url() + "/qel/x?agent_version=1", "hello");
  EXPECT_EQ(first.status, 201);
  EXPECT_EQ(nlohmann::json::parse(first.body), nlohmann::json({{"ok", true}}));

  // The script was for one reply only; the route has no built-in answer.
  Fetched second = post(server->base_url() + "/qel/x", "");
  EXPECT_EQ(second.status, 404);
  EXPECT_EQ(nlohmann::json::parse(second.body), nlohmann::json({{"error", "not scripted"}}));

  auto records = server->requests("/qel/x");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["method"], "POST");
  EXPECT_EQ(records[0]["path"], "/qel/x");
  // The query is kept apart from the path, so requests() finds both records under "/qel/x".
  EXPECT_EQ(records[0]["query"], "agent_version=1");
  EXPECT_EQ(records[0]["host"], "127.0.0.1");
  EXPECT_EQ(records[0]["headers"]["x-device-key"], "k-123");
  // Base64 of "hello"; bodies are stored this way so that binary uploads survive in JSON.
  EXPECT_EQ(records[0]["body_base64"], "aGVsbG8=");
  EXPECT_LT(records[0]["seq"].get<int>(), records[1]["seq"].get<int>());
  EXPECT_TRUE(server->requests("/other").empty());

  server->reset();
  EXPECT_TRUE(server->requests().empty());
}

// The device routes have built-in answers, which device() changes setting by setting until
// reset().
TEST(FakeServer, DeviceRoutesFollowTheirScriptAndRecordMultipartParts) {
  auto server = testsupport::FakeServer::start();
  ASSERT_TRUE(server);
  const std::string config = server->base_url() + "/qel/screenshot/config";
  const std::string upload = server->base_url() + "/qel/screenshot/upload";

  EXPECT_EQ(nlohmann::json::parse(post(config, "").body)["ok"], true);
  Fetched no_key = post(config, "", {});
  EXPECT_EQ(no_key.status, 401);
  EXPECT_EQ(nlohmann::json::parse(no_key.body)["reason"], "no_key");

  // A refusal applies to the device routes in general, here to the heartbeat, and uses 401 when no
  // status is given.
  server->device({{"refuse", {{"reason", "device_revoked"}}}});
  Fetched refused = post(server->base_url() + "/qel/screenshot/heartbeat", "");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(nlohmann::json::parse(refused.body), nlohmann::json({{"ok", false}, {"reason", "device_revoked"}}));

  // null removes the refusal, which would otherwise answer the uploads below as well.
  server->device({{"refuse", nullptr}, {"fail_upload", {{"status", 503}, {"times", 1}}}});
  const std::vector<std::string> multipart = {"X-Device-Key: k-123", "Content-Type: multipart/form-data; boundary=BB"};
  // Written out by hand so that every byte is known. The boundary in the body must match the one
  // in the header, and the last one ends with two more dashes.
  const std::string body =
      "--BB\r\nContent-Disposition: form-data; name=\"capture_ts\"\r\n\r\n2024-01-02 03:04:05\r\n"
      "--BB\r\nContent-Disposition: form-data; name=\"image\"; filename=\"shot.jpg\"\r\n"
      "Content-Type: image/jpeg\r\n\r\nJPEG\r\n--BB--\r\n";
  EXPECT_EQ(post(upload, body, multipart).status, 503);
  EXPECT_EQ(post(upload, body, multipart).status, 200);  // the failure was for one upload
  // Bytes after the closing boundary make the form malformed. The server answers 400 but still
  // records the request, with multipart_error.
  EXPECT_EQ(post(upload, body + "extra", multipart).status, 400);

  auto records = server->requests("/qel/screenshot/upload");
  ASSERT_EQ(records.size(), 3u);
  // The second record, the upload that succeeded. The timestamp is 19 bytes; the part with a file
  // name has a null "value" and is to be read from its base64.
  EXPECT_EQ(records[1]["parts"],
            nlohmann::json::parse(R"([{"name":"capture_ts","filename":null,"content_type":null,"size":19,
              "body_base64":"MjAyNC0wMS0wMiAwMzowNDowNQ==","value":"2024-01-02 03:04:05"},
              {"name":"image","filename":"shot.jpg","content_type":"image/jpeg","size":4,
              "body_base64":"SlBFRw==","value":null}])"));
  EXPECT_TRUE(records[2].contains("multipart_error"));

  // A reset brings the default policy back.
  server->device({{"policy", {{"ok", true}, {"capture_now", true}}}});
  // Without the reset the policy just set would still answer with capture_now true.
  server->reset();
  EXPECT_EQ(nlohmann::json::parse(post(config, "").body)["capture_now"], false);
}

// The enrolment as the server does it: the session decides who enrols, the key it issues waits
// for approval, and then answers with whatever reason the test gives that device.
TEST(FakeServer, EnrolmentIssuesKeysWhoseStateTheTestSets) {
  auto server = testsupport::FakeServer::start();
  ASSERT_TRUE(server);
  const std::string enroll = server->base_url() + "/qel/screenshot/enroll";
  const std::string config = server->base_url() + "/qel/screenshot/config";
  // As long as a real fingerprint, 64 characters; two different ones stand for two machines.
  const std::string fp(64, 'a'), other_fp(64, 'b');
  const std::string form = "machine_fingerprint=" + fp + "&device_name=desk&agent_version=qel-desktop-0.5.6";

  Fetched anonymous = post(enroll, form, {"Cookie: session_id=stale"});
  EXPECT_EQ(anonymous.status, 303) << "a stale session goes to the login form";

  const std::string sid = server->login_session();
  ASSERT_FALSE(sid.empty());
  const std::vector<std::string> cookie = {"Cookie: frontend_lang=ar; session_id=" + sid};
  auto first = nlohmann::json::parse(post(enroll, form, cookie).body);
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(first["device_id"], 41);
  EXPECT_EQ(first["needs_approval"], true);
  const std::string key = first["api_key"];
  // A fixed length lets the test notice a key that was cut or padded.
  EXPECT_EQ(key.size(), 40u);

  // Polls as a device would with the given key and returns status and parsed body together, so
  // both can be compared at once.
  auto poll = [&](const std::string& k) {
    Fetched f = post(config + "?agent_version=1", "", {"X-Device-Key: " + k});
    return std::pair{f.status, nlohmann::json::parse(f.body)};
  };
  // The L matters: Fetched holds the status as long, and the two pairs need the same type to
  // compare.
  EXPECT_EQ(poll(key), (std::pair{401L, nlohmann::json{{"ok", false}, {"reason", "pending_approval"}}}));

  // The state decides between success and refusal, and the reason, when given, replaces the
  // default one. Thus "refused" alone gives 401 device_revoked, while a reason and a status of 403
  // override both.
  struct Case {
    nlohmann::json spec;
    long status;
    std::string reason;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {{{"state", "approved"}}, 200, "ok", true},
           {{{"state", "approved"}, {"reason", "no_policy"}}, 200, "no_policy", true},
           {{{"state", "approved"}, {"reason", "no_active_consent"}}, 200, "no_active_consent", true},
           {{{"state", "approved"}, {"reason", "consent_withdrawn"}}, 200, "consent_withdrawn", true},
           {{{"state", "approved"}, {"reason", "consent_expired"}}, 200, "consent_expired", true},
           {{{"state", "approved"}, {"reason", "policy_changed"}}, 200, "policy_changed", true},
           {{{"state", "refused"}}, 401, "device_revoked", false},
           {{{"state", "refused"}, {"reason", "ip_not_allowed"}}, 401, "ip_not_allowed", false},
           {{{"state", "refused"}, {"reason", "device_inactive"}, {"status", 403}}, 403, "device_inactive", false},
           {{{"state", "pending"}}, 401, "pending_approval", false},
       }) {
    // A copy, because the case is const and the device number still has to be added.
    nlohmann::json spec = c.spec;
    spec["device_id"] = 41;
    server->control("POST", "/__fake/device/key", spec);
    auto [status, body] = poll(key);
    EXPECT_EQ(status, c.status) << spec;
    EXPECT_EQ(body["reason"], c.reason) << spec;
    EXPECT_EQ(body["ok"], c.ok) << spec;
  }

  // Enrolling the same machine again keeps its number and state and replaces its key.
  server->device({{"strict_keys", true}});
  auto again = nlohmann::json::parse(post(enroll, form, cookie).body);
  EXPECT_EQ(again["device_id"], 41);
  EXPECT_NE(again["api_key"], key);
  EXPECT_EQ(poll(key), (std::pair{401L, nlohmann::json{{"ok", false}, {"reason", "unknown_key"}}}));

  // Another user cannot take the machine over; a form without a fingerprint is refused.
  const std::vector<std::string> other = {"Cookie: session_id=" + server->login_session({{"login", "other@x.test"}})};
  auto taken = nlohmann::json::parse(post(enroll, form, other).body);
  EXPECT_EQ(taken["ok"], false);
  EXPECT_TRUE(taken["error"].is_string());
  auto no_fp = nlohmann::json::parse(post(enroll, "device_name=x", cookie).body);
  EXPECT_EQ(no_fp["ok"], false);

  server->device({{"auto_approve", true}});
  // A new machine gets the next number, and with auto_approve its key works on the first poll.
  auto approved = nlohmann::json::parse(post(enroll, "machine_fingerprint=" + other_fp, other).body);
  EXPECT_EQ(approved["needs_approval"], false);
  EXPECT_EQ(approved["device_id"], 42);
  EXPECT_EQ(poll(approved["api_key"]).first, 200);

  server->device({{"enroll_refuse", {{"status", 403}, {"error", "no more devices"}}}});
  Fetched refused = post(enroll, form, cookie);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(nlohmann::json::parse(refused.body), (nlohmann::json{{"ok", false}, {"error", "no more devices"}}));

  auto devices = server->control("GET", "/__fake/device/keys");
  // Enrolling again and the refused attempts added no entries: only the two fingerprints that
  // succeeded are listed, in the order they came.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]["name"], "desk");
  EXPECT_EQ(devices[0]["agent_version"], "qel-desktop-0.5.6");

  // Strict keys refuse a key no enrolment issued; a hand-provisioned key gets a state of its own.
  EXPECT_EQ(poll("made-by-hand").second["reason"], "unknown_key");
  // Addressed by key instead of device_id, since no enrolment gave this key a number.
  server->control("POST", "/__fake/device/key",
                  {{"key", "made-by-hand"}, {"state", "approved"}, {"reason", "no_policy"}});
  EXPECT_EQ(poll("made-by-hand").second["reason"], "no_policy");
  // Drops strict_keys along with the devices, so the next poll is answered by the policy.
  server->reset();
  EXPECT_EQ(poll("made-by-hand").first, 200) << "after a reset any key follows the policy again";
}

}  // namespace
