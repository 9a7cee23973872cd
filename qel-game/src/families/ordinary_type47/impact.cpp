/*
 * Turns a gunner's current behaviour when a hit lands on it. The entry function checks the entity,
 * its cohort, its behaviour context, its type's records and its active style in turn, and the
 * first check to fail ends the call with a typed error. A gunner that passes is given either the
 * class 12 dying behaviour or a newly drawn guard or wander behaviour. The hit stamp is written
 * partway through the checks, so a refusal does not always leave the entity untouched. The two
 * text functions turn the error or the outcome into one line for diagnostics.
 */
#include "qel_game/families/ordinary_type47/impact.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_game/families/intro2_type47/tick.hpp"
#include "qel_game/families/shared_type47/c690.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::ordinary_type47 {

namespace {

namespace ecs = entity_collision_state;
namespace eb = entity_behavior;
namespace s47 = shared_type47;
using ImpactError = Type47ImpactLiveError;
using ImpactPlan = Type47ImpactPlanError;
using ImpactOutcome = Type47ImpactLiveOutcome;

// The alternate class that the initializer of each entity type must carry, 12 for type 47 and 63
// for type 71. Only 12 is ever published here, since a dying type 71 is refused.
constexpr std::uint32_t IMPACT_ALTERNATE_47 = 12;
constexpr std::uint32_t IMPACT_ALTERNATE_71 = 63;

ImpactError impact_error(ImpactError::Kind kind) {
  ImpactError error;
  error.kind = kind;
  return error;
}
std::unexpected<ImpactError> impact_refused(ImpactError::Kind kind) { return std::unexpected(impact_error(kind)); }
// The two numbers carry whatever the failed check can report, such as an entity type, or a style's
// class and variant. They stay 0 where there is nothing to report.
std::unexpected<ImpactError> plan_refused(ImpactPlan plan, std::uint64_t value = 0, std::uint64_t second = 0) {
  ImpactError error = impact_error(ImpactError::Kind::Plan);
  error.plan = plan;
  error.value = value;
  error.second = second;
  return std::unexpected(std::move(error));
}

}  // namespace

