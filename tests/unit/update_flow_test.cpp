/*
 * Drives the update flow against a scripted network, a temporary install folder, a fake
 * application and a recorded sleep, so that checks, downloads, installs and restarts run without a
 * server or real waiting. The UpdateFlow fixture wires these into deps_, and offer() signs a
 * package and publishes it with its manifest through FakeNet. A test then starts a flow and
 * compares its result text, the log file, the program's file, the recorded requests and the
 * notices. Notices wait in the fake event loop until it is pumped. The periodic loop has no end of
 * its own here: the fake sleep throws StopLoop at a chosen count. Version, folder and
 * release-comment rules are tested by direct calls.
 */
#include "update/update_flow.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "shell/fake/fake_app.h"
#include "support/file_faults.h"
#include "support/temp_home.h"
#include "support/utf8.h"
#include "update/installer.h"
#include "update/updater.h"
#include "update_test_support.h"

namespace {

using namespace update_test;
using update::FetchRequest;
using update::FetchSink;
using update::UpdateOutcome;
namespace t = update::update_texts;

constexpr const char* kEndpoint = "https://updates.test/desktop/latest.json";
constexpr const char* kPackageUrl = "https://updates.test/desktop/qel-desktop-0.5.7";

struct Reply {
  long status = 200;
  std::string body;
  // Splitting the body makes the sink see several chunks: 100000 bytes with a piece of 4096 arrive
  // as 24 full chunks and one of 1696.
  std::size_t piece = 0;  // 0: the body in one piece
  // When false, on_response gets no length, so a size bound can only be enforced by counting the
  // chunks.
  bool announce_length = true;
  // When set, the fetch fails with this text before the sink hears of any status or body.
  std::optional<std::string> network_error;
  std::size_t repeat = 1;  // the body sent this many times over, never held whole
};

// Answers by URL; a URL with several replies gives them in turn and then keeps the last.
class FakeNet {
 public:
  // Replaces whatever the URL answered before, including replies not yet used, but keeps the
  // recorded requests, so counts run on across the cases of one test. The list must not be empty,
  // since fetch() takes its front without asking.
  void route(const std::string& url, std::vector<Reply> replies) {
    std::lock_guard lock(mu_);
    routes_[url] = std::deque<Reply>(replies.begin(), replies.end());
  }
  std::vector<FetchRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Takes no lock itself: requests() locks mu_ and returns a copy, and locking the same
  // non-recursive mutex here first would deadlock.
  int requests_for(const std::string& url) const {
    int n = 0;
    for (const auto& r : requests()) n += r.url == url;
    return n;
  }
  // The returned function holds a pointer to this object, which must outlive each copy of it. It
  // reports the status and length first, then the chunks, and stops as soon as either callback
  // returns false, as a real transfer would when its receiver gives up.
  update::Fetch fetch() {
    return [this](const FetchRequest& req, const FetchSink& sink) -> support::Result<> {
      Reply reply;
      {
        // The lock covers only the choice of the reply. The sink runs without it, so a slow or
        // blocked receiver does not stop another thread from making or counting requests.
        std::lock_guard lock(mu_);
        // Recorded before the lookup, so a request to a URL without a route is counted too.
        requests_.push_back(req);
        auto it = routes_.find(req.url);
        if (it == routes_.end()) return support::Err("network: Could not resolve host: " + req.url);
        reply = it->second.front();
        // The last reply stays in place: with replies A, B the requests get A, B, B and so on.
        if (it->second.size() > 1) it->second.pop_front();
      }
      if (reply.network_error) return support::Err(*reply.network_error);
      std::optional<std::uint64_t> length;
      // The length covers the repeats: a 1 MiB body with repeat 300 announces 300 MiB while only 1
      // MiB is in memory.
      if (reply.announce_length) length = std::uint64_t{reply.body.size()} * reply.repeat;
      if (!sink.on_response(reply.status, length)) return support::Err("request stopped");
      std::string_view body = reply.body;
      // For an empty body the piece is 0 as well, but the inner loop then ends before its first
      // step, so it cannot spin.
      std::size_t piece = reply.piece ? reply.piece : body.size();
      for (std::size_t n = 0; n < reply.repeat; ++n)
        for (std::size_t at = 0; at < body.size(); at += piece) {
          if (!sink.on_chunk(body.substr(at, piece))) return support::Err("request stopped");
          // Counted only after the sink accepted the chunk, so a refused one adds nothing. The min
          // handles the last, shorter chunk.
          if (req.url == kPackageUrl) delivered_ += std::min(piece, body.size() - at);
        }
      return {};
    };
  }
  // Bytes of the package taken by the sink.
  std::uint64_t delivered() const { return delivered_; }

 private:
  // Atomic because chunks are counted outside mu_.
  std::atomic<std::uint64_t> delivered_{0};
  mutable std::mutex mu_;
  // A deque per URL, used from the front, gives the replies in the order in which they were
  // routed.
  std::map<std::string, std::deque<Reply>> routes_;
  std::vector<FetchRequest> requests_;
};

struct LogLine {
  std::string tag, message;
  bool operator==(const LogLine&) const = default;
};
// Lets a failed comparison print the tag and message instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const LogLine& l) { return os << l.tag << " | " << l.message; }

// Clears the calling thread's power to write where file permissions forbid it (the tests may run as root).
void lose_file_override_powers() {
  // The pid 0 means the calling thread. Version 3 of this interface splits the capability set into
  // two 32-bit words, hence the array of two below.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return;
  // Only the effective set is reduced, which is the one the kernel consults for file access. The
  // word index is cap / 32 and the bit is cap % 32. The raw calls change this thread alone, so
  // callers run it in a short-lived thread and the test's own thread keeps its powers for setup
  // and cleanup.
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) data[cap / 32].effective &= ~(1u << (cap % 32));
  syscall(SYS_capset, &header, data);
}

