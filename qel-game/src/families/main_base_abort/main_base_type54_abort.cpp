#include "qel_game/families/main_base_abort/main_base_type54_abort.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/scheduler/task_states/main_base_type54_sea_level_task_state.hpp"

namespace qel_game::main_base_type54_abort {

namespace {

using entity_collision_state::CommonMoverComponentTopology;
using entity_collision_state::CommonMoverGklPayloads;
using entity_collision_state::EntityTypeRuntimeMetadata;
using entity_collision_state::RetailOptional;

constexpr std::uint32_t NONE = 0;
constexpr std::uint32_t TAG62 = 0x003E0001;
constexpr std::uint32_t mass_model(std::uint32_t mass, std::uint32_t model) { return mass << 16 | model; }

// The first release's host rows, word 0 to word 12.
constexpr Class0HostRow HOST_ROWS[] = {
    {NONE, 36, 0, 1000, 0x201A7, 1, 16, 16, 0, 0, 0, mass_model(1000, 0), 0},
    {NONE, 50, 0, 1000, 0x4067, 3, 36, 38, 0, 0, 0, mass_model(100, 647), 0},
    {NONE, 54, 0, 1000, 0x4027, 1, 0, 38, 0, 0, 0, mass_model(100, 560), 0},
    {TAG62, 63, 64, 1, 0x404, 1, 50, 2, 0, 8, 0, mass_model(10, 244), 0},
    {TAG62, 65, 64, 1, 0x21084, 1, 55, 2, 512, 8, 2, mass_model(1, 243), 513},
    {NONE, 72, 0, 1000, 0x20027, 1, 0, 38, 0, 0, 0, mass_model(1, 1104), 0},
    {TAG62, 74, 4644, 50000, 0x26025, 1, 59, 1, 512, 8, 1, mass_model(10, 253), 1},
    {NONE, 85, 2, 500, 0x24127, 3, 0, 38, 0, 0, 0, mass_model(1, 140), 0},
    {NONE, 89, 0, 1000, 0x21A7, 1, 38, 1, 0, 0, 0, mass_model(1000, 0), 0},
    {NONE, 110, 8, 200, 0x24027, 1, 67, 67, 0, 0, 8, mass_model(1, 1113), 8},
    {NONE, 118, 0, 1000, 0x20027, 1, 0, 65, 0, 0, 0, mass_model(1000, 676), 0},
};

const Class0HostRow* row_of(std::uint32_t type) {
  const auto* it = std::ranges::find_if(HOST_ROWS, [type](const Class0HostRow& row) { return row[1] == type; });
  return it == std::end(HOST_ROWS) ? nullptr : it;
}

template <class T>
bool known_absent(const RetailOptional<T>& item) {
  const auto* known = item.known_value();
  return known != nullptr && !*known;
}

// Known, and present with `value` exactly when the row's tag says so.
bool tag_matches(const RetailOptional<std::uint16_t>& tag, std::uint32_t word0) {
  const auto* known = tag.known_value();
  if (known == nullptr) return false;
  if (*known) return (word0 & 1) != 0 && (word0 >> 16) == **known;
  return (word0 & 0xFFFF) == 0;
}

}  // namespace

std::optional<std::uint32_t> class0_host_living_class(std::uint32_t entity_type) {
  const Class0HostRow* row = row_of(entity_type);
  if (row == nullptr) return std::nullopt;
  return (*row)[HOST_LIVING_CLASS];
}

std::optional<Class0HostRow> class0_host_row(std::uint32_t entity_type) {
  const Class0HostRow* row = row_of(entity_type);
  return row == nullptr ? std::nullopt : std::optional(*row);
}

std::optional<Class0HostRow> class0_host_row_metadata(std::uint32_t entity_type, const EntityTypeRuntimeMetadata& m) {
  const Class0HostRow* found = row_of(entity_type);
  if (found == nullptr || !m.initializer) return std::nullopt;
  const Class0HostRow& w = *found;
  const auto& init = *m.initializer;

  // 1. One choice: always, weight 1, the living class.
  if (init.behavior_choices.size() != 1) return std::nullopt;
  const auto& choice = init.behavior_choices.front();
  if (choice.weight_rule != 1 || choice.weight != 1 || choice.behavior_class_id != w[6]) return std::nullopt;
  // 2. The environment profile, profile word a and the second class.
  const auto* a = m.raw_record_at_0xa4.known_value();
  const auto* second = m.raw_dword_at_0xa8.known_value();
  if (init.state_policy != w[4] || a == nullptr || a->raw_dword_at_0xa4 != w[5] || second == nullptr ||
      *second != w[7]) {
    return std::nullopt;
  }
  // 3. Models and base mass.
  const std::uint16_t model = static_cast<std::uint16_t>(w[11] & 0xFFFF);
  if (!std::ranges::all_of(m.model_slots, [model](std::uint16_t slot) { return slot == model; }) ||
      m.mass != (w[11] >> 16)) {
    return std::nullopt;
  }
  // 4. Profile word b, and option c present with word 3.
  const auto* bc = m.raw_record_at_0x72.known_value();
  if (bc == nullptr || bc->raw_word_at_0x72 != w[2] || bc->raw_dword_at_0x74 != w[3]) return std::nullopt;
  // 5. to 7. Flag d, the profile tag, the sound attachment and flag e.
  if (!known_absent(m.raw_word_at_0x80) || !tag_matches(m.raw_word_at_0x82, w[0]) ||
      !known_absent(m.raw_word_at_0x84) || !known_absent(m.raw_word_at_0x90)) {
    return std::nullopt;
  }
  // 8. The topology: no component but the one flag of word 12.
  const std::uint16_t flag = static_cast<std::uint16_t>(w[12] & 0xFFFF);
  CommonMoverComponentTopology topology;
  topology.sub_k = flag != 0;
  const auto* have = m.topology.known_value();
  if (have == nullptr || *have != topology) return std::nullopt;
  // 9. With the flag: flag f clear, word g and the one payload.
  if (flag != 0) {
    const auto* g = m.raw_word_at_0xa2.known_value();
    const auto* gkl = m.gkl_payloads.known_value();
    if (!known_absent(m.raw_word_at_0x92) || g == nullptr || *g != w[10] || gkl == nullptr ||
        *gkl != CommonMoverGklPayloads{std::nullopt, flag, std::nullopt}) {
      return std::nullopt;
    }
  }
  // 10. Profile words h and i.
  if (init.raw_dword_at_0xc8 != w[8] || init.raw_dword_at_0xcc != w[9]) return std::nullopt;
  return w;
}

}  // namespace qel_game::main_base_type54_abort

namespace qel_game {

bool MainBaseType54SeaLevelTaskState::tick_transition(std::int32_t& live_sea_level, std::uint32_t frame_micros) {
  using qel_formats::fixed_math::wrap_cast;
  std::int32_t& remaining = transition.remaining;
  if (remaining == 0) return true;
  const std::int32_t shifted = wrap_cast<std::int32_t>(frame_micros << 10);
  const std::int32_t step = wrap_cast<std::int32_t>((std::int64_t{shifted} * 25600) >> 31);
  if (step <= 0) return false;
  std::int32_t applied = 0;
  if (qel_formats::fixed_math::unsigned_abs(remaining) < static_cast<std::uint32_t>(step)) {
    applied = remaining;
  } else {
    applied = remaining < 0 ? -step : step >> 1;
  }
  live_sea_level = qel_formats::fixed_math::wrap_add(live_sea_level, applied);
  remaining -= applied;
  return remaining == 0;
}

}  // namespace qel_game
