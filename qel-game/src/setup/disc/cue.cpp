/*
 * Turns a CUE sheet into one data track, the usable audio tracks and notes for the user, in three
 * passes whose order matters. The sheet is first read whole and checked to be valid UTF-8, because
 * the text helpers decode it without bounds checks. Its lines are then walked once, each TRACK
 * taking the latest FILE and each INDEX going to the latest TRACK. Only an accepted sheet reaches
 * the last pass, which measures the BIN files and works out the sector ranges. The first fault
 * ends the work with its message, but an audio track whose file or sectors are missing costs only
 * a note.
 */
#include "qel_game/setup/disc/cue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>

#include "qel_core/utf8.hpp"
#include "qel_game/setup/disc/file_metadata.hpp"
#include "qel_game/setup/setup.hpp"
#include "qel_render/platform/read_handle.hpp"

namespace qel_game::setup::disc {

namespace {

// A sheet is read whole into memory; no real sheet comes near this.
constexpr std::uint64_t kMaxSheetBytes = 1'048'576;
// One frame of an MM:SS:FF time is one sector, so 00:02:00 is sector 2 * 75 = 150.
constexpr std::uint64_t kSectorsPerSecond = 75;

// Both the mode table and CueTrack::is_audio use this text, so an audio track is recognised by its
// mode's name alone.
constexpr std::string_view kAudio = "AUDIO";

// How a mode lays out its sectors in the BIN: `sector_size` turns file sizes into sector counts,
// and `data_offset` is handed on in the DataTrack.
struct TrackMode {
  std::string_view name;
  std::uint64_t sector_size;
  std::uint64_t data_offset;
};
// Names are in upper case because the sheet's spelling is upper-cased before the lookup. A raw
// MODE1 sector has 12 sync and 4 header bytes before its data, hence 16; MODE2 adds an 8-byte
// subheader, hence 24.
constexpr TrackMode kModes[] = {
    {kAudio, kRawSectorSize, 0},
    {"MODE1/2048", 2048, 0},
    {"MODE1/2352", kRawSectorSize, 16},
    {"MODE2/2352", kRawSectorSize, 24},
};

// The match is exact, so callers must upper-case the name first. The result points into the static
// table and never dangles; null means an unsupported mode.
const TrackMode* find_mode(std::string_view name) {
  const auto found = std::ranges::find(kModes, name, &TrackMode::name);
  return found == std::end(kModes) ? nullptr : &*found;
}

// One TRACK while the sheet is read.
struct CueTrack {
  // Sector numbers within `file`. They stay unset until their INDEX line is read, which is how a
  // duplicate is told from a first index at sector 0.
  std::optional<std::uint64_t> index00;
  std::optional<std::uint64_t> index01;
  // read_track sets this to a table entry; is_audio and build_tracks dereference it without a
  // check.
  const TrackMode* mode = nullptr;
  Path file;
  std::uint8_t number = 0;

  bool is_audio() const { return mode->name == kAudio; }
};

DiscResult<CueSheet> fail(std::string message) { return std::unexpected(std::move(message)); }

// --- Text of a sheet: valid UTF-8, white space as Unicode defines it.

// The code point that starts at `at` of valid UTF-8 text, and its length.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
  // Going through unsigned char keeps bytes above 0x7F from turning into huge values where char is
  // signed, which would defeat the range tests below.
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + i])); };
  const char32_t lead = byte(0);
  // The lead byte alone decides the length, and the following bytes are read unchecked, so text
  // that is not valid UTF-8 could be read past its end. For example E2 80 89 gives 2 << 12 | 0 <<
  // 6 | 9 = U+2009, a thin space.
  if (lead < 0x80) return {lead, 1};
  if (lead < 0xE0) return {(lead & 0x1F) << 6 | (byte(1) & 0x3F), 2};
  if (lead < 0xF0) return {(lead & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F), 3};
  return {(lead & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F), 4};
}

