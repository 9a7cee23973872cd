/*
 * Turns a particle's hit on a static object, or a fireball's arrival on the ground, into a call on
 * the static damage scheduler and hands back the answer. An object hit passes three gates in order
 * (damage present, object still there, channels within the profile), and a failed gate answers
 * `NoStaticAttempt` before the scheduler or the random generator is touched. A ground fireball
 * skips the gates and only needs its cell worked out.
 */
#include "qel_game/hits/playing_hits/static_impact.hpp"

#include <fmt/format.h>

#include "qel_core/overloaded.hpp"

namespace qel_game::playing_hits {

namespace {

// The caller has formatted the line by now; a null list only means that it is not kept.
void verbose(const StaticImpactInputs& inputs, std::string line) {
  if (inputs.verbose_lines != nullptr) inputs.verbose_lines->push_back(std::move(line));
}

unsigned low_byte(std::uint16_t cell) { return cell & 0xFFu; }
unsigned high_byte(std::uint16_t cell) { return cell >> 8; }

PlayingParticleStaticAnswer static_impact(const StaticImpactInputs& inputs, const ParticleStaticImpact& impact) {
  const unsigned cls = impact.source_particle_class;
  if (!impact.damage) {
    verbose(inputs,
            fmt::format("Particle class {} static impact: cell ({}, {}) damage suppressed by particle +0x1D bit0", cls,
                        low_byte(impact.cell), high_byte(impact.cell)));
    return NoStaticAttempt{};
  }
  // The object may be gone since the collision test, so the line can only name the cell of the
  // impact itself.
  if (!impact.current) {
    verbose(inputs, fmt::format("Particle class {} static impact: cell ({}, {}) current target unresolved", cls,
                                low_byte(impact.cell), high_byte(impact.cell)));
    return NoStaticAttempt{};
  }
  const CurrentStaticObject& current = *impact.current;
  // A bad channel stops the hit only for an admitted kind. With any other kind the hit goes on to
  // the scheduler, whose outcome is then the answer.
  if (const std::optional<std::int32_t> bad = channel_outside_profile(impact.damage->packet);
      bad && static_damage::admitted_static_catalog(current.kind_index)) {
    // Game data can name a channel the profile lacks: that hit cannot be
    // weighed, but the level goes on.
    verbose(inputs, fmt::format("Particle class {} static impact: cell ({}, {}) damage channel {} outside 0 to 6", cls,
                                low_byte(current.cell), high_byte(current.cell), *bad));
    return NoStaticAttempt{};
  }
  // Built from the object standing there now. The kind found by the collision test,
  // `impact.kind_index`, reaches only the verbose line. The object's state byte travels as
  // `terrain_type`.
  const static_damage::StaticDamageTarget target{
      .state = {.kind_index = current.kind_index,
                .collision_radius_raw = 0,
                .effect_extent_raw = 0,
                .terrain_type = current.state,
                .terrain_height_byte = 0},
      .cell = current.cell};
  const StaticDamageOutcome outcome = inputs.scheduler.submit_hit(target, impact.damage->packet, inputs.random);
  verbose(inputs, fmt::format("Particle class {} static impact: collision kind {} current kind {} cell ({}, {}) {}",
                              cls, impact.kind_index, current.kind_index, low_byte(current.cell),
                              high_byte(current.cell), static_damage::describe(outcome)));
  return outcome;
}

}  // namespace

std::optional<std::int32_t> channel_outside_profile(const damage::DamagePacket& packet) {
  // The amounts are not looked at: a channel of 7 counts as outside even when its amount is 0.
  for (const std::int32_t channel : packet.channels) {
    if (channel < 0 || channel > 6) return channel;
  }
  return std::nullopt;
}

PlayingParticleStaticAnswer handle_static_request(const StaticImpactInputs& inputs,
                                                  const PlayingParticleStaticRequest& request) {
  return std::visit(qel_core::Overloaded{
                        [&](const ParticleStaticImpact& impact) { return static_impact(inputs, impact); },
                        [&](const FireballGround& ground) -> PlayingParticleStaticAnswer {
                          // The cell is the high byte of z over the high byte of x; the y half is
                          // dropped. For example xy 0x7FFF12AB and z 0x34CD give 0x12 and 0x34, so
                          // cell 0x3412.
                          const auto x_high = static_cast<std::uint16_t>((ground.xy_raw >> 8) & 0xFFu);
                          const auto z_high = static_cast<std::uint16_t>(ground.z_raw >> 8);
                          const auto cell = static_cast<std::uint16_t>(z_high * 256u + x_high);
                          inputs.scheduler.submit_fireball_ground_program(cell);
                          return FireballProgramSubmitted{cell};
                        },
                    },
                    request);
}

}  // namespace qel_game::playing_hits
