// Failures that end their thread. Every thread we start and every callback the toolkit makes
// into our code runs inside `guarded`, which logs the failure through the installed hook,
// writes it to standard error and ends that thread (the process, exit code 101, on the main thread).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>

namespace support {

// What a failure carries: its message (nullopt when the payload was not text) and where it happened.
struct PanicInfo {
  std::optional<std::string> message;
  std::string file;
  unsigned line = 0;
};

// The exception that a deliberate failure throws.
class Panic : public std::runtime_error {
 public:
  Panic(const std::string& message, std::source_location where = std::source_location::current());
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] void panic(const std::string& message, std::source_location where = std::source_location::current());

// The process-wide hook, run for every failure before the failing thread ends.
using PanicHook = std::function<void(const PanicInfo&)>;
// Installs a hook and returns the one it replaced.
PanicHook set_panic_hook(PanicHook hook);

// The current thread's name: empty when it has none.
const std::string& thread_name();
void set_thread_name(std::string name);
// Marks the calling thread as the program's main thread (call it first thing in main).
void mark_main_thread();
bool is_main_thread();

// Turns whatever is in flight into a PanicInfo (call it inside a catch block).
PanicInfo current_panic_info();
// Runs the hook, then writes the failure to standard error (the default hook's job).
void report_panic(const PanicInfo& info);

// Runs fn; a failure is reported and swallowed (returns false), except on the main thread,
// where it ends the process with exit code 101.
bool guarded(const std::function<void()>& fn);

// Starts a detached, named thread whose body runs guarded. False when it cannot be created.
bool spawn(std::string name, std::function<void()> body);

// Starts a named thread with the given stack size and waits for it. Returns nullopt when it
// could not be created (with the system's error text in *error), false when the body failed.
std::optional<bool> run_on_thread_with_stack(std::string name, std::size_t stack_bytes, std::function<void()> body,
                                             std::string* error);

}  // namespace support