std::expected<ImpactOutcome, ImpactError> apply_type47_impact_c690_live(entity::EntityManager& store, std::uint32_t id,
                                                            world_fx::WorldFx& fx, std::uint32_t hit_stamp,
                                                            bool particle_callback) {
  // 1. The gunner and its type.
  entity::Entity* found = store.find_entity(id);
  const ecs::EntityTypeRuntimeMetadata* known_type =
      found != nullptr ? intro2_type47::gunner_type_metadata(store, *found) : nullptr;
  // A missing entity and one without gunner metadata both end here as a success with a default
  // outcome, not as an error, and nothing has been changed.
  if (known_type == nullptr) return ImpactOutcome();
  entity::Entity& e = *found;
  const ecs::EntityTypeRuntimeMetadata metadata = *known_type;
  // 2. Its cohort: the validation mode of the republication.
  const s47::Type47Cohort cohort = s47::live_type47_cohort(e);
  if (cohort == s47::Type47Cohort::None) return impact_refused(ImpactError::Kind::AllocationCohortUnavailable);
  // Only the native cohort must also authenticate its allocation with the store. Failing that
  // gives the same error as having no cohort, so a caller can't tell the two apart.
  if (cohort == s47::Type47Cohort::Native && !s47::type47_manager_allocation_authenticates(store, id)) {
    return impact_refused(ImpactError::Kind::AllocationCohortUnavailable);
  }
  // 3. Its behaviour.
  const auto* context_known = e.behavior_context.known_value();
  if (context_known == nullptr) return impact_refused(ImpactError::Kind::CurrentBehaviorContextUnresolved);
  if (!*context_known) return impact_refused(ImpactError::Kind::CurrentBehaviorContextAbsent);
  const ecs::RetailStateWord flags = e.state_flags;
  // An unknown dying bit counts as not dying here. The check of the known mask further down
  // refuses that case before this value decides anything.
  const bool dying = (flags.known_mask & s47::DYING_BIT) != 0 && (flags.value & s47::DYING_BIT) != 0;
  // 4. The hit is recorded whatever follows.
  if (!particle_callback) e.checked_hit.last_hit_tick = hit_stamp;
  const eb::BehaviorContextRuntime& context = **context_known;

  // 5. The type's records.
  const bool variant = e.entity_type == 71;
  if (e.entity_type != 47 && !variant) return plan_refused(ImpactPlan::WrongEntityType, e.entity_type);
  if (!metadata.initializer) return plan_refused(ImpactPlan::MissingInitializer);
  const std::array<eb::BehaviorChoice, 2> choices = {{
      {eb::WEIGHT_RULE_ALWAYS, 9, eb::behavior_class::GUARD_LOCATION},
      {eb::WEIGHT_RULE_ALWAYS, 1, eb::behavior_class::WANDER_NEAR_LOCATION},
  }};
  // The list must match in content and order, because the draw below relies on it: index 0 is
  // guard with weight 9 and index 1 is wander with weight 1.
  if (!std::ranges::equal(metadata.initializer->behavior_choices, choices)) {
    return plan_refused(ImpactPlan::UnexpectedBehaviorChoices);
  }
  const std::uint32_t alternate = metadata.initializer->raw_dword_at_0x124;
  if (alternate != (variant ? IMPACT_ALTERNATE_71 : IMPACT_ALTERNATE_47)) {
    return plan_refused(ImpactPlan::UnexpectedAlternateClass, alternate);
  }
  // 6. and 7. The current style, as audited for its class and index.
  const eb::BehaviorStyle* style = context.active_style.audited();
  if (style == nullptr) return plan_refused(ImpactPlan::CurrentStyleUnaudited, 0, 0);
  const eb::BehaviorProgram* program = context.descriptor.program();
  const eb::BehaviorStyle* audited = eb::audited_behavior_style(style->class_id, style->variant);
  // The active style must equal the audited entry for its own class and variant, and the running
  // program must be of that same class. A style altered in any field is refused.
  if (program == nullptr || audited == nullptr || *audited != *style || program->class_id != style->class_id) {
    return plan_refused(ImpactPlan::CurrentStyleUnaudited, style->class_id, style->variant);
  }
  // Class 63, the alternate of type 71, is not accepted as a current style. Variants 0 and 1 are
  // the only ones allowed.
  const bool class_allowed = style->class_id == eb::behavior_class::WANDER_NEAR_LOCATION ||
                             style->class_id == IMPACT_ALTERNATE_47 ||
                             style->class_id == eb::behavior_class::GUARD_LOCATION;
  if (!class_allowed || style->variant > 1) return plan_refused(ImpactPlan::CurrentStyleUnaudited, style->class_id, style->variant);
  // 8. and 9. The impact routine.
  if (!particle_callback && style->impact_callback_address &&
      *style->impact_callback_address != TYPE47_IMPACT_CALLBACK) {
    return plan_refused(ImpactPlan::UnsupportedImpactCallback, *style->impact_callback_address);
  }
  // A style without an impact routine is a success that publishes nothing. This comes before the
  // dying branch, so even a dying gunner keeps its behaviour here.
  if (!style->impact_callback_address) {
    ImpactOutcome absent;
    absent.kind = ImpactOutcome::Kind::CallbackAbsent;
    return absent;
  }
  // 10. The choice list and the dying bit are known.
  const auto* source = context.choice_list_source.known_value();
  if (source == nullptr || *source != eb::BehaviorChoiceListSource::type_default()) {
    return plan_refused(ImpactPlan::ChoiceListSourceUnresolved);
  }
  if ((flags.known_mask & s47::DYING_BIT) == 0) return plan_refused(ImpactPlan::StateFlagsUnresolved);

  // 12. A dying gunner turns to its common dying.
  if (dying) {
    if (variant) return plan_refused(ImpactPlan::UnexpectedAlternateClass, IMPACT_ALTERNATE_71);
    auto published = publish_type47_c690_alternate_class12(e, metadata, fx);
    if (!published) {
      ImpactError error = impact_error(ImpactError::Kind::AlternateClass12);
      error.alternate = published.error();
      return std::unexpected(std::move(error));
    }
    ImpactOutcome o;
    o.kind = ImpactOutcome::Kind::Class12Published;
    o.class_id = IMPACT_ALTERNATE_47;
    o.publication = *published;
    return o;
  }
  // 11. A living one draws its next behaviour: Guard Location nine times in ten.
  const std::uint32_t drawn = fx.random.next();
  const std::uint32_t index = drawn >= s47::WANDER_DRAW ? 1 : 0;
  const std::uint32_t chosen = index == 1 ? eb::behavior_class::WANDER_NEAR_LOCATION : eb::behavior_class::GUARD_LOCATION;
  const eb::BehaviorProgram* next = eb::behavior_program(chosen);
  if (next == nullptr) return plan_refused(ImpactPlan::WeightedSelection, chosen);
  // The cohort found earlier is passed on as a number to select how the publication validates the
  // gunner. If it fails, the draw has already been spent and the stamp stays.
  auto published = intro2_type47::publish_type47_reselected_initial_behavior(
      e, metadata, static_cast<std::uint8_t>(cohort), *next, fx.random);
  if (!published) {
    ImpactError error = impact_error(ImpactError::Kind::Publish);
    error.publish = published.error();
    return std::unexpected(std::move(error));
  }
  if (chosen != eb::behavior_class::GUARD_LOCATION && chosen != eb::behavior_class::WANDER_NEAR_LOCATION) {
    qel_core::fatal_stop("C690 planner only returns class 32 or 6");
  }
  ImpactOutcome o;
  o.kind = index == 0 ? ImpactOutcome::Kind::GuardPublished : ImpactOutcome::Kind::WanderPublished;
  o.class_id = chosen;
  o.choice_index = index;
  // Only the upper half of the draw is kept: 0x12345678 is reported as 0x1234, or 4660.
  o.random_word = static_cast<std::uint16_t>(drawn >> 16);
  o.initializer = *published;
  return o;
}

