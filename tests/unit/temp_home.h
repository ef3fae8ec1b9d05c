// Gives a test its own HOME (and no APPDATA, XDG folders or session bus), restored afterwards.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

// Changes environment variables for the whole process and puts them back when destroyed, so
// changes last as long as the object.
class ScopedEnv {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    // Just the first value seen is kept. After setting HOME to a and then b, the destructor still
    // restores what was there before a. An empty optional records that the variable did not exist.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qel-home-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    env_.set("HOME", dir_.string());
    for (const char* name : {"APPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "DBUS_SESSION_BUS_ADDRESS"})
      env_.set(name, std::nullopt);
  }
  ~TempHome() {
    std::error_code ec;
    // The error code form keeps a failed removal from throwing out of the destructor. The
    // environment is restored afterwards, when the members go.
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return dir_; }
  ScopedEnv& env() { return env_; }

 private:
  std::filesystem::path dir_;
  ScopedEnv env_;
};

}  // namespace testsupport
