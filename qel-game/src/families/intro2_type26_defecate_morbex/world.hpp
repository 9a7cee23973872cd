#pragma once

// The frame of a type-26 actor: the ground-actor frame over the type's
// profile, with the type's own terrain step in the Tertiary slot. Each
// callback frame of a Defecate Morbex actor writes the cell its terrain task
// planned (or throws its burst) and goes on; the terrain task's own expiry
// does not end the behaviour, the wander in the Primary slot does after
// 2001 ms. A tick that cannot adopt the actor again gives its owner up.

#include <vector>

#include "qel_game/families/common/native_ground_actor/frame_steps.hpp"
#include "qel_game/families/common/single_type_family.hpp"
#include "qel_game/world_fx/infection_listeners.hpp"

namespace qel_game::intro2_type26_defecate_morbex::world {

// The frame's steps: the shipped ones, with type 26's terrain step.
class Type26FrameSteps final : public native_ground_actor::live::NativeGroundFrameSteps {
 public:
  Type26FrameSteps() { writes_.reserve(1); }
  // The shipped steps; a trash-furniture task that still has no target
  // height after its search names type 26's constructor.
  native_ground_actor::live::GroundPrimaryResult primary(native_ground_actor::live::GroundPrimaryStep step,
                                                         const native_ground_actor::live::GroundPrimaryCall& call) override;
  native_ground_actor::live::GroundTertiaryResult infection_terrain(
      const native_ground_actor::live::GroundTertiaryCall& call) override;

 private:
  std::vector<infection_listeners::InfectionCellWrite> writes_;  // the frame's list, kept between frames
};

Type26FrameSteps& type26_frame_steps();

// One tick of the actor's owner, which becomes its successor where it stands.
ground_family_tick::GroundFamilyTickStatus tick_intro2_type26_world(
    entity::EntityManager& manager, single_type_ground::SingleTypeOwner<26>& owner,
    specialized_actor_task_production::FamilyTickContext& context);

// The type's entry in the shipped family table.
const single_type_ground::SingleTypeOwnTickEntry<26>& shipped_intro2_type26_entry();

}  // namespace qel_game::intro2_type26_defecate_morbex::world
