/*
 * Drives one flyer type through three task graphs: a wander that infects ground cells, a flocking
 * wander that looks for a mate, and a route that follows one. The authenticate functions only
 * read, checking that a flyer's behaviour context and its three task slots agree on a graph. The
 * tick functions advance the task in one slot and report what happened, leaving graph changes to
 * their caller, except that acquire_flock_target turns the flocking graph into the route graph
 * through publish_route. The steps share the flyer's state, tasks and one WorldRandom, so the
 * order and number of draws are part of the behaviour.
 */
#include "qel_game/families/intro2_flyers/type14.hpp"

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/common/shared_target_route.hpp"
#include "qel_game/families/intro2_flyers/graphs.hpp"
#include "qel_game/families/intro2_flyers/identity.hpp"
#include "qel_game/families/intro2_flyers/selection.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_flyers::type14 {

namespace {

namespace bc = entity_behavior::behavior_class;
namespace fm = qel_formats::fixed_math;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorContextRuntime;
using Kind = Intro2FlyerRuntimeBlock::Kind;
using wander_near_location::RawPositionWords;

// Both the flocking graph and the route graph run under this class; the style and the task in the
// Primary slot tell them apart.
constexpr std::uint32_t FLOCKING_CLASS = 13;
constexpr std::uint32_t T14_HELD_BIT = 0x1000;         // state bit 12: held by a relation
constexpr std::uint32_t T14_DETAILED_BIT = 0x2000000;  // state bit 25
constexpr std::uint32_t T14_REMOTE_BIT = 0x80000000u;  // state bit 31
// Bits 31, 25, 14, 13 and 12: exactly the state bits tick_morbex reads. A new bit test there needs
// its bit added here, or it could act on an unknown value.
constexpr std::uint32_t T14_MORBEX_KNOWN = 0x82007000u;
// Two bits of a draw, 16 and 17, which must both be clear for a search. A draw of 0x00040000
// passes, 0x00010000 does not.
constexpr std::uint32_t T14_FLOCK_GATE = 0x30000;
constexpr std::uint32_t T14_ALL_KIND = 0xFFFFFFFFu;  // the candidate word that flocks with its own type
constexpr std::uint8_t T14_BURST_CLASS = 5;
constexpr std::uint32_t T14_BURST_AMOUNT = 2048;
// Added to the vertical word only, in raw position units, of which 256 make one world unit.
constexpr std::int16_t T14_BURST_LIFT = 100;

// Words come in the order x, height, z, so indexes 0 and 2 are the ground plane that tick_morbex
// turns into a cell.
RawPositionWords own_raw_words(const entity::Entity& e) {
  return wander_near_location::unpack_position_words(e.position_raw());
}

// The part common to all three graph checks. The null test comes first because the later tests
// dereference the context, and route_graph_authenticates counts on a pass here before it
// dereferences the flyer's known context without a test of its own.
bool graph_prelude(const entity::Entity& e, const FlyerBody* body, FlyerIdentity identity, std::uint32_t class_id,
                   std::uint32_t style) {
  const BehaviorContextRuntime* c = flyer_graph_context(e, body, identity);
  return c != nullptr && flyer_runs_class(*c, class_id, style) && flyer_chooses_own_list(*c) && flyer_wrappers_live(e);
}

}  // namespace

// Wander in Primary and terrain work in Tertiary, the slots that tick_defecate_wander and
// tick_morbex visit. Secondary has no part in this graph and must hold nothing active.
bool defecate_graph_authenticates(const entity::Entity& e, const FlyerBody* body, FlyerIdentity identity) {
  return graph_prelude(e, body, identity, bc::DEFECATE_MORBEX, DEFECATE_STYLE) &&
         flyer_slot_holds(e, ActorTaskSlot::Primary, ActorTaskRuntimeFamily::DefecateMorbexWander) &&
         flyer_slot_empty_or_hollow(e, ActorTaskSlot::Secondary) &&
         flyer_slot_holds(e, ActorTaskSlot::Tertiary, ActorTaskRuntimeFamily::DefecateMorbexTerrain);
}

