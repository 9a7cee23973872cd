#pragma once

// What a ground creature does next. `reselect` gathers the evidence its
// profile's choice list cares about, draws a behaviour class and hands it to
// the profile's acquiring publication; `secondary` runs, once a frame, the
// acquisition of the task in the creature's Secondary slot; and
// `publish_following` turns a creature onto the beacon it chose.

#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/follow_beacons/live_acquisition.hpp"
#include "qel_game/families/common/native_ground_actor/candidates.hpp"
#include "qel_game/families/common/native_ground_actor/guard.hpp"
#include "qel_game/families/common/native_ground_actor/neighbours.hpp"
#include "qel_game/families/common/native_ground_actor/profiles.hpp"
#include "qel_game/families/common/native_ground_actor/publication.hpp"
#include "qel_game/families/common/native_ground_actor/search.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_ground_actor::behavior {

using StepResult = std::optional<NativeGroundActorBlock>;  // none: success
using entity_behavior::BehaviorContextRuntime;
using entity_behavior::BehaviorProgram;
using qel_formats::world_random::WorldRandom;

// A profile whose family publishes a drawn class itself.
template <class P>
concept HasAcquiringPublication = requires(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                                           const BehaviorProgram& program, const BehaviorContextRuntime& context,
                                           WorldRandom& random) {
  { P::publish_acquiring(creature, metadata, program, context, random) } -> std::same_as<bool>;
};
// A profile that states its type's infection lifetime.
template <class P>
concept HasInfectionLifetime = requires {
  { P::INFECTION_LIFETIME_MS } -> std::convertible_to<std::uint16_t>;
};
// A captor profile's capture pursuit hook.
template <class P>
concept HasCaptureAcquisition =
    requires(entity::EntityManager& manager, std::uint32_t id, std::uint32_t tick, world_fx::WorldFx& world) {
      { P::acquire_capture(manager, id, tick, world) } -> std::same_as<StepResult>;
    };

// A search's failure as the frame's acquisition block: its code, and the
// candidate it names.
NativeGroundAcquisitionError acquisition_error_of(const search_attack::SearchAttackAcquisitionError& error);

// The target-kind mask a ground creature's own publication gives its axis.
std::uint32_t acquiring_kind_mask(std::uint32_t entity_type);

// The profile's acquiring publication: its family's own, or the shared root
// class with the profile's kind mask.
template <sealed::Sealed P>
bool publish_acquiring(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                       const BehaviorProgram& program, const BehaviorContextRuntime& context, WorldRandom& random,
                       const GroundBehaviorNeighbours& neighbours) {
  if constexpr (HasAcquiringPublication<P>) {
    return P::publish_acquiring(creature, metadata, program, context, random);
  } else {
    entity_collision_state::RetailRuntimeValue<std::uint16_t> lifetime;
    if constexpr (HasInfectionLifetime<P>) {
      lifetime = entity_collision_state::RetailRuntimeValue<std::uint16_t>::known(P::INFECTION_LIFETIME_MS);
    }
    return publication::publish_shared_root_class(creature, {metadata, lifetime}, program, context,
                                                  acquiring_kind_mask(P::ENTITY_TYPE), random, neighbours);
  }
}

// --- reselection -----------------------------------------------------------------------

using AcquiringPublication = bool (*)(entity::Entity&, const EntityTypeRuntimeMetadata&, const BehaviorProgram&,
                                      const BehaviorContextRuntime&, WorldRandom&, const GroundBehaviorNeighbours&);

// The profile's part of a reselection, once its checks passed.
struct ReselectProfile {
  std::uint32_t entity_type = 0;
  BehaviorChoiceList choices;
  AcquiringPublication publish = nullptr;
};

// Steps 4 to 15 of a reselection, after the creature, its profile and its
// type's metadata were accepted.
StepResult reselect_accepted(entity::EntityManager& manager, std::uint32_t actor_id, std::uint32_t tick,
                             WorldRandom& random, const resource_cache::ResourceCache* resources, bool outside_frame,
                             const ReselectProfile& profile, const GroundBehaviorNeighbours& neighbours);

// Re-chooses the creature's behaviour. `resources` may be null only where no
// terrain selector runs; `outside_frame` is true for a hit, a contact or a
// captor's step, false from the creature's own frame.
template <sealed::Sealed P>
StepResult reselect(entity::EntityManager& manager, std::uint32_t actor_id, std::uint32_t tick, WorldRandom& random,
                    const resource_cache::ResourceCache* resources, bool outside_frame,
                    const GroundBehaviorNeighbours& neighbours = shipped_ground_behavior_neighbours()) {
  const entity::Entity* actor = manager.find_entity(actor_id);
  if (actor == nullptr || !sealed::manager_authenticates_found<P>(manager, *actor)) {
    return NativeGroundActorBlock::allocation();
  }
  // Read, not changed: the rows' kept answers stand for the frame's checks.
  const entity::TypeMetadataTable& rows = manager.type_metadata;
  if (rows.size() <= P::ENTITY_TYPE || !P::metadata_authenticates(rows[P::ENTITY_TYPE])) {
    return NativeGroundActorBlock::metadata();
  }
  return reselect_accepted(manager, actor_id, tick, random, resources, outside_frame,
                           {P::ENTITY_TYPE, ground_choice_list(P::ENTITY_TYPE), &publish_acquiring<P>}, neighbours);
}

