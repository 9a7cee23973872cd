/*
 * Drives the two peer hit routes over a real entity store and real world effects, with the rules
 * behind them replaced by a script whose answers a test can change. A test builds a `PeerWorld`,
 * alters a script field or the stored body, sends a shot through the craft or the copy route, then
 * reads how the route ended, what the script noted, the body's velocity and the queued network
 * sends. Changes must come before the route call, since the routes ask the script while they run.
 * Noted calls pile up in one world, so a new scenario starts with a new `PeerWorld`.
 */
#include "qel_game/hits/playing_hits/peer_routes.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_game/hits/playing_hits/particle_packets.hpp"
#include "testkit/std_capture.hpp"

namespace qel_game::playing_hits::peer_routes_test {
namespace {

constexpr std::uint32_t PEER = 12;
constexpr std::uint32_t SHOOTER = 3;

// Peer rules that take every step, noting what they are asked.
class ScriptedRules final : public PeerBodyRules {
 public:
  bool allocation = true;
  // No record at all and a record without a sound are separate holds: the first ends as `the
  // type's record`, the second as `accepted-hit sound`.
  std::optional<TypeHitRecord> record = TypeHitRecord{AcceptedHitSound{true, 33}};
  std::uint32_t style = 0;
  CallbackPolicy policy = CallbackPolicy::None;
  std::uint8_t reaction_code = 0;
  // Answered whatever packet comes in, so a 250 in a result shows that the route took the filter's
  // answer and not the shot's own 1000.
  std::optional<std::int32_t> filtered = 250;
  // Only the mark, dying, reselect and craft damage calls add a word here, in the order they come.
  // The knock-back goes to `impulses`, and the remaining calls leave no trace.
  std::vector<std::string> asked;
  std::vector<std::int32_t> impulses;

  bool copy_allocation_holds(const entity::Entity&, std::uint64_t) const override { return allocation; }
  std::optional<TypeHitRecord> type_record(std::uint32_t) const override { return record; }
  std::optional<PrefixResult> model_switch_prefix(entity::Entity&, std::uint8_t) override { return PrefixResult{}; }
  void mark_hit(entity::Entity&, std::uint32_t) override { asked.emplace_back("mark"); }
  std::uint32_t style_index(const entity::Entity&) const override { return style; }
  CallbackPolicy callback_policy(const entity::Entity&, std::uint8_t) const override { return policy; }
  std::optional<std::string> publish_dying(entity::Entity&) override {
    asked.emplace_back("dying");
    return std::nullopt;
  }
  std::optional<std::string> reselect(entity::Entity&, std::uint32_t, world_fx::WorldFx&) override {
    asked.emplace_back("reselect");
    return std::nullopt;
  }
  // Hands back the body it was given with the velocity replaced by fixed raw numbers, so a test
  // can tell a result written back from an input left alone. The network request is filled in
  // whatever the code is, also for `ZERO_MASS`.
  ReactionResult apply_impact_reaction(const ReactionBody& body, std::uint32_t, std::int32_t impulse,
                                       const std::array<std::int16_t, 3>&, world_fx::WorldFx&) override {
    impulses.push_back(impulse);
    ReactionResult result{
        .code = reaction_code, .body = body, .network = world_fx::ImpactReaction{0x0102030405060708, 9}};
    result.body.velocity_raw = {256, 0, -512};
    return result;
  }
  CraftDamage apply_craft_damage(entity::EntityManager&, world_fx::WorldFx&, const world_fx::DamageDeliveryRecord&,
                                 std::uint32_t) override {
    asked.emplace_back("craft damage");
    return 40;
  }
  std::optional<std::int32_t> filtered_damage(const entity::Entity&, const damage::DamagePacket&) const override {
    return filtered;
  }
  std::optional<std::uint32_t> held_damage_modifier(const entity::Entity&) const override { return std::nullopt; }
  std::variant<std::string, std::optional<world_fx::PrimaryHitCapability>> accepted_hit_follow_up(
      const entity::Entity&) const override {
    return std::nullopt;
  }
};

struct PeerWorld {
  entity::EntityManager store;
  world_fx::WorldFx fx;
  ScriptedRules rules;
  HeldNotes held;
  // Binds references to the four members above, so it is declared after them, and a `PeerWorld`
  // has to stay where it was built.
  WorldPeerHitRoutes routes{store, fx, rules, held, 40};

