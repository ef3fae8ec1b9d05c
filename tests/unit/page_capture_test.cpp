// Captures for the page: which window is taken, the fallbacks a person gets and a page does not,
// the size cap, the PNG and the scripts that bring it to the page.
#include <gtest/gtest.h>
#include <png.h>
#include <sodium.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "agent/page_capture.h"
#include "app/dispatcher.h"
#include "app/page_capture.h"
#include "platform/fake/fake_desktop_windows.h"
#include "platform/fake/fake_screen_capture.h"
#include "support/tabs_world.h"

namespace {

using agent::CaptureAsker;
using agent::CaptureMode;
using agent::CaptureRequest;
using agent::CaptureTarget;
using platform::WindowRect;
using platform::fake::FakeDesktopWindows;
using platform::fake::FakeScreenCapture;
using platform::fake::FakeTopWindow;
using Kind = CaptureTarget::Kind;

// Checks how a picture for the page is made, from the choice of a window to the script call that a
// tab receives. The first tests call the choosing, scaling and encoding functions directly; the
// CaptureWorld ones run take_page_capture against the fakes that CaptureFakes::services hands out;
// the PageCapture ones start a capture thread with start_page_capture and pump the fake shell
// until its result arrives. kPid goes both into the windows built by own() and into the services,
// which is what lets a window count as ours. The fakes are held by shared pointer, so a test can
// change the desktop between captures and then read what was captured.
constexpr std::uint32_t kPid = 4242;

}  // namespace

namespace agent {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of CaptureTarget. Without it a failed comparison would show raw bytes.
void PrintTo(const CaptureTarget& t, std::ostream* os) {
  *os << (t.kind == CaptureTarget::Kind::Window   ? "window "
          : t.kind == CaptureTarget::Kind::Screen ? "screen "
                                                  : "error ")
      << t.window << " " << t.error;
}
}  // namespace agent

namespace {

support::RgbaImage solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  support::RgbaImage img(w, h);
  // Four bytes make one pixel, so the index moves by whole pixels; an empty image never enters the
  // loop.
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) std::memcpy(&img.pixels[i], rgba.data(), 4);
  return img;
}

// A picture with something drawn on it: one colour but for its first pixel.
support::RgbaImage drawn(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  support::RgbaImage img = solid(w, h, rgba);
  // Flipping all bits of the red byte gives another value whatever the colour was: 200 becomes 55
  // and 0 becomes 255. That one pixel is enough for a capture not to count as blank. The image
  // must have at least one pixel.
  img.pixels[0] = static_cast<std::uint8_t>(rgba[0] ^ 0xff);
  return img;
}

// The picture inside a Base64 PNG; width 0 when it is none.
support::RgbaImage decode(const std::string& b64) {
  // Base64 yields three bytes for four characters, so a buffer as long as the text is large
  // enough; len later holds the true size.
  std::string bytes(b64.size(), '\0');
  std::size_t len = 0;
  // With no characters to ignore and no end pointer, libsodium fails unless the whole text is
  // valid, so a stray line break or a URL-safe character gives the empty image.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), b64.data(), b64.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  png_image png;
  // libpng's simplified API wants the structure zeroed and its version set before reading begins.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), len)) return {};
  // Set between the two read calls, this makes libpng convert whatever the file stores to four
  // bytes per pixel, which is the layout of the buffer below.
  png.format = PNG_FORMAT_RGBA;
  support::RgbaImage out(png.width, png.height);
  // A row stride of 0 means rows packed without gaps, as RgbaImage holds them.
  if (!png_image_finish_read(&png, nullptr, out.pixels.data(), 0, nullptr)) return {};
  return out;
}

// The fields are id, process, minimised, frame and title. The title contains QEL, so a window that
// fails the test for being ours can still be found by its title.
FakeTopWindow own(platform::WindowId id, WindowRect rect) { return {id, kPid, false, rect, "QEL Desktop 0.5.6"}; }
// Large enough and not minimised, so only the process keeps it from being ours; the title then
// decides whether a person may get it as a fallback.
FakeTopWindow other(platform::WindowId id, std::string title) {
  return {id, 7, false, WindowRect{0, 0, 800, 600}, std::move(title)};
}

