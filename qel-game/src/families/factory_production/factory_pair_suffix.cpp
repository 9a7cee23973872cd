/*
 * Plans, rechecks and applies the turn a scientist makes when it touches its factory. Planning
 * only reads the manager, and the plan keeps the values it was based on: observations, task, pose,
 * positions and component state. Validation reads them again and reports whether the factory or
 * the scientist has changed since. Applying compares nothing itself, so it has to follow a
 * validation that held, with no change to either entity in between.
 */
#include "qel_game/families/factory_production/factory_pair_suffix.hpp"

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_game/families/factory_production/factory_activation_live.hpp"
#include "qel_game/families/type8_go_to_job/root_transition.hpp"

namespace qel_game::factory_pair_suffix {

namespace {

using entity::Entity;
using Error = FactoryPairSuffixError;
// Plans store and compare only the low 48 bits of a packed position, so a change confined to the
// top 16 bits does not invalidate a plan. For example, 0xABCD'1111'2222'3333 is kept as
// 0x1111'2222'3333.
constexpr std::uint64_t LOW_48_BITS = (std::uint64_t{1} << 48) - 1;
constexpr std::uint32_t FACTORY_TYPE = 66;

// The unexpected value converts to any expected with this error type, so functions with different
// results can share it.
std::unexpected<Error> refused(Error::Kind kind, std::uint32_t id) { return std::unexpected(Error{kind, id}); }

const entity::EntityTypeRuntimeMetadata* row_of(const entity::EntityManager& manager, std::uint32_t type) {
  // The type indexes the metadata table directly, so it is checked against the size first; a type
  // equal to the size already has no row.
  return type < manager.type_metadata.size() ? &manager.type_metadata[type] : nullptr;
}

// A scientist's type row carries the drive and the steering its contact needs.
bool topology_available(const entity::EntityManager& manager, const Entity& s) {
  const entity::EntityTypeRuntimeMetadata* row = row_of(manager, s.entity_type);
  if (row == nullptr || !scientist_metadata_authenticates(s.entity_type, *row)) return false;
  const auto* drive = row->propulsion.known_value();
  const auto* steering = row->steering.known_value();
  // Two levels are checked for each part: a null pointer means the value is not known, and an
  // empty optional means it is known to be absent. Either one makes the topology unavailable.
  return drive != nullptr && drive->has_value() && steering != nullptr && steering->has_value();
}

std::optional<actor_task_owner::ActorTaskId> primary_of(const Entity& e) {
  return e.actor_tasks.task_in_slot(entity::ActorTaskSlot::Primary);
}

}  // namespace

std::string FactoryPairSuffixError::debug() const {
  // The names are indexed by the number of the kind, so their order has to follow the enumerators.
  // A kind added without a name in the same place would print the wrong text or read past the end.
  static constexpr const char* NAMES[] = {"FactoryUnavailable",
                                          "ScientistUnavailable",
                                          "FactoryComponentUnavailable",
                                          "FactoryComponentMismatch",
                                          "CandidateBehaviorUnavailable",
                                          "CandidateBehaviorMismatch",
                                          "CandidateComponentUnavailable",
                                          "CandidateComponentMismatch",
                                          "OrientationUnavailable",
                                          "OrientationMismatch",
                                          "ScientistMetadataUnavailable",
                                          "SubAUnavailable",
                                          "PrimaryTaskUnavailable"};
  return fmt::format("{}({})", NAMES[static_cast<std::size_t>(kind)], entity_id);
}

std::string FactoryPairSuffixOutcome::debug() const {
  // Only an applied contact prints headings, since a miss carries just its projection. The None
  // and SkippedNull parts are fixed text and reflect no field.
  const FactoryPairCandidateComponents& c = candidate_components;
  const std::string components =
      c.kind == FactoryPairCandidateComponents::Kind::Miss
          ? fmt::format("Miss {{ forward_projection_raw: {} }}", c.forward_projection_raw)
          : fmt::format("Applied {{ forward_projection_raw: {}, heading_raw_before: {}, heading_raw_after: {}, "
                        "direction_multiplier_before: None, direction_multiplier_after: None }}",
                        c.forward_projection_raw, c.heading_raw_before, c.heading_raw_after);
  return fmt::format(
      "FactoryPairSuffixOutcome {{ factory_id: {}, scientist_id: {}, candidate_behavior: SkippedNull, "
      "subject_components: None, candidate_components: {}, physical: None }}",
      factory_id, scientist_id, components);
}

bool scientist_metadata_authenticates(std::uint32_t entity_type, const entity::EntityTypeRuntimeMetadata& metadata) {
  // Divers (type 7) are not delivered by this system; every worker type is
  // held to the workers' own row.
  return entity_type != 7 && type8_go_to_job_production::root_transition::is_level_one_type8_row(metadata);
}

// Both conditions are also required by scientist_allocation_authenticates, so a scientist that
// passes there is never Absent here.
FactoryScientistRuntime FactoryScientistRuntime::from_entity(const Entity& e) {
  const bool first_release = e.entity_type == SCIENTIST_TYPE && !e.type86_runtime;
  return {first_release ? Kind::FirstReleaseScientist : Kind::Absent};
}

// Accepts a scientist only if its type row, type, runtime, live count and models all fit. Planning
// and validation both call it, so a scientist that stops fitting between the two is caught.
bool scientist_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t scientist_id) {
  const Entity* s = manager.find_entity(scientist_id);
  if (s == nullptr) return false;
  const entity::EntityTypeRuntimeMetadata* row = row_of(manager, s->entity_type);
  if (row == nullptr || !scientist_metadata_authenticates(s->entity_type, *row)) return false;
  if (s->entity_type != SCIENTIST_TYPE || s->type86_runtime) return false;
  if (s->live != 1) return false;
  for (const std::optional<std::uint16_t>& model : s->model_slots) {
    // Every slot has to hold the scientist model. An empty slot compares unequal to it and is
    // refused as well.
    if (model != SCIENTIST_MODEL) return false;
  }
  return true;
}

