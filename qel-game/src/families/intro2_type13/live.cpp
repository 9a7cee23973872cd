/*
 * Gives type-13 gunners a behaviour, at birth or by reselection, by writing a behaviour context,
 * state flags and task slots into the entity. The opening-world and authored births run their own
 * identity checks and meet in publish_birth, which resets the flight runtime, draws a class and
 * installs it. A reselection starts from a plan drawn earlier and replaces a context that must
 * already be there. Both routes end in the same first-task step and the same read-back of the
 * slots. They take numbers from the caller's WorldRandom, so the count and order of draws are part
 * of the result: a birth uses three or four, a plan one, a reselection one or two more.
 */
#include "qel_game/families/intro2_type13/live.hpp"

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/hover.hpp"

namespace qel_game::intro2_type13 {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorContextRuntime;
using entity_behavior::BehaviorProgram;
using PubKind = Intro2Type13PublicationError::Kind;
using SelKind = Type13SelectionError::Kind;
namespace bc = entity_behavior::behavior_class;

// The comparison in choose is strictly greater, so a draw of 0x3FFFFFFF still gives class 5 and
// 0x40000000 is the first to give class 7. That leaves a quarter of the 32-bit range to class 5
// and three quarters to class 7.
constexpr std::uint32_t CLASS7_THRESHOLD = 0x3FFFFFFF;
// Compared with the callback address in the aimless class's catalogue record; here it is a value
// to match, not something called.
constexpr std::uint32_t AIMLESS_CALLBACK = 0x40ACD0;
// Bits 21 and 22 of the state flags, the two that an authored request may choose for itself.
constexpr std::uint32_t SURFACE_BITS = 0x600000;
// Compared with the low, middle and high 16-bit words of the packed position, so the matching low
// 48 bits read 0x28000200B300.
constexpr std::uint32_t OPENING_X = 0xB300, OPENING_Y = 0x0200, OPENING_Z = 0x2800;
// Added to the top byte of a draw, which puts every countdown between 200 and 455.
constexpr std::uint32_t COUNTDOWN_BASE = 200;
// The first oscillator's phase at birth: the first of its cue window, where
// the wings stay held (the gunner's oscillators do not run).
constexpr std::uint8_t WINGS_HELD_PHASE = 97;

// Meant for kinds without a payload: the selection and constructor fields stay at their defaults,
// and debug_text prints the kind name alone.
std::unexpected<Intro2Type13PublicationError> refuse(PubKind kind) {
  return std::unexpected(Intro2Type13PublicationError::of(kind));
}

// One differing slot is enough to fail, even when the active model is right; both the slots and
// the active model must match.
bool models_are_type13(const entity::Entity& e) {
  for (const auto& slot : e.model_slots) {
    if (slot != TYPE13_MODEL) return false;
  }
  return e.active_model == TYPE13_MODEL;
}

// Uses bits 24 to 31 of the draw alone: 0x80000000 gives 200 + 128 = 328. The sum cannot overflow,
// as the byte adds at most 255.
std::uint32_t countdown_of(std::uint32_t r) { return COUNTDOWN_BASE + (r >> 24); }

// One Sub-G reset before a task publication.
Type13SubGResetEvidence reset_sub_g_for_task(Type13SubGRuntime& g, WorldRandom& random) {
  // One draw feeds both the countdown and the evidence. For 0x12345678 the countdown is 200 + 0x12
  // = 218 and the recorded sample is 0x1234. The lift, trim and armed fields set at birth are left
  // as they are.
  const std::uint32_t r = random.next();
  g.countdown = countdown_of(r);
  g.source_word = 0;
  g.task_words = {0u, 0u, 0u};
  return {countdown_of(r), 0, static_cast<std::uint16_t>(r >> 16)};
}

// The target is the entity's own position at the moment of the call, so the task starts with
// nowhere to go. Build it after the entity has been placed; a later move does not change the
// stored words.
SharedRetargetTaskState retarget_here(const entity::Entity& e, std::uint32_t lifetime_ms) {
  SharedRetargetTaskState s;
  s.private_state.tracked_entity_handle = 0;
  s.private_state.direction = 1;
  s.private_state.reversal_timer_ms = 0;
  s.private_state.target_position_raw = type13_raw_words(e);
  s.elapsed_ms = 0;
  s.lifetime_ms = lifetime_ms;
  return s;
}

// Whether the slot holds a live task of that kind.
bool slot_holds(const entity::Entity& e, ActorTaskSlot slot, ActorTaskRuntimeFamily family) {
  const auto id = e.actor_tasks.task_in_slot(slot);
  // An id in the slot proves little by itself. The wrapper must be found, be alive and hold a
  // state before its family is read, and the order of the tests below keeps a null wrapper or
  // empty state from being dereferenced.
  const auto* w = id ? e.actor_tasks.wrappers().find(*id) : nullptr;
  return w != nullptr && w->flags.alive && w->state && w->state->family() == family;
}

// The slot layout that publish_first_tasks must leave behind: a retarget task in Primary, nothing
// in Tertiary, and in Secondary a search task for class 7 or nothing for class 5. An unexpected
// leftover task fails this as surely as a missing one.
bool graph_published(const entity::Entity& e, bool acquiring) {
  if (!slot_holds(e, ActorTaskSlot::Primary, ActorTaskRuntimeFamily::SharedRetarget)) return false;
  if (e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) return false;
  if (acquiring) return slot_holds(e, ActorTaskSlot::Secondary, ActorTaskRuntimeFamily::TargetAcquisition);
  return !e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
}

// The style's state flags: the known mask gains both masks; the value loses
// the clear mask, gains the set mask and is limited to the known mask.
void apply_style_flags(entity::Entity& e, const BehaviorProgram& program) {
  const entity_behavior::StatePolicyBits bits = entity_behavior::initial_behavior_state_policy(program);
  auto& s = e.state_flags;
  // The known mask has to grow before the value is limited to it, or newly set bits would be cut
  // off. With known 1, value 1, set 4 and clear 1, known becomes 5 and the value becomes 4. A bit
  // in both masks ends up set, because setting follows clearing.
  s.known_mask |= bits.set | bits.clear;
  s.value = ((s.value & ~bits.clear) | bits.set) & s.known_mask;
}

// The catalogue record is the class's own, with its initializer arguments 0
// (and the aimless class's own initializer).
std::expected<void, Type13ConstructorError> check_style(const BehaviorProgram& planned) {
  // Looks the class up again and compares whole records, so a program that shares the class id but
  // differs in some other field is refused.
  const BehaviorProgram* own = entity_behavior::behavior_program(planned.class_id);
  if (own == nullptr || !(*own == planned)) return std::unexpected(Type13ConstructorError::UnexpectedSelectedClass);
  // An argument that is not known is refused in the same way as one that is known and not zero.
  const auto* argument = planned.initializer_argument_raw.known_value();
  if (argument == nullptr || *argument != 0) return std::unexpected(Type13ConstructorError::UnexpectedInitializerArgument);
  if (planned.class_id == bc::MOVE_ABOUT_AIMLESSLY && planned.initializer_callback_address != AIMLESS_CALLBACK) {
    return std::unexpected(Type13ConstructorError::UnexpectedInitializerArgument);
  }
  return {};
}

// Step 11 of a (re)publication: the first tasks, each after a Sub-G reset.
Type13SubGResets publish_first_tasks(entity::Entity& e, Type13SubGRuntime& g, bool acquiring, WorldRandom& random,
                                     std::optional<std::uint32_t>* secondary, std::uint32_t* primary) {
  // Callers run their checks first, since this replaces tasks at once. Class 7 costs two draws,
  // for Secondary and then Primary, and class 5 costs one; changing the order would hand different
  // numbers to each reset.
  Type13SubGResets evidence;
  auto& tasks = e.actor_tasks;
  tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  if (acquiring) {
    evidence.push_back(reset_sub_g_for_task(g, random));
    const TargetAcquisitionTaskState search{.radius = SEARCH_RADIUS, .filter = SEARCH_FILTER,
                                            .constructor_filter_override_raw = 0};
    const auto id = tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::TargetAcquisition>(search));
    // A birth passes null for both id outputs. For class 5 this output is not touched, so a
    // reselection's secondary id stays empty.
    if (secondary != nullptr) *secondary = id;
  } else {
    // A gunner that changes from class 7 to class 5 still has its search task here; left in place,
    // it would make graph_published fail.
    tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  }
  // For class 7 this overwrites the countdown written a moment ago, so the runtime keeps the
  // Primary reset's value and the first one survives in the evidence alone.
  evidence.push_back(reset_sub_g_for_task(g, random));
  // The lifetime follows the class, and the target position is read from the entity here, after
  // the reset.
  const auto id = tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>(
                                  retarget_here(e, acquiring ? ACQUIRING_LIFETIME_MS : AIMLESS_LIFETIME_MS)));
  if (primary != nullptr) *primary = id;
  return evidence;
}

