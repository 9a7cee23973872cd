/*
 * Drives one frame for an actor of entity type 9 whose exploding task is under way, and adapts
 * that tick to the scheduler's family interface. The tick first runs a chain of checks that return
 * a block or a drop, and only then draws from the world's generator, stores the frame timer, runs
 * the exploding step and hands the same step length to the outer tail. The family object works on
 * a copy of the owner record and turns the tick's kind into a successor: a blocked, waiting or
 * continuing actor keeps its owner, while a dropped or completed one returns none. The entity id
 * together with its lease ties an owner to its actor throughout, so both must still match when the
 * tick begins.
 */
#include "qel_game/families/main_base_abort/main_base_type9_actor_production.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::main_base_type9_actor_production {

namespace {

namespace sched = specialized_actor_task_production;
namespace production = main_base_type9_production;
namespace tail = ordinary_type9_outer_tail;
using Block = MainBaseType9ExplodingProductionBlock;
using BlockKind = Block::Kind;
using Tick = MainBaseType9ActorTick;
constexpr sched::SpecializedActorTaskFamily EXPLODING_FAMILY = sched::SpecializedActorTaskFamily::MainBaseType9Exploding;

constexpr std::uint32_t PERSON_TYPE = 9;
// The accepted flag word 0x00C64825 has bits 17 and 14 set and bits 31, 13 and 12 clear. Bit 25 is
// among the pass bits, so either value of it is accepted, but it must still be known.
constexpr std::uint32_t REMOTE_BIT = 1u << 31;
constexpr std::uint32_t CALLBACK_BIT = 1u << 17;
constexpr std::uint32_t DETAILED_VIEW_BIT = 1u << 25;  // also the in-view bit
constexpr std::uint32_t OWNER_TRANSITION_BIT = 1u << 12;
constexpr std::uint32_t DYING_MODEL_BIT = 1u << 13;
constexpr std::uint32_t DYING_BIT = 1u << 14;
// The surface lifetime a frame may not reach: the task's 1000 ms and one
// capped frame.
constexpr std::uint32_t SURFACE_LIFETIME_LIMIT_MS = 1126;

std::unexpected<Block> blocked(BlockKind kind, std::uint64_t actual = 0) { return std::unexpected(Block::of(kind, actual)); }

Tick tick_of(Tick::Kind kind, std::uint32_t id) {
  Tick t;
  t.kind = kind;
  t.entity_id = id;
  return t;
}
Tick blocked_tick(std::uint32_t id, const Block& block, OuterTailCounters counters = {}) {
  Tick t = tick_of(Tick::Kind::Blocked, id);
  t.block = block;
  t.counters = counters;
  return t;
}
Tick dropped_tick(std::uint32_t id, const MainBaseType9ExplodingProductionDrop& drop) {
  Tick t = tick_of(Tick::Kind::Dropped, id);
  t.drop = drop;
  return t;
}
// Splits the exploding step's failure by severity: a drop ends the owner, while a block keeps it
// for a later tick. The drop is tested first, and std::get would throw if the failure held neither
// type.
Tick failure_tick(std::uint32_t id, const production::ExplodingOwnerFailure& failure) {
  if (const auto* drop = std::get_if<MainBaseType9ExplodingProductionDrop>(&failure)) return dropped_tick(id, *drop);
  return blocked_tick(id, std::get<Block>(failure));
}

// Needs every requested bit to be known, whereas flags_set is true as soon as one of them is set.
// flags_set reads the value without looking at the known mask, so callers establish that a bit is
// known before trusting its value.
bool flags_known(const entity::Entity& e, std::uint32_t bits) { return (e.state_flags.known_mask & bits) == bits; }
bool flags_set(const entity::Entity& e, std::uint32_t bits) { return (e.state_flags.value & bits) != 0; }

// Returns a borrowed pointer into the cache's level layer, or null when there is no level layer or
// it carries no terrain. Callers must not keep it beyond the life of that layer.
const qel_formats::terrain::TerrainGrid* level_terrain(const resource_cache::ResourceCache& cache) {
  const resource_cache::CacheLayer* level = cache.level_layer();
  return level != nullptr && level->level.terrain ? &*level->level.terrain : nullptr;
}

}  // namespace

