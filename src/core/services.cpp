#include "core/services.h"

#include <atomic>

#include "build_settings.h"
#include "core/address_rules.h"
#include "support/env.h"
#include "support/trim.h"

namespace core {
namespace {
std::atomic<bool> g_quitting{false};
}  // namespace

bool quitting() { return g_quitting.load(); }
void set_quitting() { g_quitting.store(true); }

std::string builtin_start_page() { return std::string(build_settings::kDefaultServerUrl) + kStartPagePath; }

std::string resolve_start_url(const std::optional<std::string>& value) {
  if (value) {
    const std::string_view trimmed = support::trim_white_space(*value);
    if (!trimmed.empty() && validate_server_url(trimmed)) return std::string(trimmed);
  }
  return builtin_start_page();
}

support::Url start_url() {
  if (auto url = support::Url::parse(resolve_start_url(support::env_text("QEL_URL")))) return *url;
  return *support::Url::parse(builtin_start_page());
}

void notify(shell::App& app, const std::string& title, const std::string& body) {
  // The desktop's notification service belongs to the event loop's thread, and callers run on
  // every thread: all of them are handed over here, so none can call it from the wrong one.
  (void)app.post([&app, title, body] { (void)app.notify(title, body); });
}

}  // namespace core