// Each row asks twice about the same desktop. The two expected columns differ only where no window
// of ours qualifies: a person then gets the first window titled QEL, or else the screen, while a
// page gets an error.
TEST(CaptureTarget, DecisionTable) {
  // Frames are written as left, top, right and bottom edges, so this one is 890 wide.
  const WindowRect wide{10, 10, 900, 700};
  struct Case {
    const char* name;
    std::vector<FakeTopWindow> windows;
    std::optional<shell::Position> anchor;
    CaptureTarget person;  // the tray item and the shortcuts
    CaptureTarget page;    // ai_capture_window
  } cases[] = {
      {"own window under another program's",
       {other(1, "Editor"), own(2, wide)},
       {},
       {Kind::Window, 2},
       {Kind::Window, 2}},
      // Our own windows carry the product word in their titles: found that way, they fail later if minimised.
      {"own window minimised: taken by its title, for a person only",
       {other(1, "Editor"),
        [&] {
          auto w = own(2, wide);
          // Being minimised stops it from counting as ours. The search by title then passes over
          // the editor and meets window 2 before window 3, which also matches.
          w.minimized = true;
          return w;
        }(),
        other(3, "QEL notes")},
       {},
       {Kind::Window, 2},
       {Kind::Error, 0, agent::capture_texts::kNoOwnWindow}},
      {"own window exactly 100 wide does not count",
       {other(1, "QEL notes"), own(2, {0, 0, 100, 500})},
       {},
       {Kind::Window, 1},
       {Kind::Error, 0, agent::capture_texts::kNoOwnWindow}},
      {"none of ours, nothing titled QEL (letter case counts): the screen",
       {other(3, "qel lower case")},
       {},
       {Kind::Screen},
       {Kind::Error, 0, agent::capture_texts::kNoOwnWindow}},
      {"101 wide counts", {own(2, {0, 0, 101, 500})}, {}, {Kind::Window, 2}, {Kind::Window, 2}},
      {"unreadable process or frame: not ours",
       {[] {
          // Without a process id it cannot be ours, yet its title still makes it the person's
          // fallback.
          FakeTopWindow w{2, std::nullopt, false, WindowRect{0, 0, 800, 600}, "QEL"};
          return w;
        }(),
        [] {
          // The process is ours, but with no frame there is no width to judge, and the title does
          // not match either.
          FakeTopWindow w{3, kPid, false, std::nullopt, "x"};
          return w;
        }()},
       {},
       {Kind::Window, 2},
       {Kind::Error, 0, agent::capture_texts::kNoOwnWindow}},
      {"no window at all", {}, {}, {Kind::Screen}, {Kind::Error, 0, agent::capture_texts::kNoOwnWindow}},
      {"two own windows, no anchor: the first listed",
       {own(2, {500, 500, 1300, 1100}), own(3, {0, 0, 800, 600})},
       {},
       {Kind::Window, 2},
       {Kind::Window, 2}},
      {"two own windows: the one nearest the anchor by |dx| + |dy|",
       {own(2, {500, 0, 1300, 600}), own(3, {0, 380, 800, 980})},
       shell::Position{0, 0},
       {Kind::Window, 3},
       {Kind::Window, 3}},  // 500 against 380
      {"a tie goes to the first listed",
       {own(2, {100, 0, 900, 600}), own(3, {0, 100, 800, 700})},
       shell::Position{0, 0},
       {Kind::Window, 2},
       {Kind::Window, 2}},
      {"one own window whatever the anchor",
       {other(1, "QEL"), own(2, {2000, 2000, 2800, 2600})},
       shell::Position{0, 0},
       {Kind::Window, 2},
       {Kind::Window, 2}},
  };
  for (const auto& c : cases) {
    // The two checks below sit on the same lines for every row, so the trace is what names the row
    // that failed.
    SCOPED_TRACE(c.name);
    FakeDesktopWindows desktop;
    desktop.windows = c.windows;
    EXPECT_EQ(agent::choose_capture_target(desktop, kPid, {CaptureMode::Window, CaptureAsker::Person, c.anchor}),
              c.person);
    EXPECT_EQ(agent::choose_capture_target(desktop, kPid, {CaptureMode::Window, CaptureAsker::Page, c.anchor}), c.page);
  }
  // A list that cannot be read differs from an empty one: even a person gets the desktop's own
  // error text and not the screen.
  FakeDesktopWindows failing;
  failing.list_error = "cannot list the windows of the screen";
  for (auto asker : {CaptureAsker::Person, CaptureAsker::Page})
    EXPECT_EQ(agent::choose_capture_target(failing, kPid, {CaptureMode::Window, asker, std::nullopt}),
              (CaptureTarget{Kind::Error, 0, "cannot list the windows of the screen"}));
}

