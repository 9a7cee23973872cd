/*
 * Advances a type-41 flyer by one tick and tells which of its task graphs an entity is running.
 * The tick matches the entity against the graph checks, runs the step of the graph that matched,
 * picks a new behaviour when that step reports itself due, and then runs the threat search or type
 * 14's infection step on whatever graph now stands. A dying flyer leaves this path early: it
 * counts down, settles on the ground when detailed, and ends queued for destruction. State lives
 * in the entity, in its task slots, behaviour context and flight table, so the steps pass the
 * entity id and look the flyer up again. A step that cannot run returns a block, and the tick
 * parks the owner with it.
 */
#include "qel_game/families/intro2_flyers/type41.hpp"

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/families/common/common_dying_live.hpp"
#include "qel_game/families/common/common_mover/type9_attitude.hpp"
#include "qel_game/families/common/native_ground_actor/run_away.hpp"
#include "qel_game/families/common/run_away.hpp"
#include "qel_game/families/intro2_flyers/death.hpp"
#include "qel_game/families/intro2_flyers/identity.hpp"
#include "qel_game/families/intro2_flyers/selection.hpp"
#include "qel_game/families/intro2_flyers/type14.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_flyers::type41 {

namespace {

namespace bc = entity_behavior::behavior_class;
namespace fm = qel_formats::fixed_math;
namespace gra = native_ground_actor::run_away;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorContextRuntime;
using Kind = Intro2FlyerRuntimeBlock::Kind;
using wander_near_location::RawPositionWords;

constexpr std::uint32_t T41_HELD_BIT = 0x1000;         // state bit 12: held by a relation
constexpr std::uint32_t T41_DETAILED_BIT = 0x2000000;  // state bit 25
// Bits 16 to 21 of a random draw. All six must be clear for a wander to take a new point, which an
// even draw gives about once in 64 steps.
constexpr std::uint32_t T41_WANDER_GATE = 0x3F0000;
// The one callback reason that keeps the flight running; run_away_step takes other reasons, apart
// from the expired lifetime, as the end of it.
constexpr std::uint32_t T41_FLEE_GOES_ON = 0x4BE09E;

// Type 41, its identity, and a present context with an available style.
const BehaviorContextRuntime* type41_context(const entity::Entity& e, const FlyerBody* body, FlyerIdentity identity) {
  if (e.entity_type != TYPE41) return nullptr;
  // A caller that has already checked the identity this tick passes Authenticated to skip the
  // costlier check; the type test above still runs.
  if (identity != FlyerIdentity::Authenticated && !flyer_identity_authenticates(e, body)) return nullptr;
  const auto* known = e.behavior_context.known_value();
  if (known == nullptr || !known->has_value() || (*known)->active_style.audited() == nullptr) return nullptr;
  // Points into the entity's own context, so it must not be used after the behaviour is replaced.
  return &**known;
}

// The part shared by the wander, acquiring and fleeing checks. The dying check leaves it out
// because it tests neither the class nor the flyer's own list.
bool type41_graph(const entity::Entity& e, const FlyerBody* body, FlyerIdentity identity, std::uint32_t class_id,
                  std::uint32_t style) {
  const BehaviorContextRuntime* c = type41_context(e, body, identity);
  return c != nullptr && flyer_runs_class(*c, class_id, style) && flyer_chooses_own_list(*c) && flyer_wrappers_live(e);
}

// Fetches the flyer by id where it is required to exist with a body; a missing one stops the
// program instead of parking. Code that may meet a missing flyer uses find_entity and tests the
// result itself.
entity::Entity& flyer_again(entity::EntityManager& store, std::uint32_t id) {
  entity::Entity* e = store.find_entity(id);
  if (e == nullptr || !e->flyer_body) qel_core::fatal_stop("called `Option::unwrap()` on a `None` value");
  return *e;
}

// What a Primary step tells tick_tasks: `due` means the behaviour is over and another must be
// selected.
struct StepVisit {
  bool due = false;
};

// Counts the time, perhaps moves the target point, then flies one mover frame toward it, all
// inside one visit of the Primary task so that the clock and the route change together.
std::expected<StepVisit, Intro2FlyerRuntimeBlock> wander_step(entity::EntityManager& store, std::uint32_t id,
                                                              const FlyerTaskFrameInputs& frame, WorldRandom& random) {
  entity::Entity& e = flyer_again(store, id);
  const auto* wrapper = flyer_visitable_wrapper(e, ActorTaskSlot::Primary);
  if (wrapper == nullptr) return std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::TaskUnavailable));
  // The graph check has already required this family, so another one here is a broken invariant
  // and not a state to park on.
  if (wrapper->state->family() != ActorTaskRuntimeFamily::OrdinaryType9Wander) {
    qel_core::fatal_stop("internal error: entered unreachable code");
  }
  const actor_task_owner::ActorTaskId primary = *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  std::expected<bool, Intro2FlyerRuntimeBlock> moved = false;
  std::uint32_t counter = 0;
  const bool ran =
      e.actor_tasks.visit_exact_in_place_with(ActorTaskSlot::Primary, primary, [&](ActorTaskRuntime& state) {
        auto* wander = state.get_if<ActorTaskRuntimeFamily::OrdinaryType9Wander>();
        // The clock advances before the due test below, so this frame's time counts toward it.
        actor_task_owner::advance_task_clock(wander->lifetime.elapsed_ms, frame.elapsed_micros);
        counter = wander->lifetime.elapsed_ms;
        // Comes before the mover so that a newly drawn point already steers this frame.
        retarget_wander(wander->private_state, wander_near_location::unpack_position_words(e.position_raw()), random);
        moved = run_flyer_mover_frame(e, *e.flyer_body, frame, wander->private_state, random);
      });
  if (!ran) return std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::TaskUnavailable));
  if (!moved) return std::unexpected(moved.error());
  // Either the clock or the mover ends the wander: a mover frame that returns false makes it due
  // however little time has passed.
  return StepVisit{counter >= WANDER_DUE_MS || !*moved};
}

