/*
 * Carries out a main base abort as one transaction, and offers a smaller fallback that edits the
 * live world directly. The transaction forks or copies the store, burns, effects, scheduler and
 * controller, then drives a state machine by polling for an action, doing it, and resuming with
 * that poll's receipt. The phases run in order: actor sweep, terrain, player handoff, full-frame
 * request, completion. Work on the copies reaches the caller's objects only after completion,
 * while the resource cache is worked on in place under its undo record. A visit limit, computed
 * before the sweep, bounds how many actors it may process, and a failure returns a diagnostic with
 * the visits made.
 */
#include "qel_game/families/main_base_abort/main_base_abort_transaction.hpp"
#include "qel_game/families/main_base_abort/type61_abort_live.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/class49_terminal.hpp"
#include "qel_game/families/player_craft/player_dying.hpp"
#include "qel_game/families/main_base_abort/generic_death.hpp"
#include "qel_game/families/native_type31/profile.hpp"
#include "qel_game/families/native_type40/profile.hpp"
#include "qel_game/families/rolling_boulder/native.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::main_base_abort_production {

namespace {

using entity::Entity;
using entity::EntityManager;
using main_base_abort::MainBaseAbortBlockReason;
using main_base_abort::MainBaseAbortPhase;
using main_base_abort::MainBaseAbortPoll;
using main_base_abort::MainBaseAbortStepReport;
using Diagnostic = MainBaseAbortProductionDiagnostic;
using DiagKind = Diagnostic::Kind;
using RouteKind = MainBaseAbortActorRoute::Kind;
using PollKind = MainBaseAbortPoll::Kind;
using Source = class49_death::SourceKind;

// An actor of this type passes the check in skip whatever its state flags say.
constexpr std::uint32_t GATE_TYPE = 111;
constexpr std::uint32_t METEOR_HOST_TYPE = 85;
constexpr std::uint32_t TYPE31 = 31;

// Adds without wrapping. The test compares a with max - b, which cannot underflow, so the overflow
// is caught before the sum is formed: with a = max - 1 and b = 2, a exceeds max - 2 and the result
// is max. A wrapped visit limit would come out small and stop a valid sweep early.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The successors an exploding actor's death leaves, by its source profile.
std::uint64_t explosion_allowance(const EntityManager& store, const Entity& e) {
  // An actor with no source profile, or whose allocation does not authenticate, is granted no
  // successors here. It still has its own visit, because the limit starts from the store's size.
  const auto profile = class49_death::source_profile(store, e);
  if (!profile || !class49_death::allocation_authenticates(store, e.id)) return 0;
  const std::uint32_t p = profile->payload;
  switch (profile->kind) {
    case Source::GunTurret:
      // The payload can change the count within one kind: a gun turret with payload 10 leaves
      // nothing, any other payload leaves one.
      return p == 10 ? 0 : 1;
    case Source::CleansingVehicle:
    case Source::PowerUp:
      return 1;
    case Source::Type13:
    case Source::Type43:
    case Source::RollingBoulder:
    case Source::Flyer:
    case Source::Class0:
      return 0;
    case Source::EntityWeapon:
      return p == 2 || p == 3 || p == 5 ? 0 : 1;
    case Source::Fish:
      return p == 19 || p == 20 ? 0 : 2;
    case Source::Type10Family:
    case Source::Type16AutoPilot:
    case Source::Type71:
      return 2;
    case Source::Type38Family:
      // Payload 1 gives 2, payloads from 5 upward give 1, and 0, 2, 3 and 4 give nothing.
      if (p == 1) return 2;
      return p >= 5 ? 1 : 0;
    case Source::Type12:
      // Only the lowest payload bit matters: payload 3 gives 2, payload 4 gives 0.
      return (p & 1) != 0 ? 2 : 0;
    case Source::PortableRadar:
      return 1;
  }
  // The switch has no default, so a kind without a case ends here with no allowance. A new source
  // kind whose death leaves successors needs its own case, or the sweep can hit its visit limit
  // too soon.
  return 0;
}

// A splitting actor's runtime records the actor it was allocated to.
template <class Box, class Runtime>
bool records_actor(const EntityManager& store, const Entity& e, const Box& runtime, std::uint32_t Runtime::*id,
                   std::string_view missing) {
  // A missing runtime stops the program instead of returning false. Callers test
  // allocation_authenticates first in the same && chain, so an actor that was never allocated this
  // way does not reach this stop.
  if (!runtime) qel_core::fatal_stop(missing);
  // The id alone is not enough: the recorded handle must also equal the store's current lease for
  // that id, so a record tied to another lease does not earn the larger allowance. The member
  // pointer lets two runtime types with differently named id fields share this test.
  return (*runtime).*id == e.id && runtime->allocation_handle == store.actor_lease(e.id);
}

// A flagged boulder that splits in two: its own native record, all four
// models the flagged boulder's.
bool flagged_boulder_splits(const EntityManager& store, const Entity& e) {
  if (!e.rolling_boulder || e.live != 1) return false;
  const rolling_boulder::RollingBoulderNative& record = *e.rolling_boulder;
  if (record.entity_id != e.id || record.flagged != 1 || record.native_handle != store.actor_lease(e.id)) return false;
  // An empty slot compares unequal to the flagged model, so one unset slot is enough to refuse the
  // split.
  return std::ranges::all_of(e.model_slots, [](const std::optional<std::uint16_t>& model) {
    return model == std::optional<std::uint16_t>(rolling_boulder::FLAGGED_BOULDER_MODEL);
  });
}

// The allowance of one live actor: the successors its abort death may leave.
std::uint64_t allowance(const EntityManager& store, const Entity& e) {
  // A power-up whose abort death will know where it came from: one of the
  // first world's own, or a factory's pickup its factory still owns.
  if (e.entity_type == 61 && e.creation_kind == 1 && e.authored_spawn_index >= 32 && e.authored_spawn_index <= 34) {
    // The tests in this function run from most specific to most general and the first match
    // decides. A power-up with authored index 32, 33 or 34 gets its 1 here without needing the
    // source profile that explosion_allowance asks for.
    return 1;
  }
  if (type61_abort_live::factory_born_power_up_holds(store, e)) return 1;
  // This case goes by the allocation record, not by entity_type, which is why it stands before the
  // switch.
  if (native_type40::allocation_authenticates(e) &&
      records_actor(store, e, e.type40_runtime, &native_type40::Type40Runtime::entity_id,
                    "an allocated type-40 actor carries its block")) {
    return 8;
  }
  switch (e.entity_type) {
    case METEOR_HOST_TYPE:
      return 25;
    case TYPE31:
      if (native_type31::allocation_authenticates(e) &&
          records_actor(store, e, e.type31_runtime, &native_type31::Type31Runtime::allocation_entity_id,
                        "an allocated type-31 actor carries its block")) {
        return 8;
      }
      // A type-31 actor that fails either check is not given zero outright: it leaves the switch
      // and is counted by explosion_allowance like any other actor. An unsplit flagged boulder
      // takes the same way out.
      break;
    case rolling_boulder::FLAGGED_BOULDER_TYPE:
      if (flagged_boulder_splits(store, e)) return 2;
      break;
    default:
      break;
  }
  return explosion_allowance(store, e);
}

// Whether the factory's current behaviour dies the progressive death.
bool runs_progressive_death(const Entity& e) {
  constexpr std::uint32_t PROGRESSIVE_DEATH_ROUTINE = 0x419750;
  const auto* context = e.behavior_context.known_value();
  // Unknown is treated as no. An unknown context, a known but empty one, a style without an
  // audited value and a style without a callback address all give false, so the fallback arms a
  // factory only on positive evidence.
  if (context == nullptr || !context->has_value()) return false;
  const entity_behavior::BehaviorStyle* style = (*context)->active_style.audited();
  return style != nullptr && style->death_callback_address == std::optional<std::uint32_t>(PROGRESSIVE_DEATH_ROUTINE);
}

// What a finished sweep hands on. The receipt belongs to the terrain action that ended the sweep,
// and execute_campaign_abort must resume the machine with it after darkening the terrain.
struct SweepResult {
  std::vector<MainBaseAbortVisit> visited;
  MainBaseAbortReceipt terrain_receipt{};
};

using Failure = MainBaseAbortProductionFailure;

// Fills only the diagnostic and the visits. The unscheduled owner and the terminal origin are
// added afterwards by the callers that hold them.
Failure failure(Diagnostic diagnostic, std::vector<MainBaseAbortVisit> visited = {}) {
  return Failure{.diagnostic = std::move(diagnostic), .visited = std::move(visited)};
}

// A poll that offered something other than the phase the stage needs.
Diagnostic unexpected_poll(const MainBaseAbortPoll& poll, MainBaseAbortPhase expected) {
  // Turns a poll into the diagnostic that fits it. An offered action and an outstanding one give
  // the same kind but keep their phase in different fields. Completion leaves the switch and is
  // reported as unexpected, so this must not be called with the poll the caller wanted.
  switch (poll.kind) {
    case PollKind::Action:
      return {.kind = DiagKind::UnexpectedMachinePhase, .expected_phase = expected, .actual_phase = poll.action.phase};
    case PollKind::ActionOutstanding:
      return {.kind = DiagKind::UnexpectedMachinePhase, .expected_phase = expected, .actual_phase = poll.outstanding};
    case PollKind::Unresolved:
      return {.kind = DiagKind::PlanningBlocked, .unresolved = poll.unresolved};
    case PollKind::Blocked:
      return {.kind = DiagKind::MachineBlocked, .block = poll.block};
    case PollKind::Completed:
      break;
  }
  return {.kind = DiagKind::UnexpectedCompletion, .completion = poll.completion};
}

Diagnostic protocol(const main_base_abort::MainBaseAbortMachineProtocolError& error) {
  return {.kind = DiagKind::MachineProtocol, .protocol = error};
}

Diagnostic callback_blocked(const MainBaseAbortAction& action, MainBaseAbortActorCallbackBlock block) {
  return {.kind = DiagKind::ActorCallbackBlocked, .actor = action.actor, .error = std::move(block)};
}

// The entity after `id` in store order, as the sweep's next candidate.
AbortSuccessor next_after(const EntityManager& store, std::uint32_t id) {
  return main_base_type54_abort::main_base_abort_successor_after_callback(store, id);
}

// A skipped actor: still the one the action named, still skippable.
std::expected<AbortSuccessor, MainBaseAbortActorCallbackBlock> skip(const EntityManager& store,
                                                                    const MainBaseAbortAction& action) {
  using Block = MainBaseAbortActorCallbackBlock;
  // The machine chose this route when it made the action, so the checks are repeated against the
  // store as it stands now. Each refusal carries its own number, 0 to 3, to tell which check
  // failed.
  const std::uint32_t id = action.actor.lease.entity_id;
  const Entity* e = store.find_entity(id);
  if (e == nullptr) return std::unexpected(Block::of(Block::NoCallback, 0, "skipped actor missing"));
  if (store.actor_lease(id) != action.actor.lease.frame_token) {
    return std::unexpected(Block::of(Block::NoCallback, 1, "skipped actor's lease changed"));
  }
  // Tested before suppression because an actor leaving the world owes a cleanup. Skipping it would
  // leave its terrain cells uncleared.
  if ((e->capability_flags & LEAVING_WORLD) != 0) {
    return std::unexpected(Block::of(Block::AlternateCleanup, 2, "skipped actor leaves by the alternate cleanup"));
  }
  // Suppression needs every LIVE_PAIR bit to be known and at least one of them set. A set bit does
  // not count while another bit of the mask is unknown, and the skip is then refused.
  const bool suppressed = (e->state_flags.known_mask & LIVE_PAIR) == LIVE_PAIR && (e->state_flags.value & LIVE_PAIR) != 0;
  if (e->entity_type != GATE_TYPE && !suppressed) {
    return std::unexpected(Block::of(Block::NoCallback, 3, "skipped actor is no longer excluded or suppressed"));
  }
  return next_after(store, id);
}

// The alternate cleanup: the actor's attach point loses the objects of the
// nine cells about it, and its Sub-N clock is wound back.
std::expected<AbortSuccessor, MainBaseAbortActorCallbackBlock> alternate_cleanup(EntityManager& store,
                                                                                 MainBaseAbortWorldEffects& effects,
                                                                                 const MainBaseAbortAction& action) {
  using Block = MainBaseAbortActorCallbackBlock;
  const std::uint32_t id = action.actor.lease.entity_id;
  Entity* e = store.find_entity(id);
  // The refusals below are numbered 0 to 7 in the order of the checks. Numbers 0 to 5 and 7 return
  // before anything is committed; number 6 reports the commit call's own result.
  if (e == nullptr) return std::unexpected(Block::of(Block::AlternateCleanup, 0, "EntityMissing"));
  if (store.actor_lease(id) != action.actor.lease.frame_token) {
    return std::unexpected(Block::of(Block::AlternateCleanup, 1, "ActorLeaseMismatch"));
  }
  if ((e->capability_flags & LEAVING_WORLD) == 0) {
    return std::unexpected(Block::of(Block::AlternateCleanup, 2, "NotAlternateRoute"));
  }
  // The type indexes type_metadata directly below, so the bound has to be checked first.
  if (e->entity_type >= store.type_metadata.size()) {
    return std::unexpected(Block::of(Block::AlternateCleanup, 3, "TypeMetadataUnavailable"));
  }
  const auto& metadata = store.type_metadata[e->entity_type];
  const auto* topology = metadata.topology.known_value();
  if (topology == nullptr) return std::unexpected(Block::of(Block::AlternateCleanup, 4, "ComponentTopologyUnresolved"));
  // The topology says whether this type has a Sub-N part at all. Without one there is nothing to
  // wind back or clear, and the cleanup only moves on to the successor.
  if (topology->sub_n) {
    std::optional<SubNAttachOffset> offset;
    // The descriptor is needed only when the flag is 1. With any other flag the offset stays empty
    // and a missing descriptor is not an error.
    if (e->sub_n.flag == 1) {
      if (!metadata.sub_n) return std::unexpected(Block::of(Block::AlternateCleanup, 5, "SubNDescriptorUnavailable"));
      const auto& raw = metadata.sub_n->raw_bytes_at_0x00;
      // Reads a signed 16-bit little-endian word from two descriptor bytes. The shift binds
      // tighter than the or, so bytes F0 FF become FFF0 hex, which is -16. The three words start
      // at byte offsets 0, 2 and 4.
      const auto word = [&](std::size_t at) { return static_cast<std::int16_t>(raw[at] | raw[at + 1] << 8); };
      offset = SubNAttachOffset{word(0), word(2), word(4)};
    }
    const MainBaseAbortCleanupCells cells = commit_main_base_abort_alternate_cleanup(e->sub_n, e->position_raw(), offset);
    if (cells.kind == MainBaseAbortCleanupCells::Kind::Unavailable) {
      return std::unexpected(Block::of(Block::AlternateCleanup, 6, "SubNRuntimeCustodyUnavailable"));
    }
    // Kinds other than Unavailable and Cells have nothing to clear but are still successes, so
    // they go on to the successor.
    if (cells.kind == MainBaseAbortCleanupCells::Kind::Cells) {
      for (const std::uint16_t key : cells.keys) effects.clear_and_publish_old_terrain_attribute(key);
    }
  } else if (metadata.sub_n) {
    // A descriptor on a type whose topology has no Sub-N part is a contradiction in the metadata,
    // so it is refused rather than ignored.
    return std::unexpected(Block::of(Block::AlternateCleanup, 7, "SubNDescriptorRuntimeMismatch"));
  }
  return next_after(store, id);
}

// The state one sweep works on, held mostly by reference. In execute_campaign_abort these refer to
// the forks and local copies, except for the snapshot, the families and the cache. The cache is
// const here, and alternate cleanup clears cells through effects. terminal_origin is a reference
// so that its consumption is seen by the caller. The fields are filled by position, so their order
// must match that initializer.
struct SweepWorld {
  std::optional<MainBaseAbortActorLease>& terminal_origin;
  EntityManager& store;
  const GeometrySnapshot& snapshot;
  MainBaseAbortWorldEffects& effects;
  world_fx::WorldFx& fx;
  sched::SpecializedActorTaskScheduler& scheduler;
  MainBaseAbortCounters& counters;
  MainBaseAbortSweepStatistics& statistics;
  const resource_cache::ResourceCache& cache;
  MainBaseAbortRequestContext context;
  const sched::SpecializedActorTaskFamilyTable& families;
  MainBaseAbortCallbackDeath& callback_death;
  player_hit::PlayerHullState* hull;
};

// Loops until the machine offers the terrain phase. Each round polls one actor action, runs its
// route, records the visit and resumes with the successor. Any other poll, a refused route, a
// missing successor or the visit limit ends the sweep with a failure.
std::expected<SweepResult, Failure> sweep(MainBaseAbortMachine& machine, const SweepWorld& w, std::uint64_t limit) {
  SweepResult result;
  // Moves the visits out of result, so each use must return at once.
  const auto fail = [&](Diagnostic d) { return std::unexpected(failure(std::move(d), std::move(result.visited))); };
  while (true) {
    const MainBaseAbortPoll poll = machine.poll();
    if (poll.kind == PollKind::Action && poll.action.phase == MainBaseAbortPhase::TerrainTransform) {
      // The terminal origin must have been used up during the sweep. If it is still set when the
      // actors run out, the abort fails instead of dropping it.
      if (w.terminal_origin) return fail({.kind = DiagKind::TerminalOriginNotConsumed});
      result.terrain_receipt = poll.receipt;
      return result;
    }
    if (poll.kind != PollKind::Action || poll.action.phase != MainBaseAbortPhase::ActorSweep) {
      return fail(unexpected_poll(poll, MainBaseAbortPhase::ActorSweep));
    }
    const MainBaseAbortAction& action = poll.action;
    // Checked before the action runs, so a limit of 3 allows three visits and blocks the fourth
    // action with no change made for it. This is what ends a sweep whose deaths keep producing
    // further actors.
    if (result.visited.size() >= limit) {
      Diagnostic d{.kind = DiagKind::ActorVisitLimitExceeded, .count = limit, .actor = action.actor};
      return fail(block_actor_action(machine, poll.receipt, MainBaseAbortBlockReason::ActorSuccessorUnavailable,
                                     std::move(d)));
    }

    // Each route reports through these variables: refused marks a failure, successor names the
    // next candidate, and changed tells whether the actor was altered. An empty successor without
    // a refusal means the work was done but there is no actor to continue from.
    std::optional<AbortSuccessor> successor;
    bool changed = false;
    std::optional<MainBaseAbortActorCallbackBlock> refused;
    std::optional<MainBaseAbortUnscheduledOwner> unscheduled;
    std::optional<Diagnostic> diagnostic;
    switch (action.route.kind) {
      case RouteKind::OrdinaryDeath: {
        // Declared inside the case, so every ordinary death starts with fresh custody and nothing
        // carries over from the previous actor.
        MainBaseAbortRadialCustody custody;
        MainBaseAbortDispatch dispatched = dispatch_ordinary_actor({.actor = action.actor,
                                                                    .terminal_origin = w.terminal_origin,
                                                                    .store = w.store,
                                                                    .snapshot = w.snapshot,
                                                                    .custody = custody,
                                                                    .fx = w.fx,
                                                                    .scheduler = w.scheduler,
                                                                    .counters = w.counters,
                                                                    .context = w.context,
                                                                    .families = w.families,
                                                                    .cache = &w.cache,
                                                                    .statistics = &w.statistics,
                                                                    .callback_death = &w.callback_death,
                                                                    .effects = &w.effects,
                                                                    .hull = w.hull});
        if (auto* ok = std::get_if<Ok>(&dispatched)) {
          // ActorMissing leaves the successor empty on purpose. The death has already changed the
          // store, so the visit is recorded first and the sweep then stops below.
          if (ok->successor.kind != AbortSuccessorKind::ActorMissing) successor = ok->successor;
          changed = true;
        } else {
          DispatchFailure& f = std::get<DispatchFailure>(dispatched);
          if (!f.block && !f.unscheduled) qel_core::fatal_stop("dispatch failures identify callback or scheduler custody");
          // A failure may carry only an unscheduled owner. The substitute block makes sure refused
          // is set even then; otherwise the code below would count the action as a completed
          // visit.
          refused = f.block.value_or(MainBaseAbortActorCallbackBlock::of(MainBaseAbortActorCallbackBlock::NoCallback, 0));
          unscheduled = std::move(f.unscheduled);
          diagnostic = std::move(f.diagnostic);
        }
        break;
      }
      case RouteKind::AlternateCleanup: {
        auto cleaned = alternate_cleanup(w.store, w.effects, action);
        if (!cleaned) {
          refused = std::move(cleaned.error());
        } else {
          if (cleaned->kind != AbortSuccessorKind::ActorMissing) successor = *cleaned;
          changed = true;
        }
        break;
      }
      case RouteKind::ExcludedType:
      case RouteKind::SuppressedByState: {
        auto skipped = skip(w.store, action);
        if (!skipped) {
          refused = std::move(skipped.error());
        } else {
          // A skip alters nothing, so changed stays false in the recorded visit.
          successor = *skipped;
        }
        break;
      }
      case RouteKind::UnresolvedState:
        // The block's number is the actor's type here, not the index of a check.
        refused = MainBaseAbortActorCallbackBlock::of(MainBaseAbortActorCallbackBlock::NoCallback,
                                                      action.actor.entity_type, "UnresolvedState");
        break;
    }
    if (refused) {
      // A diagnostic of the dispatch's own says more than the block.
      Diagnostic d = diagnostic ? std::move(*diagnostic) : callback_blocked(action, *refused);
      // Moving the contents out leaves the optional engaged, so this test still tells whether the
      // dispatch supplied a diagnostic. The block is added only where that diagnostic has no error
      // of its own.
      if (diagnostic && !d.error) d.error = refused;
      Failure f = failure(block_actor_action(machine, poll.receipt, MainBaseAbortBlockReason::ActorProcessingUnavailable,
                                             std::move(d)),
                          std::move(result.visited));
      f.unscheduled = std::move(unscheduled);
      return std::unexpected(std::move(f));
    }
    // Recorded before the successor is checked, so a failure report also lists an actor whose
    // death or cleanup went through but left no way on.
    result.visited.push_back({action, action.route, changed});
    if (!successor) {
      Diagnostic d{.kind = DiagKind::ActorSuccessorUnavailableAfterCommit, .actor = action.actor};
      return fail(block_actor_action(machine, poll.receipt, MainBaseAbortBlockReason::ActorSuccessorUnavailable,
                                     std::move(d)));
    }
    // resume returns a value only when the machine rejects the report. The lease identifies the
    // actor just handled, and the successor decides what the next poll offers.
    if (auto refused_report = machine.resume(poll.receipt, MainBaseAbortStepReport::actor(action.actor.lease, *successor))) {
      return fail(protocol(*refused_report));
    }
  }
}

}  // namespace

