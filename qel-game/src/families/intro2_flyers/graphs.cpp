/*
 * Decides whether a flyer's behaviour context and its three task slots together form a known
 * graph, and builds the adoption from that answer. `flyer_graph_context` comes first in each
 * common graph check: once it returns a context, the program and the audited style are known to
 * exist, and the later tests rely on that. The small slot tests differ in how they treat a task
 * whose wrapper or state is gone, so they cannot be swapped freely. Nothing here changes the
 * entity, so a check can be repeated at a completed boundary.
 */
#include "qel_game/families/intro2_flyers/graphs.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/families/intro2_flyers/identity.hpp"
#include "qel_game/families/intro2_flyers/type14.hpp"
#include "qel_game/families/intro2_flyers/type41.hpp"

namespace qel_game::intro2_flyers {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorContextRuntime;

// Context word A: the player craft flies with the peer craft's choice list.
bool flyer_craft_word_matches(const entity::Entity& e, const BehaviorContextRuntime& context) {
  // A source that is not known fails the match; it is not taken for the type's default list.
  const auto* source = context.choice_list_source.known_value();
  if (source == nullptr) return false;
  const auto expected = e.entity_type == PLAYER_CRAFT_TYPE
                            ? entity_behavior::BehaviorChoiceListSource::record(PEER_CRAFT_TYPE)
                            : entity_behavior::BehaviorChoiceListSource::type_default();
  return *source == expected;
}

const actor_task_dispatcher::ActorTaskRuntime* flyer_slot_state(const entity::Entity& e, ActorTaskSlot slot) {
  return e.actor_tasks.state_in_slot(slot);
}

// Dereferences the audited style without a test, so call it only on a context that
// `flyer_graph_context` returned.
bool flyer_style_variant_is(const BehaviorContextRuntime& context, std::uint8_t variant) {
  return context.active_style.audited()->variant == variant;
}

}  // namespace

const BehaviorContextRuntime* flyer_graph_context(const entity::Entity& e, const FlyerBody* body,
                                                  FlyerIdentity identity) {
  // `Authenticated` skips the identity check alone; the context, program and style are still
  // tested below.
  if (identity != FlyerIdentity::Authenticated && !flyer_identity_authenticates(e, body)) return nullptr;
  const auto* known = e.behavior_context.known_value();
  // Two separate failures: the context is not known, or it is known and there is none.
  if (known == nullptr || !known->has_value()) return nullptr;
  const BehaviorContextRuntime& context = **known;
  if (context.descriptor.program() == nullptr || context.active_style.audited() == nullptr) return nullptr;
  return &context;
}

// The class must agree in two places, the program and the audited style's own class id, so the
// right program in a style of another class fails. An equal copy of the catalogued program is
// accepted, and a class id without a catalogue entry gives false.
bool flyer_runs_class(const BehaviorContextRuntime& context, std::uint32_t class_id, std::uint32_t style) {
  const entity_behavior::BehaviorProgram* catalogued = entity_behavior::behavior_program(class_id);
  const entity_behavior::BehaviorProgram* program = context.descriptor.program();
  // The catalogue's own record needs no field-by-field comparison.
  return catalogued != nullptr && program != nullptr && (program == catalogued || *program == *catalogued) &&
         flyer_runs_style(context, style) && context.active_style.audited()->class_id == class_id;
}

bool flyer_runs_style(const BehaviorContextRuntime& context, std::uint32_t style) {
  const auto* audited = context.active_style.audited();
  return audited != nullptr && audited->frame_address == style;
}

bool flyer_chooses_own_list(const BehaviorContextRuntime& context) {
  const auto* source = context.choice_list_source.known_value();
  return source != nullptr && *source == entity_behavior::BehaviorChoiceListSource::type_default();
}