// The form the contact and hit reactions call.
template <sealed::Sealed P>
StepResult outside_frame(entity::EntityManager& manager, std::uint32_t actor_id, std::uint32_t tick,
                         WorldRandom& random, const resource_cache::ResourceCache* resources,
                         const GroundBehaviorNeighbours& neighbours = shipped_ground_behavior_neighbours()) {
  return reselect<P>(manager, actor_id, tick, random, resources, true, neighbours);
}

// --- the beacon following -----------------------------------------------------------------

// Turns the creature onto `beacon_id`: the "Follow Beacons" following style,
// Secondary and Tertiary emptied, the following task in Primary at a third
// above the walking speed. One draw when it publishes, none otherwise.
StepResult publish_following(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                             std::uint32_t beacon_id, WorldRandom& random);

// The beacon a finished walk chose: its target while its best score is above
// 0. A positive best without a target is a broken walk and stops the program.
std::optional<std::uint32_t> chosen_beacon(const follow_beacons::live_acquisition::FollowBeaconPick& pick);

// --- the secondary step ---------------------------------------------------------------------

// The acquisitions that do not depend on the profile's own hooks. A beacon
// walk that stops at a candidate's record is `Runtime(BEACON_SELECTOR_BLOCK)`.
inline constexpr std::string_view BEACON_SELECTOR_BLOCK = "beacon selector";
StepResult beacon_acquisition(entity::EntityManager& manager, std::uint32_t actor_id, std::uint32_t entity_type,
                              world_fx::WorldFx& world);
StepResult run_away_acquisition(entity::EntityManager& manager, std::uint32_t actor_id, std::uint32_t entity_type,
                                world_fx::WorldFx& world, const GroundBehaviorNeighbours& neighbours);
StepResult search_attack_acquisition(entity::EntityManager& manager, std::uint32_t actor_id, bool class7,
                                     world_fx::WorldFx& world, bool (*pursuing_graph)(const entity::Entity&));
StepResult carry_acquisition(entity::EntityManager& manager, std::uint32_t actor_id, world_fx::WorldFx& world,
                             const GroundBehaviorNeighbours& neighbours);

// What the Secondary slot asks for this frame.
enum class SecondaryAction : std::uint8_t {
  Nothing,
  Graph,
  Capture,
  RunAway,
  SearchAttack,
  SearchAttackClass7,
  Guard,
  Beacon,
  Carry,
};
// The dispatch of the step (a missing actor is the caller's `Allocation`).
SecondaryAction secondary_action(const entity::Entity& actor, bool capture_profile, bool carry_profile);

// One frame's acquisition of the creature's Secondary task. `tick` is the
// game-rule tick, which only the captors' capture hook reads.
template <sealed::Sealed P>
StepResult secondary(entity::EntityManager& manager, std::uint32_t actor_id, std::uint32_t tick,
                     world_fx::WorldFx& world,
                     const GroundBehaviorNeighbours& neighbours = shipped_ground_behavior_neighbours()) {
  const entity::Entity* actor = manager.find_entity(actor_id);
  if (actor == nullptr) return NativeGroundActorBlock::allocation();
  const bool carries = P::CUSTODY_KIND == GroundCustodyKind::CaptureCustody;
  switch (secondary_action(*actor, HasCaptureAcquisition<P>, carries)) {
    case SecondaryAction::Nothing:
      return std::nullopt;
    case SecondaryAction::Graph:
      return NativeGroundActorBlock::graph();
    case SecondaryAction::Capture:
      if constexpr (HasCaptureAcquisition<P>) {
        return P::acquire_capture(manager, actor_id, tick, world);
      } else {
        return NativeGroundActorBlock::graph();
      }
    case SecondaryAction::RunAway:
      return run_away_acquisition(manager, actor_id, P::ENTITY_TYPE, world, neighbours);
    case SecondaryAction::SearchAttack:
      return search_attack_acquisition(manager, actor_id, false, world, &search::pursuing_graph_authenticates<P>);
    case SecondaryAction::SearchAttackClass7:
      return search_attack_acquisition(manager, actor_id, true, world, &search::pursuing_graph_authenticates<P>);
    case SecondaryAction::Guard:
      return guard::acquire<P>(manager, actor_id, world);
    case SecondaryAction::Beacon:
      return beacon_acquisition(manager, actor_id, P::ENTITY_TYPE, world);
    case SecondaryAction::Carry:
      return carry_acquisition(manager, actor_id, world, neighbours);
  }
  return NativeGroundActorBlock::graph();
}

}  // namespace qel_game::native_ground_actor::behavior
