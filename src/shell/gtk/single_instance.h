// One instance per user: a lock file decides who runs; a Unix socket carries a second launch's
// command line, folder and activation token to the one that runs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace shell::gtk {

class SingleInstance {
 public:
  // One second launch as it reaches the running instance.
  struct Launch {
    std::vector<std::string> args;
    std::string cwd;
    // What the desktop gave the launch to let its window come forward (XDG_ACTIVATION_TOKEN on
    // Wayland, DESKTOP_STARTUP_ID on X11); empty without one.
    std::string activation_token;
  };
  using OnLaunch = std::function<void(Launch launch)>;

  // Takes the lock, or, when another instance holds it, hands args, the current folder and the
  // launch's activation token to it and ends the process with code 0. `data_dir` is the
  // program's data folder.
  static support::Result<SingleInstance> acquire(const std::string& identifier, const std::string& data_dir,
                                                 const std::vector<std::string>& args);

  // Where the lock and the socket live: $XDG_RUNTIME_DIR when it is this user's private folder,
  // else "instance" in the data folder (in the user's home: no other user can make it first).
  static std::string choose_folder(const std::optional<std::string>& runtime_dir, const std::string& data_dir,
                                   const std::string& identifier);
  // Makes `dir` a folder of this user that no other may enter: a folder of ours is closed, and
  // whatever else stands there (a link, a file, another user's folder) is moved aside.
  static support::Result<std::string> make_private_folder(const std::string& dir);

  SingleInstance() = default;
  SingleInstance(SingleInstance&& o) noexcept;
  SingleInstance& operator=(SingleInstance&& o) noexcept;
  ~SingleInstance();

  // Main thread, with the main loop present: second launches reach on_launch there.
  void listen(OnLaunch on_launch);

  // The wire form of one launch: a 4-byte big-endian length, then
  // {"args":[...],"cwd":"...","token":"..."} (no token when there is none).
  static std::string encode(const Launch& launch);
  // The body of one (after the length); none when it is not such an object. A token that no
  // desktop would make (too long, not printable ASCII) is dropped.
  static std::optional<Launch> decode(std::string_view body);
  // This process's own activation token, from its environment; empty without one.
  static std::string launch_token();

 private:
  struct Connection;
  static int on_accept(int fd, unsigned condition, void* self);
  static int on_readable(int fd, unsigned condition, void* conn);
  void close_all();

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int dir_fd_ = -1;  // the folder, when the socket is reached through it
  unsigned accept_source_ = 0;
  std::string socket_path_;
  std::shared_ptr<OnLaunch> on_launch_;
};

}  // namespace shell::gtk
