#pragma once

// The harmful sea: on a level whose sea kind is 5, every body in the water
// takes damage each frame, in proportion to the frame's time. A body whose
// state the pass cannot read is reported once for the first body of its type
// in the whole run (`first_block_for_type`), and skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel_game/families/common/attached_particle_damage.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}

namespace qel_game::harmful_sea {

// The level's sea kind whose water hurts.
inline constexpr std::uint32_t HARMFUL_SEA_KIND = 5;

// The sea's damage request: 40,000 on channel 3, from source word −3, scaled
// by the frame's time (a quarter of its µs over 65,535).
inline constexpr std::int32_t SEA_DAMAGE_CHANNEL = 3;
inline constexpr std::int32_t SEA_DAMAGE_AMOUNT = 40000;
inline constexpr std::int32_t SEA_SOURCE_WORD = -3;

struct HarmfulSeaBlock {
  enum class Kind : std::uint8_t { Damage, StateUnresolved, ActiveModelUnresolved };
  Kind kind = Kind::StateUnresolved;
  world_fx::AttachedParticleDamageBlock damage{};  // Damage only
  friend constexpr bool operator==(const HarmfulSeaBlock&, const HarmfulSeaBlock&) = default;
};
// `StateUnresolved`, `Damage(Native { detail: 3 })`, ...
std::string debug_text(const HarmfulSeaBlock& block);

struct HarmfulSeaResult {
  std::vector<std::pair<std::uint32_t, std::int32_t>> damaged;  // (entity id, damage taken), in store order
  std::vector<std::pair<std::uint32_t, HarmfulSeaBlock>> blocked;
  friend bool operator==(const HarmfulSeaResult&, const HarmfulSeaResult&) = default;
};

struct HarmfulSeaContext {
  const resource_cache::ResourceCache& cache;
  attached_particle_damage::AttachedParticleDamageContext& damage;  // its store is the level's
  std::uint32_t elapsed_micros = 0;
};

// The sea kind of the newest level descriptor the cache holds; none without one.
std::optional<std::uint32_t> level_sea_kind(const resource_cache::ResourceCache& cache);

// One frame of the sea: every body of the store in store order (a body that
// an earlier body's damage removed is skipped).
HarmfulSeaResult apply_harmful_sea(HarmfulSeaContext& context);

// The same, keeping its lists from frame to frame, so that a frame of a
// level whose bodies are already counted allocates nothing.
class HarmfulSeaPass {
 public:
  const HarmfulSeaResult& apply(HarmfulSeaContext& context);

 private:
  HarmfulSeaResult result_;
  std::vector<std::uint32_t> body_ids_;
};

// True the first time a type is named in the run (it is registered now);
// false once it is registered, and for every type once the register's lock
// is poisoned.
bool first_block_for_type(std::uint32_t entity_type);

// Tests only: an empty register with a sound lock, or (`poisoned`) one that
// reports nothing any more.
void reset_first_blocks_for_tests(bool poisoned = false);

}  // namespace qel_game::harmful_sea