// The graph acquire_flock_target starts from: its search task must sit in Secondary. Once a mate
// is found, publish_route replaces Primary and clears the other two slots, after which this check
// fails and the route check applies.
bool flocking_graph_authenticates(const entity::Entity& e, const FlyerBody* body, FlyerIdentity identity) {
  return graph_prelude(e, body, identity, FLOCKING_CLASS, FLOCKING_STYLE) &&
         flyer_slot_holds(e, ActorTaskSlot::Primary, ActorTaskRuntimeFamily::SharedRetarget) &&
         flyer_slot_holds(e, ActorTaskSlot::Secondary, ActorTaskRuntimeFamily::GuardLocationAcquisition) &&
         flyer_slot_stateless(e, ActorTaskSlot::Tertiary);
}

// Beyond the slot layout, this compares the mate's handle, which is stored twice, in the route
// task and in the behaviour context. publish_route writes the same id to both, and code that
// changes one must change the other.
bool route_graph_authenticates(const entity::Entity& e, const FlyerBody* body, FlyerIdentity identity) {
  if (!graph_prelude(e, body, identity, FLOCKING_CLASS, ROUTE_STYLE)) return false;
  const auto* primary = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  const auto* route = primary != nullptr ? primary->get_if<ActorTaskRuntimeFamily::FishTargetRoute>() : nullptr;
  if (route == nullptr || !flyer_slot_empty_or_hollow(e, ActorTaskSlot::Secondary) ||
      !flyer_slot_empty_or_hollow(e, ActorTaskSlot::Tertiary)) {
    return false;
  }
  // The mate the route follows is the one the context names; an unresolved
  // context target matches no route.
  const BehaviorContextRuntime& c = **e.behavior_context.known_value();
  const auto* named = c.target_handle_at_0x08.known_value();
  // A null here means the context's target is not known, which differs from a target known to be
  // absent; the latter is an empty optional and is handled below.
  if (named == nullptr) return false;
  const std::uint32_t target = route->private_state.tracked_entity_handle;
  // Handle 0 in the task means no mate and matches only a context known to name none. Handle 7
  // matches a context naming 7; handle 0 against a context naming 7 fails.
  return target != 0 ? (named->has_value() && **named == target) : !named->has_value();
}

// Looks at the context alone, not at the task slots, so a pass does not show that the tasks for
// that class and style are in place.
bool context_authenticates(const entity::Entity& e) {
  return flyer_own_context_runs_one_of(
      e, TYPE14,
      {{bc::DEFECATE_MORBEX, DEFECATE_STYLE}, {FLOCKING_CLASS, FLOCKING_STYLE}, {FLOCKING_CLASS, ROUTE_STYLE}});
}

// The program is looked up before anything is written, so an error leaves the flyer's context and
// flags as they were. No task slot is touched here; the caller has to supply the tasks that fit
// the new class.
std::expected<void, Intro2FlyerPublicationError> enter_class(entity::Entity& flyer, std::uint32_t class_id,
                                                             const BehaviorContextRuntime& selection) {
  const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(class_id);
  if (program == nullptr) return std::unexpected(Intro2FlyerPublicationError::BehaviorProgramUnavailable);
  flyer.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(selection);
  merge_flyer_class_flags(*program, flyer.state_flags);
  return {};
}

