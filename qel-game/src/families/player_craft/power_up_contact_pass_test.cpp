/*
 * Runs the pass on a small world with one craft and power-ups placed either in contact or out of
 * reach. The fixture owns the store, the records and the outcome list, so a test arranges
 * entities, calls resolve() and then reads the records, the craft and the destroy queue directly.
 * The cases cover collection, refusal, hold limits, capacity limits and passes that stop midway,
 * where the main point is that nothing has changed.
 */
#include "qel_game/families/player_craft/power_up_contact_pass.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "testkit/active_pair_world.hpp"

namespace qel_game::power_up_contact::power_up_contact_pass_test {
namespace {

using testkit::ActivePairWorld;
using Kind = PlayerPowerUpContactError::Kind;

constexpr std::uint16_t CRAFT_X = 5000;
// Spheres of 256 raw each: 300 raw apart they touch, 600 raw apart they do not.
constexpr std::uint16_t TOUCHING = CRAFT_X + 300;
// Two radii of 256 reach 512 together: 300 lies inside that, 600 outside.
constexpr std::uint16_t APART = CRAFT_X + 600;

// World and run records in one place. State carries over between resolve() calls on the same
// object, so a test can run a second frame; table cases build a new world each time.
struct PowerUpWorld : ActivePairWorld {
  weapon_inventory::WeaponInventory inventory;
  AcquisitionRecord acquisition;
  std::int32_t fuel = 100'000;
  HullRecord hull{10'000, 0};
  CampaignRecord campaign;
  CargoRecord cargo;

  PowerUpWorld() {
    entity::Entity& c = craft(CRAFT_X, 0);
    c.active_model = CRAFT_MODEL;
    // Known but holding nothing, so a capacity power-up does not stop the pass for want of
    // attachments.
    c.sub_j_runtime = entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
        sub_j_attachment::SubJAttachmentRuntime{});
  }
  // Binds the fixture's own members, which is why a finished pass shows up in w.fuel or w.hull.
  PowerUpRecords records() { return {inventory, acquisition, fuel, hull, campaign, cargo}; }

