/*
 * Takes an actor from looking out for a threat to fleeing it, then steps the flee. acquire visits
 * the look-out task in the Secondary slot, builds a shortened candidate list and lets the shared
 * selection pick; a pick goes to publish_fleeing, which changes the behavior context and installs
 * the flee task. Ground actors then move through run_flee_step and flyers through
 * run_flyer_flee_step, and both hold the world through a Borrow while they run. Refusals travel as
 * block values, which ground_block_of turns into the ground actor's own kind.
 */
#include "qel_game/families/common/native_ground_actor/run_away.hpp"

#include <span>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/common/native_ground_actor/live_primary.hpp"
#include "qel_game/families/common/gkl_common_mover.hpp"
#include "qel_game/families/common/search_attack.hpp"

namespace qel_game::native_ground_actor::run_away {

namespace {

namespace shared_run_away = ::qel_game::run_away;
namespace rab = run_away_block;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorContextRuntime;
using entity_collision_state::RetailRuntimeValue;
using wander_near_location::RawPositionWords;
// These two families are the task types the code below installs or expects: the look-out is read
// from the Secondary slot, and the Sub-G path puts the flee in Primary.
constexpr auto GROUND_FLEE_FAMILY = ActorTaskRuntimeFamily::RunAway;
constexpr auto GROUND_LOOK_OUT_FAMILY = ActorTaskRuntimeFamily::TargetAcquisition;

std::unexpected<RunAwayAcquisitionBlock> refused_flee(RunAwayAcquisitionBlock b) { return std::unexpected(std::move(b)); }
std::unexpected<RunAwayAcquisitionBlock> refused_flee_runtime(std::string_view message) {
  return refused_flee(rab::Runtime{message});
}

const BehaviorContextRuntime* run_away_context_of(const entity::Entity& actor) { return behavior_context_of(actor); }

const entity_behavior::BehaviorProgram* run_away_program() {
  return entity_behavior::behavior_program(entity_behavior::behavior_class::RUN_AWAY);
}

// The actor's flee cry, as its type states it: none without a sound.
std::optional<RunAwayAuthoredAudio> flee_audio(const std::optional<std::uint16_t>& sound_id,
                                               std::uint32_t period_raw) {
  // A sound id of 0 counts as no sound, just like an empty one, so the caller gets no audio and
  // the period is ignored.
  if (!sound_id || *sound_id == 0) return std::nullopt;
  return RunAwayAuthoredAudio{*sound_id, static_cast<std::int32_t>(period_raw)};
}

// The flee task as both publication paths install it.
RunAwayTaskState fresh_flee_task(const entity::Entity& actor, std::uint32_t threat_id,
                                 const std::optional<RunAwayAuthoredAudio>& audio) {
  RunAwayTaskState task;
  // The flee starts with the actor's own position as its target, not the threat's; the threat is
  // known to the task by its handle alone.
  task.private_state.target_position_raw = wander_near_location::unpack_position_words(actor.position_raw());
  task.private_state.tracked_entity_handle = threat_id;
  task.audio = audio;
  return task;
}

// The Sub-H runtime the topology asks for: a chain when it has Sub-H, none when it has not.
bool sub_h_as_topology_asks(const entity::Entity& actor, bool topology_sub_h) {
  // An unknown runtime fails whatever the topology says. A known one must match: a topology
  // without Sub-H needs a runtime known to be empty, and one with Sub-H needs a chain present.
  const auto* known = actor.sub_h_runtime.known_value();
  return known != nullptr && known->has_value() == topology_sub_h;
}


// The candidate list of the frame's look-outs: one buffer refilled each time.
std::vector<search_attack::SearchAttackCandidate>& look_out_candidates() {
  // The list is static so that its storage survives from one look-out to the next. It is shared by
  // every caller, so a reference to it must not be held across another look-out, which would
  // refill it.
  static std::vector<search_attack::SearchAttackCandidate> list;
  return list;
}

// Whether a look-out wants an entity of this kind: one with a capability bit
// of the filter, or with no filter one of the searcher's own type.
bool look_out_wants(const entity::Entity& e, std::uint32_t filter, std::uint32_t own_type) {
  // One shared bit is enough: a filter of 6 wants an entity whose flags are 4, but not one whose
  // flags are 8. With filter 0 the flags play no part and the types must be equal.
  return filter != 0 ? (e.capability_flags & filter) != 0 : e.entity_type == own_type;
}

// Adds `e` to the list unless the selection would pass it over without
// effect: those its screen skips, and eligible ones of no kind the look-out
// wants. The selection answers the same on the shortened list (the first
// record it cannot judge is still there, in store order).
void consider_look_out_candidate(const entity::Entity& e, const search_attack::SearchScreenView& owner,
                                 const search_attack::SearchAttackCandidate& own, std::uint32_t filter,
                                 std::vector<search_attack::SearchAttackCandidate>& list) {
  using search_attack::SearchCandidateScreen;
  // Just two answers drop a record here: Skip, and Eligible with an unwanted kind. A record with
  // any other answer is kept even when its kind is unwanted, because the selection has to meet it
  // and report it.
  const SearchCandidateScreen screen =
      search_attack::screen_search_candidate(owner, search_attack::SearchScreenView::of(e));
  if (screen == SearchCandidateScreen::Skip) return;
  if (screen == SearchCandidateScreen::Eligible && !look_out_wants(e, filter, own.entity_type)) return;
  list.push_back(search_attack::search_attack_candidate(e));
}

// The line the look-out reads of a record it passes over: the state word,
// the capability and the attachment, which lie together. The id, on a line
// of its own, is read only for the few it keeps.
void ask_for_look_out_lines(const entity::Entity& e) { __builtin_prefetch(&e.state_flags); }

// The live list as the selection reads it, less the records it passes over
// without effect; the rest of the store is never copied. When the actor's
// own relation is known, a record that every such searcher passes over
// (blank, dying, or a known living one of no wanted kind) is dropped before
// the actor's own screen is asked, which is most of a level's store.
void fill_look_out_candidates(std::span<const entity::Entity> entities, const search_attack::SearchAttackCandidate& own,
                              std::uint32_t filter, std::vector<search_attack::SearchAttackCandidate>& list) {
  // Clearing keeps the vector's storage, so a list that has once grown large enough is refilled
  // without allocating.
  list.clear();
  const search_attack::SearchScreenView owner = search_attack::SearchScreenView::of(own);
  // This depends on the searcher alone, so it is worked out once before the loop. When it is false
  // the quick rejection below is skipped and each record goes through the full screen.
  const bool owner_resolved = search_attack::search_relation_resolved(owner);
  for (std::size_t at = 0; at < entities.size(); ++at) {
    // The bound keeps the prefetch inside the span. Near the end of the store there is nothing
    // that far ahead, so the last records are visited without asking for another line.
    if (at + search_attack::SEARCH_LOOKAHEAD < entities.size()) {
      ask_for_look_out_lines(entities[at + search_attack::SEARCH_LOOKAHEAD]);
    }
    const entity::Entity& e = entities[at];
    // The wanted test is computed here and may be computed again in consider_look_out_candidate.
    // Both calls must use the same filter and type, or the quick path could drop a record that the
    // full screen would keep.
    if (owner_resolved && search_attack::search_candidate_passed_over_by_any(search_attack::SearchScreenView::of(e),
                                                                             look_out_wants(e, filter, own.entity_type))) {
      continue;
    }
    consider_look_out_candidate(e, owner, own, filter, list);
  }
}

}  // namespace

// Maps each refusal of the shared run-away code to the ground actor's block of the same meaning,
// so callers on the ground side handle one type. std::visit needs a case for every alternative, so
// a new one will not compile until it is mapped here.
NativeGroundActorBlock ground_block_of(const RunAwayAcquisitionBlock& b) {
  return std::visit(qel_core::Overloaded{
                        [](const rab::Allocation&) { return NativeGroundActorBlock::allocation(); },
                        [](const rab::Graph&) { return NativeGroundActorBlock::graph(); },
                        [](const rab::Runtime& r) { return NativeGroundActorBlock::runtime(r.message); },
                        [](const rab::Acquisition& a) {
                          NativeGroundAcquisitionError error;
                          // The code is cast straight to the enumerator, with no table between.
                          // The numbering of the acquisition codes and of
                          // NativeGroundAcquisitionError::Kind therefore has to agree; renumbering
                          // one alone would silently report the wrong kind.
                          error.kind = static_cast<NativeGroundAcquisitionError::Kind>(a.code);
                          error.id = a.entity_id;
                          return NativeGroundActorBlock{ground_block::Acquisition{error}};
                        },
                    },
                    b);
}

// A block the ground mover made itself passes through unchanged. The other four are wrapped and
// sent to the overload above, so the mapping is written in one place.
NativeGroundActorBlock ground_block_of(const NativeRunAwayBlock<NativeGroundActorBlock>& b) {
  return std::visit(qel_core::Overloaded{
                        [](const NativeGroundActorBlock& own) { return own; },
                        [](const rab::Allocation& a) { return ground_block_of(RunAwayAcquisitionBlock{a}); },
                        [](const rab::Graph& g) { return ground_block_of(RunAwayAcquisitionBlock{g}); },
                        [](const rab::Runtime& r) { return ground_block_of(RunAwayAcquisitionBlock{r}); },
                        [](const rab::Acquisition& a) { return ground_block_of(RunAwayAcquisitionBlock{a}); },
                    },
                    b.value);
}

// --- acquisition and publication ---------------------------------------------------------------

LookOut normalise_look_out(TargetAcquisitionTaskState& task) {
  // The override has three cases. All ones forces the filter to 0, which look_out_wants reads as
  // the searcher's own type; 0 leaves the task's filter as it stands; any other value replaces it.
  // With a filter of 4, overrides of 0xFFFFFFFF, 0 and 9 give 0, 4 and 9.
  const std::uint32_t override_raw = task.constructor_filter_override_raw;
  if (override_raw == 0xFFFFFFFFu) {
    task.filter = 0;
  } else if (override_raw != 0) {
    task.filter = override_raw;
  }
  // The result is written into the task as well as returned, so the task keeps the filter that was
  // used. Running this again on the same task gives the same answer.
  return {task.radius, task.filter};
}

// Turns an acquiring actor into a fleeing one. It first builds the new context and checks the
// metadata and runtimes, then writes the context, and last sets up the tasks. An actor whose
// topology has Sub-G but neither Sub-A nor Sub-H leaves for publish_fleeing_sub_g before the
// shared setup.
RunAwayAcquisitionOutcome publish_fleeing(entity::Entity& actor, const EntityTypeRuntimeMetadata& metadata,
                                          std::uint32_t threat_id, world_fx::WorldFx& world,
                                          const RunAwaySubGParts& sub_g) {
  // The current context is needed for more than the check: its choice list source and auxiliary
  // word are carried into the fleeing context, so both must be read before the context is
  // replaced.
  const BehaviorContextRuntime* current = run_away_context_of(actor);
  if (current == nullptr) return refused_flee(rab::Graph{});
  const entity_behavior::BehaviorProgram* program = run_away_program();
  const entity_behavior::BehaviorStyle* style = entity_behavior::audited_behavior_style(
      entity_behavior::behavior_class::RUN_AWAY, RUN_AWAY_FLEEING_STYLE_INDEX);
  if (program == nullptr || style == nullptr) return refused_flee(rab::Graph{});
  const std::optional<BehaviorContextRuntime> fleeing = BehaviorContextRuntime::named_audited(
      *program, RUN_AWAY_FLEEING_STYLE_INDEX, current->choice_list_source,
      RetailRuntimeValue<std::optional<std::uint32_t>>::known(threat_id), current->auxiliary_word_at_0x0c, *style);
  // The context can fail to form even when program and style are found. Nothing has been written
  // to the actor yet, so the refusal costs nothing.
  if (!fleeing) return refused_flee(rab::Graph{});

  // Everything that can refuse is asked before the creature changes: a
  // refusal leaves it acquiring, its acquisition task in place, to look
  // again next frame (the first release switched the style first and kept
  // it, stranding the creature in a fleeing style with no flee).
  const auto* sound_id = metadata.run_away_sound_id.known_value();
  // A null pointer here means the value is not known, which refuses. A known but empty sound id is
  // a valid answer and gives a flee without a cry through flee_audio.
  const auto* period = metadata.run_away_sound_period_raw.known_value();
  if (sound_id == nullptr || period == nullptr) return refused_flee_runtime(RUN_AWAY_AUDIO);
  const auto* topology = metadata.topology.known_value();
  if (topology == nullptr) return refused_flee_runtime(RUN_AWAY_TOPOLOGY);
  const std::optional<RunAwayAuthoredAudio> audio = flee_audio(*sound_id, *period);
  // Sub-G alone takes its own path because its runtime comes from the caller in sub_g rather than
  // from the actor. The audio and context are already prepared and are passed along, so they are
  // not derived twice.
  if (topology->sub_g && !topology->sub_a && !topology->sub_h) {
    return publish_fleeing_sub_g(actor, metadata, threat_id, audio, *fleeing, world, sub_g);
  }

  // Phases are compared by order: ABSENT and whatever is numbered above it refuse, while lower
  // phases go on to the shared setup. Adding a phase means choosing its side of ABSENT.
  if (entity::sub_a_phase_of(actor.propulsion_runtime) >= entity::sub_a_phase::ABSENT) {
    return refused_flee_runtime(RUN_AWAY_SUB_A);
  }
  if (!sub_h_as_topology_asks(actor, topology->sub_h)) return refused_flee_runtime(RUN_AWAY_SUB_H);

  // From here on the actor is changed. The context goes in before the task setup, so a failure in
  // that setup has to be answered by the fallback below and not by a plain refusal.
  actor.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(*fleeing);
  // Both runtimes have two layers: whether the value is known, and whether it holds anything. The
  // inputs below receive a plain pointer that is null when either layer is missing, so the setup
  // sees one kind of absence.
  auto* chain = actor.sub_h_runtime.known_value();
  auto* propulsion = actor.propulsion_runtime.known_value();
  const shared_run_away::RunAwayFleeingInputs inputs{
      .plan = shared_run_away::RUN_AWAY_FLEEING_PLAN,
      .threat_id = threat_id,
      .audio = audio,
      .flee_target_raw = wander_near_location::unpack_position_words(actor.position_raw()),
      .metadata = &metadata,
      .random = &world.random,
      .runtimes = {.sub_h_chain = chain != nullptr && *chain ? &**chain : nullptr,
                   .propulsion = propulsion != nullptr && *propulsion ? &**propulsion : nullptr},
  };
  // A failed setup cannot simply return, since the fleeing context is already in place. The actor
  // is given the initializer failure fallback for that context first, and the caller then gets a
  // block that names this case.
  if (!shared_run_away::apply_run_away_task_setup_with_retirement(actor.actor_tasks, inputs)) {
    actor.publish_behavior_initializer_failure_fallback(*fleeing);
    return refused_flee_runtime(RUN_AWAY_INITIALIZER_FALLBACK);
  }
  return {};
}

// Does by hand what the shared setup does for the other topologies: checks the Sub-G parts, writes
// the context, clears two slots, starts the Sub-G runtime and installs the flee task in Primary.
// The parts are checked first so that a refusal over them leaves the actor as it was.
RunAwayAcquisitionOutcome publish_fleeing_sub_g(entity::Entity& actor, const EntityTypeRuntimeMetadata& metadata,
                                                std::uint32_t threat_id,
                                                const std::optional<RunAwayAuthoredAudio>& audio,
                                                const BehaviorContextRuntime& fleeing, world_fx::WorldFx& world,
                                                const RunAwaySubGParts& sub_g) {
  if (!sub_g.descriptor) return refused_flee_runtime(RUN_AWAY_SUB_G_DESCRIPTOR);
  // State words 0 and 1 are accepted and anything from 2 up refuses. The runtime is overwritten
  // below, so its old contents matter only for this check.
  if (sub_g.runtime == nullptr || sub_g.runtime->state_word >= 2) return refused_flee_runtime(RUN_AWAY_SUB_G);

  actor.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(fleeing);
  // Secondary holds the look-out task whose visit acquire still has open. After this returns,
  // acquire looks that task's wrapper up again and expects it still marked in callback, so the
  // slot has to be cleared through retirement.
  actor.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  actor.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  const auto* topology = metadata.topology.known_value();
  // publish_fleeing has already ruled out both conditions, so this matters to a direct caller. The
  // context is written by now, hence the fallback before the refusal.
  if (topology == nullptr || topology->sub_a) {
    actor.publish_behavior_initializer_failure_fallback(fleeing);
    return refused_flee_runtime(RUN_AWAY_INITIALIZER_FALLBACK);
  }
  // The draw comes after every refusal, so a refused flee does not advance the world's random
  // sequence here. Only the top eight bits are used, which adds 0 to 255 to the timer: a base of
  // 100 and a draw of 0x80000000 give 100 + 128 = 228.
  const std::uint32_t state = world.random.next();
  *sub_g.runtime = RunAwaySubGRuntime{
      .state_word = 0,
      .descriptor_word = sub_g.descriptor->value_word,
      .timer = std::int32_t{sub_g.descriptor->timer_base} + static_cast<std::int32_t>(state >> 24),
  };
  // The flee task goes in last, when context and Sub-G runtime are ready for it. Replacing through
  // retirement also disposes of whatever Primary held before.
  actor.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<GROUND_FLEE_FAMILY>(fresh_flee_task(actor, threat_id, audio)));
  return {};
}

