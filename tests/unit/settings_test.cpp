/*
 * Tests how the agent's settings are read, saved and changed in their file, along with the
 * autostart entry and the status record held in memory. Most cases run in a fixture with a home
 * folder of its own and fake key protection and autostart services. They write the file directly
 * or through save_config, update_config or apply_settings, then compare its raw text and what
 * load_config returns. Three rules run through them: a damaged file reads as the defaults, a
 * failed save changes nothing, and a device key is sealed before it reaches the disk.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/agent_status.h"
#include "core/link_texts.h"
#include "core/log.h"
#include "core/settings.h"
#include "isolated_home.h"
#include "platform/fake/fake_platform.h"
#include "support/file_faults.h"
#include "support/file_io.h"
#include "support/files.h"
#include "support/log_entries.h"
#include "support/write_errors.h"

namespace {

using testsupport::read_file;
using testsupport::write_file;
namespace fs = std::filesystem;
using core::AgentConfig;

// Swaps the process-wide key protection and autostart services for fakes around each test. The
// fixture shares ownership of the fakes, so a test can steer them (fail_protect, query_fails) and
// read what was asked of them (calls) while the code under test uses the same objects.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    protection_ = std::make_shared<platform::FakeKeyProtection>();
    autostart_ = std::make_shared<platform::FakeAutostart>();
    // Installing a service hands back the one that was in place. TearDown needs it, or a later
    // test in the same process would meet the fakes of this one.
    previous_protection_ = platform::install_key_protection(protection_);
    previous_autostart_ = platform::install_autostart(autostart_);
  }
  void TearDown() override {
    platform::install_key_protection(previous_protection_);
    platform::install_autostart(previous_autostart_);
  }
  fs::path file() const { return core::config_path(); }
  // With a non-empty key, every field here differs from the defaults, so a load that fell back to
  // the defaults cannot pass for a good one.
  AgentConfig stored(const std::string& key) {
    AgentConfig c;
    c.server_url = "https://staging-erp.qelvora-group.test";
    c.device_key = key;
    c.agent_enabled = true;
    c.device_name = "PC-7";
    c.autostart = false;
    return c;
  }

  testsupport::IsolatedHome home_;
  std::shared_ptr<platform::FakeKeyProtection> protection_;
  std::shared_ptr<platform::FakeAutostart> autostart_;
  std::shared_ptr<platform::KeyProtection> previous_protection_;
  std::shared_ptr<platform::Autostart> previous_autostart_;
};

TEST_F(Settings, FileLivesInTheAppDataFolder) {
  EXPECT_EQ(file(), (home_.path() / "com.qelvora.desktop" / "qel-agent.json").string());
  // The path is asked for again after the change, so it has to follow APPDATA at the time of each
  // call and not be remembered from the first.
  home_.env().set("APPDATA", (home_.path() / "roaming").string());
  EXPECT_EQ(file(), (home_.path() / "roaming" / "com.qelvora.desktop" / "qel-agent.json").string());
}

TEST_F(Settings, DefaultsWithoutAFile) {
  const AgentConfig c = core::load_config();
  EXPECT_EQ(c.server_url, "https://erp.qelvora-group.test");
  EXPECT_EQ(c.device_key, "");
  EXPECT_FALSE(c.agent_enabled);
  EXPECT_EQ(c.device_name, "");
  EXPECT_TRUE(c.autostart);
}

// A file is taken as a whole or not at all: one known field of the wrong type gives the defaults
// for every field, so the row with device_key "lost" loses its key as well. Unknown names are
// passed over whatever they hold, even twice, and names are matched by case, which makes
// "Autostart" an unknown one. A known name given twice spoils the file.
TEST(SettingsParse, FileShapes) {
  AgentConfig defaults;
  AgentConfig only_enabled;
  only_enabled.agent_enabled = true;
  AgentConfig pair;
  pair.server_url = "https://a.test";
  pair.device_key = "k";
  AgentConfig full{"https://a.test", "k", true, "PC", false};
  struct Case {
    const char* name;
    std::string text;
    AgentConfig want;
  };
  // An array gives the fields by position: address, key, enabled, device name, autostart. It may
  // stop early, and the rest keep their defaults, as with the two texts that give pair; a sixth
  // element spoils it.
  const Case cases[] = {
      {"only agent_enabled", R"({"agent_enabled": true})", only_enabled},
      {"every field",
       R"({"server_url":"https://a.test","device_key":"k","agent_enabled":true,"device_name":"PC","autostart":false})",
       full},
      {"white space around", " \t\r\n{\"agent_enabled\":true}\n\n ", only_enabled},
      {"unknown keys of any kind", R"({"x":{"a":[1,{"b":null}],"a":2},"agent_enabled":true,"x":null,"Autostart":7})",
       only_enabled},
      {"text instead of boolean", R"({"device_key":"lost","agent_enabled":"true"})", defaults},
      {"null server_url", R"({"server_url":null,"agent_enabled":true})", defaults},
      {"number as text field", R"({"device_name":3})", defaults},
      {"object as field", R"({"server_url":{}})", defaults},
      {"duplicate known key", R"({"agent_enabled":true,"agent_enabled":true})", defaults},
      {"object then text", R"({"agent_enabled":true} x)", defaults},
      {"two objects", R"({"agent_enabled":true}{})", defaults},
      {"not JSON", R"({"agent_enabled":true,})", defaults},
      {"empty", "", defaults},
      {"array of two texts", R"(["https://a.test","k"])", pair},
      {"array of five", R"(["https://a.test","k",true,"PC",false])", full},
      {"empty array", "[]", defaults},
      {"array of six", R"(["https://a.test","k",true,"PC",false,1])", defaults},
      {"array with a wrong type", R"(["https://a.test",5])", defaults},
      {"array with a nested array", R"([["https://a.test"]])", defaults},
      {"a text", R"("https://a.test")", defaults},
      {"a number", "5", defaults},
      {"true", "true", defaults},
      {"null", "null", defaults},
      {"byte-order mark", "\xEF\xBB\xBF{\"agent_enabled\":true}", defaults},
      {"not UTF-8", "{\"device_name\":\"\xff\",\"agent_enabled\":true}", defaults},
  };
  for (const auto& c : cases) EXPECT_EQ(core::parse_config(c.text), c.want) << c.name;
}

TEST_F(Settings, SavedFormIsExact) {
  ASSERT_TRUE(core::save_config(AgentConfig{}));
  // The text is compared to the byte: two blanks of indent, the fields in this order, and no
  // newline after the closing brace.
  EXPECT_EQ(read_file(file()),
            "{\n  \"server_url\": \"https://erp.qelvora-group.test\",\n  \"device_key\": \"\",\n"
            "  \"agent_enabled\": false,\n  \"device_name\": \"\",\n  \"autostart\": true\n}");
  // The mask keeps the nine permission bits. After a save they must be 0600 for the file and 0700
  // for its folder, since the file holds the device key.
  EXPECT_EQ((fs::status(file()).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ((fs::status(file().parent_path()).permissions() & fs::perms::all), fs::perms::owner_all);

  AgentConfig odd;
  odd.device_name = "جهاز \"A\"\\\n\t\x01";
  ASSERT_TRUE(core::save_config(odd));
  EXPECT_NE(read_file(file()).find("\"device_name\": \"جهاز \\\"A\\\"\\\\\\n\\t\\u0001\""), std::string::npos)
      << read_file(file());
  EXPECT_EQ(core::load_config(), odd);
}

TEST_F(Settings, DeviceKeyIsNeverStoredInClear) {
  ASSERT_TRUE(core::save_config(stored("secret-key-1234")));
  const std::string text = read_file(file());
  EXPECT_EQ(text.find("secret-key-1234"), std::string::npos) << text;
  // A sealed key is written with the prefix qelp1:. A value without it, such as plain-key in the
  // next test, is taken as it stands.
  EXPECT_NE(text.find("\"device_key\": \"qelp1:"), std::string::npos) << text;
  EXPECT_EQ(core::load_config(), stored("secret-key-1234"));
}

TEST_F(Settings, ClearKeyIsReadAndProtectedAtTheNextSave) {
  write_file(file(), R"({"device_key":"plain-key","agent_enabled":true})");
  EXPECT_EQ(core::load_config().device_key, "plain-key");
  // The change function touches no field; the save that follows it is what has to replace the
  // clear key with a sealed one.
  ASSERT_TRUE(core::update_config([](AgentConfig&) -> support::Result<> { return {}; }));
  EXPECT_EQ(read_file(file()).find("plain-key"), std::string::npos);
  EXPECT_EQ(core::load_config().device_key, "plain-key");
}

TEST_F(Settings, KeyOfAnotherUserReadsAsEmpty) {
  ASSERT_TRUE(core::save_config(stored("k-1")));
  // A second fake plays the other user, as it cannot open what protection_ has sealed. The key
  // then loads as empty, and the sealed text goes into unopened_key, from where a later save can
  // write it back.
  platform::install_key_protection(std::make_shared<platform::FakeKeyProtection>());
  AgentConfig want = stored("");
  want.unopened_key = nlohmann::json::parse(read_file(file()))["device_key"];
  EXPECT_EQ(core::load_config(), want);
}

// The key store may be slow or away at login: a sealed key that does not open then must survive
// a save of the other fields, and come back once the store answers again.
TEST_F(Settings, AKeyThatDoesNotOpenHereSurvivesOtherChanges) {
  ASSERT_TRUE(core::save_config(stored("k-1")));
  // Taken raw from the file, so that the checks below can tell the same sealed text from the same
  // key sealed anew.
  const std::string sealed = nlohmann::json::parse(read_file(file()))["device_key"];
  auto away = std::make_shared<platform::FakeKeyProtection>();
  struct Case {
    const char* name;
    std::function<support::Result<>()> save;
  };
  // Three routes to a save that bring no new key. For apply_settings an empty or blank key means
  // "keep the stored one", and that must hold for a key that cannot be opened at the moment, too.
  const Case cases[] = {
      {"apply_settings without a key", [] { return core::apply_settings("", "", false, true); }},
      {"a changed server address",
       [] { return core::apply_settings("https://erp.qelvora-group.test", " ", true, false); }},
      {"any read-change-write",
       [] {
         return core::update_config([](AgentConfig& c) -> support::Result<> {
           c.device_name = "PC-8";
           return {};
         });
       }},
  };
  for (const auto& c : cases) {
    // The store is away for the load and the save, then comes back. In between the key reads as
    // empty, and writing that empty value out would lose k-1 for good; with the sealed text
    // carried through, it opens again.
    platform::install_key_protection(away);
    EXPECT_EQ(core::load_config().device_key, "") << c.name;
    ASSERT_TRUE(c.save()) << c.name;
    EXPECT_EQ(nlohmann::json::parse(read_file(file()))["device_key"], sealed) << c.name;
    platform::install_key_protection(protection_);
    EXPECT_EQ(core::load_config().device_key, "k-1") << c.name;
  }

  // A new key replaces it.
  platform::install_key_protection(away);
  // The new key is sealed by the store in place now, and it wins over the sealed text carried
  // along from the file.
  ASSERT_TRUE(core::apply_settings("", "k-2", true, true));
  EXPECT_EQ(core::load_config().device_key, "k-2");
  // Clearing the key drops one that does not open, too.
  platform::install_key_protection(protection_);
  // Here the file holds k-2, which protection_ cannot open, so it loads into unopened_key.
  // Clearing device_key alone would not be enough: the save would write the sealed text back, as
  // in the cases above.
  ASSERT_TRUE(core::update_config([](AgentConfig& c) -> support::Result<> {
    c.device_key.clear();
    c.unopened_key.clear();
    return {};
  }));
  platform::install_key_protection(away);
  EXPECT_EQ(core::load_config().device_key, "");
  EXPECT_EQ(nlohmann::json::parse(read_file(file()))["device_key"], "");
}

TEST_F(Settings, FailedProtectionWritesNothing) {
  ASSERT_TRUE(core::save_config(stored("k-1")));
  const std::string before = read_file(file());
  // Sealing has to come before the file is touched. When it fails, the save returns the text of
  // the key store, and the file with k-1 stays the same to the byte; nothing falls back to a clear
  // key.
  protection_->fail_protect = "no key store";
  auto r = core::save_config(stored("k-2"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no key store");
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(Settings, SaveFailureGivesTheSystemsText) {
  write_file(home_.path() / "blocker", "a file where the folder should be");
  // With a plain file where a folder is needed, the data folder cannot be made. Unlike a missing
  // permission, this stops the superuser as well, so the test works under any account.
  home_.env().set("APPDATA", (home_.path() / "blocker").string());
  auto r = core::save_config(AgentConfig{});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  // apply_settings passes it on and leaves the autostart entry alone.
  auto a = core::apply_settings("", "", true, false);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), r.error());
  EXPECT_TRUE(autostart_->calls.empty());
}

// A process killed between write and rename leaves its temporary behind; in a pid namespace the
// next process may well have the same pid. Its enrolment must still store the key.
TEST_F(Settings, TemporariesOfADeadProcessNeitherBlockASaveNorStay) {
  const fs::path dir = file().parent_path();
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // The names carry the pid of this very process and the numbers 0 to 999, so a save that builds
  // its temporary's name from the pid and a counter would find a thousand of them taken.
  for (int n = 0; n < 1000; ++n) {
    const fs::path left = dir / ("qel-agent.json.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    write_file(left, "{");
    fs::last_write_time(left, old);
  }
  // One of a save under way in another process right now: it holds its temporary locked.
  const fs::path fresh = dir / "qel-agent.json.tmp-Ab12Cd";
  write_file(fresh, "{");
  // A flock belongs to the open file, not to the process, so this descriptor keeps out a second
  // open in the same process just as another process would.
  const int held = ::open(fresh.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // Closing the descriptor also drops the lock, and the destructor does it even when a failed
  // ASSERT leaves the test early.
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_held{held};
  // As old as the leftovers, but not a temporary of the settings: age alone must not get a file
  // removed.
  write_file(dir / "qel-desktop.log", "kept\n");
  fs::last_write_time(dir / "qel-desktop.log", old);

  ASSERT_TRUE(core::update_config([](AgentConfig& c) -> support::Result<> {
    c.device_key = "issued-by-server";
    return {};
  }));
  EXPECT_EQ(core::load_config().device_key, "issued-by-server");
  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"qel-agent.json", "qel-agent.json.tmp-Ab12Cd", "qel-desktop.log"}));
}

// The settings file is the user's: anything may be found in its place. What is not a regular file
// of a sane size is read as a damaged file (the defaults), at once, and said in the log once,
// however often the agent reads it; the next save puts a good file in its place.
TEST_F(Settings, AnOddFileInThePlaceOfTheSettingsIsADamagedOne) {
  using testsupport::OddFile;
  // Valid JSON with blanks after it, a form the parser accepts, so only the size bound can turn it
  // into the defaults. It sets agent_enabled to true to differ from them.
  const std::string padded = R"({"agent_enabled": true})" + std::string(core::kSettingsFileLimit, ' ');
  // The empty entry stands for the padded text above, which is an ordinary file and is written as
  // one.
  const std::optional<OddFile> kinds[] = {OddFile::Fifo,       OddFile::LinkToDevZero, OddFile::Giant,
                                          OddFile::Unreadable, OddFile::Folder,        std::nullopt};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind ? testsupport::odd_file_name(*kind) : "valid settings one byte past the bound");
    fs::remove_all(file());
    // The log starts empty for each kind, or the count of messages below would include those of
    // the kind before.
    fs::remove(core::log_file_path());
    fs::create_directories(file().parent_path());
    if (kind) ASSERT_TRUE(testsupport::make_odd_file(file(), *kind));
    else write_file(file(), padded);
    // Opening a FIFO that has no writer, or reading /dev/zero to its end, can go on for good. In a
    // child with a time limit that becomes a failed check and not a test run that hangs.
    const auto end = testsupport::in_child(std::chrono::seconds(20), [&] {
      std::optional<testsupport::WithoutFileOverride> powerless;
      // Permission bits do not stop the superuser, so this kind needs that power set aside first.
      // The optional lives in the child's function and so covers both reads.
      if (kind == OddFile::Unreadable) powerless.emplace();
      const bool both = core::load_config() == AgentConfig{} && core::load_config() == AgentConfig{};
      return std::string(both ? "defaults" : "not the defaults");
    });
    ASSERT_TRUE(end.finished) << "reading the settings did not end within 20 s";
    EXPECT_EQ(end.text, "defaults");
    std::vector<std::string> said;
    for (const auto& [tag, text] : testsupport::parse_log_entries(read_file(core::log_file_path())))
      if (tag == "config") said.push_back(text);
    ASSERT_EQ(said.size(), 1u) << "said once, at the first of two reads";
    EXPECT_NE(said[0].find(file().string()), std::string::npos) << said[0];

    // A folder is the one thing a save cannot replace; it says so.
    auto saved = core::save_config(stored("k-1"));
    if (kind == OddFile::Folder) {
      EXPECT_FALSE(saved);
      continue;
    }
    ASSERT_TRUE(saved) << saved.error();
    // symlink_status looks at the link itself. For the link to /dev/zero, the save must have put a
    // file in place of the link and not have written through it.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
    EXPECT_EQ(core::load_config().device_key, "k-1");
  }
}

// A save replaces the file in one step, or not at all: whatever step fails (the temporary, a
// write, the flush, the rename) or however it ends (a kill between write and rename), the file
// before it stays whole and readable, the device key in it, and no temporary stays behind.
TEST_F(Settings, AFailedSaveLeavesThePreviousFileWhole) {
  std::string before;
  const fs::path dir = file().parent_path();
  // The dot at the end of the prefix leaves out the settings file itself and keeps the names that
  // add something to it.
  const auto temporaries = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with("qel-agent.json.")) out.push_back(e.path().filename().string());
    return out;
  };
  struct Case {
    const char* name;
    const char* step;  // the step the system fails, or none for the file-size limit
    // The errno the step fails with. The same number gives the expected text, through
    // write_failure_reason.
    int error;
  } cases[] = {
      {"no space for the temporary", "create", ENOSPC},
      {"no space while writing", "write", ENOSPC},
      {"a write error", "write", EIO},
      {"a failed flush", "sync", EIO},
      {"a failed rename", "rename", EIO},
      {"a real write error (the file-size limit)", nullptr, EFBIG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(core::save_config(stored("k-1")));
    before = read_file(file());
    support::Result<> saved;
    if (c.step) {
      // The hook gets the name of each step and answers with an errno, where 0 lets the step go
      // on. A row therefore breaks one step and leaves the others to work on the real file system.
      support::set_file_fault_for_tests(
          [&c](const char* step) { return std::string_view(step) == c.step ? c.error : 0; });
      saved = core::save_config(stored("k-2"));
      // Taken out at once, since the next round opens with a save that has to succeed.
      support::set_file_fault_for_tests(nullptr);
    } else {
      // Any saved settings are longer than 16 bytes, so the write itself hits the limit. The limit
      // ends with this block, before the next save.
      testsupport::FileSizeLimit limit(16);
      saved = core::save_config(stored("k-2"));
    }
    EXPECT_FALSE(saved) << "the save succeeded";
    if (!saved) {
      EXPECT_EQ(saved.error(), support::write_failure_reason(c.error));
    }
    EXPECT_EQ(read_file(file()), before);
    EXPECT_EQ(core::load_config().device_key, "k-1");
    EXPECT_TRUE(temporaries().empty()) << temporaries()[0];
  }

  // Killed between the write and the rename: the temporary is whole, but it is not the file.
  ASSERT_TRUE(core::save_config(stored("k-1")));
  before = read_file(file());
  const auto end = testsupport::in_child(std::chrono::seconds(20), [this] {
    // Set inside the child, so the hook does not reach the parent. SIGKILL cannot be caught: no
    // destructor runs, and the temporary is left as a real crash would leave it.
    support::set_file_fault_for_tests([](const char* step) {
      if (std::string_view(step) == "rename") ::raise(SIGKILL);
      return 0;
    });
    (void)core::save_config(stored("k-2"));
    return std::string("not killed");
  });
  ASSERT_TRUE(end.finished);
  // The signal proves that the save got as far as the rename; a child that returned "not killed"
  // would make the checks below pass without testing anything.
  ASSERT_EQ(end.signal, SIGKILL) << end.text;
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(core::load_config().device_key, "k-1");
  // The next start clears what the dead process left.
  core::make_data_dir_private();
  // This temporary is only moments old, so its age cannot be a condition for removing it. A lock
  // its writer held went with the process.
  EXPECT_TRUE(temporaries().empty()) << temporaries()[0];
}

TEST_F(Settings, ApplySettings) {
  struct Case {
    const char* name;
    std::string url, key;
    std::optional<std::string> error;
    std::string want_url, want_key;
  };
  const std::string start_url = "https://staging-erp.qelvora-group.test";
  // The accepted address is trimmed, its host put in lower case and its path dropped, so /odoo/ is
  // gone from the stored one. For the key, the no-break space U+00A0 counts as a blank, and a key
  // of blanks alone keeps the old one.
  const Case cases[] = {
      {"empty URL keeps the stored one", "", "", std::nullopt, start_url, "old-key"},
      {"blanks around URL", "  https://ERP.qelvora-group.test/odoo/ \t", "", std::nullopt,
       "https://erp.qelvora-group.test", "old-key"},
      {"http refused", "http://erp.qelvora-group.test", "new", std::string(core::link_texts::kHttpsRequired), start_url,
       "old-key"},
      {"foreign host refused", "https://evil.test", "new", std::string(core::link_texts::kHostNotAllowed) + "evil.test",
       start_url, "old-key"},
      {"blank key keeps the stored one", "", " \u00a0 ", std::nullopt, start_url, "old-key"},
      {"key with blanks is trimmed", "", "  new-key\n", std::nullopt, start_url, "new-key"},
  };
  for (const auto& c : cases) {
    AgentConfig before = stored("old-key");
    ASSERT_TRUE(core::save_config(before));
    autostart_->calls.clear();
    // Starts enabled so that the false passed below needs a real change, which the last check of
    // the loop sees.
    autostart_->enabled = true;
    auto r = core::apply_settings(c.url, c.key, false, false);
    const AgentConfig after = core::load_config();
    // The address is checked before anything is stored: the refused rows bring the key "new" too,
    // and neither it nor the false flags may get into the file. Autostart is not even queried.
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
      EXPECT_EQ(after, before) << c.name;
      EXPECT_TRUE(autostart_->calls.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(after.server_url, c.want_url) << c.name;
    EXPECT_EQ(after.device_key, c.want_key) << c.name;
    EXPECT_FALSE(after.agent_enabled) << c.name;
    EXPECT_FALSE(after.autostart) << c.name;
    // apply_settings takes no device name, so the stored one has to come through the save.
    EXPECT_EQ(after.device_name, "PC-7") << c.name;
    EXPECT_FALSE(autostart_->enabled) << c.name;
  }
}

TEST_F(Settings, UnknownKeysDisappearAtTheNextSave) {
  write_file(file(), R"({"extra":[1,2],"agent_enabled":true})");
  ASSERT_TRUE(core::apply_settings("", "", true, true));
  const std::string text = read_file(file());
  EXPECT_EQ(text.find("extra"), std::string::npos);
  // One line break after the opening brace and one after each of the five fields; a sixth field
  // left in the file would add another.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
}

TEST_F(Settings, ApplyAutostart) {
  struct Case {
    bool enabled, stale, query_fails, wanted;
    std::vector<std::string> calls;
  };
  // The entry is queried first and changed only when it differs from what is wanted. A failed
  // query counts against the wanted state in one direction only: wanted, the entry is written to
  // be sure of it; not wanted, it is left alone.
  const Case cases[] = {
      {false, false, false, true, {"query", "enable"}},
      {true, false, false, true, {"query"}},
      {true, false, false, false, {"query", "disable"}},
      {false, false, false, false, {"query"}},
      {false, false, true, true, {"query", "enable"}},
      {true, false, true, false, {"query"}},
      // an entry that starts another copy of the program: written anew, or removed
      {true, true, false, true, {"query", "enable"}},
      {true, true, false, false, {"query", "disable"}},
  };
  for (const auto& c : cases) {
    autostart_->enabled = c.enabled;
    autostart_->stale = c.stale;
    autostart_->query_fails = c.query_fails;
    autostart_->calls.clear();
    core::apply_autostart(c.wanted);
    EXPECT_EQ(autostart_->calls, c.calls) << c.enabled << c.stale << c.query_fails << c.wanted;
  }
  autostart_->query_fails = false;
  autostart_->change_fails = true;
  autostart_->enabled = false;
  core::apply_autostart(true);  // a failure is ignored
}

TEST_F(Settings, ConcurrentUpdatesLoseNothing) {
  ASSERT_TRUE(core::save_config(AgentConfig{}));
  // Four threads with 25 updates each must leave 100 letters. If two updates read the same text
  // before either saved, one letter would be lost, so reading, changing and saving have to be one
  // step for the other threads.
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      // On failure ASSERT_TRUE returns from this thread's function alone; the others go on, and
      // the text at the end is too short as well.
      for (int i = 0; i < kEach; ++i)
        ASSERT_TRUE(core::update_config([](AgentConfig& c) -> support::Result<> {
          c.device_name += "x";
          return {};
        }));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(core::load_config().device_name, std::string(kThreads * kEach, 'x'));
}

// CTest runs every test in a process of its own, so no other test has written the record yet.
TEST(AgentStatus, StartsEmptyAndKeepsEveryWrite) {
  const core::AgentStatus initial = core::agent_status();
  EXPECT_EQ(initial, core::AgentStatus{});
  // The fields must come out in this order. A plain nlohmann::json object sorts its keys by name,
  // so the order depends on the JSON type that to_json builds.
  EXPECT_EQ(core::to_json(initial).dump(),
            R"({"enabled":false,"last_reason":"","last_config_poll":"","last_upload":"","uploaded_count":0,)"
            R"("queued_count":0,"dropped_count":0,"last_error":""})");
  core::update_agent_status([](core::AgentStatus& s) {
    s.enabled = true;
    s.uploaded_count = 3;
  });
  // Sets one field only: the function is given the current record, so the values from the first
  // update must still be there.
  core::update_agent_status([](core::AgentStatus& s) { s.last_error = "network: x"; });
  const core::AgentStatus now = core::agent_status();
  EXPECT_TRUE(now.enabled);
  EXPECT_EQ(now.uploaded_count, 3u);
  EXPECT_EQ(now.last_error, "network: x");
}

// The agent's thread is never joined: it writes the record for as long as the process lives, so an
// ordinary exit (static destructors running) must not take the record from under it.
TEST(AgentStatusDeathTest, OutlivesAnExitWhileTheAgentWrites) {
  // The block runs in a process of its own, so its exit does not end the tests. Exit code 0 is
  // required, and a crash in the writing thread would end the process with a signal instead.
  EXPECT_EXIT(
      {
        std::atomic<bool> written{false};
        std::thread([&written] {
          // The loop has no end, so updates go on while std::exit runs the static destructors. The
          // reference to written stays valid through that, because std::exit does not unwind the
          // stack it lives on.
          for (std::uint64_t n = 0;; ++n) {
            core::update_agent_status([n](core::AgentStatus& s) {
              s.uploaded_count = n;
              s.last_reason.assign(64 + n % 8, 'r');  // on the heap, and its size changes
            });
            // Set after the first update, so the exit does not begin before the record is in use.
            written = true;
          }
        }).detach();
        while (!written) std::this_thread::yield();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
