#pragma once

// A person carried as cargo runs no root task: once a frame the scheduler
// checks that the person still hangs from its carrier as the attach left it,
// keeps it on a carrier that pulls its cargo along, and moves it by its
// velocity when its step fires.

#include <cstdint>
#include <optional>

#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/owners/type9_carried_owner.hpp"

namespace qel_game::ordinary_type9_carried_production {

enum class Type9CarriedTickBlock : std::uint8_t {
  SchedulerStateUnavailable = 0,
  UnsupportedRelation = 1,
  MetadataUnavailable = 2,
  UnsupportedEnvironment = 3,
  AnimationOffsetUnavailable = 4,
  SurfaceStateUnavailable = 5,
  SurfaceLifecycleUnsupported = 6,
  SoundAttachmentUnsupported = 7,
};

enum class Type9CarriedTickDrop : std::uint8_t {
  EntityUnavailable = 0,
  AllocationChanged = 1,
  CarryingStateChanged = 2,
};

struct Type9CarriedTickOutcome {
  enum class Kind : std::uint8_t { SchedulerWaiting, Continuing, Class14Published, Blocked, Dropped };
  Kind kind = Kind::SchedulerWaiting;
  std::uint8_t detail = 0;  // the block or drop reason; Continuing: whether the surface callback is on
  std::uint32_t entity_id = 0;
  std::uint32_t callback_elapsed_micros = 0;
  friend constexpr bool operator==(const Type9CarriedTickOutcome&, const Type9CarriedTickOutcome&) = default;
};

struct Type9CarriedTickResult {
  std::optional<Type9CarriedOwner> owner;  // kept for the next frame
  Type9CarriedTickOutcome outcome;
};

// One frame of the carried person.
Type9CarriedTickResult tick_type9_carried_owner(entity::EntityManager& store, Type9CarriedOwner owner,
                                                std::uint32_t frame_micros,
                                                qel_formats::world_random::WorldRandom& random);

class OrdinaryType9CarriedFamily final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
};

const OrdinaryType9CarriedFamily& shipped_ordinary_type9_carried_family();

}  // namespace qel_game::ordinary_type9_carried_production
