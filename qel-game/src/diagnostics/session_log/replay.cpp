/*
 * Parses replay text into a SessionReplay, and holds the number and button-name helpers that the
 * format rests on. read() loads the whole file and passes it to parse(), which runs a Reader over
 * it once. The Reader checks encoding and header, then takes the lines in turn: run lines are
 * expanded to repeated entries, other one-letter codes are decoded by entry() and controller(),
 * and longer words fill the arguments, environment and display. The first malformed line ends the
 * parse with its line number, and no partial replay is returned.
 */
#include "qel_game/diagnostics/session_log/replay.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <type_traits>

#include "qel_core/utf8.hpp"

namespace qel_game::session_log {

namespace pad = qel_render::window::pad;

namespace {

// The position of a name is the numeric value of its PadButton, and lookups in both directions
// rely on that. Reordering the table or the enum alone would change what a recorded button means,
// and a renamed button can no longer be read from existing files.
constexpr std::array<std::string_view, 20> PAD_BUTTON_NAMES = {
    "South",      "East",         "West",          "North",         "Back",          "Start",          "LeftStick",
    "RightStick", "LeftShoulder", "RightShoulder", "LeftTrigger",   "RightTrigger",  "DPadUp",         "DPadDown",
    "DPadLeft",   "DPadRight",    "LeftStickUp",   "LeftStickDown", "LeftStickLeft", "LeftStickRight",
};

constexpr std::string_view BAD_ENTRY = "bad or unknown entry";

// A fixed set of characters, so that splitting does not depend on the locale, and bytes of
// multi-byte characters are never taken for white space.
bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The words of `text` between runs of white space; at most `N` are kept and
// `count` tells how many there were (up to N + 1, which means "too many").
template <std::size_t N>
struct Words {
  // These are views into the text given to the constructor and are valid only as long as that text
  // is.
  std::array<std::string_view, N> word{};
  std::size_t count = 0;

  explicit Words(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && is_white(text[i])) ++i;
      if (i == text.size()) break;
      std::size_t end = i;
      while (end < text.size() && !is_white(text[end])) ++end;
      // One word too many settles the matter, so the rest is not scanned: with N = 3, a line of
      // five words stops at the fourth with a count of 4.
      if (count == N) {
        count = N + 1;
        return;
      }
      word[count++] = text.substr(i, end - i);
      i = end;
    }
  }
};

std::optional<bool> flag(std::string_view word) {
  if (word == "0") return false;
  if (word == "1") return true;
  return std::nullopt;
}

std::optional<std::uint32_t> hex_u32(std::string_view word) {
  // from_chars accepts no plus sign, so one is removed here. It takes no "0x" prefix either, so
  // "0x201" is refused while "201" gives 513.
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, 16);
  // Trailing characters and values over 32 bits are both refused: "20g" stops early, and
  // "100000000" is out of range.
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::optional<pad::PadButton> pad_button(std::string_view name) {
  for (std::size_t i = 0; i < PAD_BUTTON_NAMES.size(); ++i) {
    if (PAD_BUTTON_NAMES[i] == name) return static_cast<pad::PadButton>(i);
  }
  return std::nullopt;
}

std::optional<ReplayEntry::Value> controller(std::string_view rest) {
  // Room for one word more than the eight of a full state, so a longer line gives a count of 9 or
  // 10 and fails the exact check below.
  const Words<9> w(rest);
  // Only the first word is looked at here, so words after the "-" are ignored.
  if (w.count >= 1 && w.word[0] == "-") return ReplayEntry::Controller{};
  // The kind, six axes and the button mask make eight words for both kinds of controller.
  if (w.count != 8) return std::nullopt;
  std::array<std::int16_t, 6> axes{};
  for (std::size_t i = 0; i < axes.size(); ++i) {
    auto axis = number<std::int16_t>(w.word[1 + i]);
    if (!axis) return std::nullopt;
    axes[i] = *axis;
  }
  auto buttons = hex_u32(w.word[7]);
  if (!buttons) return std::nullopt;
  if (w.word[0] == "joy") return ReplayEntry::Controller{pad::JoystickSnapshot{axes, *buttons}};
  if (w.word[0] != "pad") return std::nullopt;
  pad::PadSnapshot snapshot{axes[0], axes[1], axes[2], axes[3], axes[4], axes[5], {}};
  // Undoes the recorder's packing: the mask 201 is binary 10 0000 0001, which sets buttons 0 and
  // 9. Bits beyond the last button are ignored.
  for (std::size_t i = 0; i < snapshot.buttons.size(); ++i) snapshot.buttons[i] = (*buttons >> i) & 1u;
  return ReplayEntry::Controller{snapshot};
}

