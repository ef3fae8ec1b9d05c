// Downloads against the fake shell: the safe name, the press gate, the bounds in size, time and
// number, where the file lands and under which name, what the tab and the log are told, and
// what a run that ended during a download left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/fill.h"
#include "support/tabs_world.h"
#include "tabs/downloads.h"

namespace {

using namespace std::chrono_literals;
using shell::DownloadEvent;
using shell::DownloadEventKind;
using testsupport::read_file;
namespace fs = std::filesystem;

// Each row gives a suggested name and the exact name wanted. The cut rows keep the extension and
// shorten the stem: 300 letters become 146, and with ".pdf" that makes 150 bytes. A name with
// nothing left after cleaning becomes "download".
TEST(DownloadNames, AreReducedToASafeFileName) {
  const std::string long_stem(300, 'a');
  // 100 letters make 200 bytes. The wanted 146 bytes are 73 whole letters, so the cut must be
  // counted in bytes yet fall between letters, or the name would end in broken UTF-8.
  std::string arabic;
  for (int i = 0; i < 100; ++i) arabic += "ف";  // two bytes each
  const struct {
    std::string suggested, want;
  } cases[] = {
      {"price-list.txt", "price-list.txt"},
      {"../up.desktop", "up.desktop"},
      {"/etc/cron.d/job", "job"},
      {"C:\\Users\\x\\report.pdf", "report.pdf"},
      {".bashrc", "bashrc"},
      {"...", "download"},
      {"", "download"},
      {"x.sh", "x.sh"},
      {"  . report.pdf . ", "report.pdf"},
      // Bidi overrides and isolates, marks, zero widths: "invoice\u202Efdp.exe" reads as "...exe.pdf".
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"a\u2066b\u2069c\u200Fd\u200Be\uFEFF.pdf", "abcde.pdf"},
      {"in\x01vo\nice\x7f.pdf", "invoice.pdf"},
      {"\xff\xfe.pdf", "__.pdf"},
      {"فاتورة 2024.pdf", "فاتورة 2024.pdf"},
      {long_stem + ".pdf", std::string(146, 'a') + ".pdf"},
      {arabic + ".pdf", arabic.substr(0, 146) + ".pdf"},
      {arabic + "x.pdf", arabic.substr(0, 146) + ".pdf"},
  };
  for (const auto& c : cases) {
    const std::string got = tabs::safe_download_name(c.suggested);
    // PrintToString escapes control bytes and invalid UTF-8, so a failing row can still be told
    // apart in the test output.
    EXPECT_EQ(got, c.want) << testing::PrintToString(c.suggested);
    EXPECT_LE(got.size(), tabs::kDownloadNameMaxBytes);
  }
}

// The number goes before the whole of ".tar.gz", not just ".gz", while the dot in "v1.2 notes.pdf"
// belongs to the stem. A name without an extension gets the number at its end.
TEST(DownloadNames, AreNumberedBeforeTheirExtension) {
  EXPECT_EQ(tabs::numbered_name("price-list.txt", 2), "price-list (2).txt");
  EXPECT_EQ(tabs::numbered_name("backup.tar.gz", 3), "backup (3).tar.gz");
  EXPECT_EQ(tabs::numbered_name("README", 2), "README (2)");
  EXPECT_EQ(tabs::numbered_name("v1.2 notes.pdf", 2), "v1.2 notes (2).pdf");
}

TEST(DownloadNames, ProgramsAreNeverOpened) {
  // "SETUP.EXE" and "tool.AppImage" show that letter case must not matter. "bashrc" is what
  // safe_download_name makes of ".bashrc", so it has to be recognised without its dot.
  for (const char* name : {"up.desktop", "x.sh", "SETUP.EXE", "tool.AppImage", "bashrc", "a.py"})
    EXPECT_TRUE(tabs::runs_as_program(name)) << name;
  for (const char* name : {"report.pdf", "list.xlsx", "photo.jpg", "notes.txt"})
    EXPECT_FALSE(tabs::runs_as_program(name)) << name;
}

