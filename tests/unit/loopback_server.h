// A small HTTP/1.1 server on 127.0.0.1 for the client tests: it records every request and answers
// through a handler. It can also stand in for a plain-http proxy, since it records the request
// target as sent (absolute form through a proxy).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct SeenRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  bool has(const std::string& name) const { return headers.count(name) > 0; }
};

struct Reply {
  std::string raw;  // the whole response; empty = hold the connection open without answering
  // Counted from the handler's return. With hold set as well, the answer leaves at the later of
  // the two.
  int delay_ms = 0;
  // When set, the answer waits until it turns true: a test that must see something happen before the
  // answer lets it go itself, however slow the machine.
  std::shared_ptr<std::atomic<bool>> hold;
};

// extra_headers must be whole lines, each ending in \r\n, since the blank line that ends the head
// follows directly. respond(200, "ok") gives Content-Length 2, counted from the body in bytes.
// Connection: close fits serve(), which answers one request per connection.
inline Reply respond(int status, const std::string& body, const std::string& extra_headers = "") {
  return {"HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body};
}

// One thread accepts and each connection gets its own worker, so the handler can run on several
// threads at once and must guard what it shares. The waits poll stop_, which is how the destructor
// ends them.
class LoopbackServer {
 public:
  using Handler = std::function<Reply(const SeenRequest&)>;

  // The port stays 0 in the zeroed address, so the system picks a free one and getsockname reads
  // it back. The accept thread starts last, once fd_ and port_ are set.
  explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    (void)::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  // The order matters: the accept thread is joined first because it is the one that adds to
  // workers_, and fd_ is closed only after nothing polls it any more. A handler still running is
  // waited for.
  ~LoopbackServer() {
    stop_ = true;
    accept_thread_.join();
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(m_);
    return seen_;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      workers_.emplace_back([this, client] { serve(client); });
    }
  }

  // True also when the peer hung up; the recv that follows then returns 0 or less. False means
  // shutdown or a failed poll, and serve() drops the connection.
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, 50);
      if (r > 0) return true;
      if (r < 0) return false;
    }
    return false;
  }

  void serve(int client) {
    std::string data;
    char buf[4096];
    std::size_t end = std::string::npos;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!wait_readable(client)) return finish(client);
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return finish(client);
      data.append(buf, static_cast<std::size_t>(n));
    }
    SeenRequest req;
    const std::string head = data.substr(0, end);
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    req.method = first.substr(0, first.find(' '));
    req.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      const std::string line = head.substr(pos, next - pos);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        req.headers[name] = value;
      }
      pos = next + 2;
    }
    // Body bytes that came in with the head are kept and count towards the length.
    req.body = data.substr(end + 4);
    const std::size_t want = req.has("content-length") ? std::stoul(req.headers["content-length"]) : 0;
    while (req.body.size() < want) {
      if (!wait_readable(client)) return finish(client);
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      // An early close here still records the request with its short body, while one during the
      // head leaves no record.
      if (n <= 0) break;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    {
      // Recorded before the handler runs, so a client that has its answer finds its request in
      // requests(). The lock is released first, so the handler may call requests() itself.
      std::lock_guard lock(m_);
      seen_.push_back(req);
    }
    const Reply reply = handler_(req);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.delay_ms);
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    while (!stop_ && reply.hold && !*reply.hold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (reply.raw.empty()) {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
      ::send(client, reply.raw.data(), reply.raw.size(), MSG_NOSIGNAL);
    }
    finish(client);
  }

  void finish(int client) {
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
  }

  Handler handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accept_thread_;
  std::vector<std::thread> workers_;
  mutable std::mutex m_;
  std::vector<SeenRequest> seen_;
};

}  // namespace testsupport
