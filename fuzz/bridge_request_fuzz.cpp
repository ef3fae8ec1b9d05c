// libFuzzer target: one request text as a page sends it, through the whole bridge with a policy
// that lets everything through and a backend that does nothing. Nothing may throw, crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/bridge.h"
#include "shell/fake/fake_app.h"

namespace {

class NoHost : public shell::PageHost {
 public:
  support::Result<> close_window() override { return {}; }
  support::Result<> hide_window() override { return {}; }
  support::Result<> listen(const std::string&, std::uint64_t) override { return {}; }
  void unlisten(const std::string&, std::uint64_t) override {}
  support::Result<> write_clipboard(const std::string&) override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto request = shell::parse_bridge_request(text)) (void)request->args.dump();
  (void)shell::origin_of(text);

  static shell::fake::FakeApp app;
  NoHost host;
  int answers = 0;
  const shell::PageCallPolicy allow = [](shell::App&, const shell::PageCall&) -> std::optional<std::string> {
    return std::nullopt;
  };
  const shell::InvokeHandler invoke = [](const shell::InvokeRequest& r, shell::InvokeReply reply) {
    reply(shell::Json(r.args.size()));
  };
  for (const char* document : {"qel://localhost/tabs.html", "https://erp.qelvora-group.test/odoo"}) {
    shell::route_bridge_request(app, {"chrome-main", "main", document}, text, "qel://localhost", allow, host, invoke,
                                [&answers](support::Result<shell::Json>) { ++answers; });
  }
  // Every request is answered exactly once.
  if (answers != 2) __builtin_trap();
  return 0;
}
