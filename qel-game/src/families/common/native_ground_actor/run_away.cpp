#include "qel_game/families/common/native_ground_actor/run_away.hpp"

#include <span>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/common/native_ground_actor/live_primary.hpp"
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
  if (!sound_id || *sound_id == 0) return std::nullopt;
  return RunAwayAuthoredAudio{*sound_id, static_cast<std::int32_t>(period_raw)};
}

// The flee task as both publication paths install it.
RunAwayTaskState fresh_flee_task(const entity::Entity& actor, std::uint32_t threat_id,
                                 const std::optional<RunAwayAuthoredAudio>& audio) {
  RunAwayTaskState task;
  task.private_state.target_position_raw = wander_near_location::unpack_position_words(actor.position_raw());
  task.private_state.tracked_entity_handle = threat_id;
  task.audio = audio;
  return task;
}

// The Sub-H runtime the topology asks for: a chain when it has Sub-H, none when it has not.
bool sub_h_as_topology_asks(const entity::Entity& actor, bool topology_sub_h) {
  const auto* known = actor.sub_h_runtime.known_value();
  return known != nullptr && known->has_value() == topology_sub_h;
}

// The visited acquisition task's look-out: the filter normalised by the
// constructor's override (kept in the task), with the radius.
struct LookOut {
  std::uint32_t radius = 0;
  std::uint32_t filter = 0;
};
LookOut normalise_look_out(TargetAcquisitionTaskState& task) {
  const std::uint32_t override_raw = task.constructor_filter_override_raw;
  if (override_raw == 0xFFFFFFFFu) {
    task.filter = 0;
  } else if (override_raw != 0) {
    task.filter = override_raw;
  }
  return {task.radius, task.filter};
}

// The candidate list of the frame's look-outs: one buffer refilled each time.
std::vector<search_attack::SearchAttackCandidate>& look_out_candidates() {
  static std::vector<search_attack::SearchAttackCandidate> list;
  return list;
}

// The live list as the selection reads it, less the records it passes over
// without effect: those its screen skips, and eligible ones of no kind the
// look-out wants. The selection answers the same on it (the first record it
// cannot judge is still there, in store order), and the rest of the store is
// never copied.
void fill_look_out_candidates(std::span<const entity::Entity> entities, const search_attack::SearchAttackCandidate& own,
                              std::uint32_t filter, std::vector<search_attack::SearchAttackCandidate>& list) {
  using search_attack::SearchCandidateScreen;
  using search_attack::SearchScreenView;
  list.clear();
  const SearchScreenView owner = SearchScreenView::of(own);
  for (const entity::Entity& e : entities) {
    const SearchCandidateScreen screen = search_attack::screen_search_candidate(owner, SearchScreenView::of(e));
    if (screen == SearchCandidateScreen::Skip) continue;
    if (screen == SearchCandidateScreen::Eligible &&
        (filter != 0 ? (e.capability_flags & filter) == 0 : e.entity_type != own.entity_type)) {
      continue;
    }
    list.push_back(search_attack::search_attack_candidate(e));
  }
}

}  // namespace

NativeGroundActorBlock ground_block_of(const RunAwayAcquisitionBlock& b) {
  return std::visit(qel_core::Overloaded{
                        [](const rab::Allocation&) { return NativeGroundActorBlock::allocation(); },
                        [](const rab::Graph&) { return NativeGroundActorBlock::graph(); },
                        [](const rab::Runtime& r) { return NativeGroundActorBlock::runtime(r.message); },
                        [](const rab::Acquisition& a) {
                          NativeGroundAcquisitionError error;
                          error.kind = static_cast<NativeGroundAcquisitionError::Kind>(a.code);
                          error.id = a.entity_id;
                          return NativeGroundActorBlock{ground_block::Acquisition{error}};
                        },
                    },
                    b);
}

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

