// While the pairs of two actors are otherwise left alone, the game still
// resolves every pair with a captor in it, whatever the captor's style and
// whatever it touches: its style decides what the touch does, and a body it
// can neither carry nor deliver to is still pushed apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "qel_game/families/common/native_actor_capture.hpp"
#include "testkit/active_pair_world.hpp"

namespace qel_game::native_actor_capture::captor_pair_gate_test {
namespace {

constexpr std::uint32_t CAPTURE_ROUTINE = 0x40C910;
constexpr std::uint32_t DELIVERY_ROUTINE = 0x40D0B0;
constexpr std::uint32_t CARRIABLE_GUARD_ROUTINE = 0x425850;
constexpr std::uint32_t CAPTOR_TYPE = 28;
constexpr std::uint32_t PLAIN_TYPE = 44;
constexpr std::uint32_t CARRIABLE = 1u << 10;
constexpr std::uint32_t TAKES_DELIVERIES = 0x10;

// Two actors touching, 7 (the subject) and 8 after it, neither the player.
struct CaptorGateWorld : testkit::ActivePairWorld {
  static constexpr std::uint32_t S = 7, C = 8;
  CaptorGateWorld() {
    admitted_actor(S, 1000);
    admitted_actor(C, 1300);
  }
  entity::Entity& at(std::uint32_t id) { return *store.find_entity(id); }
  void style(std::uint32_t id, std::uint32_t routine) {
    entity_behavior::BehaviorStyle s;
    s.frame_address = 0x4C0007;
    s.pair_contact_callback_address = routine;
    (*at(id).behavior_context.known_value())->active_style.style = s;
  }
  NativeCaptorPairOutcome resolve() {
    NativeCaptorPairContext context{
        .store = store, .cache = cache, .scheduler = tasks, .tick = 40, .fx = &fx, .capture_pairs = true};
    return resolve_native_captor_active_contacts_with_playing(context, S, nullptr, 2);
  }
};

TEST(CaptorPairGate, APairIsResolvedWhenOneOfItsMembersIsACaptorInAnyStyle) {
  struct Case {
    const char* what;
    std::uint32_t captor;  // the member dressed as the captor
    std::uint32_t type;
    std::uint32_t routine;  // 0: no pair routine
    std::uint32_t partner_flags;
    bool resolved;
  };
  const Case cases[] = {
      {"capture style against a person it may carry", CaptorGateWorld::S, CAPTOR_TYPE, CAPTURE_ROUTINE, CARRIABLE,
       true},
      {"capture style against a body it cannot carry", CaptorGateWorld::S, CAPTOR_TYPE, CAPTURE_ROUTINE, 0, true},
      {"capture style, the captor the later of the two", CaptorGateWorld::C, CAPTOR_TYPE, CAPTURE_ROUTINE, 0, true},
      {"delivery style against a body that takes deliveries", CaptorGateWorld::S, CAPTOR_TYPE, DELIVERY_ROUTINE,
       TAKES_DELIVERIES, true},
      {"delivery style against any other body", CaptorGateWorld::S, CAPTOR_TYPE, DELIVERY_ROUTINE, 0, true},
      {"the captor the later of the two", CaptorGateWorld::C, CAPTOR_TYPE, DELIVERY_ROUTINE, 0, true},
      {"a captor with no pair routine, against a person", CaptorGateWorld::S, CAPTOR_TYPE, 0, CARRIABLE, true},
      {"a captor with no pair routine, against any other body", CaptorGateWorld::S, CAPTOR_TYPE, 0, 0, true},
      {"a captor with no pair routine, the later of the two", CaptorGateWorld::C, CAPTOR_TYPE, 0, 0, true},
      {"a captor whose style keeps off carriables, against a body that is none", CaptorGateWorld::S, CAPTOR_TYPE,
       CARRIABLE_GUARD_ROUTINE, 0, true},
      {"a captor's routine on an actor that is no captor", CaptorGateWorld::S, PLAIN_TYPE, CAPTURE_ROUTINE,
       CARRIABLE, false},
  };
  for (const auto& c : cases) {
    CaptorGateWorld w;
    const std::uint32_t partner = c.captor == CaptorGateWorld::S ? CaptorGateWorld::C : CaptorGateWorld::S;
    w.at(c.captor).entity_type = c.type;
    if (c.routine != 0) w.style(c.captor, c.routine);
    w.at(partner).capability_flags = c.partner_flags;
    const NativeCaptorPairOutcome out = w.resolve();
    ASSERT_NE(out.kind, NativeCaptorPairOutcome::Kind::Blocked) << c.what << ": " << out.debug();
    ASSERT_EQ(out.visits.size(), c.resolved ? 1u : 0u) << c.what << ": " << out.debug();
    if (c.resolved) {
      EXPECT_EQ(out.visits[0].candidate_id, CaptorGateWorld::C) << c.what;
    }
  }
}

// A captor driving into a body of a family whose own pair-damage route the
// pass does not take (type 40) would hurt it; the pair is held as it is met
// for that hit, before its components turn either about, so neither is left
// parked and nothing changes. Standing still, the captor deals no hit, and
// the pair goes on (here to the hold of bodies no owner keeps).
TEST(CaptorPairGate, ACaptorsHitOnABodyWhoseDamageRouteIsNotTakenHereIsHeldBeforeAnythingChanges) {
  constexpr std::uint32_t OWN_ROUTE_TYPE = 40;
  for (const std::int16_t speed : {std::int16_t{0}, std::int16_t{6000}}) {
    CaptorGateWorld w;
    w.at(CaptorGateWorld::S).entity_type = CAPTOR_TYPE;
    w.at(CaptorGateWorld::C).entity_type = OWN_ROUTE_TYPE;
    w.style(CaptorGateWorld::S, CAPTURE_ROUTINE);  // a body it cannot carry: the touch does nothing
    entity::Entity& captor = w.at(CaptorGateWorld::S);
    captor.set_motion_raw(captor.position_raw(), static_cast<std::uint16_t>(speed));
    const std::vector<entity::Entity> before(w.store.entities().begin(), w.store.entities().end());
    const auto random = w.fx.random.state;
    const NativeCaptorPairOutcome out = w.resolve();
    ASSERT_EQ(out.kind, NativeCaptorPairOutcome::Kind::Resolved) << "speed " << speed << ": " << out.debug();
    ASSERT_EQ(out.visits.size(), 1u) << out.debug();
    const auto& stages = out.visits[0].stages;
    ASSERT_EQ(stages.size(), 1u) << out.debug();
    EXPECT_EQ(stages[0].kind, NativeCaptorPairStage::Kind::Held) << out.debug();
    if (speed != 0) {
      EXPECT_EQ(stages[0].hold.kind, NativeCaptorPairHold::Kind::UnportedDamage) << out.debug();
      EXPECT_EQ(stages[0].hold.entity_type, OWN_ROUTE_TYPE);
    } else {
      EXPECT_NE(stages[0].hold.kind, NativeCaptorPairHold::Kind::UnportedDamage) << out.debug();
    }
    EXPECT_EQ(w.fx.random.state, random);
    EXPECT_TRUE(std::ranges::equal(w.store.entities(), before)) << "the pair changed a body";
    EXPECT_TRUE(w.tasks.owners.empty());
  }
}

}  // namespace
}  // namespace qel_game::native_actor_capture::captor_pair_gate_test