// Tests neither the flyer's identity nor its slots, so a caller needing those must check them
// itself. An empty `runs` gives false.
bool flyer_own_context_runs_one_of(const entity::Entity& e, std::uint32_t type,
                                   std::initializer_list<FlyerClassStyle> runs) {
  if (e.entity_type != type) return false;
  const auto* known = e.behavior_context.known_value();
  if (known == nullptr || !known->has_value()) return false;
  const BehaviorContextRuntime& c = **known;
  if (c.descriptor.program() == nullptr || c.active_style.audited() == nullptr || !flyer_chooses_own_list(c)) {
    return false;
  }
  return std::ranges::any_of(runs, [&](const FlyerClassStyle& r) { return flyer_runs_class(c, r.class_id, r.style); });
}

bool flyer_slot_holds(const entity::Entity& e, ActorTaskSlot slot, ActorTaskRuntimeFamily family) {
  const auto* state = flyer_slot_state(e, slot);
  return state != nullptr && state->family() == family;
}

bool flyer_slot_empty(const entity::Entity& e, ActorTaskSlot slot) { return !e.actor_tasks.task_in_slot(slot); }

// A task id whose wrapper is missing or dead gives false. For a slot naming task 7 with no wrapper
// 7, `flyer_slot_empty` and this are both false, while `flyer_slot_stateless` is true.
bool flyer_slot_empty_or_hollow(const entity::Entity& e, ActorTaskSlot slot) {
  const auto id = e.actor_tasks.task_in_slot(slot);
  if (!id) return true;
  const auto* wrapper = e.actor_tasks.wrappers().find(*id);
  return wrapper != nullptr && wrapper->flags.alive && !wrapper->state;
}

bool flyer_slot_stateless(const entity::Entity& e, ActorTaskSlot slot) { return flyer_slot_state(e, slot) == nullptr; }

const actor_task_owner::ActorTaskWrapper<actor_task_dispatcher::ActorTaskRuntime>* flyer_visitable_wrapper(
    const entity::Entity& e, ActorTaskSlot slot) {
  const auto id = e.actor_tasks.task_in_slot(slot);
  const auto* wrapper = id ? e.actor_tasks.wrappers().find(*id) : nullptr;
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) return nullptr;
  return wrapper;
}


std::optional<std::uint32_t> flyer_context_target(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  if (known == nullptr || !known->has_value()) return std::nullopt;
  const auto* target = (*known)->target_handle_at_0x08.known_value();
  if (target == nullptr) return std::nullopt;
  return *target;
}

bool intro2_flyer_aimless_graph_authenticates(const entity::Entity& e, const FlyerBody* body,
                                              FlyerIdentity identity) {
  const BehaviorContextRuntime* c = flyer_graph_context(e, body, identity);
  if (c == nullptr) return false;
  // The secondary slot may keep a live wrapper without its state, but the tertiary must name no
  // task. The own-list test makes no exception for the player craft, unlike the acquiring and
  // pursuing checks.
  return flyer_runs_class(*c, entity_behavior::behavior_class::MOVE_ABOUT_AIMLESSLY, AIMLESS_STYLE) &&
         flyer_chooses_own_list(*c) &&
         flyer_wrappers_live(e) && flyer_slot_holds(e, ActorTaskSlot::Primary, ActorTaskRuntimeFamily::SharedRetarget) &&
         flyer_slot_empty_or_hollow(e, ActorTaskSlot::Secondary) && flyer_slot_empty(e, ActorTaskSlot::Tertiary);
}

bool intro2_flyer_acquiring_graph_authenticates(const entity::Entity& e, const FlyerBody* body,
                                              FlyerIdentity identity) {
  const BehaviorContextRuntime* c = flyer_graph_context(e, body, identity);
  if (c == nullptr) return false;
  // Acquiring and pursuing run the same class; style and variant tell them apart, 0 here and 1 for
  // pursuing.
  return flyer_runs_class(*c, entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET, ACQUIRING_STYLE) &&
         flyer_style_variant_is(*c, 0) && flyer_craft_word_matches(e, *c) && flyer_wrappers_live(e) &&
         flyer_slot_holds(e, ActorTaskSlot::Primary, ActorTaskRuntimeFamily::SharedRetarget) &&
         flyer_slot_holds(e, ActorTaskSlot::Secondary, ActorTaskRuntimeFamily::TargetAcquisition) &&
         flyer_slot_empty(e, ActorTaskSlot::Tertiary);
}