bool is_white_space(char32_t c) {
  // U+FEFF is not in the set, so a byte order mark stays attached to the first command and makes
  // it an unsupported one.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Where the code point ending just before `end` starts.
std::size_t previous_start(std::string_view text, std::size_t end) {
  // `end` must be above 0, or this wraps round; both callers loop only while that holds.
  // Continuation bytes have the top bits 10, so the walk back stops at the first byte without
  // them.
  std::size_t at = end - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, length] = decode(text, begin);
    if (!is_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  // For text that is all white space the first loop has already moved `begin` to the end, so this
  // loop does not run and the result is empty.
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    if (!is_white_space(decode(text, start).first)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// The words are views into `text`, which must outlive them. A run of white space yields no empty
// words, and a blank line yields none at all.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  std::optional<std::size_t> word_start;
  while (at < text.size()) {
    const auto [c, length] = decode(text, at);
    if (is_white_space(c)) {
      if (word_start) out.push_back(text.substr(*word_start, at - *word_start));
      word_start.reset();
    } else if (!word_start) {
      word_start = at;
    }
    at += length;
  }
  if (word_start) out.push_back(text.substr(*word_start));
  return out;
}

// Splits at the last white-space character: the text before it and after it.
std::optional<std::pair<std::string_view, std::string_view>> split_at_last_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t start = previous_start(text, end);
    const auto [c, length] = decode(text, start);
    if (is_white_space(c)) return std::pair{text.substr(0, start), text.substr(start + length)};
    end = start;
  }
  return std::nullopt;
}

// An optional plus sign, then one or more decimal digits, at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  // Only one sign is dropped: a lone "+" is then empty and refused, and "++1" fails on its second
  // sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Overflow has to be caught at each digit, since a wrapped value could pass the comparison
    // with `max`. cue_time passes the largest 64-bit value as `max`, so there this is the only
    // limit.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value)) {
      return std::nullopt;
    }
  }
  if (value > max) return std::nullopt;
  return value;
}

// The file's type is checked before the sheet is opened and its size before it is read. Errors
// from the metadata are passed on bare, while those from reading carry the "Cannot read CUE"
// prefix.
DiscResult<std::string> read_sheet_text(const Path& sheet) {
  const auto meta = file_metadata(sheet);
  if (!meta) return std::unexpected(meta.error().message());
  // Reading a fifo or a device could wait for ever.
  if (meta->type != std::filesystem::file_type::regular) {
    return std::unexpected("Cannot read CUE: " + not_regular_reason(meta->type));
  }
  if (meta->size > kMaxSheetBytes) return std::unexpected(std::string("CUE sheet is unreasonably large"));
  // Read one byte past the bound, so that a sheet that grew since is noticed.
  auto bytes = read_whole_file(sheet, kMaxSheetBytes + 1);
  if (!bytes && bytes.error() == std::errc::file_too_large) {
    return std::unexpected(std::string("CUE sheet is unreasonably large"));
  }
  if (!bytes) return std::unexpected("Cannot read CUE: " + bytes.error().message());
  std::string text(bytes->begin(), bytes->end());
  // Text that the lossy conversion would alter is not valid UTF-8. This check is the precondition
  // of decode and of all the helpers built on it.
  if (qel_core::utf8_lossy(text) != text) {
    return std::unexpected(std::string("Cannot read CUE: stream did not contain valid UTF-8"));
  }
  // The read allowed one byte more than the bound, so a sheet that grew by just that byte is
  // refused here.
  if (text.size() > kMaxSheetBytes) return std::unexpected(std::string("CUE sheet is unreasonably large"));
  return text;
}

// --- FILE

// The components of a FILE name, which must stay below the sheet's folder.
std::optional<Path> relative_name(std::string_view name) {
  // A colon is refused anywhere in the name, which rules out drive prefixes such as `C:data.bin`.
  if (name.find(':') != std::string_view::npos) return std::nullopt;
  // Joining an absolute path to the folder would replace the folder instead of extending it.
  if (name.starts_with('/') || name.starts_with('\\')) return std::nullopt;
  Path relative;
  std::size_t start = 0;
  // Both separators count on every platform. `sub\inner.bin` gives "sub" (0 to 3), then
  // "inner.bin" (4 to 13), and `start` = 14 ends the loop. Doubled or trailing separators give
  // empty components, which are skipped.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view component = name.substr(start, end - start);
    if (component == "." || component == "..") return std::nullopt;
    if (!component.empty()) relative /= Path(component);
    start = end + 1;
  }
  return relative;
}

// Compares whole components, so `/img2/a.bin` does not lie within `/img` although its text starts
// that way. Links are not followed here, so both paths must already be canonical.
bool lies_within(const Path& folder, const Path& file) {
  auto f = file.begin();
  for (const Path& component : folder) {
    if (f == file.end() || *f != component) return false;
    ++f;
  }
  return true;
}

