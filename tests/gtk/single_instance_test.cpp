// Where the single-instance lock and socket live when the session gives no runtime folder: a
// folder of the user's own that another user cannot make or take first; and what a second
// launch hands over on the socket.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "shell/gtk/single_instance.h"

namespace {

namespace fs = std::filesystem;
using shell::gtk::SingleInstance;

constexpr const char* kId = "com.qelvora.desktop";

// Gives a test its own folder and removes it with its contents at scope end. mkdtemp writes the
// chosen name over the X's, so it needs a writable string. The error_code keeps a failed removal
// from throwing out of the destructor.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qel-instance-test-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Uses lstat, so a symbolic link is reported as a link and not as the folder it points to. A
// failed call leaves the result zeroed, and the folder check in expect_private then fails too.
struct stat stat_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// The folder this user alone may enter.
void expect_private(const fs::path& p) {
  const struct stat st = stat_of(p);
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << p;
  EXPECT_EQ(st.st_uid, ::getuid()) << p;
  EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
}

// Another user's uid, for what the test plants as that user.
constexpr uid_t kOther = 65534;

TEST(InstanceFolder, TheRuntimeFolderOnlyWhenItIsPrivateElseTheDataFolder) {
  TempDir t;
  const fs::path run = t.path / "run", loose = t.path / "loose", data = t.path / "home" / kId;
  fs::create_directories(run);
  fs::create_directories(loose);
  ::chmod(run.c_str(), 0700);
  ::chmod(loose.c_str(), 0755);
  struct Case {
    std::optional<std::string> runtime;
    std::string data_dir;
    std::string want;
  };
  // One usable runtime folder, then five that are passed over: unset, empty, open to others at
  // 0755, relative, and absent. Those five must give the data folder plus /instance.
  const Case cases[] = {
      {run.string(), data.string(), run.string()},
      {std::nullopt, data.string(), data.string() + "/instance"},
      {"", data.string(), data.string() + "/instance"},
      {loose.string(), data.string(), data.string() + "/instance"},
      {"relative/run", data.string(), data.string() + "/instance"},
      {(t.path / "missing").string(), data.string(), data.string() + "/instance"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SingleInstance::choose_folder(c.runtime, c.data_dir, kId), c.want) << c.runtime.value_or("(unset)");
  // Never a shared name under /tmp.
  const std::string relative = SingleInstance::choose_folder(std::nullopt, "com.qelvora.desktop", kId);
  EXPECT_FALSE(relative.starts_with("/tmp/")) << relative;
  EXPECT_TRUE(relative.starts_with("/")) << relative;
}

// Whatever stands at the path beforehand, make_private_folder must return that same path as a real
// folder of this uid with mode 0700. Each plant gets a fresh TempDir.
TEST(InstanceFolder, WhatStandsInItsPlaceIsClosedOrMovedAside) {
  ASSERT_EQ(::geteuid(), 0u) << "planting another user's folder needs root (chown)";
  enum class Planted { Nothing, OwnLooseFolder, LinkToAnotherFolder, File, OtherUsersFolder, OtherUsersLink };
  for (Planted planted : {Planted::Nothing, Planted::OwnLooseFolder, Planted::LinkToAnotherFolder, Planted::File,
                          Planted::OtherUsersFolder, Planted::OtherUsersLink}) {
    SCOPED_TRACE(static_cast<int>(planted));
    TempDir t;
    // The parent of dir is closed to 0700 because one that others may write in is refused, as the
    // next test shows; here only what stands at dir may decide.
    const fs::path data = t.path / kId, dir = data / "instance", elsewhere = t.path / "elsewhere";
    fs::create_directories(data);
    fs::create_directories(elsewhere);
    ::chmod(data.c_str(), 0700);
    switch (planted) {
      case Planted::Nothing: break;
      case Planted::OwnLooseFolder:
        fs::create_directory(dir);
        ::chmod(dir.c_str(), 0777);
        break;
      case Planted::LinkToAnotherFolder: fs::create_directory_symlink(elsewhere, dir); break;
      case Planted::File: std::ofstream(dir) << "x"; break;
      case Planted::OtherUsersFolder:
        fs::create_directory(dir);
        ::chmod(dir.c_str(), 0700);
        // The mode is already 0700, so only the owner is wrong; a check of the mode alone would
        // accept this folder.
        ASSERT_EQ(::chown(dir.c_str(), kOther, kOther), 0);
        break;
      case Planted::OtherUsersLink:
        fs::create_directory_symlink(elsewhere, dir);
        // lchown changes the link itself, where chown would follow it to elsewhere. The target is
        // then given to the other user separately.
        ASSERT_EQ(::lchown(dir.c_str(), kOther, kOther), 0);
        ASSERT_EQ(::chown(elsewhere.c_str(), kOther, kOther), 0);
        break;
    }
    auto made = SingleInstance::make_private_folder(dir.string());
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, dir.string());
    expect_private(dir);
    EXPECT_TRUE(fs::is_empty(elsewhere));  // a link's target is never used nor touched
  }
}

// With mode 0777 and no sticky bit on the parent, other users could rename or replace the instance
// folder whatever its own mode, so the call must return an error.
TEST(InstanceFolder, AFolderOthersMayWriteInIsNotUsed) {
  TempDir t;
  const fs::path data = t.path / kId;
  fs::create_directories(data);
  ::chmod(data.c_str(), 0777);
  auto made = SingleInstance::make_private_folder((data / "instance").string());
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find("not a folder of this user alone"), std::string::npos) << made.error();
}

