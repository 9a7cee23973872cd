#include "qel_game/hits/playing_hits/static_impact.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace qel_game::playing_hits::static_impact_test {
namespace {

namespace so = static_outcome;

class ProgramsDouble : public StaticBurnPrograms {
 public:
  std::map<std::uint32_t, StaticDamageRow> rows;
  std::set<std::uint16_t> running;
  std::vector<std::uint16_t> network_starts;
  std::vector<std::uint16_t> fireballs;

  std::optional<StaticDamageRow> admitted_static_catalog(std::uint32_t kind) const override {
    const auto it = rows.find(kind);
    if (it == rows.end()) return std::nullopt;
    return it->second;
  }
  // True only for a cell not yet running. Nothing removes a cell, so a second start on the same
  // double is refused, which is what makes a duplicate.
  bool start_program(std::uint16_t cell, std::uint32_t) override { return running.insert(cell).second; }
  void note_network_start(std::uint16_t cell) override { network_starts.push_back(cell); }
  void submit_fireball_ground_program(std::uint16_t cell) override { fireballs.push_back(cell); }
};

// An amount counts by what it has above 1000, times the ratio over 256. Channel 3 has half weight:
// 1101 gives 101 * 128 / 256, cut to 50.
DamageProfile profile() {
  DamageProfile p{};
  p.thresholds.fill(1000);
  p.ratios.fill(256);
  p.ratios[3] = 128;
  return p;
}

ProgramsDouble programs() {
  ProgramsDouble d;
  // The middle number is the severity at which a burn is certain. Below it the cutoff is severity
  // * 65535 / 400, cut down: severity 100 gives 16383.
  d.rows[5] = {profile(), 400, 7};
  d.rows[10] = {profile(), 400, 0};
  // With 1724 a severity of 1 gives a cutoff of 65535 / 1724, cut to 38, exactly the roll of seed
  // 0. That makes the test for an equal roll possible.
  d.rows[11] = {profile(), 1724, 3};
  return d;
}

constexpr std::uint16_t CELL = 0x1234;

// The object found by the collision and the one standing there now are the same here; tests that
// need them to differ change the result.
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

// Seed 0 rolls 38, seed 0x12345678 rolls 46057.
const SeverityCase kSeverityCases[] = {
    {"certain severity draws nothing", 5, 0, 1400, 0, 0, so::Started{400, {}}},
    {"chance passes", 5, 0, 1100, 0, 0, so::Started{100, {true, 16383, 38}}},
    {"chance rejects", 5, 0, 1100, 0, 0x12345678, so::ChanceRejected{100, {true, 16383, 46057}}},
    {"roll equal to cutoff passes", 11, 0, 1001, 0, 0, so::Started{1, {true, 38, 38}}},
    {"both channels add", 5, 0, 1100, 1101, 0, so::Started{150, {true, 24575, 38}}},
    {"under threshold adds nothing", 5, 0, 900, 1000, 0, so::NoDamage{0}},
    {"burned object takes half", 5, 8, 1200, 0, 0, so::BurnedIgnored{100, {true, 16383, 38}}},
    {"burned half rounds to nothing", 5, 8, 1001, 0, 0, so::NoDamage{0}},
    {"burned kind 10 takes full severity", 10, 8, 1200, 0, 0, so::BurnedKind10Transition{CELL, {true, 32767, 38}, 200}},
    {"unburned kind 10 burns at once", 10, 0, 1400, 0, 0, so::ImmediateBurn{CELL, {}, 400}},
    {"kind not admitted", 6, 0, 5000, 0, 0, so::UnsupportedKind{6}},
};

TEST(PlayingStaticImpact, SeverityAndChanceTable) {
  for (const SeverityCase& c : kSeverityCases) {
    ProgramsDouble d = programs();
    qel_formats::world_random::WorldRandom random{c.seed};
    const auto answer = handle_static_request({d, random}, impact(c.kind, c.state, c.ch2, c.ch3));
    ASSERT_TRUE(std::holds_alternative<StaticDamageOutcome>(answer)) << c.name;
    EXPECT_EQ(std::get<StaticDamageOutcome>(answer), c.expected) << c.name;
    const bool started = std::holds_alternative<so::Started>(c.expected);
    // Only a started program is announced to the network; an immediate burn, a rejected chance or
    // an ignored hit must leave the list empty.
    EXPECT_EQ(d.network_starts, started ? std::vector<std::uint16_t>{CELL} : std::vector<std::uint16_t>{}) << c.name;
    const bool drew = std::visit(
        [](const auto& o) {
          // Outcomes without a `sample` member, such as `NoDamage`, count as not drawn.
          if constexpr (requires { o.sample; }) return o.sample.drawn;
          return false;
        },
        c.expected);
    // A hit that needs no chance must leave the generator alone, or later draws would shift.
    EXPECT_EQ(random.state != c.seed, drew) << c.name;
  }
}

TEST(PlayingStaticImpact, SecondHitOnQueuedCellIsDuplicate) {
  ProgramsDouble d = programs();
  qel_formats::world_random::WorldRandom random{};
  const ParticleStaticImpact hit = impact(5, 0, 1400, 0);
  EXPECT_EQ(handle_static_request({d, random}, hit),
            (PlayingParticleStaticAnswer{StaticDamageOutcome{so::Started{400, {}}}}));
  // The same double still has the cell running, so the hit is weighed again to 400 but starts
  // nothing, and the network list keeps its single entry.
  EXPECT_EQ(handle_static_request({d, random}, hit),
            (PlayingParticleStaticAnswer{StaticDamageOutcome{so::Duplicate{400, {}}}}));
  EXPECT_EQ(d.network_starts, std::vector<std::uint16_t>{CELL});
}

TEST(PlayingStaticImpact, UnweighedHitsChangeNothing) {
  // An amount of 5000 gives severity 4000, far above the certain 400, so nothing but the gate
  // under test can keep these hits from starting a burn.
  ParticleStaticImpact suppressed = impact(5, 0, 5000, 0);
  suppressed.damage.reset();
  ParticleStaticImpact vanished = impact(5, 0, 5000, 0);
  vanished.current.reset();
  ParticleStaticImpact channel_high = impact(5, 0, 5000, 0);
  // This slot's amount is 0, yet its channel alone is enough to stop the hit.
  channel_high.damage->packet.channels[1] = 7;
  ParticleStaticImpact channel_negative = impact(5, 0, 5000, 0);
  channel_negative.damage->packet.channels[0] = -1;
  const std::pair<ParticleStaticImpact, const char*> cases[] = {
      {suppressed, "Particle class 4 static impact: cell (52, 18) damage suppressed by particle +0x1D bit0"},
      {vanished, "Particle class 4 static impact: cell (52, 18) current target unresolved"},
      {channel_high, "Particle class 4 static impact: cell (52, 18) damage channel 7 outside 0 to 6"},
      {channel_negative, "Particle class 4 static impact: cell (52, 18) damage channel -1 outside 0 to 6"},
  };
  for (const auto& [hit, line] : cases) {
    ProgramsDouble d = programs();
    qel_formats::world_random::WorldRandom random{9};
    std::vector<std::string> lines;
    EXPECT_EQ(handle_static_request({d, random, &lines}, hit), PlayingParticleStaticAnswer{NoStaticAttempt{}}) << line;
    EXPECT_EQ(lines, std::vector<std::string>{line});
    EXPECT_TRUE(d.running.empty());
    EXPECT_EQ(random.state, 9u);
  }
}

TEST(PlayingStaticImpact, VerboseLineNamesBothKindsAndOutcome) {
  ProgramsDouble d = programs();
  qel_formats::world_random::WorldRandom random{};
  std::vector<std::string> lines;
  ParticleStaticImpact hit = impact(5, 0, 900, 0);
  // The double has no row for kind 3. Getting `NoDamage` and not an unsupported kind shows that
  // the current kind 5 was the one weighed.
  hit.kind_index = 3;
  handle_static_request({d, random, &lines}, hit);
  EXPECT_EQ(lines, std::vector<std::string>{
                       "Particle class 4 static impact: collision kind 3 current kind 5 cell (52, 18) NoDamage "
                       "{severity_raw: 0}"});
}

TEST(PlayingStaticImpact, FireballGroundSubmitsCellOfHighBytes) {
  ProgramsDouble d = programs();
  qel_formats::world_random::WorldRandom random{};
  // The y half 0x7FFF and the low bytes 0xAB and 0xCD must leave no trace in the cell.
  const FireballGround ground{.xy_raw = 0x7FFF'12AB, .z_raw = 0x34CD};
  EXPECT_EQ(handle_static_request({d, random}, ground), PlayingParticleStaticAnswer{FireballProgramSubmitted{0x3412}});
  EXPECT_EQ(d.fireballs, std::vector<std::uint16_t>{0x3412});
}

}  // namespace
}  // namespace qel_game::playing_hits::static_impact_test
