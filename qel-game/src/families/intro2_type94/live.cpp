/*
 * Drives a type-94 actor through a frame by plugging its own steps into the shared walker frame.
 * The traits struct is the join: the frame template calls its primary, secondary, tertiary and
 * reselect steps, and these pass the type-94 mover, search and aim to the common walker code.
 * Random draws in the primary step and in reselection come from the world effects' one generator,
 * so the order of the steps affects the results. The same traits also build the hit owners and the
 * scheduler's family entry.
 */
#include "qel_game/families/intro2_type94/live.hpp"

#include "qel_game/families/intro2_type16/family.hpp"
#include "qel_game/families/intro2_type16/walker_family.hpp"
#include "qel_game/families/intro2_type16/walker_live.hpp"
#include "qel_game/families/intro2_type16/walker_steps.hpp"
#include "qel_game/families/intro2_type16/walker_traits.hpp"
#include "qel_game/families/intro2_type94/aim.hpp"
#include "qel_game/families/intro2_type94/behavior.hpp"
#include "qel_game/families/intro2_type94/native.hpp"
#include "qel_game/families/intro2_type94/search.hpp"

namespace qel_game::intro2_type94::live {

namespace {

namespace t16 = intro2_type16;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_collision_state::EntityTypeRuntimeMetadata;
using t16::WalkerFrameBlock;
using t16::WalkerResult;

constexpr std::uint32_t TYPE94 = 94;
// These are the same three numbers that end the rows of the behaviour table (33, 7 and 9), so a
// row with a new final number needs a matching entry here.
constexpr std::uint32_t TYPE94_CLASSES[] = {7, 9, 33};

// The manager-level check is given twice, once as a function and once as the template argument of
// allocation_of, and both must name the same check.
const t16::walkers::OwnerRule OWNER_RULE{type94_manager_allocation_authenticates,
                                         t16::allocation_of<type94_manager_allocation_authenticates>,
                                         TYPE94_CLASSES};

// Supplies the compile-time hooks of walker_frame::tick. The base already carries the owner rule,
// the type number and the allocation check, so only what is particular to type 94 is spelled out
// here.
struct Type94Traits : t16::PlainWalkerTraits<OWNER_RULE, TYPE94, type94_manager_allocation_authenticates> {
  using Owner = qel_game::Intro2Type94Owner;
  static constexpr bool samples_waves = true;
  static bool carries_state(const entity::Entity& e) { return e.intro2_type94.has_value(); }
  static constexpr std::uint32_t STATE_BIT = entity::family_bit::TYPE94;
  static bool metadata_ok(const entity::Entity&, const EntityTypeRuntimeMetadata& m) {
    return native::authenticate_metadata(m).has_value();
  }
  static const t16::world::WalkerWorldRow& world_row() { return t16::world::type94_world_row(); }

  // Picks the movement step from the runtime family in the actor's Primary slot: beacon following,
  // pursuit of a person, or the chase of a target. Whatever matches none of these falls through to
  // the wander, so a new Primary family needs its own branch above the last return.
  static t16::mover::WalkerStepResult primary(entity::EntityManager& manager, std::uint32_t id,
                                              const t16::mover::WalkerFrameContext& frame,
                                              t16::WalkerTickContext& context, t16::WalkerDyingSlot&) {
    // The id must resolve in the manager, because the result of the lookup is dereferenced
    // directly.
    entity::Entity& e = *manager.find_entity(id);
    const auto family = t16::walker_live::slot_family(e, ActorTaskSlot::Primary);
    if (family == ActorTaskRuntimeFamily::FollowBeaconsFollowing) {
      return t16::walker_steps::tick_following(t16::mover::type94_mover_row(), manager, id, frame,
                                               context.world_fx->random);
    }
    if (family == ActorTaskRuntimeFamily::CapturePeoplePursuit) {
      return t16::walker_live::pursue_person(t16::mover::type94_mover_row(), manager, id, frame,
                                             context.world_fx->random);
    }
    if (family == ActorTaskRuntimeFamily::ChaseTarget) {
      // The chase goes through the search module, unlike the two branches above, which hand the
      // type-94 mover row straight to the shared steps.
      return search::tick_primary(manager, id, frame, context.world_fx->random);
    }
    return tick_retarget_primary(e, frame, context.world_fx->random);
  }

  // Chooses again without forcing, where a particle hit forces the choice. A refusal is translated
  // from the walkers' block into the frame's own error type, and the behaviour that was chosen is
  // not reported.
  static WalkerResult reselect(entity::EntityManager& manager, std::uint32_t id, t16::WalkerTickContext& context) {
    if (auto chosen = behavior::reselect(manager, id, context.world_fx->random, false); !chosen) {
      return std::unexpected(t16::walker_block_of(chosen.error()));
    }
    return {};
  }
  static WalkerResult secondary(entity::EntityManager& manager, std::uint32_t id,
                                const t16::mover::WalkerFrameContext& frame, t16::WalkerTickContext& context) {
    // The search row and the Type94 capture profile are what make this shared follower step act
    // for this type.
    return t16::walker_live::follower_secondary(search::search_row(), manager, id, frame, context,
                                                intro2_capture_pursuit::Intro2CaptureProfile{
                                                    intro2_capture_pursuit::Intro2CaptureProfile::Kind::Type94});
  }
  static WalkerResult tertiary(entity::EntityManager& manager, std::uint32_t id,
                               const t16::mover::WalkerFrameContext& frame, t16::WalkerTickContext& context) {
    // Passes this struct's reselect along with the aim step, so a new choice made from the
    // Tertiary slot follows the same unforced path as one made elsewhere in the frame.
    return t16::walker_live::follower_tertiary_reselecting(aim::tick_intro2_type94_aim, &reselect, manager, id, frame, context);
  }
};

}  // namespace

intro2_type16::mover::WalkerStepResult tick_retarget_primary(entity::Entity& actor,
                                                             const intro2_type16::mover::WalkerFrameContext& frame,
                                                             qel_formats::world_random::WorldRandom& random) {
  return t16::mover::tick_walker_retarget(t16::mover::type94_mover_row(), actor, frame, random, false);
}

intro2_type16::WalkerTick<qel_game::Intro2Type94Owner> tick_intro2_type94(
    entity::EntityManager& manager, const qel_game::Intro2Type94Owner& owner,
    specialized_actor_task_production::FamilyTickContext& context) {
  return t16::walker_frame::tick<Type94Traits>(manager, owner, context);
}

const intro2_type16::WalkerHitOwners& hit_owners() {
  using S = specialized_actor_task_production::SpecializedActorTaskScheduler;
  // The registration function is a template argument, which ties these owners to the scheduler's
  // type-94 entry point when the program is built.
  return t16::walker_hit_owners<Type94Traits, specialized_actor_task_production::SpecializedActorTaskFamily::Intro2Type94,
                                &S::register_intro2_type94>();
}

}  // namespace qel_game::intro2_type94::live

namespace qel_game::intro2_type94 {

const specialized_actor_task_production::SpecializedActorTaskFamilyOperations& shipped_intro2_type94_family() {
  // A single entry is built on first use and lives until the program ends, so callers may keep the
  // reference.
  static const intro2_type16::WalkerFamilyEntry<live::Type94Traits,
                                                specialized_actor_task_production::SpecializedActorTaskFamily::Intro2Type94>
      ENTRY;
  return ENTRY;
}

}  // namespace qel_game::intro2_type94