std::expected<std::uint8_t, std::string> MainBaseAbortClass49CallbackDeath::run(
    EntityManager& store, world_fx::WorldFx& fx, std::uint32_t entity_id, const MainBaseAbortRequestContext& context) {
  static_damage::StaticDamageScheduler* burns = effects_.burns();
  // Burns are looked up on each run and may be absent. That is returned as an error text, because
  // the death call needs a reference and has no form without them.
  if (burns == nullptr) return std::unexpected(std::string("the abort's static burns are unavailable"));
  auto died = class49_terminal::run_class49_standard_death(
      {.pending_calls = {},
       .store = store,
       .cache = effects_.cache(),
       .world_fx = fx,
       .static_damage = *burns,
       .time = context.tick,
       .form = class49_terminal::Class49PlayingForm{.scheduler = scheduler_,
                                                     .families = families_,
                                                     .live = nullptr,
                                                     .player = {}}},
      entity_id);
  if (!died) return std::unexpected(class49_terminal::debug_text(died.error()));
  // There are three outcomes: 1 and 0 are the true and false results of the death call, while a
  // failed call was returned as text above.
  return static_cast<std::uint8_t>(*died ? 1 : 0);
}

// Sums the twenty counters listed here and sticks at the maximum instead of wrapping. A counter
// added to MainBaseAbortCounters takes no part until it is listed.
std::uint64_t MainBaseAbortProductionReport::specialized_owners() const {
  const MainBaseAbortCounters& c = counters;
  const std::uint64_t first_twenty[] = {c.type8_owners,   c.type123_owners,  c.type86_owners,   c.type9_exploding_owners,
                                        c.type17_dying,   c.type26_dying,    c.type47_dying,    c.type53_dying,
                                        c.type58_dying,   c.type122_dying,   c.type18_dying,    c.type28_dying,
                                        c.type76_dying,   c.type30_dying,    c.type16_dying,    c.type94_dying,
                                        c.type10_publications, c.type57_publications, c.unraised, c.type66_owners};
  std::uint64_t sum = 0;
  for (const std::uint64_t n : first_twenty) sum = saturating_add(sum, n);
  return sum;
}