// Runs one look-out of an acquiring actor. The checks come first, then the visit of its task is
// opened, the selection runs, a flee is published if someone was picked, and the visit is closed.
// Success means the look-out ran, not that a threat was found.
RunAwayAcquisitionOutcome acquire(entity::EntityManager& manager, std::uint32_t actor_id,
                                  const EntityTypeRuntimeMetadata& metadata, world_fx::WorldFx& world,
                                  const RunAwaySubGParts& sub_g) {
  entity::Entity* actor = manager.find_entity(actor_id);
  if (actor == nullptr) return refused_flee(rab::Allocation{});
  const BehaviorContextRuntime* context = run_away_context_of(*actor);
  const entity_behavior::BehaviorProgram* program = context != nullptr ? context->descriptor.program() : nullptr;
  const entity_behavior::BehaviorProgram* run_away = run_away_program();
  // The programs are compared by value, so a context that holds an equal program at another
  // address still passes. The style index must also be the acquiring one, which keeps an actor
  // that already flees from looking out again.
  if (program == nullptr || run_away == nullptr || !(*program == *run_away) ||
      context->style_table_index_raw_at_0x10 != RUN_AWAY_ACQUIRING_STYLE_INDEX) {
    return refused_flee(rab::Graph{});
  }
  const std::optional<actor_task_owner::ActorTaskId> task_id = actor->actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
  if (!task_id) return refused_flee(rab::Graph{});
  const auto* wrapper = actor->actor_tasks.wrappers().find(*task_id);
  // The wrapper, its state and its family are all checked before the visit is opened. That is why
  // a wrong family inside the visit below is fatal and not a refusal: it could not have got past
  // this line.
  if (wrapper == nullptr || !wrapper->state || wrapper->state->get_if<GROUND_LOOK_OUT_FAMILY>() == nullptr) {
    return refused_flee(rab::Graph{});
  }
  // The visit stays open (the task marked in callback) until its finish below.
  const std::optional<LookOut> look_out =
      actor->actor_tasks.begin_exact_visit_with(ActorTaskSlot::Secondary, *task_id, [](ActorTaskRuntime& state) {
        auto* task = state.get_if<GROUND_LOOK_OUT_FAMILY>();
        if (task == nullptr) qel_core::fatal_stop("a run-away look-out visits a target acquisition");
        return normalise_look_out(*task);
      });
  // No value means the visit did not open, so there is nothing to finish and returning at once is
  // correct. Returns further down must take the open visit into account.
  if (!look_out) return refused_flee(rab::Graph{});
  // The radius and filter of this look-out are published on the actor before the selection runs.
  // The axis takes the low sixteen bits of the filter, while the selection below is given the one
  // in look_out.
  actor->actor_common_axis = RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(
      {static_cast<std::int32_t>(look_out->radius), static_cast<std::uint16_t>(look_out->filter)});

  std::vector<search_attack::SearchAttackCandidate>& list = look_out_candidates();
  // The searcher's own record is taken after the axis was written and is used twice: to shorten
  // the list and to judge it. Both steps must see the same searcher, or the shortened list could
  // give another answer than the full one.
  const search_attack::SearchAttackCandidate own = search_attack::search_attack_candidate(*actor);
  fill_look_out_candidates(manager.entities(), own, look_out->filter, list);
  const auto picked = search_attack::evaluate_target_acquisition_callback(look_out->radius, look_out->filter, own, list);
  list.clear();

  // Starts as success. When the selection picks nobody, no branch below changes it, and the actor
  // stays in its acquiring style to look again.
  RunAwayAcquisitionOutcome outcome;
  using Kind = search_attack::TargetAcquisitionCallbackResult::Kind;
  if (!picked) {
    const auto& error = picked.error();
    // An error without a selection record has no entity to name and reports id 0.
    outcome = refused_flee(rab::Acquisition{error.code(), error.selection ? error.selection->id : 0u});
  } else if (picked->kind == Kind::BehaviorHandoffAbsent && picked->target) {
    // The actor is looked up again by id because the earlier pointer is not relied on across the
    // selection. A refusal is stored in the outcome instead of being returned, so that the visit
    // is still closed below.
    entity::Entity* fleeing = manager.find_entity(actor_id);
    outcome = fleeing == nullptr ? refused_flee(rab::Allocation{})
                                 : publish_fleeing(*fleeing, metadata, picked->target->id, world, sub_g);
  } else if (picked->kind == Kind::TaggedTargetAccepted || picked->kind == Kind::PropagateBehaviorResult) {
    // This look-out uses the selection just to choose a target. These two kinds would mean that
    // the callback had also handed the behavior on, which must not happen here, so the program
    // stops.
    qel_core::fatal_stop(SELECTION_ONLY_HANDOFF);
  }

  // Reached after a pick, no pick or a refusal alike, because the visit opened above has to be
  // closed in each case. The actor is found afresh, since publishing may have changed it and its
  // tasks.
  entity::Entity* visited = manager.find_entity(actor_id);
  if (visited == nullptr) return refused_flee(rab::Allocation{});
  const auto* still = visited->actor_tasks.wrappers().find(*task_id);
  // The visit can be finished only while its wrapper exists and is marked in callback. If
  // publishing had removed the wrapper or ended the visit, this Graph refusal would replace the
  // stored outcome.
  if (still == nullptr || !still->flags.in_callback) return refused_flee(rab::Graph{});
  visited->actor_tasks.finish_exact_visit(*task_id);
  return outcome;
}

