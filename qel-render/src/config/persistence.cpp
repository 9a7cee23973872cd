/*
 * Loads a GameConfig from several settings sources and writes settings back as two JSON files.
 * Reading goes from text through json::parse to a Value tree, then for records through tables of
 * Field entries that read_record matches against objects or arrays. load_from_sources lays the
 * sources over each other in a fixed order and leaves a snapshot in the config, which
 * native_to_save uses to keep unchanged values as they were stored. NativeSettings holds coarse
 * integers, so PortPreferences carries what they cannot express and is applied after them.
 */
#include "qel_render/config/persistence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <type_traits>

#include "qel_formats/fixed_math.hpp"
#include "qel_render/config.hpp"
#include "qel_render/platform/atomic_file.hpp"

namespace qel_render::config {

namespace {

using json::Value;
using Type = Value::Type;

// The position of a name is the numeric value of its enumerator, here and in the tables below:
// read_into casts the index to the enumeration and spelling indexes with the value. A new
// enumerator needs its name at the same position.
constexpr std::string_view RENDERER_NAMES[] = {"auto", "opengl", "software", "wgpu"};
constexpr std::string_view WINDOW_MODE_NAMES[] = {"window", "full_screen", "borderless"};
constexpr std::string_view SCALING_NAMES[] = {"native", "four_three", "stretched"};
constexpr std::string_view DETAIL_NAMES[] = {"low", "high"};
constexpr std::string_view DIFFICULTY_NAMES[] = {"easy", "medium", "hard"};
constexpr std::string_view LAYOUT_NAMES[] = {"pc_original", "console_original", "remastered"};

// An enumeration without a specialization gets this empty list, so read_into refuses any string
// for it.
template <class E>
constexpr std::span<const std::string_view> SPELLINGS{};
template <>
constexpr std::span<const std::string_view> SPELLINGS<RendererChoice> = RENDERER_NAMES;
template <>
constexpr std::span<const std::string_view> SPELLINGS<WindowMode> = WINDOW_MODE_NAMES;
template <>
constexpr std::span<const std::string_view> SPELLINGS<ImageScaling> = SCALING_NAMES;
template <>
constexpr std::span<const std::string_view> SPELLINGS<ArtDetail> = DETAIL_NAMES;
template <>
constexpr std::span<const std::string_view> SPELLINGS<Difficulty> = DIFFICULTY_NAMES;
template <>
constexpr std::span<const std::string_view> SPELLINGS<ControllerLayout> = LAYOUT_NAMES;

template <class E>
std::string_view spelling(E value) {
  // Not bounds-checked: a value outside the declared enumerators would read past the table.
  return SPELLINGS<E>[static_cast<std::size_t>(value)];
}

// An enumeration is its spelling in a string, or an object whose single key is
// the spelling with a null value.
template <class E>
bool read_into(const Value& v, E& out) requires std::is_enum_v<E> {
  const std::string* name = nullptr;
  if (v.type == Type::String)
    name = &v.string;
  else if (v.type == Type::Object && v.members.size() == 1 && v.members[0].value.type == Type::Null)
    name = &v.members[0].key;
  if (name == nullptr) return false;
  auto names = SPELLINGS<E>;
  auto found = std::find(names.begin(), names.end(), *name);
  if (found == names.end()) return false;
  // "full_screen" stands at index 1, which is WindowMode::FullScreen. A failed read returns
  // earlier and leaves out as it was.
  out = static_cast<E>(found - names.begin());
  return true;
}

bool read_into(const Value& v, bool& out) {
  if (v.type != Type::Bool) return false;
  out = v.boolean;
  return true;
}

bool read_into(const Value& v, std::uint32_t& out) {
  // Negative numbers arrive as Signed and 1.0 as Float, so both are refused, as is 4294967296;
  // nothing is wrapped or rounded to fit.
  if (v.type != Type::Unsigned || v.unsigned_value > UINT32_MAX) return false;
  out = static_cast<std::uint32_t>(v.unsigned_value);
  return true;
}

bool read_into(const Value& v, std::uint8_t& out) {
  if (v.type != Type::Unsigned || v.unsigned_value > UINT8_MAX) return false;
  out = static_cast<std::uint8_t>(v.unsigned_value);
  return true;
}

bool read_into(const Value& v, float& out) {
  // A whole number is taken as well, so a volume may be written as 1 instead of 1.0. The range is
  // not checked here.
  switch (v.type) {
    case Type::Signed:
      out = static_cast<float>(v.signed_value);
      return true;
    case Type::Unsigned:
      out = static_cast<float>(v.unsigned_value);
      return true;
    case Type::Float:
      out = qel_formats::fixed_math::narrow_to_f32(v.float_value);
      return true;
    default:
      return false;
  }
}

// One field of a record in JSON. `alias` is a second key naming the same field.
template <class T>
struct Field {
  std::string_view key;
  std::string_view alias;
  bool required;
  // A plain function pointer, which a lambda without captures converts to; that lets the field
  // tables be constexpr.
  bool (*read)(const Value&, T&);
};

// A record is an object with its fields by key (unknown keys ignored, a known
// field given twice rejected), or an array with its fields in order (missing
// trailing fields take their defaults). Required fields must be present.
template <class T, std::size_t N>
bool read_record(const Value& v, const Field<T> (&fields)[N], T& out) {
  // Marks fields by table index, which key and alias share: an object with both "display" and
  // "fullscreen" counts as giving the field twice. On failure out may be partly filled, so the
  // callers drop it.
  std::array<bool, N> seen{};
  if (v.type == Type::Array) {
    if (v.items.size() > N) return false;
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      // Items are matched by position, so the order of a table is part of the file format: moving
      // a field, or inserting one in the middle, changes what existing arrays mean.
      if (!fields[i].read(v.items[i], out)) return false;
      seen[i] = true;
    }
  } else if (v.type == Type::Object) {
    for (const auto& member : v.members) {
      auto field = std::find_if(std::begin(fields), std::end(fields), [&](const Field<T>& f) {
        return member.key == f.key || (!f.alias.empty() && member.key == f.alias);
      });
      if (field == std::end(fields)) continue;
      auto i = static_cast<std::size_t>(field - std::begin(fields));
      if (seen[i] || !field->read(member.value, out)) return false;
      seen[i] = true;
    }
  } else {
    return false;
  }
  // Short arrays are caught here too: ["auto", 1024] fails as a GameConfig for want of a height.
  for (std::size_t i = 0; i < N; ++i)
    if (fields[i].required && !seen[i]) return false;
  return true;
}

constexpr Field<PortFixes> FIXES_FIELDS[] = {
    {"beam_commands", {}, false, [](const Value& v, PortFixes& f) { return read_into(v, f.beam_commands); }},
};

// Has to stand before the tables below, whose lambdas look read_into up where they are written.
bool read_into(const Value& v, PortFixes& out) { return read_record(v, FIXES_FIELDS, out); }

// Declares a field read by read_into under its own name.
#define QEL_FIELD(Record, name, required)                                               \
  Field<Record> {                                                                       \
#name, {}, required, [](const Value& v, Record& r) { return read_into(v, r.name); } \
  }

// display and self_righting have readers of their own because each accepts more than one JSON
// type.
constexpr Field<GameConfig> GAME_CONFIG_FIELDS[] = {
    QEL_FIELD(GameConfig, renderer, true),
    QEL_FIELD(GameConfig, width, true),
    QEL_FIELD(GameConfig, height, true),
    {"display", "fullscreen", false,
     [](const Value& v, GameConfig& c) {
       auto mode = deserialize_display(v);
       if (mode) c.display = *mode;
       return mode.has_value();
     }},
    QEL_FIELD(GameConfig, scaling, false),
    QEL_FIELD(GameConfig, bilinear_filtering, false),
    QEL_FIELD(GameConfig, sound_enabled, false),
    QEL_FIELD(GameConfig, ambient_enabled, false),
    QEL_FIELD(GameConfig, music_volume, false),
    QEL_FIELD(GameConfig, sfx_volume, false),
    QEL_FIELD(GameConfig, sensitivity, false),
    {"self_righting",
     {},
     false,
     [](const Value& v, GameConfig& c) {
       auto value = deserialize_self_righting(v);
       if (value) c.self_righting = *value;
       return value.has_value();
     }},
    QEL_FIELD(GameConfig, joystick_mode, false),
    QEL_FIELD(GameConfig, absolute_mode, false),
    QEL_FIELD(GameConfig, active_camera, false),
    QEL_FIELD(GameConfig, targetter, false),
    QEL_FIELD(GameConfig, hud, false),
    QEL_FIELD(GameConfig, language, false),
    QEL_FIELD(GameConfig, controller_layout, false),
    QEL_FIELD(GameConfig, fixes, false),
    QEL_FIELD(GameConfig, difficulty, false),
    QEL_FIELD(GameConfig, detail, false),
};

using persistence::PortPreferences;

// The keys have to match those that to_json writes for PortPreferences. Unknown keys are ignored,
// so an optional field renamed on one side would load as its default without an error.
constexpr Field<PortPreferences> PORT_FIELDS[] = {
    QEL_FIELD(PortPreferences, renderer, true),    QEL_FIELD(PortPreferences, width, true),
    QEL_FIELD(PortPreferences, height, true),      QEL_FIELD(PortPreferences, borderless, false),
    QEL_FIELD(PortPreferences, scaling, false),    QEL_FIELD(PortPreferences, detail, false),
    QEL_FIELD(PortPreferences, difficulty, false), QEL_FIELD(PortPreferences, controller_layout, false),
    QEL_FIELD(PortPreferences, fixes, false),
};

#undef QEL_FIELD

}  // namespace

