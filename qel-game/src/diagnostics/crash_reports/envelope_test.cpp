/*
 * Tests the log readers, the gzip writer and the whole envelope. crash_log() builds a sample log
 * with slots for extra lines, RecordedRun lays out a run's files on disk, and parse() and gunzip()
 * take the result apart again, throwing on malformed bytes. One envelope is also pinned by its
 * digest, so a change to any byte of it shows up.
 */
#include "qel_game/diagnostics/crash_reports/envelope.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "qel_game/diagnostics/crash_reports/crash_text.hpp"
#include "testkit/process.hpp"
#include "testkit/sha256.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::crash_reports::envelope_test {
namespace {

namespace fs = std::filesystem;

std::string gunzip(std::string_view member) {
  z_stream stream{};
  // Adding 16 makes zlib demand a gzip wrapper and check its CRC and size, which tests the trailer
  // that gzip() writes by hand.
  inflateInit2(&stream, 16 + MAX_WBITS);
  // Room for 1 MiB; a member that unpacks to more does not reach Z_STREAM_END and throws.
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  stream.avail_in = static_cast<uInt>(member.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("not one whole gzip member");
  return out;
}

// An envelope taken apart: its header and its items.
struct Parsed {
  nlohmann::json header;
  std::vector<std::pair<nlohmann::json, std::string>> items;
};

// Header, then per item a line feed, its header, a line feed and its payload,
// then a final line feed.
Parsed parse(std::string_view bytes) {
  Parsed parsed;
  std::size_t at = bytes.find('\n');
  parsed.header = nlohmann::json::parse(bytes.substr(0, at));
  for (;;) {
    // At the top of each round `at` must stand on the line feed that closes the header or the
    // previous payload. A wrong length lands elsewhere and throws here.
    if (at >= bytes.size() || bytes[at] != '\n') throw std::runtime_error("a line feed is missing");
    // A line feed that is the last byte closes the envelope; otherwise another item's header
    // follows.
    if (++at == bytes.size()) return parsed;
    const std::size_t end = bytes.find('\n', at);
    auto header = nlohmann::json::parse(bytes.substr(at, end - at));
    const std::size_t length = header.at("length");
    // The payload is cut by its stated length, never by searching for a line feed, because logs
    // and gzip data may contain some.
    parsed.items.emplace_back(header, std::string(bytes.substr(end + 1, length)));
    at = end + 1 + length;
  }
}

// `run_lines` lands inside the "The run:" section, while `printed` comes after the blank line that
// follows the game state, outside that section. Each must bring its own line feeds.
std::string crash_log(std::string_view run_lines, std::string_view printed = "") {
  return fmt::format(
      "Kalto port crash log\n"
      "Written: 20240101-120000 (local)\n"
      "\n"
      "What failed:\n"
      "  The game panicked on thread 'main'.\n"
      "  panicked at src/world.rs:12:5:\n"
      "  a task slot must reference an owned wrapper\n"
      "\n"
      "  Backtrace:\n"
      "  0: qel_game::frame\n"
      "\n"
      "The run:\n"
      "  Executable: /opt/qel/qel-game (8 bytes, modified unix 5), qel-game 1.2.3\n"
      "{}"
      "  Platform: linux x86_64, 8 logical CPUs\n"
      "\n"
      "The game, as last noted:\n"
      "  State playing, level 13.\n"
      "  No player.\n"
      "\n"
      "{}"
      "The game printed nothing before it stopped.\n",
      run_lines, printed);
}

TEST(CrashText, ValuesReadFromTheLog) {
  const std::string text = crash_log("");
  EXPECT_EQ(field(text, "Executable: ").value_or("-"), "/opt/qel/qel-game (8 bytes, modified unix 5), qel-game 1.2.3");
  EXPECT_FALSE(field(text, "Replay: "));
  EXPECT_EQ(release(text), "1.2.3");
  EXPECT_EQ(world(text), "13");
  // The blank line before "Backtrace:" ends the section, so the stack frames stay out.
  EXPECT_EQ(failure(text), (std::vector<std::string_view>{
                               "The game panicked on thread 'main'.",
                               "panicked at src/world.rs:12:5:", "a task slot must reference an owned wrapper"}));

  struct Case {
    const char* text;
    const char* release;
    const char* world;
  };
  // A suffix such as "-beta" is not made of digits and dots, so the default release is used. An
  // empty version passes that check, as it has no character to fail it, and stays empty. "no
  // level." does not match because the search is for "level" with a space after it.
  const Case cases[] = {
      {"Executable: x, qel-game 1.2.3-beta\n", "0.9.0", "none"},
      {"Executable: x, qel-game \n", "", "none"},
      {"Executable: 2.0\r\n", "2.0", "none"},
      {"  State menu, no level.\n", "0.9.0", "none"},
      {"  State playing, level 7, paused\n", "0.9.0", "7"},
      {"State playing\n", "0.9.0", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(release(c.text), c.release) << c.text;
    EXPECT_EQ(world(c.text), c.world) << c.text;
  }
  // A line of spaces is empty once trimmed, so it ends the section before "boom" is reached.
  EXPECT_TRUE(failure("What failed:\n   \n  boom\n").empty());
  EXPECT_EQ(failure("What failed:\r\n  boom  \r\n"), std::vector<std::string_view>{"boom"});
  EXPECT_TRUE(failure("  What failed:\n  boom\n").empty());  // the heading starts its line
}

TEST(CrashText, TheReplayIsTakenOnlyFromTheRunsOwnLines) {
  EXPECT_EQ(replay_path(crash_log("  Replay: /logs/run-1.replay (qel-game --replay-session FILE reruns it)\n")),
            fs::path("/logs/run-1.replay"));
  // A space alone does not end the path; only a space with an opening bracket does.
  EXPECT_EQ(replay_path(crash_log("  Replay: /logs/run 2.replay\n")), fs::path("/logs/run 2.replay"));
  // The forged line looks like the real one but stands after the blank line that closes "The
  // run:", so the section reader never gets to it.
  EXPECT_FALSE(replay_path(crash_log("", "The last 1 lines it printed, oldest first:\n  Replay: /etc/passwd\n")));
}

TEST(CrashReportEnvelope, EventIdDependsOnNameAndTextOnly) {
  // From an independent SipHash-1-3 with the zero key over the same stream.
  EXPECT_EQ(event_id("qel-crash-log-20240101-120000.txt", "What failed:\n  boom\n"),
            "d3f4435fe3dab00245c706ce764bedab");
  // Each comparison changes one thing against this base. The last pair spells "a.txttext" when
  // joined, just as the base does, so only the separator tells them apart.
  const std::string base = event_id("a.txt", "text");
  EXPECT_EQ(event_id("a.txt", "text"), base);
  EXPECT_NE(event_id("b.txt", "text"), base);
  EXPECT_NE(event_id("a.txt", "texT"), base);
  EXPECT_NE(event_id("a.txtt", "ext"), base);  // the 0xFF between them keeps the two apart
}

TEST(CrashReportEnvelope, GzipIsOneMemberWithAFixedHeader) {
  // 5004 bytes need two bytes of the size field, so a wrong byte order in the trailer would make
  // gunzip throw.
  const std::string data = std::string(5000, 'k') + "alto";
  const std::string member = gzip(data);
  EXPECT_EQ(member.substr(0, 10), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\xFF", 10));
  EXPECT_EQ(gunzip(member), data);
  // Empty input still gives a complete member, with header, final block and trailer.
  EXPECT_EQ(gunzip(gzip("")), "");
}

TEST(CrashReportEnvelope, FixedLogGivesAPinnedEnvelope) {
  // The log names no replay, so the empty folder adds nothing and the envelope holds just the
  // event and the log.
  testkit::TempDir dir;
  const std::string text = crash_log("");
  const std::string bytes = envelope("qel-crash-log-20240101-120000.txt", text, 1704110400, "fp", dir.path());
  // Checked against an envelope built independently from the same log.
  EXPECT_EQ(testkit::sha256_hex(bytes), "c5f4d724f98c3c6c1162fd8f1ee445140c944f9d173c7310cf01df7644440bd7");

  const Parsed parsed = parse(bytes);
  EXPECT_EQ(parsed.header, (nlohmann::json{{"event_id", event_id("qel-crash-log-20240101-120000.txt", text)}}));
  ASSERT_EQ(parsed.items.size(), 2u);
  // Compared as text because the JSON library sorts object keys, which puts "length" before "type"
  // although it was added later.
  EXPECT_EQ(parsed.items[0].first.dump(),
            R"({"length":)" + std::to_string(parsed.items[0].second.size()) + R"(,"type":"event"})");
  const auto event = nlohmann::json::parse(parsed.items[0].second);
  EXPECT_EQ(event.at("message").at("formatted"),
            "The game panicked on thread 'main'.\npanicked at src/world.rs:12:5:\na task slot must reference an owned "
            "wrapper");
  EXPECT_EQ(event.at("release"), "tolvark@1.2.3");
  // The "linux" tag is part of the pinned bytes as well, so this test holds only where os_name()
  // returns that.
  EXPECT_EQ(event.at("tags"), (nlohmann::json{{"os", "linux"}, {"world", "13"}}));
  EXPECT_EQ(event.at("timestamp"), 1704110400);
  EXPECT_EQ(parsed.items[1].first.dump(),
            R"({"content_type":"text/plain","filename":"qel-crash-log-20240101-120000.txt","length":)" +
                std::to_string(text.size()) + R"(,"type":"attachment"})");
  EXPECT_EQ(parsed.items[1].second, text);
}

TEST(CrashReportEnvelope, TextsAreEscapedOnlyWhereJsonMustBe) {
  // The name mixes a quote, a backslash, a control character, a tab and a two-byte UTF-8 letter.
  // The first four must come out escaped and the letter unchanged.
  const auto bytes = envelope("n\"\\\x01\t\xC3\xA9.txt", "What failed:\n  a/b \x7F\n", 0, "", "/nonexistent");
  EXPECT_NE(bytes.find(R"("filename":"n\"\\\u0001\t)"
                       "\xC3\xA9"
                       R"(.txt")"),
            std::string::npos)
      << bytes;
  // The slash and the DEL character need no escape in JSON and must appear as they are.
  EXPECT_NE(bytes.find("\"formatted\":\"a/b \x7F\""), std::string::npos) << bytes;
}

// A complete recorded run in a temporary crash-log folder. Members are initialised in the order
// declared, so `dir` must come before `folder`, and `folder` before `replays`.
struct RecordedRun {
  testkit::TempDir dir;
  fs::path folder = dir / "logs";
  fs::path replays = folder / "replays";

  RecordedRun() {
    fs::create_directories(replays / "run-1.settings");
    fs::create_directories(replays / "run-1.saves" / "retail");
    testkit::write_text(replays / "run-1.replay", "qel-game session replay 1\n");
    // Created before a.json, while the tests expect a.json first, so the expected order is by path
    // and not by creation.
    testkit::write_text(replays / "run-1.settings" / "b.json", "{\"b\":1}");
    testkit::write_text(replays / "run-1.settings" / "a.json", "{\"a\":1}");
    testkit::write_text(replays / "run-1.saves" / "slot1", "saved");
    // Shares its name with the save above, to show that the two attachments get different names.
    testkit::write_text(replays / "run-1.saves" / "retail" / "slot1", "retail saved");
    testkit::write_text(replays / "run-1.start.json", "{}");
    testkit::write_text(replays / "run-1.start-save", "start");
  }

  std::vector<std::pair<std::string, std::string>> attachments(const fs::path& replay) const {
    const std::string text =
        crash_log(fmt::format("  Replay: {} (qel-game --replay-session FILE reruns it)\n", replay.string()));
    const Parsed parsed = parse(envelope("qel-crash-log-1.txt", text, 0, "", folder));
    std::vector<std::pair<std::string, std::string>> found;
    // Items 0 and 1 are the event and the log; the run's files start at 2. Packed payloads are
    // unpacked so that tests can compare plain contents.
    for (std::size_t i = 2; i < parsed.items.size(); ++i) {
      const auto& [header, payload] = parsed.items[i];
      const bool packed = header.at("content_type") == "application/gzip";
      found.emplace_back(header.at("filename"), packed ? gunzip(payload) : payload);
    }
    return found;
  }
};

TEST(CrashReportEnvelope, TheRecordedRunTravelsWithTheLog) {
  RecordedRun run;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"run-1.replay.gz", "qel-game session replay 1\n"},
      {"a.json", "{\"a\":1}"},
      {"b.json", "{\"b\":1}"},
      {"slot1.gz", "saved"},
      {"retail-slot1.gz", "retail saved"},
      {"run-1.start.json", "{}"},
      {"run-1.start-save.gz", "start"},
  };
  EXPECT_EQ(run.attachments(run.replays / "run-1.replay"), expected);

  // A run recorded beside the crash logs (a session log folder) counts too.
  fs::copy_file(run.replays / "run-1.replay", run.folder / "run-2.replay");
  // run-2 has no settings, saves or start files beside it. The missing pieces are skipped and the
  // replay travels alone.
  EXPECT_EQ(run.attachments(run.folder / "run-2.replay"),
            (std::vector<std::pair<std::string, std::string>>{{"run-2.replay.gz", "qel-game session replay 1\n"}}));
}

TEST(CrashReportEnvelope, NothingFromOutsideTheCrashLogFolderIsAttached) {
  RecordedRun run;
  fs::create_directories(run.dir / "elsewhere");
  fs::copy_file(run.replays / "run-1.replay", run.dir / "elsewhere" / "run-1.replay");
  testkit::write_text(run.dir / "secret.txt", "private");
  // The link sits in an accepted folder and its target is a readable regular file, so only the
  // check on the resolved path keeps it out.
  fs::create_symlink(run.dir / "secret.txt", run.replays / "run-1.settings" / "c.json");

  EXPECT_TRUE(run.attachments(run.dir / "elsewhere" / "run-1.replay").empty());
  // The same place reached through "..": the path begins inside the replays folder but normalises
  // to "elsewhere", and the whole run is refused.
  EXPECT_TRUE(run.attachments(run.replays / ".." / ".." / "elsewhere" / "run-1.replay").empty());
  const auto attached = run.attachments(run.replays / "run-1.replay");
  // The seven files of the untouched run: the link is dropped without costing the others their
  // place.
  EXPECT_EQ(attached.size(), 7u);
  for (const auto& [name, payload] : attached) EXPECT_NE(payload, "private") << name;
}

}  // namespace
}  // namespace qel_game::crash_reports::envelope_test
