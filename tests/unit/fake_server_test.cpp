// The fake company server that other unit tests talk to: scripted replies, records, reset.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "support/fake_server.h"

namespace {

struct Fetched {
  long status = 0;
  std::string body;
};

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

Fetched post(const std::string& url, const std::string& body, std::vector<std::string> header_lines = {"X-Device-Key: k-123"}) {
  Fetched f;
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const auto& line : header_lines) headers = curl_slist_append(headers, line.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &f.body);
  EXPECT_EQ(curl_easy_perform(h), CURLE_OK);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &f.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return f;
}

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
  EXPECT_EQ(records[0]["query"], "agent_version=1");
  EXPECT_EQ(records[0]["host"], "127.0.0.1");
  EXPECT_EQ(records[0]["headers"]["x-device-key"], "k-123");
  EXPECT_EQ(records[0]["body_base64"], "aGVsbG8=");
  EXPECT_LT(records[0]["seq"].get<int>(), records[1]["seq"].get<int>());
  EXPECT_TRUE(server->requests("/other").empty());

  server->reset();
  EXPECT_TRUE(server->requests().empty());
}

TEST(FakeServer, DeviceRoutesFollowTheirScriptAndRecordMultipartParts) {
  auto server = testsupport::FakeServer::start();
  ASSERT_TRUE(server);
  const std::string config = server->base_url() + "/qel/screenshot/config";
  const std::string upload = server->base_url() + "/qel/screenshot/upload";

  EXPECT_EQ(nlohmann::json::parse(post(config, "").body)["ok"], true);
  Fetched no_key = post(config, "", {});
  EXPECT_EQ(no_key.status, 401);
  EXPECT_EQ(nlohmann::json::parse(no_key.body)["reason"], "no_key");

  server->device({{"refuse", {{"reason", "device_revoked"}}}});
  Fetched refused = post(server->base_url() + "/qel/screenshot/heartbeat", "");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(nlohmann::json::parse(refused.body), nlohmann::json({{"ok", false}, {"reason", "device_revoked"}}));

  server->device({{"refuse", nullptr}, {"fail_upload", {{"status", 503}, {"times", 1}}}});
  const std::vector<std::string> multipart = {"X-Device-Key: k-123", "Content-Type: multipart/form-data; boundary=BB"};
  const std::string body =
      "--BB\r\nContent-Disposition: form-data; name=\"capture_ts\"\r\n\r\n2024-01-02 03:04:05\r\n"
      "--BB\r\nContent-Disposition: form-data; name=\"image\"; filename=\"shot.jpg\"\r\n"
      "Content-Type: image/jpeg\r\n\r\nJPEG\r\n--BB--\r\n";
  EXPECT_EQ(post(upload, body, multipart).status, 503);
  EXPECT_EQ(post(upload, body, multipart).status, 200);  // the failure was for one upload
  EXPECT_EQ(post(upload, body + "extra", multipart).status, 400);

  auto records = server->requests("/qel/screenshot/upload");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1]["parts"],
            nlohmann::json::parse(R"([{"name":"capture_ts","filename":null,"content_type":null,"size":19,
              "body_base64":"MjAyNC0wMS0wMiAwMzowNDowNQ==","value":"2024-01-02 03:04:05"},
              {"name":"image","filename":"shot.jpg","content_type":"image/jpeg","size":4,
              "body_base64":"SlBFRw==","value":null}])"));
  EXPECT_TRUE(records[2].contains("multipart_error"));

  // A reset brings the default policy back.
  server->device({{"policy", {{"ok", true}, {"capture_now", true}}}});
  server->reset();
  EXPECT_EQ(nlohmann::json::parse(post(config, "").body)["capture_now"], false);
}

}  // namespace