// The longer side shrinks to 2560 and the other follows in proportion: 1000x3000 gives 1000 * 2560
// / 3000 = 853. Smaller pictures are not enlarged. For 100000x10 the short side would come to
// 0.256 and is held at 1, since a PNG cannot have a side of zero.
TEST(CaptureSize, LongerSideCappedAt2560) {
  struct Case {
    std::uint32_t w, h, want_w, want_h;
  } cases[] = {
      {3840, 2160, 2560, 1440}, {1000, 3000, 853, 2560}, {800, 600, 800, 600},
      {2560, 2560, 2560, 2560}, {2561, 1, 2560, 1},      {100000, 10, 2560, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agent::capture_size(c.w, c.h), std::make_pair(c.want_w, c.want_h)) << c.w << "x" << c.h;
  }
  // One colour throughout, so scaling cannot alter a pixel and the first one can be compared
  // exactly.
  const auto big = decode(*agent::encode_capture_png(solid(3000, 1000, {10, 20, 30, 255})));
  EXPECT_EQ(big.width, 2560u);
  EXPECT_EQ(big.height, 853u);
  EXPECT_EQ(std::vector<std::uint8_t>(big.pixels.begin(), big.pixels.begin() + 4),
            (std::vector<std::uint8_t>{10, 20, 30, 255}));
}

TEST(CapturePng, StandardBase64OfTheExactPixels) {
  support::RgbaImage img(3, 2);
  // The 24 bytes run from 0 to 253 in steps of 11, all different, so swapped channels, swapped
  // rows or a lost alpha would show in the comparison below.
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 11);
  const auto b64 = agent::encode_capture_png(img);
  ASSERT_TRUE(b64);
  EXPECT_TRUE(b64->starts_with("iVBORw0KGgo"));  // the PNG signature
  // A URL-safe character or a line break in the text would be found here.
  EXPECT_EQ(b64->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  EXPECT_EQ(b64->size() % 4, 0u);
  const auto back = decode(*b64);
  EXPECT_EQ(back.width, 3u);
  EXPECT_EQ(back.pixels, img.pixels);
  // An image without pixels gives no text at all, not an empty PNG.
  EXPECT_FALSE(agent::encode_capture_png(support::RgbaImage{}));
}

