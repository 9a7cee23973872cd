// A whole arrival: people converted at the Main Base become workers walking
// to a working factory; a worker standing at the factory is delivered into
// it, under the leases of both.
#include <gtest/gtest.h>

#include <cstdint>
#include <variant>
#include <vector>

#include "qel_game/families/factory_production/factory_activation_live.hpp"
#include "testkit/factory_arrival_world.hpp"

namespace qel_game::factory_activation_live::factory_arrival_test {

namespace {

using testkit::ArrivalWorld;

// True only when the result holds an error and that error is an E. The negation has to come first:
// error() may not be called on a result that holds a value, and && stops before it.
template <class E>
bool fails_with(const auto& result) {
  return !result && std::holds_alternative<E>(result.error());
}

// Follows one delivery from start to finish and checks both the returned result and the factory
// block in the store, so that a result which was never written back would fail.
TEST(FactoryArrival, AConvertedWorkerIsDeliveredIntoTheFactoryItWalksTo) {
  ArrivalWorld w(1);
  // Both counters are copied before the delivery, because block() shows the live factory and the
  // delivery raises each of them by one.
  const std::uint64_t transactions = w.block().transaction_counter;
  const std::uint64_t version = w.block().live_owner_state_version;
  const auto delivered = w.deliver(w.workers[0]);
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(delivered) << debug_text(delivered.error());
  EXPECT_EQ(delivered->factory_id, w.factory);
  EXPECT_EQ(delivered->scientist_id, w.workers[0]);
  EXPECT_EQ(delivered->factory_runtime.current_scientists_raw, 1);
  EXPECT_EQ(w.block().runtime, delivered->factory_runtime) << "the factory keeps what the delivery made of it";
  EXPECT_EQ(w.block().transaction_counter, transactions + 1);
  EXPECT_EQ(w.block().live_owner_state_version, version + 1);
  EXPECT_FALSE(delivered->events.empty());
  // Delivery only queues the removal. A second preparation for the same worker must therefore be
  // refused by the pending removal, or one worker could be counted twice.
  EXPECT_TRUE(fails_with<error::ScientistDestroyAlreadyPending>(prepare_factory_scientist_arrival(w.store, w.factory, w.workers[0])))
      << "the delivered scientist is on its way out";
}

TEST(FactoryArrival, EveryWorkingFactoryTypeTakesItsScientist) {
  // Each type gets a fresh world, so the expected count of 1 does not depend on the types tried
  // before it.
  for (const std::uint32_t type : {66u, 82u, 125u}) {
    ArrivalWorld w(1, type);
    // Checks the setup itself: if the world ignored the type argument, the loop would test one and
    // the same factory three times.
    ASSERT_EQ(w.at(w.factory).entity_type, type);
    const auto delivered = w.deliver(w.workers[0]);
    ASSERT_TRUE(delivered) << "type " << type << ": " << debug_text(delivered.error());
    EXPECT_EQ(delivered->factory_runtime.current_scientists_raw, 1) << "type " << type;
    EXPECT_EQ(w.block().runtime, delivered->factory_runtime) << "type " << type;
  }
}

TEST(FactoryArrival, APeersScientistIsRefusedBeforeTheFactoryIsStaffed) {
  ArrivalWorld w(1);
  // Sets bit 31 and leaves the other flags as they were, so this bit alone accounts for the
  // refusal.
  w.at(w.workers[0]).state_flags.value |= 0x8000'0000u;
  // A copy and not a reference: a reference would later be compared with itself and the check
  // could not fail.
  const BaseFactoryRuntimeState before = w.block();
  const auto delivered = w.deliver(w.workers[0]);
  // Must be an ASSERT, since std::get on the next line throws if the error is of another type.
  ASSERT_TRUE(fails_with<error::ScientistCallbackIneligible>(delivered));
  EXPECT_EQ(std::get<error::ScientistCallbackIneligible>(delivered.error()).scientist_id, w.workers[0]);
  EXPECT_EQ(w.block(), before) << "no place is taken and no transaction spent";
  EXPECT_NE(w.store.find_entity(w.workers[0]), nullptr);
}

TEST(FactoryArrival, TwoArrivalsRaiseTheTransactionCounterByTwo) {
  ArrivalWorld w(2);
  const std::uint64_t transactions = w.block().transaction_counter;
  // The second arrival is prepared only after the first has been applied, so it reads the counter
  // and the staffing that the first one left behind.
  const auto first = prepare_factory_scientist_arrival(w.store, w.factory, w.workers[0]);
  ASSERT_TRUE(first) << debug_text(first.error());
  ASSERT_TRUE(apply_prepared_factory_scientist_arrival(w.store, w.delivery(), *first));
  const auto second = prepare_factory_scientist_arrival(w.store, w.factory, w.workers[1]);
  ASSERT_TRUE(second) << debug_text(second.error());
  // Ids follow the factory's counter: with no other delivery in between, the second preparation
  // gets the next number.
  EXPECT_EQ(second->transaction_id, first->transaction_id + 1);
  const auto delivered = apply_prepared_factory_scientist_arrival(w.store, w.delivery(), *second);
  ASSERT_TRUE(delivered) << debug_text(delivered.error());
  EXPECT_EQ(delivered->factory_runtime.current_scientists_raw, 2);
  EXPECT_EQ(w.block().transaction_counter, transactions + 2);
}

// The arrival that fills the factory's last place: the transfer particle,
// the delivery hint (230), the staffing, the full factory's hint (227) and the
// worker's removal, in that order; without an understaffed limit there is no
// countdown and no text.
TEST(FactoryArrival, TheArrivalThatFillsTheFactoryShowsItFullAndRemovesTheWorker) {
  namespace fe = factory_event;
  // The factory has two places, so two workers are just enough: the first delivery leaves it at 1
  // of 2 and the second fills it.
  ArrivalWorld w(2);
  ASSERT_TRUE(w.deliver(w.workers[0]));
  // Bit 5 is checked after the first delivery, while the factory still has room, so it cannot come
  // from the full factory's hint.
  EXPECT_NE(w.notifications.flags & (1u << 5), 0u) << "the delivery hint was shown";
  const auto filled = w.deliver(w.workers[1]);
  ASSERT_TRUE(filled) << debug_text(filled.error());
  // The whole list is compared, so an extra event fails the test just as a missing or misplaced
  // one does.
  const std::vector<std::uint32_t> tags{fe::Operation33::TAG, fe::DeliveryHudResource::TAG,
                                        fe::StaffingCommitted::TAG, fe::CapacityHudResource::TAG,
                                        fe::ScientistDestroyQueued::TAG};
  std::vector<std::uint32_t> seen;
  for (const FactoryEvent& e : filled->events) seen.push_back(event_tag(e));
  EXPECT_EQ(seen, tags);
  // The indexes follow the order of tags above: 0 is the particle, 2 the staffing and 4 the
  // removal. The count goes from 1 to 2 because the first worker is already inside.
  EXPECT_EQ(std::get<fe::StaffingCommitted>(filled->events[2]), (fe::StaffingCommitted{1, 2}));
  EXPECT_EQ(std::get<fe::ScientistDestroyQueued>(filled->events[4]).scientist_id, w.workers[1]);
  EXPECT_EQ(std::get<fe::Operation33>(filled->events[0]).source_factory_id, w.factory);
  EXPECT_NE(w.notifications.flags & (1u << 2), 0u);
  EXPECT_EQ(w.notifications.secondary.text, 227u) << "the full factory's hint is the last shown";
  EXPECT_EQ(filled->factory_runtime.current_scientists_raw, 2);
}

// Prepares an arrival, changes one thing in the world and then applies it. The error must name the
// side that changed, and the factory block must stay as it was.
TEST(FactoryArrival, AChangeAfterThePreparationMakesTheArrivalStale) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(ArrivalWorld&, entity::Entity& worker);
    bool scientist_stale;  // else the factory's lease
  };
  // Each change is the smallest that counts: one raw unit of position, one flipped flag bit, one
  // new health value. The XOR alters the flags whatever they held before.
  const Case cases[] = {
      {"the scientist moved one raw unit",
       [](ArrivalWorld&, entity::Entity& s) { s.set_position_raw(s.position_raw() + 1); }, true},
      {"the scientist's flags changed", [](ArrivalWorld&, entity::Entity& s) { s.state_flags.value ^= 0x1; }, true},
      {"the factory was hit", [](ArrivalWorld& w, entity::Entity&) { w.at(w.factory).health_state =
           entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(99998); }, false},
  };
  for (const Case& c : cases) {
    ArrivalWorld w(1);
    auto prepared = prepare_factory_scientist_arrival(w.store, w.factory, w.workers[0]);
    ASSERT_TRUE(prepared) << c.name;
    // Taken after the preparation and before the change, so the comparison below also shows that
    // the changes touch the entities and not the factory block.
    const BaseFactoryRuntimeState before = w.block();
    c.change(w, w.at(w.workers[0]));
    const auto applied = apply_prepared_factory_scientist_arrival(w.store, w.delivery(), std::move(*prepared));
    if (c.scientist_stale) {
      ASSERT_TRUE(fails_with<error::ScientistLeaseStale>(applied)) << c.name;
      EXPECT_EQ(std::get<error::ScientistLeaseStale>(applied.error()).scientist_id, w.workers[0]) << c.name;
    } else {
      EXPECT_TRUE(fails_with<error::FactoryLeaseStale>(applied)) << c.name;
    }
    EXPECT_EQ(w.block(), before) << c.name << ": nothing was delivered";
    EXPECT_NE(w.store.find_entity(w.workers[0]), nullptr) << c.name;
  }
}