// The flight from the threat: the shared run-away callback with the flyer's
// mover frame as its flee step, toward the point mirrored away from a near
// threat, or toward the task's own point otherwise.
std::expected<StepVisit, Intro2FlyerRuntimeBlock> run_away_step(entity::EntityManager& store, std::uint32_t id,
                                                                const FlyerTaskFrameInputs& frame,
                                                                WorldRandom& random) {
  const auto unavailable = std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::TaskUnavailable));
  entity::Entity* found = store.find_entity(id);
  if (found == nullptr || !found->flyer_body) return unavailable;
  const auto* held = found->actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  const auto* flee = held != nullptr ? held->get_if<ActorTaskRuntimeFamily::RunAway>() : nullptr;
  if (flee == nullptr) return unavailable;
  // The threat is read into a record by the handle the task tracks, before the flyer is fetched
  // for changing; the callback then works on this record and not on the threat's entity.
  const gra::RunAwayThreatRecord threat = gra::threat_record(store, flee->private_state.tracked_entity_handle);
  entity::Entity& e = flyer_again(store, id);
  const auto* axis = e.actor_common_axis.known_value();
  if (axis == nullptr) return unavailable;  // "Run Away axis"
  const auto* wrapper = flyer_visitable_wrapper(e, ActorTaskSlot::Primary);
  if (wrapper == nullptr) return unavailable;
  if (wrapper->state->family() != ActorTaskRuntimeFamily::RunAway) {
    qel_core::fatal_stop("internal error: entered unreachable code");
  }
  if (frame.effects == nullptr) return unavailable;
  const actor_task_owner::ActorTaskId primary = *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  // Opens the visit, advances the stored clock and takes a copy of the task. The callback changes
  // the copy, which has to be written back before the visit is finished.
  std::optional<RunAwayTaskState> opened =
      e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, primary, [&](ActorTaskRuntime& state) {
        auto* task = state.get_if<ActorTaskRuntimeFamily::RunAway>();
        actor_task_owner::advance_task_clock(task->lifetime.elapsed_ms, frame.elapsed_micros);
        return *task;
      });
  if (!opened) return unavailable;
  RunAwayTaskState& working = *opened;
  const ::qel_game::run_away::RunAwayFrameInput input{
      .task_id = primary,
      .entity_id = id,
      .strict_axis_limit_raw = static_cast<std::uint32_t>(axis->strict_axis_limit_raw),
      .elapsed_micros = frame.elapsed_micros,
      .sound_suppressed = frame.detailed_sound_off ? 1u : 0u,
      .position_raw = wander_near_location::unpack_position_words(e.position_raw()),
  };
  // Two flags keep three cases apart: no record found gives neither, a record whose live word is 1
  // gives both, and a record with another live word is present but not live.
  const ::qel_game::run_away::RunAwayThreatSnapshot snapshot{
      .present = threat.live != gra::RunAwayThreatRecord::NOT_FOUND,
      .live = threat.live == 1,
      .state_word = threat.state_word,
      .position_raw = threat.position_raw,
      .velocity_raw = threat.velocity_raw,
  };
  auto called = ::qel_game::run_away::evaluate_run_away_callback(
      working, input, *frame.effects, snapshot,
      [](std::string_view) { return Intro2FlyerRuntimeBlock::of(Kind::TaskUnavailable); },
      [&](RunAwayTaskState& state, const ::qel_game::run_away::RunAwayFrameInput&,
          bool) -> std::expected<bool, Intro2FlyerRuntimeBlock> {
        // The flee steers to the stored point: no tracked target leads it.
        wander_near_location::WanderNearPrivateState route = state.private_state;
        // The mover gets a copy of the route with no tracked handle. The handle is put back
        // afterwards because fleeing_graph_authenticates compares it with the context's target;
        // left at 0, the flyer would no longer match its own graph next tick.
        route.tracked_entity_handle = 0;
        auto moved = run_flyer_mover_frame(e, *e.flyer_body, frame, route, random);
        route.tracked_entity_handle = state.private_state.tracked_entity_handle;
        state.private_state = route;
        return moved;
      });
  // Only the private state goes back, since the stored clock was already advanced when the visit
  // opened. A failed callback hands its state over in the error, so the route changes made before
  // the failure are kept too.
  if (auto* state = e.actor_tasks.exact_callback_state_mut(primary, ActorTaskSlot::Primary)) {
    if (auto* task = state->get_if<ActorTaskRuntimeFamily::RunAway>()) {
      task->private_state = called ? working.private_state : called.error().state.private_state;
    }
  }
  // The visit is closed before the callback's error is looked at, so a failure does not leave the
  // task open.
  if (!e.actor_tasks.finish_exact_visit(primary)) return unavailable;
  if (!called) {
    const auto& failed = called.error().block;
    // Both alternatives of the variant carry the same block type, one for each source of failure,
    // so either is passed on unchanged.
    return std::unexpected(failed.index() == 0 ? std::get<0>(failed) : std::get<1>(failed));
  }
  // A callback without a reason is read as an expired lifetime, which leaves the decision to the
  // clock below.
  const std::uint32_t reason =
      *called ? static_cast<std::uint32_t>(**called) : ::qel_game::run_away::RUN_AWAY_LIFETIME_EXPIRED;
  // With the lifetime reason the flight is due only once the clock has reached FLEE_DUE_MS, so a
  // callback that gave no reason early on lets it continue. With another reason the clock does not
  // matter: the flight ends unless the reason is T41_FLEE_GOES_ON.
  const bool due = reason == ::qel_game::run_away::RUN_AWAY_LIFETIME_EXPIRED
                       ? working.lifetime.elapsed_ms >= FLEE_DUE_MS
                       : reason != T41_FLEE_GOES_ON;
  return StepVisit{due};
}