// The fake screen and desktop with the services built on them; CaptureWorld inherits this and
// PageCapture holds one as a member.
struct CaptureFakes {
  std::shared_ptr<FakeScreenCapture> screen = std::make_shared<FakeScreenCapture>();
  std::shared_ptr<FakeDesktopWindows> desktop = std::make_shared<FakeDesktopWindows>();
  // The services hand out the test's fakes; each capture asks for new ones.
  agent::CaptureServices services() {
    // A capture owns what the services return, while the test must keep the fake to inspect it.
    // These wrappers are owned by the capture and forward each call to the shared fake, so its
    // records outlast them.
    struct Screen final : platform::ScreenCapture {
      std::shared_ptr<FakeScreenCapture> f;
      support::Result<std::vector<platform::Monitor>> list_monitors() override { return f->list_monitors(); }
      support::Result<bool> is_primary(const platform::Monitor& m) override { return f->is_primary(m); }
      support::Result<support::RgbaImage> capture(const platform::Monitor& m) override { return f->capture(m); }
    };
    struct Desktop final : platform::DesktopWindows {
      std::shared_ptr<FakeDesktopWindows> f;
      support::Result<std::vector<platform::WindowId>> list() override { return f->list(); }
      support::Result<std::uint32_t> process_id(platform::WindowId w) override { return f->process_id(w); }
      support::Result<bool> is_minimized(platform::WindowId w) override { return f->is_minimized(w); }
      support::Result<WindowRect> rect(platform::WindowId w) override { return f->rect(w); }
      support::Result<std::string> title(platform::WindowId w) override { return f->title(w); }
      support::Result<support::RgbaImage> capture(platform::WindowId w) override { return f->capture(w); }
    };
    // The two factories hold their own references to the fakes, but the sleep callback below
    // points at this object, which must therefore outlive any capture using it.
    auto s = screen;
    auto d = desktop;
    return {[s] {
              auto out = std::make_unique<Screen>();
              out->f = s;
              return std::unique_ptr<platform::ScreenCapture>(std::move(out));
            },
            [d] {
              auto out = std::make_unique<Desktop>();
              out->f = d;
              return std::unique_ptr<platform::DesktopWindows>(std::move(out));
            },
            kPid,
            [this](std::chrono::milliseconds d) {
              // The time is added before the hook runs, and nothing really sleeps, so a wait of
              // seconds costs no test time.
              slept += d;
              if (on_sleep) on_sleep();
            }};
  }
  // Waits pass at once; each one may change the desktop, as time would.
  std::chrono::milliseconds slept{0};
  // May be empty; waits then leave the desktop as it is.
  std::function<void()> on_sleep;
  void two_monitors() {
    // The primary monitor is listed second, so taking simply the first would be noticed, and the
    // widths 40 and 20 tell the pictures apart. Both are drawn on, or the capture would be refused
    // as blank.
    screen->monitors = {{{"left", 0, 0, 40, 30, false}, drawn(40, 30, {1, 1, 1, 255})},
                        {{"right", 40, 0, 20, 10, true}, drawn(20, 10, {200, 0, 0, 255})}};
  }
};

// GoogleTest builds a new fixture for each test, so the capture records and the time slept start
// empty.
class CaptureWorld : public testing::Test, public CaptureFakes {};

TEST_F(CaptureWorld, ScreenModeTakesThePrimaryMonitor) {
  two_monitors();
  const auto shot = agent::take_page_capture({CaptureMode::Screen, CaptureAsker::Person, {}}, services());
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(screen->captured, (std::vector<std::string>{"right"}));
  // The width shows that the picture itself, and not just the recorded name, is that of the
  // primary monitor.
  EXPECT_EQ(decode(*shot).width, 20u);

  // A monitor whose query fails is passed over; with none primary, the first one.
  screen->captured.clear();
  screen->monitors[1].primary_fails = true;
  ASSERT_TRUE(agent::take_page_capture({CaptureMode::Screen, CaptureAsker::Person, {}}, services()));
  EXPECT_EQ(screen->captured, (std::vector<std::string>{"left"}));
}

TEST_F(CaptureWorld, FailuresGiveTheirTexts) {
  // No monitors have been added yet: the list succeeds but is empty, which has a text of its own.
  EXPECT_EQ(agent::take_page_capture({CaptureMode::Screen, CaptureAsker::Person, {}}, services()).error(),
            "لم يُعثر على أي شاشة");
  screen->list_fails = true;
  EXPECT_EQ(agent::take_page_capture({CaptureMode::Screen, CaptureAsker::Person, {}}, services()).error(),
            "no monitor list");
  // Has to be undone, or the listing error would hide the capture error tested next.
  screen->list_fails = false;
  two_monitors();
  // The left monitor could still be captured, so getting this error shows that it is not tried in
  // place of the primary one.
  screen->monitors[1].capture_fails = true;
  EXPECT_EQ(agent::take_page_capture({CaptureMode::Screen, CaptureAsker::Person, {}}, services()).error(),
            "capture failed");

  // The window is not marked minimised, so it is chosen as usual and the failure comes only from
  // capturing it; that text reaches the caller unchanged.
  auto w = own(5, {0, 0, 800, 600});
  w.capture_error = "the window is minimised";
  desktop->windows = {w};
  EXPECT_EQ(agent::take_page_capture({CaptureMode::Window, CaptureAsker::Page, {}}, services()).error(),
            "the window is minimised");
}

