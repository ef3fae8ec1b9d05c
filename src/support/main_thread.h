// The check that what is "main thread only" runs there: window and web-view calls, the tabs'
// state. The main thread is the one that called mark_main_thread (panic.h) first thing in main;
// before any thread did, nothing is checked. In debug and sanitised builds a call from another
// thread is a failure: the panic hook logs it, it goes to standard error, and the process aborts.
// In a release build the check is compiled to nothing.
#pragma once

#include <source_location>

namespace support {

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
inline void assert_main_thread(const char*, std::source_location = std::source_location::current()) {}
#else
void assert_main_thread(const char* what, std::source_location where = std::source_location::current());
#endif

}  // namespace support
