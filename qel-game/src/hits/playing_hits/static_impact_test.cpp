#include "qel_game/hits/playing_hits/static_impact.hpp"

#include <gtest/gtest.h>


namespace qel_game::playing_hits::static_impact_test {
namespace {

namespace so = static_outcome;
using static_damage::StaticDamageScheduler;

constexpr std::uint16_t CELL = 0x1234;

ParticleStaticImpact impact(std::uint32_t kind, std::uint8_t state, std::int32_t ch2, std::int32_t ch3) {
  return {.source_particle_class = 4,
          .cell = CELL,
          .kind_index = kind,
          .current = CurrentStaticObject{kind, state, CELL},
          .damage = BallisticDamageRequest{.packet = {.channels = {2, 3}, .amounts_raw = {ch2, ch3}}}};
}

struct SeverityCase {
  const char* name;
  std::uint32_t kind;
  std::uint8_t state;
  std::int32_t ch2, ch3;
  std::uint32_t seed;
  StaticDamageOutcome expected;
};

// Seed 0 rolls 38, seed 0x12345678 rolls 46057. Kind 8 takes channels 2 and
// 3 above 2000 in full and breaks for certain at 2000; kind 10 takes channel
// 2 above 2500 and needs 4000; kind 2 has no hit points and no program.
const SeverityCase kSeverityCases[] = {
    {"certain severity draws nothing", 8, 0, 4000, 0, 0, so::Started{2000, {}}},
    {"chance passes", 8, 0, 2100, 0, 0, so::Started{100, {{3276, 38}}}},
    {"chance rejects", 8, 0, 2100, 0, 0x12345678, so::ChanceRejected{100, {3276, 46057}}},
    {"both channels add", 8, 0, 2100, 2050, 0, so::Started{150, {{4915, 38}}}},
    {"under threshold adds nothing", 8, 0, 1900, 2000, 0, so::NoDamage{0}},
    {"burned object takes half", 8, 8, 2200, 0, 0, so::BurnedIgnored{100, {{3276, 38}}}},
    {"burned 3 becomes 1", 8, 8, 2003, 0, 0, so::ChanceRejected{1, {32, 38}}},
    {"burned half rounds to nothing", 8, 8, 2001, 0, 0, so::NoDamage{0}},
    {"burned kind 10 keeps its severity", 10, 8, 2503, 0, 0, so::BurnedKind10Transition{CELL, 3, {{49, 38}}}},
    {"no hit points never roll", 2, 0, 4001, 0, 0, so::ImmediateBurn{CELL, 1, {}}},
    {"kind outside the catalogue", 32, 0, 5000, 0, 0, so::UnsupportedKind{32}},
};

bool rolled(const StaticDamageOutcome& outcome) {
  return std::visit(
      [](const auto& o) {
        if constexpr (requires { o.sample.has_value(); }) {
          return o.sample.has_value();
        } else if constexpr (requires { o.sample; }) {
          return true;
        }
        return false;
      },
      outcome);
}

TEST(PlayingStaticImpact, SeverityAndChanceTable) {
  for (const SeverityCase& c : kSeverityCases) {
    StaticDamageScheduler d;
    d.set_network_starts();
    qel_formats::world_random::WorldRandom random{c.seed};
    const auto answer = handle_static_request({d, random}, impact(c.kind, c.state, c.ch2, c.ch3));
    ASSERT_TRUE(std::holds_alternative<StaticDamageOutcome>(answer)) << c.name;
    EXPECT_EQ(std::get<StaticDamageOutcome>(answer), c.expected) << c.name;
    const bool started = std::holds_alternative<so::Started>(c.expected);
    EXPECT_EQ(d.network_starts(), started ? std::vector<std::uint16_t>{CELL} : std::vector<std::uint16_t>{}) << c.name;
    EXPECT_EQ(d.queued().size(), started ? 1u : 0u) << c.name;
    EXPECT_EQ(random.state != c.seed, rolled(c.expected)) << c.name;
  }
}

TEST(PlayingStaticImpact, SecondHitOnQueuedCellIsDuplicate) {
  StaticDamageScheduler d;
  d.set_network_starts();
  qel_formats::world_random::WorldRandom random{};
  const ParticleStaticImpact hit = impact(8, 0, 4000, 0);
  EXPECT_EQ(handle_static_request({d, random}, hit),
            (PlayingParticleStaticAnswer{StaticDamageOutcome{so::Started{2000, {}}}}));
  EXPECT_EQ(handle_static_request({d, random}, hit),
            (PlayingParticleStaticAnswer{StaticDamageOutcome{so::Duplicate{2000, {}}}}));
  EXPECT_EQ(d.network_starts(), std::vector<std::uint16_t>{CELL});
  EXPECT_EQ(d.queued().size(), 1u);
}

TEST(PlayingStaticImpact, UnweighedHitsChangeNothing) {
  ParticleStaticImpact suppressed = impact(8, 0, 5000, 0);
  suppressed.damage.reset();
  ParticleStaticImpact vanished = impact(8, 0, 5000, 0);
  vanished.current.reset();
  ParticleStaticImpact channel_high = impact(8, 0, 5000, 0);
  channel_high.damage->packet.channels[1] = 7;
  ParticleStaticImpact channel_negative = impact(8, 0, 5000, 0);
  channel_negative.damage->packet.channels[0] = -1;
  const std::pair<ParticleStaticImpact, const char*> cases[] = {
      {suppressed, "Particle class 4 static impact: cell (52, 18) damage suppressed by particle +0x1D bit0"},
      {vanished, "Particle class 4 static impact: cell (52, 18) current target unresolved"},
      {channel_high, "Particle class 4 static impact: cell (52, 18) damage channel 7 outside 0 to 6"},
      {channel_negative, "Particle class 4 static impact: cell (52, 18) damage channel -1 outside 0 to 6"},
  };
  for (const auto& [hit, line] : cases) {
    StaticDamageScheduler d;
    qel_formats::world_random::WorldRandom random{9};
    std::vector<std::string> lines;
    EXPECT_EQ(handle_static_request({d, random, &lines}, hit), PlayingParticleStaticAnswer{NoStaticAttempt{}}) << line;
    EXPECT_EQ(lines, std::vector<std::string>{line});
    EXPECT_TRUE(d.queued().empty());
    EXPECT_EQ(random.state, 9u);
  }
}

TEST(PlayingStaticImpact, VerboseLineNamesBothKindsAndOutcome) {
  StaticDamageScheduler d;
  qel_formats::world_random::WorldRandom random{};
  std::vector<std::string> lines;
  ParticleStaticImpact hit = impact(8, 0, 900, 0);
  hit.kind_index = 3;
  handle_static_request({d, random, &lines}, hit);
  EXPECT_EQ(lines, std::vector<std::string>{
                       "Particle class 4 static impact: collision kind 3 current kind 8 cell (52, 18) NoDamage "
                       "{ severity_raw: 0 }"});
}

TEST(PlayingStaticImpact, FireballGroundSubmitsCellOfHighBytes) {
  StaticDamageScheduler d;
  qel_formats::world_random::WorldRandom random{};
  const FireballGround ground{.xy_raw = 0x7FFF'12AB, .z_raw = 0x34CD};
  EXPECT_EQ(handle_static_request({d, random}, ground), PlayingParticleStaticAnswer{FireballProgramSubmitted{0x3412}});
  ASSERT_EQ(d.queued().size(), 1u);
  EXPECT_EQ(d.queued()[0].cell, 0x3412);
  EXPECT_EQ(d.queued()[0].program, static_damage::FIREBALL_GROUND_PROGRAM);
}

}  // namespace
}  // namespace qel_game::playing_hits::static_impact_test
