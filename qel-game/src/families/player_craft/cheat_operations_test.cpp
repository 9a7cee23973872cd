#include "qel_game/families/player_craft/cheat_operations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/cargo/cargo_mass.hpp"
#include "qel_game/flow/menu_data.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::cheat_operations::cheat_operations_test {

namespace pu = power_up_contact;

constexpr std::uint32_t CRAFT = 1;
constexpr std::uint32_t ENEMY = 1u << 3;
constexpr std::uint32_t CREDIT = 1u << 24;
constexpr std::uint32_t EXCLUDED = 1u << 28;

// The selector fills the low byte and the amount the 24 bits above it, so an amount of 100 (0x64)
// with the shield selector prints as 6435.
constexpr std::uint32_t word(std::uint32_t amount, std::uint8_t selector) { return amount << 8 | selector; }

// The world's side, recording what the operations asked of it. A death
// leaves its body in the store, as a dying actor stays until its removal;
// `refused_death` is the one that fails.
struct RecordingWorld final : CheatWorldServices {
  // Not owned: CheatWorld points it at its own store, and it is read only when remove_on_death is
  // set.
  entity::EntityManager* store = nullptr;
  bool descriptor = true;
  std::optional<std::string> hold_failure;
  // A capacity of 2 with a maximum of 6, unless a test changes it. An empty value plays the craft
  // whose attachments are not yet known.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> capacity = std::pair<std::uint32_t, std::uint32_t>{2, 6};
  std::vector<std::string> calls;
  std::optional<std::uint32_t> refused_death;
  bool remove_on_death = false;  // the body is gone from the store at once
  std::map<std::uint32_t, bool> terrain_deaths;

  bool world_descriptor() const override { return descriptor; }
  std::expected<void, std::string> bear_into_hold(std::uint32_t type) override {
    // Logged before the failure is returned, so a refused birth still shows up among the calls.
    calls.push_back("hold " + std::to_string(type));
    if (hold_failure) return std::unexpected(*hold_failure);
    return {};
  }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> hold_capacity() const override { return capacity; }
  void set_hold_capacity(std::uint32_t c, std::uint32_t unlock) override {
    calls.push_back("capacity " + std::to_string(c) + " " + std::to_string(unlock));
  }
  void refresh_craft_hull() override { calls.push_back("refresh hull"); }
  void set_trophy_latch() override { calls.push_back("trophy latch"); }
  void switch_on_targetter() override { calls.push_back("targetter"); }
  void megablast_pickup() override { calls.push_back("megablast"); }
  std::expected<bool, std::string> generic_death(std::uint32_t id) override {
    calls.push_back("death " + std::to_string(id));
    // An empty refused_death equals no id, so by default no death is refused.
    if (refused_death == id) return std::unexpected(std::string("no death"));
    if (remove_on_death) {
      const std::uint32_t gone[] = {id};
      store->remove_live_entity_ids(gone);
    }
    // An id missing from the map is inserted as false, so a death leaves the landscape alone
    // unless the test says otherwise.
    return terrain_deaths[id];
  }
};

struct CheatWorld {
  entity::EntityManager store;
  weapon_inventory::WeaponInventory inventory = weapon_inventory::fresh_inventory();
  pu::AcquisitionRecord acquisition;
  std::int32_t fuel = 0;
  pu::HullRecord hull{1000, 0};
  pu::CampaignRecord campaign{.resolved = true};
  pu::CargoRecord cargo;
  pu::PowerUpPresentation presentation;
  gameplay_notifications::GameplayNotifications notes;
  world_fx::WorldFx fx;
  RecordingWorld world;

  explicit CheatWorld(std::uint32_t craft_type = PLAYER_TYPE) {
    entity::Entity craft;
    craft.id = CRAFT;
    craft.entity_type = craft_type;
    store.append_live_entity(craft);
    store.player_id = CRAFT;
    // The log's world points into this very object, so a CheatWorld must not be copied or moved:
    // the copy would go on using the first one's store.
    world.store = &store;
  }
  CheatOperationContext cheats() {
    // The context refers to this fixture's members, which is how the tests see changes in w.hull
    // or w.cargo. It must not outlive the fixture.
    return {store, {inventory, acquisition, fuel, hull, campaign, cargo}, presentation, notes, fx, 5, world};
  }
  void add_enemy(std::uint32_t id, std::uint32_t value, std::uint32_t known = CREDIT | EXCLUDED) {
    entity::Entity e;
    e.id = id;
    e.entity_type = 20;
    e.capability_flags = ENEMY;
    // Value bits outside the known mask are dropped, so an enemy never carries a set bit that is
    // marked unknown.
    e.state_flags = {value & known, known};
    store.append_live_entity(e);
  }
};

