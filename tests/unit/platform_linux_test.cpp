/*
 * Exercises the Linux services of the platform layer against real files, environment variables, a
 * private D-Bus daemon and an X display, with the program's identity and texts replaced by probe
 * values. File tests work in an isolated home, so paths are derived from the environment set
 * there. Calls that could block on a FIFO run in a child process with a time limit. The portal
 * tests start a bus daemon, point DBUS_SESSION_BUS_ADDRESS at it and only then connect; one of
 * them also runs a fake permission store on a second thread and reads back the calls it got.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "glib/gobject_ref.h"
#include "isolated_home.h"
#include "platform/desktop_windows.h"
#include "platform/linux/screen_capture_sources.h"
#include "platform/linux/user_key_protection.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/screen_capture.h"
#include "platform/session.h"
#include "platform/user_dirs.h"
#include "support/executable.h"
#include "support/file_faults.h"
#include "support/files.h"
#include "support/platform_setup.h"

namespace {

using testsupport::read_file;
namespace fs = std::filesystem;

// The services run with the identity and texts that the test hands in (support/platform_setup.h).
class WithProbeSetup : public ::testing::Test {
  // gtest builds a new fixture object for each test, so the probe setup lasts for one test and is
  // in place before its body runs.
  testsupport::ScopedPlatformSetup setup_;
};
class KeyFileProtection : public WithProbeSetup {};
class XdgAutostart : public WithProbeSetup {};
class PortalCapture : public WithProbeSetup {};
class PlatformTexts : public WithProbeSetup {};

TEST_F(KeyFileProtection, SealsUnderAPrivateKeyFile) {
  testsupport::IsolatedHome home;
  // The false keeps the Secret Service out, so the value is sealed under the key file, which the f
  // in its prefix tells.
  platform::UserKeyProtection protection(false);
  auto sealed = protection.protect("device-key-1");
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_TRUE(sealed->starts_with("qelp1:f:")) << *sealed;
  EXPECT_EQ(protection.unprotect(*sealed), "device-key-1");
  EXPECT_NE(*protection.protect("device-key-1"), *sealed);  // a fresh nonce each time

  const fs::path key_file = home.path() / ".local/share/org.example.Probe/device-key-protection.key";
  EXPECT_EQ(platform::UserKeyProtection::key_file_path(), key_file.string());
  EXPECT_EQ(fs::file_size(key_file), 32u);
  // The whole mode is compared, not just the owner's bits: a bit for the group or for others fails
  // here as well.
  EXPECT_EQ(fs::status(key_file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(key_file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  auto damaged = *sealed;
  // Swaps one character near the end for one that surely differs: an A becomes a B, anything else
  // an A. The prefix stays whole, so the refusal comes from the sealed content.
  damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(protection.unprotect(damaged));
  EXPECT_FALSE(protection.unprotect("qelp1:s:AAAA"));  // sealed by the Secret Service, not used here
  EXPECT_FALSE(protection.unprotect("plain"));
}

TEST_F(KeyFileProtection, AnotherUsersValueDoesNotOpen) {
  std::string sealed;
  {
    testsupport::IsolatedHome first;
    sealed = *platform::UserKeyProtection(false).protect("k");
  }
  testsupport::IsolatedHome second;
  // The key file's place follows XDG_DATA_HOME, so this home looks in a folder of its own, where
  // there is no key. Opening must then fail without making one, since a new key could not open the
  // old value.
  second.env().set("XDG_DATA_HOME", (second.path() / "data").string());
  EXPECT_FALSE(platform::UserKeyProtection(false).unprotect(sealed));
  EXPECT_FALSE(fs::exists(second.path() / "data/org.example.Probe/device-key-protection.key"));  // not made on read
}

TEST_F(KeyFileProtection, OnlyAKeyFileOfThisUserAloneIsUsed) {
  // The key is made here (bytes 1, 8, 15 and so on) and the value sealed with it directly, so a
  // key file written by hand below is known to fit. A refusal can then come only from the file's
  // mode, owner or kind.
  platform::MasterKey master{};
  for (std::size_t i = 0; i < master.size(); ++i) master[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const std::string sealed = platform::seal_with(master, 'f', "device-key-1");
  // The flags default to false, so a row that gives just a mode stands for a plain file of this
  // user that must be refused.
  struct Case {
    const char* name;
    fs::perms mode;
    bool other_owner = false;
    bool symlink = false;
    bool usable = false;
  };
  const Case cases[] = {
      {"0600", fs::perms::owner_read | fs::perms::owner_write, false, false, true},
      {"0400", fs::perms::owner_read, false, false, true},
      {"0644", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read},
      {"0640", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
      {"0604", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read},
      {"0620", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write},
      {"another user's", fs::perms::owner_read | fs::perms::owner_write, true},
      {"a link to a private file", fs::perms::owner_read | fs::perms::owner_write, false, true},
  };
  for (const auto& c : cases) {
    testsupport::IsolatedHome home;
    const fs::path key_file = *platform::UserKeyProtection::key_file_path();
    fs::create_directories(key_file.parent_path());
    const fs::path real = c.symlink ? home.path() / "elsewhere.key" : key_file;
    // The stream is a temporary, closed at the end of this statement, so the bytes are on file
    // before the mode is set. The mode has to come after the write, as a 0400 file could not be
    // opened for writing by an ordinary user.
    std::ofstream(real, std::ios::binary).write(reinterpret_cast<const char*>(master.data()), master.size());
    fs::permissions(real, c.mode);
    if (c.symlink) fs::create_symlink(real, key_file);
    if (c.other_owner) {
      // Without root this row is passed over, not failed.
      if (::geteuid() != 0) continue;  // only root can hand a file to another user
      ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
    }
    platform::UserKeyProtection protection(false);
    auto opened = protection.unprotect(sealed);
    // Sealing is tried as well as opening: a key file that is refused must stop both, not be
    // quietly replaced by a new key.
    auto resealed = protection.protect("device-key-2");
    if (c.usable) {
      EXPECT_EQ(opened, "device-key-1") << c.name;
      EXPECT_TRUE(resealed) << c.name;
      continue;
    }
    EXPECT_FALSE(opened) << c.name;
    ASSERT_FALSE(resealed) << c.name;
    EXPECT_NE(resealed.error().find("not private"), std::string::npos) << c.name << ": " << resealed.error();
  }
}

// The key file is read at the start and made once: a FIFO in its place is refused at once, and a
// key file is there whole or not at all (written beside it, flushed, then linked into place).
TEST_F(KeyFileProtection, AFifoIsRefusedAtOnceAndAFailedWriteLeavesNothing) {
  testsupport::IsolatedHome home;
  const fs::path key_file = *platform::UserKeyProtection::key_file_path();
  fs::create_directories(key_file.parent_path());
  ASSERT_EQ(::mkfifo(key_file.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer. The child's time limit turns such a
  // wait into a failed assertion instead of a test run that hangs.
  const auto end = testsupport::in_child(std::chrono::seconds(20), [] {
    auto sealed = platform::UserKeyProtection(false).protect("k");
    return sealed ? std::string("sealed") : sealed.error();
  });
  ASSERT_TRUE(end.finished) << "the key file held the start";
  EXPECT_NE(end.text.find("not private"), std::string::npos) << end.text;
  fs::remove(key_file);

  {
    // Eight bytes are fewer than the 32 of the key, so the write fails part way. The limit ends
    // with this block, and the last protect of the test can write again.
    testsupport::FileSizeLimit limit(8);
    auto sealed = platform::UserKeyProtection(false).protect("k");
    ASSERT_FALSE(sealed);
    EXPECT_NE(sealed.error().find("cannot write the key file"), std::string::npos) << sealed.error();
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(key_file.parent_path())) left.push_back(e.path().filename().string());
  // The message is evaluated only when the check fails, that is when the list has an entry, so
  // left[0] is not read from an empty vector.
  EXPECT_TRUE(left.empty()) << left[0];
  auto sealed = platform::UserKeyProtection(false).protect("k");
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(fs::file_size(key_file), 32u);
}

TEST_F(KeyFileProtection, NoSessionBusFallsBackToTheKeyFile) {
  testsupport::IsolatedHome home;
  // The true asks for the Secret Service, with 200 ms as the time limit; the f in the prefix shows
  // that the key file was used instead.
  auto sealed = platform::UserKeyProtection(true, std::chrono::milliseconds(200)).protect("k");
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(sealed->starts_with("qelp1:f:"));
}

TEST_F(XdgAutostart, ExecValueIsQuotedAndReadBack) {
  // Two layers of escaping lie on top of each other. Quoting puts a backslash before a quote,
  // backslash, dollar or backtick; the desktop file's string layer then doubles the backslashes.
  // So a quote ends up with two backslashes before it, and one backslash in the path becomes four.
  // A tab needs the string layer alone and becomes \t, and a percent sign is doubled because a
  // single one starts a field code.
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/qel-desktop", "\"/usr/bin/qel-desktop\""},
      {"/opt/QEL Desktop/qel-desktop", "\"/opt/QEL Desktop/qel-desktop\""},
      {"/home/a\"b/$x`y`/q", "\"/home/a\\\\\"b/\\\\$x\\\\`y\\\\`/q\""},
      {"/home/back\\slash/q", "\"/home/back\\\\\\\\slash/q\""},
      {"/home/100%/q", "\"/home/100%%/q\""},
      {"/home/tab\there/q", "\"/home/tab\\there/q\""},
  };
  for (const auto& [path, want] : cases) {
    EXPECT_EQ(platform::desktop_exec_value(path), want) << path;
    EXPECT_EQ(platform::desktop_exec_program(want), path) << want;
  }
}

TEST_F(XdgAutostart, ExecValuesThatStartNoPlainProgram) {
  // nullopt means that the value is not one plain program path: it has arguments, a field code, or
  // broken quoting, or it names nothing. Such an entry cannot be taken for the running program.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/usr/bin/qel-desktop", "/usr/bin/qel-desktop"},  // a bare path, as a person writes it
      {"/opt/QEL\\sDesktop/q", std::nullopt},            // \s unquoted: two arguments
      {"\"/opt/q\" --hidden", std::nullopt},
      {"/opt/q %U", std::nullopt},
      {"\"/opt/q%\"", std::nullopt},  // a field code cut short
      {"\"/opt/q", std::nullopt},
      {"\"/opt/\\q\"", std::nullopt},  // an escape the quoting does not have
      {"/opt/q\\", std::nullopt},
      {"\"\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(platform::desktop_exec_program(value), want) << value;
}

// Whether an entry starts the running program, or must be written anew because it starts another
// copy (moved, installed elsewhere), or was switched off by the desktop.
TEST_F(XdgAutostart, StateOfAnEntry) {
  using State = platform::AutostartState;
  const std::string running = "/home/u/.local/bin/qel-desktop";
  // Taken from the writer itself, so the reader is tested on what is really written. Rows below
  // append lines to it, which needs the text to end with a newline.
  const std::string ours = platform::XdgAutostart(running).entry_text();
  // Off wins over Stale: an entry that is hidden or disabled stays Off even if it names another
  // copy, so a person's choice is not undone by a rewrite. Linux adds " (deleted)" to the link of
  // a running program whose file was replaced, hence that row.
  const struct {
    const char* name;
    std::string text;
    State want;
  } cases[] = {
      {"as we write it", ours, State::On},
      {"another copy's", platform::XdgAutostart("/home/u/src/qel/build/release/qel-desktop").entry_text(),
       State::Stale},
      {"the path of a file since replaced", platform::XdgAutostart(running + " (deleted)").entry_text(), State::Stale},
      {"a bare path, CRLF lines", "[Desktop Entry]\r\nType=Application\r\nExec = " + running + "\r\n", State::On},
      {"with an argument", "[Desktop Entry]\nExec=\"" + running + "\" --x\n", State::Stale},
      {"no Exec", "[Desktop Entry]\nType=Application\n", State::Stale},
      {"two Exec", ours + "Exec=/usr/bin/true\n", State::Stale},
      {"Exec in another group only", "[Desktop Entry]\nType=Application\n[Desktop Action x]\nExec=" + running + "\n",
       State::Stale},
      {"empty", "", State::Stale},
      {"switched off by the desktop", ours + "X-GNOME-Autostart-enabled=false\n", State::Off},
      {"hidden, naming another copy", "[Desktop Entry]\nHidden=true\nExec=/elsewhere/qel-desktop\n", State::Off},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::autostart_state_of(c.text, running), c.want) << c.name;
}

TEST_F(XdgAutostart, EntryFollowsEnableAndDisable) {
  testsupport::IsolatedHome home;
  platform::XdgAutostart autostart("/opt/QEL Desktop/qel-desktop");
  // The file name comes from the probe setup, not from the program's path.
  const fs::path entry = home.path() / ".config/autostart/probe-app.desktop";
  EXPECT_EQ(platform::XdgAutostart::entry_path(), entry.string());
  EXPECT_EQ(autostart.state(), platform::AutostartState::Off);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.state(), platform::AutostartState::On);
  const std::string text = read_file(entry);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"/opt/QEL Desktop/qel-desktop\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=Probe App\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nComment=A probe of the OS services\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=org.example.Probe\n"), std::string::npos) << text;  // the menu entry's icon

  // The same file seen from a program at another path: the entry exists but starts something else.
  EXPECT_EQ(platform::XdgAutostart("/usr/bin/qel-desktop").state(), platform::AutostartState::Stale);
  // A file far larger than any entry is no entry of ours.
  std::ofstream(entry, std::ios::app) << "# " << std::string(70 * 1024, 'x') << "\n";
  EXPECT_EQ(autostart.state(), platform::AutostartState::Stale);
  // Enabling replaces the oversized file as a whole. The check after the next line depends on
  // that: were the padding still there, the state would be Stale and not Off.
  ASSERT_TRUE(autostart.enable());
  // Appended after the Exec line that enable wrote, in the same group, so it is the hidden flag
  // alone that turns On into Off.
  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(autostart.state(), platform::AutostartState::Off);
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(autostart.disable());  // already gone
  fs::create_directory(entry);
  // This asks whether the result holds a state, not which one: the folder must give an error,
  // which is not the same as Off.
  EXPECT_FALSE(autostart.state()) << "a folder is no entry";
  fs::remove(entry);
  // Nor is a FIFO, which is not waited on; an enable puts an entry in its place.
  ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
  const auto end = testsupport::in_child(std::chrono::seconds(20), [&] {
    // Returns text because the child's answer comes back to the parent as text; the state itself
    // is of no interest here.
    return autostart.state() ? std::string("read") : std::string("refused");
  });
  ASSERT_TRUE(end.finished) << "the entry held the start";
  EXPECT_EQ(end.text, "refused");
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.state(), platform::AutostartState::On);
  ASSERT_TRUE(autostart.disable());

  // The object was made before this change and still writes to the new folder, so the path is
  // worked out at the call and not kept from construction.
  home.env().set("XDG_CONFIG_HOME", (home.path() / "cfg").string());
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(fs::exists(home.path() / "cfg/autostart/probe-app.desktop"));
}

TEST_F(XdgAutostart, DefaultsToThisExecutable) {
  testsupport::IsolatedHome home;
  // With no path given the entry must name the running test binary itself.
  platform::XdgAutostart autostart;
  ASSERT_TRUE(autostart.enable());
  const std::string text = read_file(*platform::XdgAutostart::entry_path());
  EXPECT_NE(text.find("Exec=\"" + support::executable_path().string() + "\"\n"), std::string::npos) << text;
}

// The portal's picture covers the whole desktop; a monitor is its own rectangle of it.
TEST_F(PortalCapture, AMonitorIsCutFromTheDesktopPicture) {
  support::RgbaImage desktop(40, 20);
  // Red encodes the position as x * 4 + y, so a cut's first pixel tells where it began: 20, 5
  // gives 85 and 30, 10 gives 130. The largest value, 39 * 4 + 19 = 175, still fits in a byte.
  for (std::uint32_t y = 0; y < 20; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) desktop.row(y)[x * 4] = static_cast<std::uint8_t>(x * 4 + y);
  // The size is that of the overlap, not of the monitor: 20 x 20 at 30, 10 leaves 10 x 10 of a 40
  // x 20 picture.
  struct Case {
    const char* name;
    platform::Monitor monitor;
    std::uint32_t w, h;
    std::uint8_t first;  // red of the cut's top-left pixel
  } cases[] = {
      {"left monitor", {"a", 0, 0, 20, 20, true}, 20, 20, 0},
      {"right monitor", {"b", 20, 5, 20, 15, false}, 20, 15, 85},
      {"partly off the picture", {"c", 30, 10, 20, 20, false}, 10, 10, 130},
  };
  for (const auto& c : cases) {
    auto cut = platform::cut_monitor(desktop, c.monitor);
    ASSERT_TRUE(cut) << c.name;
    EXPECT_EQ(cut->width, c.w) << c.name;
    EXPECT_EQ(cut->height, c.h) << c.name;
    EXPECT_EQ(cut->row(0)[0], c.first) << c.name;
  }
  // Columns run from 0 to 39, so a monitor at 40 starts just past the picture, and one at -10 with
  // width 10 ends just before it. With no overlap there is an error and not an empty picture.
  EXPECT_FALSE(platform::cut_monitor(desktop, {"off", 40, 0, 10, 10, false}));
  EXPECT_FALSE(platform::cut_monitor(desktop, {"before", -10, 0, 10, 10, false}));
}

// GTK on XWayland is still a Wayland session: the screen is read through the portal there.
TEST(Session, WaylandIsToldByTheSessionAndGtkByItsBackend) {
  // A null pointer leaves the variable unset, which is kept apart from an empty one. Either a
  // display name or the session type wayland makes a Wayland session; the toolkit counts as on
  // Wayland only with a display name and a backend list that does not rule it out.
  struct Case {
    const char *wayland_display, *session_type, *gdk_backend;
    bool session, toolkit;
  } cases[] = {
      {"wayland-0", nullptr, nullptr, true, true},       {"wayland-0", "wayland", "x11", true, false},
      {"wayland-0", nullptr, "wayland,x11", true, true}, {nullptr, "wayland", nullptr, true, false},
      {nullptr, "x11", nullptr, false, false},           {"", "tty", "wayland", false, false},
  };
  for (const auto& c : cases) {
    // Made anew for each row; all three variables are set or cleared below, so the environment the
    // tests run in does not leak into a row.
    testsupport::EnvOverrides env;
    env.set("WAYLAND_DISPLAY", c.wayland_display ? std::optional<std::string>(c.wayland_display) : std::nullopt);
    env.set("XDG_SESSION_TYPE", c.session_type ? std::optional<std::string>(c.session_type) : std::nullopt);
    env.set("GDK_BACKEND", c.gdk_backend ? std::optional<std::string>(c.gdk_backend) : std::nullopt);
    const std::string name = std::string(c.wayland_display ? c.wayland_display : "-") + "/" +
                             (c.session_type ? c.session_type : "-") + "/" + (c.gdk_backend ? c.gdk_backend : "-");
    EXPECT_EQ(platform::wayland_session(), c.session) << name;
    EXPECT_EQ(platform::toolkit_on_wayland(), c.toolkit) << name;
  }
}

// The agent tells a capture held up by the desktop's permission by the beginning of its error: the
// texts it compares with are the ones handed in, and texts left empty tell nothing.
TEST_F(PlatformTexts, CaptureBlocksAreToldByTheTextsHandedIn) {
  using platform::CaptureBlock;
  // The match is on the beginning of the error: words added after the text still count, while the
  // same words without "probe: " in front do not.
  const struct {
    const char* error;
    CaptureBlock want;
  } cases[] = {
      {"probe: waiting for the desktop", CaptureBlock::WaitingForPermission},
      {"probe: the desktop refused (two minutes ago)", CaptureBlock::PermissionRefused},
      {"probe: no portal [gone]", CaptureBlock::NoBlock},
      {"waiting for the desktop", CaptureBlock::NoBlock},
      {"", CaptureBlock::NoBlock},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::capture_block_of(c.error), c.want) << c.error;
  // An empty text is the beginning of any string, so a plain prefix test would take every error
  // for a block. Unset texts have to be left out of the comparison.
  testsupport::ScopedPlatformSetup nothing_handed_in(platform::Setup{});
  EXPECT_EQ(platform::capture_block_of("probe: waiting for the desktop"), CaptureBlock::NoBlock);
}

// Where the toolkit draws on Wayland no window can be found on the screen; every question about
// one says so, in the words handed in.
TEST_F(PlatformTexts, WindowsOfAWaylandToolkitAreOutOfReach) {
  testsupport::EnvOverrides env;
  env.set("WAYLAND_DISPLAY", "wayland-probe");
  // Cleared because a backend list of x11 in the outer environment would take the toolkit off
  // Wayland and the windows would be looked for after all.
  env.set("GDK_BACKEND", std::nullopt);
  auto windows = platform::make_system_desktop_windows();
  auto list = windows->list();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "probe: no window places");
  auto picture = windows->capture(1);
  ASSERT_FALSE(picture);
  EXPECT_EQ(picture.error(), "probe: no window places");
}

// A session bus of the test's own, in `folder`, on which nothing runs and nothing is started on demand.
class PrivateBus {
 public:
  // Starts the daemon and blocks until it has printed its address or closed its output. Failure is
  // not thrown: the address stays empty, and the tests assert on that first.
  explicit PrivateBus(const fs::path& folder) {
    const fs::path config = folder / "bus.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << folder.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                          << "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                          << "<allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The daemon's standard output becomes the pipe's write end. The parent closes its own copy
    // after the spawn; otherwise a daemon that died without a line would leave the reading loop
    // waiting, as the pipe would still have a writer.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // argv takes pointers to writable characters, so the arguments live in named strings that last
    // beyond the spawn call.
    std::string config_arg = "--config-file=" + config.string();
    std::string nofork = "--nofork", print = "--print-address=1", name = "dbus-daemon";
    char* argv[] = {name.data(), config_arg.data(), nofork.data(), print.data(), nullptr};
    // posix_spawnp returns an error number and may leave the pid undefined on failure; -1 then
    // marks that there is no child to read from or to stop.
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Its first line is its address; none when it did not start.
    char c = 0;
    while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
  }
  ~PrivateBus() {
    // The guard matters: kill with -1 would signal every process this user may signal. For a real
    // child the wait after the signal reaps it, so no zombie stays behind.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would signal and reap the same process a second time.
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// The process's session bus, once DBUS_SESSION_BUS_ADDRESS names a private daemon: its going at
// the end must not end the test's process.
struct SessionBus {
  glib::GRef<GDBusConnection> connection;
  std::string error;
};
SessionBus private_session_bus() {
  GError* raw = nullptr;
  // g_bus_get_sync hands over a reference, which adopt takes without adding another. The call also
  // fills raw, so the owner of the error on the next line has to be made after it.
  SessionBus out{glib::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw)), {}};
  const glib::GErrorPtr error(raw);
  if (!out.connection) out.error = glib::error_text(error.get());
  else g_dbus_connection_set_exit_on_close(out.connection.get(), FALSE);
  return out;
}

// A session without the desktop portal: the capture says so in the words handed in, with the
// bus's own reason, and is no permission block; the next capture asks again, with no request
// left waiting.
TEST_F(PortalCapture, ASessionWithoutThePortalSaysSo) {
  testsupport::IsolatedHome home;
  PrivateBus daemon(home.path());
  ASSERT_FALSE(daemon.address().empty()) << "dbus-daemon (Debian package dbus) is needed for this test";
  home.env().set("DBUS_SESSION_BUS_ADDRESS", daemon.address());
  // GLib shares one session bus connection in the process; holding a reference keeps the one with
  // exit-on-close switched off. Declared after the daemon, it is released before the daemon is
  // stopped.
  auto bus = private_session_bus();
  ASSERT_TRUE(bus.connection) << bus.error;

  // The second round shows that a failed request leaves nothing behind that would change the
  // answer to the next.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto picture = platform::portal_desktop_picture();
    ASSERT_FALSE(picture);
    EXPECT_TRUE(picture.error().starts_with("probe: no portal [")) << picture.error();
    EXPECT_TRUE(picture.error().ends_with("]")) << picture.error();
    EXPECT_NE(picture.error().find("org.freedesktop.portal.Desktop"), std::string::npos) << picture.error();
    EXPECT_EQ(platform::capture_block_of(picture.error()), platform::CaptureBlock::NoBlock);
  }
}

// The portal's permission store, as a test's own service on its own thread: its screenshot table
// and every call it got.
class FakePermissionStore {
 public:
  explicit FakePermissionStore(const std::string& address) {
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mu_);
    // ready_ says that the start is over, not that it went well; ready() tells that. The limit
    // keeps a stuck start from holding the test.
    cv_.wait_for(lock, std::chrono::seconds(20), [this] { return ready_; });
  }
  ~FakePermissionStore() {
    if (loop_) g_main_loop_quit(loop_);
    // The join must come before the members go, since serve and on_call use them through this
    // object.
    if (thread_.joinable()) thread_.join();
  }
  // Gives a copy made under the lock, so the caller can compare it while the service goes on.
  std::map<std::string, std::vector<std::string>> table() {
    std::lock_guard lock(mu_);
    return table_;
  }
  void set(const std::string& app, std::vector<std::string> values) {
    std::lock_guard lock(mu_);
    table_[app] = std::move(values);
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Read without mu_, which is why owned_ is atomic.
  bool ready() const { return owned_; }

 private:
  // Runs on the service thread, from its main loop. The interface declares just two methods, so a
  // call that is not Lookup is DeletePermission.
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePermissionStore*>(data);
    // Held for the whole call, so the log entry and the change to the table are seen together.
    std::lock_guard lock(self->mu_);
    const char *table = nullptr, *id = nullptr;
    // With "&s" the pointers lead into params and are not copies: they are not freed, and they are
    // valid as long as the message is.
    g_variant_get_child(params, 0, "&s", &table);
    g_variant_get_child(params, 1, "&s", &id);
    if (std::string(method) == "Lookup") {
      self->calls_.push_back("Lookup");
      // An empty table is answered with an error, not with an empty dictionary.
      if (self->table_.empty()) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "none");
        return;
      }
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{sas}"));
      for (const auto& [app, values] : self->table_) {
        GVariantBuilder v;
        g_variant_builder_init(&v, G_VARIANT_TYPE("as"));
        for (const auto& x : values) g_variant_builder_add(&v, "s", x.c_str());
        // Passing a builder for "as" ends it and takes its content, so v needs no clearing and is
        // set up anew for the next application.
        g_variant_builder_add(&b, "{sas}", app.c_str(), &v);
      }
      // The new tuple is floating and the reply takes it over; b is used up in the same way as v
      // was.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sas}v)", &b, g_variant_new_byte(0)));
      return;
    }
    const char* app = nullptr;
    // A third argument exists only in DeletePermission, so it is read after the Lookup branch has
    // returned.
    g_variant_get_child(params, 2, "&s", &app);
    // Logged before the table is touched, so a deletion that finds nothing is recorded too. For
    // the empty id the entry reads "DeletePermission screenshot/screenshot []".
    self->calls_.push_back(std::string(method) + " " + table + "/" + id + " [" + app + "]");
    // erase returns the number of entries removed, so 0 means that nothing was stored for this
    // application.
    if (!self->table_.erase(app)) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no entry");
      return;
    }
    // A null value is the empty reply, which fits a method without output arguments.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // The body of the service thread. Setup failures are not reported from here: the thread still
  // reaches the loop and signals the constructor, with owned_ left false.
  void serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // Has to come before the connection and the registration: GDBus delivers an object's calls to
    // the context that was the thread's default when it was registered. Without it on_call would
    // go to the main context, which this thread does not run.
    g_main_context_push_thread_default(context);
    GError* raw = nullptr;
    // A connection of its own, not the shared session bus, so the store and the code under test
    // are separate peers on the daemon.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address.c_str(),
                                                                  GDBusConnectionFlags(
                                                                      G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                                  nullptr, nullptr, &raw);
    if (raw) g_error_free(raw);
    constexpr const char* kXml =
        "<node><interface name='org.freedesktop.impl.portal.PermissionStore'>"
        "<method name='Lookup'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='a{sas}' direction='out'/><arg type='v' direction='out'/></method>"
        "<method name='DeletePermission'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/></method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakePermissionStore::on_call, nullptr, nullptr, {}};
    // The object is registered before the name is asked for, so a caller that finds the name finds
    // the object as well.
    if (bus && info) {
      g_dbus_connection_register_object(bus, "/org/freedesktop/impl/portal/PermissionStore", info->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      const auto reply = glib::GVariantRef::take(
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName",
                                      g_variant_new("(su)", "org.freedesktop.impl.portal.PermissionStore", 4u),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
      // The reply is null when the call failed, which leaves the store marked as not ready.
      owned_ = static_cast<bool>(reply);
    }
    // Written before ready_ is set under mu_, so a constructor woken by ready_ leaves a loop_ that
    // the destructor can see.
    loop_ = g_main_loop_new(context, FALSE);
    {
      // The lock covers just the flag. Were it held while the loop runs, on_call would wait for it
      // for ever, on this same thread.
      std::lock_guard lock(mu_);
      ready_ = true;
    }
    cv_.notify_all();
    // Returns once the destructor quits the loop. What was made on this thread is then taken down
    // on it too: the context has to be popped by the thread that pushed it.
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    if (info) g_dbus_node_info_unref(info);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::atomic<bool> owned_{false};
  GMainLoop* loop_ = nullptr;
  // Application id to permission values; an entry under the empty id is an ordinary one.
  std::map<std::string, std::vector<std::string>> table_;
  std::vector<std::string> calls_;
};

// Undoing a Deny from the program: this program's entries of the screenshot permission go (the
// empty id, under which the portal files a program outside a sandbox, and its own), another
// application's stays, and the question is asked at once (here no portal answers it, and the
// capture says so). Outside a Wayland session there is nothing to undo.
TEST_F(PortalCapture, AskingAgainForgetsThisProgramsStoredAnswerAndAsksAtOnce) {
  testsupport::IsolatedHome home;
  PrivateBus daemon(home.path());
  ASSERT_FALSE(daemon.address().empty()) << "dbus-daemon (Debian package dbus) is needed for this test";
  home.env().set("DBUS_SESSION_BUS_ADDRESS", daemon.address());
  auto bus = private_session_bus();
  ASSERT_TRUE(bus.connection) << bus.error;
  // Declared after the daemon, so its thread closes its connection while the bus is still running.
  FakePermissionStore store(daemon.address());
  ASSERT_TRUE(store.ready());
  store.set("", {"no"});
  store.set("org.example.Probe", {"no"});
  store.set("org.example.Other", {"yes"});

  // Both variables have to speak against Wayland, as either one alone makes a Wayland session. The
  // store must then see no call at all.
  home.env().set("WAYLAND_DISPLAY", std::nullopt);
  home.env().set("XDG_SESSION_TYPE", "x11");
  auto x11 = platform::ask_screenshot_permission_again();
  ASSERT_TRUE(x11) << x11.error();
  EXPECT_EQ(*x11, platform::AskAgain::NotNeeded);
  EXPECT_TRUE(store.calls().empty());

  // The session type is still x11 here; the display name is enough.
  home.env().set("WAYLAND_DISPLAY", "wayland-probe");
  auto asked = platform::ask_screenshot_permission_again();
  ASSERT_FALSE(asked);
  EXPECT_TRUE(asked.error().starts_with("probe: no portal [")) << asked.error();
  const auto calls = store.calls();
  // Guards the two index reads below. The number is a lower bound, so calls after the two
  // deletions are allowed.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "DeletePermission screenshot/screenshot []");
  EXPECT_EQ(calls[1], "DeletePermission screenshot/screenshot [org.example.Probe]");
  // Comparing the whole table shows both that the program's two entries went and that the other
  // application's stayed as it was.
  EXPECT_EQ(store.table(), (std::map<std::string, std::vector<std::string>>{{"org.example.Other", {"yes"}}}));

  // Nothing stored is no fault: asked again all the same.
  auto again = platform::ask_screenshot_permission_again();
  // Both deletions are now answered with NotFound, and the error must still be the portal's: the
  // store's answer neither ends the attempt nor takes its place.
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("probe: no portal [")) << again.error();
}

}  // namespace

// The desktop's download folder as xdg-user-dirs names it; none for none, or for the home folder.
TEST(UserDirs, TheDownloadFolderIsTheDesktopsOwnButNeverHome) {
  // The XDG_CONFIG_HOME override is declared after the folder, so it is undone before the folder
  // goes.
  testsupport::TempHome config;
  testsupport::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  const std::string home = g_get_home_dir();
  // $HOME is expanded in the expected path, and a folder outside home is fine. Home itself counts
  // as none, with or without the closing slash, and so does a file that names other folders only.
  const struct {
    std::string line;
    std::optional<std::string> want;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", home + "/Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"/srv/shared/in\"\n", "/srv/shared/in"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    std::ofstream(config.path() / "user-dirs.dirs") << c.line;
    // GLib reads user-dirs.dirs once and keeps the result; without the reload the rows after the
    // first would see the first row's folder.
    g_reload_user_special_dirs_cache();
    EXPECT_EQ(platform::user_download_dir(), c.want) << c.line;
  }
  // The cache belongs to the whole process, so it is read again without the file; later tests then
  // do not get this table's lines.
  std::filesystem::remove(config.path() / "user-dirs.dirs");
  g_reload_user_special_dirs_cache();
}

// Last: Xlib's macros (None, Status, Bool) would meet names of the headers above.
#include <X11/Xlib.h>

// The windows a person can see, as the window manager's states say: a normal window only once it
// is mapped (the manager names the state of a window coming back from the tray before it maps it,
// and a capture then would find it not shown), a minimised one unmapped, a withdrawn one never.
TEST(DesktopWindowsX11, ANormalWindowIsListedOnlyOnceMapped) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr) << "no X display for the test (run it under xvfb-run)";
  // False means that the atom is created when it does not exist yet, so no window manager has to
  // be running: the test writes the state itself.
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  // kNone is a mark of this test for a window without the property; the other three are the state
  // numbers that the X conventions give to WM_STATE.
  constexpr long kNone = -1, kWithdrawn = 0, kNormal = 1, kIconic = 3;
  // With no state on the window, being mapped decides. With one, normal needs the mapping too,
  // minimised is enough by itself, and withdrawn keeps even a mapped window out.
  struct {
    long state;
    bool mapped;
    bool listed;
  } cases[] = {
      {kNormal, false, false},   {kNormal, true, true}, {kIconic, false, true},
      {kWithdrawn, true, false}, {kNone, true, true},   {kNone, false, false},
  };
  auto desktop = platform::make_system_desktop_windows();
  for (const auto& c : cases) {
    const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
    if (c.state != kNone) {
      // Xlib takes format 32 data as an array of long, also where long has 64 bits, so a 32-bit
      // integer type would be read wrongly. The second value is the icon window, here none.
      const long value[2] = {c.state, 0};
      XChangeProperty(d, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(value), 2);
    }
    if (c.mapped) XMapWindow(d, w);
    // Xlib buffers requests; this round trip makes the server carry out the creation, the property
    // and the mapping before the list is asked for.
    XSync(d, False);
    auto listed = desktop->list();
    ASSERT_TRUE(listed) << listed.error();
    // Looks for this one window and not at the list's length, as the display may have others.
    const bool found = std::find(listed->begin(), listed->end(), platform::WindowId{w}) != listed->end();
    EXPECT_EQ(found, c.listed) << "state " << c.state << (c.mapped ? ", mapped" : ", unmapped");
    XDestroyWindow(d, w);
    // Makes the window's removal take effect before the next row creates its own.
    XSync(d, False);
  }
  XCloseDisplay(d);
}