// Thrown by the fake sleep to get out of update_check_loop; the tests expect it with EXPECT_THROW.
// It is no std::exception, so a handler for that type does not catch it.
struct StopLoop {};

class UpdateFlow : public ::testing::Test {
 protected:
  // The key pairs are made once for the whole suite and shared by its tests, which only sign with
  // them. The settings carry the public side of `ours`, so a package signed by `theirs` has to be
  // refused.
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

  void SetUp() override {
    target_ = install_.path / "qel-desktop";
    write_file(target_, kOldProgram);
    ::chmod(target_.c_str(), 0755);
    // Read anew at each call, so a test may change endpoints_ after SetUp and the next flow sees
    // it.
    deps_.settings = [this] { return manifest::UpdaterSettings{endpoints_, ours->settings_form()}; };
    deps_.fetch = net_.fetch();
    deps_.install_target = [this] { return target_; };
    // Remembers which version has been installed while the old program still runs. Flows given the
    // same object share that memory; a test puts in a new one to stand for a restarted process.
    deps_.installed = std::make_shared<update::InstalledUpdate>();
    // Stays at this version through a whole test, even after an install, as it does in a process
    // that has not been restarted.
    deps_.running_version = "0.5.6";
    deps_.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mu_);
      sleeps_.push_back(d);
      // The count includes the sleep that throws. The loop sleeps before its first check, so a
      // limit of 4 allows three checks and ends at the fourth sleep.
      if (stop_after_sleeps_ && sleeps_.size() >= *stop_after_sleeps_) throw StopLoop{};
    };
  }

  // A manifest offering `version`, with the package signed by `signer` for `signed_for` (the
  // version offered unless said).
  void offer(const std::string& version, const std::string& package, const KeyPair& signer, bool legacy = false,
             Reply download = {}, std::optional<std::string> signed_for = std::nullopt) {
    fs::path file = work_.path / ("package-" + version);
    write_file(file, package);
    std::string signature = base64(signer.sign(file, legacy, update::release_comment(signed_for.value_or(version))));
    net_.route(kEndpoint, {{200, R"({"version":")" + version + R"(","notes":"fixes","pub_date":"2025-05-01T08:00:00Z",
      "platforms":{"linux-x86_64":{"url":")" +
                                     std::string(kPackageUrl) + R"(","signature":")" + signature + R"("}}})"}});
    download.body = package;
    net_.route(kPackageUrl, {download});
  }
  // Offers the running version itself. The address and signature are placeholders, which works
  // because nothing is fetched or verified when the version is not newer.
  void up_to_date() { net_.route(kEndpoint, {{200, R"({"version":"0.5.6","url":"https://u/p","signature":"S"})"}}); }

  // Splits each line at its first two separators: the leading field is dropped, the second is the
  // tag and the rest is the message. A message that holds " | " itself therefore stays whole. The
  // tag's trailing padding is removed so that it compares equal to the bare word.
  std::vector<LogLine> log() const {
    std::vector<LogLine> out;
    std::stringstream ss(read_file(home_.data_dir() / "qel-desktop.log"));
    for (std::string line; std::getline(ss, line);) {
      auto a = line.find(" | ");
      auto b = line.find(" | ", a + 3);
      std::string tag = line.substr(a + 3, b - a - 3);
      while (!tag.empty() && tag.back() == ' ') tag.pop_back();
      out.push_back({tag, line.substr(b + 3)});
    }
    return out;
  }
  // Names come in the order of the directory, which is unspecified, so a test that expects more
  // than one entry has to sort them. A leftover part of a download shows up here beside the
  // program.
  std::vector<fs::path> install_folder() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(install_.path)) out.push_back(e.path().filename());
    return out;
  }

  // The notices shown so far: the flow hands them to the event loop, which runs them first.
  std::vector<shell::fake::FakeApp::Notification> shown() {
    app_.pump();
    return app_.notifications();
  }

  static constexpr const char* kOldProgram = "#!old program 0.5.6\n";
  testsupport::TempHome home_;
  TempDir install_, work_;
  fs::path target_;
  std::vector<std::string> endpoints_{kEndpoint};
  FakeNet net_;
  update::UpdateDeps deps_;
  shell::fake::FakeApp app_;
  std::mutex mu_;
  std::vector<std::chrono::milliseconds> sleeps_;
  // Unset means that sleeps are recorded but never interrupted.
  std::optional<std::size_t> stop_after_sleeps_;
};
KeyPair* UpdateFlow::ours = nullptr;
KeyPair* UpdateFlow::theirs = nullptr;

TEST_F(UpdateFlow, OffersOnlyVersionsNewerThanTheRunningOne) {
  auto running = support::Semver::parse("0.5.6");
  auto up = update::Updater::setup(deps_.settings(), *running, deps_.fetch, target_);
  ASSERT_TRUE(up) << up.error();
  struct Case {
    const char* version;
    // Semantic version precedence decides: build metadata is ignored, so 0.5.6+build.9 equals
    // 0.5.6; a pre-release comes before its release, so 0.5.6-rc.1 is older but 0.5.7-beta.1 is
    // newer; and numbers compare as numbers, so 0.5.10 is above 0.5.6.
    bool offered;
  } cases[] = {{"0.5.6", false},        {"0.5.5", false}, {"0.5.6+build.9", false}, {"0.5.6-rc.1", false},
               {"0.4.99", false},       {"0.5.7", true},  {"0.5.7-beta.1", true},   {"0.6.0", true},
               {"1.0.0+build.1", true}, {"0.5.10", true}};
  for (const auto& c : cases) {
    net_.route(kEndpoint,
               {{200, std::string(R"({"version":")") + c.version + R"(","url":"https://u/p","signature":"S"})"}});
    auto r = up->check();
    ASSERT_TRUE(r) << c.version << ": " << r.error();
    // The outer result says whether the check worked, the inner optional whether there is
    // something to offer. An older version is therefore an empty success, not an error.
    EXPECT_EQ(r->has_value(), c.offered) << c.version;
  }
}

TEST_F(UpdateFlow, NoNewerVersion) {
  up_to_date();
  // The second argument defers: an update found would be installed but left for the next start
  // instead of restarting the program.
  auto out = update::run_update(app_, true, deps_);
  EXPECT_EQ(out.kind, UpdateOutcome::Kind::Success);
  EXPECT_EQ(out.text, t::kUpToDate);
  EXPECT_EQ(log(), (std::vector<LogLine>{{"update", t::kUpToDateLog}}));
  ASSERT_EQ(net_.requests().size(), 1u);
  EXPECT_EQ(net_.requests()[0].url, kEndpoint);
  EXPECT_TRUE(shown().empty());
}

// A maker's manifest may carry packages for other platforms only; when it offers nothing newer
// that is no failure of the check.
TEST_F(UpdateFlow, NoNewerVersionNeedsNoPackageForThisPlatform) {
  for (const char* manifest : {
           R"({"version":"0.5.6","platforms":{"windows-x86_64":{"url":"https://u/w","signature":"W"}}})",
           R"({"version":"0.5.5","platforms":{"linux-x86_64":{"url":"https://u/l"}}})",
           R"({"version":"0.5.6"})",
           R"({"version":"0.4.0","platforms":[]})",
       }) {
    SCOPED_TRACE(manifest);
    // These manifests would be errors if a package were looked up for this platform, so the
    // version has to be compared before the platform entry is read.
    net_.route(kEndpoint, {{200, manifest}});
    auto out = update::run_update(app_, false, deps_);
    EXPECT_EQ(out.kind, UpdateOutcome::Kind::Success);
    EXPECT_EQ(out.text, t::kUpToDate);
    EXPECT_EQ(log().back(), (LogLine{"update", t::kUpToDateLog}));
  }
}

// The update threads never call the notification service themselves: it belongs to the event loop.
TEST_F(UpdateFlow, NoticesGoThroughTheEventLoop) {
  up_to_date();
  update::tray_update_task(app_, deps_);
  offer("0.5.7", "new program", *ours);
  ASSERT_EQ(update::run_update(app_, true, deps_).kind, UpdateOutcome::Kind::Success);
  EXPECT_TRUE(app_.notifications().empty());
  // One task from the tray check and one from the deferred install. Until this pump both notices
  // are only queued, and they then appear in the order in which they were posted.
  EXPECT_EQ(app_.pump(), 2);
  ASSERT_EQ(app_.notifications().size(), 2u);
  EXPECT_EQ(app_.notifications()[0].title, t::kTrayTitle);
  EXPECT_EQ(app_.notifications()[1].title, t::kDeferredTitle);
}

// A check that could not be made is reported as ordinary text, and run_update marks it as
// CheckFailed. Compare unusable settings, which give an error instead.
TEST_F(UpdateFlow, AFailedCheckIsASuccessCarryingTheError) {
  struct Case {
    std::vector<Reply> replies;
    std::string error;
  } cases[] = {
      {{{.network_error = "network: Connection refused"}}, "network: Connection refused"},
      {{{.status = 503, .body = "busy"}}, "ردّ خادم التحديثات على طلب بيان الإصدار بالحالة 503"},
      {{{.body = "<html>"}}, "the update manifest is not valid JSON"},
      {{{.body = R"({"version":"0.5.7","platforms":{"windows-x86_64":{"url":"https://u/w","signature":"W"}}})"}},
       "the update manifest has no entry for platform linux-x86_64"},
      {{{.body = R"({"version":"0.5.7","platforms":{"linux-x86_64":{"url":"https://u/l"}}})"}},
       "the update manifest's entry for linux-x86_64 has no `signature`"},
      // Refused when announced, and counted while it arrives when not.
      {{{.body = std::string(update::kManifestLimit + 1, ' ')}}, "بيان الإصدار أكبر من الحدّ المسموح (1 MiB) فلم يُقرأ"},
      {{{.body = std::string(64 * 1024, ' '), .piece = 4096, .announce_length = false, .repeat = 17}},
       "بيان الإصدار أكبر من الحدّ المسموح (1 MiB) فلم يُقرأ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // The case's single reply is kept by FakeNet, so the three flows below all meet the same
    // failure.
    net_.route(kEndpoint, c.replies);
    // The error in an isolate: its Latin words and digits keep the Arabic sentence in order.
    std::string expected = std::string("تعذّر التحقق من التحديثات حالياً (\u2068") + c.error + "\u2069).";

    std::optional<support::Result<shell::Json>> answer;
    update::check_update(app_, [&](support::Result<shell::Json> r) { answer = std::move(r); }, deps_);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(*answer) << answer->error();
    EXPECT_EQ(**answer, shell::Json(expected));

    update::tray_update_task(app_, deps_);
    ASSERT_FALSE(shown().empty());
    EXPECT_EQ(shown().back().title, t::kTrayTitle);
    EXPECT_EQ(shown().back().body, expected);
    EXPECT_EQ(log().back(), (LogLine{"update", std::string("تعذّر الفحص: ") + c.error}));
    EXPECT_EQ(update::run_update(app_, true, deps_).kind, UpdateOutcome::Kind::CheckFailed);
  }
  EXPECT_EQ(net_.requests_for(kPackageUrl), 0);
}

TEST_F(UpdateFlow, UnusableSettingsAreAnErrorAndLogNothing) {
  endpoints_.clear();
  std::optional<support::Result<shell::Json>> answer;
  update::check_update(app_, [&](support::Result<shell::Json> r) { answer = std::move(r); }, deps_);
  ASSERT_TRUE(answer);
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), "the updater has no endpoint configured");

  // A plain http endpoint is refused while the settings are read, which is why no request is
  // recorded at the end.
  endpoints_ = {"http://updates.test/desktop/latest.json"};
  auto out = update::run_update(app_, true, deps_);
  EXPECT_EQ(out.kind, UpdateOutcome::Kind::Error);
  EXPECT_NE(out.text.find("not an https URL"), std::string::npos) << out.text;
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(net_.requests().empty());
}

TEST_F(UpdateFlow, DownloadRefusedWithStatus) {
  offer("0.5.7", "new program", *ours, false, {.status = 404});
  auto out = update::run_update(app_, true, deps_);
  EXPECT_EQ(out.kind, UpdateOutcome::Kind::Error);
  EXPECT_EQ(out.text, "تعذّر تثبيت التحديث 0.5.7: \u2068Download request failed with status: 404\u2069");
  EXPECT_EQ(log().back(), (LogLine{"UPDATE-FAIL", "0.5.7: Download request failed with status: 404"}));
  EXPECT_EQ(read_file(target_), kOldProgram);
  // The folder must hold the program alone: a refused download leaves no temporary file behind.
  EXPECT_EQ(install_folder(), std::vector<fs::path>{"qel-desktop"});
  ASSERT_EQ(net_.requests_for(kPackageUrl), 1);
  EXPECT_EQ(net_.requests().back().headers, std::vector<std::string>{"Accept: application/octet-stream"});
}

TEST_F(UpdateFlow, PackageSignedByAnotherKeyIsNotInstalled) {
  // Both minisign signature forms are tried, over the hash of the file and over the file itself,
  // since each is verified in its own way.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "pure" : "prehashed");
    offer("0.5.7", "evil program", *theirs, legacy);
    auto out = update::run_update(app_, true, deps_);
    EXPECT_EQ(out.kind, UpdateOutcome::Kind::Error);
    EXPECT_TRUE(out.text.starts_with("تعذّر تثبيت التحديث 0.5.7: \u2068signature verification failed: ")) << out.text;
    auto last = log().back();
    EXPECT_EQ(last.tag, "UPDATE-FAIL");
    EXPECT_TRUE(last.message.starts_with("0.5.7: signature verification failed: the package was signed with key"))
        << last.message;
    EXPECT_EQ(read_file(target_), kOldProgram);
    EXPECT_EQ(install_folder(), std::vector<fs::path>{"qel-desktop"});
    // A refused package is told through the result and the log only; no notice is queued.
    EXPECT_TRUE(shown().empty());
  }
}

TEST_F(UpdateFlow, DeferredInstallReplacesTheProgramAndSaysSo) {
  std::string package(100000, '\0');
  // The pattern has a period of 253, which does not divide the piece size: 4096 % 253 is 48, so
  // the second chunk starts with 48 and not 0. A lost, doubled or swapped chunk thus changes the
  // file, and the zero bytes show that the data is not treated as text.
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i % 253);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "pure" : "prehashed");
    write_file(target_, kOldProgram);
    deps_.installed = std::make_shared<update::InstalledUpdate>();  // a fresh process each time
    // No Content-Length, the body in pieces: the count is what arrived.
    offer("0.5.7", package, *ours, legacy, {.piece = 4096, .announce_length = false});
    // The log grows over both rounds, so only the lines after this point belong to this one.
    auto before = log().size();
    auto out = update::run_update(app_, true, deps_);
    ASSERT_EQ(out.kind, UpdateOutcome::Kind::Success) << out.text;
    EXPECT_EQ(out.text, "ثُبِّت الإصدار 0.5.7 — يُطبَّق عند إعادة التشغيل.");
    auto lines = log();
    EXPECT_EQ(std::vector<LogLine>(lines.begin() + before, lines.end()),
              (std::vector<LogLine>{{"update", "يتوفّر 0.5.7 — بدء التنزيل والتثبيت"},
                                    {"update", "اكتمل التنزيل — بدء التثبيت"},
                                    {"update", "ثُبّت 0.5.7 (100000 بايت)"}}));
    ASSERT_FALSE(shown().empty());
    EXPECT_EQ(shown().back().title, "QEL — تحديث جاهز");
    EXPECT_EQ(shown().back().body, "ثُبِّت الإصدار 0.5.7. سيعمل عند إعادة تشغيل QEL.");
    EXPECT_EQ(read_file(target_), package);
    // The new file must carry the program's mode, or the installed update could not be started.
    EXPECT_EQ(fs::status(target_).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(install_folder(), std::vector<fs::path>{"qel-desktop"});
    // shown() has already drained the queue. A further task here would be a restart, which a
    // deferred install must not request.
    EXPECT_EQ(app_.pump(), 0);
    EXPECT_EQ(app_.restarts(), 0);
    EXPECT_TRUE(sleeps_.empty());
  }
}

TEST_F(UpdateFlow, InstallOnRequestRestartsWithoutAnswering) {
  offer("0.5.7", "new program", *ours);
  bool answered = false;
  update::check_update(app_, [&](support::Result<shell::Json>) { answered = true; }, deps_);
  // An answer would be pointless, as the program that asked is about to go. The callback stays
  // uncalled on this path, so its caller must not wait for it.
  EXPECT_FALSE(answered);
  EXPECT_EQ(read_file(target_), "new program");
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].title, "QEL — إعادة تشغيل");
  EXPECT_EQ(shown()[0].body, "ثُبِّت الإصدار 0.5.7. يُعاد تشغيل QEL الآن.");
  auto lines = log();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], (LogLine{"update", "ثُبّت 0.5.7 (11 بايت)"}));
  EXPECT_EQ(lines.back(), (LogLine{"update", "إعادة تشغيل لتطبيق التحديث"}));
  // One pause lies between the notice and the restart, so that the notice can be seen first.
  EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1200)});
  app_.pump();
  EXPECT_EQ(app_.exit_code(), shell::kRestartCode);
  EXPECT_EQ(app_.restarts(), 1);

  // The tray item shows no result of its own when the program restarts.
  write_file(target_, kOldProgram);
  // Without a new record and the old file the tray check would find 0.5.7 already installed and
  // restart without downloading it. The second FakeApp begins with no notices, so the count of 1
  // belongs to the tray check alone.
  deps_.installed = std::make_shared<update::InstalledUpdate>();
  shell::fake::FakeApp tray_app;
  update::tray_update_task(tray_app, deps_);
  tray_app.pump();
  ASSERT_EQ(tray_app.notifications().size(), 1u);
  EXPECT_EQ(tray_app.notifications()[0].title, "QEL — إعادة تشغيل");
}