RunAwayAcquisitionOutcome publish_fleeing(entity::Entity& actor, const EntityTypeRuntimeMetadata& metadata,
                                          std::uint32_t threat_id, world_fx::WorldFx& world,
                                          const RunAwaySubGParts& sub_g) {
  const BehaviorContextRuntime* current = run_away_context_of(actor);
  if (current == nullptr) return refused_flee(rab::Graph{});
  const entity_behavior::BehaviorProgram* program = run_away_program();
  const entity_behavior::BehaviorStyle* style = entity_behavior::audited_behavior_style(
      entity_behavior::behavior_class::RUN_AWAY, RUN_AWAY_FLEEING_STYLE_INDEX);
  if (program == nullptr || style == nullptr) return refused_flee(rab::Graph{});
  const std::optional<BehaviorContextRuntime> fleeing = BehaviorContextRuntime::named_audited(
      *program, RUN_AWAY_FLEEING_STYLE_INDEX, current->choice_list_source,
      RetailRuntimeValue<std::optional<std::uint32_t>>::known(threat_id), current->auxiliary_word_at_0x0c, *style);
  if (!fleeing) return refused_flee(rab::Graph{});

  // Everything that can refuse is asked before the creature changes: a
  // refusal leaves it acquiring, its acquisition task in place, to look
  // again next frame (the first release switched the style first and kept
  // it, stranding the creature in a fleeing style with no flee).
  const auto* sound_id = metadata.run_away_sound_id.known_value();
  const auto* period = metadata.run_away_sound_period_raw.known_value();
  if (sound_id == nullptr || period == nullptr) return refused_flee_runtime(RUN_AWAY_AUDIO);
  const auto* topology = metadata.topology.known_value();
  if (topology == nullptr) return refused_flee_runtime(RUN_AWAY_TOPOLOGY);
  const std::optional<RunAwayAuthoredAudio> audio = flee_audio(*sound_id, *period);
  if (topology->sub_g && !topology->sub_a && !topology->sub_h) {
    return publish_fleeing_sub_g(actor, metadata, threat_id, audio, *fleeing, world, sub_g);
  }

  if (entity::sub_a_phase_of(actor.propulsion_runtime) >= entity::sub_a_phase::ABSENT) {
    return refused_flee_runtime(RUN_AWAY_SUB_A);
  }
  if (!sub_h_as_topology_asks(actor, topology->sub_h)) return refused_flee_runtime(RUN_AWAY_SUB_H);

  actor.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(*fleeing);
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
  if (!shared_run_away::apply_run_away_task_setup_with_retirement(actor.actor_tasks, inputs)) {
    actor.publish_behavior_initializer_failure_fallback(*fleeing);
    return refused_flee_runtime(RUN_AWAY_INITIALIZER_FALLBACK);
  }
  return {};
}

RunAwayAcquisitionOutcome publish_fleeing_sub_g(entity::Entity& actor, const EntityTypeRuntimeMetadata& metadata,
                                                std::uint32_t threat_id,
                                                const std::optional<RunAwayAuthoredAudio>& audio,
                                                const BehaviorContextRuntime& fleeing, world_fx::WorldFx& world,
                                                const RunAwaySubGParts& sub_g) {
  if (!sub_g.descriptor) return refused_flee_runtime(RUN_AWAY_SUB_G_DESCRIPTOR);
  if (sub_g.runtime == nullptr || sub_g.runtime->state_word >= 2) return refused_flee_runtime(RUN_AWAY_SUB_G);

  actor.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(fleeing);
  actor.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  actor.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  const auto* topology = metadata.topology.known_value();
  if (topology == nullptr || topology->sub_a) {
    actor.publish_behavior_initializer_failure_fallback(fleeing);
    return refused_flee_runtime(RUN_AWAY_INITIALIZER_FALLBACK);
  }
  const std::uint32_t state = world.random.next();
  *sub_g.runtime = RunAwaySubGRuntime{
      .state_word = 0,
      .descriptor_word = sub_g.descriptor->value_word,
      .timer = std::int32_t{sub_g.descriptor->timer_base} + static_cast<std::int32_t>(state >> 24),
  };
  actor.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<GROUND_FLEE_FAMILY>(fresh_flee_task(actor, threat_id, audio)));
  return {};
}

