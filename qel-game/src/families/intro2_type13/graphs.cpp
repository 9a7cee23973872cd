/*
 * Decides from a gunner's behaviour context and its three task slots which task graph it carries,
 * and builds the scheduler owner for it. Small readers take values that may be unknown or absent
 * and count those as no match; the authenticate functions combine them into number codes, and the
 * graph predicates turn the codes into yes or no. The codes have no common scale: 2 accepts the
 * aimless and pursuing graphs but rejects the B6C0 one, so a caller must compare with the exact
 * number. Nothing here changes the entity.
 */
#include "qel_game/families/intro2_type13/graphs.hpp"

#include "qel_game/families/intro2_type13/live.hpp"

namespace qel_game::intro2_type13 {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorContextRuntime;
namespace bc = entity_behavior::behavior_class;

const BehaviorContextRuntime* context_of(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && known->has_value() ? &**known : nullptr;
}

// Compares the programs by content. A missing program on either side is a mismatch, so two missing
// ones do not count as equal.
bool runs_class(const BehaviorContextRuntime& c, std::uint32_t class_id) {
  const auto* program = c.descriptor.program();
  const auto* catalogued = entity_behavior::behavior_program(class_id);
  return program != nullptr && catalogued != nullptr && *program == *catalogued;
}

bool auxiliary_is(const BehaviorContextRuntime& c, std::uint32_t word) {
  const auto* aux = c.auxiliary_word_at_0x0c.known_value();
  return aux != nullptr && *aux == word;
}

// A style without an audited entry matches nothing here, not even FALLBACK_STYLE, whereas
// active_style reports the fallback for it.
bool style_is(const BehaviorContextRuntime& c, std::uint32_t style) {
  const auto* audited = c.active_style.audited();
  return audited != nullptr && audited->frame_address == style;
}

// The slot's state, when its task id is in the map and its wrapper holds one.
const ActorTaskRuntime* slot_state(const entity::Entity& e, ActorTaskSlot slot) {
  // Null has three causes: no task in the slot, no wrapper for its id, or a wrapper without state.
  const auto id = e.actor_tasks.task_in_slot(slot);
  const auto* w = id ? e.actor_tasks.wrappers().find(*id) : nullptr;
  return w != nullptr && w->state ? &*w->state : nullptr;
}

// A slot whose wrapper is still in the map but holds no state also passes, so this does not prove
// the slot empty.
bool holds_no_state(const entity::Entity& e, ActorTaskSlot slot) { return slot_state(e, slot) == nullptr; }

// Here a missing wrapper fails, unlike in holds_no_state: the task must exist, be alive and be
// outside its callback.
bool wrapper_at_rest(const entity::Entity& e, ActorTaskSlot slot) {
  const auto id = e.actor_tasks.task_in_slot(slot);
  const auto* w = id ? e.actor_tasks.wrappers().find(*id) : nullptr;
  return w != nullptr && w->flags.alive && !w->flags.in_callback;
}

bool retarget_with_lifetime(const entity::Entity& e, std::uint32_t lifetime_ms) {
  const auto* s = slot_state(e, ActorTaskSlot::Primary);
  const auto* r = s != nullptr ? s->get_if<ActorTaskRuntimeFamily::SharedRetarget>() : nullptr;
  return r != nullptr && r->lifetime_ms == lifetime_ms;
}

}  // namespace

std::optional<std::uint32_t> context_target(const entity::Entity& e) {
  const BehaviorContextRuntime* c = context_of(e);
  if (c == nullptr) return std::nullopt;
  const auto* target = c->target_handle_at_0x08.known_value();
  if (target == nullptr || !target->has_value()) return std::nullopt;
  return **target;
}

std::optional<std::uint32_t> active_style(const entity::Entity& e) {
  const BehaviorContextRuntime* c = context_of(e);
  if (c == nullptr) return std::nullopt;
  const auto* audited = c->active_style.audited();
  return audited != nullptr ? audited->frame_address : FALLBACK_STYLE;
}

std::uint32_t authenticate_published_type13_class5_aimless_tasks(const entity::Entity& e) {
  const bool ok = retarget_with_lifetime(e, AIMLESS_LIFETIME_MS) && holds_no_state(e, ActorTaskSlot::Secondary) &&
                  holds_no_state(e, ActorTaskSlot::Tertiary);
  return ok ? 2 : 1;
}

std::uint32_t authenticate_published_type13_class7_b6c0_tasks(const entity::Entity& e) {
  const auto* s = slot_state(e, ActorTaskSlot::Secondary);
  const auto* search = s != nullptr ? s->get_if<ActorTaskRuntimeFamily::TargetAcquisition>() : nullptr;
  // Radius, filter and override must all match exactly; a search with other settings belongs to no
  // graph known here.
  if (search == nullptr || search->radius != SEARCH_RADIUS || search->filter != SEARCH_FILTER ||
      search->constructor_filter_override_raw != 0) {
    return 2;
  }
  if (!retarget_with_lifetime(e, ACQUIRING_LIFETIME_MS)) return 2;
  return holds_no_state(e, ActorTaskSlot::Tertiary) ? 3 : 2;
}