// One visit for each stored actor plus the successors each may leave. A store of one type-85 host
// and two actors without an allowance gives 3 + 25 = 28. It must be computed before the sweep,
// since deaths change the store it counts.
std::uint64_t main_base_abort_visit_limit(const EntityManager& store) {
  std::uint64_t limit = store.entities().size();
  for (const Entity& e : store.entities()) {
    const Entity* again = store.find_entity(e.id);
    if (again != nullptr) limit = saturating_add(limit, allowance(store, *again));
  }
  return limit;
}

// Tells the machine that the current actor action cannot be completed, then gives back the
// caller's diagnostic. If the machine rejects even that report, its protocol error replaces the
// diagnostic, so the original reason is not returned.
Diagnostic block_actor_action(MainBaseAbortMachine& machine, const MainBaseAbortReceipt& receipt,
                              MainBaseAbortBlockReason reason, Diagnostic diagnostic) {
  if (auto refused = machine.resume(receipt, MainBaseAbortStepReport::blocked(reason, MainBaseAbortPhase::ActorSweep))) {
    return protocol(*refused);
  }
  return diagnostic;
}

// Despite its general name it accepts only the full-frame request phase and turns any other poll
// into a diagnostic.
std::expected<MainBaseAbortPoll, Diagnostic> poll_action(MainBaseAbortMachine& machine) {
  MainBaseAbortPoll poll = machine.poll();
  if (poll.kind == PollKind::Action && poll.action.phase == MainBaseAbortPhase::FullFrameRequest) return poll;
  return std::unexpected(unexpected_poll(poll, MainBaseAbortPhase::FullFrameRequest));
}

