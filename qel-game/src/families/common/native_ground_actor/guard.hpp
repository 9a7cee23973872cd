#pragma once

// A guarding ground creature's look-out: the native guard acquisition may
// turn it onto a candidate, after which its pursuit task graph must stand.

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/common/native_ground_actor/search.hpp"

namespace qel_game::native_ground_actor::guard {

// The block of a failed native guard acquisition.
NativeGroundActorBlock guard_acquisition_block(const guard_location_owner::native::NativeGuardAcquisitionError& error);

// The search runs over the store as it stands, and only on the frames whose
// chance lets it search.
template <sealed::Sealed P>
std::optional<NativeGroundActorBlock> acquire(entity::EntityManager& manager, std::uint32_t actor_id,
                                              world_fx::WorldFx& world) {
  if (manager.type_metadata.size() <= P::ENTITY_TYPE) return NativeGroundActorBlock::metadata();
  const auto acquired = guard_location_owner::native::tick_native_guard_acquisition(manager, actor_id, 0, world);
  if (!acquired) return guard_acquisition_block(acquired.error());
  if (acquired->kind != guard_location_owner::native::NativeGuardAcquisition::Kind::Acquired) return std::nullopt;
  const entity::Entity* actor = manager.find_entity(actor_id);
  if (actor == nullptr || !search::pursuing_graph_authenticates<P>(*actor)) {
    return NativeGroundActorBlock::runtime("ADE0 task publication");
  }
  return std::nullopt;
}

}  // namespace qel_game::native_ground_actor::guard
