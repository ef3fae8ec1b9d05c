#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/log.h"
#include "shell/fake/fake_app.h"
#include "support/file_faults.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempHome;

namespace {

using testsupport::read_file;
using testsupport::write_file;
TEST(LogLine, FormatPadsTagsToSevenAndKeepsLongOnesWhole) {
  struct Case {
    std::int64_t t;
    const char* tag;
    const char* message;
    const char* line;
  } cases[] = {
      {0, "boot", "x", "1970-01-01 00:00:00Z | boot    | x\n"},
      {-5, "ready", "", "1970-01-01 00:00:00Z | ready   | \n"},
      {951782400, "AGENT-BLOCKED", "m", "2000-02-29 00:00:00Z | AGENT-BLOCKED | m\n"},
      {1797379200, "seventh", "رسالة", "2026-12-16 00:00:00Z | seventh | رسالة\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::format_log_line(c.t, c.tag, c.message), c.line) << c.tag;
}

// Page-supplied text reaches the log (command names, diag texts, titles, URLs): whatever it holds,
// one entry stays one line, and the line stays valid UTF-8 for the log tail.
TEST(LogLine, ControlCharactersAreEscapedSoAnEntryStaysOneLine) {
  struct Case {
    std::string message;
    std::string written;
  } cases[] = {
      {"a\nb", "a\\nb"},
      {"x\r\n2026-12-16 00:00:00Z | PANIC   | forged", "x\\r\\n2026-12-16 00:00:00Z | PANIC   | forged"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0bell\a"
                   "esc\x1b[31m",
                   17),
       "nul\\u0000bell\\u0007esc\\u001b[31m"},
      {"del\x7f", "del\\u007f"},
      {"c1\xc2\x85next", "c1\\u0085next"},                     // NEL
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},  // line and paragraph separators
      {"bad\xff\xc3(", "bad\\xff\\xc3("},                      // not UTF-8: the bytes, spelled out
      {"رسالة — نص \\n", "رسالة — نص \\n"},                    // text and a written-out backslash stay
  };
  for (const auto& c : cases) {
    const std::string line = core::format_log_line(0, "diag", c.message);
    EXPECT_EQ(line, "1970-01-01 00:00:00Z | diag    | " + c.written + "\n") << c.written;
  }
  EXPECT_EQ(core::format_log_line(0, "a\nb", "m"), "1970-01-01 00:00:00Z | a\\nb    | m\n");
}

TEST(LogFile, AppendsLinesWithTheCurrentTime) {
  TempHome home;
  core::append_log("boot", "first");
  core::append_log("PANIC", "second");
  const std::string text = read_file(home.data_dir() / "qel-desktop.log");
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ \| boot    \| first\n)"
                        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ \| PANIC   \| second\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST(LogFile, RotatesOnlyWhenLargerThanThreshold) {
  TempHome home;
  const fs::path log = home.data_dir() / "qel-desktop.log";
  const fs::path older = home.data_dir() / "qel-desktop.log.1";

  // Exactly at the threshold: the line is appended to the same file.
  write_file(log, std::string(core::ROTATE_THRESHOLD, 'a'));
  write_file(older, "old copy");
  core::append_log("tag", "at threshold");
  EXPECT_GT(fs::file_size(log), core::ROTATE_THRESHOLD);
  EXPECT_EQ(read_file(older), "old copy");

  // One byte more: the file moves aside (replacing the old copy) and a new one begins.
  write_file(log, std::string(core::ROTATE_THRESHOLD + 1, 'b'));
  core::append_log("tag", "over threshold");
  EXPECT_EQ(fs::file_size(older), core::ROTATE_THRESHOLD + 1);
  EXPECT_NE(read_file(log).find("over threshold"), std::string::npos);
  EXPECT_LT(fs::file_size(log), 100u);
}

TEST(LogFile, ConcurrentWritersNeverMixLines) {
  TempHome home;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) core::append_log("t" + std::to_string(t), std::string(200, 'a' + t));
    });
  for (auto& th : threads) th.join();
  std::istringstream in(read_file(home.data_dir() / "qel-desktop.log"));
  std::string line;
  int count = 0;
  const std::regex shape(R"(.{20} \| t\d      \| ([a-h])\1{199})");
  while (std::getline(in, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
  }
  EXPECT_EQ(count, 400);
}

TEST(LogFile, UnwritableFolderIsIgnored) {
  TempHome home;
  write_file(home.path() / "com.qelvora.desktop", "a file where the folder should be");
  core::append_log("boot", "lost");  // must neither throw nor crash
  SUCCEED();
}