// Advances the wander by one frame: clock, then target, then movement. The id must name an entity
// with a flyer body, since a missing one stops the program, whereas a missing task comes back as
// an ordinary error.
std::expected<DefecateWanderVisit, Intro2FlyerRuntimeBlock> tick_defecate_wander(entity::EntityManager& store,
                                                                                 std::uint32_t id,
                                                                                 const FlyerTaskFrameInputs& frame,
                                                                                 WorldRandom& random) {
  entity::Entity* found = store.find_entity(id);
  if (found == nullptr || !found->flyer_body) qel_core::fatal_stop("called `Option::unwrap()` on a `None` value");
  entity::Entity& e = *found;
  const auto* wrapper = flyer_visitable_wrapper(e, ActorTaskSlot::Primary);
  if (wrapper == nullptr) return std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::TaskUnavailable));
  if (wrapper->state->family() != ActorTaskRuntimeFamily::DefecateMorbexWander) {
    qel_core::fatal_stop("internal error: entered unreachable code");
  }
  const actor_task_owner::ActorTaskId primary = *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  DefecateWanderVisit visit;
  std::expected<bool, Intro2FlyerRuntimeBlock> moved = false;
  std::uint32_t counter = 0;
  // The step changes only its own state and the flyer: it is visited in place.
  const bool ran =
      e.actor_tasks.visit_exact_in_place_with(ActorTaskSlot::Primary, primary, [&](ActorTaskRuntime& state) {
        auto* wander = state.get_if<ActorTaskRuntimeFamily::DefecateMorbexWander>();
        // The clock moves first, so the due test below already counts this frame. The target is
        // refreshed before the mover runs, so the flyer steers by the new one, and since both
        // calls take the same random stream, swapping them would change later draws.
        actor_task_owner::advance_task_clock(wander->elapsed_ms, frame.elapsed_micros);
        counter = wander->elapsed_ms;
        visit.retarget = retarget_flyer_target(wander->private_state, own_raw_words(e), random);
        moved = run_flyer_mover_frame(e, *e.flyer_body, frame, wander->private_state, random);
      });
  // False means the visit did not run, so the counter and the move result still hold their
  // starting values and must not be reported.
  if (!ran) return std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::TaskUnavailable));
  if (!moved) return std::unexpected(moved.error());
  visit.plain_commit = *moved;
  // The wander ends when its time is up or as soon as the mover returns false, even on the first
  // frame.
  visit.due = counter >= DEFECATE_WANDER_DUE_MS || !*moved;
  return visit;
}

// Turns the flyer's flocking graph into the route graph. Every check that can fail comes before
// the first write and before the random draw, so an error leaves flyer, body and random stream
// unchanged. Keep new checks above the context assignment.
std::expected<void, Intro2FlyerRuntimeBlock> publish_route(
    entity::Entity& flyer, FlyerBody& body, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
    std::uint32_t target_id, WorldRandom& random) {
  const auto table = authenticate_flyer_mover_metadata(flyer.entity_type, metadata);
  if (!table || !body.sub_g || body.sub_g->unavailable || body.sub_g->tag > 1) {
    return std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::MetadataMismatch));
  }
  const auto* known = flyer.behavior_context.known_value();
  if (known == nullptr || !known->has_value())
    return std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::StateUnavailable));
  const BehaviorContextRuntime& current = **known;
  const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(FLOCKING_CLASS);
  const entity_behavior::BehaviorStyle* style = entity_behavior::audited_behavior_style(FLOCKING_CLASS, 1);
  if (program == nullptr || style == nullptr) return std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::Publication));
  // The choice list and auxiliary word carry over from the present context. That context is read
  // by reference, so the new one is built completely before it is assigned over the old; nothing
  // may read the old reference after that.
  const std::optional<BehaviorContextRuntime> route = BehaviorContextRuntime::named_audited(
      *program, 1, current.choice_list_source,
      entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(target_id),
      current.auxiliary_word_at_0x0c, *style);
  if (!route) return std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::Publication));
  flyer.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(*route);
  // When acquire_flock_target calls this, Secondary still holds the search task whose visit is
  // open. That caller closes the visit afterwards through the task id it saved.
  flyer.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  flyer.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  // One draw for each published route, used below for the speed. Drawing on a failed path as well
  // would shift every later result from the stream.
  const std::uint32_t r = random.next();
  SharedTargetRouteTaskState mate;
  mate.private_state.tracked_entity_handle = target_id;
  mate.private_state.direction = 1;
  mate.private_state.reversal_timer_ms = 0;
  // The route starts with the flyer's own position as its target, so it has a defined point before
  // its first tick.
  mate.private_state.target_position_raw = own_raw_words(flyer);
  mate.elapsed_ms = 0;
  // A fixed lifetime, so tick_route ends the route once the time is past even if its callback
  // never gives a result.
  mate.lifetime = SharedTargetRouteLifetime::fixed(ROUTE_LIFETIME_MS);
  flyer.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::FishTargetRoute>(mate));
  FlyerSubGState& g = *body.sub_g;
  // Restarts the body's movement state for the route. The top byte of the draw adds 0 to 255 to
  // the table's base speed: a draw of 0x80123456 adds 128.
  g.tag = 0;
  g.first_word = sub_g_table_word(*table, 0);
  g.cleared = {};
  g.target_word = static_cast<std::int32_t>(r >> 24) + sub_g_base_target_speed(*table);
  g.cleared_half = 0;
  g.cleared_word = 0;
  return {};
}

