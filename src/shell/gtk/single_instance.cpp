/*
 * Lets one process per identifier run as the primary and makes later launches hand their arguments
 * to it and exit. Holding a file lock decides who is primary; a Unix socket beside the lock file
 * carries the launches. acquire picks the folder, takes the lock and binds the socket, and listen
 * must follow to attach the callback to the GLib main loop. From then on on_accept gives each
 * connection a source of its own, and on_readable gathers one length-prefixed JSON message and
 * passes the decoded launch on. The lock is taken before the socket file is touched and released
 * after that file is removed.
 */
#include "shell/gtk/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/env.h"
#include "support/panic.h"

namespace shell::gtk {
namespace {

// Bounds the JSON body in bytes; on_readable applies it to the announced length and to what it
// buffers, with the four-byte prefix on top.
constexpr std::size_t kMaxMessage = 1 << 20;

// Reads errno, so it has to be used right after the call that failed.
std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Any right for group or others disqualifies the folder: 0700 passes, 0750 does not. With lstat
// data a symbolic link fails too, even one to a private folder.
bool private_folder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

// A home for the data folder when the program was given none that is absolute.
std::string home_folder() {
  // A relative HOME is passed over, since the folder would then depend on the working directory
  // and two launches could miss each other.
  if (auto home = support::env_text("HOME"); home && !home->empty() && home->front() == '/') return *home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
  return "/";
}

}  // namespace

support::Result<std::string> SingleInstance::make_private_folder(const std::string& dir) {
  // The folder it sits in must be this user's and closed to others, or another user could swap it.
  const std::string parent = std::filesystem::path(dir).parent_path().string();
  struct stat up{};
  if (lstat(parent.c_str(), &up) != 0) return support::Err(sys_error("cannot inspect " + parent));
  // The parent may be readable by others but not writable: 0755 passes, 0775 does not. It must
  // already exist, as only the last path component is created below.
  if (!S_ISDIR(up.st_mode) || up.st_uid != getuid() || (up.st_mode & 022) != 0)
    return support::Err(parent + " is not a folder of this user alone");
  // The first round may have to move a foreign entry away; the second then creates the folder.
  // EEXIST is no failure here because the lstat that follows judges whatever is there.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return support::Err(sys_error("cannot create " + dir));
    struct stat st{};
    if (lstat(dir.c_str(), &st) != 0) return support::Err(sys_error("cannot inspect " + dir));
    if (private_folder(st)) return dir;
    // Our own folder with loose rights is closed; anything else (a link, a file, a folder of
    // another user) is moved aside and a new folder made in its place.
    if (S_ISDIR(st.st_mode) && st.st_uid == getuid()) {
      if (chmod(dir.c_str(), 0700) == 0) return dir;
    }
    // rename moves a symbolic link itself and leaves its target alone. Process id and time keep
    // the new name apart from those of earlier runs.
    const std::string aside = dir + ".not-ours-" + std::to_string(getpid()) + "-" + std::to_string(time(nullptr));
    if (rename(dir.c_str(), aside.c_str()) != 0) return support::Err(sys_error("cannot move aside " + dir));
  }
  return support::Err(dir + " is not a private folder of this user");
}

std::string SingleInstance::choose_folder(const std::optional<std::string>& runtime_dir, const std::string& data_dir,
                                          const std::string& identifier) {
  // A usable runtime folder is returned unchanged, which is how acquire recognises it. If
  // /run/user/1000 has mode 0755 and data_dir is /home/u/app, the result is /home/u/app/instance.
  if (runtime_dir && !runtime_dir->empty() && runtime_dir->front() == '/') {
    struct stat st{};
    if (stat(runtime_dir->c_str(), &st) == 0 && private_folder(st)) return *runtime_dir;
  }
  // No shared /tmp name: another user could make it first. The data folder is in the user's home.
  const std::string base = !data_dir.empty() && data_dir.front() == '/' ? data_dir : home_folder() + "/" + identifier;
  return base + "/instance";
}

namespace {

bool fill_address(sockaddr_un& addr, const std::string& path) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // Keeps one byte for the terminating zero left by the memset: with the 108 bytes Linux has here,
  // a path of 107 fits and one of 108 is refused.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  // A write may take just part of the data, so the loop goes on from what was accepted; an
  // interrupted call is repeated.
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The second launch: hand over and go. A primary that is still starting gets a moment to listen.
[[noreturn]] void hand_over(const std::string& socket_path, const std::vector<std::string>& args) {
  std::string cwd;
  if (char* here = getcwd(nullptr, 0)) {
    cwd = here;
    std::free(here);
  }
  const std::string message = SingleInstance::encode({args, cwd, SingleInstance::launch_token()});
  sockaddr_un addr{};
  bool sent = false;
  if (fill_address(addr, socket_path)) {
    // Thirty tries with 100 ms pauses wait about three seconds in all. Each uses a new socket and
    // sends the message from its start, so a broken attempt never continues halfway through.
    // Success means the bytes were written, not that the primary has acted on them.
    for (int attempt = 0; attempt < 30 && !sent; ++attempt) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) sent = write_all(fd, message);
      close(fd);
      if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (!sent) std::fprintf(stderr, "another instance is running but could not be reached\n");
  std::exit(0);
}

}  // namespace

