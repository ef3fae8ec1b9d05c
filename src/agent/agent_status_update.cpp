#include "agent/agent_status_update.h"

#include "core/agent_status.h"

namespace agent {

StatusWriter agent_status_writer() {
  return [](const StatusUpdate& u) {
    core::update_agent_status([&u](core::AgentStatus& s) { apply_status_update(u, s); });
  };
}

}  // namespace agent