// The entry lines that take an exact list of words.
std::optional<ReplayEntry::Value> entry(char code, std::string_view rest) {
  using E = ReplayEntry;
  // Handled first, because a controller line has more words than the three kept below.
  if (code == 'j') return controller(rest);
  const Words<3> w(rest);
  auto exactly = [&](std::size_t n) { return w.count == n; };
  switch (code) {
    case 'k': {
      // A minimum and not an exact count: "1 1500 97 A" has four words and is accepted, as is a
      // line whose key name is missing.
      if (w.count < 3) {
        // The key's name may follow in any number of words; it is not read.
        return std::nullopt;
      }
      auto pressed = flag(w.word[0]);
      auto offset = number<std::uint32_t>(w.word[1]);
      auto key = number<std::int32_t>(w.word[2]);
      if (!pressed || !offset || !key) return std::nullopt;
      return E::Key{*key, *pressed, *offset};
    }
    case 'm': {
      if (!exactly(2)) return std::nullopt;
      auto x = number<std::int32_t>(w.word[0]);
      auto y = number<std::int32_t>(w.word[1]);
      if (!x || !y) return std::nullopt;
      return E::MouseMotion{*x, *y};
    }
    case 'b': {
      if (!exactly(2)) return std::nullopt;
      auto pressed = flag(w.word[0]);
      auto button = number<std::uint8_t>(w.word[1]);
      if (!pressed || !button) return std::nullopt;
      // Numbers outside 1 to 5 become 0, so 7 is read as 0. A number that does not fit in 8 bits,
      // such as 300, has already refused the line.
      return E::MouseButton{static_cast<std::uint8_t>(*button >= 1 && *button <= 5 ? *button : 0), *pressed};
    }
    case 'w': {
      if (!exactly(1)) return std::nullopt;
      auto amount = number<std::int32_t>(w.word[0]);
      if (!amount) return std::nullopt;
      return E::MouseWheel{*amount};
    }
    case 'p': {
      if (!exactly(2)) return std::nullopt;
      auto pressed = flag(w.word[0]);
      auto button = pad_button(w.word[1]);
      if (!pressed || !button) return std::nullopt;
      return E::PadButton{*button, *pressed};
    }
    case 'f':
    case 'c': {
      if (!exactly(1)) return std::nullopt;
      auto on = flag(w.word[0]);
      if (!on) return std::nullopt;
      if (code == 'f') return E::Focus{*on};
      return E::CardDue{*on};
    }
    case 'r': {
      if (!exactly(2)) return std::nullopt;
      auto width = number<std::uint32_t>(w.word[0]);
      auto height = number<std::uint32_t>(w.word[1]);
      if (!width || !height) return std::nullopt;
      return E::Resize{*width, *height};
    }
    case 'q':
      if (!exactly(0)) return std::nullopt;
      return E::Quit{};
    case 't': {
      if (!exactly(1)) return std::nullopt;
      auto us = number<std::uint32_t>(w.word[0]);
      if (!us) return std::nullopt;
      return E::CardDelta{*us};
    }
    default:
      return std::nullopt;
  }
}

