// The settings file qel-agent.json in the application data folder. There is no cache: every user
// of a setting loads the file afresh.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "build_settings.h"
#include "support/result.h"

namespace core {

inline std::string default_server_url() { return build_settings::kDefaultServerUrl; }

struct AgentConfig {
  std::string server_url = default_server_url();
  std::string device_key;  // in clear in memory; protected in the file
  bool agent_enabled = false;
  std::string device_name;
  bool autostart = true;
  // A stored key that does not open here (the key store is slow or away, or the file came from
  // another account): it reads as the empty key but is written back as it was, so that saving
  // the other fields does not lose the device's enrolment. Not a field of the file.
  std::string unopened_key;
  // A stored server address that the address rule refuses (plain http, another host): the
  // address is then empty, so that nothing is sent anywhere, and the stored text is kept here, to
  // be shown and written back as it was, with the refusal in `server_url_refusal`. Not fields of
  // the file either.
  std::string refused_server_url;
  std::string server_url_refusal;
  bool operator==(const AgentConfig&) const = default;
};

std::string config_path();

// The record in the file, with the device key as stored (protected or clear): all defaults for
// a text that is not exactly one valid settings value. Missing keys alone take their defaults.
AgentConfig parse_config(std::string_view text);
// The file's pretty form, with `stored_key` as the device_key value; no line feed at the end.
std::string format_config(const AgentConfig& config, const std::string& stored_key);

// The most the settings file may hold; a larger one is damaged, as is anything but a regular file.
inline constexpr std::size_t kSettingsFileLimit = 64 * 1024;

// Never fails: a missing, unreadable, oversized, non-regular or invalid file gives the defaults
// (said once in the log), a key that cannot be decrypted here the empty key (and unopened_key),
// an address the address rule refuses the empty address (and refused_server_url).
AgentConfig load_config();
// Why nothing is sent to the server of `config`, for the status and the settings window; empty
// when its address is accepted.
std::string server_url_refusal_text(const AgentConfig& config);

// Protects the key (or keeps unopened_key while the key is empty) and replaces the file in one step (a temporary file renamed over it); the
// error is the system's description of the failure.
support::Result<> save_config(const AgentConfig& config);

// Every read-change-write of the file goes through here: the settings lock is held from the
// load to the end of the save. An error from `change` saves nothing and is returned.
support::Result<> update_config(const std::function<support::Result<>(AgentConfig&)>& change);

// The body of save_settings: checks and stores the server address (blank keeps it), the device
// key (blank keeps it) and the two switches, then makes the autostart entry match.
support::Result<> apply_settings(std::string_view server_url, std::string_view device_key, bool agent_enabled,
                                 bool autostart);

// For the end of the process: waits up to `limit` for a save under way to finish, and keeps any
// later one from starting (the lock is never released). False when the wait ran out.
bool hold_settings_for_exit(std::chrono::milliseconds limit);

// Makes the per-user autostart entry match `wanted`; failures are ignored.
void apply_autostart(bool wanted);

}  // namespace core