std::optional<NativeGroundActorBlock> acquire_for_ground(entity::EntityManager& manager, std::uint32_t actor_id,
                                                         const EntityTypeRuntimeMetadata& metadata,
                                                         world_fx::WorldFx& world) {
  // No value means there was no block, which covers both a flee that began and a look-out that
  // found nobody. A caller that must tell them apart has to look at the actor's style.
  const RunAwayAcquisitionOutcome outcome = acquire(manager, actor_id, metadata, world);
  if (outcome) return std::nullopt;
  return ground_block_of(outcome.error());
}

// --- the flee ----------------------------------------------------------------------------------

RunAwayThreatRecord threat_record(const entity::EntityManager& manager, std::uint32_t threat_id) {
  // Copies the words the flee needs, so that a step can change its own actor without holding a
  // reference to the threat's entity.
  const entity::Entity* threat = manager.find_entity(threat_id);
  // A threat that has left the store gives a default record. flee_controlled_target knows a
  // missing threat by NOT_FOUND in live, so that has to stay the default.
  if (threat == nullptr) return {};
  return {.state_word = threat->state_flags,
          .position_raw = wander_near_location::unpack_position_words(threat->position_raw()),
          .live = threat->live,
          .velocity_raw = entity::raw_velocity(*threat)};
}

