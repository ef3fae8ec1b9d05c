#include "core/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "core/address_rules.h"
#include "core/log.h"
#include "platform/autostart.h"
#include "platform/key_protection.h"
#include "support/trim.h"
#include "support/utf8.h"

namespace fs = std::filesystem;

namespace core {
namespace {

// Recursive so that load_config and save_config can run inside update_config; timed so that
// the end of the process waits for a save only so long.
std::recursive_timed_mutex& settings_lock() {
  static std::recursive_timed_mutex m;
  return m;
}

using json = nlohmann::json;

// Reads the settings value event by event, so that a known key given twice is seen.
class ConfigReader : public nlohmann::json_sax<json> {
 public:
  enum class Top { None, Object, Array, Other };

  bool null() override { return field(Kind::Null); }
  bool boolean(bool v) override {
    bool_value_ = v;
    return field(Kind::Bool);
  }
  bool number_integer(number_integer_t) override { return field(Kind::Other); }
  bool number_unsigned(number_unsigned_t) override { return field(Kind::Other); }
  bool number_float(number_float_t, const string_t&) override { return field(Kind::Other); }
  bool string(string_t& v) override {
    string_value_ = v;
    return field(Kind::String);
  }
  bool binary(binary_t&) override { return field(Kind::Other); }
  bool start_object(std::size_t) override { return open(Top::Object); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Top::Array); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ != 1) return true;
    target_ = -1;
    for (int i = 0; i < 5; ++i)
      if (k == kKeys[i]) target_ = i;
    if (target_ >= 0 && seen_[target_]) return fail();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return fail(); }

  bool bad() const { return bad_; }
  Top top() const { return top_; }
  AgentConfig config() const { return config_; }

 private:
  enum class Kind { Null, Bool, String, Other };
  static constexpr std::array<const char*, 5> kKeys = {"server_url", "device_key", "agent_enabled", "device_name",
                                                       "autostart"};
  static constexpr std::array<Kind, 5> kKinds = {Kind::String, Kind::String, Kind::Bool, Kind::String, Kind::Bool};

  bool fail() {
    bad_ = true;
    return false;
  }

  // The field that a value at depth 1 belongs to: the key before it, or the array position.
  int take_target() {
    if (top_ == Top::Array) {
      const int index = static_cast<int>(next_index_++);
      return index;
    }
    return target_;
  }

  bool field(Kind kind) {
    if (depth_ == 0) {
      top_ = Top::Other;
      return true;
    }
    if (depth_ != 1) return true;  // inside a value of an unknown key
    const int target = take_target();
    if (top_ == Top::Array && target >= 5) return fail();
    if (target < 0) return true;
    if (kind != kKinds[target]) return fail();
    seen_[target] = true;
    switch (target) {
      case 0: config_.server_url = string_value_; break;
      case 1: config_.device_key = string_value_; break;
      case 2: config_.agent_enabled = bool_value_; break;
      case 3: config_.device_name = string_value_; break;
      case 4: config_.autostart = bool_value_; break;
    }
    return true;
  }

  bool open(Top kind) {
    if (depth_ == 0) {
      top_ = kind;
    } else if (depth_ == 1) {
      const int target = take_target();
      if (top_ == Top::Array) return fail();  // every field is a text or a boolean
      if (target >= 0) return fail();
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  Top top_ = Top::None;
  int target_ = -1;
  std::size_t next_index_ = 0;
  std::array<bool, 5> seen_{};
  bool bad_ = false;
  bool bool_value_ = false;
  std::string string_value_;
  AgentConfig config_;
};

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buf.str();
}

std::string json_text(const std::string& s) { return json(s).dump(-1, ' ', false, json::error_handler_t::replace); }

// Writes beside the file and renames over it: a crash mid-write leaves the old file whole.
support::Result<> replace_file(const fs::path& path, const std::string& text) {
  static std::atomic<unsigned> counter{0};
  const fs::path tmp = path.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return support::Err(std::strerror(errno));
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
    return support::Err(std::strerror(error));
  }
  return {};
}

}  // namespace

std::string config_path() { return (fs::path(app_data_dir()) / "qel-agent.json").string(); }

AgentConfig parse_config(std::string_view text) {
  // A byte-order mark is not JSON white space.
  if (!support::is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF")) return {};
  ConfigReader reader;
  const bool ok = json::sax_parse(text, &reader, json::input_format_t::json, true);
  if (!ok || reader.bad()) return {};
  if (reader.top() != ConfigReader::Top::Object && reader.top() != ConfigReader::Top::Array) return {};
  return reader.config();
}

std::string format_config(const AgentConfig& c, const std::string& stored_key) {
  return "{\n  \"server_url\": " + json_text(c.server_url) + ",\n  \"device_key\": " + json_text(stored_key) +
         ",\n  \"agent_enabled\": " + (c.agent_enabled ? "true" : "false") +
         ",\n  \"device_name\": " + json_text(c.device_name) + ",\n  \"autostart\": " + (c.autostart ? "true" : "false") +
         "\n}";
}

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
  auto facility = platform::autostart();
  const auto enabled = facility->is_enabled();
  if (enabled) {
    if (wanted && !*enabled) (void)facility->enable();
    if (!wanted && *enabled) (void)facility->disable();
  } else if (wanted) {
    (void)facility->enable();
  }
}

}  // namespace core