  // Returns the entity in the store, not the local one, so a case can still take away its model
  // before the pass runs. Power-ups are met in the order they are added.
  entity::Entity& power_up(std::uint32_t id, std::uint16_t x, std::optional<std::uint32_t> payload) {
    entity::Entity e;
    e.id = id;
    e.entity_type = entity::entity_type::POWER_UP;
    e.state_flags = {0, 0xFFFFFFFF};
    e.active_model = SOURCE_MODEL;
    e.power_up_kind = payload;
    // Packs x in the low lane, then 320, then 5000. Tests vary only x, so the distance to the
    // craft is the difference in x.
    e.set_position_raw(std::uint64_t{x} | std::uint64_t{320} << 16 | std::uint64_t{5000} << 32);
    store.append_live_entity(e);
    return *store.find_entity(id);
  }
  // `n` bodies of `type` in the craft's hold.
  void hold(std::size_t n, std::uint32_t type) {
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < n; ++i) {
      entity::Entity body;
      // Ids from 200 up stay clear of the power-up ids 10 to 12 used by the tests.
      body.id = 200 + static_cast<std::uint32_t>(i);
      body.entity_type = type;
      // Not zero and without the 0x4000 bit, so the pass counts each body as held.
      body.state_flags = {0x8000, 0xFFFFFFFF};
      store.append_live_entity(body);
      ids.push_back(body.id);
    }
    sub_j_attachment::SubJAttachmentRuntime held;
    held.ids = ids;
    // Replaces the craft's attachments as a whole; bodies from an earlier call would no longer be
    // listed.
    store.find_entity(CRAFT)->sub_j_runtime =
        entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(held);
  }
  // The frame's outcomes, through a list kept from frame to frame as the game keeps it.
  std::expected<std::vector<PowerUpOutcome>, PlayerPowerUpContactError> resolve() {
    // Animation time 40 with level pitch and roll. The caller gets a copy of the list, while the
    // member stays readable after a failure, when only the error is returned.
    const auto done = resolve_player_power_up_contacts({store, cache, 40, 0, 0}, records(), outcomes);
    if (!done) return std::unexpected(done.error());
    return outcomes;
  }
  std::vector<PowerUpOutcome> outcomes;
  bool queued(std::uint32_t id) const {
    return entity::EntityManager::is_power_up_destroy_pending(store.power_up_destroy_queue, id);
  }
};

// The selector sits in the low byte and the amount above it, so an amount has 24 bits of room.
constexpr std::uint32_t word(std::uint8_t selector, std::uint32_t amount) { return amount << 8 | selector; }

// Fuel goes from 100,000 to 150,000 and the shield from 0 to 700; the 500 of the far power-up must
// not appear in it.
TEST(PowerUpContactPass, TwoTouchedInOneFrameAreBothCollectedAndQueuedAndAFarOneStays) {
  PowerUpWorld w;
  w.power_up(10, TOUCHING, word(selector::FUEL, 50'000));
  w.power_up(11, APART, word(selector::SHIELD, 500));
  w.power_up(12, TOUCHING, word(selector::SHIELD, 700));
  const auto outcomes = w.resolve();
  ASSERT_TRUE(outcomes) << describe(outcomes.error());
  ASSERT_EQ(outcomes->size(), 2u);
  EXPECT_EQ(outcome_source((*outcomes)[0]).id, 10u);
  EXPECT_EQ(outcome_source((*outcomes)[1]).id, 12u);
  EXPECT_EQ(w.fuel, 150'000);
  EXPECT_EQ(w.hull.shield_raw, 700);
  EXPECT_TRUE(w.queued(10));
  EXPECT_FALSE(w.queued(11));
  EXPECT_TRUE(w.queued(12));
  // Marked for destruction, and skipped from then on.
  EXPECT_EQ(w.store.find_entity(10)->state_flags.value & entity::state_bit::DESTRUCTION_MARK_MASK,
            entity::state_bit::DESTRUCTION_PENDING);
  // Power-ups 10 and 12 are still in contact, so an empty result comes from the pending check and
  // not from distance.
  const auto again = w.resolve();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(w.fuel, 150'000);
}

// A payload that does not fit is refused whole: the fuel stays at 190,001 and is not topped up
// part of the way.
TEST(PowerUpContactPass, ARefusedPowerUpStaysInTheWorld) {
  PowerUpWorld w;
  w.fuel = 190'001;
  w.power_up(10, TOUCHING, word(selector::FUEL, 50'000));
  const auto outcomes = w.resolve();
  ASSERT_TRUE(outcomes);
  ASSERT_EQ(outcomes->size(), 1u);
  EXPECT_EQ(std::get<Rejected>((*outcomes)[0]).reason, PowerUpRejection{FuelAtCapacity{190'001}});
  EXPECT_FALSE(w.queued(10));
  EXPECT_EQ(w.fuel, 190'001);
}

// Each row fills the hold, touches one body power-up and compares the outcome. Fourteen held
// leaves room for one more and fifteen does not; type 64 is refused only beside another 64, not
// beside three of type 7.
TEST(PowerUpContactPass, TheHoldAnswersBodyPowerUps) {
  struct Case {
    const char* name;
    std::size_t held;
    std::uint32_t held_type;
    std::uint32_t body_type;
    std::uint32_t type_flags;
    PowerUpOutcome expected;
  };
  const PowerUpSource source{10, 0};
  const Case cases[] = {
      {"room for a person", 14, 7, 7, 0, BodyAdded{source, 7}},
      {"fifteen held", 15, 7, 7, 0, Rejected{source, HoldRefused{7}}},
      {"a second single body", 1, 64, 64, 0, Rejected{source, HoldRefused{64}}},
      {"a single body beside others", 3, 7, 64, 0, BodyAdded{source, 64}},
      {"a type the hold never takes", 0, 7, 5, 0, Rejected{source, AddToHoldHeld{5}}},
      {"an uncarriable type", 0, 7, 8, 0x10, Rejected{source, AddToHoldHeld{8}}},
      {"a type beyond the table", 0, 7, 500, 0, Rejected{source, AddToHoldHeld{500}}},
  };
  for (const Case& c : cases) {
    PowerUpWorld w;
    // The guard keeps type 500 from being written past the end of the table, which is the very
    // case that row tests.
    if (c.body_type < w.store.type_metadata.size()) w.store.type_metadata[c.body_type].capability_flags = c.type_flags;
    w.hold(c.held, c.held_type);
    w.power_up(10, TOUCHING, word(selector::BODY, c.body_type));
    const auto outcomes = w.resolve();
    ASSERT_TRUE(outcomes) << c.name;
    ASSERT_EQ(outcomes->size(), 1u) << c.name;
    PowerUpOutcome got = (*outcomes)[0];
    // The expected outcomes carry position 0, so the real packed position is cleared before
    // comparing.
    std::visit([](auto& o) { o.source.position_raw = 0; }, got);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_EQ(w.queued(10), collected(c.expected)) << c.name;
  }
}

// A capacity power-up touched in play raises the hold the craft really has:
// the record lent to the pass starts from the craft's own capacity and rows,
// and the new capacity goes back into the craft's hold, never past its rows
// and never lower than it was. A craft without hold rows takes nothing.
TEST(PowerUpContactPass, ACapacityPowerUpRaisesTheCraftsOwnHold) {
  struct Case {
    const char* name;
    // Rows become the craft's authored slots, which the pass reports as the maximum.
    std::uint64_t rows, capacity;
    std::uint32_t unlock, amount;
    std::uint64_t capacity_after;
    std::uint32_t unlock_after;
  };
  // Capacity and unlock level move apart. With 3 rows, an amount of 5 lifts the capacity from 2 to
  // 3 but the unlock level to 5; with 5 already held open, an amount of 4 changes only the unlock
  // level. An amount of 3 under unlock level 4 changes neither.
  const Case cases[] = {
      {"raised to the amount", 6, 2, 0, 4, 4, 4},
      {"no further than the rows", 3, 2, 0, 5, 3, 5},
      {"never lowered", 6, 5, 0, 4, 5, 4},
      {"an unlock level already as high", 6, 2, 4, 3, 2, 4},
      {"a craft without hold rows", 0, 0, 0, 4, 0, 0},
  };
  for (const Case& c : cases) {
    PowerUpWorld w;
    sub_j_attachment::SubJAttachmentRuntime hold;
    hold.authored_slots = c.rows;
    hold.capacity = c.capacity;
    w.store.find_entity(ActivePairWorld::CRAFT)->sub_j_runtime =
        entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(hold);
    w.cargo = {.capacity = 0, .maximum = 0, .unlock_level = c.unlock};  // the run's record knows no capacity
    w.power_up(10, TOUCHING, word(selector::CARGO_CAPACITY, c.amount));
    const auto outcomes = w.resolve();
    ASSERT_TRUE(outcomes) << c.name;
    ASSERT_EQ(outcomes->size(), 1u) << c.name;
    // Every row counts as applied, even where no number moves, so the power-up is collected and
    // not refused.
    const auto* applied = std::get_if<EffectApplied>(&outcomes->front());
    ASSERT_NE(applied, nullptr) << c.name;
    const CargoCapacityEffect expected{static_cast<std::uint32_t>(c.capacity),
                                       static_cast<std::uint32_t>(c.capacity_after), c.unlock, c.unlock_after,
                                       c.rows != 0};
    EXPECT_EQ(std::get<CargoCapacityEffect>(applied->effect), expected) << c.name;
    EXPECT_EQ((**w.store.find_entity(ActivePairWorld::CRAFT)->sub_j_runtime.known_value()).capacity,
              c.capacity_after)
        << c.name;
    // The record started at zero, so these values can only have come from the craft's hold through
    // the pass.
    EXPECT_EQ(w.cargo.capacity, c.capacity_after) << c.name;
    EXPECT_EQ(w.cargo.maximum, c.rows) << c.name;
    EXPECT_EQ(w.cargo.unlock_level, c.unlock_after) << c.name;
  }
}

// Stops the pass at different points and checks that fuel, destroy queue and outcome list are as
// if it had never run.
TEST(PowerUpContactPass, AStoppedPassAppliesNothing) {
  struct Case {
    const char* name;
    std::function<void(PowerUpWorld&)> arrange;
    PlayerPowerUpContactError expected;
  };
  // The missing-model rows use APART because those checks run before contact; the payload and
  // capacity rows must touch to reach theirs. The last three rows fail on the craft itself, before
  // any power-up is tried.
  const Case cases[] = {
      {"a touched power-up without a payload",
       [](PowerUpWorld& w) { w.power_up(12, TOUCHING, std::nullopt); },
       {Kind::PowerUpPayloadMissing, 12, 0, {}}},
      {"a power-up without an active model",
       [](PowerUpWorld& w) { w.power_up(12, APART, word(selector::SHIELD, 5)).active_model.reset(); },
       {Kind::PowerUpActiveModelMissing, 12, 0, {}}},
      {"a power-up whose model is not loaded",
       [](PowerUpWorld& w) { w.power_up(12, APART, word(selector::SHIELD, 5)).active_model = 9999; },
       {Kind::PowerUpModelMissing, 12, 9999, {}}},
      {"cargo capacity without the craft's attachments",
       [](PowerUpWorld& w) {
         // Back to unknown attachments, undoing what the fixture's constructor set.
         w.store.find_entity(ActivePairWorld::CRAFT)->sub_j_runtime = {};
         w.power_up(12, TOUCHING, word(selector::CARGO_CAPACITY, 5));
       },
       {Kind::PlayerAttachmentRuntimeUnavailable, 0, 0, {}}},
      {"no craft", [](PowerUpWorld& w) { w.store.player_id = 99; }, {Kind::PlayerMissing, 0, 0, {}}},
      {"a craft of another type",
       [](PowerUpWorld& w) { w.store.find_entity(ActivePairWorld::CRAFT)->entity_type = 45; },
       {Kind::PlayerWrongType, 45, 0, {}}},
      {"a craft without its model",
       [](PowerUpWorld& w) { w.store.find_entity(ActivePairWorld::CRAFT)->active_model = 9999; },
       {Kind::PlayerModelMissing, 9999, 0, {}}},
  };
  for (const Case& c : cases) {
    PowerUpWorld w;
    // Collected before the stop, in store order: undone with the rest.
    w.power_up(10, TOUCHING, word(selector::FUEL, 50'000));
    // Runs after power-up 10 is added, so an added power-up 12 comes later in store order and the
    // fuel has already been applied to the copy when the pass stops.
    c.arrange(w);
    const auto outcomes = w.resolve();
    ASSERT_FALSE(outcomes) << c.name;
    EXPECT_EQ(outcomes.error(), c.expected) << c.name;
    EXPECT_EQ(w.fuel, 100'000) << c.name;
    EXPECT_TRUE(w.store.power_up_destroy_queue.empty()) << c.name;
    EXPECT_TRUE(w.outcomes.empty()) << c.name << ": the undone collection is not reported";
  }
  EXPECT_EQ(describe(PlayerPowerUpContactError{Kind::PowerUpModelMissing, 12, 9999, {}}),
            "PowerUpModelMissing(12, 9999)");
}

// The touched power-up has no payload, which would be an error if the pass reached it. Success
// with an empty list shows that the cleared bit ends the pass before the walk.
TEST(PowerUpContactPass, ACraftThatIsNotThePlayersCollectsNothing) {
  PowerUpWorld w;
  w.store.find_entity(ActivePairWorld::CRAFT)->capability_flags &= ~1u;
  w.power_up(10, TOUCHING, std::nullopt);
  const auto outcomes = w.resolve();
  ASSERT_TRUE(outcomes);
  EXPECT_TRUE(outcomes->empty());
}

}  // namespace
}  // namespace qel_game::power_up_contact::power_up_contact_pass_test
