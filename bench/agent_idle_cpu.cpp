// CPU time of the agent thread while no shot is due: the agent loop runs against the fake
// company server (policy accepted, capture_now false) for a while, and the thread's own user and
// system CPU seconds are printed. Prints figures; asserts nothing.
//
//   bench_agent_idle_cpu [--seconds N] [--pause-ms M]
//
// --seconds: how long the agent runs (default 60). --pause-ms: replaces the pauses between passes
// (20 s after an accepted poll) with M ms, for more passes in the same time; the default keeps
// the real pauses. Needs node; the fake server is found next to the build folder
// (../tests/fake_server/server.mjs) or under the current folder. DISPLAY, when set, gives the
// real idle-time query.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/agent_loop.h"
#include "core/http_client.h"
#include "core/request_errors.h"
#include "platform/idle_time.h"
#include "platform/screen_capture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "bench_agent_idle_cpu: %s\n", message.c_str());
  std::exit(1);
}

fs::path find_server_script() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  for (const fs::path& base : {exe.parent_path().parent_path(), fs::current_path()}) {
    const fs::path p = base / "tests/fake_server/server.mjs";
    if (fs::exists(p)) return p;
  }
  die("tests/fake_server/server.mjs not found (run from the source folder)");
}

struct Server {
  pid_t pid = -1;
  int port = 0;
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

Server start_server(const fs::path& dir) {
  const std::string script = find_server_script().string();
  const std::string ready = (dir / "ready.json").string();
  Server s;
  s.pid = fork();
  if (s.pid < 0) die("fork failed");
  if (s.pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, STDOUT_FILENO);
    const char* argv[] = {"node", script.c_str(), "--http-port", "0", "--ready-file", ready.c_str(), nullptr};
    execvp("node", const_cast<char* const*>(argv));
    _exit(127);
  }
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    std::ifstream in(ready);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      auto ports = nlohmann::json::parse(text.str(), nullptr, false);
      if (ports.is_object() && ports["http"].is_number_integer()) {
        s.port = ports["http"].get<int>();
        return s;
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  kill(s.pid, SIGKILL);
  die("the fake server did not start within 10 s");
}

core::HttpResponse control(const Server& server, const std::string& method, const std::string& path,
                           std::optional<std::string> body = std::nullopt) {
  core::HttpRequest req;
  req.method = method;
  req.url = server.base() + path;
  req.body = std::move(body);
  if (req.body) req.headers.emplace_back("Content-Type", "application/json");
  auto reply = core::send_request(req);
  if (!reply) die("fake server " + path + ": " + core::describe_request_error(reply.error()));
  return *reply;
}

struct ThreadCpu {
  double user = 0, sys = 0;  // the kernel's split, counted in scheduler ticks
  double total = 0;          // the thread's CPU clock, exact
};

ThreadCpu thread_cpu() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return {secs(u.ru_utime), secs(u.ru_stime), static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9};
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  std::optional<int> pause_ms;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atoi(argv[++i]);
    } else if (a == "--pause-ms" && i + 1 < argc) {
      pause_ms = std::atoi(argv[++i]);
    } else {
      die("usage: bench_agent_idle_cpu [--seconds N] [--pause-ms M]");
    }
  }

  std::string tmpl = (fs::temp_directory_path() / "qel-bench-agent-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) die("mkdtemp failed");
  const fs::path home = tmpl;
  setenv("HOME", home.c_str(), 1);
  for (const char* name : {"APPDATA", "XDG_CONFIG_HOME", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                           "HTTP_PROXY", "http_proxy"})
    unsetenv(name);

  const Server server = start_server(home);
  control(server, "POST", "/__fake/device", R"({"policy":{"ok":true,"reason":"ok","capture_now":false}})");
  fs::create_directories(home / "com.qelvora.desktop");
  std::ofstream(home / "com.qelvora.desktop" / "qel-agent.json") << nlohmann::json{
      {"server_url", server.base()},
      {"device_key", "bench-device-key"},
      {"agent_enabled", true},
      {"device_name", "bench"},
      {"autostart", false}}.dump(2);

  std::atomic<bool> stop{false};
  std::mutex m;
  std::condition_variable wake;
  int passes = 0;
  ThreadCpu cpu;
  std::thread agent_thread([&] {
    auto screen = platform::make_system_screen_capture();
    auto idle = platform::make_system_idle_time();
    agent::AgentWorld world = agent::system_world(*screen, *idle, [](const std::string&, const std::string&) {});
    // The pause, cut short when the run is over.
    world.sleep = [&](std::chrono::seconds d) {
      ++passes;
      std::unique_lock lock(m);
      const auto pause = pause_ms ? std::chrono::milliseconds(*pause_ms) : std::chrono::milliseconds(d);
      wake.wait_for(lock, pause, [&] { return stop.load(); });
    };
    agent::run_agent_loop(stop, world);
    cpu = thread_cpu();
  });

  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  {
    std::lock_guard lock(m);
    stop = true;
  }
  wake.notify_all();
  agent_thread.join();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  const auto records = nlohmann::json::parse(control(server, "GET", "/__fake/requests").body, nullptr, false);
  std::size_t polls = 0, beats = 0, uploads = 0;
  for (const auto& r : records) {
    const std::string p = r.value("path", "");
    polls += p == "/qel/screenshot/config";
    beats += p == "/qel/screenshot/heartbeat";
    uploads += p == "/qel/screenshot/upload";
  }
  kill(server.pid, SIGTERM);
  waitpid(server.pid, nullptr, 0);
  std::error_code ec;
  fs::remove_all(home, ec);

  std::printf("agent idle CPU: %.1f s wall, pauses %s, %d passes (%zu polls, %zu heartbeats, %zu uploads)\n", wall,
              pause_ms ? (std::to_string(*pause_ms) + " ms").c_str()
                       : "the program's own (20 s after an accepted poll)",
              passes, polls, beats, uploads);
  std::printf("  user %.4f s  sys %.4f s  user+sys %.4f s (tick-counted)\n", cpu.user, cpu.sys, cpu.user + cpu.sys);
  std::printf("  thread CPU clock %.4f s  (%.3f%% of one core, %.2f ms per pass)\n", cpu.total,
              100.0 * cpu.total / wall, passes ? 1000.0 * cpu.total / passes : 0.0);
  return 0;
}
