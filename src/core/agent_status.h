// The agent's state, one process-wide record: the agent writes it, the tray and the settings
// page read copies.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace core {

struct AgentStatus {
  bool enabled = false;
  std::string last_reason;
  std::string last_config_poll;
  std::string last_upload;
  std::uint64_t uploaded_count = 0;
  std::uint64_t queued_count = 0;
  std::uint64_t dropped_count = 0;
  std::string last_error;
  bool operator==(const AgentStatus&) const = default;
};

// The JSON form, fields in the order above.
nlohmann::ordered_json to_json(const AgentStatus& status);

// A copy; the starting values until the agent's first write.
AgentStatus agent_status();

// The agent's one way of writing: under the lock, the record is made when absent, then changed.
// `change` must not take other locks or block.
void update_agent_status(const std::function<void(AgentStatus&)>& change);

}  // namespace core
