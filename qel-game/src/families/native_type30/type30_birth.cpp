#include "qel_game/families/native_type30/type30_birth.hpp"

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::native_type30 {

namespace {

constexpr std::uint32_t TYPE30_BORN = 0x4;  // state bit 2: the actor's birth is complete
// The environment flags a newly built actor of the family holds: type 30's
// and type 33's. Its dying checks them against the type's expected flags.
constexpr std::uint32_t TYPE30_ENVIRONMENT_FLAGS = 0x439;
constexpr std::uint32_t TYPE33_ENVIRONMENT_FLAGS = 0x31;

}  // namespace

void publish_type30_mover_birth(entity::Entity& e, const entity::EntityTypeRuntimeMetadata& metadata,
                                qel_formats::world_random::WorldRandom& random) {
  const auto* known = metadata.propulsion.known_value();
  if (known == nullptr || !*known) qel_core::fatal_stop("internal error: entered unreachable code");
  const std::int32_t base = (*known)->target_speed_base_raw;

  // The drive's speed: the base and up to a tenth more, by the draw's top byte.
  const std::int32_t d = static_cast<std::int32_t>(random.next() >> 24);
  const std::int32_t speed = base + base * d / 2560;
  e.propulsion_runtime = entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>::known(
      entity::SubAPropulsionRuntime{.target_speed_raw = entity_collision_state::RetailRuntimeValue<std::int32_t>::known(speed),
                                    .direction_multiplier = 1.0f,
                                    .drive_scale_percent = 100,
                                    .phase = entity::sub_a_phase::CONSTRUCTED});

  const entity::RawPosition at = entity::raw_position(e);
  e.type30_runtime = Type30Runtime::at_birth({static_cast<std::int16_t>(at.x), at.y, static_cast<std::int16_t>(at.z)});

  e.body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(e.heading),
                                                     static_cast<std::uint16_t>(e.attitude),
                                                     static_cast<std::uint16_t>(e.attitude >> 16));
  e.effective_flags = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(
      e.entity_type == 33 ? TYPE33_ENVIRONMENT_FLAGS : TYPE30_ENVIRONMENT_FLAGS);
  const std::uint32_t old_mask = e.state_flags.known_mask;
  e.state_flags.known_mask = old_mask | TYPE30_BORN;
  e.state_flags.value = (e.state_flags.value & old_mask) | TYPE30_BORN;
}

}  // namespace qel_game::native_type30