TEST(CheatOperation, TheHullRefillTakesTheCraftTo40000AndRefreshesItsHullWords) {
  CheatWorld w;
  // The amount is added to the health: 1000 at the start plus 39000 makes 40000.
  EXPECT_TRUE(w.cheats().apply(word(40'000 - 1000, pu::selector::HULL_REPAIR)));
  EXPECT_EQ(w.hull.health_raw, 40'000);
  EXPECT_EQ(w.world.calls, std::vector<std::string>{"refresh hull"});
}

TEST(CheatOperation, ARefusedPayloadStillCountsAsGiven) {
  CheatWorld w;
  w.hull.health_raw = 38'500;
  // The refusal reaches the player as a message, not as an error: apply() still returns true, the
  // health stays put and no hull refresh is asked for.
  EXPECT_TRUE(w.cheats().apply(word(1500, pu::selector::HULL_REPAIR)));
  EXPECT_EQ(w.hull.health_raw, 38'500);
  EXPECT_EQ(w.notes.primary.text, pu::message::HULL_FULL);
  EXPECT_TRUE(w.world.calls.empty());
}

TEST(CheatOperation, TheCraftMustBeThereAndBeTheCraft) {
  CheatWorld wrong(45);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(wrong.cheats().apply(word(100, pu::selector::SHIELD)));
  CheatWorld missing;
  // No entity has the id 99, so the look-up fails even though a player id is set.
  missing.store.player_id = 99;
  EXPECT_FALSE(missing.cheats().apply(word(100, pu::selector::SHIELD)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Cheat operation 6435 stopped: PlayerWrongType(45)\nCheat operation 6435 stopped: PlayerMissing\n");
  // The type check comes before the dispatch, so the refused word has left the hull record as it
  // was.
  EXPECT_EQ(wrong.hull, (pu::HullRecord{1000, 0}));
}

TEST(CheatOperation, ABodyForTheHoldNeedsTheWorldDescriptorAndTheHoldsBirth) {
  struct Case {
    bool descriptor;
    std::optional<std::string> failure;
    bool result;
    std::string printed;
    std::vector<std::string> calls;
  };
  // Without a descriptor the birth is not even tried, hence the empty log; a failed birth is
  // logged and its reason printed. The last row expects no output and so relies on verbose
  // printing being off. Type 9 with the body selector prints as 938.
  const Case cases[] = {
      {false, std::nullopt, false, "Cheat operation 938 stopped: no world descriptor\n", {}},
      {true, "has no port constructor at the player", false,
       "Cheat operation 938 held: Type9: has no port constructor at the player\n", {"hold 9"}},
      {true, std::nullopt, true, "", {"hold 9"}},
  };
  for (const Case& c : cases) {
    CheatWorld w;
    w.world.descriptor = c.descriptor;
    w.world.hold_failure = c.failure;
    testing::internal::CaptureStderr();
    EXPECT_EQ(w.cheats().apply(word(9, pu::selector::BODY)), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
    EXPECT_EQ(w.world.calls, c.calls);
  }
}

TEST(CheatOperation, CargoCapacityNeedsTheCraftsAttachmentsAndStaysWithinTheMaximum) {
  CheatWorld w;
  EXPECT_TRUE(w.cheats().apply(word(9, pu::selector::CARGO_CAPACITY)));
  // The hold offers 2 with a maximum of 6: the 9 asked for is cut to 6, while the unlock level
  // passed along is the full 9.
  EXPECT_EQ(w.world.calls, std::vector<std::string>{"capacity 6 9"});
  w.world.capacity.reset();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(w.cheats().apply(word(9, pu::selector::CARGO_CAPACITY)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cheat operation 93a stopped: PlayerAttachmentRuntimeUnavailable\n");
}

TEST(CheatOperation, ACargoCheatLetsTheCraftsOwnHoldTakeMore) {
  // The world's hold answers from the craft in the store, as in play.
  struct StoreHold final : CheatWorldServices {
    entity::EntityManager& store;
    explicit StoreHold(entity::EntityManager& s) : store(s) {}
    bool world_descriptor() const override { return true; }
    std::expected<void, std::string> bear_into_hold(std::uint32_t) override { return {}; }
    std::optional<std::pair<std::uint32_t, std::uint32_t>> hold_capacity() const override {
      return entity::player_cargo_capacity(store);
    }
    void set_hold_capacity(std::uint32_t capacity, std::uint32_t) override {
      entity::set_player_cargo_capacity(store, capacity);
    }
    void refresh_craft_hull() override {}
    void set_trophy_latch() override {}
    void switch_on_targetter() override {}
    void megablast_pickup() override {}
    std::expected<bool, std::string> generic_death(std::uint32_t) override { return false; }
  };
  struct Case {
    std::uint64_t rows, capacity;
    std::uint32_t unlock_before, amount;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {4, 1, 0, 3, 3},  // raised to the cheat's amount
      {4, 1, 0, 9, 4},  // never past the hold's rows
      {4, 3, 0, 2, 3},  // a smaller amount never lowers it
      {4, 1, 5, 3, 1},  // the unlock level already reached: nothing changes
  };
  for (const Case& c : cases) {
    CheatWorld w;
    sub_j_attachment::SubJAttachmentRuntime hold;
    hold.authored_slots = c.rows;
    hold.capacity = c.capacity;
    w.store.find_entity(CRAFT)->sub_j_runtime = entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(hold);
    w.cargo.unlock_level = c.unlock_before;
    StoreHold world(w.store);
    // Built by hand, because w.cheats() would bind the recording world in place of this one.
    CheatOperationContext cheats(w.store, {w.inventory, w.acquisition, w.fuel, w.hull, w.campaign, w.cargo},
                                 w.presentation, w.notes, w.fx, 5, world);
    EXPECT_TRUE(cheats.apply(word(c.amount, pu::selector::CARGO_CAPACITY)));
    // The first dereference goes through the pointer to the known value, the second through the
    // optional inside it. The capacity must therefore be known and present, as it was set above.
    auto& held = **w.store.find_entity(CRAFT)->sub_j_runtime.known_value();
    // Ten ids are offered, more than any capacity in the table, so the number that stays in the
    // hold is the capacity itself.
    for (std::uint32_t id = 10; id < 20; ++id) held.append(id);
    EXPECT_EQ(held.ids.size(), c.expected) << c.capacity << " " << c.amount;
    // The level only rises: an amount of 3 leaves a level of 5 alone, and an amount of 9 lifts 0
    // to 9.
    EXPECT_EQ(w.cargo.unlock_level, std::max(c.unlock_before, c.amount)) << c.capacity << " " << c.amount;
  }
}

TEST(CheatOperation, TheFollowUpStepsRunForTheirOutcomes) {
  struct Case {
    std::uint32_t word;
    std::vector<std::string> calls;
  };
  // The log is compared in order, so the trophy row also pins the hull refresh before the latch.
  // The trophy with amount 1 is still given, but asks nothing of the world.
  const Case cases[] = {
      {word(0, pu::selector::TARGETTER), {"targetter"}},
      {word(1, pu::selector::MEGABLAST), {"megablast"}},
      {word(0, pu::selector::TROPHY), {"refresh hull", "trophy latch"}},
      {word(1, pu::selector::TROPHY), {}},
  };
  for (const Case& c : cases) {
    CheatWorld w;
    EXPECT_TRUE(w.cheats().apply(c.word));
    EXPECT_EQ(w.world.calls, c.calls) << std::hex << c.word;
  }
}

TEST(CheatOperation, AllWeaponsGivesTheWeaponsMenuInOrderAndStopsAtTheFirstFailure) {
  const menu_data::MenuTree menus = menu_data::MenuTree::load();
  const std::vector<std::uint32_t> words = weapons_menu_words(menus);
  // The count is pinned to the loaded menu data, so adding or removing a gift in the Weapons menu
  // has to be matched here.
  ASSERT_EQ(words.size(), 25u);
  CheatWorld given;
  given.world.descriptor = true;
  EXPECT_TRUE(given.cheats().all_weapons(menus));
  EXPECT_GT(std::ranges::count_if(given.inventory.slots, [](const auto& s) { return !s.empty(); }), 1);

  // A refused hold birth stops the rest: the gifts before it stay.
  CheatWorld held;
  // Only a hold birth can fail this way, so the test relies on the menu holding at least one body
  // word.
  held.world.hold_failure = "no room";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(held.cheats().all_weapons(menus));
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("held: Type"), std::string::npos) << printed;
  // One birth was tried and no second one followed, which shows that the run ended at the first
  // failure.
  EXPECT_EQ(std::ranges::count_if(held.world.calls, [](const std::string& c) { return c.starts_with("hold"); }), 1);

  // An empty tree has no such screen, so there are no words to apply and the initial false is
  // returned.
  EXPECT_FALSE(CheatWorld().cheats().all_weapons(menu_data::MenuTree{})) << "no Weapons menu, no gifts";
}

TEST(CompleteThisWorld, KillsTheCreditedEnemiesInStoreOrderAndPassesOverTheRest) {
  CheatWorld w;
  w.add_enemy(10, CREDIT);
  w.add_enemy(11, 0);                  // no credit
  w.add_enemy(12, CREDIT | EXCLUDED);  // excluded
  w.add_enemy(13, CREDIT);
  // Only the last death changes the landscape, and the result is true if any of them did.
  w.world.terrain_deaths[13] = true;
  const auto done = complete_this_world(w.store, w.world);
  ASSERT_TRUE(done.has_value()) << describe(done.error());
  EXPECT_TRUE(*done);
  // The craft stands first in the store but has no enemy bit, so it is passed over without a look
  // at its state.
  EXPECT_EQ(w.world.calls, (std::vector<std::string>{"death 10", "death 13"}));
}

TEST(CompleteThisWorld, StopsAtTheFirstBlockWithTheDeathsBeforeItDone) {
  struct Case {
    const char* name;
    std::uint32_t known_of_second;
    std::optional<std::uint32_t> refused;
    CompleteWorldBlock block;
    std::string text;
  };
  // In the first row enemy 21 has its credit known and set, and only the exclusion bit is unknown:
  // the walk stops before asking for its death. In the second the death is asked for and refused.
  const Case cases[] = {
      {"bit 28 not known", CREDIT, std::nullopt, StateUnresolved{21}, "StateUnresolved(21)"},
      {"the death fails", CREDIT | EXCLUDED, 21, DeathFailed{21, "no death"}, "Death(21, no death)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheatWorld w;
    w.add_enemy(20, CREDIT);
    // The middle enemy is the one that blocks, leaving one on each side to show what was done
    // before it and what was not reached.
    w.add_enemy(21, CREDIT, c.known_of_second);
    w.add_enemy(22, CREDIT);
    w.world.refused_death = c.refused;
    const auto done = complete_this_world(w.store, w.world);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), c.block);
    EXPECT_EQ(describe(done.error()), c.text);
    EXPECT_EQ(w.world.calls.front(), "death 20") << "the enemy before the stop died";
    EXPECT_EQ(std::ranges::count(w.world.calls, "death 22"), 0) << "the walk went no further";
  }
}

TEST(CompleteThisWorld, ABodyGoneFromTheStoreLosesTheWalk) {
  CheatWorld w;
  w.add_enemy(20, CREDIT);
  w.add_enemy(21, CREDIT);
  w.world.remove_on_death = true;
  // Enemy 20 dies and leaves the store, so its id can no longer be found to give the next
  // position. The walk stops there with 21 still alive, and names 20, not 21.
  EXPECT_EQ(complete_this_world(w.store, w.world), (std::expected<bool, CompleteWorldBlock>(std::unexpect, LiveListLost{20})));
  EXPECT_EQ(w.world.calls, std::vector<std::string>{"death 20"});
}

TEST(CompleteThisWorld, AWorldWithoutEnemiesSucceedsUnchanged) {
  CheatWorld w;
  entity::EntityManager empty;
  // The empty store returns before any entity is read; the second store is walked, but holds only
  // the craft. Comparing with false also fails on an error, so both walks must have succeeded.
  EXPECT_EQ(complete_this_world(empty, w.world), false);
  EXPECT_EQ(complete_this_world(w.store, w.world), false);
  EXPECT_TRUE(w.world.calls.empty());
}

TEST(ReapplyCheats, ListsTheCheatsOnInAscendingOrder) {
  // Bits 0, 2 and 5 are set, and 5 is the highest that names a cheat.
  EXPECT_EQ(reapply_cheats(0b10'0101), (std::vector<std::uint32_t>{0, 2, 5}));
  EXPECT_TRUE(reapply_cheats(0).empty());
  // Bits 6 to 31 are kept in the mask but are no cheat of their own.
  EXPECT_EQ(reapply_cheats(0xFFFF'FFC2), (std::vector<std::uint32_t>{1}));
}

}  // namespace qel_game::cheat_operations::cheat_operations_test