RunAwayWorldCell::Borrow::Borrow(RunAwayWorldCell& cell) : cell_(cell) {
  // Two steps holding the same world would be a programming error, so a second borrow stops the
  // program instead of waiting or refusing. The flag is set only after the check.
  if (cell_.borrowed_) qel_core::fatal_stop("the world cell is borrowed by one step at a time");
  cell_.borrowed_ = true;
}

mover::TrackedTargetSnapshot flee_controlled_target(const RunAwayThreatRecord& threat, bool direct) {
  // Without direct the mover gets an empty target even when the threat is there, and steers by the
  // route in the private state alone. A threat that was not found gives the same empty target.
  if (!direct || threat.live == RunAwayThreatRecord::NOT_FOUND) return {};
  return {.present = mover::TrackedTargetSnapshot::FOUND,
          .state_flags = threat.state_word.value,
          .status_flags = threat.state_word.known_mask,
          .position_raw = threat.position_raw,
          .velocity_raw = {threat.velocity_raw[0], threat.velocity_raw[1], threat.velocity_raw[2]}};
}

mover::GroundMoverResult run_flee_step(const mover::GroundMoverProfile& profile, entity::Entity& actor,
                                       RunAwayWorldCell& cell, const mover::NativeGroundMoverInput& input,
                                       wander_near_location::WanderNearPrivateState& private_state,
                                       const RunAwayThreatRecord& threat, bool direct) {
  // The target is worked out before the world is borrowed, and the borrow then lasts for the whole
  // mover run. Nothing called from within that run may borrow the same cell again.
  const mover::TrackedTargetSnapshot target = flee_controlled_target(threat, direct);
  RunAwayWorldCell::Borrow borrow(cell);
  return mover::run_with(profile, actor, borrow.world(), input, private_state, target);
}

