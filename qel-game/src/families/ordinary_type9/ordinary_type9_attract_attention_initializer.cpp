/*
 * Puts a person into the attract-attention style and later sends it towards a target. Preflight
 * checks the selection and yields the base speed; the transaction then draws random words, fills
 * the Secondary, Tertiary and Primary task slots in that order, and hands text and sound to the
 * delivery. The adapter keeps the words and requests along the way, and they become the committed
 * effects whether the run succeeds or falls back. Once the result is published on an entity, the
 * candidate and cue owners can be issued from it. The target step stands apart: it empties two
 * slots and puts a route task in Primary.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_initializer.hpp"

#include <fmt/format.h>

#include <bit>

#include "qel_core/fatal.hpp"

namespace qel_game::ordinary_type9_attract_attention_initializer {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::OrdinaryType9SelectedRuntimeKind;
using entity_behavior::BehaviorContextRuntime;
using F = ActorTaskRuntimeFamily;
using Role = AttractAttentionTaskRole;

// Bits 15, 17 and 18 of the state word; the fallback leaves them known to be 0.
constexpr std::uint32_t FALLBACK_CLEARED_FLAGS = 0x68000;

// Gives null both when the animation is unknown and when it is known to be absent. The pointer
// leads into the caller's own value, so it lasts only as long as that value is left in place.
actor_animation::ActorAnimationController* controller_of(
    entity_collision_state::RetailOptional<actor_animation::ActorAnimationController>& animation) {
  auto* known = animation.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// Doubled braces print as single ones. A phase whose constructor drew no word prints as None.
std::string evidence_text(const std::optional<OrdinaryType9AttractAttentionConstructorEvidence>& e) {
  if (!e) return "None";
  return fmt::format("Some(OrdinaryType9AttractAttentionConstructorEvidence {{ random_sample_low16: {}, "
                     "randomized_sub_a_target_speed_raw: {} }})",
                     e->random_sample_low16, e->randomized_sub_a_target_speed_raw);
}

}  // namespace

// The optional parts are rendered first, so the final format call only joins finished strings. The
// three constructor entries stand in phase order, whatever the parity was.
std::string OrdinaryType9AttractAttentionCommittedEffects::debug() const {
  const std::string text =
      resource_text ? fmt::format("Some(AttractAttentionResourceTextRequest {{ event: {}, global_resource_id: {} }})",
                                  resource_text->event, resource_text->global_resource_id)
                    : "None";
  const std::string sound =
      positional_sound
          ? fmt::format("Some(AttractAttentionPositionalSoundRequest {{ global_sound_id: {}, position_raw: {}, "
                        "gain_16_16: {}, rate_16_16: {} }})",
                        positional_sound->global_sound_id, positional_sound->position_raw,
                        positional_sound->gain_16_16, positional_sound->rate_16_16)
          : "None";
  return fmt::format(
      "OrdinaryType9AttractAttentionCommittedEffects {{ parity_random_sample_low16: {}, constructors_by_phase: [{}, {}, "
      "{}], resource_text: {}, positional_sound: {}, forced_stop_applied: {} }}",
      parity_random_sample_low16, evidence_text(constructors_by_phase[0]), evidence_text(constructors_by_phase[1]),
      evidence_text(constructors_by_phase[2]), text, sound, forced_stop_applied);
}

// Writes the speed as a known value and sets the direction multiplier back to 1, so an earlier
// multiplier does not carry over. The runtime must be known and present; anything else stops the
// program.
void set_sub_a_target_speed(entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>& sub_a,
                            std::int32_t speed) {
  auto* known = sub_a.known_value();
  if (known == nullptr || !*known) {
    qel_core::fatal_stop("internal error: entered unreachable code: exact Type-9 metadata retains the Sub-A descriptor");
  }
  (**known).target_speed_raw = entity_collision_state::RetailRuntimeValue<std::int32_t>::known(speed);
  (**known).direction_multiplier = 1.0f;
}

void AttractAttentionNotificationsDelivery::resource_text(const AttractAttentionResourceTextRequest& request) {
  namespace gn = gameplay_notifications;
  // Only this one pair of event and text is shown; any other request is dropped silently.
  if (request.event != gn::ATTRACT_ATTENTION_EVENT || request.global_resource_id != gn::ATTRACT_ATTENTION_TEXT) return;
  // Turns the one-bit mask into the bit number that is passed on: a mask of 0x8 would give 3.
  constexpr unsigned POSTED_BIT = std::countr_zero(gn::ATTRACT_ATTENTION_POSTED);
  gn::show_hint_once(*notifications_, gn::ATTRACT_ATTENTION_TEXT, POSTED_BIT, static_cast<std::int32_t>(word_));
}

// Returns the whole 32-bit state but records only its upper half. The words stay in draw order,
// which is how the transaction later matches each one to its phase.
std::uint32_t AttractAttentionInitialSetupAdapter::draw() {
  // The odd path uses all four words: parity, candidate, cue and wander. The even path draws no
  // candidate word and uses three.
  if (drawn >= words.size()) qel_core::fatal_stop("Attract initial transaction consumes at most four words");
  const std::uint32_t state = random_->borrow_mut()->next();
  words[drawn++] = static_cast<std::uint16_t>(state >> 16);
  return state;
}

// Builds the task state without touching a slot, so a caller can still refuse before anything is
// replaced. The wander target matters only to the local-wander role.
ActorTaskRuntime prepare_attract_attention_task(const AttractAttentionSetupRequest& request,
                                                std::uint64_t local_wander_target_raw) {
  // The tag that says which inputs are filled must equal the role's own number, or the fields read
  // next would belong to another role.
  const auto inputs = [&](const char* message) {
    if (request.inputs_tag != static_cast<std::uint32_t>(request.role)) {
      qel_core::fatal_stop(fmt::format("internal error: entered unreachable code: {}", message));
    }
  };
  switch (request.role) {
    case Role::AcquireCandidate:
      inputs("candidate role retains candidate inputs");
      return ActorTaskRuntime::make<F::AttractAttentionCandidate>(AttractAttentionCandidateTaskState{request.filter});
    case Role::AttentionCue:
      inputs("cue role retains cue inputs");
      return ActorTaskRuntime::make<F::AttractAttentionCue>(AttractAttentionCueTaskState{0, request.lifetime_ms});
    case Role::LocalWander: {
      inputs("local-wander role retains local-wander inputs");
      SharedRetargetTaskState wander;
      // The mask keeps the 48 bits that hold x, y and z and drops anything above them.
      wander.private_state.target_position_raw =
          wander_near_location::unpack_position_words(local_wander_target_raw & 0xFFFF'FFFF'FFFFull);
      wander.private_state.tracked_entity_handle = 0;
      wander.private_state.direction = 1;
      wander.private_state.reversal_timer_ms = 0;
      wander.elapsed_ms = 0;
      wander.lifetime_ms = request.lifetime_ms;
      return ActorTaskRuntime::make<F::SharedRetarget>(wander);
    }
    // Route tasks are not part of the initial style; execute_attract_attention_target_setup builds
    // its own, so this role ends in the stop below.
    case Role::RouteToTarget:
      break;
  }
  qel_core::fatal_stop("internal error: entered unreachable code: initial style cannot prepare target-route tasks");
}

std::optional<ActorTaskRuntime> AttractAttentionInitialSetupAdapter::prepare_task(const AttractAttentionSetupRequest& request) {
  if (copy_ == SetupCopy::Reference) {
    // The borrow is taken and given back: only a cell already lent out stops here.
    [[maybe_unused]] const auto borrow = random_->borrow_mut();
  }
  // The veto is asked only under Parts and is the sole way to an empty result; otherwise a task is
  // returned or the program stops.
  if (copy_ == SetupCopy::Parts && veto_(request)) return std::nullopt;
  return prepare_attract_attention_task(request, local_wander_target_raw);
}

// Each phase prepares its task first, then draws its word, sets the speed and fills its slot. A
// refusal therefore comes before that phase's word is drawn, while the effects of earlier phases
// stand.
AttractAttentionTransactionOutcome run_attract_attention_transaction(
    ordinary_type9_root_wander_application::OrdinaryType9RootWanderPredecessorParts& parts,
    AttractAttentionInitialSetupAdapter& adapter, AttractAttentionDelivery& delivery, std::int16_t base,
    std::uint64_t position_raw) {
  actor_animation::ActorAnimationController* controller = controller_of(parts.animation);
  // Lets the reset object be built when the person has no controller; it then gets this local one.
  actor_animation::ActorAnimationController no_controller;
  const actor_task_dispatcher::ResetAnimationOnCueRetirement reset{controller != nullptr ? *controller : no_controller};
  adapter.local_wander_target_raw = position_raw & 0xFFFF'FFFF'FFFFull;

  AttractAttentionTransactionOutcome out;
  const auto finish = [&] {
    OrdinaryType9AttractAttentionCommittedEffects& e = out.effects;
    // The parity word is drawn before the first possible refusal, so it is there on every way out.
    if (!adapter.words[0]) qel_core::fatal_stop("Attract initializer always consumes its parity word after publication");
    e.parity_random_sample_low16 = *adapter.words[0];
    std::size_t entry = 1;
    // Word 0 is the parity, so constructor words start at 1. Odd parity starts at phase 0; even
    // parity has no candidate and starts at phase 1. The loop ends at the last word drawn: odd
    // parity with a refused cue has two words, so only phase 0 gets evidence.
    for (std::size_t phase = (e.parity_random_sample_low16 & 1) != 0 ? 0 : 1; phase < 3 && entry < adapter.drawn;
         ++phase, ++entry) {
      const std::uint16_t w = *adapter.words[entry];
      e.constructors_by_phase[phase] =
          OrdinaryType9AttractAttentionConstructorEvidence{w, attract_attention::derived_target_speed(base, w)};
    }
    e.resource_text = adapter.resource_text;
    e.positional_sound = adapter.positional_sound;
    return out;
  };
  // Turns the person over to the fallback and records which phase, role and slot failed. Words
  // already drawn, text or sound already delivered and a forced stop already set are not taken
  // back.
  const auto refuse = [&](std::uint8_t phase, Role role, ActorTaskSlot slot) {
    // The person runs the fallback root: no program, no style, no tasks.
    const auto* current = parts.context.known_value();
    parts.context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(
        ordinary_type9_root_wander_application::initializer_failure_fallback_context(
            current != nullptr && *current ? **current : BehaviorContextRuntime{}));
    // The old mask has to be applied before it is widened on the next line, so that unknown bits
    // become 0. With value 0x28001 and mask 0x8001, the value becomes 0x1 and the mask 0x68001.
    parts.state_word.value = parts.state_word.value & parts.state_word.known_mask & ~FALLBACK_CLEARED_FLAGS;
    parts.state_word.known_mask |= FALLBACK_CLEARED_FLAGS;
    parts.tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary, reset);
    parts.tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary, reset);
    parts.tasks.clear_slot_with_retirement(ActorTaskSlot::Primary, reset);
    parts.selected_kind = OrdinaryType9SelectedRuntimeKind::InitializerFailureFallbackPublished;
    out.failure = OrdinaryType9AttractAttentionInitializerFailure{phase, role, slot};
    return finish();
  };

  // The shift binds before the mask, so this tests bit 16 of the state. That is the low bit of the
  // recorded word, the same bit from which the effects later read the parity.
  const bool odd = (adapter.draw() >> 16 & 1) != 0;
  if (odd) {
    auto candidate = adapter.prepare_task(CANDIDATE_SETUP);
    if (!candidate) return refuse(0, Role::AcquireCandidate, ActorTaskSlot::Secondary);
    // This speed does not last: the cue phase overwrites it, and the wander phase sets the final
    // one.
    set_sub_a_target_speed(parts.sub_a, attract_attention::derived_target_speed(base, adapter.draw() >> 16));
    parts.tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary, std::move(*candidate), reset);
  } else {
    // Without a candidate the slot still has to be emptied, or a task from the previous style
    // would go on running in it.
    parts.tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary, reset);
  }

  // Sent under either parity and before the cue is prepared, so a refused cue or wander still
  // leaves the text delivered. The request is kept in the adapter for the effects.
  adapter.resource_text = AttractAttentionResourceTextRequest{};
  delivery.resource_text(*adapter.resource_text);

  auto cue = adapter.prepare_task(CUE_SETUP);
  if (!cue) return refuse(1, Role::AttentionCue, ActorTaskSlot::Tertiary);
  set_sub_a_target_speed(parts.sub_a, attract_attention::derived_target_speed(base, adapter.draw() >> 16));
  parts.tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary, std::move(*cue), reset);

  if (controller != nullptr) {
    // Joins two descriptor bytes, low byte first: 0x34 and 0x12 give 0x1234. An id of 0 means that
    // there is no sound to play.
    const auto sound = static_cast<std::uint16_t>(controller->descriptor[4] | controller->descriptor[5] << 8);
    if (sound != 0) {
      adapter.positional_sound = AttractAttentionPositionalSoundRequest{sound, position_raw & 0xFFFF'FFFF'FFFFull};
      delivery.positional_sound(*adapter.positional_sound);
    }
    // Set for any person with a controller, even when its descriptor names no sound.
    controller->forced_stop = 1;
    out.effects.forced_stop_applied = true;
  }

  auto wander = adapter.prepare_task(LOCAL_WANDER_SETUP);
  if (!wander) return refuse(2, Role::LocalWander, ActorTaskSlot::Primary);
  // The returned state is not used, but the draw still moves the shared generator on and records
  // the word behind the phase 2 evidence. Without it, later draws would get different values. That
  // evidence holds a speed derived from the word, not the 1 set below.
  adapter.draw();
  // The person stands still while it calls for attention.
  set_sub_a_target_speed(parts.sub_a, 1);
  parts.tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, std::move(*wander), reset);
  // Set after all three slots are settled; issuing the owners later depends on this kind.
  parts.selected_kind = OrdinaryType9SelectedRuntimeKind::AttractAttentionPublished;
  return finish();
}

// Reads back an entity on which the style has been published and issues its candidate and cue
// owners. Any mismatch is a fatal stop rather than an error for the caller, so it may be called
// only after a successful transaction, with the parity that transaction drew.
AttractAttentionInitialOwners issue_attract_attention_initial_owners(const entity::Entity& e,
                                                                     const entity::EntityTypeRuntimeMetadata& metadata,
                                                                     std::uint64_t position_raw, bool odd_parity) {
  constexpr const char* GRAPH = "successful initial publication has an exact class-45 task graph";
  constexpr const char* CUE = "successful initial publication has an exact cue graph";
  const auto* known = e.behavior_context.known_value();
  const BehaviorContextRuntime* c = known != nullptr && *known ? &**known : nullptr;
  // The order matters: the context is checked for null and for its initial form before its fields
  // are dereferenced. The target handle must be empty and the auxiliary word 0.
  if (!e.type9_pending_initial_selection ||
      e.type9_selected_runtime_kind != OrdinaryType9SelectedRuntimeKind::AttractAttentionPublished || c == nullptr ||
      !attract_attention::is_initial_attract_context(*c) || *c->target_handle_at_0x08.known_value() ||
      *c->auxiliary_word_at_0x0c.known_value() != 0) {
    qel_core::fatal_stop(GRAPH);
  }
  const entity_collision_state::CommonAxisDescriptor axis{attract_attention::SEARCH_RANGE,
                                                          attract_attention::SEARCH_FILTER};
  const auto* live_axis = e.actor_common_axis.known_value();
  if (live_axis == nullptr || *live_axis != axis) qel_core::fatal_stop(GRAPH);
  // Two layers come back: an empty outer one means that the task graph does not fit, an empty
  // inner one that there is no candidate, as after an even parity word.
  auto candidate =
      attract_attention::issue_attract_attention_candidate_owner_for_root_reselection_parts(e.id, e.actor_tasks, *c, axis);
  if (!candidate) qel_core::fatal_stop(GRAPH);
  if (candidate->has_value() != odd_parity) {
    qel_core::fatal_stop("assertion failed: published candidate suffix and live Secondary lease must agree");
  }
  // The cue is told whether Secondary holds a task, since both parities give a valid graph.
  auto cue = attract_attention::issue_attract_attention_cue_owner_for_root_reselection_parts(
      e.id, e.actor_tasks, metadata, *c, axis, e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary).has_value(),
      position_raw);
  if (!cue || !attract_attention::validate_cue_owner(*cue, e, metadata)) qel_core::fatal_stop(CUE);
  return {*candidate, *cue};
}

// Checks the selection without changing the entity and yields what the transaction needs,
// including the base speed.
std::expected<AttractAttentionPreflight, AttractAttentionPreflightError> preflight_selected_attract_attention(
    const entity::Entity& e, const ordinary_type9_initial_selection::OrdinaryType9InitialSelection& selection,
    const entity::EntityTypeRuntimeMetadata& metadata) {
  using K = AttractAttentionPreflightErrorKind;
  const auto* program = entity_behavior::behavior_program(attract_attention::ATTRACT_CLASS);
  const entity_behavior::BehaviorProgram* chosen = selection.selected.selection.program;
  // The null checks come first because the programs are compared by value, not by address.
  if (selection.kind != ordinary_type9_initial_selection::OrdinaryType9InitializerKind::AttractAttention ||
      chosen == nullptr || program == nullptr || *chosen != *program) {
    return std::unexpected(AttractAttentionPreflightError{K::SelectedInitializerNotCanonicalAttractAttention, {}});
  }
  auto selected = ordinary_type9_selected_initializer::preflight_fresh_level1_type9_selected_initializer(e, selection, metadata);
  if (!selected) return std::unexpected(AttractAttentionPreflightError{K::EntityPreflight, selected.error()});
  // The entity preflight above has already accepted this metadata, so a missing descriptor here
  // breaks an internal rule and stops the program instead of returning an error.
  const auto* descriptor = metadata.propulsion.known_value();
  if (descriptor == nullptr || !*descriptor) {
    qel_core::fatal_stop(
        "internal error: entered unreachable code: common exact-metadata preflight retained Type-9 Sub-A descriptor");
  }
  return AttractAttentionPreflight{std::move(*selected), static_cast<std::int16_t>((*descriptor)->target_speed_base_raw)};
}

// Changes the person from calling for attention to following a route to the requested target. It
// cannot refuse: it finishes or stops the program.
AttractAttentionTargetExecutionOutcome execute_attract_attention_target_setup(
    entity::ActorTasks& tasks, entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>& sub_a,
    entity_collision_state::RetailOptional<actor_animation::ActorAnimationController>& animation,
    const AttractAttentionTargetRequest& request, qel_formats::world_random::WorldRandom& random) {
  actor_animation::ActorAnimationController* controller = controller_of(animation);
  actor_animation::ActorAnimationController no_controller;
  const actor_task_dispatcher::ResetAnimationOnCueRetirement reset{controller != nullptr ? *controller : no_controller};
  // The candidate and cue slots are emptied before the route goes in, so neither task runs beside
  // it.
  tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary, reset);
  tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary, reset);
  const std::uint32_t s = random.next();
  // The speed that is applied comes from the request alone. The random word serves only the
  // derived speed handed back as evidence, yet the draw still moves the generator on.
  const std::int32_t final_speed = attract_attention::final_target_speed(request.target_speed_raw);
  set_sub_a_target_speed(sub_a, final_speed);
  SharedTargetRouteTaskState route;
  route.lifetime = SharedTargetRouteLifetime::fixed(attract_attention::TARGET_ROUTE_LIFETIME_MS);
  // The route tracks the target by its handle and also starts with the target's position as given
  // in the request.
  route.private_state.tracked_entity_handle = request.target_id;
  route.private_state.direction = 1;
  route.private_state.reversal_timer_ms = 0;
  route.private_state.target_position_raw = wander_near_location::unpack_position_words(request.target_position_raw);
  route.elapsed_ms = 0;
  tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, ActorTaskRuntime::make<F::AttractAttentionTargetRoute>(route),
                                         reset);
  return {{s >> 16, attract_attention::derived_target_speed(request.target_speed_raw, static_cast<std::uint16_t>(s >> 16))},
          final_speed};
}

}  // namespace qel_game::ordinary_type9_attract_attention_initializer
