/*
 * Exercises power-up pickups on plain in-memory records, with no running game. A payload, made of
 * a selector byte and an amount, goes through the dispatch, which changes the craft's weapons,
 * fuel, hull, campaign or cargo and answers with a variant telling what was applied or why it was
 * refused. The tests compare that answer and read the records back. Some hand the answer on to the
 * feedback step, which turns it into notifications, sounds and a hull refresh request. The
 * campaign test puts the dispatch between reading the campaign progress and writing the trophies
 * back, in that order.
 */
#include "qel_game/families/player_craft/power_up_contact.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::power_up_contact::power_up_contact_test {

namespace gn = gameplay_notifications;
using weapon_inventory::WeaponInventory;

// The dispatch puts this source into its outcome, so the expected outcomes below must carry the
// same value to compare equal.
constexpr PowerUpSource AT{7, 0x0000'0100'0200'0300};

// The craft's records as a payload finds them, with the fresh game's weapons.
struct Craft {
  WeaponInventory inventory = weapon_inventory::fresh_inventory();
  AcquisitionRecord acquisition;
  std::int32_t fuel_raw = 0;
  HullRecord hull{1000, 0};
  CampaignRecord campaign{.resolved = true};
  CargoRecord cargo;

  // The dispatch changes the craft through this bundle: the tests read the results from the
  // craft's own fields afterwards. It is filled by position, so the order here must follow the
  // record type's.
  PowerUpRecords records() { return {inventory, acquisition, fuel_raw, hull, campaign, cargo}; }
  // The bundle is built anew for a call but leads to the same craft, so a second call meets what
  // the first one left. The tests that repeat a pickup rely on that.
  PowerUpOutcome give(std::uint8_t selector, std::uint32_t amount) {
    return dispatch_power_up_payload(AT, {selector, amount}, records());
  }
};

constexpr std::uint8_t ROCKETS = 5;

// The rounds after a pickup are the larger of the held and the picked amount, not their sum: 35
// held and 20 picked stay 35, 10 and 20 become 20. A pickup that raises nothing is still reported
// as WeaponAdded, not as a refusal.
TEST(PowerUpPayload, AWeaponPickupRaisesTheRoundsToItsAmountAndSelectsTheSlotOnlyWhenTheyRose) {
  struct Case {
    std::uint32_t held, picked, after;
    bool rose;
  };
  for (const Case c : {Case{35, 20, 35, false}, Case{10, 20, 20, true}, Case{0, 0, 0, false}}) {
    SCOPED_TRACE(c.held);
    Craft craft;
    // The kind already sits in slot 1, so the pickup must find it there instead of taking an empty
    // slot. Slot 0 stays selected unless the rounds rise.
    craft.inventory.slots[1] = {ROCKETS, c.held, *weapon_inventory::weapon_descriptor(ROCKETS)};
    const auto outcome = craft.give(ROCKETS, c.picked);
    ASSERT_TRUE(std::holds_alternative<WeaponAdded>(outcome)) << describe(outcome);
    const auto& added = std::get<WeaponAdded>(outcome);
    EXPECT_EQ(added.slot, 1u);
    EXPECT_EQ(added.rounds_before, c.held);
    EXPECT_EQ(added.rounds_after, c.after);
    EXPECT_EQ(added.rounds_rose, c.rose);
    EXPECT_EQ(craft.inventory.slots[1].rounds, c.after);
    EXPECT_EQ(craft.inventory.selected, c.rose ? 1u : 0u);
  }
}

// Slot 0 is occupied in a fresh inventory, so the new kind lands in slot 1, with the picked amount
// as its rounds and its kind's own descriptor.
TEST(PowerUpPayload, ANewWeaponFillsTheFirstEmptySlotFromItsTemplate) {
  Craft craft;
  const auto outcome = craft.give(ROCKETS, 20);
  ASSERT_TRUE(std::holds_alternative<WeaponAdded>(outcome));
  EXPECT_EQ(std::get<WeaponAdded>(outcome).slot, 1u);
  EXPECT_EQ(craft.inventory.slots[1], (weapon_inventory::WeaponSlot{ROCKETS, 20, *weapon_inventory::weapon_descriptor(ROCKETS)}));
}

TEST(PowerUpPayload, AThirtyThirdKindIsRefusedWhenEverySlotHoldsAnother) {
  Craft craft;
  // Kind 1 throughout leaves neither a slot of the picked kind nor an empty one, the two places a
  // weapon pickup can go.
  for (auto& slot : craft.inventory.slots) slot = {1, 5, *weapon_inventory::weapon_descriptor(1)};
  const auto outcome = craft.give(ROCKETS, 20);
  EXPECT_EQ(outcome, PowerUpOutcome(Rejected{AT, WeaponInventoryRejection{WeaponInventoryRefusal::InventoryFull}}));

  {
    // The refusal goes on to the feedback step: a pickup that changed nothing must still be heard.
    world_fx::WorldFx fx;
    gn::GameplayNotifications notes;
    PowerUpPresentation shown;
    apply_power_up_contact_feedback(std::span(&outcome, 1), craft.inventory, shown, notes, fx, 10);
    const auto sounds = fx.take_emitted_sounds();
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].sound_id, 2u) << "the refused weapon's sound";
  }
}