TEST(DownloadGate, GrantsWhatAPressSetOffAndNoMore) {
  // The start lies 1000 s past the clock's zero, so that the subtractions below, 40 s at most,
  // stay at positive times.
  const auto t0 = tabs::DownloadClock::time_point{} + 1000s;
  using V = tabs::DownloadVerdict;
  const struct {
    const char* what;
    // The last press in the tab, and the end of a request that the press set off. A follow-up
    // stretches an old press: pressed 40 s ago and answered 2 s ago is granted, but a follow-up
    // without any press is not.
    std::optional<tabs::DownloadClock::time_point> press, follow_up;
    std::size_t page_active, all_active;
    V want;
  } cases[] = {
      {"no press", std::nullopt, std::nullopt, 0, 0, V::NoPress},
      {"a press just now", t0 - 1s, std::nullopt, 0, 0, V::Granted},
      {"a press long ago", t0 - 11s, std::nullopt, 0, 0, V::NoPress},
      {"a request the press sent, answered just now", t0 - 40s, t0 - 2s, 0, 0, V::Granted},
      {"a request answered long ago", t0 - 40s, t0 - 20s, 0, 0, V::NoPress},
      {"a request with no press", std::nullopt, t0 - 1s, 0, 0, V::NoPress},
      {"a request older than the press", t0 - 30s, t0 - 31s, 0, 0, V::NoPress},
      {"a press in the future", t0 + 5s, std::nullopt, 0, 0, V::NoPress},
      {"the tab has three on their way", t0 - 1s, std::nullopt, 3, 3, V::TooMany},
      {"all tabs have six", t0 - 1s, std::nullopt, 0, 6, V::TooMany},
  };
  for (const auto& c : cases) {
    // A new gate for each row, because a gate remembers what it granted per tab and press; a
    // shared one would let earlier rows use up the allowance of later ones.
    tabs::DownloadGate gate;
    EXPECT_EQ(gate.ask("tab-1", c.press, c.follow_up, c.page_active, c.all_active, t0), c.want) << c.what;
  }
  // One press: three downloads, then none until the next press.
  tabs::DownloadGate gate;
  for (int i = 0; i < tabs::kDownloadsPerAct; ++i) EXPECT_EQ(gate.ask("tab-1", t0 - 1s, {}, 0, 0, t0), V::Granted);
  // Both active counts are 0 here, so the refusal can come only from the allowance of this press.
  // The gate tells presses apart by their time: t0 - 1s is used up, while t0 two lines below
  // starts a new count.
  EXPECT_EQ(gate.ask("tab-1", t0 - 1s, {}, 0, 0, t0), V::TooMany);
  EXPECT_EQ(gate.ask("tab-1", t0 - 1s, t0, 0, 0, t0), V::TooMany) << "a follow-up of the same press";
  EXPECT_EQ(gate.ask("tab-1", t0, {}, 0, 0, t0), V::Granted);
  EXPECT_EQ(gate.ask("tab-2", t0 - 1s, {}, 0, 0, t0), V::Granted) << "another tab counts for itself";
}

// Drives the download code with shell events fired by hand. Time moves only when a test adds to
// clock, and ticks are counted but not run, so a test that needs one calls tick_downloads itself.
class Downloads : public testsupport::TabsWorld {
 protected:
  tabs::DownloadClock::time_point clock = tabs::DownloadClock::now();
  int ticks_armed = 0;
  fs::path folder() const { return home.path() / "Downloads"; }
  fs::path partials() const { return data_dir() / "downloads-partial"; }

  void SetUp() override {
    TabsWorld::SetUp();
    // The lambda reads the member at each call, so a later "clock += 3s" is seen at once. The
    // three hooks are set before start_downloads, which then already works with the test's clock,
    // folder and ticks.
    tabs::set_download_clock_for_tests(app, [this] { return clock; });
    tabs::set_download_folder_for_tests(app, folder());
    tabs::set_download_tick_scheduler(app, [this](shell::App&) { ++ticks_armed; });
    make_window("main");
    tabs::start_downloads(app);
  }

  std::shared_ptr<shell::fake::FakeWebView> tab(const std::string& label = "tab-1") { return app.fake_webview(label); }
  // Stamps the press with the test clock, so its age at a later start is exactly what the test has
  // added since.
  void press(const std::string& label = "tab-1") { tab(label)->press_by_user(clock); }

