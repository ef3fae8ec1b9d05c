#include "platform/linux/user_key_protection.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "glib/gobject_ref.h"
#include "platform/setup.h"
#include "support/env.h"
#include "support/file_io.h"
#include "support/panic.h"
#include "support/write_errors.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

constexpr char kSecretServiceTag = 's';
constexpr char kKeyFileTag = 'f';
constexpr auto kSecretServiceRetry = std::chrono::seconds(60);

// Found keys are kept for the life of the process; the lock is never held while waiting.
struct Cache {
  std::mutex m;
  std::optional<MasterKey> secret_service;
  std::chrono::steady_clock::time_point secret_service_failed_at{};
  bool secret_service_failed = false;
  std::map<std::string, MasterKey> files;
};

Cache& cache() {
  static Cache c;
  return c;
}

// Named after the program on first use: the Secret Service finds the key by it.
const SecretSchema* schema() {
  static const std::string name = identity().identifier + ".DeviceKeyProtection";
  static const SecretSchema s = {name.c_str(), SECRET_SCHEMA_NONE, {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &s;
}

std::optional<MasterKey> decode_key(const char* b64) {
  MasterKey key{};
  std::size_t len = 0;
  if (sodium_base642bin(key.data(), key.size(), b64, std::strlen(b64), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != key.size())
    return std::nullopt;
  return key;
}

// One look-up (and, when allowed, the first store) on a thread of its own, so that a Secret
// Service that never answers costs at most `limit`.
std::optional<MasterKey> ask_secret_service(bool create, std::chrono::milliseconds limit) {
  if (!support::env_text("DBUS_SESSION_BUS_ADDRESS")) return std::nullopt;  // no session bus: do not start one
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<MasterKey> key;
    glib::GRef<GCancellable> cancel = glib::GRef<GCancellable>::adopt(g_cancellable_new());
  };
  auto shared = std::make_shared<Shared>();
  const bool started = support::spawn("secret-service", [shared, create, product_name = identity().product_name] {
    std::optional<MasterKey> key;
    GError* raw = nullptr;
    // The secret's memory is wiped as it is freed.
    glib::Owned<gchar, secret_password_free> found(
        secret_password_lookup_sync(schema(), shared->cancel.get(), &raw, "purpose", "device-key", nullptr));
    glib::GErrorPtr error(raw);
    if (found) {
      key = decode_key(found.get());
    } else if (!error && create) {
      MasterKey fresh{};
      randombytes_buf(fresh.data(), fresh.size());
      char b64[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
      sodium_bin2base64(b64, sizeof b64, fresh.data(), fresh.size(), sodium_base64_VARIANT_ORIGINAL);
      const std::string label = product_name + " device key protection";
      if (secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), b64, shared->cancel.get(),
                                     &raw, "purpose", "device-key", nullptr))
        key = fresh;
      error.reset(raw);
      sodium_memzero(b64, sizeof b64);
    }
    std::lock_guard lock(shared->m);
    shared->key = key;
    shared->done = true;
    shared->cv.notify_all();
  });
  if (!started) return std::nullopt;
  std::unique_lock lock(shared->m);
  if (!shared->cv.wait_for(lock, limit, [&] { return shared->done; })) {
    g_cancellable_cancel(shared->cancel.get());
    return std::nullopt;
  }
  return shared->key;
}

std::optional<MasterKey> secret_service_key(bool create, std::chrono::milliseconds limit) {
  auto& c = cache();
  {
    std::lock_guard lock(c.m);
    if (c.secret_service) return c.secret_service;
    if (c.secret_service_failed && std::chrono::steady_clock::now() - c.secret_service_failed_at < kSecretServiceRetry)
      return std::nullopt;
  }
  auto key = ask_secret_service(create, limit);
  std::lock_guard lock(c.m);
  if (key) {
    c.secret_service = key;
    c.secret_service_failed = false;
  } else {
    c.secret_service_failed = true;
    c.secret_service_failed_at = std::chrono::steady_clock::now();
  }
  return key;
}

support::Result<MasterKey> read_key_file(const std::string& path) {
  // A key that someone else could read, or could have put there, protects nothing.
  const std::string not_private = "the key file " + path + " is not private to this user";
  // Never blocking: a FIFO there would hold the start for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return support::Err(errno == ELOOP ? not_private : std::strerror(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::close(fd);
    return support::Err(not_private);
  }
  MasterKey key{};
  const ssize_t n = ::read(fd, key.data(), key.size());
  char extra;
  const ssize_t more = ::read(fd, &extra, 1);
  ::close(fd);
  if (n != static_cast<ssize_t>(key.size()) || more != 0) return support::Err("damaged key file " + path);
  return key;
}