TEST_F(CaptureWorld, WindowModeTakesOurWindowAndFallsBackOnlyForAPerson) {
  two_monitors();
  auto mine = own(5, {0, 0, 800, 600});
  mine.image = drawn(4, 3, {0, 59, 31, 255});
  // The other program's window matches by title and is listed first, so capturing 5 shows that our
  // own window goes before a title match.
  desktop->windows = {other(1, "QEL chat"), mine};
  auto shot = agent::take_page_capture({CaptureMode::Window, CaptureAsker::Page, {}}, services());
  ASSERT_TRUE(shot);
  EXPECT_EQ(desktop->captured, (std::vector<platform::WindowId>{5}));
  EXPECT_EQ(decode(*shot).pixels, mine.image.pixels);

  // Ours hidden to the tray: a person gets the other program's QEL window, a page an error.
  desktop->windows = {other(1, "QEL chat")};
  // Needs a differing pixel, or the person's capture below would fail as blank.
  desktop->windows[0].image = drawn(3, 3, {5, 5, 5, 255});
  desktop->captured.clear();
  EXPECT_EQ(agent::take_page_capture({CaptureMode::Window, CaptureAsker::Page, {}}, services()).error(),
            agent::capture_texts::kNoOwnWindow);
  // The page is refused before any picture is taken, of a window or of the screen.
  EXPECT_TRUE(desktop->captured.empty());
  EXPECT_TRUE(screen->captured.empty());
  ASSERT_TRUE(agent::take_page_capture({CaptureMode::Window, CaptureAsker::Person, {}}, services()));
  EXPECT_EQ(desktop->captured, (std::vector<platform::WindowId>{1}));

  // No window at all: a person gets the screen.
  desktop->windows.clear();
  ASSERT_TRUE(agent::take_page_capture({CaptureMode::Window, CaptureAsker::Person, {}}, services()));
  EXPECT_EQ(screen->captured, (std::vector<std::string>{"right"}));
}

