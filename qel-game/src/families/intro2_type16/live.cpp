/*
 * Supplies the type-16 family's decisions to the shared walker frame, which is instantiated with
 * one traits struct for the tick, for particle-hit adoption and for the scheduler's family entry.
 * Ownership and shape checks answer with a frame block when an actor does not fit. Each of the
 * three task slots has a step that reads the runtime family in its slot, and in Secondary also the
 * behaviour class, then hands over to the wander, chase, pursuit, carry, search, aim or defecate
 * code. Random draws in these steps come from the world effects' generator in the tick context, so
 * the order of steps affects later draws.
 */
#include "qel_game/families/intro2_type16/live.hpp"

#include "qel_game/families/intro2_type16/aim.hpp"
#include "qel_game/families/intro2_type16/carry.hpp"
#include "qel_game/families/intro2_type16/defecate.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type16/family.hpp"
#include "qel_game/families/intro2_type16/walker_family.hpp"
#include "qel_game/families/intro2_type16/search.hpp"
#include "qel_game/families/intro2_type16/walker_live.hpp"
#include "qel_game/families/intro2_type16/walker_steps.hpp"
#include "qel_game/families/native_actor_capture/carry_tasks/carry_tasks.hpp"

namespace qel_game::intro2_type16::live {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_collision_state::EntityTypeRuntimeMetadata;

using walker_live::slot_family;

// Static hooks with no state of their own: everything is read from the entity, the manager or the
// tick context passed in. The same struct parameterises the tick, the hit owners and the family
// entry, so changing a hook changes all three.
struct Type16Traits {
  using Owner = qel_game::Intro2Type16Owner;
  static constexpr bool samples_waves = false;
  static bool carries_state(const entity::Entity& e) { return e.intro2_type16.has_value(); }
  // Row 1 is the type-128 variant.
  static constexpr std::uint32_t STATE_BIT = entity::family_bit::TYPE16;
  // A type-128 actor's drowning needs the scheduler's owners lent to it.
  static bool lends_owners(const entity::Entity& e) { return type16_row(e) == 1; }

  static std::expected<WalkerOwnerView, WalkerBlock> adopt_view(const entity::EntityManager& m, std::uint32_t id) {
    return intro2_type16::Intro2Type16Owner::adopt(m, id);
  }
  // Counterpart of adopt_view for an owner parked after its timing plan: it goes through the
  // blocked-prefix adoption instead of the ordinary one.
  static std::expected<WalkerOwnerView, WalkerBlock> adopt_blocked_view(const entity::EntityManager& m,
                                                                         std::uint32_t id) {
    return intro2_type16::Intro2Type16Owner::adopt_blocked_prefix(m, id);
  }
  static bool owner_actor(const entity::EntityManager&, const entity::Entity& e) {
    return intro2_type16_allocation_authenticates(e);
  }
  // Row 2 is refused as an allocation block; other rows pass.
  static std::optional<WalkerFrameBlock> row_check(const entity::Entity& e) {
    if (type16_row(e) == 2) return WalkerFrameBlock::allocation();
    return std::nullopt;
  }
  // Row 1 maps to TYPE128 and every other row to 16. That includes row 2, so this answer alone
  // does not show that the row is acceptable; row_check decides that.
  static std::optional<std::uint32_t> metadata_type(const entity::Entity& e) {
    return type16_row(e) == 1 ? TYPE128 : std::uint32_t{16};
  }
  static bool metadata_ok(const entity::Entity& e, const EntityTypeRuntimeMetadata& m) {
    return native::authenticate_metadata(type16_row(e) == 1, m).has_value();
  }
  // A captor holds its carrying slot: one row, its final counter clear.
  static std::optional<WalkerFrameBlock> sub_j_check(const entity::Entity& e) {
    // The tests run in order: a null pointer means the value is not known, an empty value means
    // there is no slot, and only then are the fields read. For example, authored_slots of 2 with
    // reserved_word 0 still blocks.
    const auto* sub_j = e.sub_j_runtime.known_value();
    if (sub_j == nullptr || !*sub_j || (*sub_j)->authored_slots != 1 || (*sub_j)->reserved_word != 0) {
      return WalkerFrameBlock::runtime("Sub-J shape");
    }
    return std::nullopt;
  }
  static const world::WalkerWorldRow& world_row() { return world::type16_world_row(); }

  // The carry test comes before the slot's family is read, so a carrying actor never reaches the
  // pursuit, chase or wander below. The id must resolve to an entity, since the lookup is
  // dereferenced directly. Only the carry branch receives the dying slot.
  static mover::WalkerStepResult primary(entity::EntityManager& manager, std::uint32_t id,
                                         const mover::WalkerFrameContext& frame, WalkerTickContext& context,
                                         WalkerDyingSlot& dying) {
    entity::Entity& e = *manager.find_entity(id);
    // A captor carrying a person takes the carry instead, and never a new
    // behaviour from it.
    if (native_actor_capture::carry_tasks::carrying_variant(e)) {
      return carry::carry_primary(manager, id, frame, context, dying);
    }
    // Pursuit and chase need the manager as well as the actor. Any other family, or an empty slot,
    // falls through to the wander, which works on the entity alone.
    const std::optional<ActorTaskRuntimeFamily> family = slot_family(e, ActorTaskSlot::Primary);
    if (family == ActorTaskRuntimeFamily::CapturePeoplePursuit) {
      return walker_live::pursue_person(mover::type16_mover_row(), manager, id, frame, context.world_fx->random);
    }
    if (family == ActorTaskRuntimeFamily::ChaseTarget) {
      return search::tick_primary(manager, id, frame, context.world_fx->random);
    }
    return tick_primary(e, frame, context.world_fx->random);
  }

