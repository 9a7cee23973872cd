/*
 * Drives the routing with a scripted set of handlers that records each offer and each peer route,
 * then compares those records, the refresh level and the printed lines. The local cases change one
 * thing at a time against a fully declined hit, so a wrong order or a missing stop shows up as a
 * different offer list. Further tests cover the early exits ahead of the local rules and the
 * impulse sum.
 */
#include "qel_game/hits/playing_hits/impact_routing.hpp"

#include <gtest/gtest.h>

#include <map>

namespace qel_game::playing_hits::impact_routing_test {

inline void PrintTo(const ContactLine& line, std::ostream* os) {
  *os << (line.always ? "always: " : "verbose: ") << line.text;
}

namespace {

using Kind = HitAnswer::Kind;
using S = HitStep;

// Answers come from a map keyed by step, and a step without an entry declines. Both peer ends
// default to PeerNotTaken, the variant's first alternative, so a test sets only what it is about.
class HandlersDouble : public ImpactHandlers {
 public:
  bool peer_craft = false, network_body = false;
  PeerRouteEnd craft_end{}, copy_end{};
  std::map<HitStep, HitAnswer> answers;
  std::vector<HitStep> offered;
  std::vector<std::string> routes, held;

  bool is_peer_craft(std::uint32_t) const override { return peer_craft; }
  bool carries_network_body(std::uint32_t) const override { return network_body; }
  // The route is logged before its scripted end is returned, so a route that does not take the hit
  // still leaves its trace.
  PeerRouteEnd peer_craft_route(const world_fx::ParticleEntityImpact&) override {
    routes.emplace_back("craft");
    return craft_end;
  }
  PeerRouteEnd peer_copy_route(const world_fx::ParticleEntityImpact&) override {
    routes.emplace_back("copy");
    return copy_end;
  }
  void report_held(const std::string& text) override { held.push_back(text); }
  HitAnswer offer(HitStep step, const world_fx::ParticleEntityImpact&,
                  const std::optional<world_fx::DamageDeliveryRecord>&) override {
    // Logged before the answer is looked up, so the list holds declined offers as well as those
    // that took the hit.
    offered.push_back(step);
    const auto it = answers.find(step);
    if (it != answers.end()) return it->second;
    // The base/factory rule answers every target.
    return step == S::BaseFactoryDamage ? HitAnswer{Kind::Taken, "Ignored"} : HitAnswer{};
  }
};

// A hit from an owned gun: it names its owner and source type, so it has provenance.
world_fx::ParticleEntityImpact owned_hit() {
  // Bit 0 of both the tag and the flags is set, which opens the type-17 step. The flags' second
  // byte holds 12, the source type the lines print. Channel 2 carries 500 and channel 3 carries
  // 6000.
  world_fx::ParticleEntityImpact hit{};
  hit.damage_tag = 1;
  hit.flags = 1 | (12u << 8);
  hit.source_class = 1;
  hit.target = 40;
  hit.owner_id = 7;
  hit.impact_argument = 0x4CC0AB;
  hit.velocity_raw = {256, 0, -512};
  hit.set_packet({.channels = {2, 3}, .amounts_raw = {500, 6000}});
  return hit;
}

TEST(ImpactRouting, OffersTheLocalHandlersInTableOrder) {
  // The full order for an owned hit from a particle that is not infecting. Type9Infecting is
  // absent, as it is offered only for infecting particles.
  const std::vector<HitStep> all = {S::CleansingVehicle,    S::PlayerModelSwitch,   S::PlayerStaticRoute,
                                    S::PlayingActor,        S::Type17Primary,       S::Type47Impact,
                                    S::Type47Reaction,      S::Type47CheckedDamage, S::PlayerReaction,
                                    S::PlayerCheckedDamage, S::Type9CheckedDamage,  S::BaseFactoryDamage};
  // The first n steps, for a case that ends at the nth: prefix(6) stops at Type47Impact.
  auto prefix = [&](std::size_t n) { return std::vector<HitStep>(all.begin(), all.begin() + static_cast<long>(n)); };
  // A zero tag clears bit 0, so Type17Primary is skipped, and the hit yields no damage record. The
  // type-47 impact is then skipped too, and the routing ends after the reaction.
  world_fx::ParticleEntityImpact unowned = owned_hit();
  unowned.damage_tag = 0;
  struct Case {
    const char* what;
    std::map<HitStep, HitAnswer> answers;
    bool infecting;
    world_fx::ParticleEntityImpact hit;
    std::vector<HitStep> offered;
  };
  // Cases that expect the whole list although a handler answered show the steps that do not end
  // the routing: the type-47 impact when taken, and the two reactions.
  const Case cases[] = {
      {"every handler declines: the base/factory rule ends it", {}, false, owned_hit(), all},
      {"cleansing vehicle takes it", {{S::CleansingVehicle, {Kind::Taken, "Applied"}}}, false, owned_hit(), prefix(1)},
      {"static-route block ends it", {{S::PlayerStaticRoute, {Kind::Blocked, "x"}}}, false, owned_hit(), prefix(3)},
      {"shared actor takes it", {{S::PlayingActor, {Kind::Taken, "x"}}}, false, owned_hit(), prefix(4)},
      {"type-17 takes it", {{S::Type17Primary, {Kind::Taken, "x"}}}, false, owned_hit(), prefix(5)},
      {"infecting particle's person rule takes it",
       {{S::Type9Infecting, {Kind::Taken, "x"}}},
       true,
       owned_hit(),
       {S::CleansingVehicle, S::PlayerModelSwitch, S::PlayerStaticRoute, S::PlayingActor, S::Type9Infecting}},
      {"infecting particle skips type-17 when its person rule declines",
       {},
       true,
       owned_hit(),
       {S::CleansingVehicle, S::PlayerModelSwitch, S::PlayerStaticRoute, S::PlayingActor, S::Type9Infecting,
        S::Type47Impact, S::Type47Reaction, S::Type47CheckedDamage, S::PlayerReaction, S::PlayerCheckedDamage,
        S::Type9CheckedDamage, S::BaseFactoryDamage}},
      {"type-47 impact taken goes on", {{S::Type47Impact, {Kind::Taken, "x"}}}, false, owned_hit(), all},
      {"type-47 impact error ends it", {{S::Type47Impact, {Kind::Blocked, "x"}}}, false, owned_hit(), prefix(6)},
      {"type-47 reaction block goes on", {{S::Type47Reaction, {Kind::Blocked, "x"}}}, false, owned_hit(), all},
      {"no provenance ends after the reaction",
       {},
       false,
       unowned,
       {S::CleansingVehicle, S::PlayerModelSwitch, S::PlayerStaticRoute, S::PlayingActor, S::Type47Reaction}},
      {"type-47 checked damage takes it",
       {{S::Type47CheckedDamage, {Kind::Taken, "x"}}},
       false,
       owned_hit(),
       prefix(8)},
      {"player reaction goes on", {{S::PlayerReaction, {Kind::Taken, "x"}}}, false, owned_hit(), all},
      {"player checked damage ends it",
       {{S::PlayerCheckedDamage, {Kind::Blocked, "x"}}},
       false,
       owned_hit(),
       prefix(10)},
      {"person checked damage ends it", {{S::Type9CheckedDamage, {Kind::Taken, "x"}}}, false, owned_hit(), prefix(11)},
  };
  // Each case gets a fresh double, so offers do not carry over from the one before.
  for (const Case& c : cases) {
    HandlersDouble d;
    d.answers = c.answers;
    const ImpactRouting routing = route_particle_impact({d, c.infecting}, c.hit);
    EXPECT_EQ(d.offered, c.offered) << c.what;
    // Full holds even for cases that stop at the first step, since any hit that enters the local
    // rules asks for it.
    EXPECT_EQ(routing.refresh, ImpactRefresh::Full) << c.what;
  }
}

TEST(ImpactRouting, LinesOfTheLocalRouting) {
  HandlersDouble d;
  // A blocked static route ends the hit, so its line is the only one, and it is marked as always
  // printed.
  d.answers[S::PlayerStaticRoute] = {Kind::Blocked, "no seat"};
  EXPECT_EQ(route_particle_impact({d}, owned_hit()).lines,
            (std::vector<ContactLine>{{true, "Player 40 static-route hit blocked: no seat"}}));

  HandlersDouble base;
  // The reaction does not end the hit, so two lines follow: its own, then the base rule's with the
  // double's default text. The position argument prints as lower-case hex without a prefix.
  base.answers[S::Type47Reaction] = {Kind::Taken, "Pushed"};
  EXPECT_EQ(route_particle_impact({base}, owned_hit()).lines,
            (std::vector<ContactLine>{
                {false, "Particle class 1 type-47 11030: target 40 Pushed"},
                {false,
                 "Particle class 1 entity impact: owner 7 source_type_at_birth 12 target 40 position_arg "
                 "4cc0ab velocity (256, 0, -512) Ignored"}}));

  // Without verbose lines only those always printed are written; the
  // routing itself is the same.
  HandlersDouble quiet;
  // The same answers as the verbose run, so the two offer lists can be compared directly.
  quiet.answers = base.answers;
  const ImpactRouting terse = route_particle_impact({.handlers = quiet, .verbose_lines = false}, owned_hit());
  // Both lines of the verbose run were verbose-only, so nothing is left.
  EXPECT_TRUE(terse.lines.empty());
  EXPECT_EQ(quiet.offered, base.offered);
  EXPECT_EQ(terse.refresh, ImpactRefresh::Full);
  HandlersDouble blocked;
  blocked.answers[S::PlayerStaticRoute] = {Kind::Blocked, "no seat"};
  EXPECT_EQ(route_particle_impact({.handlers = blocked, .verbose_lines = false}, owned_hit()).lines,
            (std::vector<ContactLine>{{true, "Player 40 static-route hit blocked: no seat"}}));
}

TEST(ImpactRouting, EntryTestsBeforeTheLocalRouting) {
  world_fx::ParticleEntityImpact suppressed = owned_hit();
  suppressed.damage_tag = world_fx::ParticleEntityImpact::NO_DAMAGE;
  HandlersDouble quiet;
  // The target is a peer's craft as well, so the empty route list proves that the suppression test
  // comes first.
  quiet.peer_craft = true;
  const ImpactRouting none = route_particle_impact({quiet}, suppressed);
  EXPECT_EQ(none.refresh, ImpactRefresh::ListsOnly);
  EXPECT_TRUE(quiet.routes.empty() && quiet.offered.empty());
  EXPECT_EQ(none.lines,
            (std::vector<ContactLine>{
                {false, "Particle class 1 entity impact: target 40 damage suppressed by particle +0x1D bit0"}}));

  HandlersDouble craft;
  // The target passes both peer tests. A held craft route must end the hit before the copy route
  // or any local rule is tried.
  craft.peer_craft = craft.network_body = true;
  craft.craft_end = PeerHeld{"state bits"};
  EXPECT_EQ(route_particle_impact({craft}, owned_hit()).refresh, ImpactRefresh::ListsOnly);
  EXPECT_EQ(craft.held, std::vector<std::string>{"a hit on a peer's craft (state bits)"});
  EXPECT_TRUE(craft.offered.empty());

  // Not a craft after all: the copy route takes it.
  HandlersDouble copy;
  // craft_end keeps its default PeerNotTaken, so the craft route is asked, declines and lets the
  // copy route follow.
  copy.peer_craft = copy.network_body = true;
  copy.copy_end = PeerHandled{1500};
  const ImpactRouting copied = route_particle_impact({copy}, owned_hit());
  EXPECT_EQ(copy.routes, (std::vector<std::string>{"craft", "copy"}));
  EXPECT_EQ(copied.lines, (std::vector<ContactLine>{{false, "Particle class 1 hit peer copy 40: 1500 to its owner"}}));
  EXPECT_TRUE(copy.offered.empty());
}

TEST(ImpactRouting, ImpulseCountsChannelsOneAndTwo) {
  // Only the 500 on channel 2 counts; the 6000 on channel 3 is left out.
  EXPECT_EQ(impact_impulse({.channels = {2, 3}, .amounts_raw = {500, 6000}}), 500);
  // Both channels count here, giving 500 + 6000; the next case has neither, so its sum stays zero.
  EXPECT_EQ(impact_impulse({.channels = {1, 2}, .amounts_raw = {500, 6000}}), 6500);
  EXPECT_EQ(impact_impulse({.channels = {0, 6}, .amounts_raw = {500, 6000}}), 0);
}

}  // namespace
}  // namespace qel_game::playing_hits::impact_routing_test
