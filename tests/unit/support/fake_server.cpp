#include "fake_server.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace testsupport {
namespace {

using namespace std::chrono_literals;

struct Reply {
  long status = 0;
  std::string body;
  std::string error;
};

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One control request; the server is local, so a short time limit is plenty.
Reply call(const std::string& method, const std::string& url, const std::string& body = "") {
  static const bool inited = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)inited;
  Reply r;
  CURL* h = curl_easy_init();
  if (!h) return {0, "", "curl_easy_init failed"};
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) r.error = curl_easy_strerror(rc);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return r;
}

std::string url_encode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until;) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

std::unique_ptr<FakeServer> FakeServer::start() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qel-fake-server-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) {
    std::cerr << "fake server: mkdtemp failed\n";
    return nullptr;
  }
  const std::string ready = tmpl + "/ready.json";
  const std::string script = QEL_SOURCE_DIR "/tests/fake_server/server.mjs";

  pid_t pid = fork();
  if (pid < 0) {
    std::cerr << "fake server: fork failed\n";
    std::filesystem::remove_all(tmpl);
    return nullptr;
  }
  if (pid == 0) {
    // Dies with the test binary, even when that one crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, STDOUT_FILENO);
    const char* argv[] = {"node", script.c_str(), "--http-port", "0", "--ready-file", ready.c_str(), nullptr};
    execvp("node", const_cast<char* const*>(argv));
    _exit(127);
  }

  // Generous: a loaded machine can take many seconds to start node.
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      std::cerr << "fake server: node exited before it was ready\n";
      std::filesystem::remove_all(tmpl);
      return nullptr;
    }
    std::ifstream in(ready);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      auto ports = nlohmann::json::parse(text.str(), nullptr, false);
      if (ports.is_object() && ports["http"].is_number_integer())
        return std::unique_ptr<FakeServer>(new FakeServer(pid, ports["http"].get<int>(), tmpl));
    }
    std::this_thread::sleep_for(20ms);
  }
  std::cerr << "fake server: not ready within 30 s\n";
  stop(pid);
  std::filesystem::remove_all(tmpl);
  return nullptr;
}

FakeServer::~FakeServer() {
  stop(pid_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string FakeServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeServer::reset() {
  Reply r = call("POST", base_url() + "/__fake/reset");
  if (r.status != 200) ADD_FAILURE() << "fake server reset: " << r.status << " " << r.error << r.body;
}

void FakeServer::script(const nlohmann::json& reply) {
  Reply r = call("POST", base_url() + "/__fake/script", reply.dump());
  if (r.status != 200) ADD_FAILURE() << "fake server script: " << r.status << " " << r.error << r.body;
}

void FakeServer::device(const nlohmann::json& spec) {
  Reply r = call("POST", base_url() + "/__fake/device", spec.dump());
  if (r.status != 200) ADD_FAILURE() << "fake server device: " << r.status << " " << r.error << r.body;
}

nlohmann::json FakeServer::requests(const std::string& path) const {
  std::string url = base_url() + "/__fake/requests";
  if (!path.empty()) url += "?path=" + url_encode(path);
  Reply r = call("GET", url);
  auto records = nlohmann::json::parse(r.body, nullptr, false);
  if (r.status != 200 || !records.is_array()) {
    ADD_FAILURE() << "fake server requests: " << r.status << " " << r.error << r.body;
    return nlohmann::json::array();
  }
  return records;
}

nlohmann::json FakeServer::control(const std::string& method, const std::string& path, const nlohmann::json& body) {
  Reply r = call(method, base_url() + path, body.is_null() ? "" : body.dump());
  auto value = nlohmann::json::parse(r.body, nullptr, false);
  if (r.status != 200 || value.is_discarded()) {
    ADD_FAILURE() << "fake server " << method << " " << path << ": " << r.status << " " << r.error << r.body;
    return nullptr;
  }
  return value;
}

std::string FakeServer::login_session(const nlohmann::json& spec) {
  auto answer = control("POST", "/__fake/session", spec);
  return answer.is_object() && answer["session_id"].is_string() ? answer["session_id"].get<std::string>() : "";
}

}  // namespace testsupport
