// libFuzzer target: a page command on both channels. The input is tried as the address of a
// navigation (PAGE_CMD_PATH with the payload in `d`), as a document title (behind the command
// prefix) and as a bare payload. Nothing may throw, crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tabs/page_command_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto payload = tabs::navigation_command_payload(text)) (void)tabs::parse_page_command(*payload, "main", "tab-1");
  const std::string title = std::string(tabs::kTitleCommandPrefix) + std::string(text);
  if (auto payload = tabs::title_command_payload(title)) (void)tabs::parse_page_command(*payload, "main", "tab-1");
  (void)tabs::parse_page_command(text, "main", "tab-1");
  (void)tabs::form_query_value(text, "d");
  return 0;
}
