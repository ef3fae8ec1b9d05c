#include "core/agent_status.h"

#include <mutex>
#include <optional>

namespace core {
namespace {

struct Record {
  std::mutex m;
  std::optional<AgentStatus> status;
};

// Never destroyed: the agent's thread is not joined and may still write while the process exits.
Record& record() {
  static Record* const r = new Record;
  return *r;
}

}  // namespace

nlohmann::ordered_json to_json(const AgentStatus& s) {
  nlohmann::ordered_json j;
  j["enabled"] = s.enabled;
  j["last_reason"] = s.last_reason;
  j["last_config_poll"] = s.last_config_poll;
  j["last_upload"] = s.last_upload;
  j["uploaded_count"] = s.uploaded_count;
  j["queued_count"] = s.queued_count;
  j["dropped_count"] = s.dropped_count;
  j["last_error"] = s.last_error;
  return j;
}

AgentStatus agent_status() {
  auto& r = record();
  std::lock_guard lock(r.m);
  return r.status.value_or(AgentStatus{});
}

void update_agent_status(const std::function<void(AgentStatus&)>& change) {
  auto& r = record();
  std::lock_guard lock(r.m);
  if (!r.status) r.status.emplace();
  change(*r.status);
}

}  // namespace core
