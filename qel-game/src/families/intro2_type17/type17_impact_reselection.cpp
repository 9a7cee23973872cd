/*
 * Works out how a type-17 actor responds to a hit and, when its style's impact callback calls for
 * it, publishes a newly chosen behaviour. The live entry point first runs read-only checks on the
 * actor, its behaviour, its storage and the type's row, then branches on the callback, and only
 * then makes the weighted choice. That choice leads either to the beacon acquisition or to the
 * shared acquiring pair. The random generator is shared with the caller, so the order of draws
 * matters: reported phase speeds are computed on a copy before the publication steps the real one.
 */
#include "qel_game/families/intro2_type17/type17_impact_reselection.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/task_setup.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/families/intro2_type17/records.hpp"

namespace qel_game::type17_impact_reselection {

namespace {

constexpr std::uint32_t CAPTURE_PEOPLE_CLASS = 9;
constexpr std::uint32_t RUN_AWAY_CLASS = 10;
constexpr std::uint32_t FOLLOW_BEACONS_CLASS = 33;
constexpr std::uint32_t DYING_BIT = 0x4000;
// The two callback values are only compared with the number stored in a style; nothing here calls
// through them.
constexpr std::uint32_t RESELECTING_CALLBACK = 0x40C690;
constexpr std::uint32_t CAPTURE_PEOPLE_CLEANUP_CALLBACK = 0x40D040;
constexpr std::uint8_t ALTERNATE_DYING_CLASS = 12;

namespace sel = intro2_type17::selection;
namespace fbl = type17_follow_beacons_live;
using Error = Type17ImpactLiveError;
using EK = Type17ImpactLiveError::Kind;
using Outcome = Type17ImpactLiveOutcome;

// Class 33 counts as authored here, yet the shared pair's publication takes only 9 and 10, since
// following beacons has its own publisher.
bool authored_class(std::uint32_t c) { return c == CAPTURE_PEOPLE_CLASS || c == RUN_AWAY_CLASS || c == FOLLOW_BEACONS_CLASS; }

std::unexpected<Error> refused(EK kind, std::uint64_t actual = 0) { return std::unexpected(Error{.kind = kind, .actual = actual}); }
std::unexpected<Error> refused_plan(const sel::Type17ImpactPlanError& plan) {
  return std::unexpected(Error{.kind = EK::Plan, .plan = plan});
}

// The actor's behaviour context when it runs one of the type's authored
// behaviours in a catalogued style of the same class.
std::expected<const entity_behavior::BehaviorContextRuntime*, Error> current_context(const entity::Entity& e) {
  // Must come first, because the next line dereferences the known value without a test.
  // Unresolved, known but absent, and present are three separate states, and the first two get
  // separate refusals.
  if (e.behavior_context.is_unresolved()) return refused(EK::CurrentBehaviorContextUnresolved);
  const auto& held = *e.behavior_context.known_value();
  if (!held) return refused(EK::CurrentBehaviorContextAbsent);
  const entity_behavior::BehaviorProgram* program = held->descriptor.program();
  if (program == nullptr) return refused(EK::CurrentBehaviorContextIsInitializerFallback);
  if (!authored_class(program->class_id)) return refused(EK::CurrentBehaviorClassNotAuthoredForType17, program->class_id);
  const auto* source = held->choice_list_source.known_value();
  // An unknown source and a known source other than the type default give the same refusal.
  if (source == nullptr || *source != entity_behavior::BehaviorChoiceListSource::type_default()) {
    return refused(EK::CurrentBehaviorChoiceSourceUnresolved);
  }
  const entity_behavior::BehaviorStyle* style = held->active_style.audited();
  if (style == nullptr) return refused(EK::CurrentBehaviorStyleIsInitializerFallback);
  // Program and style must agree on the class: a class 9 program with a class 10 style is refused,
  // and the error carries both numbers.
  if (style->class_id != program->class_id) {
    return std::unexpected(Error{
        .kind = EK::CurrentBehaviorDescriptorStyleMismatch, .descriptor_class = program->class_id, .style_class = style->class_id});
  }
  // Points at the context held by the entity, so it must not be read once a publication has
  // replaced that context.
  return &*held;
}

// The type's row and the actor's storage as the pair's publication reads them.
std::expected<void, Error> storage_holds(const entity::Entity& e, const entity_collision_state::EntityTypeRuntimeMetadata& m) {
  // For these tracked values a null pointer means unresolved, which is refused separately from a
  // value that is known but wrong or absent. The order of the checks decides which refusal is
  // reported when several would apply.
  const auto* topology = m.topology.known_value();
  if (topology == nullptr) return refused(EK::ComponentTopologyUnresolved);
  if (*topology != intro2_type17::native::type17_topology()) return refused(EK::UnexpectedComponentTopology);
  if (!m.initializer) return refused(EK::MissingInitializer);
  if (m.initializer->raw_dword_at_0xc8 != static_cast<std::uint32_t>(fbl::TYPE17_AXIS_RADIUS) ||
      m.initializer->raw_dword_at_0xcc != fbl::TYPE17_AXIS_KINDS) {
    return refused(EK::UnexpectedCommonAxisDescriptor);
  }
  const auto* axis = e.actor_common_axis.known_value();
  if (axis == nullptr) return refused(EK::ActorCommonAxisDescriptorUnresolved);
  const std::uint16_t kinds = axis->raw_word_at_0x04;
  // The actor's own axis must keep the type's radius, but its kinds may be the type's, the people
  // kinds or the beacon kinds. The type's row above is allowed only the first.
  if (axis->strict_axis_limit_raw != fbl::TYPE17_AXIS_RADIUS ||
      (kinds != fbl::TYPE17_AXIS_KINDS && kinds != fbl::PEOPLE_KINDS && kinds != fbl::BEACON_KINDS)) {
    return std::unexpected(Error{.kind = EK::UnexpectedActorCommonAxisDescriptor, .axis = *axis});
  }
  const auto* drive = m.propulsion.known_value();
  if (drive == nullptr) return refused(EK::SubADescriptorUnresolved);
  if (!*drive) return refused(EK::SubADescriptorAbsent);
  if ((*drive)->target_speed_base_raw != fbl::TYPE17_SPEED_BASE) {
    // Going through 16 bits keeps a negative speed from being sign-extended into the 64-bit field:
    // -1 is reported as 65535.
    return refused(EK::UnexpectedSubATargetSpeedBase, static_cast<std::uint16_t>((*drive)->target_speed_base_raw));
  }
  const auto* limbs = m.sub_h_descriptor.known_value();
  if (limbs == nullptr) return refused(EK::SubHDescriptorUnresolved);
  if (!*limbs) return refused(EK::SubHDescriptorAbsent);
  if ((*limbs)->records.size() != fbl::TYPE17_LIMB_NODES) {
    return refused(EK::UnexpectedSubHDescriptorRecordCount, (*limbs)->records.size());
  }
  const auto* running = e.propulsion_runtime.known_value();
  if (running == nullptr) return refused(EK::SubARuntimeUnresolved);
  if (!*running) return refused(EK::SubARuntimeAbsent);
  const auto* chain = e.sub_h_runtime.known_value();
  if (chain == nullptr) return refused(EK::SubHRuntimeUnresolved);
  if (!*chain) return refused(EK::SubHRuntimeAbsent);
  // The running chain must have the same node count that was required of the descriptor above.
  if ((*chain)->nodes.size() != fbl::TYPE17_LIMB_NODES) {
    return refused(EK::UnexpectedSubHRuntimeRecordCount, (*chain)->nodes.size());
  }
  return {};
}

// The two phases' speeds as the publication will draw them from `random`.
Type17SharedAcquiringConstructors drawn_phases(const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                                               qel_formats::world_random::WorldRandom random) {
  // The generator arrives by value, so the draws below leave the caller's generator where it was.
  // The result matches the publication only while that draws once per phase, in the same order.
  const std::int32_t base = task_setup::sub_a_base_speed(metadata);
  Type17SharedAcquiringConstructors phases{};
  for (Type17SharedAcquiringConstructor& phase : phases) {
    const std::uint32_t state = random.next();
    // The speed uses the whole draw, while the sample keeps its upper half: a draw of 0x12345678
    // is recorded as 0x1234.
    phase = {true, static_cast<std::uint32_t>(task_setup::wandering_speed(base, state)), state >> 16};
  }
  return phases;
}

}  // namespace

// Failures here are fatal stops and not returned errors, because callers must already have
// established each condition.
Type17SharedAcquiringConstructors publish_type17_shared_acquiring(
    entity::Entity& actor, const entity_behavior::BehaviorContextRuntime& context,
    const entity_behavior::BehaviorProgram& program, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
    qel_formats::world_random::WorldRandom& random) {
  if (program.class_id != CAPTURE_PEOPLE_CLASS && program.class_id != RUN_AWAY_CLASS) {
    qel_core::fatal_stop("the planner returned a statically audited shared acquiring program");
  }
  if (actor.actor_common_axis.is_unresolved()) {
    qel_core::fatal_stop(
        "internal error: entered unreachable code: preflight retained exact actor-local common-axis storage");
  }
  if (!metadata.initializer) qel_core::fatal_stop("preflight authenticated the type initializer");
  // The phase values are ordered, and anything above UNCONSTRUCTED stops; UNCONSTRUCTED itself
  // passes.
  if (entity::sub_a_phase_of(actor.propulsion_runtime) > entity::sub_a_phase::UNCONSTRUCTED) {
    qel_core::fatal_stop("internal error: entered unreachable code: preflight retained exact live Sub-A storage");
  }
  const auto* chain = actor.sub_h_runtime.known_value();
  // Unresolved and known but absent both stop here. The node count is not looked at.
  if (chain == nullptr || !*chain) {
    qel_core::fatal_stop("internal error: entered unreachable code: preflight retained exact live Sub-H storage");
  }
  // The phases draw in turn from the generator the publication then steps.
  const Type17SharedAcquiringConstructors phases = drawn_phases(metadata, random);
  // A false result is fatal on this path, whereas the hit's reselection reports the same result as
  // a fallback outcome.
  if (!intro2_type17::native::publish_acquiring(actor, metadata, program, context, random)) {
    qel_core::fatal_stop("authenticated type-17 B6C0 metadata must prepare both task phases");
  }
  return phases;
}

// Checks run from coarse to exact: the class, then a catalogue entry for that class and variant,
// then equality of the whole style with that entry.
std::expected<entity_behavior::BehaviorStyle, sel::Type17ImpactPlanError> authenticate_current_style(
    const entity_behavior::BehaviorStyle& style) {
  using PK = sel::Type17ImpactPlanError::Kind;
  if (!authored_class(style.class_id)) return std::unexpected(sel::Type17ImpactPlanError{.kind = PK::CurrentStyleNotAuthoredForType17});
  const entity_behavior::BehaviorStyle* audited = entity_behavior::audited_behavior_style(style.class_id, style.variant);
  if (audited == nullptr) return std::unexpected(sel::Type17ImpactPlanError{.kind = PK::CurrentStyleUnaudited});
  if (*audited != style) {
    // Packs the class into the low byte with the variant above it: class 9, variant 2 gives 9 +
    // 512 = 521.
    return std::unexpected(sel::Type17ImpactPlanError{
        .kind = PK::CurrentStyleNotCanonical, .actual = style.class_id | (std::uint64_t{style.variant} << 8)});
  }
  return style;
}

// The first failing check decides the error. Returns made before the weighted choice leave the
// generator unstepped, so a refused or boundary hit does not shift later draws.
std::expected<Type17ImpactLiveOutcome, Type17ImpactLiveError> apply_type17_impact_reselection_live(
    entity::Entity& e, const Type17ImpactLiveContext& c, qel_formats::world_random::WorldRandom& random) {
  // 1. The actor.
  if (e.live != 1) return refused(EK::EntityInactive);
  if (e.entity_type != fbl::TYPE17) return refused(EK::UnexpectedEntityType, e.entity_type);
  // Every slot must show the one model, which is also what the planner is later given as the
  // active model.
  if (!std::ranges::all_of(e.model_slots, [](const auto& slot) { return slot == intro2_type17::INTRO2_TYPE17_MODEL; })) {
    return refused(EK::UnexpectedEntityModelSlots);
  }
  // 2. Its behaviour.
  const auto context = current_context(e);
  if (!context) return std::unexpected(context.error());
  // 3. Its state, its last hit, what it hangs on.
  if ((e.state_flags.known_mask & DYING_BIT) == 0) return refused(EK::DyingStateBitUnresolved);
  // The caller must stamp the hit on the actor before calling: a stored tick of 100 against a hit
  // at 101 is refused with actual 100 and expected 101.
  if (e.checked_hit.last_hit_tick != c.retail_tick) {
    return std::unexpected(Error{.kind = EK::LastHitTickMismatch, .actual = e.checked_hit.last_hit_tick, .expected = c.retail_tick});
  }
  // Only whether the handle is resolved matters here; its value is not judged.
  if (e.attached_entity_handle.is_unresolved()) return refused(EK::OwnerAttachedEntityUnresolved);
  // 4. to 6. The type's row and the actor's storage.
  if (auto held = storage_holds(e, c.metadata); !held) return std::unexpected(held.error());
  // 7. and 8. The behaviour rows, then the style.
  if (auto rows = sel::check_type17_behavior_rows(c.metadata); !rows) return refused_plan(rows.error());
  // The style pointer can be dereferenced without a test because current_context() has already
  // refused a null one.
  const auto style = authenticate_current_style(*(*context)->active_style.audited());
  if (!style) return refused_plan(style.error());

  // The style's impact callback decides.
  Outcome outcome;
  outcome.style = *style;
  // The default outcome already reads Boundary with NoImpactCallback, so only the style had to be
  // filled in.
  if (!style->impact_callback_address) return outcome;
  const std::uint32_t callback = *style->impact_callback_address;
  if (callback == CAPTURE_PEOPLE_CLEANUP_CALLBACK) {
    // The cleanup itself is not done here; the boundary value tells the caller which case was met.
    outcome.boundary = Outcome::Boundary::CapturePeopleCleanup;
    return outcome;
  }
  // Any other address is refused as a planning error carrying that address, so a new callback
  // needs its own branch before this one.
  if (callback != RESELECTING_CALLBACK) {
    return refused_plan({.kind = sel::Type17ImpactPlanError::Kind::UnsupportedImpactCallback, .actual = callback});
  }
  // The bit's value is meaningful because the known mask was checked earlier. This test follows
  // the callback branches, so a dying actor whose style has no callback still reports
  // NoImpactCallback.
  if ((e.state_flags.value & DYING_BIT) != 0) {
    outcome.boundary = Outcome::Boundary::AlternateCommonDying;
    outcome.alternate_class = ALTERNATE_DYING_CLASS;
    return outcome;
  }

  // The weighted choice; the hit stamped its tick as the last hit.
  const guard_location_owner::acquisition::GuardLocationEntityRef own =
      guard_location_owner::acquisition::guard_location_entity_ref(e);
  // First use of the caller's generator. The same tick serves as both the current and the last-hit
  // tick, which the earlier comparison proved equal.
  const auto planned = sel::plan_type17_weighted_selection({.entity_type = e.entity_type,
                                                            .active_model = intro2_type17::INTRO2_TYPE17_MODEL,
                                                            .metadata = &c.metadata,
                                                            .actor = &own,
                                                            .candidates = c.candidates,
                                                            .tick = c.retail_tick,
                                                            .last_hit_tick = c.retail_tick},
                                                           random);
  if (!planned) return refused_plan(planned.error());
  outcome.weighted = *planned;
  const entity_behavior::BehaviorProgram& program = *planned->program;
  // The new context is derived from the current one, which the actor still holds, so it has to be
  // built before either publication below.
  const std::optional<entity_behavior::BehaviorContextRuntime> next =
      entity_behavior::BehaviorContextRuntime::reselect_named_type_default(
          **context, program, program.initial_style_table_index_raw, program.initial_style);
  // No context for a program the planner picked is an internal inconsistency and therefore a fatal
  // stop, not a refusal.
  if (!next) {
    qel_core::fatal_stop(planned->follow_beacons ? "the planner returned the statically audited class-33 program"
                                                 : "the planner returned a statically audited shared acquiring program");
  }
  if (planned->follow_beacons) {
    auto published = fbl::publish_type17_follow_beacons_acquiring(e, *next, c.metadata, random);
    // The publisher's refusal travels inside the error, so the caller can tell it from a failed
    // check on the actor.
    if (!published) return std::unexpected(Error{.kind = EK::FollowBeacons, .follow = published.error()});
    outcome.kind = Outcome::Kind::FollowBeaconsPublished;
    outcome.publication = *published;
    return outcome;
  }
  // Has to run before the publication, which advances the generator; computed afterwards, the
  // speeds would come from later draws.
  const Type17SharedAcquiringConstructors phases = drawn_phases(c.metadata, random);
  if (intro2_type17::native::publish_acquiring(e, c.metadata, program, *next, random)) {
    outcome.kind = Outcome::Kind::SharedAcquiringPublished;
    // Copied only on success. On the fallback path the phases stay unapplied with zeros, and
    // failure keeps its defaults: phase 0, the Secondary slot and role 0.
    outcome.constructors_by_phase = phases;
  } else {
    // The first phase is the one that did not hold: the actor runs the fallback.
    outcome.kind = Outcome::Kind::SharedAcquiringInitializerFallbackPublished;
  }
  return outcome;
}

}  // namespace qel_game::type17_impact_reselection