std::expected<Type13WeightedSelection, Type13SelectionError> choose(const ecs::EntityTypeRuntimeMetadata& metadata,
                                                                   WorldRandom& random) {
  // The check comes before the draw so that a refused initializer leaves the random stream where
  // it was. It also fixes the order of the two choices, on which the returned choice index relies.
  if (auto checked = authenticate_type13_initializer(metadata); !checked) return std::unexpected(checked.error());
  const std::uint32_t r = random.next();
  const bool class7 = r > CLASS7_THRESHOLD;
  const std::uint32_t class_id = class7 ? bc::SEARCH_AND_ATTACK_TARGET : bc::MOVE_ABOUT_AIMLESSLY;
  const BehaviorProgram* program = entity_behavior::behavior_program(class_id);
  // By now the draw is spent, so this refusal and the next one leave the stream one step further
  // on.
  if (program == nullptr) return std::unexpected(Type13SelectionError{SelKind::UnknownBehaviorClass, class_id});
  if (program->class_id != bc::MOVE_ABOUT_AIMLESSLY && program->class_id != bc::SEARCH_AND_ATTACK_TARGET) {
    return std::unexpected(Type13SelectionError{SelKind::UnexpectedSelectedClass, program->class_id});
  }
  // The index is the position in the initializer's choice list, 0 for aimless and 1 for search. A
  // draw of 0x9ABC1234 gives class 7, index 1 and sample 0x9ABC.
  return Type13WeightedSelection{program, class7 ? 1u : 0u, static_cast<std::uint16_t>(r >> 16)};
}