// A dying flyer counts its time; a detailed one settles on the ground.
FlyerTickResult dying_step(entity::EntityManager& store, const Intro2FlyerSchedulerOwner& owner,
                           const FlyerTaskFrameInputs& frame) {
  const std::uint32_t id = owner.entity_id;
  entity::Entity* found = store.find_entity(id);
  if (found == nullptr || !found->actor_tasks.task_in_slot(ActorTaskSlot::Primary)) {
    return flyer_parked(owner, Intro2FlyerRuntimeBlock::of(Kind::TaskUnavailable));
  }
  entity::Entity& e = *found;
  // The bit's value is used for the settle below, so it must be known before any time is counted.
  if ((e.state_flags.known_mask & T41_DETAILED_BIT) == 0)
    return flyer_parked(owner, Intro2FlyerRuntimeBlock::of(Kind::StateUnavailable));
  // The level's descriptor, the newest there is: its wave switch goes to the settle.
  const qel_formats::levels::LevelDescriptor* level =
      frame.resources != nullptr ? static_terrain_burn::newest_level_descriptor(*frame.resources) : nullptr;
  // Required even when the flyer is not detailed and will not settle; without a level the tick
  // parks before the dying clock moves.
  if (level == nullptr) return flyer_parked(owner, Intro2FlyerRuntimeBlock::of(Kind::FrameUnavailable));
  const bool wave_surface = qel_formats::levels::sea_settings(*level).switches[1];
  const auto* wrapper = flyer_visitable_wrapper(e, ActorTaskSlot::Primary);
  if (wrapper == nullptr) return flyer_parked(owner, Intro2FlyerRuntimeBlock::of(Kind::TaskUnavailable));
  if (wrapper->state->family() != ActorTaskRuntimeFamily::CommonDying) {
    qel_core::fatal_stop("internal error: entered unreachable code");
  }
  const actor_task_owner::ActorTaskId primary = *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  std::uint32_t counter = 0;
  e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, primary, [&](ActorTaskRuntime& state) {
    auto* dying = state.get_if<ActorTaskRuntimeFamily::CommonDying>();
    actor_task_owner::advance_task_clock(dying->elapsed_ms, frame.elapsed_micros);
    counter = dying->elapsed_ms;
  });
  // Whether to settle comes from the frame, not from the entity's state bit; that bit is only
  // handed on to the terrain probe.
  const bool detailed = !frame.detailed_sound_off;
  if (detailed) {
    const DyingSettleInputs settle{.elapsed_micros = frame.elapsed_micros,
                                   .context_word = frame.context_word,
                                   .detailed_state = e.state_flags.value & T41_DETAILED_BIT,
                                   .wave_surface = wave_surface};
    if (const auto refused = tick_dying(e, frame.terrain, settle)) {
      // The refusal path closes the visit as well. The time counted above stays counted.
      e.actor_tasks.finish_exact_visit(primary);
      return flyer_parked(owner, *refused);
    }
  }
  if (!e.actor_tasks.finish_exact_visit(primary))
    return flyer_parked(owner, Intro2FlyerRuntimeBlock::of(Kind::TaskUnavailable));
  if ((e.state_flags.known_mask & T41_HELD_BIT) == 0)
    return flyer_parked(owner, Intro2FlyerRuntimeBlock::of(Kind::StateUnavailable));
  const bool held = (e.state_flags.value & T41_HELD_BIT) != 0;
  // A relation holds back the end however long the flyer has been dying. Otherwise an undetailed
  // flyer finishes on its first dying step, while a detailed one waits until its counter reaches
  // DYING_DUE_MS.
  const bool finish = !held && (!detailed || counter >= DYING_DUE_MS);
  FlyerTickOutcome outcome = FlyerTickOutcome::of(FlyerTickOutcomeKind::Type41Visit, id);
  if (!finish) return {owner, outcome};
  // The terminal transition is staged while the entity still stands, and the destruction is only
  // queued. Returning no owner ends the flyer's scheduling.
  common_dying_live::stage_common_dying_terminal_transition(e);
  store.queue_actor_deferred_destroy(id);
  outcome.terminal = true;
  return {std::nullopt, outcome};
}

