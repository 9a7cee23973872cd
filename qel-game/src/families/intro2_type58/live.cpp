/*
 * Runs type-58 actors through their frames by plugging the type's own checks and steps into the
 * type-16 family's walker templates. The tick and the bare frame both instantiate that driver with
 * the same traits, whose hooks serve the Primary, Secondary and Tertiary slots and the choice of a
 * new behaviour. Within the Primary slot the task family found there picks the step: following,
 * wrecking, chasing or the shared retarget. A step answers with a value that can ask for a
 * reselection, or with a block saying why the frame could not go on. Particle hits and the
 * scheduler's family entry are built from the same traits.
 */
#include "qel_game/families/intro2_type58/live.hpp"

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/ground_family_birth.hpp"
#include "qel_game/families/common/native_ground_actor/candidates.hpp"
#include "qel_game/families/intro2_type16/family.hpp"
#include "qel_game/families/intro2_type16/walker_family.hpp"
#include "qel_game/families/intro2_type16/walker_live.hpp"
#include "qel_game/families/intro2_type16/walker_steps.hpp"
#include "qel_game/families/intro2_type16/walker_traits.hpp"
#include "qel_game/families/intro2_type16/walkers.hpp"
#include "qel_game/families/intro2_type58/aim.hpp"
#include "qel_game/families/intro2_type58/behavior.hpp"
#include "qel_game/families/intro2_type58/native.hpp"
#include "qel_game/families/intro2_type58/search.hpp"
#include "qel_game/families/trash_furniture/tick.hpp"

