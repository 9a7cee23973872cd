/*
 * Commits a planned hard entry of the player craft into water in two stages. Seven checks first
 * compare the live store and the craft with the plan, and the first mismatch is returned as a
 * block before anything is written. Once they pass there is no further refusal: the ring is
 * attempted, the splash sound queued and the planned velocity written. Position and velocity are
 * compared as raw 16-bit lanes, 256 to a world unit, so a match is exact and has no tolerance.
 */
#include "qel_game/families/player_craft/hard_water_entry.hpp"

#include <fmt/core.h>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::player_hard_water_entry {

namespace {

constexpr std::uint16_t SPLASH_SOUND = 17;

// Splits a packed triple into x, y and z, lowest 16 bits first; bits 48 to 63 are ignored.
// 0x140001000A00 gives {0x0A00, 0x0100, 0x1400}, which is {2560, 256, 5120}.
std::array<std::uint16_t, 3> lanes(std::uint64_t packed) {
  return {static_cast<std::uint16_t>(packed), static_cast<std::uint16_t>(packed >> 16),
          static_cast<std::uint16_t>(packed >> 32)};
}

}  // namespace

std::string debug_text(const PlayerHardWaterEntryCommitBlock& b) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // Each alternative needs its own branch here: one added to the variant without it would
        // fall to the last else and print as CollisionStateChanged.
        if constexpr (std::is_same_v<T, block::PlayerBindingChanged>) {
          return fmt::format("PlayerBindingChanged {{ expected: {}, actual: {} }}", v.expected,
                             v.actual ? fmt::format("Some({})", *v.actual) : std::string("None"));
        } else if constexpr (std::is_same_v<T, block::PlayerEntityUnavailable>) {
          return "PlayerEntityUnavailable";
        } else if constexpr (std::is_same_v<T, block::ActorLeaseMismatch>) {
          return fmt::format("ActorLeaseMismatch {{ expected: {:#x}, actual: {:#x} }}", v.expected, v.actual);
        } else if constexpr (std::is_same_v<T, block::WrongEntityType>) {
          return fmt::format("WrongEntityType {{ actual: {} }}", v.actual);
        } else if constexpr (std::is_same_v<T, block::BodyPositionChanged>) {
          return fmt::format("BodyPositionChanged {{ expected: [{}, {}, {}], actual: [{}, {}, {}] }}", v.expected[0],
                             v.expected[1], v.expected[2], v.actual[0], v.actual[1], v.actual[2]);
        } else if constexpr (std::is_same_v<T, block::VelocityChanged>) {
          return fmt::format("VelocityChanged {{ expected: [{}, {}, {}], actual: [{}, {}, {}] }}", v.expected[0],
                             v.expected[1], v.expected[2], v.actual[0], v.actual[1], v.actual[2]);
        } else {
          return "CollisionStateChanged";
        }
      },
      b);
}

std::expected<HardWaterEntry, PlayerHardWaterEntryCommitBlock> commit_player_hard_water_entry(
    entity::EntityManager& store, const entity::PlayerHardWaterEntryPlan& plan, const level::LevelState* level_record,
    world_fx::WorldFx& fx, entity::LevelFamilyServices& families) {
  // An unset player id also compares unequal, and the block then carries no actual id.
  if (store.player_id != plan.player_id) {
    return std::unexpected(block::PlayerBindingChanged{plan.player_id, store.player_id});
  }
  entity::Entity* craft = store.find_entity(plan.player_id);
  if (craft == nullptr) return std::unexpected(block::PlayerEntityUnavailable{});
  // The store's high word sits above the craft's id, so 0x55 and 7 give 0x5500000007. The same id
  // under another high word is refused although the lookup found an entity. Widening to 64 bits
  // must come before the shift by 32.
  const std::uint64_t lease = std::uint64_t{store.lease_high_word} << 32 | craft->id;
  if (lease != plan.player_lease) return std::unexpected(block::ActorLeaseMismatch{plan.player_lease, lease});
  if (craft->entity_type != entity::entity_type::PLAYER_CRAFT) {
    return std::unexpected(block::WrongEntityType{craft->entity_type});
  }
  // Read once and kept: the value checked against the plan is also the one that places the sound,
  // after the ring's construction.
  const std::uint64_t position_raw = craft->position_raw();
  if (lanes(position_raw) != plan.entry_position) {
    return std::unexpected(block::BodyPositionChanged{plan.entry_position, lanes(position_raw)});
  }
  const auto v = lanes(craft->velocity_raw());
  // The lanes are unsigned, so the cast brings back the sign of a falling speed: 0xF400 becomes
  // -3072, or -12 world units.
  const std::array<std::int16_t, 3> velocity{static_cast<std::int16_t>(v[0]), static_cast<std::int16_t>(v[1]),
                                             static_cast<std::int16_t>(v[2])};
  const std::array<std::int16_t, 3> planned{plan.vx, plan.vy, plan.vz};
  if (velocity != planned) return std::unexpected(block::VelocityChanged{planned, velocity});
  // The known mask counts too: a bit that became known or unknown since planning blocks the commit
  // even if the value is equal.
  if (craft->state_flags.value != plan.state_value || craft->state_flags.known_mask != plan.state_known_mask) {
    return std::unexpected(block::CollisionStateChanged{});
  }
  const std::uint64_t ring_point = std::uint64_t{plan.surface_point[0]} | std::uint64_t{plan.surface_point[1]} << 16 |
                                   std::uint64_t{plan.surface_point[2]} << 32;
  // The top lane carries the hard flag plus one, so a flag of 1 is passed as 2. Cutting the sum to
  // 16 bits before widening keeps it inside that lane.
  const std::uint64_t packed = ring_point | std::uint64_t{static_cast<std::uint16_t>(plan.hard_flag + 1)} << 48;
  HardWaterEntry entry;
  entry.ring = entity::type60_exploding_ring_live::construct_type60_exploding_ring_with_allocator(
      store, packed, level_record, fx, families);
  // The ring's construction may have moved the store: find the craft again.
  craft = store.find_entity(plan.player_id);
  fx.queue_fixed_positional_sound_raw(SPLASH_SOUND, position_raw);
  if (craft != nullptr) {
    // x and z were just proved equal to the plan in raw units, so the vertical speed is the real
    // change: -600 becomes -2.34375.
    craft->velocity = {static_cast<float>(plan.vx) / 256.0f, static_cast<float>(plan.planned_vy) / 256.0f,
                       static_cast<float>(plan.vz) / 256.0f};
  }
  return entry;
}

}  // namespace qel_game::player_hard_water_entry