// Steps 4 to 10 of a birth, after the Sub-G birth reset and the choice.
std::expected<void, Intro2Type13PublicationError> publish_chosen(entity::Entity& e,
                                                                const ecs::EntityTypeRuntimeMetadata& metadata,
                                                                Type13Body& body, const Type13WeightedSelection& plan,
                                                                WorldRandom& random) {
  using CE = Type13ConstructorError;
  const auto fail = [](CE error, std::uint32_t detail = 0) {
    return std::unexpected(Intro2Type13PublicationError::of(error, detail));
  };
  // From here to the fresh context below nothing in the entity is written, so a refusal in this
  // stretch leaves its context, flags and tasks as they were. Keep new checks above the first
  // assignment.
  if (e.live != 1) return fail(CE::EntityInactive);
  if (e.entity_type != TYPE13) return fail(CE::UnexpectedEntityType, e.entity_type);
  // A context that is known but empty passes this test; one that holds a value belongs to a gunner
  // that already behaves, and has to go through reselection instead.
  if (const auto* context = e.behavior_context.known_value(); context != nullptr && context->has_value()) {
    return fail(CE::CurrentBehaviorContextAlreadyResolved);
  }
  if (!e.actor_common_axis.is_known()) return fail(CE::ActorCommonAxisDescriptorUnresolved);
  if (auto checked = authenticate_type13_metadata(&metadata); !checked) return fail(constructor_error(checked.error()));
  if (auto style = check_style(*plan.program); !style) return fail(style.error(), plan.program->class_id);
  // Built in a local first, because the construction can fail and must do so before the entity
  // changes.
  std::optional<BehaviorContextRuntime> context = BehaviorContextRuntime::from_fresh_weighted_selection(*plan.program);
  if (!context) return fail(CE::CanonicalFreshContextUnavailable);
  const bool acquiring = plan.program->class_id == bc::SEARCH_AND_ATTACK_TARGET;
  e.behavior_context = ecs::RetailOptional<BehaviorContextRuntime>::known(std::move(*context));
  apply_style_flags(e, *plan.program);
  if (acquiring) {
    auto* axis = e.actor_common_axis.known_value();
    // The axis was tested as known above and nothing since has changed it, so a null here means a
    // broken program state and stops the game instead of returning an error.
    if (axis == nullptr) qel_core::fatal_stop("type-13 class-7 preflight retained actor-local common-axis storage");
    axis->raw_word_at_0x04 = static_cast<std::uint16_t>(SEARCH_FILTER);
  }
  // The caller fills the flight runtime before calling, and the first tasks reset it through this
  // reference, so the body must be the entity's own and not a copy.
  if (!body.sub_g) {
    qel_core::fatal_stop(acquiring ? "type-13 class-7 preflight retained Sub-G 06070 storage"
                                   : "type-13 class-5 preflight retained Sub-G 06070 storage");
  }
  publish_first_tasks(e, *body.sub_g, acquiring, random, nullptr, nullptr);
  // Reads the slots back after the writes, so success means that the tasks are really there and
  // alive, not just that they were requested.
  if (!graph_published(e, acquiring)) return fail(CE::TaskContractMismatch);
  return {};
}

}  // namespace