// Returns true when a route was published, so the caller must then treat the flyer as being in the
// route graph. False covers both a step that did not search and a search that found nobody; an
// error means the step could not be decided.
std::expected<bool, Intro2FlyerRuntimeBlock> acquire_flock_target(
    entity::EntityManager& store, std::uint32_t id, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
    WorldRandom& random) {
  namespace glo = guard_location_owner::acquisition;
  entity::Entity* found = store.find_entity(id);
  if (found == nullptr || !found->flyer_body) qel_core::fatal_stop("called `Option::unwrap()` on a `None` value");
  entity::Entity& e = *found;
  const auto secondary = e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
  if (!secondary) return std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::TaskUnavailable));
  const auto* axis = e.actor_common_axis.known_value();
  if (axis == nullptr) return std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::StateUnavailable));
  const auto* wrapper = flyer_visitable_wrapper(e, ActorTaskSlot::Secondary);
  if (wrapper == nullptr) return std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::TaskUnavailable));
  if (wrapper->state->family() != ActorTaskRuntimeFamily::GuardLocationAcquisition) {
    qel_core::fatal_stop("internal error: entered unreachable code");
  }
  // Copied out now because the axis value this pointer refers to may be overwritten further down.
  const std::uint32_t range = static_cast<std::uint32_t>(axis->strict_axis_limit_raw);
  // Three steps in four look for nothing.
  if ((random.next() & T14_FLOCK_GATE) != 0) {
    // The search task still gets an opened and closed visit on a step that does not search, so it
    // is visited on idle steps as well as searching ones.
    e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Secondary, *secondary, [](ActorTaskRuntime&) {});
    e.actor_tasks.finish_exact_visit(*secondary);
    return false;
  }
  // The candidate word: -1 flocks with the flyer's own type (kind 0); 0
  // keeps the axis's kind; another value is the kind.
  const std::uint32_t word =
      wrapper->state->get_if<ActorTaskRuntimeFamily::GuardLocationAcquisition>()->constructor_filter_override_raw;
  std::uint32_t kind = axis->raw_word_at_0x04;
  if (word != 0) {
    // With word 7 the search uses kind 7 and the axis stores 7; with all bits set both become 0.
    // The change to the axis stays on the flyer even when no candidate turns up.
    kind = word == T14_ALL_KIND ? 0 : word;
    auto written = *axis;
    written.raw_word_at_0x04 = static_cast<std::uint16_t>(kind);
    e.actor_common_axis =
        entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(written);
  }
  // The visit stays open across the search and a possible publish_route, and is closed once at the
  // end for every outcome.
  e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Secondary, *secondary, [](ActorTaskRuntime&) {});
  const glo::GuardLocationEntityRef own = glo::unattached_guard_location_entity_ref(e);
  const glo::GuardLocationSelection chosen =
      glo::select_guard_location_candidate_in_store(store, own, {range, kind}, glo::GuardLocationStoreWalk::LiveOnly);
  std::expected<bool, Intro2FlyerRuntimeBlock> result = false;
  // There are two layers: the outer one fails when the search could not be decided, while an empty
  // inner one means it ran and found no candidate, which leaves the result false.
  if (!chosen) {
    result = std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::TargetStateUnavailable));
  } else if (*chosen) {
    // Looked up afresh after the search, which was handed the store. The body is dereferenced
    // without a test because its presence was checked on entry.
    entity::Entity* again = store.find_entity(id);
    if (again == nullptr) qel_core::fatal_stop("called `Option::unwrap()` on a `None` value");
    if (auto published = publish_route(*again, *again->flyer_body, metadata, **chosen, random); !published) {
      result = std::unexpected(published.error());
    } else {
      result = true;
    }
  }
  // Reached after errors too, so that no visit stays open. The saved id is used because Secondary
  // may have been cleared by now.
  if (entity::Entity* visited = store.find_entity(id)) visited->actor_tasks.finish_exact_visit(*secondary);
  return result;
}

