/*
 * Turns the text lines of the newest level into timed command records and plays them against the
 * live actors. `from_cache` parses and checks the whole script before anything is applied, so a
 * bad line yields an error and no records. `present` then runs per tick: it switches behaviour on
 * the actors directly, but for the camera only stores a spawn index. `camera_subject` resolves
 * that index on each call, so it has nothing to return until `present` has met an active camera
 * command.
 */
#include "qel_game/families/common/intro2_commands.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <string_view>

namespace qel_game::intro2_commands {

namespace {

constexpr std::uint32_t FIRST_COMMAND_TAG = 65;
constexpr std::uint32_t FIRST_SPAWN_TAG = 38914;
constexpr std::uint32_t LAST_PRESENTED_TICK = 4000;
constexpr std::uint32_t MS_PER_TICK = 20;

// The index alone is not enough: an entity that was not built from a spawn record can still hold
// index 0 and would be taken for the first spawn.
bool built_from_spawn(const entity::Entity& e, std::uint64_t spawn_index) {
  return e.creation_kind == 1 && e.authored_spawn_index == spawn_index;
}

// The length of the white-space character at the front of `s`, or 0: ASCII
// white space and the UTF-8 forms of the other Unicode spaces.
std::size_t white_space_at_front(std::string_view s) {
  if (s.empty()) return 0;
  // Plain char may be signed, in which case bytes such as 0xC2 would be negative and never equal
  // the constants below.
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // Reading past the end gives 0, which matches none of the trailing bytes tested below, so a
  // cut-off sequence is not taken for a space.
  const auto byte = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  if (c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  if (c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && byte(1) == 0x80) {
    const unsigned b = byte(2);
    if ((b >= 0x80 && b <= 0x8A) || b == 0xA8 || b == 0xA9 || b == 0xAF) return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::size_t white_space_at_back(std::string_view s) {
  // Each form is at most three bytes long: try the longest first.
  for (std::size_t n = 3; n >= 1; --n) {
    // The last n bytes must form one whole space. For two blanks, n = 2 finds a space of length 1
    // and fails, and n = 1 then removes them one at a time.
    if (s.size() >= n && white_space_at_front(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

std::string_view trimmed(std::string_view s) {
  while (std::size_t n = white_space_at_front(s)) s.remove_prefix(n);
  while (std::size_t n = white_space_at_back(s)) s.remove_suffix(n);
  return s;
}

std::optional<std::int32_t> field_value(std::string_view field) {
  if (field.empty() || field == "*") return 0;
  if (field == "+" || field == "-") return std::nullopt;
  // std::from_chars accepts a leading minus but not a plus, so the plus has to go first.
  if (field.front() == '+') field.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The end check refuses trailing text such as "5x", which from_chars would read as 5. A value
  // beyond 32 bits, such as 2147483648, comes back as an error code.
  if (error != std::errc{} || end != field.data() + field.size()) return std::nullopt;
  return value;
}

}  // namespace

// Text has one overload for each alternative of the variant, so a new error kind does not compile
// until it is given a text here.
std::string debug_text(const Intro2CommandError& error) {
  struct Text {
    std::string operator()(command_error::LevelUnavailable) const { return "LevelUnavailable"; }
    std::string operator()(command_error::MissingEndMarker) const { return "MissingEndMarker"; }
    std::string operator()(command_error::MalformedRecord e) const { return fmt::format("MalformedRecord({})", e.line); }
    std::string operator()(command_error::UnknownAllocationTag e) const {
      return fmt::format("UnknownAllocationTag {{ record: {}, tag: {} }}", e.record, e.tag);
    }
  };
  return std::visit(Text{}, error);
}

std::expected<Intro2Commands, Intro2CommandError> Intro2Commands::from_cache(
    std::span<const resource_cache::CacheLayer> layers) {
  const resource_cache::CacheLayer* level = nullptr;
  // Later layers are newer, so the search runs from the back and stops at the first level. If that
  // level has no descriptor the load fails; an older level is not tried.
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    if (it->kind == resource_cache::CacheLayerKind::Level) {
      level = &*it;
      break;
    }
  }
  if (level == nullptr || !level->level.level_desc) return std::unexpected(command_error::LevelUnavailable{});
  const std::vector<std::string>& lines = level->level.strings;
  std::size_t marker = 0;
  while (marker < lines.size() && !lines[marker].starts_with('#')) ++marker;
  if (marker == lines.size()) return std::unexpected(command_error::MissingEndMarker{});
  const std::size_t spawn_count = level->level.level_desc->entities.size();

  Intro2Commands commands;
  for (std::size_t index = 0; index < marker; ++index) {
    std::string_view line = lines[index];
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] != '<') continue;
    line.remove_prefix(first + 1);
    const std::size_t close = line.find('>');
    if (close == std::string_view::npos) return std::unexpected(command_error::MalformedRecord{index});
    std::string_view body = line.substr(0, close);

    // Slots that a line does not reach stay 0. "<5>" thus ends up with tag 0, below
    // FIRST_COMMAND_TAG, and is skipped as a comment.
    std::array<std::int32_t, 8> slots{};
    std::size_t slot = 0;
    while (true) {
      const std::size_t comma = body.find(',');
      const auto value = field_value(trimmed(body.substr(0, comma)));
      if (!value) return std::unexpected(command_error::MalformedRecord{index});
      if (slot < slots.size()) {
        // In "<1000,3000,1,3,38915>" the 1 in slot 2 moves the next value to slot 6, so 3 becomes
        // the code and 38915 the tag. With 0 in slot 2 the values simply run on.
        slots[slot] = *value;
        // A short record's code and tag follow its third value directly.
        slot = slot == 2 && *value != 0 ? 6 : slot + 1;
      }
      if (comma == std::string_view::npos) break;
      body.remove_prefix(comma + 1);
    }

    // A negative tag turns into a huge unsigned one: -5 passes the comment test below and is then
    // refused as beyond the spawn count. The error reports the signed value.
    const auto tag = static_cast<std::uint32_t>(slots[7]);
    if (tag < FIRST_COMMAND_TAG) continue;
    // The lower bound is tested first so that the subtraction cannot wrap. With two spawns, 38916
    // gives index 2 and is refused.
    if (tag < FIRST_SPAWN_TAG || tag - FIRST_SPAWN_TAG >= spawn_count) {
      return std::unexpected(command_error::UnknownAllocationTag{index, slots[7]});
    }
    Intro2CommandRecord record{.start_ms = slots[0], .spawn_index = tag - FIRST_SPAWN_TAG};
    // An end of 0 means that the command has no end; any other value is kept as it stands, even a
    // negative one.
    if (slots[1] != 0) record.end_ms = slots[1];
    record.kind = slots[6] == 2   ? Intro2CommandKind::EnableBehavior
                  : slots[6] == 3 ? Intro2CommandKind::DisableBehavior
                                  : Intro2CommandKind::CameraFollow;
    commands.records.push_back(record);
  }
  return commands;
}

void Intro2Commands::present(entity::EntityManager& entities, std::uint32_t tick) {
  if (tick > LAST_PRESENTED_TICK || records.empty()) return;
  // The limit above keeps the product at 4000 * 20 = 80000 or less, so neither the multiplication
  // nor the cast can overflow.
  const auto now = static_cast<std::int32_t>(tick * MS_PER_TICK);
  for (const Intro2CommandRecord& record : records) {
    if (record.start_ms > now || (record.end_ms && now > *record.end_ms)) continue;
    if (record.kind == Intro2CommandKind::CameraFollow) {
      // Nothing clears the index when a camera command's window closes, so the last subject stays
      // until another camera command is active.
      camera_subject_index = record.spawn_index;
      continue;
    }
    std::optional<std::uint32_t> id;
    for (const entity::Entity& e : entities.entities()) {
      if (built_from_spawn(e, record.spawn_index)) {
        id = e.id;
        break;
      }
    }
    entity::Entity* actor = id ? entities.find_entity(*id) : nullptr;
    if (actor == nullptr) continue;
    const bool on = record.kind == Intro2CommandKind::EnableBehavior;
    // The first argument picks the bits and the second gives their values. Bits that were unknown
    // before become known, whether they are set or cleared.
    actor->state_flags.commit(entity::state_bit::BEHAVIOR_ENABLE, on ? entity::state_bit::BEHAVIOR_ENABLE : 0u);
    if (actor->radial_emitter) {
      // The two sides are not mirror images: switching on sets only the switch, while `switch_off`
      // also clears the emission word.
      if (on) {
        actor->radial_emitter->emission_switch = 1;
      } else {
        actor->radial_emitter->switch_off();
      }
    }
  }
}

std::optional<Intro2CameraSubject> Intro2Commands::camera_subject(const entity::EntityManager& entities) const {
  if (!camera_subject_index) return std::nullopt;
  for (const entity::Entity& e : entities.entities()) {
    if (e.carrier_id || !built_from_spawn(e, *camera_subject_index)) continue;
    const std::uint64_t p = e.position_raw();
    const std::uint64_t v = e.velocity_raw();
    // The packed words hold x in the lowest 16 bits, then y, then z.
    return Intro2CameraSubject{
        {static_cast<std::uint16_t>(p), static_cast<std::uint16_t>(p >> 16), static_cast<std::uint16_t>(p >> 32)},
        {static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(v >> 16), static_cast<std::uint16_t>(v >> 32)}};
  }
  return std::nullopt;
}

}  // namespace qel_game::intro2_commands