// Writes a new key beside the file and links it into place, so that two processes starting at
// once end up with the same key.
support::Result<MasterKey> create_key_file(const std::string& path) {
  const fs::path dir = fs::path(path).parent_path();
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return support::Err(std::strerror(errno));
  MasterKey key{};
  randombytes_buf(key.data(), key.size());
  // Temporaries of a process killed between its write and its link hold no lock any more.
  const std::string prefix = fs::path(path).filename().string() + ".tmp-";
  support::remove_unlocked_leftovers(dir, prefix);
  // A name made anew (O_EXCL), locked while written: nothing planted there is followed.
  std::string tmp = path + ".tmp-XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return support::Err(support::write_failure_reason(errno));
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  int error = ::fchmod(fd, 0600) != 0 ? errno : 0;
  const ssize_t n = error ? 0 : ::write(fd, key.data(), key.size());
  // A short write of a few bytes is a full disk in all but name.
  if (!error) error = n < 0 ? errno : (n != static_cast<ssize_t>(key.size()) ? ENOSPC : 0);
  if (!error && ::fsync(fd) != 0) error = errno;
  if (error) {
    ::unlink(tmp.c_str());
    ::close(fd);
    return support::Err("cannot write the key file " + path + ": " + support::write_failure_reason(error));
  }
  const int linked = ::link(tmp.c_str(), path.c_str());
  const int link_errno = errno;
  ::unlink(tmp.c_str());
  ::close(fd);
  if (linked != 0) {
    if (link_errno == EEXIST) return read_key_file(path);
    return support::Err(std::strerror(link_errno));
  }
  return key;
}

support::Result<MasterKey> file_key(bool create) {
  auto path = UserKeyProtection::key_file_path();
  if (!path) return support::Err(path.error());
  auto& c = cache();
  {
    std::lock_guard lock(c.m);
    if (auto it = c.files.find(*path); it != c.files.end()) return it->second;
  }
  std::error_code ec;
  const bool exists = fs::exists(*path, ec) || ec;
  auto key = exists ? read_key_file(*path) : create ? create_key_file(*path) : support::Err("no key file " + *path);
  if (!key) return key;
  std::lock_guard lock(c.m);
  c.files[*path] = *key;
  return key;
}

}  // namespace

UserKeyProtection::UserKeyProtection(bool use_secret_service, std::chrono::milliseconds secret_service_limit)
    : use_secret_service_(use_secret_service), limit_(secret_service_limit) {}

support::Result<std::string> UserKeyProtection::key_file_path() {
  fs::path base;
  if (auto x = support::env_text("XDG_DATA_HOME"); x && fs::path(*x).is_absolute()) {
    base = *x;
  } else if (auto h = support::env_text("HOME"); h && !h->empty()) {
    base = fs::path(*h) / ".local" / "share";
  } else {
    return support::Err("HOME is not set");
  }
  const std::string& id = identity().identifier;
  if (id.empty() || id.find('/') != std::string::npos) return support::Err("no application identifier");
  return (base / id / "device-key-protection.key").string();
}

support::Result<std::string> UserKeyProtection::protect(std::string_view clear) {
  if (use_secret_service_)
    if (auto key = secret_service_key(true, limit_)) return seal_with(*key, kSecretServiceTag, clear);
  auto key = file_key(true);
  if (!key) return support::Err(key.error());
  return seal_with(*key, kKeyFileTag, clear);
}

support::Result<std::string> UserKeyProtection::unprotect(std::string_view stored) {
  const auto tag = sealed_source(stored);
  if (tag == kSecretServiceTag) {
    if (!use_secret_service_) return support::Err("the Secret Service is not used");
    auto key = secret_service_key(false, limit_);
    if (!key) return support::Err("the Secret Service gave no key");
    return open_with(*key, stored);
  }
  if (tag == kKeyFileTag) {
    auto key = file_key(false);
    if (!key) return support::Err(key.error());
    return open_with(*key, stored);
  }
  return support::Err("not a protected value");
}

std::shared_ptr<KeyProtection> system_key_protection() {
  static const auto instance = std::make_shared<UserKeyProtection>();
  return instance;
}

}  // namespace platform
