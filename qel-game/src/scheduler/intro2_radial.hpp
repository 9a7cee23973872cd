#pragma once

// The custody through which radial damage, captures, split children and
// explosion-source deaths reach the scheduler's owners. The opening scene's
// radial callbacks hand it on wherever a capture or a native ground custody
// is asked for. Two implementations: the scheduler's, between and outside
// per-frame passes, and the radial cursor's, while a pass holds the owners.

#include <cstdint>
#include <optional>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/owners/type60_exploding_ring_production_owner.hpp"
#include "qel_game/scheduler/capture.hpp"
#include "qel_game/scheduler/native_ground.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::intro2_radial {

class Intro2RadialTaskCustody : public specialized_actor_task_production::CaptureTaskCustody,
                                public specialized_actor_task_production::native_ground::NativeGroundTaskCustody {
 public:
  // May the actor be changed now?
  virtual bool prepare_native_actor_mutation(const entity::EntityManager& store, std::uint32_t entity_id) = 0;
  virtual void retain_dynamic_result(const specialized_actor_task_production::DynamicRadialLiveOutcome& outcome) = 0;
  // An explosion source's exploding death begins: its owner is parked.
  virtual void park_class49_terminal(const entity::EntityManager& store, std::uint32_t entity_id) = 0;
  // The death is complete: the source's owners go, the ring's owner (if the
  // death left a ring) comes.
  virtual void finish_class49_terminal(const specialized_actor_task_production::Class49TerminalReceipt& receipt,
                                       std::optional<Type60ExplodingRingProductionOwner> ring) = 0;
};

}  // namespace qel_game::intro2_radial
