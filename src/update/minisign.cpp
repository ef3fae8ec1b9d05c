/*
 * Decodes minisign key and signature text into fixed-size fields and checks Ed25519 signatures
 * with them. The parsers verify nothing cryptographically; they only enforce the layout, so a
 * parsed signature still has to go through one of the verify functions. Those first compare key
 * ids, then check the signature over the data (or over its hash, when prehashed is set), and last
 * the global signature over the trusted comment. verify_trusted_comment leaves out the middle
 * step. Each public entry point that calls libsodium makes sure first that the library is
 * initialised.
 */
#include "update/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace update {

using support::Result;

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The static runs sodium_init once, even when several threads arrive together, and remembers a
// failure too. The call returns 1 when the library was already initialised, so anything from 0 up
// is success.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Strict standard base64 (padding required, nothing ignored).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Three bytes for every four characters, plus slack: 56 characters reserve 45 bytes, of which a
  // 42-byte key line fills 42.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at a foreign character without failing, so success
  // also requires that end has reached the end of the text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
  while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
  return s;
}

// Lines ended by "\n" (a "\r" before it is dropped); a missing final line feed is allowed.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into text and must not outlive it. "a\r\nb\n" gives "a" and "b"; an empty line
  // in the middle counts as a line, and empty text gives no lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// substr clamps to the length of s, so text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

Result<> check_key_id(const MinisignKey& key, const MinisignSignature& sig) {
  // Neither signature covers the id, so a match proves nothing by itself. The comparison lets a
  // wrong key be named plainly before the signature checks.
  if (key.key_id != sig.key_id)
    return support::Err("the package was signed with key " + key_id_text(sig.key_id) + ", not with the update key " +
                        key_id_text(key.key_id));
  return {};
}

Result<> check_signature(const MinisignKey& key, const MinisignSignature& sig, const std::uint8_t* msg,
                         std::size_t len) {
  if (crypto_sign_verify_detached(sig.signature.data(), msg, len, key.public_key.data()) != 0)
    return support::Err("the signature does not match the package");
  return {};
}

Result<> check_global(const MinisignKey& key, const MinisignSignature& sig) {
  // The 64 signature bytes come first and the comment follows; the order is part of what was
  // signed. This ties the comment to one signature, so it cannot be moved to another package's.
  std::vector<std::uint8_t> signed_part(sig.signature.begin(), sig.signature.end());
  signed_part.insert(signed_part.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_part.data(), signed_part.size(),
                                  key.public_key.data()) != 0)
    return support::Err("the signature's trusted comment does not match its signature");
  return {};
}

using Hash = std::array<std::uint8_t, crypto_generichash_BYTES_MAX>;

}  // namespace

std::string key_id_text(const KeyId& id) {
  // minisign stores the id little-endian and prints it as a number: upper-case hex without leading zeros.
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += digits[*it >> 4];
    out += digits[*it & 15];
  }
  // An id of bytes 34 12 and six zeros is written out as "0000000000001234" and returned as
  // "1234"; an id of zeros gives "0". The text can therefore be shorter than 16 digits.
  auto first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