bool intro2_flyer_pursuing_graph_authenticates(const entity::Entity& e, const FlyerBody* body,
                                              FlyerIdentity identity) {
  const BehaviorContextRuntime* c = flyer_graph_context(e, body, identity);
  if (c == nullptr) return false;
  const std::optional<std::uint32_t> target = flyer_context_target(e);
  if (!target || !flyer_runs_class(*c, entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET, PURSUING_STYLE) ||
      !flyer_style_variant_is(*c, 1) || !flyer_craft_word_matches(e, *c) || !flyer_wrappers_live(e)) {
    return false;
  }
  // Either state may be null, so each is tested before its family is asked for.
  const auto* primary = flyer_slot_state(e, ActorTaskSlot::Primary);
  const auto* tertiary = flyer_slot_state(e, ActorTaskSlot::Tertiary);
  const auto* chase = primary != nullptr ? primary->get_if<ActorTaskRuntimeFamily::ChaseTarget>() : nullptr;
  const auto* aim = tertiary != nullptr ? tertiary->get_if<ActorTaskRuntimeFamily::AimAndFire>() : nullptr;
  // Context, chase and aim must name the same target. If the context and the chase name 12 but the
  // aim tracks 9, the graph is refused.
  return chase != nullptr && chase->private_state.tracked_entity_handle == *target &&
         flyer_slot_empty_or_hollow(e, ActorTaskSlot::Secondary) && aim != nullptr &&
         aim->private_state.mover_prefix.tracked_entity_handle == *target;
}

std::expected<FlyerAdoption, FlyerAdoptionRefused> adopt_published(const entity::Entity& e, const FlyerBody* body) {
  // The first match ends the search, and which graph matched is not recorded. Each common check
  // runs here with its default `Unchecked`, so it authenticates the identity itself.
  const bool known_graph =
      intro2_flyer_acquiring_graph_authenticates(e, body) || intro2_flyer_pursuing_graph_authenticates(e, body) ||
      intro2_flyer_aimless_graph_authenticates(e, body) || type14::defecate_graph_authenticates(e, body) ||
      type14::flocking_graph_authenticates(e, body) || type14::route_graph_authenticates(e, body) ||
      type41::wander_graph_authenticates(e, body) || type41::acquiring_graph_authenticates(e, body) ||
      type41::fleeing_graph_authenticates(e, body) || type41::dying_graph_authenticates(e, body);
  if (!known_graph) return std::unexpected(FlyerAdoptionRefused{e.id});
  // Must come before the provenance is read through `body`. A recognised graph without a body
  // breaks an invariant, so it stops the program where an unknown graph is merely refused.
  if (body == nullptr) qel_core::fatal_stop("an adopted flyer carries its birth provenance");
  return FlyerAdoption{.entity_id = e.id, .birth_provenance = body->birth.provenance};
}

bool matches_completed_entity(const FlyerAdoption& owner, bool parked, const entity::Entity& e,
                              const FlyerBody* body) {
  if (parked) return false;
  const auto again = adopt_published(e, body);
  // Compares the adoption, not the graph: a flyer that went from acquiring to pursuing still
  // matches while its id and birth provenance are the same.
  if (!again || *again != owner) return false;
  // Empty slots pass, and so does a live wrapper without its state, since the state is not tested
  // here. One missing, dead or in-callback wrapper fails the whole flyer.
  for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    const auto id = e.actor_tasks.task_in_slot(slot);
    if (!id) continue;
    const auto* wrapper = e.actor_tasks.wrappers().find(*id);
    if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback) return false;
  }
  return true;
}

}  // namespace qel_game::intro2_flyers
