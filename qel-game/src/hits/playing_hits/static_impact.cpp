#include "qel_game/hits/playing_hits/static_impact.hpp"

#include <fmt/format.h>

#include "qel_core/overloaded.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::playing_hits {

namespace fm = qel_formats::fixed_math;
namespace so = static_outcome;

namespace {

std::string sample_text(const StaticDamageChanceSample& s) {
  return fmt::format("{{drawn: {}, cutoff: {}, roll: {}}}", s.drawn, s.cutoff, s.roll);
}

void verbose(const StaticImpactInputs& inputs, std::string line) {
  if (inputs.verbose_lines != nullptr) inputs.verbose_lines->push_back(std::move(line));
}

unsigned low_byte(std::uint16_t cell) { return cell & 0xFFu; }
unsigned high_byte(std::uint16_t cell) { return cell >> 8; }

StaticDamageOutcome weigh(const StaticImpactInputs& inputs, const CurrentStaticObject& current,
                          const StaticDamageRow& row, std::int32_t severity) {
  const bool burned = (current.state & 0x08u) != 0;
  // A burned object takes half, except kind 10, whose burned state is a stage of its own.
  if (burned && current.kind_index != 10) severity /= 2;
  if (severity <= 0) return so::NoDamage{severity};

  StaticDamageChanceSample sample{};
  if (severity < row.certain_burn_severity) {
    const auto cutoff = static_cast<std::uint16_t>(static_cast<std::int64_t>(severity) * 65535 /
                                                   static_cast<std::int64_t>(row.certain_burn_severity));
    const auto roll = static_cast<std::uint16_t>(inputs.random.next() >> 16);
    sample = {.drawn = true, .cutoff = cutoff, .roll = roll};
    if (roll > cutoff) return so::ChanceRejected{severity, sample};
  }
  if (burned) {
    if (current.kind_index == 10) return so::BurnedKind10Transition{current.cell, sample, severity};
    return so::BurnedIgnored{severity, sample};
  }
  if (row.program == 0) return so::ImmediateBurn{current.cell, sample, severity};
  if (!inputs.programs.start_program(current.cell, row.program)) return so::Duplicate{severity, sample};
  inputs.programs.note_network_start(current.cell);
  return so::Started{severity, sample};
}

PlayingParticleStaticAnswer static_impact(const StaticImpactInputs& inputs, const ParticleStaticImpact& impact) {
  const unsigned cls = impact.source_particle_class;
  if (!impact.damage) {
    verbose(inputs,
            fmt::format("Particle class {} static impact: cell ({}, {}) damage suppressed by particle +0x1D bit0", cls,
                        low_byte(impact.cell), high_byte(impact.cell)));
    return NoStaticAttempt{};
  }
  if (!impact.current) {
    verbose(inputs, fmt::format("Particle class {} static impact: cell ({}, {}) current target unresolved", cls,
                                low_byte(impact.cell), high_byte(impact.cell)));
    return NoStaticAttempt{};
  }
  const CurrentStaticObject& current = *impact.current;
  StaticDamageOutcome outcome = so::UnsupportedKind{current.kind_index};
  if (const std::optional<StaticDamageRow> row = inputs.programs.admitted_static_catalog(current.kind_index)) {
    const auto severity = static_severity(impact.damage->packet, row->profile);
    if (const auto* bad = std::get_if<ChannelOutOfRange>(&severity)) {
      // Game data can name a channel the profile lacks: that hit cannot be
      // weighed, but the level goes on.
      verbose(inputs, fmt::format("Particle class {} static impact: cell ({}, {}) damage channel {} outside 0 to 6",
                                  cls, low_byte(current.cell), high_byte(current.cell), bad->channel));
      return NoStaticAttempt{};
    }
    outcome = weigh(inputs, current, *row, std::get<std::int32_t>(severity));
  }
  verbose(inputs, fmt::format("Particle class {} static impact: collision kind {} current kind {} cell ({}, {}) {}",
                              cls, impact.kind_index, current.kind_index, low_byte(current.cell),
                              high_byte(current.cell), describe(outcome)));
  return outcome;
}

}  // namespace

std::variant<std::int32_t, ChannelOutOfRange> static_severity(const damage::DamagePacket& packet,
                                                              const DamageProfile& profile) {
  std::int32_t severity = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::int32_t channel = packet.channels[i];
    if (channel < 0 || channel > 6) return ChannelOutOfRange{channel};
    const auto c = static_cast<std::size_t>(channel);
    const std::int32_t amount = packet.amounts_raw[i];
    if (amount > profile.thresholds[c]) {
      const std::int32_t excess = fm::wrap_sub(amount, profile.thresholds[c]);
      severity = fm::wrap_add(severity, fm::floor_shr(fm::wrap_mul(excess, profile.ratios[c]), 8));
    }
  }
  return severity;
}

std::string describe(const StaticDamageOutcome& outcome) {
  return std::visit(
      qel_core::Overloaded{
          [](const so::UnsupportedKind& o) { return fmt::format("UnsupportedKind {{kind_index: {}}}", o.kind_index); },
          [](const so::NoDamage& o) { return fmt::format("NoDamage {{severity_raw: {}}}", o.severity_raw); },
          [](const so::ImmediateBurn& o) {
            return fmt::format("ImmediateBurn {{cell: {}, sample: {}, severity_raw: {}}}", o.cell,
                               sample_text(o.sample), o.severity_raw);
          },
          [](const so::ChanceRejected& o) {
            return fmt::format("ChanceRejected {{severity_raw: {}, sample: {}}}", o.severity_raw,
                               sample_text(o.sample));
          },
          [](const so::BurnedIgnored& o) {
            return fmt::format("BurnedIgnored {{severity_raw: {}, sample: {}}}", o.severity_raw, sample_text(o.sample));
          },
          [](const so::BurnedKind10Transition& o) {
            return fmt::format("BurnedKind10Transition {{cell: {}, sample: {}, severity_raw: {}}}", o.cell,
                               sample_text(o.sample), o.severity_raw);
          },
          [](const so::Duplicate& o) {
            return fmt::format("Duplicate {{severity_raw: {}, sample: {}}}", o.severity_raw, sample_text(o.sample));
          },
          [](const so::Started& o) {
            return fmt::format("Started {{severity_raw: {}, sample: {}}}", o.severity_raw, sample_text(o.sample));
          },
      },
      outcome);
}

PlayingParticleStaticAnswer handle_static_request(const StaticImpactInputs& inputs,
                                                  const PlayingParticleStaticRequest& request) {
  return std::visit(qel_core::Overloaded{
                        [&](const ParticleStaticImpact& impact) { return static_impact(inputs, impact); },
                        [&](const FireballGround& ground) -> PlayingParticleStaticAnswer {
                          const auto x_high = static_cast<std::uint16_t>((ground.xy_raw >> 8) & 0xFFu);
                          const auto z_high = static_cast<std::uint16_t>(ground.z_raw >> 8);
                          const auto cell = static_cast<std::uint16_t>(z_high * 256u + x_high);
                          inputs.programs.submit_fireball_ground_program(cell);
                          return FireballProgramSubmitted{cell};
                        },
                    },
                    request);
}

}  // namespace qel_game::playing_hits