Result<MinisignKey> parse_public_key(std::string_view encoded) {
  if (!sodium_ready()) return support::Err("the crypto library could not be initialised");
  // Base64 comes off twice: here around the whole file, and further down around the key line by
  // itself.
  auto file = base64_decode(trim(encoded));
  if (!file) return support::Err("invalid public key: not base64 text");
  auto lines = split_lines(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() != 2) return support::Err("invalid public key: expected a comment line and a key line");
  if (!starts_with(lines[0], kUntrustedPrefix))
    return support::Err("invalid public key: the first line is not an untrusted comment");
  auto raw = base64_decode(lines[1]);
  // 42 bytes are a 2-byte algorithm tag, an 8-byte key id and a 32-byte key. The copies below read
  // at offsets 2 and 10 without further checks, so the exact size has to be settled here.
  if (!raw || raw->size() != 42) return support::Err("invalid public key: the key line is not 42 bytes of base64");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return support::Err("invalid public key: not an Ed25519 key");
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignSignature> parse_signature(std::string_view text) {
  if (!sodium_ready()) return support::Err("the crypto library could not be initialised");
  text = trim(text);
  // The lines split below are views into this buffer when the input was base64, so it has to live
  // until the fields are copied into sig.
  std::vector<std::uint8_t> decoded;
  if (!starts_with(text, kUntrustedPrefix)) {
    // The update manifest carries the signature file base64-encoded.
    auto d = base64_decode(text);
    if (!d) return support::Err("invalid signature: neither a signature file nor base64 of one");
    decoded = std::move(*d);
    text = trim(std::string_view(reinterpret_cast<const char*>(decoded.data()), decoded.size()));
  }
  auto lines = split_lines(text);
  if (lines.size() != 4)
    return support::Err("invalid signature: expected 4 lines, found " + std::to_string(lines.size()));
  if (!starts_with(lines[0], kUntrustedPrefix))
    return support::Err("invalid signature: the first line is not an untrusted comment");
  auto raw = base64_decode(lines[1]);
  // Laid out like the key line, but with a 64-byte signature at the end: 2 + 8 + 64 = 74.
  if (!raw || raw->size() != 74) return support::Err("invalid signature: the signature line is not 74 bytes of base64");
  MinisignSignature sig;
  // The case of the second letter decides what the signature covers: "Ed" the data itself, "ED"
  // its hash. Any other tag is refused.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else {
    return support::Err("invalid signature: unsupported signature algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  if (!starts_with(lines[2], kTrustedPrefix))
    return support::Err("invalid signature: the third line is not a trusted comment");
  // Kept without further trimming, since check_global verifies exactly these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64)
    return support::Err("invalid signature: the global signature line is not 64 bytes of base64");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

// Success says nothing about the package itself: sig.signature is used here as signed content, not
// checked against data. verify or verify_file still has to do that.
Result<> verify_trusted_comment(const MinisignKey& key, const MinisignSignature& sig) {
  if (!sodium_ready()) return support::Err("the crypto library could not be initialised");
  if (auto r = check_key_id(key, sig); !r) return r;
  return check_global(key, sig);
}

Result<> verify(const MinisignKey& key, const MinisignSignature& sig, std::string_view data) {
  if (!sodium_ready()) return support::Err("the crypto library could not be initialised");
  if (auto r = check_key_id(key, sig); !r) return r;
  auto bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  if (sig.prehashed) {
    // The full 64-byte BLAKE2b output without a key. verify_file must use the same length, or one
    // signature would pass in one function and fail in the other.
    Hash hash;
    crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
    if (auto r = check_signature(key, sig, hash.data(), hash.size()); !r) return r;
  } else {
    if (auto r = check_signature(key, sig, bytes, data.size()); !r) return r;
  }
  return check_global(key, sig);
}

Result<> verify_file(const MinisignKey& key, const MinisignSignature& sig, const std::string& path) {
  if (!sodium_ready()) return support::Err("the crypto library could not be initialised");
  if (auto r = check_key_id(key, sig); !r) return r;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return support::Err("cannot read " + path + ": " + std::strerror(errno));
  // Closes the descriptor on each return below, the error paths included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  if (sig.prehashed) {
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // 1 << 18 is 256 KiB, so memory use stays the same whatever the size of the file.
    std::vector<std::uint8_t> buf(1 << 18);
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return support::Err("cannot read " + path + ": " + std::strerror(errno));
      if (n == 0) break;
      crypto_generichash_update(&state, buf.data(), static_cast<std::size_t>(n));
    }
    Hash hash;
    crypto_generichash_final(&state, hash.data(), hash.size());
    if (auto r = check_signature(key, sig, hash.data(), hash.size()); !r) return r;
    return check_global(key, sig);
  }

  // A pure signature covers the whole file in one piece: map it rather than copy it.
  struct stat st{};
  if (::fstat(fd, &st) != 0) return support::Err("cannot read " + path + ": " + std::strerror(errno));
  auto size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file is checked as an empty message instead.
  if (size == 0) {
    if (auto r = check_signature(key, sig, nullptr, 0); !r) return r;
    return check_global(key, sig);
  }
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return support::Err("cannot read " + path + ": " + std::strerror(errno));
  // The verdict is held until the mapping is released, so that both outcomes unmap it.
  auto r = check_signature(key, sig, static_cast<const std::uint8_t*>(map), size);
  ::munmap(map, size);
  if (!r) return r;
  return check_global(key, sig);
}

}  // namespace update
