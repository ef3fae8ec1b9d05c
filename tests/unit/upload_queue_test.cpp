#include <gtest/gtest.h>

#include <deque>

#include "agent/capture_schedule.h"
#include "agent/multipart.h"
#include "agent/upload_queue.h"
#include "shot_test_support.h"

namespace {

using namespace agent;
using namespace std::string_literals;

QueuedShot sample_shot() {
  QueuedShot s;
  s.jpeg = "\xff\xd8JPEG\0\r\n--x\xff\xd9"s;  // binary, with a NUL and a fake boundary inside
  s.capture_ts = "2024-05-06 07:08:09";
  s.blur_level = "medium";
  s.monitor_index = 1;
  s.monitor_count = 2;
  s.is_blurred = true;
  s.user_active = true;
  return s;
}

TEST(Multipart, BoundaryIsThePrefixAndTheDigest) {
  EXPECT_EQ(upload_boundary("abc"), "qelboundaryba7816bf8f01cfea414140de5dae2");
  EXPECT_EQ(upload_boundary(sample_shot().jpeg), "qelboundary4c4033791ea5c253d4991ddd24f58");
  EXPECT_EQ(upload_boundary("").size(), BOUNDARY_LENGTH);
}

TEST(Multipart, BodyByteForByte) {
  const QueuedShot shot = sample_shot();
  const std::string b = "qelboundary4c4033791ea5c253d4991ddd24f58";
  const std::string expected =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"capture_ts\"\r\n\r\n2024-05-06 07:08:09\r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"is_blurred\"\r\n\r\n1\r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"blur_level_applied\"\r\n\r\nmedium\r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"monitor_index\"\r\n\r\n1\r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"monitor_count\"\r\n\r\n2\r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"activity_keys\"\r\n\r\n100\r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"activity_mouse\"\r\n\r\n200\r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"shot.jpg\"\r\n" +
      "Content-Type: image/jpeg\r\n\r\n" + shot.jpeg + "\r\n" + "--" + b + "--\r\n";
  EXPECT_EQ(build_upload_body(shot, b), expected);

  QueuedShot idle = shot;
  idle.is_blurred = false;
  idle.user_active = false;
  idle.blur_level = "none";
  const std::string body = build_upload_body(idle, b);
  for (const char* part : {"name=\"is_blurred\"\r\n\r\n0\r\n", "name=\"blur_level_applied\"\r\n\r\nnone\r\n",
                           "name=\"activity_keys\"\r\n\r\n0\r\n", "name=\"activity_mouse\"\r\n\r\n0\r\n"})
    EXPECT_NE(body.find(part), std::string::npos) << part;
}

TEST(Multipart, RequestCarriesKeyThenContentType) {
  const QueuedShot shot = sample_shot();
  const UploadRequest req = upload_request("https://erp.example.test", "k3y", shot);
  EXPECT_EQ(req.url, "https://erp.example.test/qel/screenshot/upload");
  ASSERT_EQ(req.headers.size(), 2u);
  EXPECT_EQ(req.headers[0], (std::pair<std::string, std::string>{"X-Device-Key", "k3y"}));
  EXPECT_EQ(req.headers[1],
            (std::pair<std::string, std::string>{
                "Content-Type", "multipart/form-data; boundary=qelboundary4c4033791ea5c253d4991ddd24f58"}));
  EXPECT_EQ(req.timeout, std::chrono::seconds(45));
  EXPECT_EQ(req.body, build_upload_body(shot, upload_boundary(shot.jpeg)));
}

TEST(UploadFailure, RetryableOrNot) {
  struct Case {
    std::uint16_t status;
    bool retry;
  } cases[] = {
      {429, true},  {500, true},  {502, true},  {503, true},  {599, true},  {400, false}, {401, false},   {403, false},
      {404, false}, {413, false}, {428, false}, {430, false}, {499, false}, {600, false}, {65535, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_retryable_upload_status(c.status), c.retry) << c.status;
}

// A server whose answers a test lines up: a status code, or a transport failure text.
struct Server {
  std::deque<support::Result<UploadAnswer>> answers;
  std::vector<UploadRequest> requests;
  shot_test::StatusRecorder status;
  int clock = 0;
  UploadServices services{[this](const UploadRequest& r) -> support::Result<UploadAnswer> {
                            requests.push_back(r);
                            auto a = answers.front();
                            answers.pop_front();
                            return a;
                          },
                          [this] { return "2024-05-06 09:00:0" + std::to_string(clock++); }, status.writer()};
};

ShotQueue queue_of(std::initializer_list<const char*> timestamps) {
  ShotQueue q;
  for (const char* ts : timestamps) {
    QueuedShot s = sample_shot();
    s.capture_ts = ts;
    s.jpeg += ts;
    q.push_back(s);
  }
  return q;
}

TEST(UploadPass, EachShotOnceKeepingOnlyRetryableFailures) {
  Server server;
  ShotQueue queue = queue_of({"t1", "t2", "t3", "t4", "t5"});
  server.answers = {200, 503, support::Err("timed out"), 401, 429};
  upload_queued_shots("https://h", "key", queue, server.services);

  ASSERT_EQ(server.requests.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_NE(server.requests[i].body.find("\r\n\r\nt" + std::to_string(i + 1) + "\r\n"), std::string::npos);
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue[0].capture_ts, "t2");
  EXPECT_EQ(queue[1].capture_ts, "t3");
  EXPECT_EQ(queue[2].capture_ts, "t5");
  for (const auto& s : queue) EXPECT_EQ(s.attempts, 1u);

  const auto& st = server.status.status;
  EXPECT_EQ(st.uploaded_count, 1u);
  EXPECT_EQ(st.dropped_count, 1u);
  EXPECT_EQ(st.queued_count, 3u);
  EXPECT_EQ(st.last_upload, "2024-05-06 09:00:00");
  EXPECT_EQ(st.last_error, "upload http 429");

  // Every write in order: success, the three failures, the 401 drop, the final count.
  const auto& w = server.status.writes;
  ASSERT_EQ(w.size(), 6u);
  EXPECT_EQ(w[0], (StatusUpdate{.last_upload = "2024-05-06 09:00:00", .last_error = "", .uploaded_added = 1}));
  EXPECT_EQ(w[1], (StatusUpdate{.last_error = "upload http 503"}));
  EXPECT_EQ(w[2], (StatusUpdate{.last_error = "network: timed out"}));
  EXPECT_EQ(w[3], (StatusUpdate{.last_error = "upload http 401", .dropped_added = 1}));
  EXPECT_EQ(w[4], (StatusUpdate{.last_error = "upload http 429"}));
  EXPECT_EQ(w[5], (StatusUpdate{.queued_count = 3}));
}

TEST(UploadPass, SuccessClearsTheErrorAndStatusBelow400CountsAsDone) {
  Server server;
  ShotQueue queue = queue_of({"a", "b"});
  server.answers = {500, 302};
  upload_queued_shots("https://h", "key", queue, server.services);
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_EQ(server.status.status.last_error, "");
  EXPECT_EQ(server.status.status.uploaded_count, 1u);
}

TEST(UploadPass, TwentiethRetryableFailureDropsTheShot) {
  Server server;
  ShotQueue queue = queue_of({"first"});
  for (std::uint32_t pass = 1; pass < MAX_UPLOAD_ATTEMPTS; ++pass) {
    server.answers = {pass % 2 ? support::Result<UploadAnswer>(503) : support::Err("reset")};
    upload_queued_shots("https://h", "key", queue, server.services);
    ASSERT_EQ(queue.size(), 1u) << pass;
    EXPECT_EQ(queue[0].attempts, pass);
    EXPECT_EQ(queue[0].capture_ts, "first");  // sent with its first capture time
  }
  server.answers = {502};
  upload_queued_shots("https://h", "key", queue, server.services);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(server.status.status.dropped_count, 1u);
  EXPECT_EQ(server.status.status.queued_count, 0u);
  EXPECT_EQ(server.status.status.last_error, "أُسقطت لقطة بعد 20 محاولة: upload http 502");
}

TEST(UploadPass, RetryAfterOnABusyAnswerEndsThePassAndSaysHowLong) {
  using namespace std::chrono_literals;
  struct Case {
    UploadAnswer busy;
    std::optional<std::chrono::seconds> held;
    std::size_t sent;  // of the three shots
  };
  const Case cases[] = {
      {{503, "120"}, 120s, 2},
      {{429, "Thu, 01 Jan 1970 01:00:00 GMT"}, 3600s - 5s, 2},  // a date, from the clock below
      {{429, "86400"}, RETRY_AFTER_MOST, 2},
      {{503, "soon"}, std::nullopt, 3},
      {{503}, std::nullopt, 3},
      {{500, "120"}, std::nullopt, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.busy.status) + " " + c.busy.retry_after.value_or("-"));
    Server server;
    server.services.wall_now = [] { return std::chrono::system_clock::time_point(5s); };
    ShotQueue queue = queue_of({"t1", "t2", "t3"});
    server.answers = {200, c.busy, 200};
    EXPECT_EQ(upload_queued_shots("https://h", "key", queue, server.services), c.held);
    EXPECT_EQ(server.requests.size(), c.sent);
    // The busy shot counts an attempt; one not tried keeps its count and its place.
    ASSERT_EQ(queue.size(), c.sent == 2 ? 2u : 1u);
    EXPECT_EQ(queue[0].capture_ts, "t2");
    EXPECT_EQ(queue[0].attempts, 1u);
    if (c.sent == 2) {
      EXPECT_EQ(queue[1].attempts, 0u);
    }
    EXPECT_EQ(server.status.status.queued_count, queue.size());
  }
}

TEST(UploadPass, EmptyQueueStillWritesTheCount) {
  Server server;
  ShotQueue queue;
  upload_queued_shots("https://h", "key", queue, server.services);
  EXPECT_TRUE(server.requests.empty());
  ASSERT_EQ(server.status.writes.size(), 1u);
  EXPECT_EQ(server.status.writes[0], (StatusUpdate{.queued_count = 0}));
}

}  // namespace

