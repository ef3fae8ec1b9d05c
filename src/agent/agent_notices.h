// Which desktop notice a poll outcome raises, and the one-key memory that keeps a lasting
// state from raising it again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_status_update.h"
#include "agent/capture_policy.h"
#include "core/request_errors.h"

namespace agent {

struct Notice {
  std::string key;    // what shown_notice_key becomes
  std::string title;  // notification title, complete
  std::string body;

  bool operator==(const Notice&) const = default;
};

// The notice of an accepted poll's reason, if it has one.
std::optional<Notice> policy_notice(const CapturePolicy& policy);

// The server's reason for a refused poll, trimmed; empty when there is none.
std::string refusal_code(const core::RequestFailure& failure);

struct Refusal {
  std::string code;        // as found; may be empty
  std::string title_text;  // becomes last_error; the notice title is "QEL — " and this
  std::string body;
};
Refusal refusal_for(std::string_view code);
Notice refusal_notice(const Refusal& refusal);

// What the loop does after a failed policy poll: the status write, the notice when the key was
// refused (a 401), and the AGENT-BLOCKED line it logs when the log timer allows.
struct PollFailure {
  bool refused = false;
  StatusUpdate status;
  std::optional<Notice> notice;
  std::string blocked_line;
};
PollFailure describe_poll_failure(const core::RequestFailure& failure);

// The status write after an accepted poll.
StatusUpdate accepted_poll_status(const CapturePolicy& policy, std::string poll_time);

// The agent's status line; the counters and last error come from a copy of the status.
std::string status_line(const CapturePolicy& policy, std::uint64_t uploaded, std::uint64_t queued,
                        std::uint64_t dropped, std::string_view last_error);

// shown_notice_key: a notice is shown only when its key differs from the last one shown.
class NoticeMemory {
 public:
  // True when the notice should be shown now (and remembers it).
  bool take(const Notice& notice);
  const std::string& shown_notice_key() const { return shown_notice_key_; }

 private:
  std::string shown_notice_key_;
};

}  // namespace agent
