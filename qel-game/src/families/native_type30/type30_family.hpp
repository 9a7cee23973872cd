#pragma once

// The type-30 family as the scheduler reaches it: its entry in the family
// table. An actor of the family is a K/L ground mover; each frame its tick
// runs one whole common-mover frame for it (`run_intro2_common_mover`) with
// the components, steering and target the actor holds, and hands the sounds
// the frame asked for to the world effects.
//
// An actor the family's own birth made (an authored actor of a level) runs
// as a ground actor of the type-30 or type-33 profile instead: its owner is
// that profile's view (`native_frame` set) and its tick the ground-actor
// frame.
//
// The entry adopts the live type-30 actors that carry both their K/L
// components and their type-30 runtime; it drops an owner whose actor is
// gone, dying, or of another store generation, and keeps one whose frame
// blocked (the block is the frame's outcome).

#include <optional>
#include <string>

#include "qel_game/families/common/ground_family_entry.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "qel_game/families/native_type30/profile.hpp"
#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::native_type30 {

inline constexpr std::uint32_t TYPE30 = 30;

using Type30NativeOperations =
    ground_family_entry::GroundFamilyOperations<specialized_actor_task_production::SpecializedActorTaskFamily::NativeType30,
                                                Type30FamilyOwner, Type30Profile, Type33Profile>;

// The family owner of a family-born actor, or the framework's block.
std::expected<Type30FamilyOwner, native_ground_actor::NativeGroundActorBlock> adopt_type30_family(
    const entity::EntityManager& manager, std::uint32_t id);
// One ground-actor frame of a family-born actor's owner.
ground_family_tick::GroundFamilyTickResult<Type30FamilyOwner> tick_type30(
    entity::EntityManager& manager, Type30FamilyOwner owner, specialized_actor_task_production::FamilyTickContext& context,
    native_ground_actor::live::NativeGroundFrameSteps& steps = native_ground_actor::live::shipped_frame_steps());

// The family's static contact: type 33's for an actor that passes the
// family's checks in slot 1, type 30's in every other case (the module then
// answers for an actor that is none of the family's).
native_ground_actor::contact::NativeGroundContactOutcome resolve_type30_static_contact(
    native_ground_actor::contact::NativeContactWorld& world, std::uint32_t id,
    const native_ground_actor::contact::PlayingStaticWorld* playing);

class Type30Family final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt(
      const entity::EntityManager& store, const entity::Entity& entity) const override;
  bool carries_state(const entity::Entity& entity) const override;
  std::uint32_t state_bit() const override;
  bool manager_allocation_authenticates(const entity::EntityManager& store, const entity::Entity& entity) const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt_blocked_prefix(
      const entity::EntityManager& store, std::uint32_t entity_id) const override;
};

// The family's entry as the shipped table holds it.
const Type30Family& shipped_type30_family();

// A mover outcome other than a completed frame, as the family's block text.
std::string mover_block_text(const intro2_common_mover::Intro2CommonMoverOutcome& outcome);

}  // namespace qel_game::native_type30