// The enumerator's value is the index into the table, so the names must stay in declaration order.
// A new error needs its name at the same position, or the later ones print wrongly.
std::string_view debug_name(Type13ConstructorError error) {
  constexpr std::string_view NAMES[] = {"EntityInactive",
                                        "UnexpectedEntityType",
                                        "CurrentBehaviorContextAlreadyResolved",
                                        "CurrentBehaviorContextUnresolved",
                                        "CurrentBehaviorContextAbsent",
                                        "CurrentBehaviorContextNotTypeDefault",
                                        "ActorCommonAxisDescriptorUnresolved",
                                        "MissingInitializer",
                                        "UnexpectedMetadataCommonAxis",
                                        "ComponentTopologyUnresolved",
                                        "UnexpectedComponentTopology",
                                        "MoveAboutAimlesslyUninvented",
                                        "UnexpectedSelectedClass",
                                        "CanonicalFreshContextUnavailable",
                                        "CanonicalReselectedContextUnavailable",
                                        "UnexpectedInitializerArgument",
                                        "SubGPayloadUnresolved",
                                        "SubGPayloadAbsent",
                                        "UnexpectedSubGPayload",
                                        "SubGRuntimeUnresolved",
                                        "SubGRuntimeAbsent",
                                        "TaskContractMismatch"};
  return NAMES[static_cast<std::size_t>(error)];
}

Type13ConstructorError constructor_error(Type13MetadataFailure failure) {
  using F = Type13MetadataFailure;
  using CE = Type13ConstructorError;
  // With no default label, a compiler can warn when a new metadata failure is left out of the
  // mapping. A missing type record is reported as a missing initializer; the other cases keep
  // their names.
  switch (failure) {
    case F::MissingTypeRecord: return CE::MissingInitializer;
    case F::UnexpectedMetadataCommonAxis: return CE::UnexpectedMetadataCommonAxis;
    case F::ComponentTopologyUnresolved: return CE::ComponentTopologyUnresolved;
    case F::UnexpectedComponentTopology: return CE::UnexpectedComponentTopology;
    case F::SubGPayloadUnresolved: return CE::SubGPayloadUnresolved;
    case F::SubGPayloadAbsent: return CE::SubGPayloadAbsent;
    case F::UnexpectedSubGPayload: return CE::UnexpectedSubGPayload;
  }
  // Reached when the value matches none of the cases above.
  return CE::MissingInitializer;
}

// Nests the names from the outside in: a Selection error of kind UnexpectedBehaviorRuleRef with
// value 5 reads Selection(UnexpectedBehaviorRuleRef(5)). Both tables are indexed by enumerator
// value and must follow the declaration order of their enums.
std::string debug_text(const Intro2Type13PublicationError& e) {
  constexpr std::string_view KINDS[] = {"EntityIdentityMismatch", "UnexpectedModel",
                                        "AlreadyPublished",       "ComponentStorage",
                                        "BehaviorContextUnavailable", "SubGRuntimeUnavailable",
                                        "Selection",              "Constructor"};
  constexpr std::string_view SELECTIONS[] = {"MissingInitializer",
                                             "UnexpectedBehaviorChoices",
                                             "UnexpectedBehaviorRuleRef",
                                             "UnexpectedAlternateBehaviorClass",
                                             "UnexpectedSelectedClass",
                                             "TooManyChoices",
                                             "UnknownWeightRule",
                                             "UnknownBehaviorClass"};
  const std::string_view kind = KINDS[static_cast<std::size_t>(e.kind)];
  if (e.kind == PubKind::Selection) {
    const std::string_view s = SELECTIONS[static_cast<std::size_t>(e.selection.kind)];
    // These two kinds are created with value 0, which says nothing, so the number is left out.
    if (e.selection.kind == SelKind::MissingInitializer || e.selection.kind == SelKind::UnexpectedBehaviorChoices) {
      return fmt::format("{}({})", kind, s);
    }
    return fmt::format("{}({}({}))", kind, s, e.selection.value);
  }
  if (e.kind == PubKind::Constructor) {
    const std::string_view c = debug_name(e.constructor);
    // Just these two errors print their detail, in decimal; for others the field is ignored, even
    // when a caller filled it in.
    if (e.constructor == Type13ConstructorError::UnexpectedEntityType ||
        e.constructor == Type13ConstructorError::UnexpectedSelectedClass) {
      return fmt::format("{}({}({}))", kind, c, e.detail);
    }
    return fmt::format("{}({})", kind, c);
  }
  return std::string(kind);
}

std::expected<void, Type13SelectionError> authenticate_type13_initializer(const ecs::EntityTypeRuntimeMetadata& m) {
  if (!m.initializer) return std::unexpected(Type13SelectionError{SelKind::MissingInitializer, 0});
  const auto& init = *m.initializer;
  const entity_behavior::BehaviorChoice aimless{1, 1, bc::MOVE_ABOUT_AIMLESSLY};
  const entity_behavior::BehaviorChoice search{1, 3, bc::SEARCH_AND_ATTACK_TARGET};
  // The count, the order and each choice must match exactly. The same two choices in reverse order
  // are refused, since choose hard-codes index 0 for aimless and 1 for search.
  if (init.behavior_choices.size() != 2 || init.behavior_choices[0] != aimless || init.behavior_choices[1] != search) {
    return std::unexpected(Type13SelectionError{SelKind::UnexpectedBehaviorChoices, 0});
  }
  // This word and the next one are returned in the error, so the refusal text shows what was
  // found.
  if (init.raw_dword_at_0x11c != BEHAVIOR_RULE_REFERENCE) {
    return std::unexpected(Type13SelectionError{SelKind::UnexpectedBehaviorRuleRef, init.raw_dword_at_0x11c});
  }
  if (init.raw_dword_at_0x124 != ALTERNATE_BEHAVIOR_CLASS) {
    return std::unexpected(Type13SelectionError{SelKind::UnexpectedAlternateBehaviorClass, init.raw_dword_at_0x124});
  }
  return {};
}