// The threat search of a flyer in the acquiring graph: a threat inside the
// task's box turns it to its fleeing graph, its flight table restarted.
std::optional<Intro2FlyerRuntimeBlock> acquire_threat(entity::EntityManager& store, std::uint32_t id,
                                                      const FlyerTaskFrameInputs& frame) {
  // Without effects the search is skipped quietly: the flyer keeps its acquiring graph and the
  // tick is not parked.
  if (frame.effects == nullptr) return std::nullopt;
  entity::Entity& e = flyer_again(store, id);
  const ecs::SubGDescriptor* table = flyer_mover_flight_table(e.entity_type, frame.metadata);
  if (table == nullptr) return Intro2FlyerRuntimeBlock::of(Kind::MetadataMismatch);
  FlyerSubGState* g = e.flyer_body->sub_g ? &*e.flyer_body->sub_g : nullptr;
  // The shared search works on its own runtime record, not on the flyer's flight table. A missing
  // or unavailable table goes in as state word 2, outside the 0 and 1 that tick_dying accepts as a
  // usable tag.
  gra::RunAwaySubGRuntime runtime{.state_word = g != nullptr && !g->unavailable ? g->tag : 2u};
  const gra::RunAwaySubGParts parts{
      .descriptor = gra::RunAwaySubGDescriptor{.value_word = static_cast<std::uint32_t>(sub_g_table_word(*table, 0)),
                                               .timer_base = sub_g_base_target_speed(*table)},
      .runtime = &runtime,
  };
  const gra::RunAwayAcquisitionOutcome acquired = gra::acquire(store, id, frame.metadata, *frame.effects, parts);
  if (!acquired) {
    // Only an acquisition failure keeps its code and the entity it concerns; the other failures
    // all become TaskUnavailable.
    if (const auto* search = std::get_if<gra::run_away_block::Acquisition>(&acquired.error())) {
      Intro2FlyerRuntimeBlock block = Intro2FlyerRuntimeBlock::of(Kind::Acquisition);
      block.detail = search->code;
      block.second_detail = search->entity_id;
      return block;
    }
    return Intro2FlyerRuntimeBlock::of(Kind::TaskUnavailable);
  }
  // A published flight restarted the flight table through its runtime.
  entity::Entity& after = flyer_again(store, id);
  // The runtime is copied back only if the flyer now really runs the fleeing graph. A search that
  // changed nothing must leave the flight table as it was.
  if (fleeing_graph_authenticates(after, &*after.flyer_body) && after.flyer_body->sub_g) {
    FlyerSubGState& restarted = *after.flyer_body->sub_g;
    restarted.tag = static_cast<std::uint8_t>(runtime.state_word);
    restarted.first_word = static_cast<std::int32_t>(runtime.descriptor_word);
    restarted.cleared = {};
    restarted.target_word = runtime.timer;
    restarted.cleared_half = 0;
    restarted.cleared_word = 0;
  }
  // An empty result means only that nothing was refused; whether a threat was found shows in the
  // flyer's graph.
  return std::nullopt;
}

}  // namespace

