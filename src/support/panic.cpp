/*
 * Turns an exception that would leave a thread into a report, and starts threads whose bodies are
 * covered that way. guarded catches, current_panic_info reads the exception in flight, and
 * report_panic passes it to the hook and then to standard error. The hook is shared under
 * hook_lock, while the name and the main mark belong to each thread.
 */
#include "support/panic.h"
#include "support/main_thread.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

namespace support {
namespace {

// Built on first use, so a hook can be installed even from another file's static initialiser.
std::mutex& hook_lock() {
  static std::mutex m;
  return m;
}

PanicHook& hook_slot() {
  static PanicHook hook;
  return hook;
}

thread_local std::string t_name;
thread_local bool t_is_main = false;
// Atomic because other threads read it, unlike t_is_main, which each thread has for itself.
std::atomic<bool> g_main_marked{false};

}  // namespace

Panic::Panic(const std::string& message, std::source_location where) : std::runtime_error(message), where_(where) {}

void panic(const std::string& message, std::source_location where) { throw Panic(message, where); }

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_lock());
  PanicHook previous = std::move(hook_slot());
  hook_slot() = std::move(hook);
  return previous;
}

const std::string& thread_name() { return t_name; }
void set_thread_name(std::string name) { t_name = std::move(name); }
void mark_main_thread() {
  t_is_main = true;
  g_main_marked.store(true);
}
bool is_main_thread() { return t_is_main; }

#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
void assert_main_thread(const char* what, std::source_location where) {
  if (t_is_main || !g_main_marked.load()) return;
  report_panic({std::string("main thread only: ") + what, where.file_name(), where.line()});
  std::abort();
}
#endif

PanicInfo current_panic_info() {
  PanicInfo info;
  try {
    // Throws the current exception again only to sort it by type; outside a catch block this ends
    // the program. Panic is caught before std::exception, its base, or its location would be lost.
    throw;
  } catch (const Panic& p) {
    info.message = p.what();
    info.file = p.where().file_name();
    info.line = p.where().line();
  } catch (const std::exception& e) {
    info.message = e.what();
    info.file = "?";
  } catch (const std::string& s) {
    info.message = s;
    info.file = "?";
  } catch (const char* s) {
    info.message = s ? std::string(s) : std::string("?");
    info.file = "?";
  } catch (...) {
    // message stays unset, and report_panic prints its fixed text instead.
    info.file = "?";
  }
  return info;
}

void report_panic(const PanicInfo& info) {
  PanicHook hook;
  {
    std::lock_guard lock(hook_lock());
    // Copied, so that the hook runs without the lock and may itself call set_panic_hook.
    hook = hook_slot();
  }
  if (hook) hook(info);
  const std::string& name = thread_name();
  std::fprintf(stderr, "thread '%s' panicked at %s:%u:\n%s\n",
               !name.empty() ? name.c_str() : (is_main_thread() ? "main" : "<unnamed>"), info.file.c_str(), info.line,
               info.message ? info.message->c_str() : "Box<dyn Any>");
  std::fflush(stderr);
}

bool guarded(const std::function<void()>& fn) {
  try {
    fn();
    return true;
  } catch (...) {
    report_panic(current_panic_info());
    // Leaves at once, without running static destructors or atexit handlers.
    if (is_main_thread()) std::_Exit(101);
    return false;
  }
}

bool spawn(std::string name, std::function<void()> body) {
  try {
    std::thread([name = std::move(name), body = std::move(body)]() mutable {
      set_thread_name(std::move(name));
      guarded(body);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

namespace {
// Lives on the stack of run_on_thread_with_stack, which works only because that function joins the
// thread before it reads ok and returns.
struct StackThreadStart {
  std::string name;
  std::function<void()> body;
  bool ok = false;
};

void* stack_thread_main(void* arg) {
  auto* start = static_cast<StackThreadStart*>(arg);
  set_thread_name(start->name);
  start->ok = guarded(start->body);
  return nullptr;
}
}  // namespace

std::optional<bool> run_on_thread_with_stack(std::string name, std::size_t stack_bytes, std::function<void()> body,
                                             std::string* error) {
  StackThreadStart start{std::move(name), std::move(body)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // Skipped when the stack size was refused, so rc keeps the first error.
  if (rc == 0) rc = pthread_create(&thread, &attr, &stack_thread_main, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    if (error) *error = std::strerror(rc);
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  return start.ok;
}

}  // namespace support