TEST_F(UpdateFlow, PeriodicChecksAfterADeferredInstallDoNotInstallItAgain) {
  offer("0.5.7", "new program", *ours);
  // Three checks run before the fourth sleep throws. The first downloads and installs; the other
  // two fetch the manifest, find nothing newer than the installed version and log that they are up
  // to date.
  stop_after_sleeps_ = 4;
  EXPECT_THROW(update::update_check_loop(app_, deps_), StopLoop);
  EXPECT_EQ(net_.requests_for(kEndpoint), 3);
  EXPECT_EQ(net_.requests_for(kPackageUrl), 1);
  EXPECT_EQ(shown().size(), 1u);
  EXPECT_EQ(read_file(target_), "new program");
  std::vector<LogLine> lines = log();
  auto count = [&](const std::string& message) {
    return std::count_if(lines.begin(), lines.end(), [&](const LogLine& l) { return l.message == message; });
  };
  EXPECT_EQ(count("ثُبّت 0.5.7 (11 بايت)"), 1);
  EXPECT_EQ(count(t::kUpToDateLog), 2);
  // All three rounds end with the same result text, and the loop logs a result only when it
  // differs from the previous one.
  EXPECT_EQ(count("الفحص الدوري: ثُبِّت الإصدار 0.5.7 — يُطبَّق عند إعادة التشغيل."), 1);
}