std::uint32_t authenticate_published_type13_class7_pursuing_graph(const entity::Entity& e) {
  if (e.entity_type != TYPE13) return 0;
  const BehaviorContextRuntime* c = context_of(e);
  const std::optional<std::uint32_t> target = context_target(e);
  // The target is required: a gunner with the right class and style but no target is rejected with
  // 1.
  if (c == nullptr || !target || !runs_class(*c, bc::SEARCH_AND_ATTACK_TARGET) || !style_is(*c, PURSUING_STYLE)) {
    return 1;
  }
  const auto* source = c->choice_list_source.known_value();
  if (source == nullptr || *source != entity_behavior::BehaviorChoiceListSource::type_default()) return 1;
  const auto* p = slot_state(e, ActorTaskSlot::Primary);
  const auto* chase = p != nullptr ? p->get_if<ActorTaskRuntimeFamily::ChaseTarget>() : nullptr;
  // The chase and the aim must both follow the context's own target: with a context target of 41,
  // a chase after 42 gives 1.
  if (chase == nullptr || chase->private_state.tracked_entity_handle != *target) return 1;
  const auto* t = slot_state(e, ActorTaskSlot::Tertiary);
  const auto* aim = t != nullptr ? t->get_if<ActorTaskRuntimeFamily::AimAndFire>() : nullptr;
  if (aim == nullptr || aim->private_state.mover_prefix.tracked_entity_handle != *target ||
      aim->private_state.optional_sound_id_raw != 0 || aim->private_state.sound_period_us_raw != 0) {
    return 1;
  }
  return holds_no_state(e, ActorTaskSlot::Secondary) ? 2 : 1;
}

std::uint32_t authenticate_published_type13_class7_b6c0_graph(const entity::Entity& e) {
  if (e.entity_type != TYPE13) return 1;
  const BehaviorContextRuntime* c = context_of(e);
  // The style is not tested for this graph, while the other two graphs each require their own.
  if (c == nullptr || !runs_class(*c, bc::SEARCH_AND_ATTACK_TARGET) || !auxiliary_is(*c, 0)) return 2;
  return authenticate_published_type13_class7_b6c0_tasks(e);
}

bool aimless_graph_holds(const entity::Entity& e) {
  const BehaviorContextRuntime* c = context_of(e);
  return c != nullptr && runs_class(*c, bc::MOVE_ABOUT_AIMLESSLY) && auxiliary_is(*c, 0) && style_is(*c, AIMLESS_STYLE) &&
         authenticate_published_type13_class5_aimless_tasks(e) == 2;
}

bool b6c0_graph_holds(const entity::Entity& e) { return authenticate_published_type13_class7_b6c0_graph(e) == 3; }

bool pursuing_graph_holds(const entity::Entity& e) { return authenticate_published_type13_class7_pursuing_graph(e) == 2; }

std::optional<Type13PublishedGraph> current_graph(const entity::Entity& e) {
  // At most one of the three can hold, since Primary is a 500 ms retarget, a chase or a 5,000 ms
  // retarget.
  if (b6c0_graph_holds(e)) return Type13PublishedGraph::B6c0;
  if (pursuing_graph_holds(e)) return Type13PublishedGraph::Class7Pursuing;
  if (aimless_graph_holds(e)) return Type13PublishedGraph::Class5Aimless;
  return std::nullopt;
}

std::expected<Intro2Type13SchedulerOwner, Type13AdoptionError> adopt_published(const entity::Entity& e) {
  const auto refused = std::unexpected(Type13AdoptionError{1, e.id});
  // Must come first: the runtime is dereferenced below without a test of its own.
  if (!authenticate_intro2_type13(e)) return refused;
  std::optional<Type13PublishedGraph> graph;
  if (context_of(e) == nullptr) {
    if (pursuing_graph_holds(e)) graph = Type13PublishedGraph::Class7Pursuing;
  } else if (b6c0_graph_holds(e)) {
    graph = Type13PublishedGraph::B6c0;
  } else if (pursuing_graph_holds(e) && wrapper_at_rest(e, ActorTaskSlot::Primary) &&
             wrapper_at_rest(e, ActorTaskSlot::Tertiary)) {
    graph = Type13PublishedGraph::Class7Pursuing;
  } else if (aimless_graph_holds(e)) {
    graph = Type13PublishedGraph::Class5Aimless;
  }
  if (!graph) return refused;
  // A matching graph is not enough; both of these parts must be present as well.
  if (!e.intro2_type13->sub_g || !e.intro2_type13->gkl) return refused;
  Intro2Type13SchedulerOwner owner;
  // The fields not set here keep their defaults, so an adopted owner starts in the Published state
  // with nothing carried over from an earlier owner.
  owner.state = Intro2Type13SchedulerState::Published;
  owner.graph = *graph;
  owner.entity_id = e.id;
  return owner;
}

}  // namespace qel_game::intro2_type13