std::expected<Type13WeightedSelection, Type13SelectionError> plan_type13_initial_behavior(
    const ecs::EntityTypeRuntimeMetadata& metadata, WorldRandom& random) {
  // The public way in to the draw. A plan made here writes nothing to an entity, and it is up to
  // the caller to publish it or drop it.
  return choose(metadata, random);
}

std::expected<Type13InitialBehaviorPublication, Type13ConstructorError> publish_type13_reselected_initial_behavior(
    entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& metadata, const Type13WeightedSelection& plan,
    WorldRandom& random) {
  using CE = Type13ConstructorError;
  const BehaviorProgram* program = plan.program;
  // A plan without a program is treated as class 0, which the next test refuses, so the pointer is
  // not dereferenced further down when it is null.
  const std::uint32_t class_id = program != nullptr ? program->class_id : 0;
  if (class_id != bc::MOVE_ABOUT_AIMLESSLY && class_id != bc::SEARCH_AND_ATTACK_TARGET) {
    return std::unexpected(CE::UnexpectedSelectedClass);
  }
  if (e.live != 1) return std::unexpected(CE::EntityInactive);
  if (e.entity_type != TYPE13) return std::unexpected(CE::UnexpectedEntityType);
  // Three states are told apart here: not known, known but empty, and present. Reselection needs
  // the last, the reverse of a birth.
  const auto* known = e.behavior_context.known_value();
  if (known == nullptr) return std::unexpected(CE::CurrentBehaviorContextUnresolved);
  if (!known->has_value()) return std::unexpected(CE::CurrentBehaviorContextAbsent);
  // A reference into the entity's own context. It is an input to the reselection below and must
  // not be used once behavior_context has been assigned.
  const BehaviorContextRuntime& current = **known;
  const auto* source = current.choice_list_source.known_value();
  // A context whose choices came from some other source than the type default is refused, so it is
  // not overwritten by a type-default one.
  if (source == nullptr || *source != entity_behavior::BehaviorChoiceListSource::type_default()) {
    return std::unexpected(CE::CurrentBehaviorContextNotTypeDefault);
  }
  if (!e.actor_common_axis.is_known()) return std::unexpected(CE::ActorCommonAxisDescriptorUnresolved);
  if (auto checked = authenticate_type13_metadata(&metadata); !checked) {
    return std::unexpected(constructor_error(checked.error()));
  }
  // Births create the body and its flight runtime; both are needed here because the first tasks
  // reset that runtime in place.
  if (!e.intro2_type13) return std::unexpected(CE::SubGRuntimeUnresolved);
  if (!e.intro2_type13->sub_g) return std::unexpected(CE::SubGRuntimeAbsent);
  if (auto style = check_style(*program); !style) return std::unexpected(style.error());
  // The new context is derived from the current one, with the style taken from the program, and is
  // kept in a local until it is known to exist.
  std::optional<BehaviorContextRuntime> context = BehaviorContextRuntime::reselect_named_type_default(
      current, *program, program->initial_style_table_index_raw, program->initial_style);
  if (!context) return std::unexpected(CE::CanonicalReselectedContextUnavailable);
  const bool acquiring = class_id == bc::SEARCH_AND_ATTACK_TARGET;
  // The first write to the entity. The checks above have passed, and the steps below assume that.
  e.behavior_context = ecs::RetailOptional<BehaviorContextRuntime>::known(std::move(*context));
  apply_style_flags(e, *program);
  if (acquiring) {
    if (!metadata.initializer) qel_core::fatal_stop("type-13 class-7 preflight retained the initializer");
    auto* axis = e.actor_common_axis.known_value();
    if (axis == nullptr) qel_core::fatal_stop("type-13 class-7 preflight retained actor-local common-axis storage");
    axis->raw_word_at_0x04 = static_cast<std::uint16_t>(SEARCH_FILTER);
  }
  Type13InitialBehaviorPublication published;
  published.entity_id = e.id;
  published.planned = plan;
  published.style_address = acquiring ? ACQUIRING_STYLE : AIMLESS_STYLE;
  // Adds one reset record for class 5 and two for class 7, in the order the tasks were made.
  published.constructors = publish_first_tasks(e, *e.intro2_type13->sub_g, acquiring, random,
                                               &published.secondary_task_id, &published.primary_task_id);
  if (!graph_published(e, acquiring)) return std::unexpected(CE::TaskContractMismatch);
  return published;
}

