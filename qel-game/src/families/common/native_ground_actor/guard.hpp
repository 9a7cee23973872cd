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

using GuardCandidates = std::vector<guard_location_owner::acquisition::GuardLocationEntityRef>;

// Every entity's guard record, rebuilt into storage kept from call to call.
const GuardCandidates& guard_candidates(const entity::EntityManager& manager);

// `frame_list`, when given, is the frame's guard records, built once for
// every guard of the frame; otherwise they are built here.
template <sealed::Sealed P>
std::optional<NativeGroundActorBlock> acquire(entity::EntityManager& manager, std::uint32_t actor_id,
                                              world_fx::WorldFx& world, const GuardCandidates* frame_list = nullptr) {
  if (manager.type_metadata.size() <= P::ENTITY_TYPE) return NativeGroundActorBlock::metadata();
  if (frame_list == nullptr) frame_list = &guard_candidates(manager);
  const auto acquired =
      guard_location_owner::native::tick_native_guard_acquisition(manager, actor_id, 0, world, frame_list);
  if (!acquired) return guard_acquisition_block(acquired.error());
  if (acquired->kind != guard_location_owner::native::NativeGuardAcquisition::Kind::Acquired) return std::nullopt;
  const entity::Entity* actor = manager.find_entity(actor_id);
  if (actor == nullptr || !search::pursuing_graph_authenticates<P>(*actor)) {
    return NativeGroundActorBlock::runtime("ADE0 task publication");
  }
  return std::nullopt;
}

}  // namespace qel_game::native_ground_actor::guard
