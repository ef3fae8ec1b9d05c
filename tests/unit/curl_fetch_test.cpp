#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "update/fetch.h"
#include "update_test_support.h"

extern char** environ;

namespace {

using namespace update_test;
using update::curl_fetch;
using update::FetchSink;

struct Seen {
  bool answered = false;
  bool body = false;
};

FetchSink recording(Seen& seen) {
  return {[&seen](long, std::optional<std::uint64_t>) { return seen.answered = true; },
          [&seen](std::string_view) { return seen.body = true; }};
}

TEST(CurlFetch, RefusesPlainHttp) {
  Seen seen;
  auto r = curl_fetch()({"http://127.0.0.1:9/latest.json", {}, std::chrono::seconds(5)}, recording(seen));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("network: ")) << r.error();
  EXPECT_FALSE(seen.answered);
}

// A TLS server whose certificate nobody trusts: the request must fail before any answer.
TEST(CurlFetch, RefusesAnUntrustedCertificate) {
  TempDir dir;
  auto cert = (dir.path / "cert.pem").string(), key = (dir.path / "key.pem").string();
  ASSERT_TRUE(
      run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost"
          " -addext subjectAltName=DNS:localhost -keyout '" +
          key + "' -out '" + cert + "'"));
  write_file(dir.path / "latest.json", R"({"version":"9.9.9"})");

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path.c_str());
  std::vector<std::string> args = {"openssl", "s_server", "-accept", "0", "-cert", cert, "-key", key, "-WWW"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  struct Stop {
    pid_t pid;
    int fd;
    ~Stop() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      ::close(fd);
    }
  } stop{pid, out[0]};

  // "ACCEPT [::]:PORT" once it listens.
  std::string text;
  char buf[256];
  while (text.find("ACCEPT") == std::string::npos || text.find('\n', text.find("ACCEPT")) == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1) << "openssl s_server did not start: " << text;
    ssize_t n = ::read(out[0], buf, sizeof buf);
    ASSERT_GT(n, 0) << "openssl s_server did not start: " << text;
    text.append(buf, static_cast<std::size_t>(n));
  }
  auto at = text.find("ACCEPT");
  auto colon = text.rfind(':', text.find('\n', at));
  std::string port = text.substr(colon + 1, text.find('\n', at) - colon - 1);

  Seen seen;
  auto r = curl_fetch()({"https://localhost:" + port + "/latest.json", {}, std::chrono::seconds(10)}, recording(seen));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("network: ")) << r.error();
  EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
  EXPECT_FALSE(seen.answered);
  EXPECT_FALSE(seen.body);
}

}  // namespace
