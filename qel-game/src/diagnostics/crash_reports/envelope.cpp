/*
 * Turns one crash log into the bytes of an envelope. The readers at the top pull single values out
 * of the log's text, and envelope() puts them into an event, followed by the log itself and, when
 * the log names a replay, the files of that recorded run. Those files pass two checks: the replay
 * must lie in an accepted folder, and then each file must resolve to a place inside the crash-log
 * folder. Items are collected first and written last, because an item's header states the final
 * size of its payload.
 */
#include "qel_game/diagnostics/crash_reports/envelope.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>

#include "qel_core/siphash.hpp"
#include "qel_core/utf8.hpp"
#include "qel_game/diagnostics/crash_reports/crash_text.hpp"
#include "qel_game/diagnostics/session_log/session_files.hpp"
#include "qel_render/platform/atomic_file.hpp"
#include "qel_render/platform/process.hpp"

namespace qel_game::crash_reports {

namespace fs = std::filesystem;
using nlohmann::json;

std::optional<std::string_view> field(std::string_view text, std::string_view label) {
  for (std::string_view line : lines_of(text)) {
    // Only leading white space goes, so an indented line still matches, while spaces at the end
    // stay in the value.
    line = trim_start(line);
    if (line.starts_with(label)) return line.substr(label.size());
  }
  return std::nullopt;
}

std::string release(std::string_view text) {
  const auto executable = field(text, "Executable: ");
  if (!executable) return std::string(DEFAULT_RELEASE);
  constexpr std::string_view PROGRAM = "qel-game ";
  std::string_view version = *executable;
  // The last occurrence counts, since the path can hold the program's name too: in
  // "/opt/qel/qel-game (8 bytes, modified unix 5), qel-game 1.2.3" the first match would leave "(8
  // bytes..." and lose the version.
  if (const auto at = version.rfind(PROGRAM); at != std::string_view::npos) version.remove_prefix(at + PROGRAM.size());
  const bool plain = std::ranges::all_of(version, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  return std::string(plain ? version : DEFAULT_RELEASE);
}

std::vector<std::string_view> failure(std::string_view text) { return section(text, "What failed"); }

std::string world(std::string_view text) {
  const auto state = field(text, "State ");
  if (!state) return "none";
  constexpr std::string_view LEVEL = "level ";
  const auto at = state->find(LEVEL);
  if (at == std::string_view::npos) return "none";
  const std::string_view rest = state->substr(at + LEVEL.size());
  // "level 13." gives "13"; without a space, comma or full stop the whole rest is kept.
  return std::string(rest.substr(0, rest.find_first_of(" ,.")));
}

std::optional<fs::path> replay_path(std::string_view text) {
  // Only the run's own description may name files to send: a printed line
  // that merely looks like one must not make the report carry a file.
  constexpr std::string_view LABEL = "Replay: ";
  for (std::string_view line : section(text, "The run:")) {
    if (!line.starts_with(LABEL)) continue;
    line.remove_prefix(LABEL.size());
    // The path ends at " (", not at the first space, so "/logs/run 2.replay" stays whole and a
    // remark in brackets after it is dropped.
    return fs::path(std::string(line.substr(0, line.find(" ("))));
  }
  return std::nullopt;
}

// Two 64-bit hashes of 16 digits each make up the 32 digits. The counter written first makes the
// two passes hash different streams, and the 0xFF after the name marks where it ends.
std::string event_id(std::string_view name, std::string_view text) {
  std::string id;
  for (std::uint64_t i = 0; i < 2; ++i) {
    qel_core::siphash::SipHasher13 hasher;
    hasher.write_u64_le(i);
    hasher.write(name);
    hasher.write_u8(0xFF);
    hasher.write(text);
    hasher.write_u8(0xFF);
    id += fmt::format("{:016x}", hasher.finish());
  }
  return id;
}

json attachment(std::string_view file_name, std::string_view content_type) {
  return json{{"type", "attachment"}, {"filename", file_name}, {"content_type", content_type}};
}

// Writes the header and trailer by hand around a raw deflate stream. The header's explicit length
// of 10 is needed because it holds zero bytes, at which a plain C string would end.
std::string gzip(std::string_view bytes) {
  // Header: magic, deflate, no flags, no time, best compression, unknown system.
  std::string out("\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\xFF", 10);
  z_stream stream{};
  // Negative window bits tell zlib to write no wrapper of its own; a positive value would put a
  // second header after ours.
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The best compression, with its search for matches cut from 4096 to 128
  // candidates: a replay is short lines that differ by a digit or two, where
  // the full search walks every candidate at every byte (over half a second a
  // megabyte) to come out only a few per cent smaller.
  deflateTune(&stream, 32, 258, 258, 128);
  const std::size_t header = out.size();
  // With deflateBound bytes of room a single Z_FINISH call can complete the stream, so no output
  // loop is needed. The surplus is cut off afterwards by total_out.
  out.resize(header + deflateBound(&stream, bytes.size()));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data() + header);
  stream.avail_out = static_cast<uInt>(out.size() - header);
  deflate(&stream, Z_FINISH);
  out.resize(header + stream.total_out);
  deflateEnd(&stream);
  const auto crc = static_cast<std::uint32_t>(
      crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  const auto size = static_cast<std::uint32_t>(bytes.size());
  // The trailer is the CRC-32 and then the uncompressed size, lowest byte first: 5004 bytes,
  // 0x138C, are written as 8C 13 00 00.
  for (const std::uint32_t word : {crc, size}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(word >> (8 * i)));
  }
  return out;
}

namespace {

// An indent of -1 keeps the JSON on one line, which the envelope needs because a line feed ends
// each header. Invalid UTF-8 is replaced instead of throwing.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string file_name_text(const fs::path& path) { return qel_core::utf8_lossy(path.filename().string()); }

// The header has no length until envelope() writes the item out.
struct Item {
  json header;
  std::string payload;
};

// The recorded run around a replay, as the run's file set names it.
bool same_folder(const fs::path& a, const fs::path& b) {
  // The weakly canonical form resolves links but accepts a path whose tail does not exist. An
  // error on either side counts as a different folder.
  std::error_code error_a, error_b;
  const fs::path left = fs::weakly_canonical(a, error_a);
  const fs::path right = fs::weakly_canonical(b, error_b);
  return !error_a && !error_b && left == right;
}

// Gathers the recorded run's files, each only when it (after following links)
// lies within the crash-log folder.
class RunFiles {
 public:
  explicit RunFiles(const fs::path& crash_log_folder) {
    std::error_code error;
    root_ = fs::canonical(crash_log_folder, error);
    // An empty root makes within() refuse every file, so an unresolvable folder attaches nothing.
    if (error) root_.clear();
  }

