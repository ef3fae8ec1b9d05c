#include "core/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/address_rules.h"
#include "core/log.h"
#include "platform/autostart.h"
#include "platform/key_protection.h"
#include "support/trim.h"
#include "support/write_errors.h"

namespace fs = std::filesystem;

namespace core {
namespace {

// Recursive so that load_config and save_config can run inside update_config; timed so that
// the end of the process waits for a save only so long.
std::recursive_timed_mutex& settings_lock() {
  static std::recursive_timed_mutex m;
  return m;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buf.str();
}

constexpr const char* kTempInfix = ".tmp-";
// A save takes milliseconds; a temporary older than this belongs to a process that died in one.
constexpr auto kStaleTemp = std::chrono::minutes(1);

// Temporaries left by a save that never reached its rename (the process was killed): they would
// pile up, and names of the older pid-and-counter form could even collide with a later process.
void remove_stale_temporaries(const fs::path& path) {
  const std::string prefix = path.filename().string() + kTempInfix;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !it->is_regular_file(ec)) continue;
    const auto when = it->last_write_time(ec);
    if (!ec && now - when > kStaleTemp) fs::remove(it->path(), ec);
    ec.clear();
  }
}

// Writes beside the file and renames over it: a crash mid-write leaves the old file whole.
support::Result<> replace_file(const fs::path& path, const std::string& text) {
  remove_stale_temporaries(path);
  // mkstemp's name is unique in the folder whatever pid we have (pid namespaces reuse small ones).
  std::string name = path.string() + kTempInfix + "XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return support::Err(support::write_failure_reason(errno));
  const fs::path tmp = name;
  std::size_t done = 0;
  int error = 0;
  while (done < text.size() && !error) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::rename(tmp.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(tmp.c_str());
    return support::Err(support::write_failure_reason(error));
  }
  return {};
}

}  // namespace

std::string config_path() { return (fs::path(app_data_dir()) / "qel-agent.json").string(); }

AgentConfig load_config() {
  std::optional<std::string> text;
  {
    std::lock_guard lock(settings_lock());
    text = read_file(config_path());
  }
  if (!text) return {};
  AgentConfig config = parse_config(*text);
  if (platform::is_protected_value(config.device_key)) {
    auto clear = platform::key_protection()->unprotect(config.device_key);
    if (!clear) config.unopened_key = config.device_key;
    config.device_key = clear ? *clear : std::string();
  }
  return config;
}

support::Result<> save_config(const AgentConfig& config) {
  std::lock_guard lock(settings_lock());
  const fs::path path = config_path();
  const fs::path dir = path.parent_path();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    if (!dir.parent_path().empty()) fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return support::Err(std::strerror(errno));
  }
  // The folder also keeps the web views' cookies: it is for this user alone.
  ::chmod(dir.c_str(), 0700);
  std::string stored;
  if (!config.device_key.empty()) {
    auto sealed = platform::key_protection()->protect(config.device_key);
    if (!sealed) return support::Err(sealed.error());
    stored = *sealed;
  } else {
    stored = config.unopened_key;
  }
  return replace_file(path, format_config(config, stored));
}

support::Result<> update_config(const std::function<support::Result<>(AgentConfig&)>& change) {
  std::lock_guard lock(settings_lock());
  AgentConfig config = load_config();
  if (auto r = change(config); !r) return r;
  return save_config(config);
}

support::Result<> apply_settings(std::string_view server_url, std::string_view device_key, bool agent_enabled,
                                 bool autostart) {
  auto saved = update_config([&](AgentConfig& config) -> support::Result<> {
    const std::string_view url = support::trim_white_space(server_url);
    if (!url.empty()) {
      auto origin = core::validate_server_url(url);
      if (!origin) return support::Err(origin.error());
      config.server_url = *origin;
    }
    const std::string_view key = support::trim_white_space(device_key);
    if (!key.empty()) config.device_key = std::string(key);
    config.agent_enabled = agent_enabled;
    config.autostart = autostart;
    return {};
  });
  if (!saved) return saved;
  apply_autostart(autostart);
  return {};
}

bool hold_settings_for_exit(std::chrono::milliseconds limit) {
  // Never released: the process ends with the lock held, so no save starts after this.
  return settings_lock().try_lock_for(limit);
}

void apply_autostart(bool wanted) {
  using State = platform::AutostartState;
  auto facility = platform::autostart();
  const auto state = facility->state();
  if (!state) {
    if (wanted) (void)facility->enable();
    return;
  }
  // An entry left by a copy that was moved or installed elsewhere starts the wrong program, or
  // none: it is written anew when wanted, and removed when not.
  if (wanted && *state != State::On) (void)facility->enable();
  if (!wanted && *state != State::Off) (void)facility->disable();
}

}  // namespace core