// Refusal is decided on the value held before the pickup, and the cap is applied after adding:
// fuel at 190,000 plus 50,000 makes 240,000 and is cut to 200,000, while fuel at 190,001 is
// refused outright and keeps its value.
TEST(PowerUpPayload, EachKindChangesItsRecordUpToItsCapOrIsRefused) {
  struct Case {
    const char* name;
    std::uint8_t selector;
    std::uint32_t amount;
    std::int32_t fuel, health, shield;
    std::uint8_t lives, megablasts;
    PowerUpOutcome expected;
    std::int32_t fuel_after, health_after, shield_after;
    std::uint8_t lives_after, megablasts_after;
  };
  // Hull at 38,000 plus 5000 is cut to 40,000, and 38,001 is refused. 255 lives stay put instead
  // of wrapping to 0. 1 megablast plus 0xFF is 256, which would be 0 in a byte, and must still
  // give 4. Unsupported selectors come back in two forms: 0, 11 and 49 with the weapon inventory's
  // refusal, 52, 56 and 64 with the selector itself.
  const Case cases[] = {
      {"fuel tops up to its cap", 51, 50'000, 190'000, 1000, 0, 0, 0, EffectApplied{AT, FuelEffect{190'000, 200'000}},
       200'000, 1000, 0, 0, 0},
      {"fuel above 190,000 is refused", 51, 50'000, 190'001, 1000, 0, 0, 0, Rejected{AT, FuelAtCapacity{190'001}},
       190'001, 1000, 0, 0, 0},
      {"hull repair", 55, 39'000, 0, 1000, 0, 0, 0, EffectApplied{AT, HullRepairEffect{1000, 40'000}}, 0, 40'000, 0, 0,
       0},
      {"hull at 38,000 still takes a repair", 55, 5000, 0, 38'000, 0, 0, 0,
       EffectApplied{AT, HullRepairEffect{38'000, 40'000}}, 0, 40'000, 0, 0, 0},
      {"hull above 38,000 is refused", 55, 5000, 0, 38'001, 0, 0, 0, Rejected{AT, HullRepairAtCapacity{38'001}}, 0,
       38'001, 0, 0, 0},
      {"shield to its cap", 53, 100'000, 0, 1000, 30'000, 0, 0, EffectApplied{AT, ShieldEffect{30'000, 100'000}}, 0,
       1000, 100'000, 0, 0},
      {"lives add", 54, 2, 0, 1000, 0, 3, 0, EffectApplied{AT, ExtraLifeEffect{3, 5}}, 0, 1000, 0, 5, 0},
      {"lives stay at 255", 54, 1, 0, 1000, 0, 255, 0, EffectApplied{AT, ExtraLifeEffect{255, 255}}, 0, 1000, 0, 255,
       0},
      {"megablasts at most 4", 57, 3, 0, 1000, 0, 0, 2, MegablastCollected{AT}, 0, 1000, 0, 0, 4},
      {"a megablast sum past a byte stays at 4", 57, 0xFF, 0, 1000, 0, 0, 1, MegablastCollected{AT}, 0, 1000, 0, 0, 4},
      {"a non-weapon kind below 32", 11, 1, 0, 1000, 0, 0, 0,
       Rejected{AT, WeaponInventoryRejection{WeaponInventoryRefusal::UnsupportedSelector}}, 0, 1000, 0, 0, 0},
      {"selector 0", 0, 1, 0, 1000, 0, 0, 0,
       Rejected{AT, WeaponInventoryRejection{WeaponInventoryRefusal::UnsupportedSelector}}, 0, 1000, 0, 0, 0},
      {"selector 49", 49, 1, 0, 1000, 0, 0, 0,
       Rejected{AT, WeaponInventoryRejection{WeaponInventoryRefusal::UnsupportedSelector}}, 0, 1000, 0, 0, 0},
      {"selector 52", 52, 1, 0, 1000, 0, 0, 0, Rejected{AT, UnsupportedSelector{52}}, 0, 1000, 0, 0, 0},
      {"a body is the contact pass's own", 56, 9, 0, 1000, 0, 0, 0, Rejected{AT, UnsupportedSelector{56}}, 0, 1000, 0,
       0, 0},
      {"selector 64", 64, 1, 0, 1000, 0, 0, 0, Rejected{AT, UnsupportedSelector{64}}, 0, 1000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Craft craft;
    craft.fuel_raw = c.fuel;
    craft.hull = {c.health, c.shield};
    craft.campaign.extra_lives = c.lives;
    craft.acquisition.megablasts = c.megablasts;
    EXPECT_EQ(craft.give(c.selector, c.amount), c.expected);
    // These values are compared in refused rows too, so a refusal that still changed something, or
    // an effect that reached a neighbouring record, fails here.
    EXPECT_EQ(craft.fuel_raw, c.fuel_after);
    EXPECT_EQ(craft.hull, (HullRecord{c.health_after, c.shield_after}));
    EXPECT_EQ(craft.campaign.extra_lives, c.lives_after);
    EXPECT_EQ(craft.acquisition.megablasts, c.megablasts_after);
  }
}

// Either item is refused the second time with a reason of its own, and holding the targetter does
// not block the turbo.
TEST(PowerUpPayload, TheTargetterAndTurboAreTakenOnce) {
  Craft craft;
  EXPECT_EQ(craft.give(60, 0), PowerUpOutcome(TargetterAcquired{AT}));
  EXPECT_EQ(craft.give(60, 0), PowerUpOutcome(Rejected{AT, TargetterAlreadyAcquired{}}));
  EXPECT_EQ(craft.give(62, 0), PowerUpOutcome(TurboAcquired{AT}));
  EXPECT_EQ(craft.give(62, 0), PowerUpOutcome(Rejected{AT, TurboAlreadyAcquired{}}));
}

// The record reads capacity, maximum, unlock level. Only an amount above the unlock level counts:
// it becomes the new level, and the capacity rises to the smaller of amount and maximum but does
// not fall. So {2, 6, 2} with 9 becomes {6, 6, 9}, and {5, 6, 2} with 4 keeps its capacity of 5
// while the level goes to 4. A maximum of 0 leaves the record alone.
TEST(PowerUpPayload, CargoCapacityRisesOnlyPastTheUnlockLevelAndWithinTheMaximum) {
  struct Case {
    CargoRecord before;
    std::uint32_t amount;
    CargoRecord after;
  };
  for (const Case c : {Case{{2, 6, 2}, 4, {4, 6, 4}}, Case{{2, 6, 2}, 9, {6, 6, 9}}, Case{{2, 6, 4}, 4, {2, 6, 4}},
                       Case{{5, 6, 2}, 4, {5, 6, 4}}, Case{{0, 0, 0}, 4, {0, 0, 0}}}) {
    Craft craft;
    craft.cargo = c.before;
    const auto outcome = craft.give(58, c.amount);
    EXPECT_EQ(craft.cargo, c.after) << describe(outcome);
    // A pickup that changes nothing still answers with an applied effect, its before and after
    // values equal. The last flag is false only for the row whose maximum is 0.
    EXPECT_EQ(outcome, PowerUpOutcome(EffectApplied{AT, CargoCapacityEffect{c.before.capacity, c.after.capacity,
                                                                            c.before.unlock_level, c.after.unlock_level,
                                                                            c.before.maximum != 0}}));
  }
}

TEST(PowerUpPayload, TrophiesCountAndEveryFifthGivesALife) {
  Craft craft;
  // One short of five, so this trophy makes the count 5 and takes the lives from 2 to 3.
  craft.campaign.trophy_count = 4;
  craft.campaign.extra_lives = 2;
  craft.campaign.control_slot = 36;
  const auto fifth = craft.give(63, 0);
  EXPECT_EQ(fifth, PowerUpOutcome(TrophyTaken{AT, true, true, 5, 3, true}));
  EXPECT_EQ(craft.hull, (HullRecord{MAX_HEALTH_RAW, MAX_SHIELD_RAW})) << "a slot's trophy refills the hull";
  EXPECT_EQ(craft.campaign.slot_flags[36], CampaignRecord::TROPHY_TAKEN);

  // The hull is lowered again so that a refill shows: a slot whose trophy is gone still refills
  // it, although count and lives stay at 5 and 3.
  craft.hull = {500, 0};
  EXPECT_EQ(craft.give(63, 0), PowerUpOutcome(TrophyTaken{AT, false, false, 5, 3, true}))
      << "the slot gave its trophy: nothing counts";
  EXPECT_EQ(craft.hull, (HullRecord{MAX_HEALTH_RAW, MAX_SHIELD_RAW}));

  // With a nonzero amount the slot's flag, set by now, does not stop the count: it goes from 5 to
  // 6, which is no multiple of five, so no life is added.
  craft.hull = {500, 0};
  EXPECT_EQ(craft.give(63, 1), PowerUpOutcome(TrophyTaken{AT, false, false, 6, 3, false}))
      << "an amount's trophy counts without the slot and leaves the hull";
  EXPECT_EQ(craft.hull, (HullRecord{500, 0}));

  // The feedback gets the first outcome, kept from before the later pickups, because it is the one
  // that carries both a new trophy and a life.
  world_fx::WorldFx fx;
  gn::GameplayNotifications notes;
  PowerUpPresentation shown;
  const auto feedback = apply_power_up_contact_feedback(std::span(&fifth, 1), craft.inventory, shown, notes, fx, 10);
  EXPECT_TRUE(feedback.health_refresh);
  EXPECT_EQ(notes.primary.argument, 273u) << "the extra life's text";
  EXPECT_TRUE(notes.flags & (1u << 20)) << "the new trophy's hint";
}

// The two failures differ in kind: an unresolved record gives an ordinary refusal and leaves the
// hull alone, whereas a resolved record with control slot 37 breaks a precondition and throws.
TEST(PowerUpPayload, ASlotTrophyNeedsTheCampaignRecordAndAControlSlotInRange) {
  Craft craft;
  craft.campaign.resolved = false;
  EXPECT_TRUE(std::holds_alternative<Rejected>(craft.give(63, 0)));
  EXPECT_EQ(craft.hull, (HullRecord{1000, 0}));
  craft.campaign.resolved = true;
  craft.campaign.control_slot = 37;
  EXPECT_THROW(craft.give(63, 0), qel_core::FatalStop);
}

// A slot's trophy is taken in the campaign world being played and stays
// taken in that world's status word beside its routes; outside a campaign
// world (or in a world past the last slot) it is refused and nothing changes.
TEST(PowerUpPayload, ASlotTrophyIsKeptInTheCampaignsWorldStatus) {
  using campaign_transition::CampaignProgress;
  // Set beside the completed bit in world 5, to show that storing a trophy adds its own bit
  // without clearing others.
  constexpr std::uint32_t ROUTE = 1u << (CampaignProgress::SUBTYPE_ROUTE_BIT + 2);
  struct Case {
    const char* name;
    bool valid;
    std::uint32_t world;
    bool taken;
  };
  const Case cases[] = {
      {"a campaign world", true, 5, true},
      {"the last world", true, 36, true},
      {"not a campaign world", false, 5, false},
      {"a world past the slots", true, 37, false},
  };
  for (const Case& c : cases) {
    CampaignProgress progress;
    progress.valid = c.valid;
    progress.current_world = c.world;
    progress.world_status[5] = CampaignProgress::WORLD_COMPLETED | ROUTE;
    progress.world_status[6] = CampaignRecord::TROPHY_TAKEN;
    const CampaignProgress before = progress;
    Craft craft;
    // The progress holds one trophy bit, so a count rebuilt from the bits would come out as 1 and
    // fail the check below.
    craft.campaign.trophy_count = 2;
    // The read must come before the pickup, because it tells the record which world's slot is
    // being played. It also has to deal with world 37, which must end here without the exception
    // that a control slot of 37 set by hand causes.
    read_campaign_progress(progress, craft.campaign);
    EXPECT_EQ(craft.campaign.trophy_count, 2) << c.name << ": the record keeps its own count";
    const PowerUpOutcome outcome = craft.give(63, 0);
    keep_campaign_trophies(craft.campaign, progress);
    EXPECT_EQ(std::holds_alternative<TrophyTaken>(outcome), c.taken) << c.name;
    // At most one bit may differ from the earlier progress, so world 6's older trophy has to
    // survive the round trip made from another world.
    CampaignProgress expected = before;
    if (c.taken) expected.world_status[c.world] |= CampaignRecord::TROPHY_TAKEN;
    EXPECT_EQ(progress, expected) << c.name;
  }
  // A world whose trophy was taken before gives it no second time.
  CampaignProgress progress;
  progress.valid = true;
  progress.current_world = 6;
  progress.world_status[6] = CampaignRecord::TROPHY_TAKEN;
  Craft craft;
  // The bit set for world 6 has to reach the record through this read, or the pickup would count
  // as a new trophy; count and lives must stay 0.
  read_campaign_progress(progress, craft.campaign);
  EXPECT_EQ(craft.give(63, 0), PowerUpOutcome(TrophyTaken{AT, false, false, 0, 0, true}));
}

TEST(PowerUpFeedback, RefusedFuelAndHullShowTheirMessagesAndARepairAsksForTheHullRefresh) {
  struct Case {
    PowerUpOutcome outcome;
    std::uint64_t message;
    bool refresh;
  };
  // Message and refresh are independent: a refused repair shows its text without a refresh, an
  // applied one asks for a refresh with the primary text left at 0, and a shield pickup does both.
  const Case cases[] = {
      {Rejected{AT, FuelAtCapacity{190'001}}, message::FUEL_FULL, false},
      {Rejected{AT, HullRepairAtCapacity{38'001}}, message::HULL_FULL, false},
      {EffectApplied{AT, HullRepairEffect{1000, 40'000}}, 0, true},
      {EffectApplied{AT, ShieldEffect{0, 100}}, message::PICKUP, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.outcome));
    world_fx::WorldFx fx;
    gn::GameplayNotifications notes;
    PowerUpPresentation shown;
    const auto feedback =
        apply_power_up_contact_feedback(std::span(&c.outcome, 1), weapon_inventory::fresh_inventory(), shown, notes, fx, 3);
    EXPECT_EQ(feedback.health_refresh, c.refresh);
    EXPECT_EQ(notes.primary.text, c.message);
  }
}

TEST(PowerUpFeedback, NoMessageCutsShortTheUninterruptedOneButTheSoundStillPlays) {
  world_fx::WorldFx fx;
  gn::GameplayNotifications notes;
  // Placed by hand as already shown, so the fuel pickup finds the primary slot occupied; with an
  // empty slot the text check would prove nothing about precedence.
  notes.primary = {gn::UNINTERRUPTED_NOTIFICATION, 0, 1, gn::SlotState::Shown};
  PowerUpPresentation shown;
  const PowerUpOutcome fuel = EffectApplied{AT, FuelEffect{0, 10}};
  apply_power_up_contact_feedback(std::span(&fuel, 1), weapon_inventory::fresh_inventory(), shown, notes, fx, 3);
  EXPECT_EQ(notes.primary.text, gn::UNINTERRUPTED_NOTIFICATION);
  EXPECT_EQ(fx.take_emitted_sounds().size(), 1u);
}

}  // namespace qel_game::power_up_contact::power_up_contact_test