  // Keeps only success or failure: the chosen behaviour is not returned, and an error is converted
  // to the walker's block type so that callers can pass it on unchanged.
  static WalkerResult reselect(entity::EntityManager& manager, std::uint32_t id, WalkerTickContext& context) {
    if (auto chosen = behavior::reselect(manager, id, context.tick, context.world_fx->random, false); !chosen) {
      return std::unexpected(walker_block_of(chosen.error()));
    }
    return {};
  }

  // An empty slot is success and is tested before the behaviour class, so an idle Secondary never
  // blocks the frame. Once the slot is filled, the class must be search or capture.
  static WalkerResult secondary(entity::EntityManager& manager, std::uint32_t id, const mover::WalkerFrameContext&,
                                WalkerTickContext& context) {
    const entity::Entity* e = manager.find_entity(id);
    if (e == nullptr) return std::unexpected(WalkerFrameBlock::allocation());
    if (!slot_family(*e, ActorTaskSlot::Secondary)) return {};
    const std::optional<std::uint32_t> chosen = walker_live::behavior_class(*e);
    if (chosen == walker_live::SEARCH_CLASS) {
      return walker_live::search_secondary(search::search_row(), manager, id, context);
    }
    // An absent class also compares unequal here, so a filled slot without a known class ends in a
    // graph block rather than in the capture code.
    if (chosen != walker_live::CAPTURE_CLASS) return std::unexpected(WalkerFrameBlock::graph());
    // A carrying captor looks for a beacon; any other looks for a person.
    if (slot_family(*e, ActorTaskSlot::Secondary) == ActorTaskRuntimeFamily::CaptureBeaconAcquisition) {
      return carry::acquire(manager, id, context);
    }
    return walker_live::capture_secondary(
        intro2_capture_pursuit::Intro2CaptureProfile{intro2_capture_pursuit::Intro2CaptureProfile::Kind::Type16}, manager,
        id, context);
  }

  // Defecation is picked out by the slot's family; whatever else the slot holds, or nothing at
  // all, goes to the shared follower step. That step is given this family's aim tick and the
  // reselect hook as callbacks.
  static WalkerResult tertiary(entity::EntityManager& manager, std::uint32_t id, const mover::WalkerFrameContext& frame,
                               WalkerTickContext& context) {
    const entity::Entity* e = manager.find_entity(id);
    if (e == nullptr) return std::unexpected(WalkerFrameBlock::allocation());
    // The defecate tick takes just the mover flag and elapsed microseconds from the frame, not the
    // whole frame context.
    if (slot_family(*e, ActorTaskSlot::Tertiary) == ActorTaskRuntimeFamily::DefecateMorbexTerrain) {
      return defecate::tick_intro2_type16_defecate(manager, id, context, frame.mover_flag, frame.elapsed_micros);
    }
    return walker_live::follower_tertiary_reselecting(tick_intro2_type16_aim, &reselect, manager, id, frame, context);
  }
};

}  // namespace

// Has external linkage because the carry code calls it too; the traits' primary hook uses it as
// its fallback.
mover::WalkerStepResult tick_primary(entity::Entity& actor, const mover::WalkerFrameContext& frame,
                                     qel_formats::world_random::WorldRandom& random) {
  return mover::tick_walker_retarget(mover::type16_mover_row(), actor, frame, random, true);
}

// The returned tick carries the outcome and, unless the owner is dropped, the owner to use next
// frame. A caller must keep that returned owner: it may now be marked as parked, which the one
// passed in does not show.
WalkerTick<qel_game::Intro2Type16Owner> tick_intro2_type16(entity::EntityManager& manager,
                                                            const qel_game::Intro2Type16Owner& owner,
                                                            specialized_actor_task_production::FamilyTickContext& context) {
  return walker_frame::tick<Type16Traits>(manager, owner, context);
}

// Binds adoption to the scheduler's registration method at compile time through a member-function
// pointer, so a hit registers the owner under the same family as the tick.
const WalkerHitOwners& hit_owners() {
  using S = specialized_actor_task_production::SpecializedActorTaskScheduler;
  return walker_hit_owners<Type16Traits, specialized_actor_task_production::SpecializedActorTaskFamily::Intro2Type16,
                           &S::register_intro2_type16>();
}

}  // namespace qel_game::intro2_type16::live

namespace qel_game::intro2_type16 {

// The entry is a function-local static, built on the first call and shared by later ones, so the
// returned reference stays valid after the call. It has to be defined in this source file because
// Type16Traits sits in an unnamed namespace.
const specialized_actor_task_production::SpecializedActorTaskFamilyOperations& shipped_intro2_type16_family() {
  static const WalkerFamilyEntry<live::Type16Traits, specialized_actor_task_production::SpecializedActorTaskFamily::Intro2Type16>
      ENTRY;
  return ENTRY;
}

}  // namespace qel_game::intro2_type16