bool wander_graph_authenticates(const entity::Entity& e, const FlyerBody* body, FlyerIdentity identity) {
  return type41_graph(e, body, identity, bc::WANDER_NEAR_LOCATION, WANDER_STYLE) &&
         flyer_slot_holds(e, ActorTaskSlot::Primary, ActorTaskRuntimeFamily::OrdinaryType9Wander) &&
         flyer_slot_stateless(e, ActorTaskSlot::Secondary) && flyer_slot_stateless(e, ActorTaskSlot::Tertiary);
}

// Shares its class with the fleeing graph, so the style and the tasks tell them apart: here a
// retarget task flies the body in Primary while Secondary holds the search.
bool acquiring_graph_authenticates(const entity::Entity& e, const FlyerBody* body, FlyerIdentity identity) {
  return type41_graph(e, body, identity, bc::RUN_AWAY, ACQUIRING_STYLE) &&
         flyer_slot_holds(e, ActorTaskSlot::Primary, ActorTaskRuntimeFamily::SharedRetarget) &&
         flyer_slot_holds(e, ActorTaskSlot::Secondary, ActorTaskRuntimeFamily::TargetAcquisition) &&
         flyer_slot_stateless(e, ActorTaskSlot::Tertiary);
}

// The task and the context must name the same threat, and a context without a target fails. Code
// that changes one of the two handles must change the other.
bool fleeing_graph_authenticates(const entity::Entity& e, const FlyerBody* body, FlyerIdentity identity) {
  if (!type41_graph(e, body, identity, bc::RUN_AWAY, FLEEING_STYLE)) return false;
  const std::optional<std::uint32_t> target = flyer_context_target(e);
  const auto* primary = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  const auto* flee = primary != nullptr ? primary->get_if<ActorTaskRuntimeFamily::RunAway>() : nullptr;
  return target && flee != nullptr && flee->private_state.tracked_entity_handle == *target &&
         flyer_slot_stateless(e, ActorTaskSlot::Secondary) && flyer_slot_stateless(e, ActorTaskSlot::Tertiary);
}

