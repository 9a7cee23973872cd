/*
 * Runs the aim-and-fire task of ground actors and drains the shots it queues, with everything that
 * differs between actor types supplied by a GroundAimMember of constants and check functions. A
 * tick proves the actor first, then its Tertiary task, then its aim runtime, and only then runs a
 * frame; each stage relies on the ones before it, so their order matters. A held tick leaves after
 * the task checks and merely ages the task. Draining is a separate path that proves the actor
 * again and reads the shots from its `native_aim` state. The emitter family at the end offers that
 * path, together with queries on the queue, over a set of members.
 */
#include "qel_game/families/common/ground_family_aim.hpp"

#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/aim_and_fire_transaction.hpp"
#include "qel_game/families/common/native_ground_actor/search.hpp"

namespace qel_game::ground_family_aim {

namespace {

namespace afs = native_aim_and_fire_step;
namespace nba = intro2_native_ballistic_aim;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

// Presents a member's function pointers as the virtual interface of the shared aim code. It keeps
// a reference to the member and a bare pointer to the metadata row, so both must outlive it.
class GroundAimFamily final : public nba::NativeAimFamily {
 public:
  explicit GroundAimFamily(const GroundAimMember& member, const EntityTypeRuntimeMetadata* proved = nullptr)
      : member_(member), proved_(proved) {}
  bool allocation_authenticates(const entity::Entity& shooter) const override {
    return member_.allocation_authenticates(shooter);
  }
  bool metadata_authenticates(const EntityTypeRuntimeMetadata& metadata) const override {
    // The shortcut compares addresses, not contents: only the very row that was proved skips the
    // member's check, and an equal copy is checked in full. With the default null pointer no row
    // takes the shortcut.
    return &metadata == proved_ || member_.metadata_authenticates(metadata);
  }
  bool shot_state_clean(const entity::Entity& shooter) const override {
    // The hook is optional, and a member without one places no condition on the shot state.
    return member_.shot_state_clean == nullptr || member_.shot_state_clean(shooter);
  }
  bool pursuing_graph_authenticates(const entity::Entity& shooter) const override {
    // A member's own graph check replaces the common one entirely, including the allocation check
    // that the fallback makes.
    if (member_.pursuing_graph_authenticates != nullptr) return member_.pursuing_graph_authenticates(shooter);
    return member_.allocation_authenticates(shooter) && native_ground_actor::search::pursuing_graph_holds(shooter);
  }

