#include "qel_game/diagnostics/crash_reports/sender.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "qel_game/diagnostics/crash_reports/envelope.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::crash_reports::sender_test {
namespace {

namespace fs = std::filesystem;

TEST(CrashReportEndpoint, DsnTexts) {
  struct Case {
    const char* dsn;
    const char* url;  // "" for none
  };
  const Case cases[] = {
      {"https://0123abcd@reports.example.org/42",
       "https://reports.example.org/api/42/envelope/?sentry_key=0123abcd&sentry_version=7"},
      {"  https://pub:secret@reports.example.org/42//  ",
       "https://reports.example.org/api/42/envelope/?sentry_key=pub&sentry_version=7"},
      {"https://k@reports.example.org:8443/prefix/7",
       "https://reports.example.org:8443/prefix/api/7/envelope/?sentry_key=k&sentry_version=7"},
      {"http://k@127.0.0.1:9000/1", "http://127.0.0.1:9000/api/1/envelope/?sentry_key=k&sentry_version=7"},
      {"http://k@localhost/1", "http://localhost/api/1/envelope/?sentry_key=k&sentry_version=7"},
      {"http://k@[::1]:80/1", "http://[::1]:80/api/1/envelope/?sentry_key=k&sentry_version=7"},
      {"", ""},
      {"reports.example.org/42", ""},
      {"https://reports.example.org/42", ""},  // no "@"
      {"https://@reports.example.org/42", ""},
      {"https://:secret@reports.example.org/42", ""},
      {"https://k@reports.example.org", ""},  // no "/" after the host
      {"https://k@/42", ""},
      {"https://k@reports.example.org/", ""},
      {"http://k@reports.example.org/42", ""},  // plain http leaves the machine
      {"http://k@127.0.0.1.example.org/42", ""},
      {"ftp://k@127.0.0.1/42", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(endpoint_from(c.dsn).value_or(""), c.url) << c.dsn;
}

TEST(CrashReportEndpoint, TheDefaultBuildHasNone) {
  EXPECT_FALSE(endpoint());
  EXPECT_FALSE(available());
}

TEST(CrashReportSender, Fingerprint) {
  EXPECT_EQ(fingerprint("What failed:\n  Frame 12 stuck\tfor 15.0 s.\n  again 3\n\nThe run:\n"),
            "Frame  stuckfor . s. again ");
  const std::string long_text = "What failed:\n  " + std::string(500, 'x') + "\n";
  EXPECT_EQ(fingerprint(long_text), std::string(400, 'x'));
  // Characters, not bytes, count toward the 400.
  std::string wide = "What failed:\n  ";
  for (int i = 0; i < 450; ++i) wide += "\xC3\xA9";
  std::string expected;
  for (int i = 0; i < 400; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(fingerprint(wide), expected);
  EXPECT_EQ(fingerprint("no section\n"), "");
}

TEST(CrashReportSender, ScrubsHomeFolders) {
  const std::vector<std::string> windows_home{"C:\\Users\\ada"};
  EXPECT_EQ(scrub(R"(Command line: ["C:\\Users\\ada\\qel-game.exe"] at C:\Users\ada\logs)", windows_home),
            R"(Command line: ["~\\qel-game.exe"] at ~\logs)");
  const std::vector<std::string> nested{"/home/ada", "/home/ada/games"};
  EXPECT_EQ(scrub("/home/ada/games/x and /home/ada/y", nested), "~/x and ~/y");
  const std::vector<std::string> short_home{"/ab"};
  EXPECT_EQ(scrub("/ab/c", short_home), "/ab/c");
}

TEST(CrashReportSender, SentListLines) {
  EXPECT_EQ(parse_sent_list("a.txt\t1.0\tfp\r\nb.txt\t1.0\nc.txt\t\t\textra\n\n"),
            (std::vector<SentEntry>{{"a.txt", "1.0", "fp"}, {"c.txt", "", ""}}));
}

TEST(CrashReportSender, WhichStatusesAreDeliveries) {
  for (const std::uint16_t status : {200, 400, 404, 413, 499}) EXPECT_TRUE(delivered(status)) << status;
  for (const std::uint16_t status : {0, 100, 201, 204, 302, 401, 403, 407, 429, 500, 503, 600}) {
    EXPECT_FALSE(delivered(status)) << status;
  }
}

std::string crash_log(std::string_view failure_line, std::string_view version = "0.9.0") {
  return fmt::format(
      "Kalto port crash log\nWritten: 20240101-120000 (local)\n\nWhat failed:\n  {}\n\nThe run:\n"
      "  Executable: /opt/qel/qel-game (8 bytes, modified unix 5), qel-game {}\n\n"
      "The game printed nothing before it stopped.\n",
      failure_line, version);
}

// A crash-log folder with logs of given modification times.
struct LogFolder {
  testkit::TempDir dir;
  fs::path folder = dir / "logs";

  LogFolder() { fs::create_directories(folder); }

  void add(const std::string& name, std::string_view text, std::int64_t modified = 1'700'000'000) {
    testkit::write_text(folder / name, text);
    fs::last_write_time(folder / name,
                        std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(modified))));
  }
  std::vector<SentEntry> sent() const {
    return fs::exists(folder / SENT_LIST) ? parse_sent_list(testkit::read_text(folder / SENT_LIST))
                                          : std::vector<SentEntry>{};
  }
  std::vector<std::string> sent_names() const {
    std::vector<std::string> names;
    for (const auto& entry : sent()) names.push_back(entry.name);
    return names;
  }
};

// An upload that answers from a list and keeps what it was given.
struct ScriptedUpload {
  std::deque<std::expected<std::uint16_t, std::string>> answers;
  std::vector<std::string> envelopes;

  Upload upload() {
    return [this](std::string_view, std::string_view envelope) -> std::expected<std::uint16_t, std::string> {
      envelopes.emplace_back(envelope);
      if (answers.empty()) return 200;
      auto answer = answers.front();
      answers.pop_front();
      return answer;
    };
  }
};

TEST(CrashReportSender, OldestFirstAndEachFailureOncePerRelease) {
  LogFolder logs;
  logs.add("qel-crash-log-c.txt", crash_log("Frame 1 stuck"), 300);
  logs.add("qel-crash-log-b.txt", crash_log("Frame 2 stuck"), 100);  // the same failure, numbers aside
  logs.add("qel-crash-log-a.txt", crash_log("The game panicked"), 100);
  logs.add("qel-crash-log-d.txt", crash_log("Frame 3 stuck", "1.0"), 200);  // another release
  logs.add("qel-crash-log-.txt", crash_log("Odd name"), 400);
  logs.add("qel-crash-log.txt", crash_log("Not a candidate"), 50);
  logs.add("notes.txt", crash_log("Not a candidate"), 50);
  ScriptedUpload upload;

  ASSERT_TRUE(send_pass({logs.folder, "http://127.0.0.1:1/api/1/envelope/", upload.upload(), {}}));
  EXPECT_EQ(logs.sent_names(),
            (std::vector<std::string>{"qel-crash-log-a.txt", "qel-crash-log-b.txt", "qel-crash-log-d.txt",
                                      "qel-crash-log-c.txt", "qel-crash-log-.txt"}));
  EXPECT_EQ(upload.envelopes.size(), 4u);  // c only recorded: b had its failure and release
  EXPECT_EQ(logs.sent()[1], (SentEntry{"qel-crash-log-b.txt", "0.9.0", "Frame  stuck"}));

  // Everything is sent: a second pass has nothing to do.
  ASSERT_TRUE(send_pass({logs.folder, "url", upload.upload(), {}}));
  EXPECT_EQ(upload.envelopes.size(), 4u);
}

TEST(CrashReportSender, AStatusThatAsksToWaitEndsThePass) {
  for (const std::uint16_t status : {429, 503, 401, 403, 407}) {
    LogFolder logs;
    logs.add("qel-crash-log-1.txt", crash_log("First"), 100);
    logs.add("qel-crash-log-2.txt", crash_log("Second"), 200);
    ScriptedUpload upload;
    upload.answers = {status};
    EXPECT_FALSE(send_pass({logs.folder, "url", upload.upload(), {}})) << status;
    EXPECT_TRUE(logs.sent().empty()) << status;
    EXPECT_EQ(upload.envelopes.size(), 1u) << status;

    // The next run sends both, in order.
    ASSERT_TRUE(send_pass({logs.folder, "url", upload.upload(), {}}));
    EXPECT_EQ(logs.sent_names(), (std::vector<std::string>{"qel-crash-log-1.txt", "qel-crash-log-2.txt"}));
  }
}

TEST(CrashReportSender, ErrorsEndThePassButABadLogIsSkipped) {
  LogFolder logs;
  logs.add("qel-crash-log-1.txt", "What failed:\n  \xFF\xFE not text\n", 100);
  logs.add("qel-crash-log-2.txt", crash_log("Second"), 200);
  fs::create_directory(logs.folder / "qel-crash-log-3.txt");  // not a file
  ScriptedUpload upload;
  ASSERT_TRUE(send_pass({logs.folder, "url", upload.upload(), {}}));
  EXPECT_EQ(logs.sent_names(), std::vector<std::string>{"qel-crash-log-2.txt"});

  logs.add("qel-crash-log-4.txt", crash_log("Fourth"), 300);
  upload.answers = {std::unexpected("curl gave no status")};
  const auto ended = send_pass({logs.folder, "url", upload.upload(), {}});
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "curl gave no status");
  EXPECT_EQ(logs.sent().size(), 1u);

  EXPECT_FALSE(send_pass({logs.dir / "missing", "url", upload.upload(), {}}));
}

TEST(CrashReportSender, ALineWithTwoFieldsDoesNotCountAsSent) {
  LogFolder logs;
  logs.add("qel-crash-log-1.txt", crash_log("First"));
  testkit::write_text(logs.folder / SENT_LIST, "qel-crash-log-1.txt\t0.9.0\n");
  ScriptedUpload upload;
  ASSERT_TRUE(send_pass({logs.folder, "url", upload.upload(), {}}));
  EXPECT_EQ(upload.envelopes.size(), 1u);
}

TEST(CrashReportSender, TheEnvelopeIsMadeFromTheScrubbedLog) {
  LogFolder logs;
  logs.add("qel-crash-log-1.txt", crash_log("Could not open /home/ada/settings"), 1234);
  ScriptedUpload upload;
  ASSERT_TRUE(send_pass({logs.folder, "url", upload.upload(), {"/home/ada"}}));
  ASSERT_EQ(upload.envelopes.size(), 1u);
  const std::string scrubbed = crash_log("Could not open ~/settings");
  EXPECT_EQ(upload.envelopes[0], envelope("qel-crash-log-1.txt", scrubbed, 1234, fingerprint(scrubbed), logs.folder));
}

// A web service on this machine that answers each request with the next of
// its statuses and keeps what it was sent.
class HttpStub {
 public:
  explicit HttpStub(std::deque<int> statuses) : statuses_(std::move(statuses)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the stub cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpStub() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string url() const { return *endpoint_from(fmt::format("http://key@127.0.0.1:{}/7", port_)); }

  struct Request {
    std::string head;
    std::string body;
  };
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd fd{listener_, POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      answer(client);
      ::close(client);
    }
  }