std::expected<void, Intro2Type13PublicationError> authenticate_type13_birth(const entity::Entity& e,
                                                                           const ecs::EntityTypeRuntimeMetadata& m) {
  if (!models_are_type13(e)) return refuse(PubKind::UnexpectedModel);
  if (auto checked = authenticate_type13_metadata(&m); !checked) {
    return std::unexpected(Intro2Type13PublicationError::of(constructor_error(checked.error())));
  }
  // Must stay ahead of the component checks below, which dereference the initializer without
  // testing it again.
  if (auto init = authenticate_type13_initializer(m); !init) {
    return std::unexpected(Intro2Type13PublicationError::of(init.error()));
  }
  const auto* steering = m.steering.known_value();
  constexpr std::array<std::uint16_t, 4> MODELS = {TYPE13_MODEL, TYPE13_MODEL, TYPE13_MODEL, TYPE13_MODEL};
  // Steering is tested in three steps, known, present, then equal, so that neither an unknown nor
  // an empty descriptor is dereferenced.
  if (m.model_slots != MODELS || m.mass != TYPE13_MASS || m.initializer->state_policy != TYPE13_STATE_POLICY ||
      steering == nullptr || !*steering || **steering != type13_steering()) {
    return refuse(PubKind::ComponentStorage);
  }
  const auto* initial = e.initial_behavior.known_value();
  const auto* context = e.behavior_context.known_value();
  // Any one trace of an earlier birth is enough to refuse. A known context counts even when it is
  // empty, while a body that has neither a handle nor the published mark is accepted.
  if ((e.intro2_type13 && (e.intro2_type13->allocation || e.intro2_type13->published)) ||
      (initial != nullptr && initial->has_value()) || context != nullptr || e.actor_tasks_nonempty_for_initial_publication()) {
    return refuse(PubKind::AlreadyPublished);
  }
  const auto* axis = e.actor_common_axis.known_value();
  // These are the values that prepare_type13_construction stores, so an entity that skipped that
  // step and has no such axis is refused here.
  if (axis == nullptr || axis->strict_axis_limit_raw != static_cast<std::int32_t>(SEARCH_RADIUS) ||
      axis->raw_word_at_0x04 != SEARCH_FILTER) {
    return refuse(PubKind::ComponentStorage);
  }
  return {};
}

std::expected<void, Intro2Type13PublicationError> publish_birth(entity::Entity& e,
                                                               const ecs::EntityTypeRuntimeMetadata& metadata,
                                                               const Type13SubDBirthBlock& block, WorldRandom& random) {
  // A body made before the birth must still hold its flight runtime.
  if (e.intro2_type13 && !e.intro2_type13->sub_g) return refuse(PubKind::SubGRuntimeUnavailable);
  // The birth works on a copy, so if the choice is refused the entity keeps its old body, although
  // the draws are already spent.
  Type13Body body;
  if (e.intro2_type13) body = *e.intro2_type13;
  // The birth's first draw sets the countdown, the second picks the class, and the task resets
  // take the rest. Swapping the first two would change which behaviour a given stream produces.
  const std::uint32_t r = random.next();
  body.sub_g = Type13SubGRuntime{.countdown = countdown_of(r),
                                 .source_word = 0,
                                 .task_words = {0u, 0u, 0u},
                                 .lift_half = 0x5000,
                                 .trim_half = 0xD2E6,
                                 .armed = 1};
  // Starts from defaults, so nothing from a body made before the birth carries over in this part.
  body.gkl = Type13GklRuntime{};
  // The wings start held inside the cue window, latched by the armed byte:
  // the planner's lift is the drive's from the first frame on.
  body.mover.oscillators = {.phases = {WINGS_HELD_PHASE, 0, 0, 0, 0}, .decay = 0, .latch = *body.sub_g->armed, .rate = 0};
  auto plan = choose(metadata, random);
  if (!plan) return std::unexpected(Intro2Type13PublicationError::of(plan.error()));
  // The flight runtime's reset stays with the entity whatever follows.
  e.intro2_type13 = body;
  if (auto published = publish_chosen(e, metadata, *e.intro2_type13, *plan, random); !published) return published;
  // Recorded after the installation has succeeded, so a failed birth does not claim an initial
  // behaviour.
  e.initial_behavior = ecs::RetailOptional<entity_behavior::BehaviorSelection>::known(
      entity_behavior::BehaviorSelection{static_cast<std::size_t>(plan->choice_index), plan->program});
  auto& cache = e.intro2_type13->mover.sub_d_owner.cache;
  // Cleared as a whole before the counter is set, so no older classifier state outlives the birth.
  cache = common_mover::sub_d::GenericSubDClassifierCache{};
  cache.stagger_counter = block.stagger_counter;
  // From here on type13_explosion_source can accept the gunner and authenticate_type13_birth
  // refuses a second birth.
  e.intro2_type13->published = true;
  e.scheduler_reset_pending = 0;
  return {};
}

