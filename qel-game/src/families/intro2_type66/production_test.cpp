// The production actions a working factory carries out in the world, on a
// factory the campaign construction published.
#include "qel_game/families/intro2_type66/production.hpp"

#include <gtest/gtest.h>

#include "qel_core/verbose.hpp"
#include "testkit/working_factory_world.hpp"

namespace qel_game::intro2_type66::production_test {
namespace {

namespace fpl = factory_production_live;
using Phase = fpl::FactoryProductionActionPhase;

fpl::FactoryProductionEntityVersion lease_of(const entity::Entity& factory) {
  return {.entity_id = factory.id,
          .allocation_identity = factory.factory_block->live_owner_allocation_identity,
          .state_version = factory.factory_block->live_owner_state_version};
}

fpl::FactoryProductionAction action(Phase phase, const fpl::FactoryProductionPayload& payload,
                                    const fpl::FactoryProductionEntityVersion& lease) {
  return {.phase = phase, .payload = payload, .receipt = {.transaction_id = 2, .action_sequence = 1, .factory = lease}};
}

TEST(WorkingFactoryProduction, AnOwnerLinkTheWorldRefusesIsAcknowledgedAndTold) {
  testkit::WorkingFactoryWorld w({testkit::working_factory_spawn(4, 0x5000, 0x3C00)});
  const auto lease = lease_of(w.factory());
  qel_core::VERBOSE.store(true);
  testing::internal::CaptureStderr();
  const auto linked = apply_action(w.manager, w.frame(1), lease,
                                   action(Phase::LinkPickupOwner, fpl::FactoryEntityLink{.handle = 99, .id = 99}, lease));
  const std::string told = testing::internal::GetCapturedStderr();
  qel_core::VERBOSE.store(false);
  ASSERT_TRUE(linked.has_value()) << debug_text(linked.error());
  EXPECT_TRUE(std::holds_alternative<fpl::FactoryAcknowledged>(*linked));
  EXPECT_EQ(told, "Working factory " + std::to_string(lease.entity_id) + ": pickup link of entity 99 refused\n");
}

TEST(WorkingFactoryProduction, ThePickupIsSpawnedAtTheFactoryAndItsPresenceRead) {
  testkit::WorkingFactoryWorld w({testkit::working_factory_spawn(4, 0x5000, 0x3C00)});
  const auto lease = lease_of(w.factory());
  const auto spawned = apply_action(
      w.manager, w.frame(1), lease,
      action(Phase::SpawnPickup,
             fpl::FactorySpawnRequest{.kind = 0, .entity_type = 61, .output_payload_packed = 128018,
                                      .position_xy = 0x0080'5000, .position_z = 0x3C00},
             lease));
  ASSERT_TRUE(spawned.has_value()) << debug_text(spawned.error());
  const auto id = std::get<fpl::FactorySpawned>(*spawned).id;
  const entity::Entity* pickup = w.manager.find_entity(id);
  ASSERT_NE(pickup, nullptr);
  EXPECT_EQ(pickup->entity_type, 61u);

  struct Case {
    const char* name;
    std::uint32_t pickup_id;
    bool gone;
  };
  for (const Case& c : {Case{"no pickup", 0, true}, Case{"no such entity", 999, true}}) {
    const auto read = apply_action(w.manager, w.frame(1), lease,
                                   action(Phase::QueryPickupPresence, fpl::FactoryPickupQuery{c.pickup_id}, lease));
    ASSERT_TRUE(read.has_value()) << c.name;
    EXPECT_EQ(std::get<fpl::FactoryPickupPresence>(*read).gone, c.gone) << c.name;
  }
  // A spawn of anything but the pickup, or a phase the factory never
  // carries out here, is refused with its phase.
  const auto wrong = apply_action(w.manager, w.frame(1), lease,
                                  action(Phase::SpawnPickup, fpl::FactorySpawnRequest{.kind = 0, .entity_type = 62}, lease));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), Intro2Type66Block::unsupported(static_cast<std::uint8_t>(Phase::SpawnPickup)));
  const auto presentation = apply_action(w.manager, w.frame(1), lease,
                                         action(Phase::DispatchPhase1Presentation, fpl::FactoryNoPayload{}, lease));
  ASSERT_FALSE(presentation.has_value());
  EXPECT_EQ(presentation.error().kind, Intro2Type66Block::Kind::UnsupportedProduction);
}

}  // namespace
}  // namespace qel_game::intro2_type66::production_test
