#pragma once

// How the actors of the type-31 family end. Type 31 dies its standard death:
// "Split And Explode", a burst with a ring of debris, up to eight type-105
// actors around it (while the store holds fewer than 80 entities), then its
// deferred destroy. Types 105, 73 and 109 die quietly: "Die Quietly", their
// tasks cleared, their deferred destroy. Both start from the living entry,
// which refuses a peer's actor and one whose death has begun; the runtime
// block keeps how far a death came, which is how a later call tells that it
// finished.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "qel_game/families/common/single_type_death.hpp"
#include "qel_game/families/common/split_and_explode.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::native_type31::death {

using Type31DeathBlock = single_type_ground::death::StandardDeathBlock;
using Type31DeathOutcome = single_type_ground::death::StandardDeathOutcome;

inline constexpr std::string_view NO_DEFERRED_PUBLICATION = "nonzero 440950 exit has no deferred publication";
inline constexpr std::uint32_t DIE_QUIETLY_CLASS = 2;

// A living actor's snapshot: its behaviour, its lease and its id as its
// block holds them.
struct LivingSnapshot {
  entity_behavior::BehaviorContextRuntime context;
  std::uint64_t allocation_handle = 0;
  std::uint32_t entity_id = 0;
  friend bool operator==(const LivingSnapshot&, const LivingSnapshot&) = default;
};
// `AlreadyTerminal` carries whether the earlier death finished (false: a peer's actor).
using LivingEntry = std::variant<LivingSnapshot, single_type_ground::death::AlreadyTerminal, Type31DeathBlock>;

// What the standard death is lent.
using Type31DeathContext = single_type_ground::death::SplitDeathContext;

// Whether the actor `id` of the family's `slot` may die now.
LivingEntry living_entry(const entity::EntityManager& store, std::uint32_t id, std::uint8_t slot);

// The quiet death of the actor `id` in `slot` (1 to 3; type 31 never dies quietly).
Type31DeathOutcome begin_quiet_standard_death(entity::EntityManager& store, std::uint32_t id, std::uint8_t slot);

// The quiet death's checks and its new behaviour, before anything changes:
// the snapshot's behaviour switched to "Die Quietly", or the death's answer.
std::variant<LivingSnapshot, Type31DeathOutcome> prepare_quiet_death(const entity::EntityManager& store,
                                                                     std::uint32_t id, std::uint8_t slot);

// The standard death of the type-31 actor `id`.
Type31DeathOutcome begin_type31_standard_death(entity::EntityManager& store, std::uint32_t id,
                                               const Type31DeathContext& context);

// Whether an earlier death of the actor `id` has finished.
bool finished_terminal_authenticates(const entity::EntityManager& store, std::uint32_t id);

// The split's host: marks the source for its deferred destroy.
class Type31SplitHost {
 public:
  // The terminal bits published and the id queued; the missing source's
  // block when it is gone (nothing changes then).
  static std::optional<split_and_explode::SplitAndExplodeBlock> mark_source_deferred_destroy(
      entity::EntityManager& store, std::uint32_t source_id);
};

}  // namespace qel_game::native_type31::death