std::optional<WindowMode> deserialize_display(const Value& value) {
  // Three forms are taken: true for full screen and false for a window, an index (2 is Borderless,
  // 3 gives nothing), or the spelling. The bound keeps the cast on a declared enumerator.
  if (value.type == Type::Bool) return value.boolean ? WindowMode::FullScreen : WindowMode::Window;
  if (value.type == Type::Unsigned) {
    if (value.unsigned_value >= std::size(WINDOW_MODE_NAMES)) return std::nullopt;
    return static_cast<WindowMode>(value.unsigned_value);
  }
  WindowMode mode{};
  if (!read_into(value, mode)) return std::nullopt;
  return mode;
}

std::optional<std::uint8_t> deserialize_self_righting(const Value& value) {
  if (value.type == Type::Bool) return value.boolean ? 1 : 0;
  // The 8-bit read comes before the cap: 200 becomes 15, but 256 does not fit and gives nothing.
  std::uint8_t v = 0;
  if (!read_into(value, v)) return std::nullopt;
  return std::min<std::uint8_t>(v, 15);
}

namespace persistence {

namespace {

std::uint32_t capped_fraction_of_15(float fraction) {
  // std::clamp passes NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(fraction)) return 0;
  // 0.5 becomes 7.5 and rounds to 8, which fifteenths turns into about 0.533: a fraction that goes
  // through the native values comes back as the nearest fifteenth.
  return static_cast<std::uint32_t>(std::round(std::clamp(fraction, 0.0f, 1.0f) * 15.0f));
}

float fifteenths(std::uint32_t v) { return static_cast<float>(std::min<std::uint32_t>(v, 15)) / 15.0f; }

std::uint32_t flag(bool on) { return on ? 1 : 0; }

// Drops the reason for a failure: to the loader a missing file and an unreadable one are both just
// absent.
std::optional<std::string> read_text(const std::filesystem::path& file) {
  auto text = platform::atomic_file::read_whole(file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

template <class T>
std::optional<T> read_file(const std::filesystem::path& file, std::optional<T> (*parse)(std::string_view)) {
  auto text = read_text(file);
  if (!text) return std::nullopt;
  return parse(*text);
}

// A settings file that is present but unusable would silently become defaults
// at this save; keep the user's text aside first.
template <class T>
void keep_broken_file(const std::filesystem::path& file, std::optional<T> (*parse)(std::string_view)) {
  // A missing file has nothing to keep, and one that parses needs no copy; one that exists but
  // cannot be read is set aside as well. Pass the parser the loader uses for this file, so that
  // both agree on what is usable.
  auto text = platform::atomic_file::read_whole(file);
  if (!text && text.error() == std::errc::no_such_file_or_directory) return;
  if (text && parse(*text)) return;
  platform::atomic_file::set_aside_broken(file);
}

std::expected<void, std::error_code> write_json(const std::filesystem::path& target, std::optional<std::string> text) {
  // No text means a key was not valid UTF-8; this is reported before the target is touched.
  if (!text) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  // The counter gives each call a different number for its temporary path. Relaxed order is
  // enough, as nothing else is synchronised through it.
  auto temp = platform::atomic_file::temp_path(target, ATOMIC_JSON_NEXT.fetch_add(1, std::memory_order_relaxed));
  return platform::atomic_file::replace(target, *text, temp);
}

}  // namespace

std::uint32_t retail_default(std::string_view key) {
  for (const auto& v : RETAIL_VALUES)
    if (v.key == key) return v.default_value;
  return 0;
}

NativeSettings::NativeSettings() {
  for (const auto& v : RETAIL_VALUES) values.emplace(v.key, v.default_value);
}

// A key absent from values reads as its default, and one that RETAIL_VALUES does not list as 0.
std::uint32_t NativeSettings::get(std::string_view key) const {
  auto found = values.find(key);
  return found != values.end() ? found->second : retail_default(key);
}

void NativeSettings::set(std::string_view key, std::uint32_t value) {
  // emplace leaves an existing entry as it is, so overwriting needs its own branch.
  auto found = values.find(key);
  if (found != values.end())
    found->second = value;
  else
    values.emplace(key, value);
}

void NativeSettings::apply(GameConfig& c) const {
  // One number is both switch and volume: 0 turns the sound off, 1 to 15 give the volume in
  // fifteenths, and larger ones count as 15. "Ambient On" does the same for music_volume.
  std::uint32_t sound = get("Sound On");
  c.sound_enabled = sound != 0;
  c.sfx_volume = fifteenths(sound);
  std::uint32_t ambient = get("Ambient On");
  c.ambient_enabled = ambient != 0;
  c.music_volume = fifteenths(ambient);
  c.joystick_mode = get("Joystick Mode") != 0 ? 1 : 0;
  std::uint32_t resolution = get("Resolution");
  // A value beyond the table keeps the size c already has, though the detail below still becomes
  // High.
  if (resolution < std::size(RETAIL_RESOLUTIONS)) {
    c.width = RETAIL_RESOLUTIONS[resolution].width;
    c.height = RETAIL_RESOLUTIONS[resolution].height;
  }
  c.detail = resolution != 0 ? ArtDetail::High : ArtDetail::Low;
  // Just two outcomes, as with "Full Screen" below: Auto, Wgpu and Borderless cannot be told from
  // these values, so PortPreferences::apply has to follow to put them back.
  c.renderer = get("Renderer") == 0 ? RendererChoice::Software : RendererChoice::OpenGl;
  c.bilinear_filtering = get("Bilinear Filtering") != 0;
  c.display = get("Full Screen") != 0 ? WindowMode::FullScreen : WindowMode::Window;
  c.self_righting = static_cast<std::uint8_t>(std::min<std::uint32_t>(get("Self Righting"), 15));
  c.absolute_mode = get("Full Analogue") != 0;
  c.sensitivity = fifteenths(get("Sensitivity"));
  c.active_camera = static_cast<std::uint8_t>(std::min<std::uint32_t>(get("Camera"), 10));
  c.targetter = get("Targetter") != 0;
  c.hud = get("HUD") != 0;
  // The cap keeps the cast from wrapping: 256 would otherwise turn into 0.
  c.language = static_cast<std::uint8_t>(std::min<std::uint32_t>(get("Language"), 255));
}

NativeSettings NativeSettings::from_config(const GameConfig& c) {
  NativeSettings n;
  n.set("Sound On", c.sound_enabled ? capped_fraction_of_15(c.sfx_volume) : 0);
  n.set("Ambient On", c.ambient_enabled ? capped_fraction_of_15(c.music_volume) : 0);
  n.set("Joystick Mode", flag(c.joystick_mode != 0));
  n.set("Game type", 0);
  // Low detail gives 0 at whatever size. Otherwise both sides must reach a step: 1280 x 720 is
  // wide enough for 3 but too low, so it gets 2.
  std::uint32_t resolution = 0;
  if (c.detail != ArtDetail::Low) {
    // A borderless window fills the desktop, so the desktop is the size it runs at.
    display::Resolution size{c.width, c.height};
    if (c.display == WindowMode::Borderless && c.desktop) size = *c.desktop;
    if (size.width >= 1024 && size.height >= 768)
      resolution = 3;
    else if (size.width >= 800 && size.height >= 600)
      resolution = 2;
    else
      resolution = 1;
  }
  n.set("Resolution", resolution);
  n.set("Renderer", flag(c.renderer != RendererChoice::Software));
  n.set("Bilinear Filtering", flag(c.bilinear_filtering));
  n.set("Full Screen", flag(c.display != WindowMode::Window));
  n.set("Self Righting", std::min<std::uint32_t>(c.self_righting, 15));
  n.set("Full Analogue", flag(c.absolute_mode));
  n.set("Sensitivity", capped_fraction_of_15(c.sensitivity));
  n.set("Camera", std::min<std::uint32_t>(c.active_camera, 10));
  n.set("Targetter", flag(c.targetter));
  n.set("HUD", flag(c.hud));
  n.set("Language", c.language);
  return n;
}

// Starts from the snapshot's stored values and replaces a key just when the config now gives
// something other than the baseline. If "Camera" is stored as 12 and the baseline has 10, an
// untouched camera of 10 leaves the 12 in place. Keys outside RETAIL_VALUES survive too. Without a
// snapshot the converted config is returned whole.
NativeSettings native_to_save(const GameConfig& config) {
  NativeSettings current = NativeSettings::from_config(config);
  if (!config.snapshot) return current;
  NativeSettings result = config.snapshot->stored;
  for (const auto& v : RETAIL_VALUES) {
    // from_config sets this key to 0 whatever the config holds, so comparing it would say nothing
    // about a change; the stored value stays.
    if (v.key == "Game type") continue;
    std::uint32_t now = current.get(v.key);
    if (now != config.snapshot->baseline.get(v.key)) result.set(v.key, now);
  }
  return result;
}

PortPreferences PortPreferences::of(const GameConfig& c) {
  // The values are positional, so their order has to follow the members' declaration.
  return {c.renderer, c.width,  c.height,     c.display == WindowMode::Borderless,
          c.scaling,  c.detail, c.difficulty, c.controller_layout,
          c.fixes};
}

// Call this once c.display has been set from the native values: the last line reads it, and a
// window stays a window even with borderless set.
void PortPreferences::apply(GameConfig& c) const {
  c.renderer = renderer;
  c.width = width;
  c.height = height;
  c.scaling = scaling;
  c.detail = detail;
  c.difficulty = difficulty;
  c.controller_layout = controller_layout;
  c.fixes = fixes;
  // "Full Screen" in the native values says whether the game fills the
  // screen; this flag only says how.
  if (borderless && c.display != WindowMode::Window) c.display = WindowMode::Borderless;
}

std::optional<GameConfig> parse_game_config(std::string_view text) {
  auto value = json::parse(text);
  // Starts at the defaults, which optional fields absent from the text keep.
  GameConfig config;
  if (!value || !read_record(*value, GAME_CONFIG_FIELDS, config)) return std::nullopt;
  return config;
}

std::optional<NativeSettings> parse_native_settings(std::string_view text) {
  auto value = json::parse(text);
  if (!value || value->type != Type::Object) return std::nullopt;
  // Starts without keys, so values ends up with just those in the text, unknown ones included, and
  // get supplies the defaults for the rest. A repeated key takes its last value, unlike in
  // read_record, and a single value that does not fit 32 unsigned bits rejects the whole text.
  NativeSettings settings{NativeSettings::Map{}};
  for (const auto& member : value->members) {
    std::uint32_t v = 0;
    if (!read_into(member.value, v)) return std::nullopt;
    settings.values.insert_or_assign(member.key, v);
  }
  return settings;
}

std::optional<PortPreferences> parse_port_preferences(std::string_view text) {
  auto value = json::parse(text);
  PortPreferences preferences;
  if (!value || !read_record(*value, PORT_FIELDS, preferences)) return std::nullopt;
  return preferences;
}

std::optional<std::string> to_json(const NativeSettings& settings) {
  if (settings.values.empty()) return "{}";
  std::string out = "{";
  // A bare line feed goes ahead of the first entry and a comma with one ahead of the others, so no
  // comma trails the last.
  const char* separator = "\n";
  for (const auto& [key, value] : settings.values) {
    auto quoted = json::quote(key);
    if (!quoted) return std::nullopt;
    out += fmt::format("{}  {}: {}", separator, *quoted, value);
    separator = ",\n";
  }
  out += "\n}";
  return out;
}

std::string to_json(const PortPreferences& p) {
  // The spellings come from the tables above and hold nothing to escape, so plain quotes do. In
  // the format text below, doubled braces stand for single ones.
  auto quoted = [](auto e) { return fmt::format("\"{}\"", spelling(e)); };
  return fmt::format(
      "{{\n"
      "  \"renderer\": {},\n"
      "  \"width\": {},\n"
      "  \"height\": {},\n"
      "  \"borderless\": {},\n"
      "  \"scaling\": {},\n"
      "  \"detail\": {},\n"
      "  \"difficulty\": {},\n"
      "  \"controller_layout\": {},\n"
      "  \"fixes\": {{\n"
      "    \"beam_commands\": {}\n"
      "  }}\n"
      "}}",
      quoted(p.renderer), p.width, p.height, p.borderless, quoted(p.scaling), quoted(p.detail), quoted(p.difficulty),
      quoted(p.controller_layout), p.fixes.beam_commands);
}

std::expected<void, std::error_code> atomic_json(const std::filesystem::path& target, const NativeSettings& value) {
  return write_json(target, to_json(value));
}

std::expected<void, std::error_code> atomic_json(const std::filesystem::path& target, const PortPreferences& value) {
  return write_json(target, to_json(value));
}

GameConfig load_from_sources(const std::filesystem::path& folder, std::optional<NativeSettings> own,
                             std::optional<NativeSettings> retail) {
  std::optional<GameConfig> older = read_file(folder / CONFIG_FILE, parse_game_config);
  std::optional<NativeSettings> stored = read_file(folder / SETTINGS_FILE, parse_native_settings);

  // The system's own registry values win over settings.json.
  std::optional<NativeSettings> native = std::move(stored);
  // Laid over the file key by key; without a usable file they go over the retail defaults, so keys
  // that own lacks are still filled.
  if (own) {
    if (!native) native = NativeSettings();
    for (auto& [key, value] : own->values) native->values.insert_or_assign(key, value);
  }

  GameConfig config;
  // Takes the native values as found, before the trip through GameConfig can cap or round them;
  // where there are none to take over, it is derived from the config.
  NativeSettings baseline;
  if (!older) {
    if (native) {
      // apply has to come first, as the next line moves the values out of native.
      native->apply(config);
      baseline = std::move(*native);
    } else if (retail) {
      // A first-release installation's settings are taken over.
      retail->apply(config);
      baseline = std::move(*retail);
    } else {
      baseline = NativeSettings::from_config(config);
    }
  } else {
    config = *older;
    if (native) {
      // This overwrites the renderer, size and detail of the older record with their coarser
      // native forms, so the record's PortPreferences go on top afterwards to restore them.
      native->apply(config);
      baseline = std::move(*native);
    } else {
      baseline = NativeSettings::from_config(config);
      // from_config wrote 0 here, so the retail value is carried over. The contains test keeps get
      // from supplying its default for a key that retail lacks.
      if (retail) baseline.set("Game type", retail->values.contains("Game type") ? retail->get("Game type") : 0);
    }
    PortPreferences::of(*older).apply(config);
  }

  // The last source to be applied, so its size, renderer and other preferences win over the older
  // record's.
  if (auto port = read_file(folder / PORT_CONFIG_FILE, parse_port_preferences)) port->apply(config);

  // One side too small replaces both: 1920 x 400 becomes 640 x 480. The check follows the last
  // source, since several of them can set the size.
  if (display::below_smallest(config.width, config.height)) {
    config.width = display::SMALLEST_SIZE.width;
    config.height = display::SMALLEST_SIZE.height;
  }
  // Taken after the sources and the smallest size have been applied, so the snapshot holds the
  // native form of the config as it is handed out.
  NativeSettings from_record = NativeSettings::from_config(config);
  config.snapshot = SettingsSnapshot{std::move(baseline), std::move(from_record)};
  config.desktop = std::nullopt;
  config.portable = false;
  return config;
}

std::expected<void, std::error_code> save_files(const std::filesystem::path& folder, const NativeSettings& native,
                                                const PortPreferences& preferences) {
  // Each file is checked just before its own write, with the parser load_from_sources uses for it.
  // A failed first write returns before the port file is touched; a failed second one leaves the
  // first file already replaced.
  keep_broken_file(folder / SETTINGS_FILE, parse_native_settings);
  if (auto written = atomic_json(folder / SETTINGS_FILE, native); !written) return written;
  keep_broken_file(folder / PORT_CONFIG_FILE, parse_port_preferences);
  return atomic_json(folder / PORT_CONFIG_FILE, preferences);
}

}  // namespace persistence

}  // namespace qel_render::config