TEST(InstanceFolder, ASocketPathPastTheAddressLimitIsStillUsable) {
  TempDir t;
  // Each pass below adds 19 characters until the path alone fills sun_path. With 108 bytes there
  // and a start of 29 characters, the lengths run 48, 67, 86, 105, 124, so five levels are added
  // before the id.
  fs::path data = t.path;
  while (data.string().size() < sizeof(sockaddr_un::sun_path)) data /= "a-long-folder-name";
  data /= kId;
  fs::create_directories(data);
  ::chmod(data.c_str(), 0700);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = runtime ? std::optional<std::string>(runtime) : std::nullopt;
  ASSERT_EQ(::unsetenv("XDG_RUNTIME_DIR"), 0);
  auto held = SingleInstance::acquire(kId, data.string(), {"qel-desktop"});
  // Restored before the assertion, which on failure leaves the test at once and would let later
  // tests run without the variable. The value was copied because getenv's pointer may not outlive
  // a change to the environment.
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  ASSERT_TRUE(held) << held.error();
  const fs::path socket = data / "instance" / (std::string(kId) + ".sock");
  EXPECT_TRUE(fs::is_socket(socket)) << socket;
  expect_private(data / "instance");
}

// A second launch from the desktop brings its activation token: the running instance gets it
// with the arguments, so that its window can come forward with it.
TEST(InstanceChannel, ASecondLaunchHandsOverItsActivationToken) {
  TempDir t;
  const fs::path run = t.path / "run";
  fs::create_directories(run);
  ::chmod(run.c_str(), 0700);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = runtime ? std::optional<std::string>(runtime) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  auto held = SingleInstance::acquire(kId, (t.path / kId).string(), {"qel-desktop"});
  ASSERT_TRUE(held) << held.error();
  std::vector<SingleInstance::Launch> got;
  held->listen([&](SingleInstance::Launch launch) { got.push_back(std::move(launch)); });

  struct Case {
    const char* wayland;  // XDG_ACTIVATION_TOKEN, or none
    const char* x11;      // DESKTOP_STARTUP_ID, or none
    std::string expected;
  };
  // When both variables are set, the Wayland one wins. A token that is refused, like the one with
  // spaces, still lets the launch arrive, with an empty token.
  const Case cases[] = {
      {"gnome-shell/QEL/2251-5-host_TIME1234", nullptr, "gnome-shell/QEL/2251-5-host_TIME1234"},
      {nullptr, "openbox-42-host-qel-desktop-0_TIME98765", "openbox-42-host-qel-desktop-0_TIME98765"},
      {"wayland-first", "x11-second", "wayland-first"},
      {nullptr, nullptr, ""},
      // Nothing a desktop makes: not handed on.
      {"a token with spaces", nullptr, ""},
  };
  for (const Case& c : cases) {
    got.clear();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The hand-over ends the child with exit(0): it goes before the leak check of the parent's
      // copied memory, which is not the child's to report.
      std::atexit([] { ::_exit(0); });
      // The child inherits the parent's environment, so a null value has to remove the variable;
      // otherwise a token from the session running the tests could appear where none is expected.
      const auto put = [](const char* name, const char* value) {
        if (value) {
          ::setenv(name, value, 1);
        } else {
          ::unsetenv(name);
        }
      };
      put("XDG_ACTIVATION_TOKEN", c.wayland);
      put("DESKTOP_STARTUP_ID", c.x11);
      (void)SingleInstance::acquire(kId, (t.path / kId).string(), {"qel-desktop", "--action=open"});
      ::_exit(3);  // a handed-over launch never comes back here
    }
    // Status 0 means the hand-over ended the child, 3 that acquire returned. The parent runs its
    // main loop only after this wait, so a hand-over that needed an answer from that loop would
    // hang here.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The loop polls without blocking so that the 20 second limit is checked between iterations; a
    // blocking one could sleep past it when no message comes.
    const gint64 until = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (got.empty() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
    ASSERT_EQ(got.size(), 1u) << (c.wayland ? c.wayland : "-");
    EXPECT_EQ(got[0].activation_token, c.expected);
    EXPECT_EQ(got[0].args, (std::vector<std::string>{"qel-desktop", "--action=open"}));
  }
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

// What comes off the socket is a peer's: a token is kept only in a form a desktop makes.
TEST(InstanceChannel, OnlyAPlausibleTokenIsTakenFromTheWire) {
  const std::string long_token(600, 'a');
  struct Case {
    std::string body;
    std::optional<std::string> token;  // none: not a launch at all
  };
  // A missing or unacceptable token costs only the token, not the launch. In the raw literal \n is
  // left for the JSON parser, which makes it a real newline. The 600 letters are plain, so length
  // alone rules them out. Only the array, not being an object, gives no launch.
  const Case cases[] = {
      {R"({"args":["x"],"cwd":"/","token":"abc_TIME1"})", "abc_TIME1"},
      {R"({"args":["x"],"cwd":"/"})", ""},
      {R"({"args":["x"],"token":42})", ""},
      {R"({"args":["x"],"token":"line\nbreak"})", ""},
      {R"({"args":["x"],"token":"\u0645\u0641\u062a\u0627\u062d"})", ""},
      {R"({"args":["x"],"token":")" + long_token + R"("})", ""},
      {R"(["not","an","object"])", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto launch = SingleInstance::decode(c.body);
    ASSERT_EQ(launch.has_value(), c.token.has_value()) << c.body;
    if (launch) {
      EXPECT_EQ(launch->activation_token, *c.token) << c.body;
    }
  }
  // encode puts four bytes before the JSON body, and decode takes the body alone, so they are cut
  // off first.
  const auto round = SingleInstance::decode(SingleInstance::encode({{"a", "b"}, "/here", "tok-1"}).substr(4));
  ASSERT_TRUE(round);
  EXPECT_EQ(round->args, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(round->cwd, "/here");
  EXPECT_EQ(round->activation_token, "tok-1");
}

}  // namespace