 private:
  const GroundAimMember& member_;
  const EntityTypeRuntimeMetadata* proved_;  // a row the member's check already passed
};

std::unexpected<NativeBallisticAimError> gfa_failure(NativeBallisticAimError error) { return std::unexpected(error); }

// Whether the Tertiary task can be visited now: alive, not in its callback, with its state.
bool gfa_aim_visitable(const entity::Entity& actor) {
  // The tests run from the slot to the wrapper to its flags, so an empty slot or an id without a
  // wrapper answers false before anything is dereferenced.
  const auto id = actor.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  if (!id || actor.actor_tasks.wrappers().empty()) return false;
  const auto* wrapper = actor.actor_tasks.wrappers().find(*id);
  return wrapper != nullptr && wrapper->flags.alive && !wrapper->flags.in_callback && wrapper->state;
}

// Call this only after the pursuing graph has been authenticated: by then another kind of task in
// the slot is a broken invariant, so it stops the program where the other checks return an error.
void gfa_require_aim_state(const entity::Entity& actor) {
  const auto* state = actor.actor_task_state(ActorTaskSlot::Tertiary);
  if (state == nullptr || state->get_if<ActorTaskRuntimeFamily::AimAndFire>() == nullptr) {
    qel_core::fatal_stop("internal error: entered unreachable code: authenticated native Tertiary is AimAndFire");
  }
}

std::expected<void, NativeBallisticAimError> gfa_ensure_runtime(const GroundAimMember& member, entity::Entity& actor,
                                                                const EntityTypeRuntimeMetadata& metadata,
                                                                const EntityTypeRuntimeMetadata* proved) {
  // The family adapter is a temporary that lasts just for this call. Any status other than the
  // three named ones is reported as an unavailable emitter.
  switch (nba::ensure_native_aim_runtime(actor, metadata, member.profile, GroundAimFamily(member, proved))) {
    case nba::AIM_READY:
      return {};
    case nba::AIM_OWNER_UNAUTHENTIC:
      return gfa_failure(afs::AIM_UNAUTHENTIC);
    case nba::AIM_RUNTIME_MISMATCH:
      return gfa_failure(afs::AIM_RUNTIME_MISMATCH);
    default:
      return gfa_failure(afs::AIM_EMITTER_UNAVAILABLE);
  }
}

}  // namespace

std::expected<NativeBallisticAimOutcome, NativeBallisticAimError> tick_member_aim(
    const GroundAimMember& member, bool hold, entity::EntityManager& manager, world_fx::WorldFx& fx,
    std::uint32_t entity_id, std::uint32_t elapsed_us, const EntityTypeRuntimeMetadata& metadata,
    const EntityTypeRuntimeMetadata* proved) {
  entity::Entity* actor = manager.find_entity(entity_id);
  // A missing entity has its own error, separate from one that exists but fails a check.
  if (actor == nullptr) return gfa_failure(afs::AIM_ENTITY_MISSING);
  if (!member.manager_authenticates(manager, entity_id)) return gfa_failure(afs::AIM_UNAUTHENTIC);
  // This adapter is built without `proved`, so the shortcut for a known row applies only inside
  // gfa_ensure_runtime; a metadata check made through `family` goes to the member.
  const GroundAimFamily family(member);
  if (actor->live != 1 || !family.pursuing_graph_authenticates(*actor)) return gfa_failure(afs::AIM_UNAUTHENTIC);
  if (!gfa_aim_visitable(*actor)) return gfa_failure(afs::AIM_TASK_UNAVAILABLE);
  gfa_require_aim_state(*actor);
  // The slot can be dereferenced because gfa_aim_visitable has already found a task in it.
  const actor_task_owner::ActorTaskId task_id = *actor->actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  // Out of view the task only ages.
  if (hold) return afs::age_aim_task(*actor, task_id, elapsed_us);

  if (auto ensured = gfa_ensure_runtime(member, *actor, metadata, proved); !ensured) return std::unexpected(ensured.error());
  // The target is whatever entity the task's own mover prefix tracks; the pointers need no test
  // because gfa_require_aim_state has established the kind of state.
  const std::uint32_t target_id = actor->actor_task_state(ActorTaskSlot::Tertiary)
                                      ->get_if<ActorTaskRuntimeFamily::AimAndFire>()
                                      ->private_state.mover_prefix.tracked_entity_handle;
  // The family block keeps the gun's cadence between frames; its other
  // emitter words are the member's constants.
  const afs::AimAndFireProfileRow& row = member.row;
  // A member without a cadence hook and a hook that finds no word for this actor both end as a
  // missing runtime.
  const std::int32_t* cadence = row.cadence_word != nullptr ? row.cadence_word(*actor) : nullptr;
  if (cadence == nullptr) return gfa_failure(afs::AIM_RUNTIME_MISSING);
  return afs::run_aim_frame(row, family, manager, fx, entity_id, target_id, task_id, elapsed_us,
                            {0, row.method, 0, row.fire_sound, *cadence});
}

std::expected<NativeBallisticAimOutcome, NativeBallisticAimError> tick_family_aim(
    std::span<const GroundAimMember, 2> members, bool hold, entity::EntityManager& manager, world_fx::WorldFx& fx,
    std::uint32_t entity_id, std::uint32_t elapsed_us, const EntityTypeRuntimeMetadata& metadata) {
  const entity::Entity* actor = manager.find_entity(entity_id);
  // The first member is the fallback, also for a missing actor or one that neither member accepts.
  // tick_member_aim then looks the actor up and authenticates it itself, so the wrong choice ends
  // in an error and not in a frame.
  const bool second = actor != nullptr && members[1].allocation_authenticates(*actor);
  return tick_member_aim(members[second ? 1 : 0], hold, manager, fx, entity_id, elapsed_us, metadata);
}

native_ground_actor::live::ProfileStepResult tick_aim(const GroundAimMember& member, entity::EntityManager& manager,
                                                      std::uint32_t entity_id, std::uint32_t step_micros, bool hold,
                                                      world_fx::WorldFx& fx) {
  namespace nga = native_ground_actor;
  // The type is an index into the metadata table, so the size is tested first: a table of 40 rows
  // ends at index 39 and type 40 gets the metadata block.
  if (manager.type_metadata.size() <= member.entity_type) return std::unexpected(nga::NativeGroundActorBlock::metadata());
  // std::as_const selects the read-only subscript, as the row is only read here.
  const EntityTypeRuntimeMetadata& metadata = std::as_const(manager.type_metadata)[member.entity_type];
  return aim_step_result(tick_member_aim(member, hold, manager, fx, entity_id, step_micros, metadata));
}

// An error is wrapped whole in an Aim block, so its code is kept; a success is reduced to whether
// the behaviour is to be chosen again.
native_ground_actor::live::ProfileStepResult aim_step_result(
    const std::expected<NativeBallisticAimOutcome, NativeBallisticAimError>& outcome) {
  namespace nga = native_ground_actor;
  if (!outcome) return std::unexpected(nga::NativeGroundActorBlock{nga::ground_block::Aim{outcome.error()}});
  return outcome->reselects();
}

// The adapter has no proved row here, so any metadata check the step makes runs the member's own
// function.
std::expected<afs::AimAndFireStepCompletion, NativeBallisticAimError> run_member_aim_step(
    const GroundAimMember& member, entity::EntityManager& manager, world_fx::WorldFx& fx,
    const afs::AimAndFireStepInput& input) {
  return afs::aim_and_fire_step(member.row, GroundAimFamily(member), manager, fx, input);
}

std::expected<std::uint64_t, intro2_projectiles::NativeShotDrainError> drain_member_shots(
    std::span<const GroundAimMember> members, entity::EntityManager& entities, world_fx::WorldFx& fx,
    const intro2_projectiles::DrainContext& context, std::uint32_t entity_id) {
  using enum intro2_projectiles::NativeShotDrainCode;
  using intro2_projectiles::NativeShotDrainError;
  const entity::Entity* e = entities.find_entity(entity_id);
  if (e == nullptr) return std::unexpected(NativeShotDrainError{EntityUnavailable});
  const GroundAimMember* member = nullptr;
  // The loop does not stop at a match, so if several members accept the entity the last one is
  // used. The type is compared first, which spares the manager check for members of other types.
  for (const GroundAimMember& m : members) {
    if (e->entity_type == m.entity_type && m.manager_authenticates(entities, entity_id)) member = &m;
  }
  // An actor that no member accepts and one whose `live` is not 1 get the same error, distinct
  // from the one for an entity that does not exist.
  if (member == nullptr || e->live != 1) return std::unexpected(NativeShotDrainError{RuntimeContractMismatch});
  if (member->shot_state_clean != nullptr && !member->shot_state_clean(*e))
    return std::unexpected(NativeShotDrainError{RuntimeContractMismatch});
  // Having no aim runtime is reported apart from having one that does not fit, which the next test
  // covers.
  if (!e->native_aim) return std::unexpected(NativeShotDrainError{RuntimeUnavailable});
  // The stored runtime must belong to this member's profile, and its descriptor must be accepted
  // by that profile, before the member's shot constants are applied to the queue.
  if (e->native_aim->profile != member->profile || !nba::accepts(member->profile, e->native_aim->descriptor)) {
    return std::unexpected(NativeShotDrainError{RuntimeContractMismatch});
  }
  return intro2_projectiles::drain_native_shots(entities, fx, context, entity_id, member->shot);
}

// Matches by entity type alone and takes the first hit, with no authentication. The queries below
// are therefore looser than drain: an actor can report queued shots and still be refused when they
// are drained.
const GroundAimMember* GroundAimEmitterFamily::member_of(const entity::Entity& e) const {
  for (const GroundAimMember& m : members_) {
    if (e.entity_type == m.entity_type) return &m;
  }
  return nullptr;
}

// The order of the tests matters: the optional aim state is examined before its shot list is read.
bool GroundAimEmitterFamily::has_queued_shots(const entity::Entity& e) const {
  return member_of(e) != nullptr && e.native_aim && !e.native_aim->shots.empty();
}

// Appends copies behind whatever `out` already holds and leaves the actor's queue as it is;
// removing shots is not part of gathering.
void GroundAimEmitterFamily::gather(const entity::Entity& e,
                                    std::vector<shot_request::GenericEmitterAppendRequest>& out) const {
  if (member_of(e) == nullptr || !e.native_aim) return;
  out.insert(out.end(), e.native_aim->shots.begin(), e.native_aim->shots.end());
}

// On failure the error text is the variant name around the drain error, in the form
// variant(error), so the family stays visible once the error type is the shared one.
std::expected<std::uint64_t, intro2_projectiles::Intro2ShotDrainError> GroundAimEmitterFamily::drain(
    entity::EntityManager& entities, world_fx::WorldFx& fx, const intro2_projectiles::DrainContext& context,
    std::uint32_t entity_id) const {
  const auto drained = drain_member_shots(members_, entities, fx, context, entity_id);
  if (!drained) {
    return std::unexpected(intro2_projectiles::Intro2ShotDrainError{std::string(variant_) + "(" +
                                                                    intro2_projectiles::debug_text(drained.error()) +
                                                                    ")"});
  }
  return *drained;
}

}  // namespace qel_game::ground_family_aim
