/*
 * Runs the steps that end a person's frame by serving the actions an owner transaction issues:
 * commits, surface plans, bubbles, sounds and death. A start checks level, model and person and
 * builds the transaction from a snapshot; the drive loop performs each action on the store and
 * answers its receipt with the person's state; settling turns the outcome into a run result. A
 * tail that cannot go on is kept whole in a custody and may be resumed in a later frame. Lease and
 * snapshot are compared again around these steps, so a person changed from elsewhere is not
 * overwritten.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_production.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_standard_death.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/scheduler/task_states/shared_retarget_task_state.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::ordinary_type9_outer_tail {

namespace {

// Counts as set only when the bit is also in the known mask, as the two exploding checks below
// test both.
constexpr std::uint32_t OT_DYING_BIT = 1u << 14;
constexpr std::uint32_t OT_IMMEDIATE_BIT = 1u << 25;
constexpr std::uint16_t OT_MASS_STEP = 10;
constexpr std::uint16_t OT_PERSON_MODEL = 558;
constexpr std::uint32_t OT_SOUND_RATE = 0x10000;  // 1.0 in 16.16
// The commit stage after which the drive resets its animation offset to (0, 0).
constexpr std::uint8_t OT_MASTER_MOTION_MODE = 3;
constexpr std::uint8_t OT_DEATH_CREDIT = 1;

using owner::OrdinaryType9OwnerState;
using Tag = OrdinaryType9OuterTailCustody::Tag;

// The person under `lease`, or none.
const entity::Entity* ot_leased(const entity::EntityManager& store, std::uint64_t lease, std::uint32_t id) {
  const entity::Entity* e = store.find_entity(id);
  // The id alone is not enough: the caller's lease must still be the one the store holds for it,
  // or the person counts as absent.
  return e != nullptr && lease == store.actor_lease(id) ? e : nullptr;
}

// Every state bit known but the kept ones, the body basis and the surface
// timer settled.
bool ot_snapshottable(const entity::Entity& e) {
  // The kept bits may be unknown, since snapshots leave them out; any other unknown bit refuses.
  // This is also the precondition of ot_state_of, which dereferences the basis and the timer
  // without looking.
  return (e.state_flags.known_mask | OUTER_TAIL_KEPT_BITS) == 0xFFFFFFFFu && e.body_basis.has_value() &&
         e.surface_timer.known_value() != nullptr;
}

// Raw words in 16-bit lanes, x low, as the store packs positions and velocities.
std::uint64_t ot_packed(const owner::RawPositionWords& words) { return entity::pack_raw_velocity(words); }

// The x and z of a raw position are cut to signed 16-bit words here, so the result fits the packed
// lanes.
owner::RawPositionWords ot_position_words(const entity::Entity& e) {
  const entity::RawPosition p = entity::raw_position(e);
  return {static_cast<std::int16_t>(p.x), p.y, static_cast<std::int16_t>(p.z)};
}

// Call it only after ot_snapshottable has passed. Two snapshots are equal when the person stands
// the same, whatever its kept bits are.
OrdinaryType9OwnerState ot_state_of(const entity::Entity& e) {
  OrdinaryType9OwnerState s;
  s.state_flags = e.state_flags.value & ~OUTER_TAIL_KEPT_BITS;
  s.body_basis = *e.body_basis;
  s.surface_runtime = *e.surface_timer.known_value();
  s.position_raw = ot_position_words(e);
  s.velocity_raw = entity::raw_velocity(e);
  s.heading_raw = hover::saturating_heading_word_from_radians(e.heading);
  // The attitude holds pitch in its low half and roll in its high half: 0x00200010 gives pitch
  // 0x10 and roll 0x20. ot_commit packs them back the same way.
  s.pitch_raw = static_cast<std::uint16_t>(e.attitude);
  s.roll_raw = static_cast<std::uint16_t>(e.attitude >> 16);
  return s;
}

// The person's state as a drive last wrote or read it back, while nothing
// but the transaction's own steps ran since: a state written by a commit
// reads back as written (the kept bits aside), so the drive need not read
// the person again before its next step.
struct OtLiveState {
  bool known = false;
  OrdinaryType9OwnerState state{};

  // The old state stays in the field but is no longer used: the next comparison reads the person
  // itself. Needed before anything outside the transaction may have touched the person.
  void forget() { known = false; }
  void set(const OrdinaryType9OwnerState& s) {
    known = true;
    state = s;
  }
  // Whether person `e` stands as `expected`; checked builds read the person
  // and stop when what the drive keeps is not what it reads.
  bool is(const entity::Entity& e, const OrdinaryType9OwnerState& expected) const;
};

bool OtLiveState::is(const entity::Entity& e, const OrdinaryType9OwnerState& expected) const {
  // With nothing remembered the person is read in full, which is the slow but always valid way.
  if (!known) return ot_state_of(e) == expected;
#ifndef NDEBUG
  // The shortcut below compares with the remembered state alone, so a missed forget() would go
  // unnoticed; this read catches it.
  if (!(ot_state_of(e) == state)) {
    qel_core::fatal_stop("a person reads back other than its outer tail last wrote or read it");
  }
#endif
  // The entity is not read here: `state` stands for it, which saves rebuilding the snapshot before
  // every commit.
  return state == expected;
}

// The entity keeps no animation offset of its own: every person stands at
// offset (0, 0), which the master motion's clearing leaves as it is.
OuterTailAnimationOffset ot_animation_offset_of(const entity::Entity&) { return {}; }

// The part of a start the people's tail and the class-14 suffix share: the
// checks, then `build` makes the result, the transaction built in it, from
// the checked start, the person's state and the environment.
template <class Result, class Build>
Result ot_start(const entity::EntityManager& store, std::uint64_t lease, std::uint32_t id,
                const resource_cache::ResourceCache& cache, std::uint32_t elapsed_micros,
                const std::array<std::uint16_t, 3>* published_basis_words, Build&& build) {
  // The refusals come in a fixed order, first the terrain, then the model, the person and the
  // transaction's own check. Nothing is written to the store on the way, so a refused start leaves
  // the person as it was.
  const resource_cache::CacheLayer* level = cache.level_layer();
  if (level == nullptr || !level->level.terrain) return std::unexpected(OuterTailStartRefusal::Terrain);
  const entity::Entity* e = store.find_entity(id);
  // An unknown id is refused as Model, not as Person, because the model is the first thing read
  // from the entity.
  if (e == nullptr || e->active_model != OT_PERSON_MODEL) return std::unexpected(OuterTailStartRefusal::Model);
  if (const qel_formats::models::ModelEntry* model = cache.global_model(OT_PERSON_MODEL);
      model != nullptr && static_cast<std::uint16_t>(model->plane_info >> 16) != OUTER_TAIL_BUBBLE_EXTENT_RAW) {
    return std::unexpected(OuterTailStartRefusal::Model);
  }
  // The lease is compared before the state is read, and a person with an unsettled basis, timer or
  // flag cannot be started.
  if (lease != store.actor_lease(id) || !ot_snapshottable(*e)) return std::unexpected(OuterTailStartRefusal::Person);
  const OrdinaryType9OwnerState state = ot_state_of(*e);
  // Gives none for a zero mass or a level in another environment mode, so the divisor handed on
  // below is not zero.
  const std::optional<ModeZeroDrag> drag = mode_zero_drag_for_actor(store, id);
  if (!drag) return std::unexpected(OuterTailStartRefusal::Person);
  const qel_formats::terrain::TerrainGrid& grid = *level->level.terrain;
  const terrain_queries::GridTerrain terrain{grid};
  const owner::OuterTailEnvironment environment{
      .terrain = &terrain,
      .drag_coefficient = drag->coefficient,
      .drag_divisor = drag->mass,
      .elapsed_micros = elapsed_micros,
      .authored_surface_lifetime_ms = OUTER_TAIL_SURFACE_LIFETIME_MS,
      .extent_raw = OUTER_TAIL_BUBBLE_EXTENT_RAW,
      .surface_height_raw = grid.sea_level(),
  };
  // A basis just published from the words the state reads is the basis of
  // its angle words.
  const bool published = published_basis_words != nullptr && (*published_basis_words)[0] == state.heading_raw &&
                         (*published_basis_words)[1] == state.pitch_raw &&
                         (*published_basis_words)[2] == state.roll_raw;
  // The person's basis is offered for reuse only when all three published words equal its heading,
  // pitch and roll. One differing word, or no words at all, passes null instead.
  const auto checked = owner::OrdinaryType9OwnerTransaction::check_start_after_body_basis(
      state, environment, published ? &state.body_basis : nullptr);
  if (!checked) return std::unexpected(OuterTailStartRefusal::Transaction);
  return build(*checked, state, environment);
}

// A tail that must wait, into `c`: the snapshot, the action it serves first
// when driven again, and the transaction.
void ot_pending(OrdinaryType9OuterTailCustody& c, Tag tag, const OrdinaryType9OwnerState& snapshot,
                OuterTailAnimationOffset offset, owner::OrdinaryType9OwnerTransaction&& transaction,
                const owner::OrdinaryType9OwnerReceipt& receipt, const owner::OrdinaryType9OwnerAction& action) {
  // Fills the custody with what drive_outer_tail_custody needs to go on: the same receipt and
  // action are served again, not a newly polled one.
  c.tag = tag;
  c.state = snapshot;
  c.animation_offset = offset;
  c.pending_receipt = receipt;
  c.pending_action = action;
  // Moved last: `action` was reached through the transaction's poll, so it is copied before its
  // source is moved away.
  c.transaction = std::move(transaction);
}

// The person as it stands after an action the transaction does not see:
// none when it is gone, not leased, unsettled or its offset moved.
std::optional<OrdinaryType9OwnerState> ot_after_action(const entity::EntityManager& store, std::uint64_t lease,
                                                       std::uint32_t id, OuterTailAnimationOffset offset,
                                                       OtLiveState& live) {
  // Forgotten before the checks, so that a failed check leaves nothing remembered and not a stale
  // state.
  live.forget();
  const entity::Entity* e = ot_leased(store, lease, id);
  // The transaction cannot follow an offset that changed during an action, so that ends the drive
  // just as a lost lease does.
  if (e == nullptr || !ot_snapshottable(*e) || !(ot_animation_offset_of(*e) == offset)) return std::nullopt;
  live.set(ot_state_of(*e));
  return live.state;
}

// A refused answer means that drive and transaction disagree about the open receipt; going on
// would separate the store from the transaction, hence the fatal stop.
void ot_accept(const std::expected<void, owner::OrdinaryType9OwnerResumeFailure>& resumed, const char* what) {
  if (!resumed) qel_core::fatal_stop(what);
}

// Writes `after` over the person when it still is `before` with the offset
// `offset` (the kept state bits stay the entity's); `live` is what the drive
// knows of the person and becomes what the commit wrote. False, and nothing
// written, on any difference.
bool ot_commit(entity::EntityManager& store, std::uint64_t lease, std::uint32_t id,
               const OrdinaryType9OwnerState& before, const OuterTailAnimationOffset& offset,
               const OrdinaryType9OwnerState& after, OtLiveState& live) {
  entity::Entity* e = store.find_entity(id);
  // All checks come before the first write, so a refusal cannot leave the person half updated.
  if (e == nullptr || lease != store.actor_lease(id) || !ot_snapshottable(*e)) return false;
  if (!live.is(*e, before) || !(ot_animation_offset_of(*e) == offset)) return false;
  // Position and velocity go in together, packed in the lanes that the snapshot unpacks.
  e->set_motion_raw(ot_packed(after.position_raw), ot_packed(after.velocity_raw));
  e->heading = hover::radians_from_heading_word(after.heading_raw);
  // Pitch 0x10 and roll 0x20 give 0x00200010, the reverse of the split in ot_state_of.
  e->attitude = std::uint32_t{after.pitch_raw} | std::uint32_t{after.roll_raw} << 16;
  e->body_basis = after.body_basis;
  e->surface_timer = entity::RetailRuntimeValue<std::uint32_t>::known(after.surface_runtime);
  // Takes the kept bits from the entity and the rest from `after`. If 0xF0 were the kept bits, an
  // entity word of 0x35 and an `after` of 0xCA would give 0x3A.
  e->state_flags.value = (e->state_flags.value & OUTER_TAIL_KEPT_BITS) | (after.state_flags & ~OUTER_TAIL_KEPT_BITS);
  // What was just written is known by definition; whether a kept bit is known stays as it was.
  e->state_flags.known_mask |= ~OUTER_TAIL_KEPT_BITS;
  // Every word reads back as written: the heading's radians give back their
  // word, the place and speed lanes sit on the raw grid.
  live.set(after);
  // A snapshot reads the kept bits as zero, so the remembered state must drop them too or it would
  // differ from the next read.
  live.state.state_flags &= ~OUTER_TAIL_KEPT_BITS;
  return true;
}

// Serves actions from `first` (an action issued before, or none) until the
// tail completes, fails, blocks or must wait. The custody is built where it
// is handed back: it stays as it starts, blocked, unless the tail completes,
// fails or must wait. A completed custody keeps its transaction only
// `with_completed_transaction`.
OrdinaryType9OuterTailCustody ot_drive(entity::EntityManager& store, std::uint64_t lease, std::uint32_t id,
                                       owner::OrdinaryType9OwnerTransaction&& t, std::uint32_t frame_stamp,
                                       OuterTailAnimationOffset offset, const world_fx::BirthContext* bubble_birth,
                                       world_fx::WorldFx& fx,
                                       std::optional<std::pair<owner::OrdinaryType9OwnerReceipt,
                                                               owner::OrdinaryType9OwnerAction>> first,
                                       OtLiveState& live, bool with_completed_transaction = true,
                                       OuterTailCounters* counters = nullptr) {
  namespace act = owner::owner_action;
  OrdinaryType9OuterTailCustody result;
  // The default for every bare return below: the person was lost, was not as expected, or the
  // action named someone else.
  result.tag = Tag::Blocked;
  // One action per turn. Each is answered before the next poll, or the drive returns.
  for (;;) {
    // The action issued before, or what the transaction issues now.
    const owner::OrdinaryType9OwnerPoll poll =
        first ? owner::OrdinaryType9OwnerPoll{owner::owner_poll::Issue{first->first, &first->second}} : t.poll();
    const auto* issue = std::get_if<owner::owner_poll::Issue>(&poll);
    if (issue == nullptr) {
      if (std::holds_alternative<owner::owner_poll::AwaitingReceipt>(poll)) {
        // Cannot happen while every branch below either answers its receipt or leaves the loop; a
        // new kind of action must keep to that.
        qel_core::fatal_stop(
            "internal error: entered unreachable code: the synchronous adapter retains every issued receipt");
      } else if (auto* done = std::get_if<owner::OrdinaryType9OwnerComplete>(&poll)) {
        result.tag = Tag::Completed;
        result.state = done->state;
        result.animation_offset = offset;
        // The observation a caller needs is in `state` and the offset, so run_outer_tail lets the
        // transaction go and the public drive keeps it.
        if (with_completed_transaction) result.transaction = std::move(t);
      } else {
        result.tag = Tag::Failed;
        // The one remaining kind of poll is the transaction's own block. Its reason is kept, but
        // neither a state nor the transaction is.
        result.failure = std::get<owner::OrdinaryType9OwnerBlock>(poll);
      }
      return result;
    }
    const owner::OrdinaryType9OwnerReceipt& receipt = issue->receipt;
    const owner::OrdinaryType9OwnerAction* action = issue->action;

    if (const auto* commit = std::get_if<act::Commit>(action)) {
      const auto mode = static_cast<std::uint8_t>(commit->stage);
      // The commit compares the person with `before` first, so a state that moved on since the
      // plan blocks the tail and is not overwritten.
      if (!ot_commit(store, lease, id, commit->before, offset, commit->after, live)) return result;
      // The person now stands as the commit wrote it.
      ot_accept(t.resume(receipt, owner::owner_response::Committed{commit->after}),
                "the selected adapter owns the exact commit receipt");
      // Later commits and pending custodies then compare with a cleared offset, in step with what
      // this stage does to it.
      if (mode == OT_MASTER_MOTION_MODE) offset = {};
    } else if (std::holds_alternative<act::PlanSurface>(*action)) {
      // Draws from the effects' generator and touches no entity, so the remembered state stays
      // valid.
      ot_accept(t.resume_surface_plan(receipt, fx.random), "the selected adapter owns the exact surface receipt");
    } else if (const auto* bubble = std::get_if<act::SpawnBubble>(action)) {
      // Taken before the birth, because a tail that has to wait must store the person as it stands
      // with the bubble still unborn.
      const std::optional<OrdinaryType9OwnerState> snapshot = ot_after_action(store, lease, id, offset, live);
      if (!snapshot) return result;
      // No terrain to be born over: the receipt stays open and the request is kept for a frame
      // that has a birth context.
      if (bubble_birth == nullptr) {
        ot_pending(result, Tag::AwaitingBubbleAllocator, *snapshot, offset, std::move(t), receipt, *action);
        return result;
      }
      const world_fx::Birth born = fx.materialize_actor_surface_bubble_request(bubble->request, *bubble_birth,
                                                                               static_cast<std::int32_t>(frame_stamp));
      // A refused birth is counted apart, but the tail goes on either way and answers the receipt
      // as performed.
      if (counters != nullptr) ++(born ? counters->bubbles_spawned : counters->bubbles_refused);
      // Read again because the effects call ran in between; the transaction continues from the
      // person as it now is, not from the earlier snapshot.
      const std::optional<OrdinaryType9OwnerState> after = ot_after_action(store, lease, id, offset, live);
      if (!after) return result;
      ot_accept(t.resume(receipt, owner::owner_response::Performed{*after}),
                "the selected adapter owns the exact bubble receipt");
    } else if (const auto* sound = std::get_if<act::PlaySound>(action)) {
      (void)fx.queue_networked_positional_sound_raw_at_rate(sound->sound_id, ot_packed(sound->position_raw),
                                                            OT_SOUND_RATE);
      if (counters != nullptr) ++counters->sounds_queued;
      // The same rule as for a bubble: the answer carries a fresh snapshot, and a lost or
      // unsettled person ends the drive as blocked.
      const std::optional<OrdinaryType9OwnerState> after = ot_after_action(store, lease, id, offset, live);
      if (!after) return result;
      ot_accept(t.resume(receipt, owner::owner_response::Performed{*after}),
                "the selected adapter owns the exact sound receipt");
    } else {
      const auto& lifecycle = std::get<act::Lifecycle>(*action);
      // A transaction speaks for one person; an action that names another is not carried out.
      if (lifecycle.entity_id != id) return result;
      const auto died = ordinary_type9_standard_death::publish_ordinary_type9_standard_death(
          store, id, true, OT_DEATH_CREDIT, fx, frame_stamp, nullptr);
      // The death call had the whole store to work on, so nothing remembered about the person can
      // be relied on, whether it succeeded or not.
      live.forget();
      // The death could not be published now. The receipt stays open and the same action is kept
      // to be tried again.
      if (!died) {
        const std::optional<OrdinaryType9OwnerState> snapshot = ot_after_action(store, lease, id, offset, live);
        if (!snapshot) return result;
        ot_pending(result, Tag::LifecyclePending, *snapshot, offset, std::move(t), receipt, *action);
        return result;
      }
      // The person may be gone after its death, and then there is no state to report; the empty
      // answer tells the transaction so. A person that is still there is answered with a new
      // snapshot.
      if (store.find_entity(id) == nullptr) {
        ot_accept(t.resume(receipt, owner::owner_response::LifecycleApplied{std::nullopt}),
                  "lifecycle already mutated the allocation");
      } else {
        const std::optional<OrdinaryType9OwnerState> after = ot_after_action(store, lease, id, offset, live);
        if (!after) return result;
        ot_accept(t.resume(receipt, owner::owner_response::LifecycleApplied{*after}),
                  "the selected adapter owns the exact lifecycle receipt");
      }
    }
    // Cleared only at the end of the turn, since `action` may point into it. Left set, the same
    // action would be served again on the next turn.
    first.reset();
  }
}

}  // namespace

// Recognises a person in its standard death by three signs together: the exploding program, the
// dying bit and a Primary task with the death lifetime. If one is missing there is no lease.
std::optional<Class14ExplodingTaskLease> outer_tail_class14_exploding_task_lease(std::span<const entity::Entity> entities,
                                                                                 std::uint64_t lease_key,
                                                                                 std::uint32_t id) {
  const entity::Entity* person = nullptr;
  for (const entity::Entity& e : entities) {
    if (e.id == id) {
      person = &e;
      break;
    }
  }
  if (person == nullptr) return std::nullopt;
  const auto* context = person->behavior_context.known_value();
  const entity_behavior::BehaviorProgram* exploding =
      entity_behavior::audited_behavior_program(main_base_type9_abort::EXPLODING_PERSON_CLASS);
  // The inner pointer is tested as well as the outer one, since a known context may still be null.
  if (context == nullptr || !*context || exploding == nullptr) return std::nullopt;
  const entity_behavior::BehaviorProgram* program = (*context)->descriptor.program();
  // Compared by content, so another copy of the same program also counts.
  if (program == nullptr || !(*program == *exploding)) return std::nullopt;
  if ((person->state_flags.value & OT_DYING_BIT) == 0 || (person->state_flags.known_mask & OT_DYING_BIT) == 0) {
    return std::nullopt;
  }
  const std::optional<actor_task_owner::ActorTaskId> task =
      person->actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
  if (!task) return std::nullopt;
  const auto* runtime = person->actor_tasks.state_in_slot(actor_task_owner::ActorTaskSlot::Primary);
  const auto* death = runtime != nullptr
                          ? runtime->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::SharedRetarget>()
                          : nullptr;
  // Other work can use the same task family, so the lifetime is what tells the death task apart.
  if (death == nullptr || death->lifetime_ms != ordinary_type9_standard_death::DEATH_TASK_LIFETIME_MS) {
    return std::nullopt;
  }
  // The key is passed on as given: a span of entities offers nothing to compare it with, so the
  // caller must know that it is current.
  return Class14ExplodingTaskLease{lease_key, id, *task};
}

std::uint16_t class14_frame_word(std::uint16_t base) {
  // The sum wraps at 16 bits: 0 gives 10 and 65530 gives 4, while 65526 wraps to 0 and is raised
  // to 1. A mass of 0 would make mode_zero_drag_for_actor refuse the person.
  const auto word = static_cast<std::uint16_t>(base + OT_MASS_STEP);
  return word == 0 ? 1 : word;
}

// Settles whether the exploding person acts in this frame. Idle and Fired are returned explicitly;
// the other exits return the default result.
Class14SchedulerPrefix apply_class14_scheduler_prefix(entity::EntityManager& store, std::uint64_t lease_key,
                                                      std::uint32_t id, std::uint32_t elapsed_micros,
                                                      qel_formats::world_random::WorldRandom& random) {
  using Kind = Class14SchedulerPrefix::Kind;
  entity::Entity* e = store.find_entity(id);
  if (e == nullptr || lease_key != store.actor_lease(id)) return {};
  // An unknown bit cannot be taken as either value, so the prefix stops before it has changed
  // anything.
  if ((e->state_flags.known_mask & OT_IMMEDIATE_BIT) == 0) return {};
  const bool immediate = (e->state_flags.value & OT_IMMEDIATE_BIT) != 0;
  // The frame-word lock is the pending mass change; its base the mass
  // gathered on the body.
  const bool locked = e->attached_particles.update_flag != 0;
  // Read before the plan is stored, so the mass below is built on the value the frame began with.
  const auto base = static_cast<std::uint16_t>(e->attached_particles.attached_mass);
  // Refused before the plan is made, so neither the generator nor the entity's schedule moves on.
  if (immediate && locked) return {};
  const entity_scheduler::SchedulerPrefixPlan plan =
      entity_scheduler::plan_common_scheduler_prefix(*e, elapsed_micros, random);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) return {};
  // Stored for a waiting plan as well as a firing one, so that the time that passed is not lost.
  entity_scheduler::store_scheduler_prefix_plan(*e, plan);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    // Waiting releases the lock, so a later firing frame can write the mass unless the flag is
    // raised again.
    e->attached_particles.update_flag = 0;
    return {Kind::Idle, 0};
  }
  // The schedule has already advanced here, but the mass is left alone while its change is
  // pending.
  if (locked) return {};
  e->mass = class14_frame_word(base);
  return {Kind::Fired, plan.step};
}

std::optional<ModeZeroDrag> mode_zero_drag_for_actor(const entity::EntityManager& store, std::uint32_t id) {
  // The coefficient applies to levels without a special environment; in any other mode the caller
  // gets none and the start is refused.
  if (store.environment.mode != entity::LevelEnvironment::None) return std::nullopt;
  const entity::Entity* e = store.find_entity(id);
  // The mass becomes the divisor of the drag, so zero is turned away here.
  if (e == nullptr || e->mass == 0) return std::nullopt;
  return ModeZeroDrag{store.environment.air_drag, e->mass};
}

std::optional<OrdinaryType9OwnerState> snapshot_outer_tail_state(const entity::EntityManager& store,
                                                                 std::uint64_t lease, std::uint32_t id) {
  const entity::Entity* e = ot_leased(store, lease, id);
  // Gives none for a missing person, a stale lease or unsettled values alike; the caller cannot
  // tell them apart.
  if (e == nullptr || !ot_snapshottable(*e)) return std::nullopt;
  return ot_state_of(*e);
}

std::optional<OuterTailAnimationOffset> snapshot_outer_tail_animation_offset(const entity::EntityManager& store,
                                                                            std::uint64_t lease, std::uint32_t id) {
  const entity::Entity* e = ot_leased(store, lease, id);
  // Needs a valid lease but no settled state, so it can succeed where the state snapshot gives
  // none.
  if (e == nullptr) return std::nullopt;
  return ot_animation_offset_of(*e);
}

std::optional<OrdinaryType9OwnerState> commit_outer_tail_state(entity::EntityManager& store, std::uint64_t lease,
                                                               std::uint32_t id, std::uint8_t mode,
                                                               const OrdinaryType9OwnerState& before,
                                                               const OuterTailAnimationOffset& offset,
                                                               const OrdinaryType9OwnerState& after) {
  (void)mode;  // mode 3 clears the animation offset, which the entity does not keep
  // Starts with nothing remembered, so the commit compares `before` with the person as read from
  // the store.
  OtLiveState unknown;
  if (!ot_commit(store, lease, id, before, offset, after, unknown)) return std::nullopt;
  // Returned as the caller passed it, kept bits included, although those bits were not written to
  // the entity.
  return after;
}

std::expected<StartedOuterTail, OuterTailStartRefusal> start_outer_tail_transaction(
    const entity::EntityManager& store, std::uint64_t lease, std::uint32_t id, std::uint64_t token,
    const resource_cache::ResourceCache& cache, std::uint32_t elapsed_micros,
    const std::array<std::uint16_t, 3>* published_basis_words) {
  using Result = std::expected<StartedOuterTail, OuterTailStartRefusal>;
  return ot_start<Result>(store, lease, id, cache, elapsed_micros, published_basis_words,
                          [&](owner::OrdinaryType9OwnerTransaction::CheckedStart checked,
                              const OrdinaryType9OwnerState& state, const owner::OuterTailEnvironment& environment) {
                            // Built in place inside the result, so the transaction is not moved
                            // after construction. The lookup can be dereferenced because ot_start
                            // has already found this person and nothing has changed the store
                            // since.
                            return Result(std::in_place, checked, token, id, state, environment,
                                          ot_animation_offset_of(*store.find_entity(id)));
                          });
}

std::expected<owner::OrdinaryType9OwnerTransaction, OuterTailStartRefusal> start_class14_suffix_transaction(
    const entity::EntityManager& store, std::uint64_t lease_key, std::uint32_t id,
    const resource_cache::ResourceCache& cache, std::uint32_t frame_stamp, std::uint32_t step_micros) {
  using Result = std::expected<owner::OrdinaryType9OwnerTransaction, OuterTailStartRefusal>;
  // Passes no published words, so the suffix cannot claim that the basis was just made from its
  // angles.
  return ot_start<Result>(store, lease_key, id, cache, step_micros, nullptr,
                          [&](owner::OrdinaryType9OwnerTransaction::CheckedStart checked,
                              const OrdinaryType9OwnerState& state, const owner::OuterTailEnvironment& environment) {
                            // The frame stamp is given for both leading numbers, where the
                            // people's tail is started with a token of its own.
                            return Result(std::in_place, checked, frame_stamp, frame_stamp, id, state, environment);
                          });
}

OrdinaryType9OuterTailCustody OrdinaryType9OuterTailCustody::fork_for_main_base_abort_transaction() const {
  OrdinaryType9OuterTailCustody copy = *this;
  // A plain copy is not enough for the transaction: it is replaced by its own fork, while tag,
  // state and pending action are copied as they are.
  if (transaction) copy.transaction = transaction->fork_for_main_base_abort_transaction();
  return copy;
}

OrdinaryType9OuterTailCustody drive_outer_tail_transaction(entity::EntityManager& store, std::uint64_t lease,
                                                           std::uint32_t id,
                                                           owner::OrdinaryType9OwnerTransaction&& transaction,
                                                           std::uint32_t frame_stamp,
                                                           OuterTailAnimationOffset animation_offset,
                                                           const world_fx::BirthContext* bubble_birth,
                                                           world_fx::WorldFx& fx, OuterTailCounters* counters) {
  // The caller may have changed the person since the start, so the first commit reads it from the
  // store.
  OtLiveState unknown;
  return ot_drive(store, lease, id, std::move(transaction), frame_stamp, animation_offset, bubble_birth, fx,
                  std::nullopt, unknown, true, counters);
}

OrdinaryType9OuterTailCustody drive_outer_tail_custody(entity::EntityManager& store, std::uint64_t lease,
                                                       std::uint32_t id, OrdinaryType9OuterTailCustody custody,
                                                       std::uint32_t frame_stamp,
                                                       const world_fx::BirthContext* bubble_birth,
                                                       world_fx::WorldFx& fx) {
  // Only a tail waiting for an allocator or a death can go on, and only with its transaction and
  // open action; anything else is handed back unchanged.
  if ((custody.tag != Tag::LifecyclePending && custody.tag != Tag::AwaitingBubbleAllocator) ||
      !custody.transaction || !custody.pending_action) {
    return custody;
  }
  OtLiveState unknown;
  // The kept receipt and action are served first, before any new poll, because the transaction is
  // still waiting for that very answer.
  return ot_drive(store, lease, id, std::move(*custody.transaction), frame_stamp, custody.animation_offset,
                  bubble_birth, fx, std::pair{custody.pending_receipt, std::move(*custody.pending_action)}, unknown);
}

bool outer_tail_observation_authenticates(const entity::EntityManager& store, std::uint64_t lease, std::uint32_t id,
                                          const OuterTailObservation& observation) {
  const entity::Entity* e = ot_leased(store, lease, id);
  if (e == nullptr || !ot_snapshottable(*e)) return false;
  OrdinaryType9OwnerState live = ot_state_of(*e);
  OrdinaryType9OwnerState seen = observation.state;
  constexpr std::uint32_t OBSERVED_BITS = 0x06000000;
  // For layout 3 with bit 11 seen, only bits 25 and 26 of the observed flags are compared; the
  // rest is taken from the live word. An observed 0x800 against a live 0x1 becomes 0x1 and
  // matches.
  if (observation.layout == 3 && (seen.state_flags & (1u << 11)) != 0) {
    seen.state_flags = (seen.state_flags & OBSERVED_BITS) | (live.state_flags & ~OBSERVED_BITS);
  }
  const OuterTailAnimationOffset offset = ot_animation_offset_of(*e);
  return seen == live && observation.animation_offset.tag == offset.tag &&
         observation.animation_offset.value == offset.value;
}

bool observed_outer_tail_authenticates(const entity::EntityManager& store, std::uint64_t lease, std::uint32_t id,
                                       OrdinaryType9OuterTail outer_tail,
                                       const std::optional<OrdinaryType9TailObservation>& observation) {
  // A tail that was not observed has no state to vouch for, so it does not authenticate even if an
  // observation is present.
  if (outer_tail != OrdinaryType9OuterTail::Observed || !observation) return false;
  return outer_tail_observation_authenticates(
      store, lease, id,
      {static_cast<std::uint8_t>(outer_tail), observation->state, {observation->animation_tag, observation->animation_value}});
}

bool outer_tail_custody_stands(const entity::EntityManager& store, std::uint64_t lease, std::uint32_t id,
                               const OrdinaryType9OuterTailCustody& custody) {
  constexpr std::uint32_t VIEW_BITS = 0x06000000;
  const entity::Entity* person = store.find_entity(id);
  OrdinaryType9OwnerState seen = custody.state;
  // Bits 25 and 26 are replaced by those the person has now, so the custody's own copy of them has
  // no say. All other flags must still be as stored.
  if (person != nullptr) seen.state_flags = (seen.state_flags & ~VIEW_BITS) | (person->state_flags.value & VIEW_BITS);
  // Layout 0 keeps clear of the layout 3 exception. A missing person fails in there, which is why
  // it needs no return above.
  return outer_tail_observation_authenticates(store, lease, id, {0, seen, custody.animation_offset});
}

bool person_exploding(const entity::Entity& person) {
  const auto* known = person.behavior_context.known_value();
  // Collapses an unknown context and a known but null one into a single null, so that one test
  // below covers both.
  const entity_behavior::BehaviorContextRuntime* context = known != nullptr && *known ? &**known : nullptr;
  const entity_behavior::BehaviorProgram* exploding = entity_behavior::audited_behavior_program(14);
  const entity_behavior::BehaviorProgram* program = context != nullptr ? context->descriptor.program() : nullptr;
  // Asks for less than the class-14 lease: the death task is not looked at, so a person can be
  // exploding here and still yield no lease.
  return program != nullptr && exploding != nullptr && *program == *exploding &&
         (person.state_flags.value & OT_DYING_BIT) != 0 && (person.state_flags.known_mask & OT_DYING_BIT) != 0;
}

namespace {

// What a drive left: the person gone, its standard death begun, a tail that
// waits (kept whole), or a completed tail that left the person exactly as it
// now stands.
OuterTailRun ot_settle(entity::EntityManager& store, std::uint64_t lease, std::uint32_t id,
                       OrdinaryType9OuterTailCustody&& drive, const OtLiveState& live) {
  using Kind = OuterTailRun::Kind;
  OuterTailRun run;
  // Neither outcome says anything about the person that could be reported, so the default run is
  // returned.
  if (drive.tag == Tag::Blocked || drive.tag == Tag::StartRefused) return run;
  const entity::Entity* person = store.find_entity(id);
  // Asked before the tag, since a tail that completed by the person's death may have left no
  // person at all.
  if (person == nullptr) {
    run.kind = Kind::Gone;
    return run;
  }
  // Also comes before the tag: once the death has begun, the person counts as exploding even if
  // its tail completed or still waits.
  if (person_exploding(*person)) {
    run.kind = Kind::Exploding;
    run.class14 = outer_tail_class14_exploding_task_lease(store.entities(), lease, id);
    return run;
  }
  if (drive.tag != Tag::Completed) {
    run.kind = Kind::Waiting;
    run.waiting = drive.tag;
    // Read before the move below, which empties `drive`.
    if (drive.tag == Tag::Failed && drive.failure) run.detail = static_cast<std::uint32_t>(drive.failure->block);
    // Shared and const, so copies of the waiting tail can refer to one custody; resuming works on
    // a copy of it.
    run.waiting_tail.custody = std::make_shared<const OrdinaryType9OuterTailCustody>(std::move(drive));
    return run;
  }
  // Completed: the person stands exactly as the tail left it.
  if (store.actor_lease(id) != lease || !ot_snapshottable(*person)) return run;
  const OuterTailAnimationOffset offset = ot_animation_offset_of(*person);
  // A completed tail is reported only if the person equals its final state and the offset is zero;
  // otherwise the default run goes back without an observation.
  if (live.is(*person, drive.state) && offset.tag == 0 && offset.value == 0) {
    run.kind = Kind::Completed;
    run.observation = {drive.state, offset.tag, offset.value};
  }
  return run;
}

// Bubbles are born over the newest level's terrain, with its descriptor.
std::optional<world_fx::BirthContext> ot_birth(const resource_cache::ResourceCache* cache, std::uint32_t clock) {
  const resource_cache::CacheLayer* level = cache != nullptr ? cache->level_layer() : nullptr;
  // Without terrain or descriptor there is no birth context, and a tail that reaches a bubble then
  // waits instead of failing.
  if (level == nullptr || !level->level.terrain || !level->level.level_desc) return std::nullopt;
  return world_fx::BirthContext::over_terrain(*level->level.terrain, static_cast<std::int32_t>(clock));
}

}  // namespace

OuterTailRun run_outer_tail(entity::EntityManager& store, std::uint64_t lease, std::uint32_t id, std::uint64_t token,
                            const resource_cache::ResourceCache* cache, world_fx::WorldFx* fx,
                            std::uint32_t elapsed_micros, std::uint32_t clock,
                            const std::array<std::uint16_t, 3>* published_basis_words) {
  OuterTailRun run;
  // Checked before the start, so a missing cache or effects world reports NotStarted without a
  // refusal reason.
  if (cache == nullptr || fx == nullptr) {
    run.kind = OuterTailRun::Kind::NotStarted;
    return run;
  }
  auto started = start_outer_tail_transaction(store, lease, id, token, *cache, elapsed_micros, published_basis_words);
  if (!started) {
    run.kind = OuterTailRun::Kind::NotStarted;
    run.refusal = started.error();
    return run;
  }
  const std::optional<world_fx::BirthContext> birth = ot_birth(cache, clock);
  // The person stands as the start read it; a completed tail is settled
  // from its final state alone.
  OtLiveState live;
  // The start read this state from the store just now and nothing has run since, so the first
  // commit can compare without reading the person again.
  live.set(started->transaction.acknowledged_state());
  OrdinaryType9OuterTailCustody drive =
      ot_drive(store, lease, id, std::move(started->transaction), clock, started->animation_offset,
               birth ? &*birth : nullptr, *fx, std::nullopt, live, false);
  return ot_settle(store, lease, id, std::move(drive), live);
}

OuterTailRun resume_outer_tail(entity::EntityManager& store, std::uint64_t lease, std::uint32_t id,
                               const OrdinaryType9WaitingTail& waiting, const resource_cache::ResourceCache* cache,
                               world_fx::WorldFx* fx, std::uint32_t clock) {
  OuterTailRun run;
  if (!waiting.custody) return run;
  const OrdinaryType9OuterTailCustody& custody = *waiting.custody;
  // A transaction that stopped on a block kept no snapshot of the person.
  if (custody.tag != Tag::Failed && !outer_tail_custody_stands(store, lease, id, custody)) return run;
  const std::optional<world_fx::BirthContext> birth = ot_birth(cache, clock);
  // Only a tail waiting for a bubble can go on here, and only once it can be born. A pending death
  // or a failed transaction is reported as waiting again.
  if (custody.tag != Tag::AwaitingBubbleAllocator || !birth || fx == nullptr) {
    // Still waiting, for what it waited for.
    run.kind = OuterTailRun::Kind::Waiting;
    run.waiting = custody.tag;
    if (custody.tag == Tag::Failed && custody.failure) run.detail = static_cast<std::uint32_t>(custody.failure->block);
    // Hands back the same shared custody, so a frame that changes nothing copies nothing.
    run.waiting_tail = waiting;
    return run;
  }
  OtLiveState unknown;
  // The custody is const and shared, so it goes in by value and the drive consumes a copy. That
  // drive keeps its own memory of the person, hence the unknown state for the settling.
  return ot_settle(store, lease, id, drive_outer_tail_custody(store, lease, id, custody, clock, &*birth, *fx), unknown);
}

OuterTailRun run_frame_outer_tail(entity::EntityManager& store, std::uint64_t lease, std::uint32_t id,
                                  OrdinaryType9WaitingTail& waiting, std::uint64_t& next_transaction_id,
                                  const resource_cache::ResourceCache* cache, world_fx::WorldFx* fx,
                                  std::uint32_t elapsed_micros, std::uint32_t clock,
                                  const std::array<std::uint16_t, 3>* published_basis_words) {
  // A transaction id is taken only for a new tail; a resumed one keeps the transaction it has. A
  // start that is then refused has still used up its id.
  OuterTailRun run =
      waiting.custody
          ? resume_outer_tail(store, lease, id, waiting, cache, fx, clock)
          : run_outer_tail(store, lease, id,
                           ordinary_type9_attract_attention_production::take_transaction_id(next_transaction_id), cache,
                           fx, elapsed_micros, clock, published_basis_words);
  // Overwritten in every case: a tail that finished, was lost or never started leaves this empty,
  // so the next frame starts a new one.
  waiting = run.waiting_tail;
  return run;
}

OrdinaryType9WaitingTail fork_waiting_tail(const OrdinaryType9WaitingTail& waiting) {
  if (!waiting.custody) return {};
  // The fork gets a custody of its own, so driving either side later does not reach the other's
  // transaction.
  return {std::make_shared<const OrdinaryType9OuterTailCustody>(waiting.custody->fork_for_main_base_abort_transaction())};
}

}  // namespace qel_game::ordinary_type9_outer_tail

namespace qel_game {

bool operator==(const OrdinaryType9WaitingTail& a, const OrdinaryType9WaitingTail& b) {
  // Settles two empty tails as well as two that share a custody, without comparing the contents.
  if (a.custody == b.custody) return true;
  if (!a.custody || !b.custody) return false;
  const ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody& x = *a.custody;
  const ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody& y = *b.custody;
  // Separate custodies are equal when all their parts are, so a fork can compare equal to its
  // source although the pointers differ.
  return x.tag == y.tag && x.state == y.state && x.animation_offset == y.animation_offset &&
         x.transaction == y.transaction && x.pending_action == y.pending_action &&
         x.pending_receipt == y.pending_receipt && x.failure == y.failure && x.refusal == y.refusal;
}

}  // namespace qel_game