TEST_F(UpdateFlow, AVersionAlreadyInstalledIsNotFetchedAgain) {
  // An offer is compared with the version already put in place, not just with the running 0.5.6.
  // So 0.5.7 after 0.5.8 is skipped and the text still names 0.5.8, 0.5.7+build.2 counts as the
  // same version, and 0.5.7 after 0.5.7-rc.1 is newer and is fetched.
  struct Case {
    const char* installed;
    const char* offered;
    bool fetched;
    const char* deferred_text_version;  // the version the result names
  } cases[] = {
      {"0.5.7", "0.5.7", false, "0.5.7"},         {"0.5.8", "0.5.7", false, "0.5.8"},
      {"0.5.7", "0.5.7+build.2", false, "0.5.7"}, {"0.5.7-rc.1", "0.5.7", true, "0.5.7"},
      {"0.5.7", "0.5.8", true, "0.5.8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.installed) + " then " + c.offered);
    deps_.installed = std::make_shared<update::InstalledUpdate>();
    write_file(target_, kOldProgram);
    offer(c.installed, std::string("program ") + c.installed, *ours);
    ASSERT_EQ(update::run_update(app_, true, deps_).kind, UpdateOutcome::Kind::Success);
    // Requests and notices pile up over the cases, so the second flow is measured as a difference
    // from here.
    const int before = net_.requests_for(kPackageUrl);
    const auto notes = shown().size();

    offer(c.offered, std::string("program ") + c.offered, *ours);
    auto out = update::run_update(app_, true, deps_);
    EXPECT_EQ(out.kind, UpdateOutcome::Kind::Success);
    EXPECT_EQ(out.text, std::string("ثُبِّت الإصدار ") + c.deferred_text_version + " — يُطبَّق عند إعادة التشغيل.");
    EXPECT_EQ(net_.requests_for(kPackageUrl) - before, c.fetched ? 1 : 0);
    EXPECT_EQ(read_file(target_), std::string("program ") + (c.fetched ? c.offered : c.installed));
    EXPECT_EQ(shown().size() - notes, c.fetched ? 1u : 0u);
    if (!c.fetched) {
      EXPECT_EQ(log().back(), (LogLine{"update", t::kUpToDateLog}));
    }
  }
}

TEST_F(UpdateFlow, ARequestAfterADeferredInstallRestartsIntoItWithoutFetching) {
  offer("0.5.7", "new program", *ours);
  ASSERT_EQ(update::run_update(app_, true, deps_).kind, UpdateOutcome::Kind::Success);
  auto before = log().size();

  bool answered = false;
  update::check_update(app_, [&](support::Result<shell::Json>) { answered = true; }, deps_);
  EXPECT_FALSE(answered);
  // The single request is the one from the deferred install. The second flow goes straight to the
  // notice, the pause and the restart, and so logs only the restart line.
  EXPECT_EQ(net_.requests_for(kPackageUrl), 1);
  EXPECT_EQ(read_file(target_), "new program");
  ASSERT_EQ(shown().size(), 2u);
  EXPECT_EQ(shown()[1].title, "QEL — إعادة تشغيل");
  EXPECT_EQ(shown()[1].body, "ثُبِّت الإصدار 0.5.7. يُعاد تشغيل QEL الآن.");
  auto lines = log();
  EXPECT_EQ(std::vector<LogLine>(lines.begin() + before, lines.end()),
            (std::vector<LogLine>{{"update", "إعادة تشغيل لتطبيق التحديث"}}));
  EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1200)});
  app_.pump();
  EXPECT_EQ(app_.restarts(), 1);
}