std::string debug_text(const Type47ImpactLiveError& error) {
  // Indexed by the numeric value of the kind, so the names must stay in the order of the enum.
  constexpr std::array<std::string_view, 6> NAMES = {"AllocationCohortUnavailable", "ImpactPlan", "Publish",
                                                     "AlternateClass12", "CurrentBehaviorContextUnresolved",
                                                     "CurrentBehaviorContextAbsent"};
  const std::string_view name = NAMES[static_cast<std::size_t>(error.kind)];
  switch (error.kind) {
    case ImpactError::Kind::Plan:
      return fmt::format("ImpactPlan({} {} {})", static_cast<unsigned>(error.plan), error.value, error.second);
    case ImpactError::Kind::Publish:
      return fmt::format("Publish({})", error.publish);
    case ImpactError::Kind::AlternateClass12:
      return fmt::format("AlternateClass12({})", error.alternate ? debug_text(*error.alternate) : std::string());
    default:
      return std::string(name);
  }
}

std::string debug_text(const Type47ImpactLiveOutcome& o) {
  constexpr std::array<std::string_view, 5> NAMES = {"NotApplicable", "CallbackAbsent", "GuardPublished",
                                                     "WanderPublished", "Class12Published"};
  // These two kinds publish nothing, so they print as a bare name without class, choice or draw.
  if (o.kind == ImpactOutcome::Kind::NotApplicable || o.kind == ImpactOutcome::Kind::CallbackAbsent) {
    return std::string(NAMES[static_cast<std::size_t>(o.kind)]);
  }
  return fmt::format("{} {{ class: {}, choice: {}, draw: {} }}", NAMES[static_cast<std::size_t>(o.kind)], o.class_id,
                     o.choice_index, o.random_word);
}

}  // namespace qel_game::ordinary_type47
