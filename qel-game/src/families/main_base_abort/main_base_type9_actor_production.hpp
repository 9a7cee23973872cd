#pragma once

// The people the Main Base's abort set exploding: the scheduler ticks each
// one's owner once a frame. A frame runs the person's frame timer, its
// exploding step (its 1000 ms death task) and the tail that commits its
// motion; the owner ends once the explosion is complete and the person is
// queued for destruction, or when the person is gone.

#include <cstdint>
#include <optional>

#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/owners/main_base_type9_actor_owner.hpp"
#include "qel_game/scheduler/owners/main_base_type9_exploding_production_owner.hpp"

namespace qel_game::main_base_type9_actor_production {

// The owner of a person whose abort death set it exploding under lease
// `handle`.
MainBaseType9ActorOwner exploding_person_owner(std::uint64_t handle, std::uint32_t id);

// The exploding owner a frame of the person drives: running, at receipt
// sequence 1, over the exploding task the person's lease names now; none
// when the person holds no exploding task under that lease.
std::optional<MainBaseType9ExplodingProductionOwner> exploding_production_owner(const entity::EntityManager& store,
                                                                                const MainBaseType9ActorOwner& owner);

const specialized_actor_task_production::SpecializedActorTaskFamilyOperations& shipped_main_base_type9_exploding_family();

}  // namespace qel_game::main_base_type9_actor_production