// Two checks keep the file below the sheet's folder: relative_name judges the written name, and
// lies_within judges where the path leads once links are followed. The second is needed because a
// link with a harmless name may point elsewhere.
DiscResult<Path> resolve_file(const Path& sheet, std::string_view argument) {
  std::string_view name;
  std::string_view type;
  if (argument.starts_with('"')) {
    const std::size_t close = argument.find('"', 1);
    if (close == std::string_view::npos) return std::unexpected(std::string("CUE FILE has an unterminated filename"));
    name = argument.substr(1, close - 1);
    // Nothing after the closing quote leaves an empty type, which fails the BINARY test below; an
    // unquoted name without a type gets its own message.
    type = trim(argument.substr(close + 1));
  } else {
    // Splitting at the last space lets an unquoted name contain spaces: `my disc.bin BINARY` gives
    // `my disc.bin` and `BINARY`.
    const auto split = split_at_last_space(argument);
    if (!split) return std::unexpected(std::string("CUE FILE requires a type"));
    std::tie(name, type) = *split;
  }
  if (ascii_upper(type) != "BINARY") return std::unexpected(std::string("Only BINARY CUE files are supported"));
  const auto relative = relative_name(name);
  if (!relative) return std::unexpected(std::string("CUE FILE must stay inside the image directory"));

  if (!sheet.has_relative_path()) return std::unexpected(std::string("CUE has no parent directory"));
  Path folder = sheet.parent_path();
  // A sheet given as a bare file name has an empty parent, which canonical would reject.
  if (folder.empty()) folder = ".";

  Path candidate = folder / *relative;
  // The exact spelling wins; find_child is asked only when nothing is found under it.
  if (!file_metadata(candidate)) {
    if (auto found = find_child(folder, name)) candidate = std::move(*found);
  }
  std::error_code error;
  const Path canonical_folder = std::filesystem::canonical(folder, error);
  if (error) return std::unexpected(error.message());
  Path resolved;
  if (file_metadata(candidate)) {
    resolved = std::filesystem::canonical(candidate, error);
    if (error) return std::unexpected(error.message());
  } else {
    // Missing files are reported per track, once the sheet has been read.
    resolved = canonical_folder / *relative;
  }
  if (!lies_within(canonical_folder, resolved)) {
    return std::unexpected(std::string("CUE FILE resolves outside the image directory"));
  }
  return resolved;
}

// --- TRACK and INDEX

DiscResult<CueTrack> read_track(const std::vector<std::string_view>& word, std::size_t line_number,
                                const std::vector<CueTrack>& tracks, const std::optional<Path>& current_file) {
  if (word.size() != 3) return std::unexpected(fmt::format("Malformed CUE TRACK on line {}", line_number));
  // The limit of 255 only selects the message: 256 is an invalid number, while 100 parses and then
  // fails the range test below.
  const auto number = parse_unsigned(word[1], 255);
  if (!number) return std::unexpected(std::string("Invalid CUE track number"));
  // Numbers must rise strictly through the whole sheet, even across FILE lines, but may leave
  // gaps. The upper limit of 99 also makes the narrowing cast below lossless.
  if (*number < 1 || *number > 99 || (!tracks.empty() && *number <= tracks.back().number)) {
    return std::unexpected(std::string("CUE tracks must have increasing numbers 01\u201399"));
  }
  const std::string mode_name = ascii_upper(word[2]);
  const TrackMode* mode = find_mode(mode_name);
  if (mode == nullptr) return std::unexpected("Unsupported CUE track mode " + mode_name);
  if (!current_file) return std::unexpected(std::string("CUE TRACK appears before FILE"));
  // The track keeps its own copy of the path, because the next FILE line replaces `current_file`.
  return CueTrack{std::nullopt, std::nullopt, mode, *current_file, static_cast<std::uint8_t>(*number)};
}