std::expected<MainBaseAbortProductionReport, MainBaseAbortProductionFailure> execute_campaign_abort(
    const CampaignAbortInputs& in) {
  // 1. The forks and copies the transaction works on.
  EntityManager store = in.store.fork_for_main_base_abort_transaction();
  // Until the commit at the end, these locals take the changes, and an early return simply drops
  // them. New steps must use the locals and not the fields of in, or a failed abort would leave
  // half its work with the caller.
  static_damage::StaticDamageScheduler burns = in.static_damage;
  world_fx::WorldFx fx = in.fx.fork_for_main_base_abort_transaction();
  sched::SpecializedActorTaskScheduler scheduler = in.scheduler.fork_for_main_base_abort_transaction(in.families);
  MainBaseAbortControllerWords controller = in.controller;
  std::optional<MainBaseAbortActorLease> origin = in.terminal_origin;

  // 2. The cache's undo record, and 3. the machine on the fork's first actor.
  MainBaseAbortResourceTransaction resources(in.cache);
  // Stays empty for an empty store, and the machine is then started without a first actor.
  std::optional<entity::MainBaseAbortActorObservation> first;
  if (!store.entities().empty()) first = entity::main_base_abort_actor_observation(store, store.entities().front().id);
  MainBaseAbortMachine machine(controller.world_control_lease, in.transaction_id, first);

  // 4. The world effects over a checked snapshot of the terrain.
  auto snapshot = take_geometry_snapshot(in.cache);
  // Nothing has been visited yet, so this failure carries no visits.
  if (!snapshot) return std::unexpected(failure(std::move(snapshot.error())));
  MainBaseAbortWorldEffects effects(in.cache, burns);

  // 5. and 6. The sweep within its visit limit.
  MainBaseAbortCounters counters;
  MainBaseAbortSweepStatistics statistics;
  MainBaseAbortClass49CallbackDeath callback_death(effects, scheduler, in.families);
  // The hull is optional. It is copied when the caller supplies one, and the sweep gets a null
  // pointer when not.
  std::optional<player_hit::PlayerHullState> hull;
  if (in.hull != nullptr) hull = *in.hull;
  auto swept = sweep(machine, {origin, store, *snapshot, effects, fx, scheduler, counters, statistics, in.cache,
                               in.context, in.families, callback_death, hull ? &*hull : nullptr},
                     main_base_abort_visit_limit(store));
  if (!swept) {
    // Hands back the origin as the sweep left it, so the caller can see whether it was consumed
    // before the failure.
    swept.error().terminal_origin = origin;
    return std::unexpected(std::move(swept.error()));
  }
  std::vector<MainBaseAbortVisit> visited = std::move(swept->visited);
  // Like the helper in sweep, this empties the visits and must be followed by a return.
  const auto fail = [&](Diagnostic d) { return std::unexpected(failure(std::move(d), std::move(visited))); };

  // 7. The terrain.
  const MainBaseAbortTerrainReport terrain =
      darken_main_base_abort_terrain(in.cache, fx.random, false).value_or(MainBaseAbortTerrainReport{});
  // The terrain has already been darkened when the machine is told. A darkening that yields no
  // report counts as an empty one and does not fail the abort.
  if (auto refused = machine.resume(swept->terrain_receipt, MainBaseAbortStepReport::terrain())) {
    return fail(protocol(*refused));
  }

  // 8. The player handoff: world control goes to the frame callback.
  const MainBaseAbortPoll player = machine.poll();
  if (player.kind != PollKind::Action || player.action.phase != MainBaseAbortPhase::PlayerHandoff) {
    return fail(unexpected_poll(player, MainBaseAbortPhase::PlayerHandoff));
  }
  // The machine must name the same world-control lease it was started with. On a mismatch it is
  // first told that the handoff is blocked, and then both leases are reported.
  if (player.action.world_control_lease != controller.world_control_lease) {
    if (auto refused = machine.resume(player.receipt, MainBaseAbortStepReport::blocked(
                                                          MainBaseAbortBlockReason::PlayerHandoffUnavailable,
                                                          MainBaseAbortPhase::PlayerHandoff))) {
      return fail(protocol(*refused));
    }
    return fail({.kind = DiagKind::ControllerHandoff,
                 .expected_lease = controller.world_control_lease,
                 .actual_lease = player.action.world_control_lease});
  }
  const main_base_abort::MainBaseAbortRetainedValues& kept = controller.retained;
  const MainBaseAbortFrameRequest request{.callback_address = main_base_abort::FRAME_CALLBACK_ADDRESS,
                                          .retained_dword_0xac = controller.retained_dword_0xac,
                                          .dword_0xb4 = kept.dword_0xb4,
                                          .dword_0xb8 = kept.dword_0xb8,
                                          .dword_0xbc = kept.dword_0xbc,
                                          .word_0xb0 = kept.word_0xb0,
                                          .word_0xb2 = kept.word_0xb2};
  // Both slots receive the same request. Only the local controller is written, so the caller's
  // copy stays as it was if a later step fails.
  controller.frame_requests = {request, request};
  // The report echoes the player state the machine offered and adds the lease, the retained values
  // and the request. The full-frame step checks that this same request comes back.
  MainBaseAbortStepReport handoff{.kind = MainBaseAbortStepReport::Kind::Player,
                                  .phase = MainBaseAbortPhase::PlayerHandoff,
                                  .player_state = player.action.player_state,
                                  .world_control_lease = controller.world_control_lease,
                                  .retained = kept,
                                  .frame_request = request};
  if (auto refused = machine.resume(player.receipt, handoff)) return fail(protocol(*refused));
  controller.handed_off = true;

  // 9. The full-frame request.
  auto full_frame = poll_action(machine);
  if (!full_frame) return fail(std::move(full_frame.error()));
  // The machine must offer exactly the request given at the handoff; a difference in any compared
  // field blocks the submission and reports both versions.
  if (full_frame->action.frame_request != request) {
    if (auto refused = machine.resume(full_frame->receipt, MainBaseAbortStepReport::blocked(
                                                               MainBaseAbortBlockReason::FullFrameSubmissionUnavailable,
                                                               MainBaseAbortPhase::FullFrameRequest))) {
      return fail(protocol(*refused));
    }
    return fail({.kind = DiagKind::SubmittedFrameMismatch,
                 .expected_request = request,
                 .actual_request = full_frame->action.frame_request});
  }
  if (auto refused = machine.resume(full_frame->receipt, MainBaseAbortStepReport::full_frame(request))) {
    return fail(protocol(*refused));
  }

  // 10. Only a completed machine commits.
  const MainBaseAbortPoll done = machine.poll();
  // An accepted full-frame report is not enough: the machine must also poll as completed, and
  // until then nothing is written to the caller's objects.
  if (done.kind != PollKind::Completed) return fail(unexpected_poll(done, MainBaseAbortPhase::FullFrameRequest));

  // 11. The commit.
  controller.trophy_state = ABORTED_TROPHY_STATE;
  // From here to the cache commit the results are published together, with no machine step or
  // failure return in between. A new check that can fail belongs above this point.
  in.controller = controller;
  in.store = std::move(store);
  in.static_damage = std::move(burns);
  in.fx = std::move(fx);
  in.scheduler = std::move(scheduler);
  in.terminal_origin = origin;
  // hull holds a value only if in.hull was non-null at the start, so the write has a target.
  if (hull) *in.hull = *hull;
  // Comes last, so each earlier failure return leaves with the cache's undo record uncommitted.
  resources.commit();
  return MainBaseAbortProductionReport{.terrain = terrain,
                                       .cleared_cells = effects.cleared(),
                                       .static_outcomes = effects.static_outcomes().size(),
                                       .terrain_changed = effects.terrain_changed(),
                                       .visited = std::move(visited),
                                       .completion = done.completion,
                                       .submitted = request,
                                       .counters = counters,
                                       .statistics = statistics};
}

