// minisign public keys and signatures, verified with libsodium (Ed25519, BLAKE2b-512).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace update {

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;                      // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted comment
};

// The key id as minisign prints it: 16 upper-case hexadecimal digits.
std::string key_id_text(const KeyId& id);

// The public key in the update settings' form: the two-line public key file, base64-encoded whole.
support::Result<MinisignKey> parse_public_key(std::string_view encoded);

// A signature file's content, either as written by minisign or base64-encoded whole.
support::Result<MinisignSignature> parse_signature(std::string_view text);

// Checks the key id and the global signature, which covers the trusted comment: after it, the
// comment is the signer's own words. Needs no data, so it can be done before a download.
support::Result<> verify_trusted_comment(const MinisignKey& key, const MinisignSignature& sig);

// Checks the key id, the signature over the data and the one over the trusted comment.
support::Result<> verify(const MinisignKey& key, const MinisignSignature& sig, std::string_view data);
// The same for a file, read in pieces (a prehashed signature never holds the file in memory).
support::Result<> verify_file(const MinisignKey& key, const MinisignSignature& sig, const std::string& path);

}  // namespace update