RunAwayAcquisitionOutcome acquire(entity::EntityManager& manager, std::uint32_t actor_id,
                                  const EntityTypeRuntimeMetadata& metadata, world_fx::WorldFx& world,
                                  const RunAwaySubGParts& sub_g) {
  entity::Entity* actor = manager.find_entity(actor_id);
  if (actor == nullptr) return refused_flee(rab::Allocation{});
  const BehaviorContextRuntime* context = run_away_context_of(*actor);
  const entity_behavior::BehaviorProgram* program = context != nullptr ? context->descriptor.program() : nullptr;
  const entity_behavior::BehaviorProgram* run_away = run_away_program();
  if (program == nullptr || run_away == nullptr || !(*program == *run_away) ||
      context->style_table_index_raw_at_0x10 != RUN_AWAY_ACQUIRING_STYLE_INDEX) {
    return refused_flee(rab::Graph{});
  }
  const std::optional<actor_task_owner::ActorTaskId> task_id = actor->actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
  if (!task_id) return refused_flee(rab::Graph{});
  const auto* wrapper = actor->actor_tasks.wrappers().find(*task_id);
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
  if (!look_out) return refused_flee(rab::Graph{});
  actor->actor_common_axis = RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(
      {static_cast<std::int32_t>(look_out->radius), static_cast<std::uint16_t>(look_out->filter)});

  std::vector<search_attack::SearchAttackCandidate>& list = look_out_candidates();
  const search_attack::SearchAttackCandidate own = search_attack::search_attack_candidate(*actor);
  fill_look_out_candidates(manager.entities(), own, look_out->filter, list);
  const auto picked = search_attack::evaluate_target_acquisition_callback(look_out->radius, look_out->filter, own, list);
  list.clear();

  RunAwayAcquisitionOutcome outcome;
  using Kind = search_attack::TargetAcquisitionCallbackResult::Kind;
  if (!picked) {
    const auto& error = picked.error();
    outcome = refused_flee(rab::Acquisition{error.code(), error.selection ? error.selection->id : 0u});
  } else if (picked->kind == Kind::BehaviorHandoffAbsent && picked->target) {
    entity::Entity* fleeing = manager.find_entity(actor_id);
    outcome = fleeing == nullptr ? refused_flee(rab::Allocation{})
                                 : publish_fleeing(*fleeing, metadata, picked->target->id, world, sub_g);
  } else if (picked->kind == Kind::TaggedTargetAccepted || picked->kind == Kind::PropagateBehaviorResult) {
    qel_core::fatal_stop(SELECTION_ONLY_HANDOFF);
  }

  entity::Entity* visited = manager.find_entity(actor_id);
  if (visited == nullptr) return refused_flee(rab::Allocation{});
  const auto* still = visited->actor_tasks.wrappers().find(*task_id);
  if (still == nullptr || !still->flags.in_callback) return refused_flee(rab::Graph{});
  visited->actor_tasks.finish_exact_visit(*task_id);
  return outcome;
}

std::optional<NativeGroundActorBlock> acquire_for_ground(entity::EntityManager& manager, std::uint32_t actor_id,
                                                         const EntityTypeRuntimeMetadata& metadata,
                                                         world_fx::WorldFx& world) {
  const RunAwayAcquisitionOutcome outcome = acquire(manager, actor_id, metadata, world);
  if (outcome) return std::nullopt;
  return ground_block_of(outcome.error());
}

// --- the flee ----------------------------------------------------------------------------------

RunAwayThreatRecord threat_record(const entity::EntityManager& manager, std::uint32_t threat_id) {
  const entity::Entity* threat = manager.find_entity(threat_id);
  if (threat == nullptr) return {};
  return {.state_word = threat->state_flags,
          .position_raw = wander_near_location::unpack_position_words(threat->position_raw()),
          .live = threat->live,
          .velocity_raw = entity::raw_velocity(*threat)};
}

RunAwayWorldCell::Borrow::Borrow(RunAwayWorldCell& cell) : cell_(cell) {
  if (cell_.borrowed_) qel_core::fatal_stop("the world cell is borrowed by one step at a time");
  cell_.borrowed_ = true;
}

mover::GroundMoverResult run_flee_step(const mover::GroundMoverProfile& profile, entity::Entity& actor,
                                       RunAwayWorldCell& cell, const mover::NativeGroundMoverInput& input,
                                       wander_near_location::WanderNearPrivateState& private_state,
                                       const RunAwayThreatRecord& threat, bool direct) {
  mover::TrackedTargetSnapshot target{};
  if (direct && threat.live != RunAwayThreatRecord::NOT_FOUND) {
    target = {.present = mover::TrackedTargetSnapshot::FOUND,
              .state_flags = threat.state_word.value,
              .status_flags = threat.state_word.known_mask,
              .position_raw = threat.position_raw,
              .velocity_raw = {threat.velocity_raw[0], threat.velocity_raw[1], threat.velocity_raw[2]}};
  }
  RunAwayWorldCell::Borrow borrow(cell);
  return mover::run_with(profile, actor, borrow.world(), input, private_state, target);
}