// Owned by its GLib source, whose destroy function closes the descriptor and deletes it. The weak
// pointer lets a connection outlive the SingleInstance: once the callback is gone, its launch is
// dropped.
struct SingleInstance::Connection {
  int fd = -1;
  std::string data;
  std::weak_ptr<OnLaunch> on_launch;
};

namespace {

// Far longer than the tokens desktops make (a few dozen characters), still a bounded text.
constexpr std::size_t kMaxToken = 512;

// Accepts printable ASCII without spaces, from 0x21 to 0x7e. It is applied both to the environment
// and to tokens received over the socket.
bool plausible_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxToken) return false;
  return std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

}  // namespace

std::string SingleInstance::launch_token() {
  // The first plausible value wins, so a malformed XDG_ACTIVATION_TOKEN still lets
  // DESKTOP_STARTUP_ID be used.
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
    if (auto token = support::env_text(name); token && plausible_token(*token)) return *token;
  return {};
}

std::optional<SingleInstance::Launch> SingleInstance::decode(std::string_view text) {
  // With exceptions off, a syntax error gives a discarded value, which is not an object and so
  // ends in nullopt. Missing or mistyped fields merely stay empty, and non-string arguments are
  // skipped: ["a", 1, "b"] gives a and b.
  auto body = nlohmann::json::parse(text, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  Launch out;
  if (auto it = body.find("args"); it != body.end() && it->is_array())
    for (const auto& a : *it)
      if (a.is_string()) out.args.push_back(a.get<std::string>());
  if (auto it = body.find("cwd"); it != body.end() && it->is_string()) out.cwd = it->get<std::string>();
  if (auto it = body.find("token");
      it != body.end() && it->is_string() && plausible_token(it->get_ref<const std::string&>()))
    out.activation_token = it->get<std::string>();
  return out;
}

std::string SingleInstance::encode(const Launch& launch) {
  nlohmann::json body = {{"args", launch.args}, {"cwd", launch.cwd}};
  if (!launch.activation_token.empty()) body["token"] = launch.activation_token;
  // The replace handler puts U+FFFD where an argument is not UTF-8; the default one would throw
  // on, say, a file name in another encoding.
  const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The length goes first, high byte first, and must match what on_readable puts together: 300
  // bytes of text give 0, 0, 1, 44.
  const auto n = static_cast<std::uint32_t>(text.size());
  std::string out;
  out.push_back(static_cast<char>((n >> 24) & 0xff));
  out.push_back(static_cast<char>((n >> 16) & 0xff));
  out.push_back(static_cast<char>((n >> 8) & 0xff));
  out.push_back(static_cast<char>(n & 0xff));
  return out + text;
}

support::Result<SingleInstance> SingleInstance::acquire(const std::string& identifier, const std::string& data_dir,
                                                        const std::vector<std::string>& args) {
  // The identifier becomes part of file names, and a slash would lead out of the chosen folder.
  if (identifier.empty() || identifier.find('/') != std::string::npos)
    return support::Err("invalid application identifier");
  const auto runtime = support::env_text("XDG_RUNTIME_DIR");
  const std::string chosen = choose_folder(runtime, data_dir, identifier);
  // The session's runtime folder is used as it is; our own one is made private first.
  auto dir = runtime && chosen == *runtime ? support::Result<std::string>(chosen) : make_private_folder(chosen);
  if (!dir) return support::Err(dir.error());
  const std::string lock_path = *dir + "/" + identifier + ".lock";
  std::string socket_path = *dir + "/" + identifier + ".sock";

  SingleInstance self;
  // A path too long for a socket address is reached through the folder's descriptor instead.
  if (socket_path.size() >= sizeof(sockaddr_un::sun_path)) {
    // /proc/self means whichever process looks, so each launch opens the folder itself and still
    // reaches the same socket file. The descriptor must stay open as long as the path is used.
    self.dir_fd_ = open(dir->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (self.dir_fd_ < 0) return support::Err(sys_error("cannot open " + *dir));
    socket_path = "/proc/self/fd/" + std::to_string(self.dir_fd_) + "/" + identifier + ".sock";
  }
  // The lock file is left in place on exit: if it were removed, two processes could hold locks on
  // different files of the same name. O_CLOEXEC keeps programs started from here from inheriting
  // the lock.
  self.lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (self.lock_fd_ < 0) return support::Err(sys_error("cannot open " + lock_path));
  if (flock(self.lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) hand_over(socket_path, args);
    return support::Err(sys_error("cannot lock " + lock_path));
  }

  // We hold the lock, so a socket file left here belongs to an instance that has ended.
  sockaddr_un addr{};
  if (!fill_address(addr, socket_path)) return support::Err("the socket path is too long: " + socket_path);
  // bind fails if the name exists. The result is ignored, since usually there is nothing to
  // remove.
  unlink(socket_path.c_str());
  self.listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (self.listen_fd_ < 0) return support::Err(sys_error("cannot create the instance socket"));
  // The mask makes the socket file private from the moment it appears. It belongs to the whole
  // process, so it is restored straight after bind.
  const mode_t old_mask = umask(077);
  const int bound = bind(self.listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  umask(old_mask);
  if (bound != 0) return support::Err(sys_error("cannot bind " + socket_path));
  if (::listen(self.listen_fd_, 8) != 0) return support::Err(sys_error("cannot listen on " + socket_path));
  // Set last, so that close_all does not unlink a path after an earlier step failed.
  self.socket_path_ = socket_path;
  return self;
}

SingleInstance::SingleInstance(SingleInstance&& o) noexcept { *this = std::move(o); }

SingleInstance& SingleInstance::operator=(SingleInstance&& o) noexcept {
  if (this != &o) {
    close_all();
    // Descriptors are replaced by -1 and the source by 0, so the moved-from object's destructor
    // has nothing to release.
    lock_fd_ = std::exchange(o.lock_fd_, -1);
    listen_fd_ = std::exchange(o.listen_fd_, -1);
    accept_source_ = std::exchange(o.accept_source_, 0);
    dir_fd_ = std::exchange(o.dir_fd_, -1);
    socket_path_ = std::move(o.socket_path_);
    o.socket_path_.clear();
    on_launch_ = std::move(o.on_launch_);
  }
  return *this;
}

SingleInstance::~SingleInstance() { close_all(); }

// The order matters: the source goes before the descriptor it watches, and the socket file is
// unlinked while the lock is still held, so a successor's new socket cannot be hit. Resetting each
// field makes a second call harmless.
void SingleInstance::close_all() {
  if (accept_source_) g_source_remove(accept_source_);
  accept_source_ = 0;
  on_launch_.reset();
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    if (!socket_path_.empty()) unlink(socket_path_.c_str());
  }
  listen_fd_ = -1;
  if (lock_fd_ >= 0) close(lock_fd_);
  lock_fd_ = -1;
  if (dir_fd_ >= 0) close(dir_fd_);  // after the unlink, which may go through it
  dir_fd_ = -1;
}

// Launches that connect between acquire and this call wait in the socket's backlog. A second call
// changes nothing and keeps the first callback. The source stores this object's address, so the
// object must stay where it is from here on.
void SingleInstance::listen(OnLaunch on_launch) {
  if (listen_fd_ < 0 || accept_source_) return;
  on_launch_ = std::make_shared<OnLaunch>(std::move(on_launch));
  accept_source_ = g_unix_fd_add(listen_fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_accept),
                                 this);
}

int SingleInstance::on_accept(int fd, unsigned, void* data) {
  auto* self = static_cast<SingleInstance*>(data);
  support::guarded([&] {
    for (;;) {
      // Accepts until nothing is waiting; that relies on the listening socket being non-blocking,
      // or the loop would stall the main loop.
      const int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (conn < 0) return;
      // Only this user's own launches may talk to us.
      ucred cred{};
      socklen_t len = sizeof cred;
      if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
        close(conn);
        continue;
      }
      auto* c = new Connection{conn, {}, self->on_launch_};
      g_unix_fd_add_full(G_PRIORITY_DEFAULT, conn, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                         reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::on_readable), c, [](gpointer p) {
                           auto* c = static_cast<Connection*>(p);
                           close(c->fd);
                           delete c;
                         });
    }
  });
  return G_SOURCE_CONTINUE;
}

