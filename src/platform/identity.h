// Who the program is, as the OS services need it (folder and file names, the autostart entry).
// Set once at start, before any service is used.
#pragma once

#include <string>

namespace platform {

struct Identity {
  std::string identifier;    // reverse-domain id; names the per-user key folder
  std::string package_name;  // names the autostart entry
  std::string product_name;
  std::string description;
};

void set_identity(Identity identity);
const Identity& identity();

}  // namespace platform
