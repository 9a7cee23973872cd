// The registry on this platform: the current user's settings keys kept as one JSON
// document, replaced atomically on every change:
//
//   {
//     "port": {
//       "Sound On": {"type": "REG_DWORD", "data": 15},
//       ...
//     },
//     "first_release": {
//       "Save Path": {"type": "REG_SZ", "data": "C:\\Games\\Saves"}
//     }
//   }
//
// A value may also be given as raw bytes, {"type": 3, "bytes": [1, 2]}, which
// is how values are written back that have no plainer form.
#include <nlohmann/json.hpp>

#include "qel_core/json_guard.hpp"
#include "qel_render/platform/atomic_file.hpp"
#include "qel_render/platform/registry.hpp"
#include "qel_render/platform/user_dirs.hpp"

namespace qel_render::platform::registry {

namespace {

using nlohmann::json;

// These names are part of the stored format; changing one would hide the values already saved
// under it.
const char* key_name(Key key) { return key == Key::Port ? "port" : "first_release"; }

struct TypeName {
  std::uint32_t type;
  const char* name;
};
// Read in both directions: parse_type() turns names into numbers, encode_value() numbers into
// names.
constexpr TypeName TYPE_NAMES[] = {{REG_SZ, "REG_SZ"}, {REG_BINARY, "REG_BINARY"}, {REG_DWORD, "REG_DWORD"}};

// Accepts a name from the table or a plain number, so "REG_BINARY" and 3 mean the same. Negative,
// fractional and too large numbers and unknown names give nothing.
std::optional<std::uint32_t> parse_type(const json& j) {
  if (j.is_number_unsigned() && j.get<std::uint64_t>() <= UINT32_MAX)
    return static_cast<std::uint32_t>(j.get<std::uint64_t>());
  if (j.is_string())
    for (const auto& t : TYPE_NAMES)
      if (j.get_ref<const std::string&>() == t.name) return t.type;
  return std::nullopt;
}

// The text of a REG_SZ value when writing it as text gives the same bytes back.
std::optional<std::string> sz_text(const Value& v) {
  // Two bytes make a unit, and the smallest text is the zero unit alone.
  if (v.type != REG_SZ || v.data.size() % 2 != 0 || v.data.size() < 2) return std::nullopt;
  std::vector<std::uint16_t> units(v.data.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<std::uint16_t>(v.data[2 * i] | (v.data[2 * i + 1] << 8));
  // Exactly one zero, at the end, is allowed. Text without it, or with a zero inside, is stored as
  // bytes instead.
  if (units.back() != 0) return std::nullopt;
  units.pop_back();
  for (auto u : units)
    if (u == 0) return std::nullopt;
  std::string text = narrow(units);
  // narrow() replaces a lone surrogate with U+FFFD, which would not turn back into the same bytes.
  // Comparing the round trip catches that.
  if (Value::sz(text) != v) return std::nullopt;
  return text;
}

std::optional<Value> parse_value(const json& j) {
  if (!j.is_object()) return std::nullopt;
  auto type = j.find("type");
  if (type == j.end()) return std::nullopt;
  auto t = parse_type(*type);
  if (!t) return std::nullopt;
  Value v;
  // "data" wins when both fields are present. A number becomes four bytes and a string UTF-16
  // text, whatever type is declared.
  if (auto data = j.find("data"); data != j.end()) {
    if (data->is_number_unsigned() && data->get<std::uint64_t>() <= UINT32_MAX) {
      v = Value::dword(static_cast<std::uint32_t>(data->get<std::uint64_t>()));
    } else if (data->is_string()) {
      v = Value::sz(data->get_ref<const std::string&>());
    } else {
      return std::nullopt;
    }
  } else if (auto bytes = j.find("bytes"); bytes != j.end() && bytes->is_array()) {
    for (const auto& b : *bytes) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::nullopt;
      v.data.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
  } else {
    return std::nullopt;
  }
  // Set last, because dword() and sz() bring their own type: {"type": "REG_BINARY", "data": 15}
  // ends as REG_BINARY with the bytes 15, 0, 0, 0.
  v.type = *t;
  return v;
}

json encode_value(const Value& v) {
  // A type without a name in the table stays a number, which parse_type() reads back.
  json type = v.type;
  for (const auto& t : TYPE_NAMES)
    if (t.type == v.type) type = t.name;
  // The top byte is widened to unsigned first: shifted as an int, 0x80 or more would reach the
  // sign bit. It also makes the whole result unsigned, the kind of number parse_value() accepts. A
  // REG_DWORD of another length is written as bytes.
  if (v.type == REG_DWORD && v.data.size() == 4)
    return {{"type", type},
            {"data", v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (std::uint32_t{v.data[3]} << 24)}};
  if (auto text = sz_text(v)) return {{"type", type}, {"data", *text}};
  return {{"type", type}, {"bytes", v.data}};
}

// Missing and Broken are kept apart because set_values() starts afresh for the first but sets the
// old file aside for the second.
enum class Read { Missing, Broken, Ok };

Read read_document(const std::filesystem::path& file, json& doc) {
  auto text = atomic_file::read_whole(file);
  if (!text) return text.error() == std::errc::no_such_file_or_directory ? Read::Missing : Read::Broken;
  // The store is written back whole, which walks it recursively: a store
  // nested deeper than any the system writes counts as broken.
  if (qel_core::json_guard::too_deep(*text, qel_core::json_guard::MAX_DEPTH)) return Read::Broken;
  // With exceptions off, bad JSON yields a discarded value, which is not an object. So `doc` may
  // hold something unusable after Broken, and after Missing it is untouched.
  doc = json::parse(*text, nullptr, false);
  return doc.is_object() ? Read::Ok : Read::Broken;
}

}  // namespace

Value Value::dword(std::uint32_t v) {
  return {REG_DWORD,
          {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
           static_cast<std::uint8_t>(v >> 24)}};
}

Value Value::sz(std::string_view utf8) {
  Value v{REG_SZ, {}};
  // wide() supplies the closing zero unit, so empty text becomes two zero bytes.
  for (std::uint16_t unit : wide(utf8)) {
    v.data.push_back(static_cast<std::uint8_t>(unit));
    v.data.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return v;
}

std::vector<std::uint16_t> wide(std::string_view text) {
  std::vector<std::uint16_t> out;
  constexpr std::uint32_t REPLACEMENT = 0xFFFD;
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    std::uint32_t lead = byte(i);
    // The lead byte's high bits give the sequence length; 0 marks a continuation byte or another
    // byte that cannot start one.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    std::uint32_t c = REPLACEMENT;
    if (length == 1) {
      c = lead;
    } else if (length > 1 && i + length <= text.size()) {
      // The mask keeps the lead's payload bits. For C3 A9 it is 0x1F, leaving 3, and (3 << 6) |
      // 0x29 gives 0xE9.
      std::uint32_t value = lead & (0x7F >> length);
      bool ok = true;
      for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) ok = false;
        value = (value << 6) | (byte(i + k) & 0x3F);
      }
      constexpr std::uint32_t MIN_FOR_LENGTH[] = {0, 0, 0x80, 0x800, 0x10000};
      // Rejects overlong forms, values past Unicode's end and encoded surrogates: C0 80 decodes to
      // 0, below the 0x80 that two bytes require. Only the lead is then skipped, so those two
      // bytes become two replacement characters.
      if (ok && value >= MIN_FOR_LENGTH[length] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF))
        c = value;
      else
        length = 1;
    } else {
      length = 1;
    }
    i += length;
    // U+1F600 less 0x10000 is 0xF600; its upper bits, 0x3D, give D83D and its lower ten, 0x200,
    // give DE00.
    if (c >= 0x10000) {
      out.push_back(static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<std::uint16_t>(c));
    }
  }
  out.push_back(0);
  return out;
}

