#pragma once

// A person carried as cargo runs no root task: once a frame the scheduler
// checks that the person still hangs from its carrier as the attach left it,
// keeps it on a carrier that pulls its cargo along, and moves it by its
// velocity when its step fires. A person with its surface callback on also
// animates, turns its body and feels the air's drag; held under the sea for
// 5000 ms in all (time above counts back down) it drowns there: it is let go
// where it is, dies the standard death and becomes an exploding person.

#include <cstdint>
#include <optional>

#include "qel_formats/terrain.hpp"
#include "qel_game/scheduler/capture_services.hpp"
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
  // Drowned: the exploding task the person continues under.
  std::optional<Class14ExplodingTaskLease> class14{};
};

// What the frame lends the tick. Without a cache or a terrain a person whose
// surface callback is on cannot be checked against the sea and waits blocked.
struct Type9CarriedTickContext {
  world_fx::WorldFx& fx;  // its generator, sound queue and bubbles
  std::uint32_t frame_micros = 0;
  const resource_cache::ResourceCache* cache = nullptr;  // the person's model
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::uint32_t wave_clock = 0;
  // Handed on unchanged to the drowned person's death.
  gameplay_notifications::GameplayNotifications* notifications = nullptr;
  std::uint32_t death_word = 0;
  const specialized_actor_task_production::CaptureServices* capture = nullptr;  // null: the shipped game's
};

// One frame of the carried person.
Type9CarriedTickResult tick_type9_carried_owner(entity::EntityManager& store, Type9CarriedOwner owner,
                                                const Type9CarriedTickContext& context);

// The evidence the drowned person's release is planned from: every entity of
// the store as a target and as a factory. Prepared only on the frame the
// person's lifetime runs out, and only when that release can be planned.
struct CarriedSurfaceExpiry {
  specialized_actor_task_production::Type9ReleaseContext release;
  static std::optional<CarriedSurfaceExpiry> prepare(const entity::EntityManager& store, const Type9CarriedOwner& owner,
                                                     const entity::EntityTypeRuntimeMetadata& metadata,
                                                     const specialized_actor_task_production::CaptureServices& services);
};

class OrdinaryType9CarriedFamily final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
};

const OrdinaryType9CarriedFamily& shipped_ordinary_type9_carried_family();

}  // namespace qel_game::ordinary_type9_carried_production