std::expected<std::uint64_t, Intro2Type13PublicationError> publish_intro2_type13(
    entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& metadata, WorldRandom& random) {
  // The opening gunner has no allocation handle and is recognised by spawn index 0, the same rule
  // that authenticate_intro2_type13 applies later.
  if (e.live != 1 || e.entity_type != TYPE13 || (e.intro2_type13 && e.intro2_type13->allocation) ||
      e.authored_spawn_index != 0) {
    return refuse(PubKind::EntityIdentityMismatch);
  }
  if (!models_are_type13(e)) return refuse(PubKind::UnexpectedModel);
  const std::uint64_t p = e.position_raw();
  // Takes x from bits 0 to 15, y from 16 to 31 and z from 32 to 47. The top 16 bits are not
  // compared.
  if ((p & 0xFFFF) != OPENING_X || ((p >> 16) & 0xFFFF) != OPENING_Y || ((p >> 32) & 0xFFFF) != OPENING_Z) {
    return refuse(PubKind::EntityIdentityMismatch);
  }
  Type13SubDBirthBlock block;
  block.origin_tag = 13;
  if (auto born = publish_birth(e, metadata, block, random); !born) return std::unexpected(born.error());
  return e.authored_spawn_index;
}

std::expected<std::uint64_t, Intro2Type13PublicationError> publish_authored_type13(const AuthoredType13Request& request,
                                                                                  WorldRandom& random) {
  // The request is const but holds a reference, so the entity it names can still be changed
  // through it.
  entity::Entity& e = request.entity;
  // The request must agree with the entity on type, id, spawn index and the low 48 bits of
  // position, so a request made for one spawn cannot be applied to another.
  if (e.live != 1 || e.entity_type != TYPE13 || request.spawn_type != TYPE13 || request.entity_id != e.id ||
      e.authored_spawn_index != request.spawn_index ||
      (e.position_raw() & 0xFFFF'FFFF'FFFFULL) != (request.spawn_position_raw & 0xFFFF'FFFF'FFFFULL)) {
    return refuse(PubKind::EntityIdentityMismatch);
  }
  if (auto checked = authenticate_type13_birth(e, request.metadata); !checked) return std::unexpected(checked.error());
  // Any bit outside the two surface bits is refused: 0x200000 passes and 0x800000 does not.
  if (request.steering != type13_steering() || (request.surface_bits & ~SURFACE_BITS) != 0) {
    return refuse(PubKind::ComponentStorage);
  }
  // Both bits become known, including one the request leaves at 0, and the mask has to widen
  // before the value is limited to it.
  e.state_flags.known_mask |= SURFACE_BITS;
  // Replaces both bits instead of adding to them: a value of 0x600000 with a request of 0x200000
  // ends as 0x200000. The style's flags are applied later, during the birth, on top of this.
  e.state_flags.value = ((e.state_flags.value & ~SURFACE_BITS) | request.surface_bits) & e.state_flags.known_mask;
  Type13SubDBirthBlock block;
  block.origin_tag = 14;
  if (auto born = publish_birth(e, request.metadata, block, random); !born) return std::unexpected(born.error());
  // Attached once the birth has succeeded, which also guarantees that the body exists. From then
  // on the gunner is identified by this handle, so its spawn index need not be 0.
  e.intro2_type13->allocation = Type13AllocationHandle{request.lease, request.entity_id};
  return e.authored_spawn_index;
}

