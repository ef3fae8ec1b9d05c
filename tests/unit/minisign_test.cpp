/*
 * Runs real signatures through the parser and the verifier. A test writes a package into its own
 * directory, a KeyPair signs it, and sig() turns the text into a MinisignSignature, which
 * verify_file() or verify() then checks against a key read by key(). The tests that refuse
 * signatures and packages start from good ones, change one thing, and look for the part of the
 * error that names the check meant to fail. The two key pairs are shared by the suite, so tests
 * must not change them.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

#include "build_settings.h"
#include "update_test_support.h"

namespace {

using namespace update;
using namespace update_test;

// Two key pairs for the whole suite: minisign's key generation is the slow part.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ours = new KeyPair;
    theirs = new KeyPair;
  }
  static void TearDownTestSuite() {
    delete ours;
    delete theirs;
  }
  static KeyPair* ours;
  static KeyPair* theirs;

  // EXPECT, not ASSERT, because the helper returns a value; on a failed parse the test is marked
  // failed and goes on with a default key.
  MinisignKey key(const KeyPair& kp) const {
    auto k = parse_public_key(kp.settings_form());
    EXPECT_TRUE(k) << k.error();
    return k ? *k : MinisignKey{};
  }
  MinisignSignature sig(const std::string& text) const {
    auto s = parse_signature(text);
    EXPECT_TRUE(s) << s.error();
    return s ? *s : MinisignSignature{};
  }

  TempDir dir;
};
KeyPair* Minisign::ours = nullptr;
KeyPair* Minisign::theirs = nullptr;

TEST_F(Minisign, VerifiesWhatMinisignSignsInBothModes) {
  fs::path pkg = dir.path / "package";
  std::string content(300000, '\0');
  // i / 251 shifts the pattern: i * 7 alone repeats every 256 bytes, but with the shift byte 0 is
  // 0 and byte 256 is 1 (1793 modulo 256).
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  write_file(pkg, content);
  fs::path empty = dir.path / "empty";
  write_file(empty, "");

  for (bool legacy : {false, true}) {
    for (const fs::path& file : {pkg, empty}) {
      SCOPED_TRACE(file.filename().string() + (legacy ? " pure" : " prehashed"));
      std::string text = ours->sign(file, legacy);
      // The manifest's form (base64 of the file) and the file as written.
      for (const std::string& form : {base64(text), text}) {
        auto s = sig(form);
        EXPECT_EQ(s.prehashed, !legacy);
        EXPECT_NE(s.trusted_comment.find("timestamp:"), std::string::npos);
        auto on_disk = verify_file(key(*ours), s, file.string());
        EXPECT_TRUE(on_disk) << on_disk.error();
        auto in_memory = verify(key(*ours), s, read_file(file));
        EXPECT_TRUE(in_memory) << in_memory.error();
      }
    }
  }
}

TEST_F(Minisign, KeyIdIsPrintedAsMinisignDoes) {
  for (const KeyPair* kp : {ours, theirs}) {
    std::string pub = read_file(kp->pub());
    auto id = key_id_text(key(*kp).key_id);
    EXPECT_NE(pub.find("minisign public key " + id + "\n"), std::string::npos) << pub;
  }
  // Stored little-endian, printed as a number: a key whose top bytes are zero gets a shorter id.
  struct Case {
    KeyId id;
    const char* text;
  } cases[] = {
      {{0xE0, 0x11, 0xCC, 0xF2, 0x3B, 0x79, 0x5D, 0x00}, "5D793BF2CC11E0"},
      {{0xE0, 0x11, 0xCC, 0xF2, 0x3B, 0x79, 0x0D, 0x00}, "D793BF2CC11E0"},
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xA8}, "A807060504030201"},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "0"},
  };
  // In the second case the highest byte that is not zero is 0x0D, so its leading zero digit goes
  // too and 13 digits remain; an id of all zeros still prints one 0.
  for (const auto& c : cases) EXPECT_EQ(key_id_text(c.id), c.text);
}

TEST_F(Minisign, RefusesPackagesThatDoNotMatch) {
  fs::path pkg = dir.path / "package";
  write_file(pkg, std::string(5000, 'q'));
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "pure" : "prehashed");
    MinisignSignature good = sig(ours->sign(pkg, legacy));
    MinisignSignature foreign = sig(theirs->sign(pkg, legacy));

    // Signed by another key.
    auto r = verify_file(key(*ours), foreign, pkg.string());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("signed with key " + key_id_text(key(*theirs).key_id)), std::string::npos) << r.error();

    // Another key's signature passed off under our key id.
    MinisignSignature forged = foreign;
    // With our id on it the signature gets past the comparison of ids, so this reaches the check
    // of the signature itself.
    forged.key_id = key(*ours).key_id;
    r = verify_file(key(*ours), forged, pkg.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the signature does not match the package");

    // Our signature with its key id changed.
    MinisignSignature relabelled = good;
    // The signature itself is still good, so the id alone must be enough to refuse it.
    relabelled.key_id[0] ^= 1;
    r = verify_file(key(*ours), relabelled, pkg.string());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("not with the update key"), std::string::npos) << r.error();

    // One flipped byte in the package.
    fs::path flipped = dir.path / "flipped";
    std::string bytes = read_file(pkg);
    bytes[2500] ^= 0x01;
    write_file(flipped, bytes);
    r = verify_file(key(*ours), good, flipped.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the signature does not match the package");
    EXPECT_FALSE(verify(key(*ours), good, bytes));

    // The trusted comment altered.
    MinisignSignature recommented = good;
    // The package and its signature still match here; the trusted comment is covered by the
    // separate global signature, which is what has to fail.
    recommented.trusted_comment += " ";
    r = verify_file(key(*ours), recommented, pkg.string());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("trusted comment"), std::string::npos) << r.error();
  }
}

TEST_F(Minisign, RefusesMalformedSignatures) {
  fs::path pkg = dir.path / "package";
  write_file(pkg, "x");
  std::string good = ours->sign(pkg);
  auto lines = [&] {
    std::vector<std::string> out;
    std::stringstream ss(good);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u);
  auto join = [](std::vector<std::string> ls) {
    std::string s;
    for (auto& l : ls) s += l + "\n";
    return s;
  };
  auto with = [&](std::size_t i, std::string line) {
    auto ls = lines;
    ls[i] = std::move(line);
    return join(ls);
  };
  // 74 bytes take 100 base64 characters. Cut to 96 the line still decodes, to 72 bytes, so the
  // length check is what refuses it. Swapping the first three characters keeps the length, so that
  // case gets as far as the algorithm.
  std::string sig_raw = lines[1];
  struct Case {
    const char* name;
    std::string text;
    const char* error_part;
  } cases[] = {
      {"empty", "", "expected 4 lines"},
      {"not base64", "%%%", "base64"},
      {"base64 of junk", base64("hello"), "expected 4 lines"},
      {"three lines", join({lines[0], lines[1], lines[2]}), "expected 4 lines"},
      {"no untrusted comment", with(0, "comment: x"), "neither a signature file"},
      {"no untrusted comment, base64", base64(with(0, "comment: x")), "untrusted comment"},
      {"signature line not base64", with(1, "!!!!"), "74 bytes"},
      {"signature line short", with(1, sig_raw.substr(0, 96)), "74 bytes"},
      {"unknown algorithm", with(1, "RXh" + sig_raw.substr(3)), "unsupported signature algorithm"},
      {"no trusted comment", with(2, "untrusted comment: x"), "trusted comment"},
      {"global signature short", with(3, lines[3].substr(0, 40)), "global signature"},
  };
  for (const auto& c : cases) {
    auto r = parse_signature(c.text);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.name << ": " << r.error();
  }
}

// Decodes the built-in key with libsodium directly, so parse_public_key() is compared with an
// independent reading. The decoded bytes are fewer than the characters, so a buffer of the text's
// size is enough. A failed decode gives an empty string, in which the search for the key id finds
// nothing.
std::string support_decoded_key_file() {
  const std::string b64 = build_settings::kUpdatePubkey;
  std::string out(b64.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(len);
  return out;
}

TEST_F(Minisign, ReadsPublicKeysInTheSettingsForm) {
  auto built_in = parse_public_key(build_settings::kUpdatePubkey);
  ASSERT_TRUE(built_in) << built_in.error();
  // The key line's id is the one the key file's comment names (a company build sets its own key).
  const std::string comment_id = "public key " + key_id_text(built_in->key_id);
  EXPECT_NE(support_decoded_key_file().find(comment_id), std::string::npos);
  EXPECT_EQ(std::string(build_settings::kUpdatePubkey).size(), 152u);

  std::string file = read_file(ours->pub());
  // The second line without its newline; this relies on the file ending right after the key line.
  auto key_line = file.substr(file.find('\n') + 1);
  key_line.pop_back();
  // Apart from the first two, each text is base64 again, so the refusal comes from what is inside.
  // 52 characters of the key line decode to 39 bytes, short of the 42 that algorithm, id and key
  // take.
  struct Case {
    const char* name;
    std::string text;
  } bad[] = {
      {"empty", ""},
      {"the file itself, not base64", file},
      {"the key line alone", base64(key_line + "\n")},
      {"no comment prefix", base64("comment\n" + key_line + "\n")},
      {"short key", base64("untrusted comment: k\n" + key_line.substr(0, 52) + "\n")},
      {"not Ed25519", base64("untrusted comment: k\nRX" + key_line.substr(2) + "\n")},
  };
  for (const auto& c : bad) EXPECT_FALSE(parse_public_key(c.text)) << c.name;
}

}  // namespace