// The log is opened at the very start, before any window: whatever is found in its place, the
// start goes on at once, no other file of the user is written through a link, and the lines go
// to a file of the program's own, with the odd thing moved aside; the diagnostics' tail reads
// nothing that is not a bounded regular file.
TEST(LogFile, AnOddFileInTheLogsPlaceNeitherHoldsTheStartNorTakesTheLines) {
  struct Case {
    const char* name;
    std::function<bool(const fs::path& log, const fs::path& other)> make;
  } cases[] = {
      {"a FIFO nobody reads", [](const fs::path& log, const fs::path&) { return ::mkfifo(log.c_str(), 0600) == 0; }},
      {"a link to another file of the user",
       [](const fs::path& log, const fs::path& other) { return ::symlink(other.c_str(), log.c_str()) == 0; }},
      {"a link to /dev/zero",
       [](const fs::path& log, const fs::path&) { return ::symlink("/dev/zero", log.c_str()) == 0; }},
      {"a folder", [](const fs::path& log, const fs::path&) { return ::mkdir(log.c_str(), 0700) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const fs::path log = home.data_dir() / "qel-desktop.log";
    const fs::path other = home.path() / "notes.txt";
    fs::create_directories(home.data_dir());
    write_file(other, "the user's own notes\n");
    const auto shared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(other, shared);
    ASSERT_TRUE(c.make(log, other));
    const auto end = testsupport::in_child(std::chrono::seconds(20), [] {
      core::make_data_dir_private();
      const std::string tail = core::read_log_tail();
      core::append_log("boot", "started");
      return tail;
    });
    ASSERT_TRUE(end.finished) << "the start waited on the log";
    EXPECT_EQ(end.text, core::NO_LOG_TEXT);
    EXPECT_EQ(read_file(other), "the user's own notes\n");
    EXPECT_EQ(fs::status(other).permissions() & fs::perms::all, shared) << "closed through a link";
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(log)));
    EXPECT_NE(read_file(log).find("| boot    | started"), std::string::npos);
    std::size_t aside = 0;
    for (const auto& e : fs::directory_iterator(home.data_dir()))
      aside += e.path().filename().string().starts_with("qel-desktop.log.not-a-file-");
    EXPECT_EQ(aside, 1u);
  }
}

// A log file of 300 MB (not one the program wrote) is read only at its end, within a bound.
TEST(LogTail, AGiantLogIsReadOnlyAtItsEnd) {
  TempHome home;
  const fs::path log = home.data_dir() / "qel-desktop.log";
  fs::create_directories(home.data_dir());
  ASSERT_TRUE(testsupport::make_odd_file(log, testsupport::OddFile::Giant));
  {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    out << "\nlast line\n";
  }
  const auto end = testsupport::in_child(std::chrono::seconds(20), [] { return core::read_log_tail(); });
  ASSERT_TRUE(end.finished);
  // What is read begins at a line's start: the 300 MB of zero bytes are one line, cut off.
  EXPECT_EQ(end.text, "last line");
}

fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