// Only the style and the tasks count here, not the class, so a flyer matches whichever class its
// context still carries.
bool dying_graph_authenticates(const entity::Entity& e, const FlyerBody* body, FlyerIdentity identity) {
  const BehaviorContextRuntime* c = type41_context(e, body, identity);
  return c != nullptr && flyer_runs_style(*c, DYING_STYLE) && flyer_wrappers_live(e) &&
         flyer_slot_holds(e, ActorTaskSlot::Primary, ActorTaskRuntimeFamily::CommonDying) &&
         flyer_slot_stateless(e, ActorTaskSlot::Secondary) && flyer_slot_stateless(e, ActorTaskSlot::Tertiary);
}

// True once the dying style has given way to the finished one and no slot leads to a task with
// state. It takes no identity argument and checks the identity itself.
bool finished_dying_authenticates(const entity::Entity& e) {
  const FlyerBody* body = e.flyer_body ? &*e.flyer_body : nullptr;
  const BehaviorContextRuntime* c = type41_context(e, body, FlyerIdentity::Unchecked);
  if (c == nullptr || !flyer_runs_style(*c, FINISHED_DYING_STYLE)) return false;
  if (e.actor_tasks.wrappers().empty()) return true;
  for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    const auto id = e.actor_tasks.task_in_slot(slot);
    if (!id) continue;
    const auto* wrapper = e.actor_tasks.wrappers().find(*id);
    // A wrapper already reclaimed is accepted; one still holding a state is not.
    if (wrapper != nullptr && wrapper->state) return false;
  }
  return true;
}

// Looks at the context alone and not at the task slots, so it is weaker than the graph checks. The
// dying styles are not in the list.
bool context_authenticates(const entity::Entity& e) {
  return flyer_own_context_runs_one_of(e, TYPE41,
                                       {{bc::WANDER_NEAR_LOCATION, WANDER_STYLE},
                                        {bc::RUN_AWAY, ACQUIRING_STYLE},
                                        {bc::RUN_AWAY, FLEEING_STYLE},
                                        {bc::DEFECATE_MORBEX, type14::DEFECATE_STYLE}});
}

// Draws a new point around the flyer and returns true, or returns false with the target untouched.
// A shut gate uses one random draw and an open one three, so changing the order or number of draws
// shifts what later users of the generator get.
bool retarget_wander(wander_near_location::WanderNearPrivateState& target, const RawPositionWords& own,
                     WorldRandom& random) {
  if ((random.next() & T41_WANDER_GATE) != 0) return false;
  const std::uint32_t r1 = random.next();
  const std::uint32_t r2 = random.next();
  // The top 11 bits give 0 to 2047, so the offset runs from -1024 to 1023, about four world units
  // of 256 each way. The sum wraps in 16 bits: from 32000 with an offset of 1023 it is 33023,
  // stored as -32513, across the map's edge.
  target.target_position_raw[0] =
      static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint16_t>(own[0]) + (r1 >> 21) - 1024u));
  target.target_position_raw[2] =
      static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint16_t>(own[2]) + (r2 >> 21) - 1024u));
  // The height is the flyer's own, so the wander stays level with where it was at the draw.
  target.target_position_raw[1] = own[1];
  return true;
}