// A copy the user cannot replace (a system package's) is the package manager's to update: the
// check says so, and neither the manifest nor a package is fetched.
TEST_F(UpdateFlow, AProgramTheUserCannotReplaceIsLeftToThePackageManager) {
  offer("0.5.7", "new program", *ours);
  ASSERT_EQ(::chmod(install_.path.c_str(), 0555), 0);
  // Both modes must stop at the same point, before the first request. The result is a success with
  // its own text, because a copy managed elsewhere is no fault to report.
  for (bool defer : {true, false}) {
    UpdateOutcome out;
    // The thread gives up its override powers and ends with them; after the join `out` can be read
    // without a lock. Run as root without this, the mode 0555 would not stop the write.
    std::thread([&] {
      lose_file_override_powers();
      out = update::run_update(app_, defer, deps_);
    }).join();
    EXPECT_EQ(out.kind, UpdateOutcome::Kind::Success) << defer;
    EXPECT_EQ(out.text, t::kManaged) << defer;
    EXPECT_EQ(log().back(),
              (LogLine{"update", "لا تحديث ذاتي — cannot write to " + install_.path.string() + ": Permission denied"}));
  }
  ::chmod(install_.path.c_str(), 0755);
  EXPECT_TRUE(net_.requests().empty());
  EXPECT_EQ(read_file(target_), kOldProgram);
  EXPECT_EQ(install_folder(), std::vector<fs::path>{"qel-desktop"});
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(app_.restarts(), 0);
}