  explicit PeerWorld(std::uint32_t type = 30) {
    entity::Entity body;
    body.id = PEER;
    body.entity_type = type;
    // The second number is the mask of known bits, here all of them. The `state bits` case narrows
    // it to 0x4000 to make the craft route stop.
    body.state_flags = {0x8000, 0xFFFFFFFF};
    // The tests read the raw velocity through this optional, so it has to hold a value before the
    // body enters the store.
    body.network_body.emplace();
    store.append_live_entity(body);
    fx.set_network_sends(true);
  }
  // A shot of class 2 from the shooter, with `amount` on channel 2.
  static world_fx::ParticleEntityImpact shot(std::int32_t amount = 1000, std::uint8_t particle_class = 2) {
    world_fx::ParticleEntityImpact impact;
    impact.damage_tag = 1;
    impact.target = PEER;
    impact.owner_id = SHOOTER;
    // Gives 0x2E01: bit 0 set and 46 in the second byte, which comes back as the last number of
    // the damage send. With flags of 0 the craft route is held for `particle provenance`.
    impact.flags = 1 | 46u << 8;
    impact.source_class = particle_class;
    impact.set_packet({{2, 0}, {amount, 0}});
    return impact;
  }
};

TEST(PeerRoutes, AHitOnAPeersCopyKnocksItBackAndSendsTheDamageToItsOwner) {
  PeerWorld w;
  testkit::StdCapture capture;
  const PeerRouteEnd end = w.routes.peer_copy_route(PeerWorld::shot());
  capture.stop();
  ASSERT_TRUE(std::holds_alternative<PeerHandled>(end));
  EXPECT_EQ(std::get<PeerHandled>(end).damage, 250);
  EXPECT_EQ(w.rules.impulses, std::vector<std::int32_t>{1000});
  const entity::Entity& body = *w.store.find_entity(PEER);
  // The knock-back lands in both forms of the velocity: 256 raw units make 1.0, so {256, 0, -512}
  // becomes {1, 0, -2}.
  EXPECT_EQ(body.velocity, (std::array<float, 3>{1, 0, -2}));
  EXPECT_EQ(body.network_body->velocity_raw, (std::array<std::int16_t, 3>{256, 0, -512}));
  // The order counts: the impact goes out before the damage. The impact carries the script's
  // request unchanged.
  EXPECT_EQ(w.fx.take_network_sends(),
            (std::vector<world_fx::NetworkSend>{world_fx::ImpactSend{PEER, {0x0102030405060708, 9}},
                                                world_fx::DamageSend{PEER, 250, 46}}));
  // The missing hit hook does not hold the route: it still ends as handled, and only this note on
  // the error stream tells of it.
  EXPECT_NE(capture.err().find("Network: a hit on a peer's Type30 copy's hit hook (a separate port per class) is held"),
            std::string::npos);

  // With the sends off the body is still knocked back, and nothing is appended.
  PeerWorld quiet;
  quiet.fx.set_network_sends(false);
  quiet.rules.filtered = 0;  // and a damage filtered to nothing sends no record anyway
  testkit::StdCapture again;
  EXPECT_TRUE(std::holds_alternative<PeerHandled>(quiet.routes.peer_copy_route(PeerWorld::shot())));
  again.stop();
  EXPECT_EQ(quiet.store.find_entity(PEER)->network_body->velocity_raw, (std::array<std::int16_t, 3>{256, 0, -512}));
  EXPECT_TRUE(quiet.fx.take_network_sends().empty());
}

TEST(PeerRoutes, APeersCraftFollowsItsImpactPolicy) {
  // A type-51 craft whose flag words do not show it dying is reselected.
  PeerWorld w(51);
  w.rules.policy = CallbackPolicy::ReselectBehavior;
  EXPECT_TRUE(std::holds_alternative<PeerHandled>(w.routes.peer_craft_route(PeerWorld::shot())));
  // The mark comes first, then the policy's step, and the damage last.
  EXPECT_EQ(w.rules.asked, (std::vector<std::string>{"mark", "reselect", "craft damage"}));

  PeerWorld dying(51);
  dying.rules.policy = CallbackPolicy::ReselectBehavior;
  // This bit turns the reselect policy into the dying publication. The value becomes 0xC000, and
  // the full mask already counts the bit as known.
  dying.store.find_entity(PEER)->state_flags.value |= 0x4000;
  dying.routes.peer_craft_route(PeerWorld::shot());
  EXPECT_EQ(dying.rules.asked[1], "dying");

  // A particle without a packet of its own ends after the policy, untouched.
  PeerWorld bare(51);
  auto no_packet = PeerWorld::shot();
  no_packet.no_packet = 1;
  EXPECT_EQ(std::get<PeerHandled>(bare.routes.peer_craft_route(no_packet)).damage, 0);
  EXPECT_TRUE(bare.rules.impulses.empty());
}

TEST(PeerRoutes, AStepThatCannotBeDoneHoldsTheRouteWithItsReason) {
  struct Case {
    const char* reason;
    std::function<void(PeerWorld&, world_fx::ParticleEntityImpact&)> setup;
    bool craft = true;
  };
  // Each row spoils one answer or field, so the reason can be tied to that step. Zero mass comes
  // twice because both routes run the knock-back: the last row turns `craft` off to take the copy
  // route.
  const Case cases[] = {
      {"particle provenance", [](PeerWorld&, auto& hit) { hit.flags = 0; }},
      {"the copy's allocation", [](PeerWorld& w, auto&) { w.rules.allocation = false; }},
      {"the type's record", [](PeerWorld& w, auto&) { w.rules.record.reset(); }},
      {"accepted-hit sound", [](PeerWorld& w, auto&) { w.rules.record = TypeHitRecord{}; }},
      {"the copy's style", [](PeerWorld& w, auto&) { w.rules.style = 2; }},
      {"unaudited style hit slot", [](PeerWorld& w, auto&) { w.rules.policy = CallbackPolicy::NoSlot; }},
      {"the copy's hit callback CapturePeopleCleanup",
       [](PeerWorld& w, auto&) { w.rules.policy = CallbackPolicy::CapturePeopleCleanup; }},
      {"state bits", [](PeerWorld& w, auto&) { w.store.find_entity(PEER)->state_flags.known_mask = 0x4000; }},
      {"zero impact mass", [](PeerWorld& w, auto&) { w.rules.reaction_code = ReactionResult::ZERO_MASS; }},
      {"zero impact mass", [](PeerWorld& w, auto&) { w.rules.reaction_code = ReactionResult::ZERO_MASS; }, false},
  };
  for (const Case& c : cases) {
    PeerWorld w(15);
    auto hit = PeerWorld::shot();
    c.setup(w, hit);
    testkit::StdCapture capture;
    const PeerRouteEnd end = c.craft ? w.routes.peer_craft_route(hit) : w.routes.peer_copy_route(hit);
    capture.stop();
    ASSERT_TRUE(std::holds_alternative<PeerHeld>(end)) << c.reason;
    EXPECT_EQ(std::get<PeerHeld>(end).reason, c.reason);
  }
}

TEST(PeerRoutes, ASpecialBlobKnocksEightTimesHarder) {
  for (const std::uint8_t particle_class : {std::uint8_t{2}, std::uint8_t{85}}) {
    PeerWorld w;
    testkit::StdCapture capture;
    w.routes.peer_copy_route(PeerWorld::shot(500, particle_class));
    capture.stop();
    ASSERT_EQ(w.rules.impulses.size(), 1u);
    EXPECT_EQ(w.rules.impulses[0], special_hit_class(particle_class) ? 4000 : 500) << int{particle_class};
  }
  // The loop takes its expectation from `special_hit_class` itself and would pass with 500 for
  // both classes if 85 were not special. This line pins the class, and with it the 500 * 8 = 4000
  // case.
  EXPECT_TRUE(special_hit_class(85));
}

}  // namespace
}  // namespace qel_game::playing_hits::peer_routes_test