RunAwayTickResult tick_primary_with(const mover::GroundMoverProfile& profile, entity::EntityManager& manager,
                                    std::uint32_t actor_id, const NativeGroundStepInput& input,
                                    world_fx::WorldFx& world,
                                    common_mover::frame_machine::CommonMoverFrameScript* script) {
  using Block = NativeRunAwayBlock<NativeGroundActorBlock>;
  const auto graph = [] { return std::unexpected(Block{rab::Graph{}}); };
  entity::Entity* actor = manager.find_entity(actor_id);
  if (actor == nullptr) return std::unexpected(Block{rab::Allocation{}});
  const std::optional<actor_task_owner::ActorTaskId> task_id = actor->actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!task_id) return graph();
  const auto* wrapper = actor->actor_tasks.wrappers().find(*task_id);
  const RunAwayTaskState* held = wrapper != nullptr && wrapper->state ? wrapper->state->get_if<GROUND_FLEE_FAMILY>() : nullptr;
  if (held == nullptr) return graph();
  const RunAwayThreatRecord threat = threat_record(manager, held->private_state.tracked_entity_handle);
  const auto* axis = actor->actor_common_axis.known_value();
  if (axis == nullptr) return std::unexpected(Block{rab::Runtime{RUN_AWAY_AXIS}});

  // The task's time goes in at once; the callback works on a copy.
  std::optional<RunAwayTaskState> opened =
      actor->actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, *task_id, [&](ActorTaskRuntime& state) {
        auto* task = state.get_if<GROUND_FLEE_FAMILY>();
        if (task == nullptr) qel_core::fatal_stop("a flee tick visits a run-away task");
        actor_task_owner::advance_task_clock(task->lifetime.elapsed_ms, input.step_micros);
        return *task;
      });
  if (!opened) return graph();
  RunAwayTaskState& working = *opened;

  const shared_run_away::RunAwayFrameInput frame{
      .task_id = *task_id,
      .entity_id = actor_id,
      .strict_axis_limit_raw = static_cast<std::uint32_t>(axis->strict_axis_limit_raw),
      .elapsed_micros = input.step_micros,
      .sound_suppressed = input.draw ? 1u : 0u,
      .position_raw = wander_near_location::unpack_position_words(actor->position_raw()),
  };
  const shared_run_away::RunAwayThreatSnapshot snapshot{
      .present = threat.live != RunAwayThreatRecord::NOT_FOUND,
      .live = threat.live == 1,
      .state_word = threat.state_word,
      .position_raw = threat.position_raw,
      .velocity_raw = threat.velocity_raw,
  };
  RunAwayWorldCell cell(world);
  mover::NativeGroundMoverInput moving = live::mover_input(input);
  moving.script = script;
  auto called = shared_run_away::evaluate_run_away_callback(
      working, frame, world, snapshot, [](std::string_view text) { return Block{rab::Runtime{text}}; },
      [&](RunAwayTaskState& state, const shared_run_away::RunAwayFrameInput&, bool direct) {
        return run_flee_step(profile, *actor, cell, moving, state.private_state, threat, direct);
      });

  if (auto* state = actor->actor_tasks.exact_callback_state_mut(*task_id, ActorTaskSlot::Primary)) {
    if (auto* task = state->get_if<GROUND_FLEE_FAMILY>()) task->private_state = working.private_state;
  }
  if (!actor->actor_tasks.finish_exact_visit(*task_id)) return graph();
  if (!called) {
    auto& failed = called.error().block;
    if (failed.index() == 0) return std::unexpected(std::get<0>(std::move(failed)));
    return std::unexpected(Block{std::get<1>(std::move(failed))});
  }
  if (*called) return true;
  return working.lifetime.elapsed_ms > shared_run_away::RUN_AWAY_FLEE_MS;
}

}  // namespace qel_game::native_ground_actor::run_away