// Whether the program's file can be put in its place by this user: a new file in its folder,
// renamed over it (in a sticky folder only over a file of one's own, or in a folder of one's own).
TEST(InstallPlace, ReplaceableOnlyWhereTheUserMayRenameOverTheProgram) {
  constexpr uid_t kOther = 4242;
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    mode_t folder_mode;
    // "Ours" means the user who runs the tests; otherwise the owner becomes kOther.
    bool folder_ours, file_ours, file_exists;
    const char* refusal;  // beginning of the error, or nullptr when replaceable
  } cases[] = {
      {"a folder of the user's own", 0755, true, true, true, nullptr},
      {"a folder the user cannot write", 0555, true, true, true, "cannot write to "},
      {"a folder the user cannot enter", 0600, true, true, true, "cannot write to "},
      {"someone else's folder, open to all", 0777, false, false, true, nullptr},
      {"a shared sticky folder, the user's file", 01777, false, true, true, nullptr},
      {"a shared sticky folder, another's file", 01777, false, false, true, "cannot replace "},
      {"the user's sticky folder, another's file", 01777, true, false, true, nullptr},
      {"a sticky folder, the file gone", 01777, false, false, false, nullptr},
  };
  for (const auto& c : cases) {
    // Giving a file to another user needs root, so an ordinary run covers just the rows in which
    // both folder and file are the user's own.
    if (!root && (!c.folder_ours || !c.file_ours)) continue;  // needs chown
    TempDir dir;
    const fs::path folder = dir.path / "bin", target = folder / "qel-desktop";
    fs::create_directory(folder);
    if (c.file_exists) write_file(target, "program");
    if (c.file_exists && !c.file_ours) {
      ASSERT_EQ(::chown(target.c_str(), kOther, kOther), 0);
    }
    if (!c.folder_ours) {
      ASSERT_EQ(::chown(folder.c_str(), kOther, kOther), 0);
    }
    // The mode comes last: a folder set to 0555 or 0600 earlier would keep an ordinary user from
    // creating the program in it.
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    support::Result<> got;
    std::thread([&] {
      lose_file_override_powers();
      got = update::check_replaceable(target);
    }).join();
    ::chmod(folder.c_str(), 0755);
    if (!c.refusal) {
      EXPECT_TRUE(got) << c.name << ": " << got.error();
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().starts_with(c.refusal)) << c.name << ": " << got.error();
    }
  }
  // With no path at all, or with a folder that does not exist, there is nowhere to put a new file,
  // so both count as not replaceable.
  EXPECT_FALSE(update::check_replaceable(""));
  EXPECT_FALSE(update::check_replaceable("/nonexistent-folder/qel-desktop"));
}

TEST_F(UpdateFlow, PeriodicCheckLogsEachChangeOnce) {
  const std::string up = R"({"version":"0.5.6","url":"https://u/p","signature":"S"})";
  // Five sleeps give four checks, one per reply. The second repeats the first result and is not
  // logged, the failure is, and the return to the first result is logged again because it is
  // compared with the last result only.
  net_.route(kEndpoint, {{.body = up}, {.body = up}, {.network_error = "network: timeout"}, {.body = up}});
  stop_after_sleeps_ = 5;
  EXPECT_THROW(update::update_check_loop(app_, deps_), StopLoop);
  using std::chrono::seconds;
  // The first wait is 90 seconds and each later one two hours, after a failed check too.
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{seconds(90), seconds(7200), seconds(7200), seconds(7200),
                                                             seconds(7200)}));
  std::vector<LogLine> periodic;
  for (const auto& l : log())
    if (l.message.starts_with("الفحص الدوري: ")) periodic.push_back(l);
  EXPECT_EQ(periodic, (std::vector<LogLine>{
                          {"update", "الفحص الدوري: أنت على أحدث إصدار."},
                          {"update", "الفحص الدوري: تعذّر التحقق من التحديثات حالياً (\u2068network: timeout\u2069)."},
                          {"update", "الفحص الدوري: أنت على أحدث إصدار."},
                      }));
}

TEST_F(UpdateFlow, PeriodicCheckLogsUnusableSettingsOnce) {
  endpoints_.clear();
  stop_after_sleeps_ = 4;
  EXPECT_THROW(update::update_check_loop(app_, deps_), StopLoop);
  // Three rounds run and hit the same error, yet it is logged once: errors follow the same rule as
  // results.
  EXPECT_EQ(log(), (std::vector<LogLine>{{"update", "الفحص الدوري: the updater has no endpoint configured"}}));
}

TEST_F(UpdateFlow, CheckOnShowLogsItsResult) {
  up_to_date();
  update::update_check_on_show(app_, deps_);
  EXPECT_EQ(log().back(), (LogLine{"update", "فحص عند الإظهار: أنت على أحدث إصدار."}));
}

}  // namespace