  // Takes the event by value, so callers fill in just the fields they care about. ASSERT_TRUE
  // leaves this helper alone on failure; the calling test goes on.
  void fire(DownloadEventKind kind, std::uint64_t id, DownloadEvent e = {}) {
    e.kind = kind;
    e.id = id;
    ASSERT_TRUE(app.fire_download(e));
  }
  // The default address carries a query with a token, so that the log checks can show that nothing
  // but the host is written down.
  void start(std::uint64_t id,
             const std::string& url = "https://erp.qelvora-group.test/web/content/38?download=true&access_token=s3cr3t",
             const std::string& label = "tab-1") {
    DownloadEvent e;
    e.url = url;
    e.webview_label = label;
    fire(DownloadEventKind::Started, id, e);
  }
  // Delivers the second event of a download, the one on which a granted download gets its
  // destination. Without an expected length the server has announced none, and the size can be
  // judged only from progress.
  void name(std::uint64_t id, const std::string& suggested, std::optional<std::uint64_t> expected = std::nullopt) {
    DownloadEvent e;
    e.suggested_name = suggested;
    e.expected_bytes = expected;
    fire(DownloadEventKind::NameKnown, id, e);
  }
  // The engine writes the body where it was told, then says it is done.
  void finish(std::uint64_t id, const std::string& body) {
    // at() throws when the id has no destination, so finish needs a granted start and a name
    // before it.
    const auto dest = app.download_destinations().at(id);
    // The temporary stream closes at the end of this statement, so the body is on disk before the
    // mode is changed and Finished is fired. The mode 0755 gives the file run bits that the saved
    // copy must have lost.
    std::ofstream(dest, std::ios::binary) << body;
    ::chmod(dest.c_str(), 0755);
    DownloadEvent e;
    e.received = body.size();
    fire(DownloadEventKind::Finished, id, e);
  }
  // After the program cancels a download, the test still has to send this event, as the engine
  // would. With cancelled set, the reason told is the program's own, such as size or stall;
  // without it, the engine's error text is used.
  void fail(std::uint64_t id, bool cancelled, const std::string& error = "Operation was cancelled") {
    DownloadEvent e;
    e.cancelled = cancelled;
    e.error = error;
    fire(DownloadEventKind::Failed, id, e);
  }
  bool cancelled(std::uint64_t id) {
    for (auto c : app.cancelled_downloads())
      if (c == id) return true;
    return false;
  }
  // Both the progress cards and the blocked cards match this text, so tests that compare the whole
  // list also prove that no further card of either sort was shown.
  std::vector<shell::ScriptCall> cards(const std::string& label = "tab-1") {
    std::vector<shell::ScriptCall> out;
    for (const auto& c : tab(label)->calls())
      if (c.body.find("downloadCard") != std::string::npos) out.push_back(c);
    return out;
  }
  std::vector<std::string> files() {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a folder that does not exist yet gives an empty list instead of an
    // exception. That matters for checks made before anything has been saved.
    for (const auto& e : fs::directory_iterator(folder(), ec)) out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to make comparisons stable.
    std::sort(out.begin(), out.end());
    return out;
  }
  static shell::ScriptCall card(std::uint64_t id, const std::string& text, const char* kind,
                                const std::string& actions = "[]") {
    return {tabs::texts::kDownloadCardScript, {{"key", id}, {"text", text}, {"kind", kind}, {"actions", actions}}};
  }
  static shell::ScriptCall blocked_card(const std::string& key, const std::string& text) {
    // Keyed by the kind of refusal rather than by a download's id, so one card can stand for a
    // whole burst.
    return {tabs::texts::kBlockedCardScript, {{"key", key}, {"text", text}}};
  }
};

