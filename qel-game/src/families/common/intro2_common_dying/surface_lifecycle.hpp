#pragma once

// What the families' frames do when an actor's surface lifetime runs out:
// the surface release, which makes it a free, surface-enabled actor again,
// and the combined passes that end an actor's frame: the head, then on
// expiry the release and the family's death, then the tail. A pass fills its
// caller's death slot only when the actor died in it; from the next frame
// the actor's dying owner drives it.
//
// The deaths and cargo releases belong to the actors' families: the captor
// death through `CaptorDeathServices`, the worker's, the type-123 and
// type-86 people's and the carried people's through the scheduler's
// `CaptureServices`.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_game/families/common/intro2_common_dying/surface.hpp"
#include "qel_game/families/intro2_common_dying/publication.hpp"
#include "qel_game/scheduler/capture_services.hpp"

namespace qel_game::native_actor_capture {
class CaptureTaskCustody;
}

namespace qel_game::intro2_common_dying::surface {

using SurfacePassResult = std::expected<void, Intro2CommonDyingBlock>;
using specialized_actor_task_production::CaptureChildKind;
using specialized_actor_task_production::CaptureServices;
using specialized_actor_task_production::SpecializedActorTaskOwner;

// Rewrites the relation state of the actor `entity_id` for a free,
// surface-enabled actor; nothing is written before every check has passed.
SurfacePassResult release_surface_relation(entity::EntityManager& entities, std::uint32_t entity_id,
                                           bool release_initializer, std::uint32_t release_flags);

// The living actors of types 26, 58 and 94: on expiry, common dying. The
// slot takes the publication's owner (none: nothing was published).
SurfacePassResult run_living_actor_surface(entity::EntityManager& store, std::uint32_t entity_id,
                                           const ActorSurfaceContext& context, world_fx::WorldFx& fx,
                                           std::optional<std::optional<Intro2CommonDyingOwner>>& death_slot,
                                           const CommonDyingFamilyChecks& checks = shipped_common_dying_family_checks());

// The captor standard death of the capturing families (types 16 and 17).
struct CaptorDeathRequest {
  native_actor_capture::CaptureTaskCustody* custody = nullptr;  // the caller's, or the scheduler's own
  world_fx::WorldFx& world_fx;
  std::uint64_t caller_value = 0;
  std::uint32_t word = 0;
  bool final_flag = true;
};
class CaptorDeathServices {
 public:
  virtual ~CaptorDeathServices() = default;
  // The owner the captor's dying continues with, or the death's error text.
  virtual std::expected<std::optional<Intro2CommonDyingOwner>, std::string> publish_native_captor_standard_death(
      entity::EntityManager& store, std::uint32_t captor_id, const CaptorDeathRequest& request) const = 0;
};

// The captor death's inputs the caller lends the pass, and where the death's
// error goes.
struct CaptorDeathInputs {
  const CaptorDeathServices& services;
  native_actor_capture::CaptureTaskCustody* custody = nullptr;
  std::uint64_t caller_value = 0;
  std::uint32_t word = 0;
  std::optional<std::string>* error_slot = nullptr;
};

// After the family's head pass (`head`): on expiry the captor death.
SurfacePassResult finish_actor_surface_with_death(entity::EntityManager& store, std::uint32_t entity_id,
                                                  const ActorSurfaceContext& context, world_fx::WorldFx& fx,
                                                  const SurfaceHeadResult& head,
                                                  std::optional<std::optional<Intro2CommonDyingOwner>>& death_slot,
                                                  const CaptorDeathInputs& inputs);

template <SurfaceHeadProfile Profile>
SurfacePassResult run_actor_surface_with_death(entity::EntityManager& store, std::uint32_t entity_id,
                                               const ActorSurfaceContext& context, world_fx::WorldFx& fx,
                                               std::optional<std::optional<Intro2CommonDyingOwner>>& death_slot,
                                               const CaptorDeathInputs& inputs) {
  const SurfaceHeadResult head = run_actor_surface_head<Profile>(store, entity_id, context);
  return finish_actor_surface_with_death(store, entity_id, context, fx, head, death_slot, inputs);
}

// The standard-death outcome of a worker or a type-123 or type-86 person:
// the owner its family continues with, if any.
using LifecycleDeathSlot = std::optional<std::optional<SpecializedActorTaskOwner>>;

// After the family's head pass: on expiry the free actor's release and its
// family's standard death (`kind`: Worker, Person or FourChoice).
SurfacePassResult finish_actor_surface_with_lifecycle(entity::EntityManager& store, std::uint32_t entity_id,
                                                      const ActorSurfaceContext& context, world_fx::WorldFx& fx,
                                                      const SurfaceHeadResult& head, LifecycleDeathSlot& death_slot,
                                                      CaptureChildKind kind, bool release_initializer,
                                                      std::uint32_t release_flags, const CaptureServices& services);
// The same for a type-123 or type-86 person while `carrier_id` carries it:
// the cargo release first, then the death.
SurfacePassResult finish_carried_actor_surface_with_lifecycle(entity::EntityManager& store, std::uint32_t entity_id,
                                                              const ActorSurfaceContext& context, world_fx::WorldFx& fx,
                                                              const SurfaceHeadResult& head,
                                                              LifecycleDeathSlot& death_slot, CaptureChildKind kind,
                                                              std::uint32_t carrier_id, const CaptureServices& services);

template <SurfaceHeadProfile Profile>
SurfacePassResult run_actor_surface_with_lifecycle(entity::EntityManager& store, std::uint32_t entity_id,
                                                   const ActorSurfaceContext& context, world_fx::WorldFx& fx,
                                                   LifecycleDeathSlot& death_slot, CaptureChildKind kind,
                                                   bool release_initializer, std::uint32_t release_flags,
                                                   const CaptureServices& services) {
  const SurfaceHeadResult head = run_actor_surface_head<Profile>(store, entity_id, context);
  return finish_actor_surface_with_lifecycle(store, entity_id, context, fx, head, death_slot, kind,
                                             release_initializer, release_flags, services);
}
template <SurfaceHeadProfile Profile>
SurfacePassResult run_carried_actor_surface_with_lifecycle(entity::EntityManager& store, std::uint32_t entity_id,
                                                           const ActorSurfaceContext& context, world_fx::WorldFx& fx,
                                                           LifecycleDeathSlot& death_slot, CaptureChildKind kind,
                                                           std::uint32_t carrier_id, const CaptureServices& services) {
  const SurfaceHeadResult head = run_actor_surface_head<Profile>(store, entity_id, context);
  return finish_carried_actor_surface_with_lifecycle(store, entity_id, context, fx, head, death_slot, kind, carrier_id,
                                                     services);
}

// The carried person's custody, prepared by its owner's tick and consumed
// by at most one expiry. `allocation_slot` holds the carrying callback's
// record until the expiry takes it.
struct CarryingCustody {
  std::optional<specialized_actor_task_production::Type9ReleaseContext> expiry_admission;
  std::optional<Type9CarriedOwner>* allocation_slot = nullptr;
  gameplay_notifications::GameplayNotifications* death_context = nullptr;
  std::uint32_t* sequence = nullptr;
};

// A carried person's pass: on expiry its cargo release, the release's
// sounds, its standard death and its class-14 lease into `lease_slot`.
SurfacePassResult run_carried_person_surface_with_lifecycle(entity::EntityManager& store, std::uint32_t entity_id,
                                                            const ActorSurfaceContext& context, world_fx::WorldFx& fx,
                                                            std::optional<std::optional<Class14ExplodingTaskLease>>& lease_slot,
                                                            bool owner_authenticated, CarryingCustody custody,
                                                            const CaptureServices& services);

}  // namespace qel_game::intro2_common_dying::surface