  void add_file(std::vector<Item>& items, const fs::path& file, const std::string& item_name,
                std::string_view content_type, bool compress) const {
    // A file that is refused or cannot be read is left out silently; the rest of the report still
    // goes ahead.
    if (!within(file) || file.filename().empty()) return;
    auto bytes = qel_render::platform::atomic_file::read_whole(file);
    if (!bytes) return;
    items.push_back({attachment(item_name, content_type), compress ? gzip(*bytes) : std::move(*bytes)});
  }

  // The regular files directly inside `folder`, in path order.
  std::vector<fs::path> files_in(const fs::path& folder) const {
    std::vector<fs::path> files;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return files;
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) break;
      std::error_code kind_error;
      // This follows links, so a link to a regular file is listed too; add_file then judges it by
      // its target.
      if (it->is_regular_file(kind_error)) files.push_back(it->path());
    }
    // Directory order is unspecified, and sorting keeps the order of the attachments stable.
    std::ranges::sort(files);
    return files;
  }

 private:
  bool within(const fs::path& file) const {
    if (root_.empty()) return false;
    std::error_code error;
    const fs::path real = fs::canonical(file, error);
    if (error) return false;
    // The comparison goes by path component, after links are resolved. With the root "/logs", a
    // file in "/logs-old" gives a path that starts with ".." and is refused, as is a link that
    // leads out of the root.
    const fs::path relative = real.lexically_relative(root_);
    return !relative.empty() && *relative.begin() != "..";
  }

  fs::path root_;
};

void add_recorded_run(std::vector<Item>& items, const fs::path& named_replay, const fs::path& crash_log_folder) {
  std::error_code error;
  // Normalising first removes any ".." from the path, so that parent_path names the real folder.
  const fs::path replay = fs::absolute(named_replay, error).lexically_normal();
  if (error) return;
  const fs::path replay_folder = replay.parent_path();
  if (!same_folder(replay_folder, crash_log_folder) && !same_folder(replay_folder, crash_log_folder / "replays")) {
    return;
  }
  const auto run = session_log::SessionFiles::from_replay(replay);
  const RunFiles files(crash_log_folder);
  files.add_file(items, run.replay, file_name_text(run.replay) + ".gz", "application/gzip", true);
  for (const auto& file : files.files_in(run.settings)) {
    files.add_file(items, file, file_name_text(file), "application/json", false);
  }
  for (const auto& file : files.files_in(run.saves)) {
    files.add_file(items, file, file_name_text(file) + ".gz", "application/gzip", true);
  }
  // The prefix keeps retail saves apart from the others: "slot1" in both folders becomes
  // "slot1.gz" and "retail-slot1.gz".
  for (const auto& file : files.files_in(run.saves / "retail")) {
    files.add_file(items, file, "retail-" + file_name_text(file) + ".gz", "application/gzip", true);
  }
  files.add_file(items, run.start_json, file_name_text(run.start_json), "application/json", false);
  files.add_file(items, run.start_save, file_name_text(run.start_save) + ".gz", "application/gzip", true);
}

}  // namespace

std::string envelope(std::string_view name, std::string_view text, std::uint64_t timestamp,
                     std::string_view fingerprint, const fs::path& crash_log_folder) {
  const std::string id = event_id(name, text);
  const json event{
      {"event_id", id},
      {"fingerprint", json::array({fingerprint})},
      {"level", "fatal"},
      {"message", {{"formatted", join(failure(text), "\n")}}},
      {"platform", "native"},
      {"release", "tolvark@" + release(text)},
      {"tags", {{"os", qel_render::platform::process::os_name()}, {"world", world(text)}}},
      {"timestamp", timestamp},
  };

  std::vector<Item> items;
  items.push_back({json{{"type", "event"}}, dump(event)});
  items.push_back({attachment(name, "text/plain"), std::string(text)});
  if (const auto replay = replay_path(text)) add_recorded_run(items, *replay, crash_log_folder);

  std::string out = dump(json{{"event_id", id}});
  for (auto& item : items) {
    // Counted in bytes after compression. A reader must go by it, since payloads can contain line
    // feeds themselves.
    item.header["length"] = item.payload.size();
    out += '\n';
    out += dump(item.header);
    out += '\n';
    out += item.payload;
  }
  out += '\n';
  return out;
}

}  // namespace qel_game::crash_reports