Type13C690Plan plan_type13_variant0_c690(const entity::Entity& e, const ecs::EntityTypeRuntimeMetadata* metadata,
                                         std::uint32_t predecessor_style, WorldRandom& random) {
  constexpr std::uint32_t HELD_BIT = 0x1000, DYING_BIT = 0x4000;
  const auto refused = [](std::string text) { return Type13C690Plan{Type13C690Plan::Kind::Refused, {}, std::move(text)}; };
  const auto flags = e.state_flags;
  // Both bits must be known before either is read; an unknown bit refuses the plan instead of
  // counting as clear.
  if ((flags.known_mask & (HELD_BIT | DYING_BIT)) != (HELD_BIT | DYING_BIT)) return refused("StateFlagsUnresolved");
  // The default plan means no transition. It is returned before the type and metadata tests, so a
  // held entity gets this answer whatever those would say.
  if ((flags.value & HELD_BIT) != 0) return {};
  if (e.entity_type != TYPE13) return refused(fmt::format("WrongEntityType({})", e.entity_type));
  if (metadata == nullptr) return refused("Metadata(MissingInitializer)");
  if (auto init = authenticate_type13_initializer(*metadata); !init) {
    return refused(debug_text(Intro2Type13PublicationError::of(init.error())));
  }
  const auto* known = e.behavior_context.known_value();
  if (known == nullptr) return refused("CurrentBehaviorContextUnresolved");
  if (!known->has_value()) return refused("CurrentBehaviorContextAbsent");
  const auto* style = (*known)->active_style.audited();
  // Used in the refusal text alone: 0 for aimless, 1 for acquiring and 2 for any other style
  // address.
  const std::uint32_t predecessor = predecessor_style == AIMLESS_STYLE ? 0 : predecessor_style == ACQUIRING_STYLE ? 1 : 2;
  // The style that is active now must be the one the caller says is being left, so a request that
  // arrives after the style has changed is refused.
  if (style == nullptr || style->frame_address != predecessor_style) {
    return refused(fmt::format("CurrentBehaviorNotExpectedPredecessor({})", predecessor));
  }
  if (!(*known)->choice_list_source.is_known()) return refused("ChoiceListSourceUnresolved");
  // Tested last before the draw, so an entity with other problems reports those first, and a
  // refusal here uses no random number.
  if ((flags.value & DYING_BIT) != 0) return refused(fmt::format("AlternateBehaviorUnsupported({})", ALTERNATE_BEHAVIOR_CLASS));
  auto drawn = plan_type13_initial_behavior(*metadata, random);
  if (!drawn) return refused(debug_text(Intro2Type13PublicationError::of(drawn.error())));
  return {Type13C690Plan::Kind::Planned, *drawn, {}};
}

void prepare_type13_construction(entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& m) {
  // Health and flags are written when the metadata has them; otherwise the entity keeps what it
  // had.
  if (m.initial_health) e.health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(*m.initial_health);
  if (m.initializer) e.effective_flags = ecs::RetailRuntimeValue<std::uint32_t>::known(m.initializer->state_policy);
  // Stored before the birth because authenticate_type13_birth compares both values, and the
  // publication requires the descriptor to be known.
  e.actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::known(
      {static_cast<std::int32_t>(SEARCH_RADIUS), static_cast<std::uint16_t>(SEARCH_FILTER)});
  // The timers are made known as zero, which differs from leaving them unresolved.
  e.scheduler_clock = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_step_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_secondary_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_mode = {.tag = 0, .unit_step = 0};
  // Its body basis from its heading and angle words, as its steering reads it.
  e.body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(e.heading),
                                                     static_cast<std::uint16_t>(e.attitude),
                                                     static_cast<std::uint16_t>(e.attitude >> 16));
}

std::expected<std::uint64_t, Type13AuthenticationFailure> authenticate_intro2_type13(const entity::Entity& e) {
  using enum Type13AuthenticationFailure;
  if (e.live != 1 || e.entity_type != TYPE13 || !e.intro2_type13) return std::unexpected(NotAType13Actor);
  const auto& handle = e.intro2_type13->allocation;
  // With a handle, its entity id decides and the spawn index is not looked at; without one, the
  // index must be 0. So a gunner with index 7 passes with its own handle and fails without it.
  if (handle ? handle->entity_id != e.id : e.authored_spawn_index != 0) return std::unexpected(NotAType13Actor);
  if (!models_are_type13(e)) return std::unexpected(UnexpectedModel);
  return e.authored_spawn_index;
}

bool type13_explosion_source(const entity::Entity& e) {
  constexpr std::uint8_t BLANK_PRESENTATION = 14;
  // The identity check comes first because it proves that the body exists before the published
  // mark is read from it.
  if (!authenticate_intro2_type13(e) || !e.intro2_type13->published) return false;
  // An entity with no presentation record counts as exploding; a record rules it out when its tag
  // is 14.
  return !e.type13_gunner || e.type13_gunner->tag != BLANK_PRESENTATION;
}

bool type13_manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t entity_id) {
  const entity::Entity* e = manager.find_entity(entity_id);
  if (e == nullptr || !authenticate_intro2_type13(*e)) return false;
  const auto& handle = e->intro2_type13->allocation;
  // A gunner without a handle has no lease to compare and passes on identity alone. With one, a
  // handle holding lease 4 fails once the manager reports lease 5 for that id, even though the
  // entity id still matches.
  return !handle || handle->lease == manager.actor_lease(entity_id);
}

wander_near_location::RawPositionWords type13_raw_words(const entity::Entity& e) {
  return wander_near_location::unpack_position_words(e.position_raw());
}

}  // namespace qel_game::intro2_type13