DiscResult<std::uint64_t> cue_time(std::string_view time) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t colon; (colon = time.find(':', start)) != std::string_view::npos; start = colon + 1) {
    parts.push_back(time.substr(start, colon - start));
  }
  // The piece after the last colon is added here, so two colons give three parts. Empty parts are
  // kept, and parse_unsigned then refuses them: `00:00:` has invalid frames.
  parts.push_back(time.substr(start));
  if (parts.size() != 3) return std::unexpected(std::string("CUE time must be MM:SS:FF"));
  constexpr auto kAny = std::numeric_limits<std::uint64_t>::max();
  const auto minutes = parse_unsigned(parts[0], kAny);
  if (!minutes) return std::unexpected(std::string("Invalid CUE minutes"));
  const auto seconds = parse_unsigned(parts[1], kAny);
  if (!seconds) return std::unexpected(std::string("Invalid CUE seconds"));
  const auto frames = parse_unsigned(parts[2], kAny);
  if (!frames) return std::unexpected(std::string("Invalid CUE frames"));
  // Minutes have no limit of their own; only the overflow checks below bound them.
  if (*seconds > 59 || *frames >= kSectorsPerSecond) {
    return std::unexpected(std::string("CUE seconds/frames exceed CD limits"));
  }
  // Computes (minutes * 60 + seconds) * 75 + frames with each step checked: 01:02:03 becomes 62
  // seconds, then 4650, then sector 4653.
  std::uint64_t sector = 0;
  if (__builtin_mul_overflow(*minutes, 60, &sector) || __builtin_add_overflow(sector, *seconds, &sector) ||
      __builtin_mul_overflow(sector, kSectorsPerSecond, &sector) || __builtin_add_overflow(sector, *frames, &sector)) {
    return std::unexpected(std::string("CUE timestamp overflow"));
  }
  return sector;
}

// Changes only the latest track. The index number is compared as text, so `INDEX 1` is passed over
// and does not count as INDEX 01.
DiscResult<void> read_index(const std::vector<std::string_view>& word, std::vector<CueTrack>& tracks) {
  if (word.size() != 3) return std::unexpected(std::string("Malformed CUE INDEX"));
  if (tracks.empty()) return std::unexpected(std::string("CUE INDEX appears before TRACK"));
  const auto sector = cue_time(word[2]);
  if (!sector) return std::unexpected(sector.error());
  CueTrack& track = tracks.back();
  // Only INDEX 00 and 01 matter; other index points are checked and passed over.
  if (word[1] == "00") {
    if (track.index00) return std::unexpected(std::string("Duplicate INDEX 00"));
    track.index00 = *sector;
  } else if (word[1] == "01") {
    if (track.index01) return std::unexpected(std::string("Duplicate INDEX 01"));
    track.index01 = *sector;
  }
  return {};
}

// Accepted with any arguments. PREGAP and POSTGAP describe silence that is not stored in the BIN,
// so skipping them shifts no sector number.
constexpr std::string_view kIgnoredCommands[] = {"REM",  "TITLE", "PERFORMER", "SONGWRITER", "CATALOG",
                                                 "ISRC", "FLAGS", "PREGAP",    "POSTGAP"};

DiscResult<std::vector<CueTrack>> read_tracks(const Path& sheet, std::string_view text) {
  std::vector<CueTrack> tracks;
  std::optional<Path> current_file;
  std::size_t line_number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Counted before blank lines are skipped, so a message gives the line's real position in the
    // sheet.
    ++line_number;
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);

    line = trim(line);
    const auto word = words(line);
    if (word.empty()) continue;
    const std::string command = ascii_upper(word[0]);
    if (command == "FILE") {
      // The argument is cut from the line rather than taken from `word`, which would lose the
      // spacing inside a file name. The line is trimmed, so the four letters of FILE are exactly
      // its start.
      auto file = resolve_file(sheet, trim(line.substr(4)));
      if (!file) return std::unexpected(file.error());
      current_file = std::move(*file);
    } else if (command == "TRACK") {
      auto track = read_track(word, line_number, tracks, current_file);
      if (!track) return std::unexpected(track.error());
      tracks.push_back(std::move(*track));
    } else if (command == "INDEX") {
      if (auto index = read_index(word, tracks); !index) return std::unexpected(index.error());
    } else if (std::ranges::find(kIgnoredCommands, command) == std::end(kIgnoredCommands)) {
      return std::unexpected("Unsupported CUE command " + command);
    }
  }
  return tracks;
}

// --- Building the tracks

std::string unavailable_note(std::uint8_t number, std::string_view reason) {
  return fmt::format("CD track {:02} unavailable: {}", number, reason);
}

constexpr std::string_view kMissingSectors = "its declared sectors are missing or truncated";

