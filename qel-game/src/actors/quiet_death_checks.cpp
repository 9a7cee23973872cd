/*
 * Decides whether an actor's tasks, behaviour context and birth source are in the exact condition
 * that a quiet death expects, and works out the pair state authored for a spawned actor. The
 * functions only read their arguments: they answer with a flag, a small code or a newly built
 * context, and an empty result means refusal. The task checks share the slot helpers at the top.
 * The behaviour checks compare a live context with a program entry, and two of them return that
 * context reselected to its default style.
 */
#include "qel_game/actors/quiet_death_checks.hpp"

#include <algorithm>

#include "qel_core/one_of.hpp"

namespace qel_game::entity {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using actor_task_owner::ActorTaskWrapper;
using entity_behavior::BehaviorStyle;

// Null covers both an empty slot and an id for which the owner has no wrapper.
const ActorTaskWrapper<ActorTaskRuntime>* quiet_wrapper_in_slot(const ActorTasks& tasks, ActorTaskSlot slot) {
  const auto id = tasks.task_in_slot(slot);
  return id ? tasks.wrappers().find(*id) : nullptr;
}

// A slot whose task is still held by the owner must have had it taken out.
bool quiet_held_task_taken(const ActorTasks& tasks, ActorTaskSlot slot) {
  // An empty slot passes as well; only a wrapper that still has its state fails.
  const auto* wrapper = quiet_wrapper_in_slot(tasks, slot);
  return wrapper == nullptr || !wrapper->state.has_value();
}

bool quiet_side_tasks_taken(const ActorTasks& tasks) {
  return quiet_held_task_taken(tasks, ActorTaskSlot::Secondary) && quiet_held_task_taken(tasks, ActorTaskSlot::Tertiary);
}

// False for a wrapper whose state was taken out, so a caller needs no separate test for that.
bool quiet_is_wander(const ActorTaskWrapper<ActorTaskRuntime>& wrapper) {
  return wrapper.state && wrapper.state->family() == ActorTaskRuntimeFamily::OrdinaryType9Wander;
}

// Folds "unknown" and "known to be absent" into null. The pointer leads into the argument and is
// good only as long as that context lives and is not replaced.
const BehaviorContextRuntime* quiet_present_context(const RetailOptional<BehaviorContextRuntime>& context) {
  const auto* known = context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

std::optional<std::uint32_t> quiet_callback_of(const BehaviorStyle& style, CatalogueCallback which) {
  switch (which) {
    case CatalogueCallback::First: return style.pair_contact_callback_address;
    case CatalogueCallback::Second: return style.impact_callback_address;
    case CatalogueCallback::Third: return style.death_callback_address;
  }
  // Reached only by a value outside the three enumerators.
  return std::nullopt;
}

const BehaviorProgram* quiet_table_entry(std::span<const BehaviorProgram> table, std::uint8_t key) {
  // The tables are sorted by their key byte.
  const auto it = std::lower_bound(table.begin(), table.end(), key,
                                   [](const BehaviorProgram& p, std::uint8_t k) { return p.class_id < k; });
  // The search stops at the first key not below the wanted one, so a missing key lands on a larger
  // entry or the end. With keys 3 and 7, looking for 5 finds 7 and the equality test turns that
  // into null.
  return it != table.end() && it->class_id == key ? &*it : nullptr;
}

constexpr std::uint32_t FACTORY_PROGRAM_CLASS = 39;
constexpr std::uint32_t FACTORY_STYLE_IDENTITY = 0x4C9558;
constexpr std::uint32_t FACTORY_PAIR_CALLBACK = 0x425850;
constexpr std::uint32_t BASE_FACTORY_PROGRESSION_DEATH = 0x419750;
constexpr std::uint32_t STATIONARY_STYLE_IDENTITY = 0x4C7468;

}  // namespace

// Stricter than the two checks below: the side slots must be empty, and a wrapper whose task was
// merely taken out is not enough. Primary must hold a living task of one of two families that is
// not inside its callback.
bool native_class0_quiet_death_tasks_are_locally_releasable(const ActorTasks& tasks) {
  if (tasks.task_in_slot(ActorTaskSlot::Secondary) || tasks.task_in_slot(ActorTaskSlot::Tertiary)) return false;
  const auto* primary = quiet_wrapper_in_slot(tasks, ActorTaskSlot::Primary);
  if (primary == nullptr || !primary->state || !primary->flags.alive || primary->flags.in_callback) return false;
  const ActorTaskRuntimeFamily family = primary->state->family();
  return family == ActorTaskRuntimeFamily::Class0Timer || family == ActorTaskRuntimeFamily::DieWhenMoved;
}

// The Primary task must still be held here, unlike in the level-one check, where a missing one is
// accepted.
bool native_type62_quiet_death_tasks_are_locally_releasable(const ActorTasks& tasks) {
  if (!quiet_side_tasks_taken(tasks)) return false;
  const auto* primary = quiet_wrapper_in_slot(tasks, ActorTaskSlot::Primary);
  return primary != nullptr && quiet_is_wander(*primary);
}

bool fresh_level_one_quiet_death_tasks_are_locally_releasable(const ActorTasks& tasks, bool finished) {
  if (!quiet_side_tasks_taken(tasks)) return false;
  const auto* primary = quiet_wrapper_in_slot(tasks, ActorTaskSlot::Primary);
  if (primary == nullptr || !primary->state) return true;  // no Primary task, or one taken out
  // `finished` counts only while a Primary task is still held, and a held task of another family
  // is refused even when finished is true.
  return quiet_is_wander(*primary) && finished;
}

// Program descriptors must be equal as a whole, while the styles are compared by frame address,
// class, variant and the three callbacks. Other differences between the styles are tolerated.
// `absent` optionally names a callback that must be missing.
bool context_matches_catalogue_entry(const RetailOptional<BehaviorContextRuntime>& context,
                                     const BehaviorProgram& entry, std::optional<CatalogueCallback> absent) {
  const BehaviorContextRuntime* c = quiet_present_context(context);
  if (c == nullptr) return false;
  const BehaviorProgram* program = c->descriptor.program();
  if (program == nullptr || !(*program == entry)) return false;
  const BehaviorStyle* style = c->active_style.audited();  // the fallback style has no known tag
  if (style == nullptr) return false;
  const BehaviorStyle& expected = entry.initial_style;
  if (style->frame_address != expected.frame_address || style->class_id != expected.class_id ||
      style->variant != expected.variant) {
    return false;
  }
  // The optionals are compared directly, so a callback present on one side and missing on the
  // other is a mismatch.
  for (CatalogueCallback which : {CatalogueCallback::First, CatalogueCallback::Second, CatalogueCallback::Third}) {
    if (quiet_callback_of(*style, which) != quiet_callback_of(expected, which)) return false;
  }
  // The loop above would accept the same callback on both sides; naming it in `absent` demands
  // that there is none.
  return !absent || (!quiet_callback_of(*style, *absent) && !quiet_callback_of(expected, *absent));
}

// Answers 0 for type 0, 1 for type 6 and 2 for everything else. Code 2 thus covers a missing table
// entry, a context that differs and a matching context of any other type, and a caller cannot tell
// these apart.
std::uint8_t authenticate_fresh_level_one_quiet_death_behavior(const RetailOptional<BehaviorContextRuntime>& context,
                                                               std::uint8_t type_byte,
                                                               std::span<const BehaviorProgram> table) {
  const BehaviorProgram* entry = quiet_table_entry(table, type_byte);
  if (entry == nullptr || !context_matches_catalogue_entry(context, *entry, CatalogueCallback::Second)) return 2;
  if (type_byte == 0) return 0;
  return type_byte == 6 ? 1 : 2;
}

std::optional<BehaviorContextRuntime> authenticate_fresh_level_one_type66_context(
    const RetailOptional<BehaviorContextRuntime>& context) {
  const BehaviorContextRuntime* c = quiet_present_context(context);
  if (c == nullptr) return std::nullopt;
  const BehaviorProgram* program = c->descriptor.program();
  // The entry is looked up and checked for null before the comparison, so a missing entry refuses
  // instead of being dereferenced.
  const BehaviorProgram* factory = entity_behavior::behavior_program(FACTORY_PROGRAM_CLASS);
  if (program == nullptr || factory == nullptr || !(*program == *factory)) return std::nullopt;
  const BehaviorStyle* style = c->active_style.audited();
  // The raw style index must be even, in addition to the style being an audited one.
  if (style == nullptr || c->style_table_index_raw_at_0x10 % 2 != 0) return std::nullopt;
  if (style->class_id != FACTORY_PROGRAM_CLASS || style->frame_address != FACTORY_STYLE_IDENTITY) return std::nullopt;
  // The pair-contact and death callbacks must be these exact addresses, and the impact callback
  // must be missing.
  if (style->pair_contact_callback_address != FACTORY_PAIR_CALLBACK || style->impact_callback_address ||
      style->death_callback_address != BASE_FACTORY_PROGRESSION_DEATH) {
    return std::nullopt;
  }
  // Builds a new context from the accepted one with the program's initial style and index; the
  // argument is const and stays as it was.
  return BehaviorContextRuntime::reselect_named_type_default(*c, *factory, factory->initial_style_table_index_raw,
                                                             factory->initial_style);
}

std::optional<BehaviorContextRuntime> authenticate_fresh_level_one_type54_context(
    const RetailOptional<BehaviorContextRuntime>& context, std::uint32_t entity_type) {
  // Only the low byte selects the program, so types 54 and 310 (0x136) look up the same entry,
  // 0x36.
  const BehaviorProgram* entry = entity_behavior::behavior_program(entity_type & 0xFF);
  if (entry == nullptr || !context_matches_catalogue_entry(context, *entry, std::nullopt)) return std::nullopt;
  // The match above has already established that the context is known and present and that its
  // style is audited, so these dereferences cannot meet null.
  const BehaviorContextRuntime& c = **context.known_value();
  const BehaviorStyle* style = c.active_style.audited();
  if (style->frame_address != STATIONARY_STYLE_IDENTITY && entity_type == 0) return std::nullopt;
  return BehaviorContextRuntime::reselect_audited_type_default(c, *entry, entry->initial_style_table_index_raw,
                                                               entry->initial_style);
}

// The whole list is scanned even after a hit, because an id that occurs twice must be refused. The
// one entity left must be live, of an accepted type, and carry a birth source equal to the one
// given, not merely the same id.
bool live_type66_matches_factory_birth_source(std::span<const Entity> entities,
                                              const std::optional<FactoryBirthSource>& source) {
  if (!source) return false;
  const Entity* found = nullptr;
  for (const Entity& e : entities) {
    if (e.id != source->entity_id) continue;
    if (found != nullptr) return false;  // a second entity with the id
    found = &e;
  }
  return found != nullptr && found->live == 1 && qel_core::one_of(found->entity_type, {66u, 82u, 125u}) &&
         found->base_factory_birth_source == source;
}

// Tries the special first-world records one after another and falls back to a choice by entity
// type alone. Each result starts from the neutral state, whose pose words are the second and third
// input words, and overrides a few fields.
AuthoredPairState audited_first_world_authored_pair_state(const AuthoredPairInput& in) {
  AuthoredPairState neutral;
  neutral.pose_words = {in.words[1], in.words[2]};
  // The modifier kind follows from the callback: 2 when one is given, 1 when not. Pose words are
  // inherited from neutral.
  const auto paired = [&](std::uint8_t stage, std::optional<std::uint32_t> modifier = std::nullopt) {
    AuthoredPairState s = neutral;
    s.pair_mode = 2;
    s.pair_class = stage;
    s.flags = 1;
    s.callback_identity = modifier;
    s.modifier_kind = modifier ? 2 : 1;
    return s;
  };
  // The fallback by type: three types stay neutral, four get a callback of their own, and any
  // other type is plainly paired at class 3.
  const auto generic = [&]() -> AuthoredPairState {
    switch (in.entity_type) {
      case 6:
      case 66:
      case 67: return neutral;
      case 46: return paired(3, 0x4484A0);
      case 73:
      case 109: return paired(3, 0x416820);
      case 110: return paired(3, 0x421910);
      default: return paired(3);
    }
  };
  if (!in.first_world) return generic();

  const bool dying_known = !in.dying_state_unknown;
  // A record is clean when its dying state is known to be 0 and all three words are 0. An unknown
  // dying state is never clean, whatever value the field holds.
  const bool clean = dying_known && in.dying_state == 0 && in.words == std::array<std::uint16_t, 3>{};
  const auto model_is = [&](std::uint16_t id) { return in.model == id; };
  const std::uint64_t kind = in.spawn_kind;
  constexpr std::uint64_t TYPE9_KINDS = 0x41C600;  // spawn kinds 9, 10, 14, 15, 16 and 22

  // The bound comes first because shifting a 64-bit value by 64 or more is undefined. Kind 14
  // shifts the mask to 0x107, whose low bit is 1, so it is listed; kind 11 gives an even number
  // and is not.
  if (kind < 64 && (TYPE9_KINDS >> kind & 1) != 0 && in.entity_type == 9 && clean && model_is(558)) {
    AuthoredPairState s = neutral;
    s.pair_class = 1;
    s.pose_words = {0, 0};
    return s;
  }
  // Unlike the type 9 case this does not ask for a clean record, so non-zero pose words are passed
  // through.
  if (kind >= 17 && kind <= 20 && in.entity_type == 17 && model_is(256)) {
    AuthoredPairState s = neutral;
    s.pair_class = 1;
    s.flags = 1;
    return s;
  }
  // Same class 3 as the fallback would give type 47, but pair mode and modifier kind keep their
  // neutral values.
  if (kind >= 11 && kind <= 13 && in.entity_type == 47 && model_is(302)) {
    AuthoredPairState s = neutral;
    s.pair_class = 3;
    s.flags = 1;
    return s;
  }
  // The stationary records of kinds 5 and 8 lose their third word; only
  // the clean record with its own model keeps the neutral state.
  const auto stationary = [&](std::uint16_t own_model) {
    // A clean record has zero words already, so the zeroing shows in the paired branch: words {0,
    // 5, 9} give pose words {5, 0}.
    AuthoredPairState s = clean && model_is(own_model) ? neutral : paired(3);
    s.pose_words[1] = 0;
    return s;
  };
  // When the model or dying-state condition fails, the record falls through to generic(), which
  // still pairs type 68 at class 3 but keeps its third word.
  if (kind == 5 && in.entity_type == 68 && in.model && dying_known) return stationary(81);
  if (kind == 8 && in.entity_type == 54 && in.model && dying_known) return stationary(560);
  if (kind == 23 && in.entity_type == 66 && in.model && dying_known) {
    AuthoredPairState s = neutral;
    if (clean && model_is(227)) s.pose_words[1] = 0;
    return s;
  }
  // Also reached by first-world records whose kind, type or model fits none of the cases above.
  return generic();
}

}  // namespace qel_game::entity