// The tray item shows the hidden window and asks at once; X maps it and the page draws later.
TEST_F(CaptureWorld, AWindowJustShownIsWaitedForUntilItHasDrawnItsPage) {
  two_monitors();
  auto mine = own(5, {0, 0, 800, 600});
  // A single colour is what counts as not drawn yet.
  mine.image = solid(4, 3, {0, 0, 0, 255});
  int waits = 0;
  on_sleep = [&] {
    ++waits;
    if (waits == 3) desktop->windows = {mine};  // mapped, still black
    // Changes the copy held by the desktop; mine itself stays black and serves below as the window
    // that is never drawn. The third wait has put the window there, so index 0 exists.
    if (waits == 6) desktop->windows[0].image = drawn(4, 3, {0, 59, 31, 255});
  };
  // The last field lets the capture wait up to three seconds for a window of ours to appear before
  // it falls back.
  CaptureRequest shown{CaptureMode::Window, CaptureAsker::Person, {}, std::chrono::milliseconds(3000)};
  auto shot = agent::take_page_capture(shown, services());
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(decode(*shot).pixels, drawn(4, 3, {0, 59, 31, 255}).pixels);
  // Both monitors could have been captured during the first waits, so an empty record shows that
  // the capture held out for the window.
  EXPECT_TRUE(screen->captured.empty()) << "not the screen in the window's place";

  // A picture that stays of one colour is a failure, whatever was captured.
  struct Case {
    const char* what;
    std::vector<FakeTopWindow> windows;
    support::RgbaImage screen;
  } cases[] = {
      {"our window, never drawn", {mine}, drawn(20, 10, {200, 0, 0, 255})},
      {"no window of ours: the screen, still black", {}, solid(20, 10, {0, 0, 0, 255})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // From here on waits change nothing, so each capture has to run into its time limit.
    on_sleep = nullptr;
    desktop->windows = c.windows;
    // Index 1 is the primary monitor, the one a fallback would take. In the first case it is drawn
    // on, so the error shows that a black window of ours is not replaced by the screen.
    screen->monitors[1].image = c.screen;
    // Asked with and without the wait for a window, as neither may hand over a blank picture.
    for (auto asked : {shown, CaptureRequest{CaptureMode::Window, CaptureAsker::Person, {}}}) {
      slept = std::chrono::milliseconds(0);
      auto blank = agent::take_page_capture(asked, services());
      ASSERT_FALSE(blank);
      EXPECT_EQ(blank.error(), agent::capture_texts::kBlank);
      // At most the whole wait for a window, then the whole wait for drawing, plus one poll that
      // may run past the end.
      EXPECT_LE(slept, std::chrono::milliseconds(3000) + agent::kDrawWait + agent::kDrawPoll) << "bounded";
    }
  }
}

// Picture and message travel as named arguments beside a fixed script, so quotes and line breaks
// in an error need no escaping here. The isolate marks U+2068 and U+2069 keep left-to-right error
// text from disturbing the Arabic sentence around it.
TEST(CaptureScript, SuccessAndFailureCalls) {
  using app::capture_texts::kErrorScript;
  using app::capture_texts::kShotScript;
  EXPECT_EQ(app::capture_call(std::string("iVBOR+/="), CaptureMode::Window),
            (shell::ScriptCall{kShotScript, {{"png", "iVBOR+/="}, {"kind", "window"}}}));
  EXPECT_EQ(app::capture_call(std::string("AAAA"), CaptureMode::Screen),
            (shell::ScriptCall{kShotScript, {{"png", "AAAA"}, {"kind", "screen"}}}));
  EXPECT_EQ(app::capture_call(support::Err("X error: \"BadMatch\"\n"), CaptureMode::Window),
            (shell::ScriptCall{kErrorScript, {{"message", "فشل الالتقاط: \u2068X error: \"BadMatch\"\n\u2069"}}}));
}

class PageCapture : public testsupport::TabsWorld {
 protected:
  // Being a member, it still exists while TearDown waits for the capture thread, whose sleep
  // callback points into it.
  CaptureFakes world_fakes;
  void SetUp() override {
    TabsWorld::SetUp();
    make_window("main", testsupport::kCompany + "/odoo/a");
  }
  void TearDown() override {
    // A capture thread must not outlive the fake shell it reports to.
    ASSERT_TRUE(pump_until([] { return !app::page_capture_running(); }));
    // Runs what the thread may have queued just before it ended, while the fake shell is still
    // there.
    app.pump();
    TabsWorld::TearDown();
  }
  agent::CaptureServices services() { return world_fakes.services(); }
  FakeDesktopWindows& desktop() { return *world_fakes.desktop; }
};

TEST_F(PageCapture, TheResultGoesToTheActiveTabOfTheWindowInFront) {
  add_tabs("main", 1);  // tab-2 active
  auto mine = own(5, {0, 0, 800, 600});
  mine.image = drawn(2, 2, {9, 9, 9, 255});
  desktop().windows = {mine};
  ASSERT_TRUE(app::start_page_capture(app, CaptureMode::Window, CaptureAsker::Page, services()));
  // The picture is taken on another thread and reaches the tab through the event loop, so the test
  // has to pump until the call appears.
  ASSERT_TRUE(pump_until([&] { return !app.fake_webview("tab-2")->calls().empty(); }));
  const auto calls = app.fake_webview("tab-2")->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, app::capture_texts::kShotScript);
  EXPECT_TRUE(calls[0].args.at("png").get<std::string>().starts_with("iVBORw0KGgo"))
      << testing::PrintToString(calls[0]);
  EXPECT_EQ(calls[0].args.at("kind"), "window");
  EXPECT_EQ(calls[0].args.size(), 2u);
  EXPECT_TRUE(app.fake_webview("tab-1")->calls().empty());

  desktop().windows.clear();
  // The call can reach the tab before the capture counts as ended, and a start in that gap would
  // return false.
  ASSERT_TRUE(pump_until([] { return !app::page_capture_running(); }));
  ASSERT_TRUE(app::start_page_capture(app, CaptureMode::Window, CaptureAsker::Page, services()));
  ASSERT_TRUE(pump_until([&] { return app.fake_webview("tab-2")->calls().size() == 2; }));
  EXPECT_EQ(app.fake_webview("tab-2")->calls()[1],
            app::capture_call(support::Err(agent::capture_texts::kNoOwnWindow), CaptureMode::Window));
}