// --- the type-41 flyer's flee ------------------------------------------------------------------

namespace {

namespace ifl = intro2_flyers_live;
namespace fmach = common_mover::frame_machine;
namespace fb = intro2_flyers_live::flyer_mover_block;
using FlyerPerform = std::expected<fmach::CommonMoverFrameResult, ifl::FlyerMoverBlock::Value>;

// A flyer's frame never runs this many rounds.
constexpr std::uint32_t FLYER_FRAME_ROUNDS = 1024;

// Serves the machine's actions on the frame's own copies: nothing of the
// flyer changes until the frame has finished.
class FlyerFramePerformer {
 public:
  // Everything is held by reference, so the frame, payload, snapshot and context must outlive the
  // performer. run_flyer_flee_step keeps them as locals or parameters for that reason.
  FlyerFramePerformer(ifl::FlyerTaskFrame& frame, entity_collision_state::SubGDescriptor& payload,
                      fmach::CommonMoverFrameSnapshot& snapshot, const ifl::FlyerTickContext& context)
      : frame_(frame), payload_(payload), snap_(snapshot), context_(context) {}

  // Overload resolution picks the handler: an action with its own perform goes there, and one
  // without falls to the template at the end, which refuses it.
  FlyerPerform operator()(const fmach::CommonMoverFrameAction& a) {
    return std::visit([&](const auto& act) { return perform(act); }, a);
  }

  std::optional<wander_near_location::WanderNearPrivateState> route;  // the committed prelude's
  ifl::FlyerSubGRequest request{};

 private:
  // Answers a commit with its phase and the current snapshot, so that the machine continues from
  // the values just written. Writes to the snapshot must therefore come before this call.
  fmach::result::CommitResult committed(fmach::CommonMoverFrameCommitPhase phase) { return {phase, snap_}; }

