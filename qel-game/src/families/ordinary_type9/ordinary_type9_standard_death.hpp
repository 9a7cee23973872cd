#pragma once

// A person's standard death: the death sound, the dying and death-taken
// state bits, the "Exploding Person" program and the 1000 ms death task in
// its Primary slot, from which the exploding steps take it. Everything is
// checked first; a refusal changes nothing. A person already dying or run by
// a network peer is left as it is (only its carrier relation is released
// when the caller asks for that).

#include <cstdint>
#include <expected>
#include <string>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/player_feedback.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::ordinary_type9_standard_death {

// What the death task of a dying person looks like: a shared retarget
// around the place of death, 1000 ms long.
inline constexpr std::uint32_t DEATH_TASK_LIFETIME_MS = 1000;
inline constexpr std::uint16_t DEATH_SOUND = 35;
// The player-kill feedback a person's death gives, and the feedback of
// higher rank it never overwrites.
inline constexpr std::uint64_t PERSON_KILLED_FEEDBACK = 198;
inline constexpr std::uint64_t OUTRANKING_FEEDBACK = 217;

enum class DeathKind : std::uint8_t { RemoteOwned = 0, AlreadyDying = 1, Published = 2 };

struct StandardDeathPublished {
  DeathKind kind = DeathKind::Published;
  std::uint8_t credit = 0;
  bool released_relation = false;
  std::uint16_t random_draw = 0;  // the high half of the draw a published death takes
  std::uint32_t person_id = 0;
  friend constexpr bool operator==(const StandardDeathPublished&, const StandardDeathPublished&) = default;
};

// The refusal's code (0 to 20, as the death's checks number them), the value
// some codes carry (an id, a type, a class) and, for the callback refusals,
// the callback's classification and identity.
struct StandardDeathError {
  std::uint8_t code = 0;
  std::uint32_t value = 0;
  std::uint32_t identity = 0;
  friend constexpr bool operator==(const StandardDeathError&, const StandardDeathError&) = default;
};

// `credit` 0 credits nothing; 1 credits the kill (2, a reported kill, for a
// person whose type flags have bit 11). `stamp` goes into the feedback.
std::expected<StandardDeathPublished, StandardDeathError> publish_ordinary_type9_standard_death(
    entity::EntityManager& store, std::uint32_t id, bool release_relation, std::uint8_t credit, world_fx::WorldFx& fx,
    std::uint32_t stamp, player_feedback::PlayerFeedbackRecord* feedback);

// The death the checked damage of a hit or a contact publishes: credit 1,
// no relation release. True when it published, false for a person already
// dying or a peer's; the refusal's code in words.
std::expected<bool, std::string> publish_checked_damage_death(entity::EntityManager& store, std::uint32_t id,
                                                              world_fx::WorldFx& fx, std::uint32_t stamp,
                                                              player_feedback::PlayerFeedbackRecord* feedback);

}  // namespace qel_game::ordinary_type9_standard_death
