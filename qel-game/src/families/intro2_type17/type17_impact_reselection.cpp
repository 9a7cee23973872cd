#include "qel_game/families/intro2_type17/type17_impact_reselection.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/task_setup.hpp"
#include "qel_game/families/intro2_type17/native.hpp"

namespace qel_game::type17_impact_reselection {

namespace {

constexpr std::uint32_t CAPTURE_PEOPLE_CLASS = 9;
constexpr std::uint32_t RUN_AWAY_CLASS = 10;

}  // namespace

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
  if (entity::sub_a_phase_of(actor.propulsion_runtime) > entity::sub_a_phase::UNCONSTRUCTED) {
    qel_core::fatal_stop("internal error: entered unreachable code: preflight retained exact live Sub-A storage");
  }
  const auto* chain = actor.sub_h_runtime.known_value();
  if (chain == nullptr || !*chain) {
    qel_core::fatal_stop("internal error: entered unreachable code: preflight retained exact live Sub-H storage");
  }
  // The phases draw in turn from the generator the publication then steps.
  const std::int32_t base = task_setup::sub_a_base_speed(metadata);
  qel_formats::world_random::WorldRandom ahead = random;
  Type17SharedAcquiringConstructors phases{};
  for (Type17SharedAcquiringConstructor& phase : phases) {
    const std::uint32_t state = ahead.next();
    phase = {true, static_cast<std::uint32_t>(task_setup::wandering_speed(base, state)), state >> 16};
  }
  if (!intro2_type17::native::publish_acquiring(actor, metadata, program, context, random)) {
    qel_core::fatal_stop("authenticated type-17 B6C0 metadata must prepare both task phases");
  }
  return phases;
}

}  // namespace qel_game::type17_impact_reselection