// A reader for one pass: run() moves the result out, so it is called once. The text is only viewed
// and must outlive the reader, while the replay it returns owns copies of its strings.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::expected<SessionReplay, std::string> run() {
    if (!qel_core::is_utf8(text_)) return std::unexpected(std::string("the replay is not UTF-8 text"));
    std::string_view first = next_line();
    while (!first.empty() && is_white(first.back())) first.remove_suffix(1);
    // White space after the header is forgiven, but nothing before it is, so the file has to begin
    // with the header's own bytes.
    if (first != REPLAY_HEADER) return std::unexpected(std::string("not a qel-game session replay"));
    // Most lines add one entry; a guess that saves the vector's regrowth.
    replay_.entries.reserve(static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n')));
    // done_ is what ends the loop. A text with the header alone and no line feed sets it on the
    // first line, and the body never runs.
    while (pos_ <= text_.size() && !done_) {
      std::string_view line = next_line();
      if (auto failure = take(line)) return std::unexpected(fmt::format("replay line {}: {}", line_, *failure));
    }
    return std::move(replay_);
  }

 private:
  std::string_view next_line() {
    ++line_;
    const std::size_t end = text_.find('\n', pos_);
    std::string_view line;
    // The rest of the text is the last line. After a closing line feed that rest is empty, and
    // take() passes over it.
    if (end == std::string_view::npos) {
      line = text_.substr(pos_);
      done_ = true;
      pos_ = text_.size();
    } else {
      line = text_.substr(pos_, end - pos_);
      pos_ = end + 1;
    }
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  // Takes one line after the header; the message when it is malformed.
  std::optional<std::string_view> take(std::string_view line) {
    // Blank lines are skipped anywhere after the header, though they still count in the line
    // numbers.
    if (line.empty()) return std::nullopt;
    const std::size_t space = line.find(' ');
    // Without a space, find gives npos and substr returns the whole line, so "q" is a code with an
    // empty rest.
    const std::string_view code = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (code.size() == 1) {
      switch (code[0]) {
        case 's':
        case 'i':
          return runs(code[0], rest);
        case 'x':
          // The text is kept as it stands, inner spaces included. Reading goes on after it, so
          // later lines are still taken.
          replay_.entries.push_back({ReplayEntry::End{std::string(rest)}});
          return std::nullopt;
        default: {
          auto value = entry(code[0], rest);
          if (!value) return BAD_ENTRY;
          replay_.entries.push_back({std::move(*value)});
          return std::nullopt;
        }
      }
    }
    if (code == "args") {
      // With exceptions turned off, broken JSON gives a discarded value. That is not an array, so
      // the next check covers it too.
      auto doc = nlohmann::json::parse(rest, nullptr, false);
      if (!doc.is_array()) return "bad argument list";
      std::vector<std::string> args;
      for (const auto& arg : doc) {
        if (!arg.is_string()) return "bad argument list";
        args.push_back(arg.get<std::string>());
      }
      // Stored only once each element has proved to be a string. A later "args" line replaces an
      // earlier one, while "env" lines add up.
      replay_.args = std::move(args);
      return std::nullopt;
    }
    if (code == "env") {
      // Only the first space separates, so a value may hold spaces or be empty, but the space
      // after the name must be there.
      const std::size_t split = rest.find(' ');
      if (split == std::string_view::npos) return "bad variable";
      replay_.env.emplace_back(std::string(rest.substr(0, split)), std::string(rest.substr(split + 1)));
      return std::nullopt;
    }
    if (code == "display") {
      // "640x480" splits at the x into 640 and 480. number() allows no white space, so "640 x 480"
      // is refused.
      const std::size_t x = rest.find('x');
      if (x == std::string_view::npos) return "bad display";
      auto width = number<std::uint32_t>(rest.substr(0, x));
      auto height = number<std::uint32_t>(rest.substr(x + 1));
      if (!width || !height) return "bad display";
      replay_.display = std::pair{*width, *height};
      return std::nullopt;
    }
    return BAD_ENTRY;
  }

  // "s" and "i": a value and an optional repeat count, split at single spaces.
  std::optional<std::string_view> runs(char code, std::string_view rest) {
    const std::size_t split = rest.find(' ');
    // An empty rest arrives here as an empty word and is refused as a bad value.
    auto value = number<std::uint64_t>(rest.substr(0, split));
    if (!value) return "bad value";
    std::uint64_t count = 1;
    if (split != std::string_view::npos) {
      std::string_view tail = rest.substr(split + 1);
      // Only the text up to the next space is read as the count, and anything after it is ignored.
      // Two spaces in a row leave an empty count, which is refused.
      auto parsed = number<std::uint64_t>(tail.substr(0, tail.find(' ')));
      if (!parsed) return "bad repeat count";
      count = *parsed;
    }
    // The limit is checked against the room left: with 4,499,999 entries held, a count of 2 is
    // refused. Single-entry lines are not limited and may carry the list past the maximum, so the
    // min keeps the unsigned subtraction from wrapping to a huge allowance.
    const ReplayEntry entry =
        code == 's' ? ReplayEntry{ReplayEntry::Frame{*value}} : ReplayEntry{ReplayEntry::IntroFrame{*value}};
    // A count far beyond any recording is refused rather than tried.
    if (count > MAX_ENTRIES - std::min<std::uint64_t>(MAX_ENTRIES, replay_.entries.size())) return "bad repeat count";
    // The check above bounds the count by MAX_ENTRIES, so the cast loses nothing. A count of 0
    // adds no entry.
    replay_.entries.insert(replay_.entries.end(), static_cast<std::size_t>(count), entry);
    return std::nullopt;
  }

  // Ten hours of frames at 125 a second: a few hundred megabytes of entries
  // at most, however few bytes of text ask for them.
  static constexpr std::uint64_t MAX_ENTRIES = 4'500'000;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 0;
  bool done_ = false;
  SessionReplay replay_;
};

}  // namespace

