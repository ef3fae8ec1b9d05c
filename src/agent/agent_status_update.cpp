#include "agent/agent_status_update.h"

#include "app/agent_status.h"

namespace agent {

StatusWriter agent_status_writer() {
  return [](const StatusUpdate& u) { app::update_agent_status([&u](app::AgentStatus& s) { apply_status_update(u, s); }); };
}

}  // namespace agent