// The upload pass through the real HTTP client, against a server on loopback.
#include "isolated_home.h"
#include "loopback_server.h"

namespace {

class UploadOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"})
      home_.env().set(name, std::nullopt);
  }
  testsupport::IsolatedHome home_;
};

TEST_F(UploadOverHttp, SendsTheBodyAndSortsTheAnswers) {
  int calls = 0;
  testsupport::LoopbackServer server(
      [&](const testsupport::SeenRequest&) { return testsupport::respond(++calls == 1 ? 503 : 413, "no"); });
  shot_test::StatusRecorder status;
  const UploadServices services{http_upload_sender(), [] { return std::string("2024-01-01 00:00:00"); },
                                status.writer()};
  ShotQueue queue = queue_of({"a", "b"});
  const QueuedShot first = queue[0];
  upload_queued_shots(server.base_url(), "key-1", queue, services);

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/qel/screenshot/upload");
  EXPECT_EQ(seen[0].headers.at("x-device-key"), "key-1");
  EXPECT_EQ(seen[0].headers.at("content-type"), "multipart/form-data; boundary=" + upload_boundary(first.jpeg));
  EXPECT_EQ(seen[0].body, build_upload_body(first, upload_boundary(first.jpeg)));
  ASSERT_EQ(queue.size(), 1u);  // 503 kept, 413 dropped
  EXPECT_EQ(queue[0].capture_ts, "a");
  EXPECT_EQ(status.status.last_error, "upload http 413");
  EXPECT_EQ(status.status.dropped_count, 1u);

  // Nobody listening: a network failure, kept for the next pass.
  int port = 0;
  {
    testsupport::LoopbackServer gone([](const testsupport::SeenRequest&) { return testsupport::respond(200, ""); });
    port = gone.port();
  }
  upload_queued_shots("http://127.0.0.1:" + std::to_string(port), "key-1", queue, services);
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].attempts, 2u);
  EXPECT_TRUE(status.status.last_error.starts_with("network: ")) << status.status.last_error;
}

}  // namespace