// Strips the sign by hand, because from_chars takes no plus, and then insists on a digit. That is
// what refuses "+-5": after the plus is gone, from_chars alone would read -5 for a signed type.
template <typename T>
std::optional<T> number(std::optional<std::string_view> word) {
  if (!word) return std::nullopt;
  std::string_view digits = *word;
  bool negative = false;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  } else if (std::is_signed_v<T> && digits.starts_with('-')) {
    digits.remove_prefix(1);
    negative = true;
  }
  // A second sign is not a digit; whatever else stops the reading short
  // fails the end check below.
  if (digits.empty() || digits[0] < '0' || digits[0] > '9') return std::nullopt;
  // Read with the sign, so that the type's lowest value fits.
  const char* first = negative ? digits.data() - 1 : digits.data();
  // The pointer steps back onto the minus just removed. Reading "-32768" as 32768 first and
  // negating it later would overflow a 16-bit type.
  T value{};
  const auto [end, ec] = std::from_chars(first, digits.data() + digits.size(), value);
  // "12x" converts without an error but stops before the x, so the end has to be checked as well
  // as the error code.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The template's body is visible only in this file, so every type used elsewhere needs a line here
// and an extern declaration in the header.
template std::optional<std::int32_t> number<std::int32_t>(std::optional<std::string_view>);
template std::optional<std::uint32_t> number<std::uint32_t>(std::optional<std::string_view>);
template std::optional<std::int16_t> number<std::int16_t>(std::optional<std::string_view>);
template std::optional<std::uint64_t> number<std::uint64_t>(std::optional<std::string_view>);
template std::optional<std::uint8_t> number<std::uint8_t>(std::optional<std::string_view>);

std::string_view pad_button_name(pad::PadButton button) {
  // at() throws for a value outside the table instead of reading past it.
  return PAD_BUTTON_NAMES.at(static_cast<std::size_t>(button));
}

std::expected<SessionReplay, std::string> SessionReplay::parse(std::string_view text) { return Reader(text).run(); }

std::expected<std::string, std::string> read_text(const Path& path) {
  // Binary mode keeps the bytes as stored, and the smart pointer closes the file on each way out.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::unexpected(std::generic_category().message(errno));
  std::string text;
  std::array<char, 65536> chunk;
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    text.append(chunk.data(), got);
    // A short read means either the end or a failure, and ferror tells which. A file of exactly
    // 65536 bytes takes a second read that returns 0.
    if (got < chunk.size()) {
      if (std::ferror(file.get())) return std::unexpected(std::generic_category().message(errno));
      break;
    }
  }
  return text;
}

// A system error passes through unchanged, without a line number, because no line has been read
// yet.
std::expected<SessionReplay, std::string> SessionReplay::read(const Path& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse(*text);
}

}  // namespace qel_game::session_log