TEST_F(Downloads, APressedDownloadLandsInTheFolderUnderItsNameAndASecondBesideIt) {
  press();
  start(1);
  name(1, "../price-list.txt", 20);
  const fs::path staged = app.download_destinations().at(1);
  // The file sits two levels down, in a subfolder of its own inside the partials folder. This lets
  // it keep its final name while being written.
  EXPECT_EQ(staged.parent_path().parent_path(), partials()) << "written in the program's own folder until whole";
  EXPECT_EQ(staged.filename(), "price-list.txt");
  EXPECT_TRUE(files().empty());
  // The body is 11 + 9 = 20 bytes, the same as the announced length and the size in the log line
  // below.
  finish(1, "item,price\nsteel,12\n");

  const fs::path file = folder() / "price-list.txt";
  EXPECT_EQ(read_file(file), "item,price\nsteel,12\n");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // 0111 covers the run bits of owner, group and others; finish had set all three.
  EXPECT_EQ(st.st_mode & 0111, 0u) << "no run bit, whatever the engine wrote";
  EXPECT_FALSE(fs::exists(staged.parent_path()));

  // The names are wrapped in U+2068 and U+2069, which isolate their direction, so a Latin file
  // name or path does not reorder the Arabic sentence around it.
  const std::string done = support::fill(tabs::texts::kDownloadDone,
                                         {"\u2068price-list.txt\u2069", "\u2068" + folder().string() + "\u2069"});
  const auto shown = cards();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], card(1, support::fill(tabs::texts::kDownloadStarted, {"\u2068price-list.txt\u2069"}), "busy"));
  EXPECT_EQ(shown[1], card(1, done, "ok", R"([["file","فتح الملف"],["folder","فتح المجلد"]])"));
  const auto lines = log_tagged("download");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].second, "price-list.txt (20 بايت) من erp.qelvora-group.test: حُفظ في " + folder().string());
  EXPECT_TRUE(app.notifications().empty()) << "the window is on screen";

  // The same name again, and a third time: never over the first.
  clock += 20s;
  // The first press is 20 s old by now, too old for the gate, so a new one is needed. It covers
  // both downloads 2 and 3.
  press();
  start(2);
  name(2, "price-list.txt");
  finish(2, "second");
  start(3);
  name(3, "price-list.txt");
  finish(3, "third");
  // The numbered names come first because a space sorts before a dot.
  EXPECT_EQ(files(), (std::vector<std::string>{"price-list (2).txt", "price-list (3).txt", "price-list.txt"}));
  EXPECT_EQ(read_file(folder() / "price-list (2).txt"), "second");
  EXPECT_EQ(read_file(file), "item,price\nsteel,12\n");
}

TEST_F(Downloads, WithoutAPressABurstIsRefusedWithOneCardAndOneLine) {
  for (std::uint64_t id = 1; id <= 100; ++id) start(id);
  for (std::uint64_t id = 1; id <= 100; ++id) {
    EXPECT_TRUE(cancelled(id)) << id;
    name(id, "x.sh");  // what the engine may still say of it writes nothing
  }
  EXPECT_TRUE(app.download_destinations().empty());
  // The card appears at the first refusal with a count of 1. The other 99 are only counted, and
  // the next tick brings the card to 100 and writes a single log line.
  const auto first = blocked_card("blocked-press", support::fill(tabs::texts::kDownloadsBlockedToast, {"1"}));
  EXPECT_EQ(cards(), std::vector<shell::ScriptCall>{first});
  EXPECT_TRUE(log_tagged("download").empty());
  EXPECT_GE(ticks_armed, 1);

  clock += 3s;
  tabs::tick_downloads(app);
  const auto lines = log_tagged("download");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].second, support::fill(tabs::texts::kDownloadsBlockedLog, {"tab-1", "100"}));
  EXPECT_EQ(cards().back(), blocked_card("blocked-press", support::fill(tabs::texts::kDownloadsBlockedToast, {"100"})));
  // The count was settled by the tick before, so a further tick without new refusals must not
  // write a second line.
  clock += 3s;
  tabs::tick_downloads(app);
  EXPECT_EQ(log_tagged("download").size(), 1u);
  EXPECT_TRUE(files().empty());
}

TEST_F(Downloads, OnePressStartsAFewAndNoMore) {
  press();
  // None of the five finishes, so at the fourth both limits are reached: three for one press, and
  // three on their way in one tab. The log therefore counts 2 refused.
  for (std::uint64_t id = 1; id <= 5; ++id) start(id);
  for (std::uint64_t id = 1; id <= 3; ++id) EXPECT_FALSE(cancelled(id)) << id;
  EXPECT_TRUE(cancelled(4));
  EXPECT_TRUE(cancelled(5));
  clock += 3s;
  tabs::tick_downloads(app);
  const auto lines = log_tagged("download");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].second, support::fill(tabs::texts::kDownloadsTooManyLog, {"tab-1", "2"}));
}

TEST_F(Downloads, AReportMadeLongAfterThePressIsTheUsers) {
  press();
  clock += 40s;
  // The press alone is 40 s old and would be refused. The request it set off ended 1 s ago, and
  // that is what lets the download through.
  tab()->follow_up_ended(clock - 1s);
  start(1, "blob:https://erp.qelvora-group.test/8c1f0e0a");
  // The slashes in the invoice number are taken as path separators, so only the last part,
  // "001.pdf", remains as the name.
  name(1, "Invoice INV/2024/001.pdf");
  finish(1, "%PDF");
  EXPECT_EQ(files(), std::vector<std::string>{"001.pdf"});
  EXPECT_EQ(log_tagged("download").at(0).second,
            "001.pdf (4 بايت) من blob:erp.qelvora-group.test: حُفظ في " + folder().string());
}