// One settling frame: the attitude follows the ground, the flight table is cleared and the
// horizontal speed decays. An empty result means it was done. The table is tested only after the
// attitude and heading are written, so a refusal from those tests leaves both changed.
std::optional<Intro2FlyerRuntimeBlock> tick_dying(entity::Entity& e, const qel_formats::terrain::TerrainGrid& grid,
                                                  const DyingSettleInputs& inputs) {
  const std::uint32_t elapsed_micros = inputs.elapsed_micros;
  namespace att = common_mover::type9_attitude;
  if (!e.body_basis) return Intro2FlyerRuntimeBlock::of(Kind::StateUnavailable);
  const hover::HoverBasis& basis = *e.body_basis;
  const terrain_queries::GridTerrain terrain(grid);
  const RawPositionWords own = wander_near_location::unpack_position_words(e.position_raw());
  const att::DyingAttitudePlan plan = att::plan_common_dying_terrain_attitude_raw({
      .terrain = terrain,
      .lateral = basis.lateral,
      .forward = basis.forward,
      .up_y = basis.up[1],
      .probe_flags = inputs.detailed_state & T41_DETAILED_BIT,
      .wave_parameter = fm::wrap_cast<std::int32_t>(inputs.context_word),
      .elapsed_micros = elapsed_micros,
      .x_raw = static_cast<std::uint16_t>(own[0]),
      .y_raw = own[1],
      .z_raw = static_cast<std::uint16_t>(own[2]),
      .pitch_raw = static_cast<std::uint16_t>(e.attitude),
      .roll_raw = static_cast<std::uint16_t>(e.attitude >> 16),
      .water = false,
      .wave = inputs.wave_surface,
  });
  // Pitch sits in the low half and roll in the high half, as they were read for the plan: pitch
  // 0x0010 with roll 0x0200 packs to 0x02000010.
  e.attitude = std::uint32_t{plan.pitch_raw} | std::uint32_t{plan.roll_raw} << 16;
  // Going through the heading word and back rounds the angle to one the word can express.
  e.heading = hover::radians_from_heading_word(hover::heading_word_from_radians(e.heading));
  FlyerBody& body = *e.flyer_body;
  if (!body.sub_g || body.sub_g->unavailable || body.sub_g->tag > 1) {
    return Intro2FlyerRuntimeBlock{Kind::CommonMover, 6, 0, 0};  // SubGRuntimeUnavailable
  }
  FlyerSubGState& g = *body.sub_g;
  // The flight runtime's four mode bytes: a hover still running refuses the settle.
  const std::uint8_t mode[4] = {g.table_bytes[0], g.armed, g.table_bytes[1], g.table_bytes[2]};
  // Settling needs bit 0 clear in the first two table bytes, the armed byte nonzero and the third
  // table byte zero. The two refusals differ in their detail, 0 or 1, which tells which pair
  // failed.
  if ((mode[0] & 1u) != 0 || (mode[2] & 1u) != 0) return Intro2FlyerRuntimeBlock{Kind::CommonMover, 10, 0, 0};
  if (mode[1] == 0 || mode[3] != 0) return Intro2FlyerRuntimeBlock{Kind::CommonMover, 10, 1, 0};
  g.tag = 0;
  g.first_word = 0;
  g.cleared = {};
  hover::RawVelocity v = entity::raw_velocity(e);
  // Only x and z are slowed; the vertical speed on axis 1 is left alone.
  for (const std::size_t axis : {std::size_t{0}, std::size_t{2}}) {
    // The loss is speed times microseconds over 2^20, rounded down, which treats the signs
    // differently. At 20000 microseconds, 100 loses 1 and becomes 99, while -100 has a loss of -2
    // and becomes -98. Speeds from 0 to 52 lose nothing at that frame length, but small negative
    // ones still climb to 0. The product is taken in 64 bits so that a long frame cannot overflow
    // it.
    const std::int64_t loss = fm::floor_shr(std::int64_t{v[axis]} * elapsed_micros, 20);
    v[axis] = fm::wrap_cast<std::int16_t>(std::int64_t{v[axis]} - loss);
  }
  entity::set_velocity_raw(e, v);
  return std::nullopt;
}

// Completes type 41's metadata row in place. A table too short to hold the row, or a row that
// fails the mover check, is left as it is.
void state_type41_type(std::vector<entity_collision_state::EntityTypeRuntimeMetadata>& rows) {
  if (rows.size() <= TYPE41) return;
  auto& row = rows[TYPE41];
  if (!authenticate_flyer_mover_metadata(TYPE41, row)) return;
  // Fills in "no sound" with period 0 only where the sound is still unresolved, so a known sound
  // survives and a second call changes nothing here.
  if (row.run_away_sound_id.is_unresolved()) {
    row.run_away_sound_id = entity_collision_state::RetailOptional<std::uint16_t>::known(std::nullopt);
    row.run_away_sound_period_raw = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  }
  death::state_type41_dying_profile(rows);
}

