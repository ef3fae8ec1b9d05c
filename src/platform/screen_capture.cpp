#include "platform/screen_capture.h"

#include "platform/setup.h"

namespace platform {

CaptureBlock capture_block_of(std::string_view error) {
  // A text start-up left empty begins every error: it tells nothing.
  const auto begins = [&](const std::string& text) { return !text.empty() && error.starts_with(text); };
  if (begins(texts().waiting_for_permission) || begins(texts().question_expired))
    return CaptureBlock::WaitingForPermission;
  if (begins(texts().permission_refused)) return CaptureBlock::PermissionRefused;
  return CaptureBlock::NoBlock;
}

}  // namespace platform