// The lease and the id are written to both the outer and the nested record, and the two must
// agree: the tick takes the id from the outer record and the lease from the nested one.
MainBaseType9ActorOwner exploding_person_owner(std::uint64_t handle, std::uint32_t id,
                                               actor_task_owner::ActorTaskId task_id) {
  return {.frame_token = handle,
          .entity_id = id,
          .exploding = {.frame_token = handle,
                        .entity_id = id,
                        .exploding_task_id = task_id,
                        .state_word = 1,
                        .phase_word = 2,
                        .pending_transition = std::nullopt}};
}

// The order of the checks decides which block is reported, since the first failure returns. Each
// flag is tested for being known before its value is read, so an unknown bit is reported as
// unresolved and not as a wrong state.
std::expected<void, Block> preflight_normal_scheduler_owner(const entity::Entity& e) {
  if (!flags_known(e, CALLBACK_BIT | REMOTE_BIT)) return blocked(BlockKind::SchedulerStateUnresolved);
  if (flags_set(e, REMOTE_BIT)) return blocked(BlockKind::RemoteSchedulerOwnerUnsupported);
  if (!flags_set(e, CALLBACK_BIT)) return blocked(BlockKind::SchedulerCallbackDisabled);
  if (!flags_known(e, DETAILED_VIEW_BIT)) return blocked(BlockKind::SchedulerStateUnresolved);
  if (!flags_known(e, OWNER_TRANSITION_BIT)) return blocked(BlockKind::OuterOwnerStateUnresolved);
  if (flags_set(e, OWNER_TRANSITION_BIT)) return blocked(BlockKind::OwnerTransitionSuppressed);
  // Two levels of absence differ here: a null pointer means the relation is not known and blocks
  // as unresolved, while a known but empty handle means nothing is attached and passes.
  const auto* attached = e.attached_entity_handle.known_value();
  if (attached == nullptr) return blocked(BlockKind::OuterOwnerStateUnresolved);
  if (*attached) return blocked(BlockKind::UnexpectedRelationAttachment, **attached);
  if (e.carrier_id) return blocked(BlockKind::UnexpectedRelationAttachment, *e.carrier_id);
  // Demands that all 32 bits are known and that the word equals the effective flags outside the
  // pass bits. For example 0x02C64825 differs only in bit 25, a pass bit, so the masked difference
  // is 0 and it passes; 0x00C66825 differs in bit 13, leaves 0x2000 and blocks.
  if ((~e.state_flags.known_mask | ((e.state_flags.value ^ EXPLODING_EFFECTIVE_FLAGS) & ~EXPLODING_PASS_BITS)) != 0) {
    return blocked(BlockKind::SchedulerStateUnresolved);
  }
  return {};
}

std::expected<void, Block> preflight_model_and_surface_profile(const entity::Entity& e,
                                                               const resource_cache::ResourceCache& cache) {
  bool exact = e.active_model == EXPLODING_PERSON_MODEL && flags_known(e, DYING_MODEL_BIT | DYING_BIT) &&
               flags_set(e, DYING_BIT) && !flags_set(e, DYING_MODEL_BIT);
  // An empty slot compares unequal to the model number, so a missing model fails just as a
  // different one does.
  for (const std::optional<std::uint16_t>& slot : e.model_slots) exact = exact && slot == EXPLODING_PERSON_MODEL;
  if (!exact) return blocked(BlockKind::ActiveModelMismatch);
  const qel_formats::models::ModelEntry* model = cache.global_model(EXPLODING_PERSON_MODEL);
  if (model == nullptr) return blocked(BlockKind::ActiveModelUnavailable);
  // The radius sits in the upper half of plane_info. A word of 0x00A50003 gives 0x00A5, which is
  // 165 and matches; the lower half plays no part.
  if (static_cast<std::uint16_t>(model->plane_info >> 16) != EXPLODING_PERSON_MODEL_RADIUS) {
    return blocked(BlockKind::ActiveModelMismatch);
  }
  return {};
}