  FlyerPerform perform(const fmach::action::CommitTargetPrelude& act) {
    const auto& plan = act.plan;
    route = plan.target_state;
    // The step is cut to its low sixteen bits and then read as signed: 0x1FFFE becomes 0xFFFE,
    // which is -2. Without a reversal the last yaw step stays as it was.
    if (plan.sub_d_reversal_write) {
      frame_.state.sub_d_runtime.last_yaw_step_raw =
          static_cast<std::int16_t>(static_cast<std::uint16_t>(plan.sub_d_reversal_write->step_raw));
    }
    snap_.heading_raw = plan.heading_raw;
    snap_.roll_raw = plan.roll_raw;
    // Packs an optional flag into one byte for the Sub-G planner: 1 for a write of true, 0 for a
    // write of false, 2 for no write at all. The planner runs later in the frame, so the value is
    // kept in a member.
    reverse_ = plan.sub_g_reverse_write ? (*plan.sub_g_reverse_write ? 1 : 0) : 2;
    return committed(fmach::CommonMoverFrameCommitPhase::TargetPrelude);
  }
  FlyerPerform perform(const fmach::action::InvokeSubD& act) {
    // The evidence is taken from the snapshot as it stands now, after the prelude's writes, and
    // not from the flyer itself.
    const common_mover::sub_d::Type9SubDFrameEvidence evidence =
        frame_.state.sub_d_owner.evidence_for_classifier_free_frame(false, snap_.position_raw, act.target_position_raw,
                                                                    snap_.lateral_axis_q31, snap_.drive_axis_q31);
    const common_mover::sub_d::Type9SubDOutcome steered =
        common_mover::sub_d::apply_type9_sub_d(ifl::mover::type41_steering(), frame_.state.sub_d_runtime, evidence,
                                               context_.elapsed_micros, context_.sub_d_step_scale);
    // Anything but Applied ends the frame before the heading and roll are touched. The whole
    // outcome goes into the block, so the caller can see why the steering refused.
    if (steered.code != common_mover::sub_d::Type9SubDOutcome::Code::Applied) {
      return std::unexpected(fb::SubD{steered});
    }
    // The yaw is coupled into roll.
    snap_.heading_raw = static_cast<std::uint16_t>(snap_.heading_raw - steered.yaw_step_raw);
    // Heading and roll turn by the same step and both wrap at sixteen bits: a roll of 10 less a
    // step of 30 becomes 65516.
    snap_.roll_raw = static_cast<std::uint16_t>(snap_.roll_raw - steered.yaw_step_raw);
    return fmach::result::SubDResult{steered.yaw_step_raw, snap_};
  }
  FlyerPerform perform(const fmach::action::CommitPostSubDWrites& act) {
    const auto& plan = act.plan;
    // This performer has nowhere to put Sub-F, Sub-K or Sub-L writes, so a plan that carries one
    // is refused instead of being quietly dropped.
    if (plan.sub_f || plan.sub_k_smoothed_raw || plan.sub_l_exact_raw)
      return std::unexpected(fb::UnexpectedFrameAction{});
    return committed(fmach::CommonMoverFrameCommitPhase::PostSubDWrites);
  }
  FlyerPerform perform(const fmach::action::CommitPrimaryTargetCorrection& act) {
    const auto& plan = act.plan;
    // A correction is written twice. The copy in the payload serves the Sub-G planner later in
    // this same frame, and the one in the state is put into a fresh payload by run_flyer_flee_step
    // on the next.
    if (plan.correction) {
      frame_.state.primary_correction = plan.output_raw;
      ifl::mover::set_sub_g_correction_word(payload_, plan.output_raw);
    }
    // The runtime angle is written whether or not there was a correction. The tag goes back to 0,
    // the value that the next step demands before it will start.
    frame_.state.sub_g->tag = 0;
    frame_.state.sub_g->value = static_cast<std::uint16_t>(plan.sub_g_runtime_angle_raw);
    return committed(fmach::CommonMoverFrameCommitPhase::PrimaryTargetCorrection);
  }
  // The correction is already stored by the commit above, so there is nothing left to do but hand
  // the snapshot back and let the machine go on.
  FlyerPerform perform(const fmach::action::InvokePrimaryCorrectionEffect&) {
    return fmach::result::PrimaryCorrectionEffectResult{snap_};
  }
  FlyerPerform perform(const fmach::action::InvokeComponent& act) {
    using Phase = fmach::CommonMoverDispatchPhase;
    if (act.phase == Phase::SubK) {
      // Sub-K is driven by the second velocity component as it stands at this moment. It changes
      // just the stored pair, so the snapshot goes back as it was.
      const std::int32_t drive = snap_.velocity_raw[1];
      frame_.state.sub_k_pair = gkl_common_mover::component_outputs::advance_sub_k(
          frame_.state.sub_k_pair, static_cast<std::int32_t>(frame_.state.sub_k_target), drive);
      return fmach::result::ComponentResult{Phase::SubK, snap_};
    }
    if (act.phase != Phase::SubG) return std::unexpected(fb::UnexpectedFrameAction{});
    // Position, velocity, roll and axes come from the snapshot, which earlier actions have already
    // moved on. Pitch comes from the frame, where this performer keeps it, and the payload carries
    // any correction made so far.
    const ifl::FlyerSubGPlanInput input{.runtime = *frame_.state.sub_g,
                                        .position_raw = snap_.position_raw,
                                        .velocity_raw = snap_.velocity_raw,
                                        .pitch_raw = frame_.pitch_raw,
                                        .roll_raw = snap_.roll_raw,
                                        .lateral = snap_.lateral_axis_q31,
                                        .forward = snap_.drive_axis_q31,
                                        .payload = payload_,
                                        .inputs = frame_.planning,
                                        .argument = act.elapsed_micros,
                                        .reverse = reverse_};
    const std::expected<ifl::FlyerSubGPlan, std::uint8_t> planned = context_.planner.plan(input);
    // There are three ways to refuse: no plan, a plan marked as failed, and a planned runtime
    // whose low busy bit is set. All are tested before the first write, so a refused plan leaves
    // no half-applied result.
    if (!planned) return std::unexpected(fb::SubG{planned.error()});
    if (planned->status == ifl::FlyerSubGPlan::FAILED) return std::unexpected(fb::SubG{planned->code});
    if ((planned->runtime.busy & 1u) != 0) return std::unexpected(fb::SubGRuntimeUnavailable{});
    *frame_.state.sub_g = planned->runtime;
    snap_.velocity_raw = planned->velocity_raw;
    frame_.pitch_raw = planned->pitch_raw;
    snap_.roll_raw = planned->roll_raw;
    frame_.state.sub_g_output = planned->output;
    // Held here until the frame has finished; the caller's request slot is not written while the
    // frame can still refuse.
    request = planned->request;
    return fmach::result::ComponentResult{Phase::SubG, snap_};
  }
  FlyerPerform perform(const fmach::action::CommitSubB& act) {
    snap_.velocity_raw = act.velocity_raw;
    return committed(fmach::CommonMoverFrameCommitPhase::SubB);
  }
  // Catches every action without a handler above. A new kind of action therefore compiles, but
  // ends the frame with a block until it gets its own perform.
  template <class Other>
  FlyerPerform perform(const Other&) {
    return std::unexpected(fb::UnexpectedFrameAction{});
  }

