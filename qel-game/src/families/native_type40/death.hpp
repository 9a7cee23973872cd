#pragma once

// How a type-40 actor dies: it switches to "Split And Explode", bursts with a
// ring of debris, leaves up to eight type-56 actors around it (while the
// store holds fewer than 80 entities) and is queued for its deferred
// destroy. Its block keeps how far the death came, which is how a later
// call tells that the death finished.

#include <cstdint>

#include "qel_game/families/common/single_type_death.hpp"
#include "qel_game/families/common/split_and_explode.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::native_type40::death {

using Type40DeathBlock = single_type_ground::death::StandardDeathBlock;
using Type40DeathOutcome = single_type_ground::death::StandardDeathOutcome;

inline constexpr std::string_view NO_DEFERRED_PUBLICATION = "nonzero440950 exit has no deferred publication";
using single_type_ground::death::SPLIT_AND_EXPLODE_CLASS;
using single_type_ground::death::SPLIT_AND_EXPLODE_FRAME;
using single_type_ground::death::SPLIT_RUNNING;
using single_type_ground::death::SPLIT_STOPPED;

// What the death is lent.
using Type40DeathContext = single_type_ground::death::SplitDeathContext;

// The standard death of the type-40 actor `id`.
Type40DeathOutcome begin_type40_standard_death(entity::EntityManager& store, std::uint32_t id,
                                               const Type40DeathContext& context);

// Whether an earlier death of the actor `id` has finished.
bool finished_terminal_authenticates(const entity::EntityManager& store, std::uint32_t id);

// The split's host: marks the source for its deferred destroy.
class Type40SplitHost {
 public:
  // The terminal bits published and the id queued; the missing source's
  // block when it is gone (nothing changes then).
  static std::optional<split_and_explode::SplitAndExplodeBlock> mark_source_deferred_destroy(
      entity::EntityManager& store, std::uint32_t source_id);
};

}  // namespace qel_game::native_type40::death