namespace {

// The comment must match the expected text as a whole. A prefix test would accept 0.5.70 for
// 0.5.7, and trimming or ignoring case would accept the rows that differ in spaces or capitals.
TEST(ReleaseComment, NamesTheProgramAndExactlyTheVersionOffered) {
  struct Case {
    const char* comment;
    const char* offered;
    bool accepted;
  };
  const Case cases[] = {
      {"qel-desktop 0.5.7", "0.5.7", true},
      {"qel-desktop 1.0.0-rc.1+build.5", "1.0.0-rc.1+build.5", true},
      {"qel-desktop 0.5.4", "0.9.9", false},
      {"qel-desktop 0.5.7", "0.5.70", false},
      {"qel-desktop 0.5.70", "0.5.7", false},
      {"qel-desktop 0.5.7-rc.1", "0.5.7", false},
      {"qel-desktop 0.5.7 ", "0.5.7", false},
      {"qel-desktop  0.5.7", "0.5.7", false},
      {"QEL-desktop 0.5.7", "0.5.7", false},
      {"other-program 0.5.7", "0.5.7", false},
      {"timestamp:1797429095\tfile:qel-desktop-0.5.7", "0.5.7", false},  // minisign's own comment
      {"", "0.5.7", false},
      {"qel-desktop 0.5.7\xff\xfe", "0.5.7", false},
  };
  for (const auto& c : cases) {
    auto r = update::check_release_comment(c.comment, c.offered);
    EXPECT_EQ(r.has_value(), c.accepted) << '"' << c.comment << "\" for " << c.offered;
    if (!r) {
      // A refusal quotes the comment that was expected. The found comment can hold tabs or bytes
      // that are not UTF-8, such as \xff\xfe, and these must not reach the message in raw form,
      // since it goes on into the log and the result text.
      EXPECT_NE(r.error().find(std::string("\"qel-desktop ") + c.offered + "\""), std::string::npos) << r.error();
      EXPECT_EQ(r.error().find('\t'), std::string::npos) << r.error();
      EXPECT_TRUE(support::is_valid_utf8(r.error())) << r.error();
    }
  }
}

TEST_F(UpdateFlow, APackageSignedForAnotherVersionIsRefusedBeforeItIsFetched) {
  // The package and signature of 0.5.4, offered as 0.9.9.
  offer("0.9.9", "old program 0.5.4", *ours, false, {}, "0.5.4");
  auto out = update::run_update(app_, true, deps_);
  EXPECT_EQ(out.kind, UpdateOutcome::Kind::Error);
  const std::string reason =
      "التوقيع لإصدار آخر: تعليقه الموثوق \"qel-desktop 0.5.4\" وكان المنتظر \"qel-desktop 0.9.9\"";
  EXPECT_EQ(out.text, "تعذّر تثبيت التحديث 0.9.9: \u2068" + reason + "\u2069");
  EXPECT_EQ(log().back(), (LogLine{"UPDATE-FAIL", "0.9.9: " + reason}));
  // The signature comes with the manifest, so its comment can be compared with the offered version
  // before any of the package is downloaded.
  EXPECT_EQ(net_.requests_for(kPackageUrl), 0);
  EXPECT_EQ(read_file(target_), kOldProgram);
  EXPECT_EQ(install_folder(), std::vector<fs::path>{"qel-desktop"});

  // A trusted comment edited to the version offered no longer matches its global signature.
  for (bool legacy : {false, true}) {
    fs::path file = work_.path / "package-edited";
    write_file(file, "old program 0.5.4");
    std::string sig = ours->sign(file, legacy, update::release_comment("0.5.4"));
    // Both texts are 17 characters long, so only the version in the comment changes and the rest
    // of the signature file keeps its layout. The name now fits the offer, and the refusal has to
    // come from the signature over the comment.
    sig.replace(sig.find("qel-desktop 0.5.4"), 17, "qel-desktop 0.9.9");
    net_.route(kEndpoint, {{200, R"({"version":"0.9.9","url":")" + std::string(kPackageUrl) + R"(","signature":")" +
                                     base64(sig) + R"("})"}});
    out = update::run_update(app_, true, deps_);
    EXPECT_TRUE(
        out.text.starts_with("تعذّر تثبيت التحديث 0.9.9: \u2068signature verification failed: the signature's "
                             "trusted comment does not match"))
        << out.text;
  }
  EXPECT_EQ(net_.requests_for(kPackageUrl), 0);
}

TEST_F(UpdateFlow, APackageOverItsBoundIsCutOffAndItsPartLeavesNothing) {
  // The body is 1 MiB sent 300 times, 300 MiB in all against a bound of 256 MiB, without holding
  // that much in memory.
  const std::string mib(1 << 20, 'x');
  const Reply announced{.body = mib, .repeat = 300};
  const Reply unannounced{.body = mib, .piece = 64 * 1024, .announce_length = false, .repeat = 300};
  for (const Reply& download : {announced, unannounced}) {
    SCOPED_TRACE(download.announce_length ? "announced" : "unannounced");
    offer("0.5.7", "new program", *ours);
    // Comes after offer(), which has routed the small package: only the download is replaced and
    // the manifest stays.
    net_.route(kPackageUrl, {download});
    const auto before = net_.delivered();
    auto out = update::run_update(app_, true, deps_);
    EXPECT_EQ(out.kind, UpdateOutcome::Kind::Error);
    EXPECT_EQ(out.text, "تعذّر تثبيت التحديث 0.5.7: \u2068حزمة التحديث أكبر من الحدّ المسموح (256 MiB) فلم تُثبَّت\u2069");
    // Announced: nothing taken; not announced: taken up to the bound, not past it.
    EXPECT_LE(net_.delivered() - before, download.announce_length ? 0 : update::kPackageLimit);
    EXPECT_EQ(read_file(target_), kOldProgram);
    EXPECT_EQ(install_folder(), std::vector<fs::path>{"qel-desktop"});
  }
}

// The program is replaced by a rename of a complete, flushed file: a download that fails or is
// killed halfway leaves the installed program as it was, and what it had written goes, at once
// or at the next start.
TEST_F(UpdateFlow, AFailedOrKilledInstallLeavesTheProgramWholeAndNothingBesideIt) {
  const std::string package(2 << 20, 'n');
  {
    SCOPED_TRACE("a write error part way (the file-size limit)");
    offer("0.5.7", package, *ours);
    // The package is 2 MiB, so writing fails after an eighth of it. The block ends the life of the
    // limit before the steps below write again.
    testsupport::FileSizeLimit limit(256 * 1024);
    auto out = update::run_update(app_, true, deps_);
    EXPECT_EQ(out.kind, UpdateOutcome::Kind::Error) << out.text;
  }
  EXPECT_EQ(read_file(target_), kOldProgram);
  EXPECT_EQ(install_folder(), std::vector<fs::path>{"qel-desktop"});

  // Killed after the first megabyte, as a power cut or a kill -9 would.
  offer("0.5.7", package, *ours);
  auto killing = deps_;
  killing.fetch = [inner = deps_.fetch](const update::FetchRequest& req, const update::FetchSink& sink) {
    if (req.url != kPackageUrl) return inner(req, sink);
    update::FetchSink dying = sink;
    std::size_t seen = 0;
    // Holds references to locals of the enclosing call, which is fine because inner() delivers the
    // chunks before it returns.
    dying.on_chunk = [&](std::string_view chunk) {
      // The real sink gets the chunk first, so the bytes are handed over before the process dies.
      // With chunks of 64 KiB the signal comes after the sixteenth, half of the package.
      const bool kept = sink.on_chunk(chunk);
      if ((seen += chunk.size()) >= (1u << 20)) ::raise(SIGKILL);
      return kept;
    };
    return inner(req, dying);
  };
  // offer() would send the package as one chunk, and the kill would then come after all of it
  // instead of halfway.
  net_.route(kPackageUrl, {Reply{.body = package, .piece = 64 * 1024}});
  // The flow runs in a child process, since SIGKILL cannot be caught and would end the test
  // program itself. The text is returned only if the signal never came.
  const auto end = testsupport::in_child(std::chrono::seconds(60), [&] {
    (void)update::run_update(app_, true, killing);
    return std::string("not killed");
  });
  ASSERT_TRUE(end.finished);
  ASSERT_EQ(end.signal, SIGKILL) << end.text;
  EXPECT_EQ(read_file(target_), kOldProgram);
  ASSERT_EQ(install_folder().size(), 2u) << "the killed download's part is there until a start";

  // A download of another process under way is left alone; the dead one goes at the start.
  const fs::path live = install_.path / ".qel-desktop.update-Live01";
  write_file(live, "part");
  const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The lock marks the part as in use. A flock belongs to the open file description, so the flow
  // meets it as foreign although it runs in the same process. The killed child's lock went with
  // its descriptors, which is how the two parts are told apart.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // The first sleep already throws, so the removal is seen to happen at the start of the loop,
  // before any check.
  stop_after_sleeps_ = 1;
  EXPECT_THROW(update::update_check_loop(app_, deps_), StopLoop);
  auto left = install_folder();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<fs::path>{".qel-desktop.update-Live01", "qel-desktop"}));

  // And once its writer is gone, after the next failed download.
  ::close(held);
  net_.route(kPackageUrl, {Reply{.status = 500}});
  EXPECT_EQ(update::run_update(app_, true, deps_).kind, UpdateOutcome::Kind::Error);
  EXPECT_EQ(install_folder(), std::vector<fs::path>{"qel-desktop"});
  EXPECT_EQ(read_file(target_), kOldProgram);
}