  ifl::FlyerTaskFrame& frame_;
  entity_collision_state::SubGDescriptor& payload_;
  fmach::CommonMoverFrameSnapshot& snap_;
  const ifl::FlyerTickContext& context_;
  std::uint8_t reverse_ = 2;  // no prelude write yet
};

// Wraps a mover block in the flyer's runtime block, so that each refusal below is a single return.
std::unexpected<ifl::Intro2FlyerRuntimeBlock> flyer_refused(ifl::FlyerMoverBlock::Value block) {
  return std::unexpected(ifl::Intro2FlyerRuntimeBlock::common_mover(std::move(block)));
}

}  // namespace

// Runs one frame of a flyer's flee. It copies the flyer's state into a task frame, checks it,
// drives the common mover machine or a script through FlyerFramePerformer, and writes everything
// back once the frame has ended well. A refusal on the way leaves the flyer, its mover state,
// route and request slot unwritten by this function.
FlyerFleeResult run_flyer_flee_step(entity::Entity& flyer, std::optional<ifl::FlyerMoverState>& state,
                                    RunAwayWorldCell& cell, const ifl::FlyerTickContext& context,
                                    ifl::FlyerSubGRequest& request_slot,
                                    wander_near_location::WanderNearPrivateState& route,
                                    const RunAwayThreatRecord& threat, bool direct) {
  const mover::TrackedTargetSnapshot tracked = flee_controlled_target(threat, direct);
  // The borrow is held until the function returns, because the machine started below draws from
  // the world's random generator by reference.
  RunAwayWorldCell::Borrow borrow(cell);
  const ifl::FlyerControlledTarget target{.present = tracked.present,
                                          .state_word = {tracked.state_flags, tracked.status_flags},
                                          .position_raw = tracked.position_raw,
                                          .velocity_raw = tracked.velocity_raw};
  // The frame lives inside this result and is used through a reference, so the result has to stay
  // in scope to the end.
  auto requested = ifl::FlyerTaskFrame::request(context, flyer, state, route, target);
  if (!requested) return std::unexpected(requested.error());
  ifl::FlyerTaskFrame& frame = *requested;
  auto payload = ifl::mover::authenticate_flyer_mover_metadata(frame.state.flyer_type, context.metadata);
  if (!payload) return flyer_refused(fb::MetadataMismatch{});
  // The payload was just built from the metadata, which knows nothing of earlier frames. A
  // correction kept from a previous frame has to be put in before the machine starts, or Sub-G
  // would plan without it.
  if (frame.state.primary_correction) ifl::mover::set_sub_g_correction_word(*payload, *frame.state.primary_correction);
  // The basis rows are read straight into the snapshot below, so a basis with its low state bit
  // set has to be refused before that.
  if ((frame.state.body_basis.state_flag & 1u) != 0) return flyer_refused(fb::BodyBasisUnavailable{});
  // Both tags must be 0 for the Sub-G runtime to be usable. The value is reached without a test
  // for emptiness, so a requested frame has to carry one.
  if (frame.state.sub_g->tag != 0 || frame.state.sub_g->second_tag != 0) {
    return flyer_refused(fb::SubGRuntimeUnavailable{});
  }

  const hover::HoverBasis& basis = frame.state.body_basis.rows;
  const mover::TrackedTargetSnapshot lookup_of{.present = target.present,
                                               .state_flags = target.state_word.value,
                                               .status_flags = target.state_word.known_mask,
                                               .position_raw = target.position_raw,
                                               .velocity_raw = target.velocity_raw};
  // Built whole in place: the snapshot from the frame's words, nothing
  // cleared first.
  fmach::CommonMoverFrameRequest start{
      .sub_b_descriptor = std::nullopt,
      .sub_a_descriptor = std::nullopt,
      .steering_divisor_raw = ifl::mover::type41_steering().steering_divisor_raw,
      .couple_yaw_into_roll_raw = true,
      .sub_c_offset_sample_point = std::nullopt,
      .controlled_entity_handle = frame.entity_id,
      .elapsed_micros = context.elapsed_micros,
      .topology = ifl::mover::type41_topology(),
      .target_context_available = true,
      .snapshot = {.entity_present = true,
                   .sub_k_smoothed_raw = static_cast<std::int32_t>(frame.state.sub_k_target),
                   .sub_a_state = common_mover::target_prelude::sub_a_state::MISSING,
                   .sub_n_accumulator = std::nullopt,
                   .support_axis_q31 = basis.up,
                   .lateral_axis_q31 = basis.lateral,
                   .drive_axis_q31 = basis.forward,
                   .position_raw = frame.position_raw,
                   .velocity_raw = frame.velocity_raw,
                   .heading_raw = frame.heading_raw,
                   .roll_raw = frame.roll_raw},
      .tracked_target = fmach::CommonMoverTrackedTarget{frame.route, mover::tracked_target_lookup(lookup_of)},
  };
  // One snapshot is shared by name: the performer writes through this reference, and the final
  // pose is read from it after the drive. Giving the performer a separate copy would commit the
  // starting pose.
  fmach::CommonMoverFrameSnapshot& snap = start.snapshot;

  FlyerFramePerformer perform(frame, *payload, snap, context);
  std::expected<fmach::CommonMoverFrameOutcome, ifl::FlyerMoverBlock::Value> driven;
  // A script stands in for the machine and answers through the same drive loop and the same
  // performer, so both paths are judged and committed by the code below. The script path is given
  // no random generator here.
  if (context.script != nullptr) {
    if (auto started = context.script->start(start); !started) return flyer_refused(fb::Frame{started.error()});
    driven = fmach::drive_common_mover_frame(*context.script, perform, FLYER_FRAME_ROUNDS);
  } else {
    auto machine = fmach::CommonMoverFrameMachine::start(
        start, common_mover::target_prelude::TargetPreludeRandom::reference(borrow.world().random));
    if (!machine) return flyer_refused(fb::Frame{machine.error()});
    driven = fmach::drive_common_mover_frame(*machine, perform, FLYER_FRAME_ROUNDS);
  }
  // An error from the performer already is a mover block and is moved out as it is. Errors from
  // starting the machine or script are wrapped in a Frame block above.
  if (!driven) return flyer_refused(std::move(driven.error()));
  using Kind = fmach::CommonMoverFrameOutcome::Kind;
  // Two endings go on to the commit: a full frame and one that ended at the prelude. Running out
  // of rounds is reported with the same block as an unexpected action, so that block alone does
  // not tell the two apart.
  switch (driven->kind) {
    case Kind::Blocked:
      return flyer_refused(fb::Frame{driven->block});
    case Kind::Advance:
      return flyer_refused(fb::FrameAdvance{driven->advance});
    case Kind::OutOfResumes:
      return flyer_refused(fb::UnexpectedFrameAction{});
    case Kind::Complete:
    case Kind::EndedAtPrelude:
      break;
  }

  // The frame has finished: everything it did goes in at once.
  if (perform.route) route = *perform.route;
  // The fields are written back one by one. The flyer type and body basis are not among them, so a
  // new field of the mover state that a frame changes needs its own line here to last.
  ifl::FlyerMoverState& kept = *state;
  kept.primary_correction = frame.state.primary_correction;
  kept.sub_d_runtime = frame.state.sub_d_runtime;
  kept.sub_d_owner = frame.state.sub_d_owner;
  kept.sub_k_target = frame.state.sub_k_target;
  kept.sub_k_pair = frame.state.sub_k_pair;
  kept.sub_g_output = frame.state.sub_g_output;
  kept.sub_g = frame.state.sub_g;
  // Pitch comes from the frame and the rest of the pose from the snapshot, matching where the
  // performer wrote each of them.
  ifl::commit_intro2_flyer_mover_pose(flyer, snap.position_raw, snap.velocity_raw, snap.heading_raw, frame.pitch_raw,
                                      snap.roll_raw);
  // Written even if Sub-G never ran, in which case the slot is reset to a default request and an
  // old one is not served again.
  request_slot = perform.request;
  // True for a full frame and false for one that ended at the prelude. The state and pose are
  // committed in both cases.
  return driven->kind == Kind::Complete;
}