// Advances the mate-following route by one frame and reports whether it should end. Unlike the
// wander tick, a missing flyer or body here is returned as an unavailable task and does not stop
// the program.
std::expected<RouteVisit, Intro2FlyerRuntimeBlock> tick_route(entity::EntityManager& store, std::uint32_t id,
                                                              const FlyerTaskFrameInputs& frame, WorldRandom& random) {
  namespace str = shared_target_route;
  const auto unavailable = std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::TaskUnavailable));
  entity::Entity* found = store.find_entity(id);
  if (found == nullptr || !found->flyer_body) return unavailable;
  const auto* held = found->actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  const auto* route = held != nullptr ? held->get_if<ActorTaskRuntimeFamily::FishTargetRoute>() : nullptr;
  if (route == nullptr) return unavailable;
  // The mate as the step finds it before the flyer moves.
  const std::uint32_t mate_id = route->private_state.tracked_entity_handle;
  // The mate is recorded in three forms: a snapshot and a position for the route callback, and a
  // lookup for the mover. They are filled together or not at all; handle 0, an unknown id or a
  // mate that is not live leaves all three at their defaults.
  str::SharedTargetRouteTargetSnapshot snapshot;
  common_mover::target_prelude::CommonMoverTrackedTargetLookup lookup{};
  std::optional<std::uint64_t> mate_position;
  if (const entity::Entity* mate = mate_id != 0 ? store.find_entity(mate_id) : nullptr;
      mate != nullptr && mate->live == 1) {
    const std::uint64_t v = mate->velocity_raw();
    snapshot = {.present = true,
                .value = mate->state_flags.value,
                .known_mask = mate->state_flags.known_mask,
                .position_raw = mate->position_raw(),
                .velocity_raw = v};
    mate_position = mate->position_raw();
    lookup = common_mover::target_prelude::CommonMoverTrackedTargetLookup::found(
        mate->state_flags, wander_near_location::unpack_position_words(mate->position_raw()),
        wander_near_location::unpack_position_words(v));
  }
  entity::Entity& e = *found;
  const auto* wrapper = flyer_visitable_wrapper(e, ActorTaskSlot::Primary);
  if (wrapper == nullptr) return unavailable;
  if (wrapper->state->family() != ActorTaskRuntimeFamily::FishTargetRoute) {
    qel_core::fatal_stop("internal error: entered unreachable code");
  }
  const actor_task_owner::ActorTaskId primary = *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  using Decided = std::expected<std::optional<str::SharedTargetRouteCallbackResult>, Intro2FlyerRuntimeBlock>;
  // An error is a block, an empty value means the route carries on, and a held value is the reason
  // it ended.
  Decided decided = std::optional<str::SharedTargetRouteCallbackResult>{};
  bool lifetime_over = false;
  bool holds = false;
  const bool ran =
      e.actor_tasks.visit_exact_in_place_with(ActorTaskSlot::Primary, primary, [&](ActorTaskRuntime& state) {
        auto* task = state.get_if<ActorTaskRuntimeFamily::FishTargetRoute>();
        actor_task_owner::advance_task_clock(task->elapsed_ms, frame.elapsed_micros);
        // Tested after the clock has advanced, so this frame's time counts. Both lifetime answers
        // are copied out because the decision is made after the visit.
        lifetime_over = task->lifetime.expired_at(task->elapsed_ms);
        holds = task->lifetime.is_unlimited();
        const str::SharedTargetRouteCallContext context{
            .visit = {ActorTaskSlot::Primary, primary},
            .actor_common_axis = &e.actor_common_axis,
            .entity_id = id,
            .elapsed_micros = frame.elapsed_micros,
            .scheduler_mode = frame.detailed_sound_off ? 1u : 0u,
        };
        // The callback decides whether and with which target the mover runs; the lambda adds the
        // mate lookup taken earlier. A block raised by the mover therefore comes back wrapped in
        // the callback's own error type.
        auto called = str::evaluate_shared_target_route_callback(
            task->private_state, context, snapshot, e.position_raw(), mate_position,
            [&](wander_near_location::WanderNearPrivateState& target) {
              return run_flyer_mover_frame(e, *e.flyer_body, frame, target, random, lookup);
            },
            Kind::TargetStateUnavailable, Kind::StateUnavailable);
        if (called) {
          decided = *called;
        } else if (called.error().kind == decltype(called.error().kind)::Mover) {
          // A mover error already carries a complete block and passes through unchanged; the other
          // two kinds are turned into blocks here.
          decided = std::unexpected(std::get<2>(called.error().error));
        } else {
          decided = std::unexpected(Intro2FlyerRuntimeBlock::of(
              called.error().kind == decltype(called.error().kind)::Target ? Kind::TargetStateUnavailable
                                                                           : Kind::StateUnavailable));
        }
      });
  if (!ran) return unavailable;
  if (!decided) return std::unexpected(decided.error());
  RouteVisit visit;
  if (*decided) {
    // A callback result ends the route at once, however much lifetime is left, and even if the
    // lifetime is unlimited.
    visit.reason = static_cast<std::uint32_t>(**decided);
    visit.transition_due = true;
  } else {
    // No result: the route lives on until its lifetime is past, unless it holds.
    visit.transition_due = !holds && lifetime_over;
  }
  return visit;
}

