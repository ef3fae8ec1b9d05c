// The fake company server (tests/fake_server/server.mjs) as a child process of a unit test.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace testsupport {

class FakeServer {
 public:
  // Starts the server on a free port of 127.0.0.1 and waits up to 30 s for it; nullptr (and a
  // line on standard error) when it does not come up.
  static std::unique_ptr<FakeServer> start();
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:PORT"

  // Control calls; a failed one is a test failure (gtest ADD_FAILURE), not an exception.
  void reset();
  void script(const nlohmann::json& reply);
  // Scripts the device API routes (tests/fake_server/routes/device.mjs).
  void device(const nlohmann::json& spec);
  nlohmann::json requests(const std::string& path = "") const;
  // Any other control route (/__fake/...), with a JSON body for POST; its JSON answer.
  nlohmann::json control(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);
  // A live login session, as the login form makes one; its session_id cookie value.
  std::string login_session(const nlohmann::json& spec = nlohmann::json::object());

 private:
  FakeServer(pid_t pid, int port, std::string dir) : pid_(pid), port_(port), dir_(std::move(dir)) {}
  pid_t pid_;
  int port_;
  std::string dir_;
};

}  // namespace testsupport