FleeTransitionResult<NativeGroundActorBlock> tick_primary_transition_with(
    const mover::GroundMoverProfile& profile, entity::EntityManager& manager, std::uint32_t actor_id,
    const NativeGroundStepInput& input, world_fx::WorldFx& world,
    common_mover::frame_machine::CommonMoverFrameScript* script) {
  // The mover input is built once outside the callback and given the script there, so each call of
  // the callback moves with the same input.
  mover::NativeGroundMoverInput moving = live::mover_input(input);
  moving.script = script;
  // The shared flee tick finds the actor and its threat and decides when to move; this callback
  // supplies the ground mover. It captures by reference, so it must not be kept after the call
  // returns.
  return tick_flee_transition<NativeGroundActorBlock>(
      manager, actor_id, input.step_micros, input.draw, world,
      [&](entity::Entity& actor, RunAwayWorldCell& cell, wander_near_location::WanderNearPrivateState& private_state,
          const RunAwayThreatRecord& threat,
          bool direct) { return run_flee_step(profile, actor, cell, moving, private_state, threat, direct); });
}

RunAwayTickResult tick_primary_with(const mover::GroundMoverProfile& profile, entity::EntityManager& manager,
                                    std::uint32_t actor_id, const NativeGroundStepInput& input,
                                    world_fx::WorldFx& world,
                                    common_mover::frame_machine::CommonMoverFrameScript* script) {
  auto transition = tick_primary_transition_with(profile, manager, actor_id, input, world, script);
  // The outer layer is the refusal and the inner one the transition. A refusal is moved on
  // untouched.
  if (!transition) return std::unexpected(std::move(transition.error()));
  // Keeps just whether there was a transition and drops its contents. A caller that needs those
  // uses tick_primary_transition_with.
  return transition->has_value();
}

}  // namespace qel_game::native_ground_actor::run_away