// Both callers here discard the returned state and use only its success, as a test that the tail
// can read everything it needs. A new requirement added here therefore blocks the tick before it
// changes anything, and is tested again when the tail starts.
std::expected<MainBaseType9OuterState, Block> snapshot_outer_state(const entity::EntityManager& store,
                                                                   std::uint64_t lease, std::uint32_t id) {
  const entity::Entity* e = store.find_entity(id);
  // The lease is compared as well as the id, because finding an entity under this id does not
  // prove it is the one the owner was made for.
  if (e == nullptr || store.actor_lease(id) != lease) return blocked(BlockKind::OuterOwnerStateUnresolved);
  // Here the constant is compared with the known mask, not with the flag values: every bit has to
  // be known, whatever it holds.
  if (e->state_flags.known_mask != EXPLODING_DEFAULT_FLAGS) return blocked(BlockKind::OuterOwnerStateUnresolved);
  if (!e->body_basis) return blocked(BlockKind::PhysicalBodyBasisUnresolved);
  const std::uint32_t* timer = e->surface_timer.known_value();
  if (timer == nullptr) return blocked(BlockKind::SurfaceLifetimeTimerUnresolved);
  return MainBaseType9OuterState{.state_flags = e->state_flags.value,
                                 .animation_offset_pending = e->attached_particles.update_flag,
                                 .surface_timer_ms = *timer,
                                 .position_raw = e->position_raw(),
                                 .velocity_raw = e->velocity_raw(),
                                 .heading_word = hover::saturating_heading_word_from_radians(e->heading),
                                 .pitch_word = static_cast<std::uint16_t>(e->attitude),
                                 .roll_word = static_cast<std::uint16_t>(e->attitude >> 16)};
}

// Must run after the exploding step, since it builds on the angles that step left. It stores the
// new basis before it starts the transaction, so a refused start still leaves that basis on the
// person.
std::expected<OuterTailCounters, Block> run_main_base_type9_outer_tail(entity::EntityManager& store, std::uint64_t lease,
                                                                       std::uint32_t id, std::uint32_t step_micros,
                                                                       const resource_cache::ResourceCache& cache,
                                                                       world_fx::WorldFx& fx, std::uint32_t frame_stamp) {
  if (auto read = snapshot_outer_state(store, lease, id); !read) return std::unexpected(read.error());
  const qel_formats::terrain::TerrainGrid* terrain = level_terrain(cache);
  if (terrain == nullptr) return blocked(BlockKind::OuterOwnerStateUnresolved);
  // The tail starts from the basis of the person's angles as its step left them.
  entity::Entity& person = *store.find_entity(id);
  // The snapshot has just found this id, which is what allows the entity to be dereferenced
  // without another null test. The attitude is split into pitch and roll exactly as in the
  // snapshot.
  person.body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(person.heading),
                                                          static_cast<std::uint16_t>(person.attitude),
                                                          static_cast<std::uint16_t>(person.attitude >> 16));
  // A refusal is translated into this family's own blocks: a model refusal becomes a model
  // mismatch, a transaction refusal keeps its numeric code in reason, and anything else is
  // reported as unresolved owner state.
  auto started = tail::start_class14_suffix_transaction(store, lease, id, cache, frame_stamp, step_micros);
  if (!started) {
    switch (started.error()) {
      case tail::OuterTailStartRefusal::Model: return blocked(BlockKind::ActiveModelMismatch);
      case tail::OuterTailStartRefusal::Transaction: {
        Block b = Block::of(BlockKind::OuterOwner);
        b.reason = static_cast<std::uint32_t>(started.error());
        return std::unexpected(b);
      }
      default: return blocked(BlockKind::OuterOwnerStateUnresolved);
    }
  }
  const world_fx::BirthContext birth = world_fx::BirthContext::over_terrain(*terrain, static_cast<std::int32_t>(frame_stamp));
  // Filled through a pointer while the tail runs, so the counts are available on the failing paths
  // too, where the bubble count goes into the block's actual field.
  OuterTailCounters counters;
  // The started transaction is moved into the driver and must not be used after this call.
  const tail::OrdinaryType9OuterTailCustody custody =
      tail::drive_outer_tail_transaction(store, lease, id, std::move(*started), frame_stamp, {}, &birth, fx, &counters);
  using Tag = tail::OrdinaryType9OuterTailCustody::Tag;
  if (custody.tag == Tag::Completed) return counters;
  // A failure with details becomes an OuterOwner block carrying the tail's own reason. A custody
  // that is neither completed nor failed with details falls through to the unresolved block below.
  if (custody.tag == Tag::Failed && custody.failure) {
    Block b = Block::of(BlockKind::OuterOwner);
    b.reason = static_cast<std::uint32_t>(custody.failure->block);
    b.actual = counters.bubbles_spawned;
    return std::unexpected(b);
  }
  // The person changed under the tail, or its standard death waits.
  Block b = Block::of(BlockKind::OuterOwnerStateUnresolved);
  b.actual = counters.bubbles_spawned;
  return std::unexpected(b);
}

