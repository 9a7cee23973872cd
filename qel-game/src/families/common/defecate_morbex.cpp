/*
 * Decides what an actor's terrain contact does in one frame and returns that as a plan, leaving
 * the caller to carry it out. Suppression is tested first, then the coarse flag picks between a
 * jittered cell write and a particle that must pass a chance. The two entry points share the
 * helpers and differ in where their random bits come from.
 */
#include "qel_game/families/common/defecate_morbex.hpp"

#include "qel_formats/fixed_math.hpp"

namespace qel_game::defecate_morbex {

namespace {

namespace fm = qel_formats::fixed_math;

DefecateMorbexCallbackPlan coarse_write(std::uint16_t x, std::uint16_t z, TerrainContactInstance instance) {
  // Both high bytes are at most 255, so the index always fits: x 0x1234 and z 0x0256 give 2 × 256
  // + 18 = 530.
  const auto cell = static_cast<std::uint16_t>((z >> 8) * 256u + (x >> 8));
  return plan::CoarseTerrainMutation{{cell, {x, z}, instance.coarse_infects}};
}

// 16-bit wrapping jitter.
std::uint16_t jittered(std::uint16_t coordinate, std::int32_t jitter) {
  // Coordinate 100 with jitter −256 wraps to 65380, across the map edge.
  return static_cast<std::uint16_t>(std::uint32_t{coordinate} + static_cast<std::uint32_t>(jitter));
}

// The detailed particle once the chance has let it through.
DefecateMorbexCallbackPlan detailed_particle(const TerrainContactPlanInput& input, TerrainContactInstance instance) {
  const auto slot = static_cast<std::uint8_t>(((input.flags & TERRAIN_CONTACT_SLOT_LOW_FLAG) != 0 ? 1 : 0) +
                                              ((input.flags & TERRAIN_CONTACT_SLOT_HIGH_FLAG) != 0 ? 2 : 0));
  const TerrainContactModelSlot& model = input.model_slots[slot];
  // Found after the chance has passed, so the generator form has already stepped.
  if (!model.present) return plan::DetailedModelExtentUnavailable{slot};
  // One extent from the actor against its body axis, raised by 100 raw units.
  const auto along = [&](std::size_t axis) {
    return fm::wrap_cast<std::uint16_t>(fm::floor_shr(std::int64_t{model.extent} * input.body_axis[axis], 31));
  };
  const std::array<std::uint16_t, 3> position{
      static_cast<std::uint16_t>(input.position[0] - along(0)),
      static_cast<std::uint16_t>(input.position[1] - along(1) + 100),
      static_cast<std::uint16_t>(input.position[2] - along(2)),
  };
  return plan::DetailedParticle{
      {position, input.owner, instance.mode, (input.flags & TERRAIN_CONTACT_NO_IMPACT_FLAG) != 0}};
}

}  // namespace

DefecateMorbexCallbackPlan plan_terrain_contact_callback(const TerrainContactPlanInput& input,
                                                         TerrainContactInstance instance, std::uint16_t draw) {
  if ((input.flags & TERRAIN_CONTACT_SUPPRESSED_FLAG) != 0) return plan::SuppressedByEntityState{};
  if (input.coarse != 0) {
    // Ranges from −256 to 255, at most about one cell.
    const std::int32_t jitter = (draw >> 7) - 256;
    return coarse_write(jittered(input.position[0], jitter), jittered(input.position[2], jitter), instance);
  }
  // Elapsed 16000 passes draws below 4000 of 65536; below 4 nothing passes, from 262144 everything
  // does.
  if (draw >= (input.elapsed_micros >> 2)) return plan::DetailedChanceRejected{};
  return detailed_particle(input, instance);
}

DefecateMorbexCallbackPlan plan_terrain_contact_callback(const TerrainContactPlanInput& input,
                                                         TerrainContactInstance instance,
                                                         qel_formats::world_random::WorldRandom& random) {
  // Returning before any draw keeps suppressed actors from advancing the shared random sequence.
  if ((input.flags & TERRAIN_CONTACT_SUPPRESSED_FLAG) != 0) return plan::SuppressedByEntityState{};
  if (input.coarse != 0) {
    const auto [first, second] = random.next2();
    const std::int32_t z_jitter = static_cast<std::int32_t>(first >> 23) - 256;
    const std::int32_t x_jitter = static_cast<std::int32_t>(second >> 23) - 256;
    return coarse_write(jittered(input.position[0], x_jitter), jittered(input.position[2], z_jitter), instance);
  }
  if ((random.next() >> 16) >= (input.elapsed_micros >> 2)) return plan::DetailedChanceRejected{};
  return detailed_particle(input, instance);
}

}  // namespace qel_game::defecate_morbex