DiscResult<CueSheet> build_tracks(const std::vector<CueTrack>& tracks) {
  // Sector numbers count from the start of the file in one fixed size, so a file with two sizes
  // has no single numbering. The sizes are gathered beforehand, so the first track of such a file
  // already fails.
  std::map<Path, std::set<std::uint64_t>> sector_sizes;
  for (const CueTrack& t : tracks) sector_sizes[t.file].insert(t.mode->sector_size);

  CueSheet sheet;
  std::optional<DataTrack> data_track;
  std::set<Path> files_seen;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const CueTrack& track = tracks[i];
    // Tracks of one file must be neighbours, since a track's end is taken only from the one right
    // after it. Files A, A, B pass; with A, B, A the second insert of A fails.
    if ((i == 0 || tracks[i - 1].file != track.file) && !files_seen.insert(track.file).second) {
      return fail("CUE reuses a FILE non-contiguously; track ranges would overlap");
    }
    if (sector_sizes.at(track.file).size() > 1) {
      return fail("Mixed 2048/2352 sector sizes in one CUE FILE are unsupported");
    }
    const std::uint64_t sector_size = track.mode->sector_size;
    const std::string file_text = track.file.string();

    const auto meta = file_metadata(track.file);
    std::optional<std::string> unavailable;
    if (!meta) {
      unavailable = meta.error().message();
    } else if (meta->type != std::filesystem::file_type::regular) {
      unavailable = qel_render::platform::read_handle::not_regular_file_error().message();
    }
    if (unavailable) {
      // Without its data file the disc is useless, but music can be missing. The `continue` below
      // also skips the index checks, so an audio track with no file may lack INDEX 01.
      if (!track.is_audio()) return fail(fmt::format("CUE data file {} unavailable: {}", file_text, *unavailable));
      sheet.notes.push_back(unavailable_note(track.number, file_text + ": " + *unavailable));
      continue;
    }

    if (!track.index01) return fail(fmt::format("CUE track {} has no INDEX 01", track.number));
    const std::uint64_t start = *track.index01;
    if (track.index00 && *track.index00 > start) return fail("INDEX 00 occurs after INDEX 01");

    std::optional<std::uint64_t> next_start;
    if (i + 1 < tracks.size() && tracks[i + 1].file == track.file) {
      const CueTrack& next = tracks[i + 1];
      // A track stops at the next one's INDEX 00 if there is one, so the pregap belongs to neither
      // track.
      next_start = next.index00 ? next.index00 : next.index01;
      if (!next_start) return fail("Next CUE track has no index");
    }
    const std::uint64_t whole_sectors = meta->size / sector_size;
    const std::uint64_t remainder = meta->size % sector_size;
    // Never goes past the file's whole sectors. With 10 whole sectors and 5 spare bytes, a next
    // track at 8 gives 8 and the spare bytes do not matter; a next track at 11 gives 10 and the
    // track is cut short.
    const std::uint64_t end = next_start ? std::min(whole_sectors, *next_start) : whole_sectors;
    // Whether the file ends before the track was meant to.
    const bool cut_short = next_start ? *next_start > whole_sectors : remainder != 0;

    if (track.is_audio()) {
      if (start >= end || cut_short) {
        sheet.notes.push_back(unavailable_note(track.number, kMissingSectors));
      } else if (track.number >= 2 && track.number <= 11) {
        // A usable audio track with a number outside 2 to 11 is left out without a note.
        sheet.audio_tracks.push_back({track.file, start, end, track.number});
      }
      continue;
    }
    if (start >= end) return fail(fmt::format("CUE data track {} has invalid or out-of-bounds indices", track.number));
    // A data track is refused only if the file also ends in a partial sector. If it holds whole
    // sectors but stops before the next track's start, the track is kept up to the file's end.
    if (remainder != 0 && cut_short) return fail(fmt::format("CUE data file {} has a partial sector", file_text));
    if (data_track) return fail("Disc has multiple data tracks; select a conventional Kalto image");
    data_track = DataTrack{track.file, start, end, sector_size, track.mode->data_offset};
  }

  // Also reached when each audio track was noted as unavailable; this note then follows theirs.
  if (sheet.audio_tracks.empty())
    sheet.notes.emplace_back("Music disabled: the CUE contains no usable CD audio tracks.");
  if (!data_track) return fail("CUE has no supported data track");
  sheet.data_track = std::move(*data_track);
  return sheet;
}

}  // namespace

// The words and lines in read_tracks are views into `text`, but the tracks it returns own their
// paths and outlive it without harm.
DiscResult<CueSheet> parse_cue(const Path& sheet) {
  const auto text = read_sheet_text(sheet);
  if (!text) return std::unexpected(text.error());
  const auto tracks = read_tracks(sheet, *text);
  if (!tracks) return std::unexpected(tracks.error());
  return build_tracks(*tracks);
}

}  // namespace qel_game::setup::disc