// Everything up to the tail's read is a check, and fx is first touched after it, so a tick refused
// there draws no random numbers. Keep new checks above that point: once the timer plan is stored,
// a block can no longer leave the frame as it was.
MainBaseType9ActorTick tick_main_base_type9_actor_owner_with_random(entity::EntityManager& store,
                                                                    MainBaseType9ActorOwner& owner,
                                                                    const MainBaseType9ActorFrame& frame,
                                                                    world_fx::WorldFx& fx) {
  const std::uint32_t id = owner.entity_id;
  MainBaseType9ExplodingProductionOwner& exploding = owner.exploding;
  // 1. The frame.
  if (frame.actor_micros > production::RETAIL_ELAPSED_CAP_MICROS) {
    return blocked_tick(id, Block::of(BlockKind::ElapsedExceedsRetailCap, frame.actor_micros));
  }
  if (frame.global_micros > production::RETAIL_ELAPSED_CAP_MICROS) {
    return blocked_tick(id, Block::of(BlockKind::GlobalElapsedExceedsRetailCap, frame.global_micros));
  }
  // 2. The person.
  const entity::Entity* found = store.find_entity(id);
  using DropKind = MainBaseType9ExplodingProductionDrop::Kind;
  // A missing person, a changed lease or a wrong type cannot be cured by waiting, so these return
  // drops, which end the owner. The checks that follow in this function mostly block instead and
  // keep it.
  if (found == nullptr) return dropped_tick(id, MainBaseType9ExplodingProductionDrop::of(DropKind::EntityUnavailable));
  if (const std::uint64_t live = store.actor_lease(id); live != exploding.frame_token) {
    return dropped_tick(id, MainBaseType9ExplodingProductionDrop{DropKind::ActorLeaseMismatch, live, exploding.frame_token, {}});
  }
  if (found->entity_type != PERSON_TYPE) {
    return dropped_tick(id, MainBaseType9ExplodingProductionDrop::of(DropKind::WrongEntityType, found->entity_type));
  }
  // 3. and 4. Its scheduler state.
  if (auto ok = preflight_normal_scheduler_owner(*found); !ok) return blocked_tick(id, ok.error());
  if (found->attached_particles.update_flag != 0) return blocked_tick(id, Block::of(BlockKind::AnimationOffsetUnresolved));
  // Only a zero attached mass is accepted, which is why the mass stored later in this tick can be
  // the word for zero.
  if (found->attached_particles.attached_mass != 0) {
    return blocked_tick(id, Block::of(BlockKind::UnexpectedCallbackMass,
                                      tail::class14_frame_word(static_cast<std::uint16_t>(
                                          found->attached_particles.attached_mass))));
  }
  // 5. and 6. The level's terrain, the person's model and surface.
  const qel_formats::terrain::TerrainGrid* terrain = frame.cache != nullptr ? level_terrain(*frame.cache) : nullptr;
  // The terrain is null for a missing cache as well as for a missing level, so passing this test
  // also proves that frame.cache may be dereferenced from here on.
  if (terrain == nullptr) return blocked_tick(id, Block::of(BlockKind::OuterOwnerStateUnresolved));
  if (auto ok = preflight_model_and_surface_profile(*found, *frame.cache); !ok) return blocked_tick(id, ok.error());
  // 7. The frame timer, planned without a draw.
  const entity_scheduler::SchedulerPrefixPlan planned =
      entity_scheduler::plan_common_scheduler_prefix_without_random(*found, frame.actor_micros);
  if (planned.kind == entity_scheduler::SchedulerPrefixKind::Blocked) {
    return blocked_tick(id, Block::of(BlockKind::SchedulerStateUnresolved));
  }
  if (planned.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    qel_core::fatal_stop("internal error: entered unreachable code: a zero scheduler threshold cannot wait");
  }
  // 8. The exploding step's own preflight, over the planned step.
  const production::ExplodingFrameTimes planned_times{planned.step, frame.global_micros, terrain};
  // On success this yields the task's elapsed milliseconds, against which the surface timer is
  // then measured. On failure it may hold a drop or a block, which failure_tick tells apart.
  const auto elapsed = production::preflight_main_base_type9_exploding_owner(store, exploding, planned_times);
  if (!elapsed) return failure_tick(id, elapsed.error());
  // 9. The surface lifetime stays within the exploding task's.
  const std::uint32_t* timer = found->surface_timer.known_value();
  if (timer == nullptr) return blocked_tick(id, Block::of(BlockKind::SurfaceLifetimeTimerUnresolved));
  if (*elapsed > production::EXPLODING_LIFETIME_MS) {
    Block b = Block::of(BlockKind::SurfaceLifetimeEscapesClass14);
    b.maximum_timer_ms = *elapsed;
    return blocked_tick(id, b);
  }
  // The surface timer may lag behind the exploding task but never lead it. With 380 ms elapsed, a
  // timer of 380 passes and one of 400 blocks.
  if (*timer > *elapsed) {
    Block b = Block::of(BlockKind::SurfaceLifetimeInvariantMismatch);
    b.timer_ms = *timer;
    b.task_elapsed_ms = *elapsed;
    return blocked_tick(id, b);
  }
  // The step is cut to whole milliseconds before it is added. A timer of 1000 with a step of
  // 125999 microseconds reaches 1125 and passes; at 126000 it reaches 1126 and blocks. The two
  // tests above have already bounded the timer, which keeps the sum from wrapping.
  if (const std::uint32_t reach = *timer + planned.step / 1000; reach >= SURFACE_LIFETIME_LIMIT_MS) {
    Block b = Block::of(BlockKind::SurfaceLifetimeEscapesClass14);
    b.maximum_timer_ms = reach;
    return blocked_tick(id, b);
  }
  // 10. The tail's read of the person.
  if (auto read = snapshot_outer_state(store, exploding.frame_token, id); !read) return blocked_tick(id, read.error());

  // 11. The frame timer with the world generator.
  entity::Entity* live = store.find_entity(id);
  // Looks the person up again for a pointer that can be written through. The checks above found it
  // within this same call, so its absence is an internal error and stops the program instead of
  // dropping the owner.
  if (live == nullptr) qel_core::fatal_stop("the preflighted actor remains live synchronously");
  const entity_scheduler::SchedulerPrefixPlan prefix =
      entity_scheduler::plan_common_scheduler_prefix(*live, frame.actor_micros, fx.random);
  if (prefix.kind == entity_scheduler::SchedulerPrefixKind::Blocked) {
    qel_core::fatal_stop("internal error: entered unreachable code: the zero-RNG preflight authenticated scheduler state");
  }
  // Stored before the waiting test so that a frame spent waiting is recorded on the person as
  // well.
  entity_scheduler::store_scheduler_prefix_plan(*live, prefix);
  if (prefix.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    live->attached_particles.update_flag = 0;
    return tick_of(Tick::Kind::Waiting, id);
  }
  live->mass = tail::class14_frame_word(0);
  const std::uint32_t step = prefix.step;

  // 12. The exploding step.
  Tick t = tick_of(Tick::Kind::Continued, id);
  const production::ExplodingStepResult stepped = production::tick_main_base_type9_exploding_owner(
      store, exploding, {step, frame.global_micros, terrain}, fx.random);
  t.production = stepped;
  using StepKind = production::ExplodingStepResult::Kind;
  switch (stepped.kind) {
    // Blocked and dropped steps return before the tail, so no motion is committed for them. Both
    // transition results only change the tick's kind and still go on to the tail.
    case StepKind::Blocked: return blocked_tick(id, *stepped.block);
    case StepKind::Dropped: return dropped_tick(id, *stepped.drop);
    case StepKind::TransitionCompleted: t.kind = Tick::Kind::TransitionCompleted; break;
    case StepKind::TransitionSuppressed: t.kind = Tick::Kind::TransitionSuppressed; break;
    case StepKind::Continued: break;
  }
  // 13. The tail: the person's motion committed, its surface played.
  if (store.find_entity(id) == nullptr) qel_core::fatal_stop("the preflighted actor remains live synchronously");
  // Uses the step of the drawn plan, the same one the exploding step received, so that both halves
  // of the frame cover equal time.
  auto ran = run_main_base_type9_outer_tail(store, exploding.frame_token, id, step, *frame.cache, fx, frame.frame_stamp);
  if (!ran) {
    // A completed transition has ended the owner whatever the tail found.
    if (t.kind == Tick::Kind::TransitionCompleted) return t;
    // The exploding step has already run by now, so its result is attached to the block to show
    // the caller how far the frame got.
    Tick b = blocked_tick(id, ran.error());
    b.production = stepped;
    return b;
  }
  t.counters = *ran;
  return t;
}