// The heading is converted from radians to a 16-bit word, while pitch and roll are the low and the
// next 16 bits of attitude: 0x0002'0001 gives pitch 1 and roll 2. There is no failing path here,
// though callers still check the result.
std::expected<ScientistPose, FactoryPairSuffixError> scientist_pose(const Entity& scientist, std::uint32_t) {
  const std::uint16_t heading = hover::saturating_heading_word_from_radians(scientist.heading);
  const auto pitch = static_cast<std::uint16_t>(scientist.attitude);
  const auto roll = static_cast<std::uint16_t>(scientist.attitude >> 16);
  return ScientistPose{hover::HoverBasis::from_angle_words(heading, pitch, roll), heading, pitch, roll};
}

std::expected<GoToJobPrivateState, FactoryPairSuffixError> go_to_job_private_state(const Entity& scientist,
                                                                                   std::uint32_t id) {
  const actor_task_dispatcher::ActorTaskRuntime* state = scientist.actor_task_state(entity::ActorTaskSlot::Primary);
  const auto* walk = state != nullptr ? state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::GoToJob>() : nullptr;
  // An empty primary slot and a primary task of another family give the same error.
  if (walk == nullptr) return refused(Error::Kind::PrimaryTaskUnavailable, id);
  return GoToJobPrivateState{walk->shared_target_route.private_state, walk->first_word};
}