int SingleInstance::on_readable(int fd, unsigned, void* data) {
  auto* c = static_cast<Connection*>(data);
  bool keep = false;
  support::guarded([&] {
    char buf[4096];
    for (;;) {
      // Reads until the socket is empty, which sets keep, or until end of file or an error, which
      // leaves it false. What has arrived is examined in both cases, because hand_over closes
      // right after writing.
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        keep = true;
        break;
      }
      if (n <= 0) break;
      c->data.append(buf, static_cast<std::size_t>(n));
      if (c->data.size() > kMaxMessage + 4) return;
    }
    if (c->data.size() < 4) return;
    const auto* b = reinterpret_cast<const unsigned char*>(c->data.data());
    // The bytes are read as unsigned so that values above 127 do not turn negative: 0, 0, 1, 44
    // gives 256 + 44 = 300.
    const std::size_t want = (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | b[3];
    if (want > kMaxMessage) {
      keep = false;
      return;
    }
    if (c->data.size() < want + 4) return;  // keep reading while the peer is still there
    // One message per connection: bytes after it are ignored and the source is removed.
    keep = false;
    auto launch = decode(std::string_view(c->data).substr(4, want));
    if (!launch) return;
    // The locked pointer keeps the callback alive while it runs, even if it closes the instance
    // itself.
    if (auto on_launch = c->on_launch.lock(); on_launch && *on_launch) (*on_launch)(std::move(*launch));
  });
  return keep ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace shell::gtk