// A preparation is accepted only if the published places and scientists agree with the production
// figures, here two places and nobody inside.
TEST(FactoryArrival, AFactoryShowingOtherPlacesThanItHasTakesNoScientist) {
  struct Case {
    const char* name;
    std::uint16_t published_capacity, published_current;
    bool admitted;
  };
  // The first row is the control that must pass. Rows two and three miss the capacity by one on
  // either side, and the last has the right capacity but a wrong scientist count.
  const Case cases[] = {
      {"as published", 2, 0, true},
      {"shows three places", 3, 0, false},
      {"shows one place", 1, 0, false},
      {"shows a scientist it has not", 2, 1, false},
  };
  for (const Case& c : cases) {
    ArrivalWorld w(1);
    // Only the published figures are overwritten. The production capacity stays 2, which is why
    // the error reports 2 in each refused case.
    w.at(w.factory).factory_block->published_capacity = c.published_capacity;
    w.at(w.factory).factory_block->published_current = c.published_current;
    const auto prepared = prepare_factory_scientist_arrival(w.store, w.factory, w.workers[0]);
    if (c.admitted) {
      EXPECT_TRUE(prepared) << c.name << ": " << debug_text(prepared.error());
      // An admitted case holds no error, so the checks below must be skipped for it.
      continue;
    }
    ASSERT_TRUE(fails_with<error::FactoryPublishedProjectionMismatch>(prepared)) << c.name;
    const auto& e = std::get<error::FactoryPublishedProjectionMismatch>(prepared.error());
    EXPECT_EQ(e.published_capacity, c.published_capacity) << c.name;
    EXPECT_EQ(e.production_capacity, 2) << c.name;
  }
}

}  // namespace
}  // namespace qel_game::factory_activation_live::factory_arrival_test