// The checks run in a fixed order and the first failure names the error and the entity at fault.
// Nothing is written to the manager, so a refused plan leaves both entities as they were.
std::expected<FactoryPairSuffixPlan, FactoryPairSuffixError> plan_factory_pair_suffix(
    const entity::EntityManager& manager, std::uint32_t factory_id, std::uint32_t scientist_id) {
  using K = Error::Kind;
  if (!factory_activation_live::snapshot_factory_for_delivery(manager, factory_id)) {
    return refused(K::FactoryUnavailable, factory_id);
  }
  const Entity* s = manager.find_entity(scientist_id);
  if (s == nullptr || !scientist_allocation_authenticates(manager, scientist_id)) {
    return refused(K::ScientistUnavailable, scientist_id);
  }
  // The dereference relies on the factory snapshot above having succeeded.
  const Entity& f = *manager.find_entity(factory_id);
  // The candidate's own behaviour is not run: a scientist's style has no pair routine.
  const auto* context = s->behavior_context.known_value();
  if (context == nullptr) return refused(K::CandidateBehaviorUnavailable, scientist_id);
  // An empty context, or a style without a pair callback, lets the plan go on. A style that does
  // have one is refused, because the plan has no step that would run it.
  if (context->has_value()) {
    const entity_behavior::BehaviorStyle* style = (*context)->active_style.audited();
    if (style != nullptr && style->pair_contact_callback_address) return refused(K::CandidateBehaviorMismatch, scientist_id);
  }
  auto pose = scientist_pose(*s, scientist_id);
  if (!pose) return std::unexpected(pose.error());
  auto walk = go_to_job_private_state(*s, scientist_id);
  if (!walk) return std::unexpected(walk.error());
  const SubAConstructor sub_a = main_base_type9_component::sub_a_constructor(*s);
  // Only tags 0 and 1 can be planned, and validation depends on that when it tests the low bit of
  // the tag.
  if (sub_a.tag >= 2) return refused(K::SubAUnavailable, scientist_id);
  if (!topology_available(manager, *s)) return refused(K::ScientistMetadataUnavailable, scientist_id);

  // The scientist is the subject and the factory the candidate, so it is the scientist that turns.
  // A factory level or ahead gives Applied with a new heading; one behind gives a miss.
  const descriptor_contact::DescriptorContactOutcome contact = descriptor_contact::plan_descriptor_contact(
      {.subject = {.id = scientist_id,
                   .forward = pose->basis.forward,
                   .position = entity::raw_position(*s),
                   .heading_word = pose->heading_word,
                   .third_angle_word = pose->roll_word},
       .candidate = {.id = factory_id, .position = entity::raw_position(f)}});

  // These observations are what validation later compares, the factory's by its lease token and
  // the scientist's as a whole.
  const auto factory_seen = entity::main_base_abort_actor_observation(manager, factory_id);
  if (!factory_seen) return refused(K::FactoryUnavailable, factory_id);
  const auto scientist_seen = entity::main_base_abort_actor_observation(manager, scientist_id);
  if (!scientist_seen) return refused(K::ScientistUnavailable, scientist_id);
  const FactoryScientistRuntime runtime = FactoryScientistRuntime::from_entity(*s);
  // Authentication has already tested the same type and runtime conditions, so an absent runtime
  // here is a broken invariant and not a refusal.
  if (!runtime.present()) qel_core::fatal_stop("scientist allocation authenticated");
  const std::optional<actor_task_owner::ActorTaskId> primary = primary_of(*s);
  if (!primary) return refused(K::PrimaryTaskUnavailable, scientist_id);

  // The planned heading starts as the present one and the component state is the same before and
  // after, so until the contact is looked at the plan describes no change.
  FactoryPairSuffixPlan plan{.runtime = runtime,
                             .sub_a_before = sub_a,
                             .sub_a_after = sub_a,
                             .behavior_context = s->behavior_context,
                             .factory_observation = *factory_seen,
                             .scientist_observation = *scientist_seen,
                             .primary_task_id = primary,
                             .factory_id = factory_id,
                             .scientist_id = scientist_id,
                             .scientist_type = s->entity_type,
                             .go_to_job = *walk,
                             .pose = *pose,
                             .planned_heading_word = pose->heading_word,
                             .factory_position_raw = f.position_raw() & LOW_48_BITS,
                             .scientist_position_raw = s->position_raw() & LOW_48_BITS};
  // With a heading of 61440 and the factory ahead, the planned word becomes 4096, and the contact
  // records both values for the outcome.
  if (const auto* applied = std::get_if<descriptor_contact::DescriptorContactApplied>(&contact)) {
    plan.applied = true;
    plan.planned_heading_word = applied->heading_raw_after;
    plan.contact = {FactoryPairCandidateComponents::Kind::Applied, applied->forward_projection_raw,
                    applied->heading_raw_before, applied->heading_raw_after};
  } else {
    plan.contact = {FactoryPairCandidateComponents::Kind::Miss,
                    std::get<descriptor_contact::DescriptorContactMiss>(contact).forward_projection_raw};
  }
  return plan;
}

