// A temporary HOME with no APPDATA, XDG folders or session bus, and further variables a test
// sets; every old value comes back afterwards.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "support/temp_home.h"

namespace testsupport {

class EnvOverrides {
 public:
  EnvOverrides() = default;
  EnvOverrides(const EnvOverrides&) = delete;
  EnvOverrides& operator=(const EnvOverrides&) = delete;
  void set(const char* name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvOverrides() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class IsolatedHome {
 public:
  IsolatedHome() {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "DBUS_SESSION_BUS_ADDRESS"})
      env_.set(name, std::nullopt);
  }
  const std::filesystem::path& path() const { return home_.path(); }
  EnvOverrides& env() { return env_; }

 private:
  TempHome home_;
  EnvOverrides env_;
};

}  // namespace testsupport