namespace qel_game::intro2_type58::live {

namespace {

namespace t16 = intro2_type16;
namespace nga = native_ground_actor;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_collision_state::EntityTypeRuntimeMetadata;
using t16::WalkerFrameBlock;
using t16::WalkerResult;

constexpr std::uint32_t TYPE58 = 58;
// These are the classes that end the three behaviour rows of the type's record (33, 26 and 7),
// here in ascending order; keep the two lists in step.
constexpr std::uint32_t TYPE58_CLASSES[] = {7, 26, 33};

const t16::walkers::OwnerRule OWNER_RULE{type58_manager_allocation_authenticates,
                                         t16::allocation_of<type58_manager_allocation_authenticates>,
                                         TYPE58_CLASSES};

// The wrecking step walks with the ground creatures' mover over the
// type's steering state.
const nga::mover::GroundMoverProfile& furniture_profile() {
  // Built once, on the first call, and shared by reference afterwards, so it may hold nothing that
  // belongs to one actor; everything per actor is fetched through the callbacks.
  static const nga::mover::GroundMoverProfile PROFILE = [] {
    nga::mover::GroundMoverProfile p;
    p.row = {TYPE58, t16::walkers::walker_topology(false), nga::mover::KlKind::None};
    p.metadata_authenticates = [](const EntityTypeRuntimeMetadata& m) { return native::authenticate_metadata(m).has_value(); };
    p.allocation_authenticates = [](const entity::Entity& e) {
      return t16::mover::type58_mover_row().allocation(e);
    };
    // Answers with a record for every actor, always of the authored kind, even for one whose spawn
    // index is of no use to the caller.
    p.family_record = [](const entity::Entity& e) -> std::optional<nga::NativeGroundFamilyRecord> {
      return nga::NativeGroundFamilyRecord{.kind = nga::NativeGroundFamilyRecord::Kind::Authored,
                                           .spawn_index = e.authored_spawn_index};
    };
    // The record points into the entity's own steering state, so the mover's changes land there
    // directly. It must not outlive the entity's storage or its type-58 component. Without that
    // component or a steering owner there is nothing to move, and the answer is empty.
    p.runtime_record = [](entity::Entity& e) -> std::optional<nga::mover::NativeGroundMoverRecord> {
      if (!e.intro2_type58 || !e.intro2_type58->steering.owner) return std::nullopt;
      return nga::mover::NativeGroundMoverRecord{&e.intro2_type58->steering.runtime, &*e.intro2_type58->steering.owner,
                                                 nullptr};
    };
    p.wander_anchor = [](const entity::Entity&) -> std::optional<nga::mover::RawPositionWords> { return std::nullopt; };
    return p;
  }();
  return PROFILE;
}

// One frame of wrecking: the shared furniture tick does the work, and this wrapper feeds it the
// frame and turns its three kinds of error into walker blocks. The id must name a stored entity,
// as it is dereferenced at once.
t16::mover::WalkerStepResult wreck(entity::EntityManager& manager, std::uint32_t id,
                                   const t16::mover::WalkerFrameContext& frame, t16::WalkerTickContext& context) {
  entity::Entity& e = *manager.find_entity(id);
  // The axis limit becomes the furniture search range below, so an actor whose axis is unknown is
  // blocked before the tick has touched it.
  const auto* axis = e.actor_common_axis.known_value();
  if (axis == nullptr) return std::unexpected(WalkerFrameBlock::runtime("furniture axis"));
  // The mover part receives both the full elapsed time and the frame's separate sub_d time; they
  // are different clocks and must not be swapped. No wave clock goes in, in line with
  // samples_waves being false for this type.
  const trash_furniture::TrashFurnitureTickContext furniture{
      .terrain = frame.terrain,
      .static_objects = nga::level_static_objects(*context.resource_cache),
      .search_range = static_cast<std::int32_t>(axis->strict_axis_limit_raw),
      .mover = {.wave_clock = std::nullopt,
                .metadata = frame.metadata,
                .terrain = frame.terrain,
                .elapsed_micros = frame.elapsed_micros,
                .frame_micros = frame.sub_d_micros,
                .start_flag = frame.mover_flag,
                .script = frame.script}};
  const auto wrecked = trash_furniture::tick_trash_furniture_with(furniture_profile(), e, furniture, *context.world_fx);
  if (!wrecked) {
    using Error = trash_furniture::GroundTrashFurnitureError;
    // A block from the ground mover keeps its own reason and gains the actor's spawn index. A
    // missing task becomes a graph block, and what remains is reported as the missing target
    // height.
    if (const auto* block = std::get_if<nga::NativeGroundActorBlock>(&wrecked.error().value)) {
      return std::unexpected(t16::walker_block_of(*block, t16::mover::type58_mover_row().spawn_index(e)));
    }
    if (std::holds_alternative<Error::TaskUnavailable>(wrecked.error().value)) {
      return std::unexpected(WalkerFrameBlock::graph());
    }
    return std::unexpected(WalkerFrameBlock::runtime("first furniture target Y"));
  }
  return t16::walker_steps::furniture_reselects(static_cast<std::uint8_t>(*wrecked));
}

// The members declared here are all static: the type keeps nothing between frames, and whatever
// must last lives in the entity or the tick context.
struct Type58Traits : t16::PlainWalkerTraits<OWNER_RULE, TYPE58, type58_manager_allocation_authenticates> {
  using Owner = qel_game::Intro2Type58Owner;
  static constexpr bool samples_waves = false;
  static bool carries_state(const entity::Entity& e) { return e.intro2_type58.has_value(); }
  static constexpr std::uint32_t STATE_BIT = entity::family_bit::TYPE58;
  static bool metadata_ok(const entity::Entity&, const EntityTypeRuntimeMetadata& m) {
    return native::authenticate_metadata(m).has_value();
  }
  static const t16::world::WalkerWorldRow& world_row() { return t16::world::type58_world_row(); }

  static t16::mover::WalkerStepResult primary(entity::EntityManager& manager, std::uint32_t id,
                                              const t16::mover::WalkerFrameContext& frame,
                                              t16::WalkerTickContext& context, t16::WalkerDyingSlot&) {
    entity::Entity& e = *manager.find_entity(id);
    const auto family = t16::walker_live::slot_family(e, ActorTaskSlot::Primary);
    if (family == ActorTaskRuntimeFamily::FollowBeaconsFollowing) {
      return t16::walker_steps::tick_following(t16::mover::type58_mover_row(), manager, id, frame,
                                               context.world_fx->random);
    }
    if (family == ActorTaskRuntimeFamily::TrashFurniture) return wreck(manager, id, frame, context);
    if (family == ActorTaskRuntimeFamily::ChaseTarget) {
      return search::tick_primary(manager, id, frame, context.world_fx->random);
    }
    // Whatever task family the branches above do not name ends here, so a new kind of Primary task
    // needs its own branch before this line.
    return tick_retarget_primary(e, frame, context.world_fx->random);
  }

