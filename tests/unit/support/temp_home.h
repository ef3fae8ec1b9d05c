// A temporary HOME (and no APPDATA) for the length of a test; the old values come back after.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  // Stays nullopt when the variable was unset, so the destructor removes it again instead of
  // leaving an empty string behind.
  std::optional<std::string> old_;
};

class TempHome {
 public:
  TempHome() : dir_(make_dir()), home_("HOME", dir_.string()), appdata_("APPDATA", std::nullopt) {}
  ~TempHome() {
    // With an error_code a failed removal is reported here instead of thrown; an exception leaving
    // a destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& path() const { return dir_; }
  std::filesystem::path data_dir() const { return dir_ / "com.qelvora.desktop"; }

 private:
  static std::filesystem::path make_dir() {
    // mkdtemp replaces the six X in place, so the template is a writable string that afterwards
    // holds the folder's real name.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qel-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
  }
  // Declared before home_, whose initialiser reads it: members are built in order of declaration.
  std::filesystem::path dir_;
  ScopedEnv home_;
  ScopedEnv appdata_;
};

}  // namespace testsupport