// Does the ground work of the wander graph in one of two ways. Out of detail it returns a cell for
// the caller to infect; in detail it returns nothing and may emit a burst itself. An empty result
// is thus a normal outcome, also given while the flyer is held.
std::expected<std::optional<infection_listeners::InfectionCellWrite>, Intro2FlyerRuntimeBlock> tick_morbex(
    entity::Entity& e, const resource_cache::ResourceCache* resources, std::uint32_t elapsed_micros,
    world_fx::WorldFx* effects, WorldRandom& random) {
  using Written = std::optional<infection_listeners::InfectionCellWrite>;
  const auto tertiary = e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  if (!tertiary) return std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::TaskUnavailable));
  // The extent of each of the first four slots' models.
  std::array<std::optional<std::int16_t>, 4> extents{};
  // A missing cache, model or entry only leaves its extent empty. That becomes an error later, and
  // only if a burst is due from that very slot.
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& model = e.model_slots[i];
    const auto* entry = model && resources != nullptr ? resources->global_model(*model) : nullptr;
    if (entry != nullptr) extents[i] = entry->height_offset();
  }
  const auto* wrapper = flyer_visitable_wrapper(e, ActorTaskSlot::Tertiary);
  if (wrapper == nullptr) return std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::TaskUnavailable));
  if (wrapper->state->family() != ActorTaskRuntimeFamily::DefecateMorbexTerrain) {
    qel_core::fatal_stop("internal error: entered unreachable code");
  }
  // The clock advances before the state is examined, so time also passes on steps that then fail
  // or find the flyer held.
  e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Tertiary, *tertiary, [&](ActorTaskRuntime& state) {
    actor_task_owner::advance_task_clock(state.get_if<ActorTaskRuntimeFamily::DefecateMorbexTerrain>()->elapsed_ms,
                                         elapsed_micros);
  });
  const auto finish = [&] { e.actor_tasks.finish_exact_visit(*tertiary); };
  const entity_collision_state::RetailStateWord state = e.state_flags;
  // All the bits read below must be known before any is trusted. Each early return from here to
  // the last finish call has to close the visit itself.
  if ((state.known_mask & T14_MORBEX_KNOWN) != T14_MORBEX_KNOWN) {
    finish();
    return std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::StateUnavailable));
  }
  const bool detailed = (state.value & T14_DETAILED_BIT) != 0;
  hover::Q31Axis axis{};
  // The body's direction is needed only for a burst, so a flyer out of detail may lack a basis. In
  // detail its absence is an error even when the flyer is held, because the held test comes later.
  if (detailed) {
    if (!e.body_basis) {
      finish();
      return std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::StateUnavailable));
    }
    axis = e.body_basis->forward;
  }
  const RawPositionWords own = own_raw_words(e);
  finish();
  // Leaves before the first draw, so a held flyer takes nothing from the random stream.
  if ((state.value & T14_HELD_BIT) != 0) return Written{};
  // In detail this draw decides the chance of a burst; otherwise it offsets z, and the second draw
  // offsets x. Their order must stay, or the same stream would give other cells.
  const std::uint32_t r1 = random.next();
  if (!detailed) {
    // A cell within one world unit of the flyer, for the scheduler to infect.
    const std::uint32_t r2 = random.next();
    // The top nine bits give 0 to 511, so the offset runs from -256 to 255. From x 0x1280, a value
    // of 448 adds 192 and gives 0x1340, moving from cell 0x12 to 0x13. Sums wrap at 16 bits:
    // 0x0010 with offset -256 becomes 0xFF10.
    const auto x =
        static_cast<std::uint16_t>(static_cast<std::uint16_t>(own[0]) + static_cast<std::uint16_t>(r2 >> 23) - 256u);
    const auto z =
        static_cast<std::uint16_t>(static_cast<std::uint16_t>(own[2]) + static_cast<std::uint16_t>(r1 >> 23) - 256u);
    return Written{infection_listeners::InfectionCellWrite{
        .cell = infection_listeners::cell_key(static_cast<std::uint8_t>(x >> 8), static_cast<std::uint8_t>(z >> 8)),
        .infected = 1,
        .x_raw = x,
        .z_raw = z}};
  }
  // In detail a visible burst now and then: (elapsed / 4) in 65536 each step.
  if ((r1 >> 16) >= (elapsed_micros >> 2)) return Written{};
  // Bit 13 counts 2 and bit 14 counts 1, so bit 13 alone picks slot 2. The result stays within 0
  // to 3, matching the four extents gathered above.
  const std::size_t slot = 2u * ((state.value >> 13) & 1u) + ((state.value >> 14) & 1u);
  if (!extents[slot]) return std::unexpected(Intro2FlyerRuntimeBlock::of(Kind::FrameUnavailable));
  const std::int64_t extent = *extents[slot];
  std::array<std::uint16_t, 3> point{};
  for (std::size_t i = 0; i < 3; ++i) {
    // Steps back from the flyer against its forward axis by the model's extent. The axis is a
    // 31-bit fraction, so the product needs 64 bits: a component of 0x40000000 is one half, and
    // with extent 300 it moves a coordinate of 1000 to 850.
    point[i] = fm::wrap_cast<std::uint16_t>(std::int64_t{own[i]} - fm::floor_shr(std::int64_t{axis[i]} * extent, 31));
  }
  point[1] = static_cast<std::uint16_t>(point[1] + T14_BURST_LIFT);
  // Without an effects sink only the emission is skipped; the draw, the clock and the error checks
  // run just the same, so the random stream does not depend on it.
  if (effects != nullptr) {
    effects->emit_fun_00440dc0_raw(wander_near_location::pack_position_words({static_cast<std::int16_t>(point[0]),
                                                                              static_cast<std::int16_t>(point[1]),
                                                                              static_cast<std::int16_t>(point[2])}),
                                   T14_BURST_CLASS, T14_BURST_AMOUNT, e.id,
                                   (state.value & T14_REMOTE_BIT) != 0 ? 1 : 0);
  }
  return Written{};
}

}  // namespace qel_game::intro2_flyers::type14