// Other users of the machine must not read the session cookie, the settings or the log.
TEST(DataDir, IsThisUsersAlone) {
  const fs::perms folder = fs::perms::owner_all, file = fs::perms::owner_read | fs::perms::owner_write;
  const fs::perms open_file = file | fs::perms::group_read | fs::perms::others_read;
  {
    TempHome home;
    core::append_log("boot", "first line");
    EXPECT_EQ(mode_of(home.data_dir()), folder);
    EXPECT_EQ(mode_of(home.data_dir() / "qel-desktop.log"), file);
  }
  {
    TempHome home;
    core::make_data_dir_private();
    EXPECT_EQ(mode_of(home.data_dir()), folder);
  }
  // What an earlier version left open is closed at start.
  TempHome home;
  for (const char* name : {"qel-desktop.log", "qel-desktop.log.1", "qel-agent.json"}) {
    write_file(home.data_dir() / name, "x");
    fs::permissions(home.data_dir() / name, open_file);
  }
  fs::permissions(home.data_dir(), folder | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
  core::make_data_dir_private();
  EXPECT_EQ(mode_of(home.data_dir()), folder);
  for (const char* name : {"qel-desktop.log", "qel-desktop.log.1", "qel-agent.json"})
    EXPECT_EQ(mode_of(home.data_dir() / name), file) << name;
  // A rotated log begins private too.
  write_file(home.data_dir() / "qel-desktop.log", std::string(core::ROTATE_THRESHOLD + 1, 'a'));
  core::append_log("tag", "after rotation");
  EXPECT_EQ(mode_of(home.data_dir() / "qel-desktop.log"), file);
}

TEST(DataDir, FallsBackFromAppdataToHomeToWorkingFolder) {
  const std::string invalid_utf8 = "/tmp/\xff\xfe";
  struct Case {
    std::optional<std::string> appdata, home;
    const char* expected;
  } cases[] = {
      {"/a", "/h", "/a/com.qelvora.desktop"},
      {std::nullopt, "/h", "/h/com.qelvora.desktop"},
      {invalid_utf8, "/h", "/h/com.qelvora.desktop"},
      {std::nullopt, std::nullopt, "./com.qelvora.desktop"},
      {invalid_utf8, invalid_utf8, "./com.qelvora.desktop"},
  };
  for (const auto& c : cases) {
    ScopedEnv a("APPDATA", c.appdata), h("HOME", c.home);
    EXPECT_EQ(core::app_data_dir(), c.expected);
    EXPECT_EQ(core::log_file_path(), std::string(c.expected) + "/qel-desktop.log");
  }
}

TEST(LogTail, KeepsTheLastSixtyLines) {
  TempHome home;
  const fs::path log = home.data_dir() / "qel-desktop.log";
  auto numbered = [](int from, int to, const char* eol) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + eol;
    return s;
  };
  struct Case {
    std::string content;
    std::string tail;
  } cases[] = {
      {numbered(1, 61, "\n"), numbered(2, 60, "\n") + "line 61"},
      {numbered(1, 3, "\r\n"), "line 1\nline 2\nline 3"},
      {"a\nb", "a\nb"},
      {"", ""},
      {"only\n", "only"},
      {"x\n\n", "x\n"},
  };
  for (const auto& c : cases) {
    write_file(log, c.content);
    EXPECT_EQ(core::read_log_tail(), c.tail);
  }
  write_file(log, "bad \xff utf-8\n");
  EXPECT_EQ(core::read_log_tail(), core::NO_LOG_TEXT);
  fs::remove(log);
  write_file(home.data_dir() / "qel-desktop.log.1", "older generation\n");
  EXPECT_EQ(core::read_log_tail(), core::NO_LOG_TEXT);
  fs::create_directory(log);
  EXPECT_EQ(core::read_log_tail(), core::NO_LOG_TEXT);
}

TEST(LogTail, MultiLineMessageStaysOneEntry) {
  TempHome home;
  for (int i = 0; i < 60; ++i) core::append_log("t", "x");
  core::append_log("t", "first half\nsecond half");
  const std::string tail = core::read_log_tail();
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 59);
  EXPECT_TRUE(tail.ends_with("first half\\nsecond half")) << tail;
}

TEST(Diagnostics, OpensTheLogFolder) {
  TempHome home;
  shell::fake::FakeApp app;
  ASSERT_TRUE(core::open_diagnostics_folder(app));
  EXPECT_EQ(app.opened_uris(), std::vector<std::string>{home.data_dir().string()});
}

// Without HOME and APPDATA (or with an empty one) the data folder is relative to the working folder.
TEST(Diagnostics, ARelativeDataFolderIsOpenedByItsWholePath) {
  TempHome home;
  const fs::path work = fs::current_path();
  fs::current_path(home.path());
  struct Case {
    std::optional<std::string> appdata, home;
  } cases[] = {{std::nullopt, std::nullopt}, {"", "/ignored"}};
  for (const auto& c : cases) {
    ScopedEnv a("APPDATA", c.appdata), h("HOME", c.home);
    shell::fake::FakeApp app;
    EXPECT_TRUE(core::open_diagnostics_folder(app));
    EXPECT_EQ(app.opened_uris(), std::vector<std::string>{(home.path() / "com.qelvora.desktop").string()});
  }
  fs::current_path(work);
}

TEST(Diagnostics, DescribeLayoutShowsWindowAndWebViews) {
  shell::fake::FakeApp app;
  EXPECT_EQ(core::describe_layout(app, "main"), "");
  auto w = app.create_window({.label = "main", .width = 1920, .height = 1080});
  ASSERT_TRUE(w);
  app.fake_window("main")->set_scale(1.5);
  ASSERT_TRUE((*w)->add_webview({.label = "chrome-main", .position = {0, 0}, .size = {1920, 57}}));
  EXPECT_EQ(core::describe_layout(app, "main"),
            "نافذة inner=Ok(\"1920x1080\") scale=1.5 | chrome-main size=Ok(\"1920x57\") pos=Ok(\"0,0\")");
  app.fake_webview("chrome-main")->fail_geometry(true);
  EXPECT_EQ(core::describe_layout(app, "other"),
            " | chrome-main size=Err(\"web view unavailable\") pos=Err(\"web view unavailable\")");
}

}  // namespace
