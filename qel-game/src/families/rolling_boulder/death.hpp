#pragma once

// How a rolling boulder dies. A small boulder (type 3) takes the standard
// exploding death; a large one (type 27) splits: it switches to "Split And
// Explode", bursts, leaves up to two small boulders rolling beside it (while
// the store holds fewer than 80 entities) and is queued for its deferred
// destroy at the end of the frame. The boulder's record keeps how far the
// split came, which is how a later lethal hit tells that it is finished.
//
// Pair damage reaches a boulder here too: the checked damage of a touching
// pair, whose lethal hit runs the same death.

#include <cstdint>
#include <string_view>

#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/single_type_death.hpp"
#include "qel_game/families/common/split_and_explode.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::rolling_boulder::death {

inline constexpr std::string_view NO_DEFERRED_PUBLICATION = "nonzero440950 exit has no deferred publication";

// Why a split did not start or did not finish: `Allocation`, `Metadata`,
// `Graph`, `Runtime` with its text, or `Split` with the execution's failure
// and the phase it stopped in.
using RollingBoulderDeathProgramBlock = single_type_ground::death::StandardDeathBlock;
// Begun (the behaviour the boulder died into, its native handle and record
// id, and whether its deferred destroy was queued), not applicable (a peer's
// boulder, `finished` false, or one whose split has finished), or the block.
using RollingBoulderSplitOutcome = single_type_ground::death::StandardDeathOutcome;

// What the split is lent.
using RollingBoulderDeathContext = single_type_ground::death::SplitDeathContext;

// The split of the large boulder `id`. Nothing changes unless every check
// before the commit holds.
RollingBoulderSplitOutcome begin_rolling_boulder_split(entity::EntityManager& store, std::uint32_t id,
                                                       const RollingBoulderDeathContext& context);

// Whether the boulder `id` has split and waits for its deferred destroy.
bool finished_split_authenticates(const entity::EntityManager& store, std::uint32_t id);

// The split's host: marks the source for its deferred destroy.
class RollingBoulderSplitHost {
 public:
  explicit RollingBoulderSplitHost(entity::EntityManager& store) : store_(store) {}
  // The terminal bits published and the id queued; the missing source's
  // block when it is gone (nothing changes then).
  std::optional<split_and_explode::SplitAndExplodeBlock> mark_source_deferred_destroy(std::uint32_t source_id);

 private:
  entity::EntityManager& store_;
};

// The continuation a boulder's checked damage dies by: the large boulder's
// split, the small one's standard exploding death.
death_continuations::RollingBoulderContinuation boulder_death_continuation(death_continuations::DeathPublishers* publishers,
                                                                          const entity::Entity& boulder);

using RollingBoulderPairDamage = live_actor_checked_damage::DamageResultOf<death_continuations::RollingBoulderContinuation>;

// A touching pair's damage on the boulder `request.target_id`: checked
// damage, check by check, its lethal hit running the boulder's death. A
// target that is no boulder takes nothing.
RollingBoulderPairDamage apply_rolling_boulder_pair_damage(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                           live_actor_checked_damage::LiveActorDamageRequest& request,
                                                           death_continuations::DeathPublishers* publishers);

}  // namespace qel_game::rolling_boulder::death