// The factory is checked before the scientist, so when both have changed only the factory is
// reported. The contact is not computed again; the stored values are compared instead.
int validate_factory_pair_suffix_plan(const entity::EntityManager& manager, const FactoryPairSuffixPlan& plan) {
  const Entity* f = manager.find_entity(plan.factory_id);
  // The factory types the arrivals run for; the first release's check knew type 66 alone.
  const bool factory_type = f != nullptr && (f->entity_type == FACTORY_TYPE || f->entity_type == 82 || f->entity_type == 125);
  // The type test comes first because it is false for a missing factory, which keeps the later
  // reads of f from using a null pointer.
  if (!factory_type || manager.actor_lease(plan.factory_id) != plan.factory_observation.lease.frame_token ||
      !factory_activation_live::snapshot_factory_for_delivery(manager, plan.factory_id) ||
      (f->position_raw() & LOW_48_BITS) != plan.factory_position_raw) {
    return SUFFIX_FACTORY_CHANGED;
  }
  const Entity* s = manager.find_entity(plan.scientist_id);
  const auto seen = entity::main_base_abort_actor_observation(manager, plan.scientist_id);
  // The null and presence tests lead the chain, since the terms after them dereference s and seen.
  if (s == nullptr || !seen || *seen != plan.scientist_observation ||
      !scientist_allocation_authenticates(manager, plan.scientist_id) || s->entity_type != plan.scientist_type ||
      FactoryScientistRuntime::from_entity(*s) != plan.runtime || primary_of(*s) != plan.primary_task_id ||
      !(s->behavior_context == plan.behavior_context) || (s->position_raw() & LOW_48_BITS) != plan.scientist_position_raw) {
    return SUFFIX_SCIENTIST_CHANGED;
  }
  const auto walk = go_to_job_private_state(*s, plan.scientist_id);
  const auto pose = scientist_pose(*s, plan.scientist_id);
  const SubAConstructor sub_a = main_base_type9_component::sub_a_constructor(*s);
  // The value is compared only when the low bit of the tag is clear: tag 0 needs an equal value,
  // while tag 1 ignores it. The armed state and the scale must match for both.
  if (!walk || *walk != plan.go_to_job || !pose || *pose != plan.pose || sub_a.tag >= 2 ||
      sub_a.tag != plan.sub_a_before.tag || ((sub_a.tag & 1) == 0 && sub_a.value != plan.sub_a_before.value) ||
      sub_a.armed != plan.sub_a_before.armed || sub_a.scale_percent != plan.sub_a_before.scale_percent) {
    return SUFFIX_SCIENTIST_CHANGED;
  }
  return SUFFIX_PLAN_HOLDS;
}

FactoryPairSuffixOutcome apply_factory_pair_suffix(entity::EntityManager& manager, const FactoryPairSuffixPlan& plan) {
  // A miss writes nothing to the scientist but still returns an outcome with its projection.
  if (plan.applied) {
    Entity* s = manager.find_entity(plan.scientist_id);
    // Validation has already found this scientist, so its absence now means the order of calls was
    // broken.
    if (s == nullptr) qel_core::fatal_stop("the validated scientist stands");
    // The word is turned back into the form the entity stores, the reverse of the conversion in
    // scientist_pose.
    s->heading = main_base_type9_component::heading_of_word(plan.planned_heading_word);
    main_base_type9_component::write_sub_a_constructor(*s, plan.sub_a_after);
  }
  return {plan.factory_id, plan.scientist_id, plan.contact};
}

}  // namespace qel_game::factory_pair_suffix