// A zero unit is converted like any other, so a caller that wants no terminator in the text
// removes it first, as sz_text() does.
std::string narrow(std::span<const std::uint16_t> units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t c = units[i];
    // A valid pair is joined and the extra step of `i` consumes its second half: D83D DE00 becomes
    // 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    else if (c >= 0xD800 && c <= 0xDFFF)
      c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

Hive Hive::current_user() {
  auto folder = user_dirs::config_dir();
  // Without a configuration folder the path is empty; open() then finds nothing and set_values()
  // fails.
  return Hive(folder ? *folder / "registry.json" : std::filesystem::path());
}

std::optional<Values> Hive::open(Key key) const {
  json doc;
  if (file_.empty() || read_document(file_, doc) != Read::Ok) return std::nullopt;
  auto found = doc.find(key_name(key));
  if (found == doc.end() || !found->is_object()) return std::nullopt;
  Values values;
  // An entry that cannot be parsed is left out, and the others are still returned.
  for (const auto& [name, entry] : found->items())
    if (auto v = parse_value(entry)) values.emplace(name, std::move(*v));
  return values;
}

std::expected<void, std::error_code> Hive::set_values(Key key,
                                                      std::span<const std::pair<std::string, Value>> values) const {
  if (file_.empty()) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  if (error) return std::unexpected(error);

  json doc = json::object();
  // The change is made to the whole document, which is then written back, so other keys and values
  // survive. A missing file leaves the empty object from above.
  if (read_document(file_, doc) == Read::Broken) {
    atomic_file::set_aside_broken(file_);
    doc = json::object();
  }
  // Indexing adds a missing key as null, which the next line turns into an object, as it does any
  // other wrong kind.
  json& entries = doc[key_name(key)];
  if (!entries.is_object()) entries = json::object();
  for (const auto& [name, value] : values) entries[name] = encode_value(value);

  std::string text;
  try {
    // dump throws on strings that are not valid UTF-8, such as a bad value name. That happens
    // before replace(), so no partial document is written.
    text = doc.dump(2);
  } catch (const json::exception&) {
    return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  }
  text += '\n';
  return atomic_file::replace(file_, text);
}

}  // namespace qel_render::platform::registry
