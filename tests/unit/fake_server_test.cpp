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

Fetched post(const std::string& url, const std::string& body) {
  Fetched f;
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "X-Device-Key: k-123");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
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

}  // namespace