// Unlike the transaction, this changes the caller's store, cache, effects and controller directly,
// with no machine and no fork. The lease is checked only at the end, so a stale lease withholds
// the controller's request but not the arming, the sounds or the terrain step.
BoundedFallbackReport apply_bounded_world_fallback(EntityManager& store, resource_cache::ResourceCache& cache,
                                                   world_fx::WorldFx& fx, MainBaseAbortControllerWords& controller,
                                                   std::uint64_t lease, std::uint64_t current_generation) {
  constexpr std::uint32_t ARMED_HEALTH = 10'000'000;
  constexpr std::uint32_t MASK_NEEDS = 0x10005000;
  // The refused bits add up to 10005000 hex, the same bits as MASK_NEEDS. A factory qualifies only
  // if each of those bits is known and clear; an unknown bit is not taken as clear.
  constexpr std::uint32_t STATE_REFUSES = 0x10001000 | 0x4000;
  BoundedFallbackReport report;
  // 1. The working factories, armed once each.
  for (Entity& e : store.entities()) {
    if (e.entity_type != 66 && e.entity_type != 82 && e.entity_type != 125) continue;
    if ((e.state_flags.known_mask & MASK_NEEDS) != MASK_NEEDS || (e.state_flags.value & STATE_REFUSES) != 0 ||
        (e.capability_flags & LEAVING_WORLD) != 0 || std::ranges::find(controller.armed_factories, e.id) !=
                                                                        controller.armed_factories.end()) {
      continue;
    }
    const std::uint32_t* health = e.health_state.known_value();
    // Unknown or zero health disqualifies the factory, and so does a value above the signed 32-bit
    // maximum, such as 80000000 hex, which would be negative if read as signed.
    if (health == nullptr || *health == 0 || *health > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) continue;
    if (!runs_progressive_death(e)) continue;
    const auto* sound = e.checked_hit.death_sound.known_value();
    // A null pointer means the death sound is unknown, and the factory is left alone. A sound
    // known to be absent still allows arming and is recorded with tag 0.
    if (sound == nullptr) continue;
    e.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(ARMED_HEALTH);
    // Clears the value bits that are not marked known. With value 0110 and mask 0100 in binary,
    // 0100 remains.
    e.state_flags.value &= e.state_flags.known_mask;
    // The id goes on the controller's list, so a later call with the same controller passes this
    // factory over and does not set its health again.
    controller.armed_factories.push_back(e.id);
    // The raw position packs three 16-bit words with the first lowest: 000300020001 hex becomes
    // {1, 2, 3}. Bits above the lower 48 are not kept.
    const std::uint64_t at = e.position_raw();
    report.armed.push_back({.death_sound_tag = static_cast<std::uint16_t>(*sound ? 1 : 0),
                            .death_sound = sound->value_or(0),
                            .entity_id = e.id,
                            .position = {static_cast<std::uint16_t>(at), static_cast<std::uint16_t>(at >> 16),
                                         static_cast<std::uint16_t>(at >> 32)}});
  }
  // 2. Their death sounds.
  for (const ArmedFactory& armed : report.armed) {
    // Sounds are queued in a second pass, in arming order, once all factories have been armed. Tag
    // 0 means there is no sound to play.
    if ((armed.death_sound_tag & 1) == 0) continue;
    // Packs the words back in the same order. The upper two are widened to 64 bits first, because
    // a shift by 32 does not fit a 32-bit integer.
    const std::uint64_t at = std::uint64_t{armed.position[2]} << 32 | std::uint64_t{armed.position[1]} << 16 |
                             armed.position[0];
    fx.queue_networked_positional_sound_raw_at_rate(armed.death_sound, at, 0x10000);
  }
  // 3. The terrain, once a level.
  report.terrain = darken_main_base_abort_terrain(cache, fx.random, true);
  // 4. The controller's request.
  const MainBaseAbortFrameRequest request{.callback_address = main_base_abort::FRAME_CALLBACK_ADDRESS,
                                          .retained_dword_0xac = controller.retained_dword_0xac,
                                          .dword_0xb4 = controller.retained.dword_0xb4,
                                          .dword_0xb8 = controller.retained.dword_0xb8,
                                          .dword_0xbc = controller.retained.dword_0xbc,
                                          .word_0xb0 = controller.retained.word_0xb0,
                                          .word_0xb2 = controller.retained.word_0xb2};
  report.request = request;
  // With a lease from another generation the request is returned as a refusal, and the
  // controller's frame requests, trophy state and handoff flag stay as they were. Its list of
  // armed factories has already been extended by then.
  if (lease != current_generation) {
    report.controller_refusal = request;
  } else {
    controller.frame_requests = {request, request};
    controller.trophy_state = ABORTED_TROPHY_STATE;
    controller.handed_off = true;
  }
  return report;
}

}  // namespace qel_game::main_base_abort_production