namespace {

// An empty successor is how this family tells the scheduler that the owner has ended; any other
// return must hand an owner back.
sched::FamilyTickResult family_result(std::optional<sched::SpecializedActorTaskOwner> successor,
                                      sched::CommonFamilyOutcome outcome) {
  return {std::move(successor), sched::SpecializedActorTaskProductionOutcome::make<EXPLODING_FAMILY>(std::move(outcome))};
}

class MainBaseType9ExplodingFamily final : public sched::SpecializedActorTaskFamilyOperations {
 public:
  sched::SpecializedActorTaskFamily family() const override { return EXPLODING_FAMILY; }

  sched::FamilyTickResult tick(entity::EntityManager& store, sched::SpecializedActorTaskOwner&& owner,
                               sched::FamilyTickContext& context) const override {
    const std::uint32_t id = owner.entity_id();
    const auto* held = owner.get_if<EXPLODING_FAMILY>();
    // An owner of another family has no record to tick, so it is dropped without touching the
    // store.
    if (held == nullptr) return family_result(std::nullopt, sched::CommonFamilyOutcome::dropped(id));
    if (context.resource_cache == nullptr || context.world_fx == nullptr) {
      // Without a cache or effects the frame cannot run, but nothing is wrong with the person, so
      // the owner is moved back unchanged. The held pointer is not used after that move.
      return family_result(std::move(owner), sched::CommonFamilyOutcome::waiting(id));
    }
    // The tick changes this copy, leaving the held record as it was at the start so the two can be
    // compared afterwards. The copy has to be what goes back as successor, or the frame's progress
    // would be lost.
    MainBaseType9ActorOwner record = *held;
    // Both times come from the same frame value, so on this path a frame that is too long is
    // reported by the actor time check, which comes first.
    const MainBaseType9ActorFrame frame{.actor_micros = context.frame_micros,
                                        .global_micros = context.frame_micros,
                                        .frame_stamp = context.tick,
                                        .cache = context.resource_cache};
    const MainBaseType9ActorTick ticked = tick_main_base_type9_actor_owner_with_random(store, record, frame, *context.world_fx);
    // Drops from the tick are logged, but a block only if the record changed during it. A block
    // that recurs every frame with an unchanged record would otherwise fill the output.
    if (qel_core::verbose() && (ticked.kind == Tick::Kind::Dropped ||
                                (ticked.kind == Tick::Kind::Blocked && !(record == *held)))) {
      fmt::print(stderr, "Exploding person {}: {}\n", id,
                 ticked.drop ? main_base_type9_production::debug_text(*ticked.drop)
                             : main_base_type9_production::debug_text(*ticked.block));
    }
    switch (ticked.kind) {
      case Tick::Kind::Waiting:
        return family_result(sched::SpecializedActorTaskOwner::make<EXPLODING_FAMILY>(record),
                             sched::CommonFamilyOutcome::waiting(id));
      case Tick::Kind::Continued:
      case Tick::Kind::TransitionSuppressed:
        return family_result(sched::SpecializedActorTaskOwner::make<EXPLODING_FAMILY>(record),
                             sched::CommonFamilyOutcome::advanced(id));
      case Tick::Kind::Blocked:
        return family_result(sched::SpecializedActorTaskOwner::make<EXPLODING_FAMILY>(record),
                             sched::CommonFamilyOutcome::blocked(
                                 id, main_base_type9_production::debug_text(*ticked.block), false));
      // The two kinds that end the owner share one exit and report the same dropped outcome,
      // matching keeps_owner on the tick.
      case Tick::Kind::TransitionCompleted:
      case Tick::Kind::Dropped:
        break;
    }
    return family_result(std::nullopt, sched::CommonFamilyOutcome::dropped(id));
  }

  // Open to a hit while the owner is running and its exploding task is
  // still the owner's: the same person, lease and task.
  bool completed_boundary(const sched::SpecializedActorTaskOwner& owner, const entity::EntityManager& store) const override {
    const auto* record = owner.get_if<EXPLODING_FAMILY>();
    return record != nullptr && main_base_type9_production::completed_hit_boundary(
                                    record->exploding, store.entities(), store.actor_lease(record->entity_id));
  }
};

}  // namespace

// The entry is built on the first call and lives until the program ends, so the reference may be
// kept. It holds no state of its own, which lets one object serve every exploding owner.
const sched::SpecializedActorTaskFamilyOperations& shipped_main_base_type9_exploding_family() {
  static const MainBaseType9ExplodingFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::main_base_type9_actor_production