  void answer(int client) {
    std::string received;
    char buffer[65536];
    std::size_t head_end = std::string::npos;
    std::size_t body_length = 0;
    bool continued = false;
    for (;;) {
      if (head_end == std::string::npos && (head_end = received.find("\r\n\r\n")) != std::string::npos) {
        head_end += 4;
        const std::string head = lowercase(received.substr(0, head_end));
        if (const auto at = head.find("content-length:"); at != std::string::npos) {
          body_length = std::stoul(head.substr(at + 15));
        }
        if (head.find("expect: 100-continue") != std::string::npos && !continued) {
          send_all(client, "HTTP/1.1 100 Continue\r\n\r\n");
          continued = true;
        }
      }
      if (head_end != std::string::npos && received.size() >= head_end + body_length) break;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 500;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({received.substr(0, head_end), received.substr(head_end, body_length)});
      if (!statuses_.empty()) {
        status = statuses_.front();
        statuses_.pop_front();
      }
    }
    send_all(client, fmt::format("HTTP/1.1 {} Stub\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", status));
  }

  static std::string lowercase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
  static void send_all(int client, std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::send(client, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::deque<int> statuses_;
  std::vector<Request> requests_;
  std::thread thread_;
};

TEST(CrashReportSender, CurlDeliversToTheService) {
  struct Case {
    int status;
    bool recorded;
  };
  const Case cases[] = {{200, true}, {404, true}, {503, false}, {429, false}, {401, false}};
  for (const auto& c : cases) {
    LogFolder logs;
    // Big enough that curl asks before it sends the body.
    const std::string text = crash_log("The game panicked") + std::string(3000, '.') + "\n";
    logs.add("qel-crash-log-1.txt", text, 1234);
    HttpStub stub({c.status});
    const auto passed = send_pass({logs.folder, stub.url(), upload_with_curl, {}});
    EXPECT_EQ(passed.has_value(), c.recorded) << c.status;
    EXPECT_EQ(logs.sent().size(), c.recorded ? 1u : 0u) << c.status;

    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u) << c.status;
    EXPECT_TRUE(requests[0].head.starts_with("POST /api/7/envelope/?sentry_key=key&sentry_version=7 HTTP/1.1\r\n"))
        << requests[0].head;
    EXPECT_NE(requests[0].head.find("Content-Type: application/x-sentry-envelope\r\n"), std::string::npos);
    EXPECT_EQ(requests[0].body, envelope("qel-crash-log-1.txt", text, 1234, fingerprint(text), logs.folder));
  }
}

TEST(CrashReportSender, NothingAnsweringIsNoDelivery) {
  // Port 1 on this machine has no service; curl reports status 000.
  const auto status = upload_with_curl("http://127.0.0.1:1/api/1/envelope/", "x");
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_FALSE(delivered(*status));
}

}  // namespace
}  // namespace qel_game::crash_reports::sender_test