  // Chooses the actor's next behaviour. The tertiary hook also passes this function on as a
  // callback, so its signature has to suit both uses.
  static WalkerResult reselect(entity::EntityManager& manager, std::uint32_t id, t16::WalkerTickContext& context) {
    const auto* objects = context.resource_cache != nullptr ? nga::level_static_objects(*context.resource_cache) : nullptr;
    // Two absences are kept apart. Without a resource cache the search still exists but has no
    // static objects to offer; without terrain, the call below passes no search at all, even when
    // the objects are there.
    const ground_family_birth::TerrainFurnitureSearch furniture(
        context.terrain, objects != nullptr ? std::optional(std::span(*objects)) : std::nullopt);
    if (auto chosen = behavior::reselect(manager, id, context.terrain != nullptr ? &furniture : nullptr,
                                         context.world_fx->random, false);
        !chosen) {
      return std::unexpected(t16::walker_block_of(chosen.error()));
    }
    return {};
  }
  // Uses the same search row as the chase in the Primary slot, so both slots judge the actor by
  // one allocation check and one mover row.
  static WalkerResult secondary(entity::EntityManager& manager, std::uint32_t id,
                                const t16::mover::WalkerFrameContext& frame, t16::WalkerTickContext& context) {
    return t16::walker_live::follower_secondary(search::search_row(), manager, id, frame, context);
  }
  static WalkerResult tertiary(entity::EntityManager& manager, std::uint32_t id,
                               const t16::mover::WalkerFrameContext& frame, t16::WalkerTickContext& context) {
    return t16::walker_live::follower_tertiary_reselecting(aim::tick_intro2_type58_aim, &reselect, manager, id, frame, context);
  }
};

}  // namespace

// Declared in the header, which lets the Primary hook above call it before this definition.
intro2_type16::mover::WalkerStepResult tick_retarget_primary(entity::Entity& actor,
                                                             const intro2_type16::mover::WalkerFrameContext& frame,
                                                             qel_formats::world_random::WorldRandom& random) {
  return t16::mover::tick_walker_retarget(t16::mover::type58_mover_row(), actor, frame, random, false);
}

// The commit flag and the dying slot belong to the caller and are handed through by reference, so
// what the driver writes there reaches the caller even beside an error.
std::expected<intro2_type16::walker_frame::FrameRun, intro2_type16::WalkerFrameBlock> run_frame(
    entity::EntityManager& manager, std::uint32_t id, specialized_actor_task_production::FamilyTickContext& context,
    bool& prefix_committed, intro2_type16::WalkerDyingSlot& dying) {
  return t16::walker_frame::run_frame<Type58Traits>(manager, id, context, prefix_committed, dying);
}

// Starts from the scheduled owner, whereas run_frame takes a bare id and relies on the owner
// having been checked already.
intro2_type16::WalkerTick<qel_game::Intro2Type58Owner> tick_intro2_type58(
    entity::EntityManager& manager, const qel_game::Intro2Type58Owner& owner,
    specialized_actor_task_production::FamilyTickContext& context) {
  return t16::walker_frame::tick<Type58Traits>(manager, owner, context);
}

// The scheduler's registration method is bound as a template argument, so the family tag and the
// method must name the same family; a mismatch would not show up here.
const intro2_type16::WalkerHitOwners& hit_owners() {
  using S = specialized_actor_task_production::SpecializedActorTaskScheduler;
  return t16::walker_hit_owners<Type58Traits, specialized_actor_task_production::SpecializedActorTaskFamily::Intro2Type58,
                                &S::register_intro2_type58>();
}

}  // namespace qel_game::intro2_type58::live

namespace qel_game::intro2_type58 {

// The entry is a function-local static, so the returned reference stays valid after the call and
// every caller gets the same object.
const specialized_actor_task_production::SpecializedActorTaskFamilyOperations& shipped_intro2_type58_family() {
  static const intro2_type16::WalkerFamilyEntry<live::Type58Traits,
                                                specialized_actor_task_production::SpecializedActorTaskFamily::Intro2Type58>
      ENTRY;
  return ENTRY;
}

}  // namespace qel_game::intro2_type58