// The flyer must exist with a body, or the lookup stops the program.
FlyerTickResult tick_tasks(entity::EntityManager& store, const Intro2FlyerSchedulerOwner& owner,
                           const FlyerTaskFrameInputs& frame, WorldRandom& random) {
  const std::uint32_t id = owner.entity_id;
  entity::Entity& found = flyer_again(store, id);
  const FlyerBody* body = &*found.flyer_body;
  const FlyerIdentity identity = frame.identity_authenticated ? FlyerIdentity::Authenticated : FlyerIdentity::Unchecked;
  // Tested first and returned at once, so a dying flyer never reaches the reselection or the
  // threat search below.
  if (dying_graph_authenticates(found, body, identity)) return dying_step(store, owner, frame);
  // The aimless and acquiring graphs fly by the same retarget step. Each later flag excludes the
  // earlier ones, so exactly one step runs.
  const bool retargets = intro2_flyer_aimless_graph_authenticates(found, body, identity) ||
                         acquiring_graph_authenticates(found, body, identity);
  const bool wanders = !retargets && wander_graph_authenticates(found, body, identity);
  const bool flees = !retargets && !wanders && fleeing_graph_authenticates(found, body, identity);
  const bool defecates =
      !retargets && !wanders && !flees && type14::defecate_graph_authenticates(found, body, identity);
  if (!retargets && !wanders && !flees && !defecates) return flyer_dropped(id, FlyerDropReason::GraphMismatch);

  bool due = false;
  if (retargets) {
    const auto visit = flyer_shared_retarget_step(store, id, frame, random);
    if (!visit) return flyer_parked(owner, visit.error());
    due = visit->due;
  } else if (wanders) {
    const auto visit = wander_step(store, id, frame, random);
    if (!visit) return flyer_parked(owner, visit.error());
    due = visit->due;
  } else if (flees) {
    const auto visit = run_away_step(store, id, frame, random);
    if (!visit) return flyer_parked(owner, visit.error());
    due = visit->due;
  } else {
    const auto visit = type14::tick_defecate_wander(store, id, frame, random);
    if (!visit) return flyer_parked(owner, visit.error());
    due = visit->due;
  }
  // The tail: a new behaviour when the task is over, then the threat search
  // or the infection step of the flyer as it now stands.
  FlyerTickOutcome outcome = FlyerTickOutcome::of(FlyerTickOutcomeKind::Type41Visit, id);
  // The steps worked through the store, so the flyer is looked up again and the pointers taken at
  // the start are not reused.
  entity::Entity* e = &flyer_again(store, id);
  // Reselection comes before the tail. A flyer that has just entered the acquiring or defecate
  // graph therefore searches or infects in this same tick, and one that has just left it does not.
  if (due) {
    const FlyerReselection r = reselect_flyer(*e, *e->flyer_body, frame.metadata, frame.current_tick, random);
    if (r.block) return flyer_parked(owner, Intro2FlyerRuntimeBlock::of(static_cast<Kind>(*r.block)));
    outcome.reselected = r.reselected;
  }
  if (acquiring_graph_authenticates(*e, &*e->flyer_body)) {
    // A threat found here publishes the fleeing graph, whose first step runs on the next tick. A
    // refusal parks the owner, but the step and any reselection before it have already taken
    // effect.
    if (const auto refused = acquire_threat(store, id, frame)) return flyer_parked(owner, *refused);
  } else if (type14::defecate_graph_authenticates(*e, &*e->flyer_body)) {
    const auto written = type14::tick_morbex(*e, frame.resources, frame.elapsed_micros, frame.effects, random);
    if (!written) return flyer_parked(owner, written.error());
    // May be empty: a defecating flyer in detail or held by a relation names no cell.
    outcome.infection_write = *written;
  }
  return {owner, outcome};
}

}  // namespace qel_game::intro2_flyers::type41
