#include "core/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/address_rules.h"
#include "core/link_texts.h"
#include "core/log.h"
#include "platform/autostart.h"
#include "platform/key_protection.h"
#include "support/bidi.h"
#include "support/file_io.h"
#include "support/fill.h"
#include "support/trim.h"
#include "support/utf8.h"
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

// What made the last refused read so, that a file read at every agent pass is said only once.
std::mutex g_refusal_mu;
std::string g_last_refusal;

void tell_refusal_once(const std::string& text) {
  std::lock_guard lock(g_refusal_mu);
  if (text == g_last_refusal) return;
  g_last_refusal = text;
  if (!text.empty()) core::append_log("config", text);
}

// The file's text; none when it is missing, or damaged in a way that a read cannot get past
// (not a regular file, too large, unreadable), which gives the defaults as a damaged text does;
// `refusal` then says why (empty for a missing file).
std::optional<std::string> read_settings_file(const std::string& path, std::string& refusal) {
  auto text = support::read_regular_file(path, kSettingsFileLimit);
  if (text) return std::move(*text);
  if (text.error().kind != support::ReadRefusal::Missing)
    refusal = "settings file treated as damaged, defaults used: " + text.error().text;
  return std::nullopt;
}

}  // namespace

std::string config_path() { return (fs::path(app_data_dir()) / "qel-agent.json").string(); }

AgentConfig load_config() {
  std::optional<std::string> text;
  std::string refusal;
  {
    std::lock_guard lock(settings_lock());
    text = read_settings_file(config_path(), refusal);
  }
  // Logged outside the settings lock: the end of the process holds the log's lock for good.
  tell_refusal_once(refusal);
  if (!text) return {};
  AgentConfig config = parse_config(*text);
  if (auto origin = stored_server_url(config.server_url)) {
    config.server_url = *origin;
  } else {
    config.refused_server_url = std::exchange(config.server_url, std::string());
    config.server_url_refusal = origin.error();
  }
  if (platform::is_protected_value(config.device_key)) {
    auto clear = platform::key_protection()->unprotect(config.device_key);
    if (!clear) config.unopened_key = config.device_key;
    config.device_key = clear ? *clear : std::string();
  }
  return config;
}

std::string server_url_refusal_text(const AgentConfig& config) {
  if (config.server_url_refusal.empty()) return {};
  // Some words of it are enough to recognise it; cut at a character's start.
  const std::string_view url = support::utf8_prefix(config.refused_server_url, 200);
  return support::fill(link_texts::kStoredAddressRefused,
                       {support::isolate(support::escape_control_characters(url)), config.server_url_refusal});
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
  AgentConfig written = config;
  if (written.server_url.empty()) written.server_url = config.refused_server_url;
  return support::replace_file(path, format_config(written, stored), 0600);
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
      config.refused_server_url.clear();
      config.server_url_refusal.clear();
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