TEST_F(PageCapture, TheAnchorIsTheOuterCornerOfTheWindowInFront) {
  app.fake_window("main")->set_outer_position(shell::Position{0, 400});
  // From the anchor {0, 400}, window 5 is 600 + 400 = 1000 away and window 6 is 0 + 10 = 10, so
  // the second one listed wins.
  desktop().windows = {own(5, {600, 0, 1400, 600}), own(6, {0, 390, 800, 990})};
  ASSERT_TRUE(app::start_page_capture(app, CaptureMode::Window, CaptureAsker::Person, services()));
  ASSERT_TRUE(pump_until([] { return !app::page_capture_running(); }));
  EXPECT_EQ(desktop().captured, (std::vector<platform::WindowId>{6}));

  // Without a readable position there is no anchor: the first one listed.
  app.fake_window("main")->set_outer_position(std::nullopt);
  ASSERT_TRUE(app::start_page_capture(app, CaptureMode::Window, CaptureAsker::Person, services()));
  ASSERT_TRUE(pump_until([] { return !app::page_capture_running(); }));
  // The record was not cleared, so 6 is from the first capture and 5 from this one.
  EXPECT_EQ(desktop().captured, (std::vector<platform::WindowId>{6, 5}));
}

TEST_F(PageCapture, OneCaptureAtATimeAndNothingWithoutATab) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  auto slow = services();
  // Copied out first because slow.desktop is replaced next; calling it from inside its own
  // replacement would recurse without end.
  auto make_desktop = slow.desktop;
  slow.desktop = [&, make_desktop] {
    std::unique_lock lock(mu);
    // Holds the first capture inside its desktop factory, on the capture thread, so it surely
    // still runs when the next two starts are tried.
    cv.wait(lock, [&] { return release; });
    return make_desktop();
  };
  ASSERT_TRUE(app::start_page_capture(app, CaptureMode::Window, CaptureAsker::Person, slow));
  EXPECT_FALSE(app::start_page_capture(app, CaptureMode::Window, CaptureAsker::Person, services()));
  EXPECT_FALSE(app::start_page_capture(app, CaptureMode::Screen, CaptureAsker::Person, services()));
  {
    // The flag changes under the lock, so the waiting thread cannot miss it between testing the
    // condition and going to sleep.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // The fakes hold neither window nor monitor, so what arrives is the error call. The refused
  // starts add no call of their own.
  ASSERT_TRUE(pump_until([&] { return app.fake_webview("tab-1")->calls().size() == 1; }));

  // No browser window: the result is dropped.
  ASSERT_TRUE(app.create_window({.label = "settings"}));
  for (auto& v : app.fake_window("main")->webviews()) (void)v->close();
  (void)app.fake_window("main")->close();
  // The start is still accepted; only when the result is ready does it turn out that no tab can
  // take it.
  ASSERT_TRUE(app::start_page_capture(app, CaptureMode::Screen, CaptureAsker::Person, services()));
  ASSERT_TRUE(pump_until([] { return !app::page_capture_running(); }));
  app.pump();
  EXPECT_TRUE(app.webviews().empty());
  EXPECT_FALSE(app.exit_code());
}

TEST_F(PageCapture, ACompanyPageIsAnsweredAtOnceAndNeverSeesTheScreen) {
  app.set_invoke_handler(app::command_handler(app));
  auto r = app.invoke({"ai_capture_window", shell::Json::object(), "tab-1", "main", testsupport::kCompany});
  // The outer value says that the invocation was answered, the inner one that the command
  // succeeded.
  ASSERT_TRUE(r && *r);
  // The reply carries nothing: the picture or the error follows later as a script call to the tab.
  EXPECT_EQ(**r, nullptr);
  // The real desktop of the test holds no window of this process (the fake shell has none).
  ASSERT_TRUE(pump_until([&] { return !app.fake_webview("tab-1")->calls().empty(); }));
  const auto answer = app.fake_webview("tab-1")->calls()[0];
  EXPECT_EQ(answer.body, app::capture_texts::kErrorScript);
  // Only the fixed opening is compared, because the reason after it depends on the desktop the
  // test runs on.
  EXPECT_TRUE(answer.args.at("message").get<std::string>().starts_with("فشل الالتقاط: "))
      << testing::PrintToString(answer);
}

}  // namespace
