#include <gtest/gtest.h>

#include <map>

#include "core/address_rules.h"
#include "core/http_client.h"
#include "core/link_texts.h"
#include "isolated_home.h"
#include "loopback_server.h"
#include "manifest/identity.h"
#include "support/fake_server.h"

namespace {

using namespace core;
using testsupport::LoopbackServer;
using testsupport::Reply;
using testsupport::respond;
using testsupport::SeenRequest;

// A failed request as the program shows it.
std::string shown(const RequestResult<HttpResponse>& r) {
  return r ? std::string() : describe_request_error(r.error());
}

std::optional<std::string> lookup_in(const std::map<std::string, std::string>& env, const char* name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

TEST(HttpClient, ProxyFromEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"HTTPS_PROXY", "   "}, {"https_proxy", "proxy.test:3128"}}, "http://proxy.test:3128"},
      {{{"HTTPS_PROXY", "https://proxy.test:443"}, {"HTTP_PROXY", "http://good.test:8080"}}, std::nullopt},
      {{{"http_proxy", "http://proxy.test:8080///"}}, "http://proxy.test:8080"},
      {{{"ALL_PROXY", "socks5://u:p%40ss@Proxy.Test"}, {"http_proxy", "http://later.test"}},
       "socks5://u:p%40ss@proxy.test:1080"},
      {{{"all_proxy", "socks://10.0.0.1"}}, "socks5://10.0.0.1:1080"},
      {{{"HTTP_PROXY", "socks4a://[::1]:9050"}}, "socks4a://[::1]:9050"},
      {{{"HTTP_PROXY", "socks4://p.test:80"}}, "socks4://p.test:80"},
      {{{"HTTP_PROXY", "proxy.test"}}, "http://proxy.test:80"},
      {{{"HTTP_PROXY", "ftp://proxy.test"}}, std::nullopt},
      {{{"HTTP_PROXY", "http://proxy.test:99999"}}, std::nullopt},
      {{{"HTTP_PROXY", "http://proxy.test/path"}}, std::nullopt},
      {{{"HTTP_PROXY", "http://:8080"}}, std::nullopt},
      {{{"HTTP_PROXY", "http://a b.test"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = proxy_from_environment([&](const char* name) { return lookup_in(c.env, name); });
    std::string label;
    for (const auto& [k, v] : c.env) label += k + "=" + v + " ";
    EXPECT_EQ(got, c.want) << label;
  }
}

TEST(HttpClient, FixedSettings) {
  testsupport::IsolatedHome home;
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"})
    home.env().set(name, std::nullopt);
  const HttpAgent agent = build_http_agent();
  EXPECT_EQ(agent.connect_timeout, std::chrono::seconds(12));
  EXPECT_EQ(agent.timeout, std::chrono::seconds(45));
  EXPECT_EQ(agent.max_redirects, 5);
  EXPECT_EQ(agent.proxy, std::nullopt);
  EXPECT_TRUE(agent.tls_available);
}

class HttpClientServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // No variable of the machine may send these requests through a proxy.
    for (const char* name :
         {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"})
      home_.env().set(name, std::nullopt);
  }
  testsupport::IsolatedHome home_;
};

TEST_F(HttpClientServer, AnswersAndStatusFailuresFromTheCompanyServer) {
  auto server = testsupport::FakeServer::start();
  ASSERT_TRUE(server);
  server->script({{"method", "POST"}, {"path", "/qel/screenshot/config"}, {"status", 200}, {"json", {{"ok", true}}}});
  auto ok = send_request({.method = "POST",
                          .url = server->base_url() + "/qel/screenshot/config?agent_version=" + AGENT_VERSION,
                          .headers = {{"X-Device-Key", "k-1"}, {"Content-Type", "application/json"}},
                          .body = "{}"});
  ASSERT_TRUE(ok) << shown(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(nlohmann::json::parse(ok->body), nlohmann::json({{"ok", true}}));
  const auto seen = server->requests("/qel/screenshot/config");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["headers"]["x-device-key"], "k-1");
  EXPECT_EQ(seen[0]["query"], std::string("agent_version=qel-desktop-") + manifest::kVersion);

  struct Case {
    nlohmann::json reply;
    std::string want;
  };
  const Case cases[] = {
      {{{"status", 403}, {"json", {{"reason", "device_revoked"}}}}, "http 403 reason=device_revoked"},
      {{{"status", 500}, {"body", "<html><body>Internal Server Error</body></html>"}}, "http 500"},
      {{{"status", 401}, {"json", {{"reason", ""}}}}, "http 401"},
      {{{"status", 401}, {"json", {{"reason", 4}}}}, "http 401"},
      {{{"close", true}}, "network: "},
  };
  for (const auto& c : cases) {
    nlohmann::json script = c.reply;
    script["method"] = "POST";
    script["path"] = "/qel/screenshot/heartbeat";
    server->script(script);
    auto r = send_request({.method = "POST", .url = server->base_url() + "/qel/screenshot/heartbeat"});
    ASSERT_FALSE(r) << c.reply;
    if (c.want == "network: ") EXPECT_TRUE(shown(r).starts_with(c.want)) << shown(r);
    else EXPECT_EQ(shown(r), c.want);
  }
}

TEST_F(HttpClientServer, TimeLimitEndsAServerThatNeverAnswers) {
  auto server = testsupport::FakeServer::start();
  ASSERT_TRUE(server);
  server->script({{"method", "GET"}, {"path", "/web/login"}, {"hang", true}});
  const auto start = std::chrono::steady_clock::now();
  auto r = send_request({.url = server->base_url() + "/web/login", .timeout = std::chrono::milliseconds(700)});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(shown(r).starts_with(std::string("network: ") + link_texts::kHintTimeout + " (")) << shown(r);
  EXPECT_GE(took, std::chrono::milliseconds(650));
  EXPECT_LT(took, std::chrono::seconds(5));

  // The limit covers the whole request, redirects included.
  server->script(
      {{"method", "GET"}, {"path", "/a"}, {"status", 302}, {"headers", {{"Location", "/b"}}}, {"delay_ms", 400}});
  server->script({{"method", "GET"}, {"path", "/b"}, {"status", 200}, {"body", "late"}, {"delay_ms", 400}});
  auto chained = send_request({.url = server->base_url() + "/a", .timeout = std::chrono::milliseconds(600)});
  ASSERT_FALSE(chained);
  EXPECT_TRUE(shown(chained).starts_with(std::string("network: ") + link_texts::kHintTimeout)) << shown(chained);
}

TEST_F(HttpClientServer, RefusedConnection) {
  int port;
  {
    LoopbackServer gone([](const SeenRequest&) { return respond(200, ""); });
    port = gone.port();
  }
  auto r = send_request({.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(shown(r).starts_with(std::string("network: ") + link_texts::kHintRefused + " (")) << shown(r);
}

TEST_F(HttpClientServer, UsesTheProxyOfTheEnvironment) {
  LoopbackServer proxy([](const SeenRequest&) { return respond(200, "via proxy"); });
  home_.env().set("https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()) + "/");
  auto r = send_request({.url = "http://erp.qelvora-group.test/web/login"});
  ASSERT_TRUE(r) << shown(r);
  EXPECT_EQ(r->body, "via proxy");
  const auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "http://erp.qelvora-group.test/web/login");
}

TEST_F(HttpClientServer, RedirectsAreFollowedOnlyWithinTheOrigin) {
  LoopbackServer other([](const SeenRequest&) { return respond(200, "{\"ok\":true,\"capture_now\":true}"); });
  const std::string elsewhere = other.base_url() + "/landing";
  LoopbackServer home([&](const SeenRequest& r) -> Reply {
    if (r.target == "/same") return respond(302, "", "Location: /final\r\n");
    if (r.target == "/away") return respond(302, "", "Location: " + elsewhere + "\r\n");
    if (r.target == "/away-later") return respond(307, "", "Location: /away\r\n");
    return respond(200, "home");
  });
  const Headers creds = {{"X-Device-Key", "k-123"}, {"Cookie", "session_id=s"}};

  auto same = send_request({.method = "GET", .url = home.base_url() + "/same", .headers = creds});
  ASSERT_TRUE(same) << shown(same);
  EXPECT_EQ(same->url, home.base_url() + "/final");
  // Another port of the same host is another origin, after a first redirect at home too.
  for (const char* path : {"/away", "/away-later"}) {
    auto away = send_request({.method = "POST", .url = home.base_url() + path, .headers = creds});
    ASSERT_FALSE(away) << path;
    EXPECT_EQ(shown(away), std::string("network: ") + link_texts::kHintRedirectedAway + " (" + kRedirectedAway +
                               other.base_url() + ")");
  }
  EXPECT_TRUE(other.requests().empty());
  for (const auto& r : home.requests()) EXPECT_EQ(r.headers.at("x-device-key"), "k-123") << r.target;
}

TEST(HttpClient, SameOriginRule) {
  struct Case {
    const char* from;
    const char* to;
    bool same;
  };
  const Case cases[] = {
      {"https://erp.qelvora-group.test/qel/screenshot/config", "https://erp.qelvora-group.test/other?x=1", true},
      {"https://erp.qelvora-group.test/a", "https://ERP.qelvora-group.test:443/b", true},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b", true},
      {"https://erp.qelvora-group.test/a", "https://erp.qelvora-group.test:8443/b", false},
      {"https://erp.qelvora-group.test/a", "http://erp.qelvora-group.test/b", false},
      {"https://erp.qelvora-group.test/a", "https://staging-erp.qelvora-group.test/b", false},
      {"https://erp.qelvora-group.test/a", "https://erp.qelvora-group.test.evil.test/b", false},
      {"https://erp.qelvora-group.test/a", "https://evil.test/?https://erp.qelvora-group.test/", false},
      {"https://erp.qelvora-group.test/a", "not a url", false},
      {"file:///a", "file:///b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_origin(c.from, c.to), c.same) << c.from << " -> " << c.to;
}

TEST_F(HttpClientServer, RepliesAreReadOnlyToTheirBound) {
  const std::string big(2 * 1024 * 1024 + 1, 'x');
  LoopbackServer server([&](const SeenRequest& r) -> Reply {
    if (r.target == "/big") return respond(200, big);
    if (r.target == "/big-error") return respond(500, big);
    if (r.target == "/unannounced") return {"HTTP/1.1 200 X\r\nConnection: close\r\n\r\n" + big};
    return respond(200, std::string(16, 'y'));
  });
  struct Case {
    const char* path;
    std::size_t limit;
    std::optional<std::string> refused;  // the limit named in the failure
  };
  const Case cases[] = {
      {"/big", kDefaultReplyLimit, "1 MiB"},
      {"/big-error", kDefaultReplyLimit, "1 MiB"},
      {"/unannounced", 64 * 1024, "64 KiB"},
      {"/small", 16, std::nullopt},
      {"/small", 15, "15 bytes"},
  };
  for (const auto& c : cases) {
    auto r = send_request({.url = server.base_url() + c.path, .max_body = c.limit});
    if (!c.refused) {
      EXPECT_TRUE(r) << c.path << ": " << shown(r);
      continue;
    }
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(shown(r),
              std::string("network: ") + link_texts::kHintReplyTooLarge + " (" + kReplyTooLarge + *c.refused + ")")
        << c.path;
  }
}

TEST_F(HttpClientServer, AStatusFailureKeepsItsRetryAfter) {
  LoopbackServer server([](const SeenRequest& r) -> Reply {
    if (r.target == "/busy") return respond(503, "", "Retry-After:  120 \r\n");
    return respond(429, "");
  });
  auto busy = build_http_agent().send({.url = server.base_url() + "/busy"});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().status, 503);
  EXPECT_EQ(busy.error().retry_after, "120");
  auto plain = build_http_agent().send({.url = server.base_url() + "/plain"});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().status, 429);
  EXPECT_EQ(plain.error().retry_after, std::nullopt);
}

TEST(HttpClient, RedirectsThatMayCarryTheBody) {
  struct Case {
    const char* from;
    const char* to;
    bool carry;
  };
  const Case cases[] = {
      {"https://erp.qelvora-group.test/qel/screenshot/upload", "https://erp.qelvora-group.test/other?x=1", true},
      {"https://erp.qelvora-group.test/a", "https://ERP.qelvora-group.test:443/b", true},
      {"https://erp.qelvora-group.test/a", "https://erp.qelvora-group.test:8443/b", false},
      {"https://erp.qelvora-group.test/a", "http://erp.qelvora-group.test/b", false},
      {"https://erp.qelvora-group.test/a", "https://staging-erp.qelvora-group.test/b", false},
      {"https://erp.qelvora-group.test/a", "https://evil.test/b", false},
      {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b", false},
      {"https://erp.qelvora-group.test/a", "not a url", false},
      {"not a url", "https://erp.qelvora-group.test/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_carry_body(c.from, c.to), c.carry) << c.from << " -> " << c.to;
}

TEST_F(HttpClientServer, ABodyIsNotCarriedAwayByARedirect) {
  LoopbackServer other([](const SeenRequest&) { return respond(200, "other"); });
  LoopbackServer home([&](const SeenRequest& r) -> Reply {
    if (r.target == "/away") return respond(307, "", "Location: " + other.base_url() + "/landing\r\n");
    if (r.target == "/here") return respond(308, "", "Location: /final\r\n");
    return respond(200, "home");
  });
  for (const char* path : {"/away", "/here"}) {
    auto r = send_request({.method = "POST",
                           .url = home.base_url() + path,
                           .headers = {{"Content-Type", "multipart/form-data; boundary=b"}},
                           .body = "shot"});
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(shown(r).starts_with("network: ")) << shown(r);
  }
  EXPECT_TRUE(other.requests().empty());
  EXPECT_EQ(home.requests().size(), 2u);  // never /final
}

TEST_F(HttpClientServer, OnlyTheCallersContentTypeIsSent) {
  auto server = testsupport::FakeServer::start();
  ASSERT_TRUE(server);
  struct Case {
    std::optional<std::string> body;
    Headers headers;
    std::optional<std::string> want_type;
  };
  const Case cases[] = {
      {std::nullopt, {{"X-Device-Key", "k"}}, std::nullopt},
      {"", {}, std::nullopt},
      {"a=1", {}, std::nullopt},
      {"--b--", {{"Content-Type", "multipart/form-data; boundary=b"}}, "multipart/form-data; boundary=b"},
  };
  for (const auto& c : cases) {
    server->reset();
    server->script(
        {{"method", "POST"}, {"path", "/qel/screenshot/heartbeat"}, {"status", 200}, {"json", {{"ok", true}}}});
    auto r = send_request({.method = "POST",
                           .url = server->base_url() + "/qel/screenshot/heartbeat",
                           .headers = c.headers,
                           .body = c.body});
    ASSERT_TRUE(r) << shown(r);
    const auto seen = server->requests("/qel/screenshot/heartbeat");
    ASSERT_EQ(seen.size(), 1u);
    const auto& headers = seen[0]["headers"];
    EXPECT_EQ(headers.value("content-length", ""), std::to_string(c.body.value_or("").size())) << headers;
    if (c.want_type) EXPECT_EQ(headers.value("content-type", ""), *c.want_type) << headers;
    else EXPECT_FALSE(headers.contains("content-type")) << headers;
  }
}

TEST_F(HttpClientServer, RedirectRules) {
  LoopbackServer server([](const SeenRequest& r) -> Reply {
    if (r.target.starts_with("/loop/")) {
      const int n = std::stoi(r.target.substr(6));
      return respond(302, "", "Location: /loop/" + std::to_string(n + 1) + "\r\n");
    }
    if (r.target == "/see-other") return respond(303, "", "Location: /result\r\n");
    return respond(200, r.method);
  });
  auto looped = send_request({.url = server.base_url() + "/loop/0"});
  ASSERT_FALSE(looped);
  EXPECT_EQ(shown(looped), "network: Maximum (5) redirects followed");
  EXPECT_EQ(server.requests().size(), 6u);

  auto five = send_request({.url = server.base_url() + "/loop/1"});  // 2..6: five redirects, then a 302 again
  EXPECT_FALSE(five);

  auto posted = send_request({.method = "POST", .url = server.base_url() + "/see-other", .body = "a=1"});
  ASSERT_TRUE(posted) << shown(posted);
  EXPECT_EQ(posted->body, "GET");
}

}  // namespace
