#pragma once
// A bound on work in flight (threads started, steps posted to the event loop): at most `most` at
// a time. Made once per kind of work and never destroyed, as the work may outlive its caller; or
// kept in the App's state for steps posted to that App's loop, which go before its state does.
#include <atomic>
#include <cstddef>
#include <memory>

namespace support {

class Bound {
 public:
  explicit constexpr Bound(std::size_t most) : most_(most) {}
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;

  // A token held for as long as the work is in flight (its copies share it); null when `most`
  // are in flight already. The count falls when the last copy goes.
  std::shared_ptr<void> take() {
    if (running_.fetch_add(1) >= most_) {
      --running_;
      return nullptr;
    }
    return std::shared_ptr<void>(static_cast<void*>(this), [](void* self) { --static_cast<Bound*>(self)->running_; });
  }

  std::size_t running() const { return running_.load(); }

 private:
  const std::size_t most_;
  std::atomic<std::size_t> running_{0};
};

}  // namespace support
