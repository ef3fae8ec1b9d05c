// The program's own services that every feature may use: the quit flag, the start URL and
// desktop notifications.
#pragma once

#include <optional>
#include <string>

#include "shell/shell.h"
#include "support/url.h"

namespace core {

// The path of the built-in start page on the default server.
inline constexpr const char* kStartPagePath = "/web/login?redirect=%2Fqel%2Fcheckin";

// Set once by the quit sequence; never cleared.
bool quitting();
void set_quitting();

// The default server's start page.
std::string builtin_start_page();

// `value` (QEL_URL) when it is an acceptable server address once trimmed, else the built-in page.
std::string resolve_start_url(const std::optional<std::string>& value);

// The start URL of new windows and tabs: QEL_URL when it is an acceptable server address (read
// afresh), else the built-in start page.
support::Url start_url();

// A desktop notification, shown from the event loop whatever thread asks; failures are ignored.
void notify(shell::App& app, const std::string& title, const std::string& body);

}  // namespace core