TEST_F(Downloads, BoundsInSizeAndTimeLeaveNothing) {
  press();
  start(1);
  // The length is checked as soon as it is announced, so the download is cancelled before it is
  // given a destination and nothing reaches the disk.
  name(1, "huge.iso", tabs::kDownloadCapBytes + 1);
  EXPECT_TRUE(cancelled(1)) << "an announced length over the bound";
  EXPECT_FALSE(app.download_destinations().contains(1));
  fail(1, true);

  start(2);
  name(2, "endless.pdf");
  const fs::path staged = app.download_destinations().at(2);
  std::ofstream(staged) << "part";
  DownloadEvent grown;
  grown.received = tabs::kDownloadCapBytes / 2;
  fire(DownloadEventKind::Progress, 2, grown);
  EXPECT_FALSE(cancelled(2));
  // No length was announced here, so the bound has to be applied to the bytes received: half the
  // cap passes, one byte over it cancels.
  grown.received = tabs::kDownloadCapBytes + 1;
  fire(DownloadEventKind::Progress, 2, grown);
  EXPECT_TRUE(cancelled(2)) << "a body that grows past the bound";
  fail(2, true);
  EXPECT_FALSE(fs::exists(staged.parent_path()));

  start(3);
  name(3, "slow.zip");
  // One second short of the limit the download lives; at exactly the limit it is cancelled. The
  // clock has not moved before this point, so one press covers all three downloads.
  clock += tabs::kDownloadStallAfter - 1s;
  tabs::tick_downloads(app);
  EXPECT_FALSE(cancelled(3));
  clock += 1s;
  tabs::tick_downloads(app);
  EXPECT_TRUE(cancelled(3)) << "no progress for a minute";
  fail(3, true);

  const std::string cap = support::fill(tabs::texts::kReasonTooLarge, {tabs::size_text(tabs::kDownloadCapBytes)});
  const auto lines = log_tagged("download");
  ASSERT_EQ(lines.size(), 3u);
  // The size logged is what was received, not what was announced: 0 for the file refused up front,
  // cap + 1 for the one that grew.
  EXPECT_EQ(lines[0].second, "huge.iso (0 بايت) من erp.qelvora-group.test: لم يُحفظ — " + cap);
  EXPECT_EQ(lines[1].second, "endless.pdf (" + std::to_string(tabs::kDownloadCapBytes + 1) +
                                 " بايت) من erp.qelvora-group.test: لم يُحفظ — " + cap);
  EXPECT_EQ(lines[2].second,
            std::string("slow.zip (0 بايت) من erp.qelvora-group.test: لم يُحفظ — ") + tabs::texts::kReasonStalled);
  for (const auto& l : lines) EXPECT_EQ(l.second.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(cards().back(),
            card(3, support::fill(tabs::texts::kDownloadFailed, {"\u2068slow.zip\u2069", tabs::texts::kReasonStalled}),
                 "error"));
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(fs::is_empty(partials()));
}

TEST_F(Downloads, ABrokenConnectionIsToldWithTheEnginesWordsAndANotificationWhenTheWindowIsHidden) {
  press();
  start(1);
  name(1, "report.pdf");
  // Hidden before the failure arrives, because the notification depends on the window at that
  // moment. The page still gets its card, with the same text.
  ASSERT_TRUE(app.window("main")->hide());
  fail(1, false, "Connection terminated unexpectedly");
  const std::string text = support::fill(tabs::texts::kDownloadFailed,
                                         {"\u2068report.pdf\u2069",
                                          support::fill(tabs::texts::kReasonNetwork,
                                                        {"\u2068Connection terminated unexpectedly\u2069"})});
  ASSERT_EQ(app.notifications().size(), 1u);
  EXPECT_EQ(app.notifications()[0].title, tabs::texts::kDownloadsTitle);
  EXPECT_EQ(app.notifications()[0].body, text);
  EXPECT_EQ(cards().back(), card(1, text, "error"));
}

TEST_F(Downloads, NoneFromAViewThatIsNoTab) {
  // The press is in tab-1, so it must not count for the tabs bar or for an event without a label.
  press();
  start(1, "https://erp.qelvora-group.test/x", "tabs-bar");
  start(2, "https://erp.qelvora-group.test/x", "");
  EXPECT_TRUE(cancelled(1));
  EXPECT_TRUE(cancelled(2));
}

TEST_F(Downloads, ATabOpenedForADownloadCarriesTheOpenersPressTellsItAndCloses) {
  add_tabs("main", 2);
  press("tab-1");
  start(1, "https://erp.qelvora-group.test/x", "tab-2");
  EXPECT_TRUE(cancelled(1)) << "tab-2 has had no press of its own, and no opener";
  // Kept to show later that tab-2 gets no card beyond its own refusal once the opener is known.
  const auto refused_card = cards("tab-2");
  tabs::note_tab_opener(app, "tab-2", "tab-1");
  start(2, "https://erp.qelvora-group.test/x", "tab-2");
  EXPECT_FALSE(cancelled(2));
  name(2, "list.csv");
  EXPECT_EQ(cards("tab-1").size(), 1u) << "told in the page that opened it";
  EXPECT_EQ(cards("tab-2"), refused_card);
  // The blank tab is closed by work that runs in pump, so it is gone only after this call. Its
  // download goes on and can still finish, with the second card shown in tab-1.
  app.pump();
  EXPECT_EQ(tab_labels("main"), (std::vector<std::string>{"tab-1", "tab-3"})) << "the blank tab went";
  finish(2, "a,b");
  EXPECT_EQ(files(), std::vector<std::string>{"list.csv"});
  EXPECT_EQ(cards("tab-1").size(), 2u);

  // A tab with a page of its own counts its own presses only.
  tabs::note_tab_opener(app, "tab-3", "tab-1");
  // The opener's press is still fresh and has starts left, so the refusal below comes from this
  // call alone: once a page is committed, the opener's press no longer counts. The tab is also
  // kept after the pump.
  tabs::note_download_tab_committed(app, "tab-3");
  start(3, "https://erp.qelvora-group.test/x", "tab-3");
  EXPECT_TRUE(cancelled(3));
  app.pump();
  EXPECT_EQ(tab_labels("main").size(), 2u);
}

TEST_F(Downloads, TheCardsButtonsOpenOnlyWhatWasSavedAfterAPress) {
  press();
  start(1);
  name(1, "list.xlsx");
  finish(1, "x");
  start(2);
  name(2, "run.sh");
  finish(2, "echo");
  const std::string folder_uri = "file://" + folder().string();

  clock += 30s;
  // The arguments are the asking tab, the download's id, and whether its folder is wanted instead
  // of the file. Opening needs a recent press, just as starting does.
  tabs::open_finished_download(app, "tab-1", 1, false);
  EXPECT_TRUE(app.opened_uris().empty()) << "no press: the page cannot open files by itself";
  press();
  tabs::open_finished_download(app, "tab-2", 1, false);
  tabs::open_finished_download(app, "tab-1", 99, false);
  EXPECT_TRUE(app.opened_uris().empty()) << "another tab's, or one that never was";
  tabs::open_finished_download(app, "tab-1", 1, false);
  tabs::open_finished_download(app, "tab-1", 1, true);
  tabs::open_finished_download(app, "tab-1", 2, false);
  // In order: the file itself, its folder on request, and the folder again, because "run.sh"
  // counts as a program even though the file was asked for.
  EXPECT_EQ(app.opened_uris(), (std::vector<std::string>{folder_uri + "/list.xlsx", folder_uri, folder_uri}))
      << "a script is shown in its folder, never run";
}

TEST_F(Downloads, WhatARunLeftHalfWrittenIsClearedAtTheNextStart) {
  fs::create_directories(partials() / "7");
  std::ofstream(partials() / "7" / "report.pdf.wkdownload") << "half";
  fs::create_directories(partials() / "8");
  // SetUp has already started downloads once, so this second call plays the next start and finds
  // what was planted above. The empty folder "8" is counted too, which gives 2.
  tabs::start_downloads(app);
  EXPECT_TRUE(fs::is_empty(partials()));
  EXPECT_EQ(log_tagged("download").back().second, support::fill(tabs::texts::kPartialsCleared, {"2"}));
}

}  // namespace
