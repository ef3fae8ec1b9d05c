#include "platform/key_protection.h"

#include <sodium.h>

#include <mutex>
#include <vector>

namespace platform {
namespace {

std::mutex& installed_lock() {
  static std::mutex m;
  return m;
}

std::shared_ptr<KeyProtection>& installed() {
  static std::shared_ptr<KeyProtection> p;
  return p;
}

}  // namespace

bool is_protected_value(std::string_view stored) { return stored.starts_with(kProtectedPrefix); }

std::shared_ptr<KeyProtection> key_protection() {
  {
    std::lock_guard lock(installed_lock());
    if (installed()) return installed();
  }
  return system_key_protection();
}

std::shared_ptr<KeyProtection> install_key_protection(std::shared_ptr<KeyProtection> protection) {
  std::lock_guard lock(installed_lock());
  auto previous = std::move(installed());
  installed() = std::move(protection);
  return previous;
}

std::string seal_with(const MasterKey& master, char source_tag, std::string_view clear) {
  if (sodium_init() < 0) return {};
  std::vector<unsigned char> packed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size());
  randombytes_buf(packed.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(packed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), packed.data(),
                        master.data());
  std::string b64(sodium_base64_ENCODED_LEN(packed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), packed.data(), packed.size(), sodium_base64_VARIANT_ORIGINAL);
  b64.resize(b64.find('\0'));
  return std::string(kProtectedPrefix) + source_tag + ":" + b64;
}

std::optional<char> sealed_source(std::string_view stored) {
  if (!is_protected_value(stored)) return std::nullopt;
  stored.remove_prefix(kProtectedPrefix.size());
  if (stored.size() < 2 || stored[1] != ':') return std::nullopt;
  return stored[0];
}

support::Result<std::string> open_with(const MasterKey& master, std::string_view stored) {
  if (!sealed_source(stored)) return support::Err("not a protected value");
  if (sodium_init() < 0) return support::Err("libsodium could not start");
  stored.remove_prefix(kProtectedPrefix.size() + 2);
  std::vector<unsigned char> packed(stored.size());
  std::size_t len = 0;
  if (sodium_base642bin(packed.data(), packed.size(), stored.data(), stored.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return support::Err("damaged protected value");
  std::string clear(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                 packed.data() + crypto_secretbox_NONCEBYTES, len - crypto_secretbox_NONCEBYTES,
                                 packed.data(), master.data()) != 0)
    return support::Err("the value was protected with another key");
  return clear;
}

}  // namespace platform