TEST_F(UpdateFlow, EveryFetchHasAnOverallAndALowSpeedLimit) {
  offer("0.5.7", "new program", *ours);
  (void)update::run_update(app_, true, deps_);
  const auto seen = net_.requests();
  // One manifest request and one package request, in that order; the indexes below rely on it.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].timeout, update::kManifestTimeout);
  EXPECT_EQ(seen[1].timeout, update::kPackageTimeout);
  for (const auto& r : seen) {
    EXPECT_GT(r.timeout.count(), 0) << r.url;
    // The bounds catch limits too loose to notice a stalled transfer: a low-speed threshold below
    // 1024 or a window above 60 fails.
    EXPECT_GE(r.low_speed_bytes, 1024) << r.url;
    EXPECT_LE(r.low_speed_time.count(), 60) << r.url;
  }
}

// The first flow is held inside its manifest request by two promises: `inside` tells that it got
// there, `go_on` lets it continue. The second flow therefore surely meets a running one, without
// any timing.
TEST_F(UpdateFlow, OnlyOneFlowRunsAtATime) {
  offer("0.5.7", "new program", *ours);
  std::promise<void> inside, go_on;
  auto go_on_future = go_on.get_future().share();
  std::atomic<int> calls{0};
  update::UpdateDeps held = deps_;
  held.fetch = [&, inner = deps_.fetch](const FetchRequest& req, const FetchSink& sink) {
    // Only the very first call waits. If the second flow did fetch, its call would pass through,
    // and the test would fail on the count instead of hanging.
    if (calls++ == 0) {
      inside.set_value();
      go_on_future.wait();
    }
    return inner(req, sink);
  };
  auto first = std::async(std::launch::async, [&] { return update::run_update(app_, true, held); });
  inside.get_future().wait();
  // The check on showing, while the periodic one is under way: it fetches nothing.
  const auto second = update::run_update(app_, true, held);
  // Released before the checks below, because first.get() waits for the held flow to finish.
  go_on.set_value();
  EXPECT_EQ(second.kind, UpdateOutcome::Kind::Busy);
  EXPECT_EQ(second.text, t::kBusy);
  EXPECT_EQ(first.get().text, "ثُبِّت الإصدار 0.5.7 — يُطبَّق عند إعادة التشغيل.");
  EXPECT_EQ(net_.requests_for(kPackageUrl), 1);
  // Manifest and package of the first flow; the refused one added no call.
  EXPECT_EQ(calls.load(), 2);
}

}  // namespace
