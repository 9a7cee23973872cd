/*
 * Pins down both ways of obtaining the hold state, from a saved body's packed words and from a
 * live world, and the step that empties unstamped slots. `HoldWorld` builds a player with a chosen
 * hold, and each test then adds bodies whose stamp, state word or live byte decides whether they
 * count. In those state words 0x4000 is the dying bit, and the second number is the mask of the
 * bits that are known.
 */
#include "qel_game/population/campaign_cargo_identity.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/native_save_writer.hpp"

namespace qel_game::entity::campaign_cargo_identity::campaign_cargo_identity_test {
namespace {

TEST(CampaignCargoState, ReadsTheRangeOfPackedWordsAskedFor) {
  testkit::NativeBodyWriter writer;
  writer.cargo_stamp(0, 0x0001'0009).cargo_stamp(2, 0x0002'0000).auxiliary_type(1, 93).auxiliary_type(15, 7);
  const auto& body = writer.bytes();
  // Slot words 1 and 2 are read, so the word written at index 0 must not appear, and word 1, never
  // written, comes back as an empty slot. The auxiliary range [1, 2) takes in just the 93.
  const auto state = CampaignCargoControllerState::with_auxiliary_owned_types(
      CampaignCargoControllerState::from_packed(5, body, 1, 3), body, 1, 2);
  EXPECT_EQ(state.slots, (std::vector{CampaignCargoSlot::stamped(0), CampaignCargoSlot::stamped(0x0002'0000)}));
  // The low 16 bits of 0x0002'0000 are zero, and `occupied` looks at those alone.
  EXPECT_FALSE(state.slots[1].occupied()) << "a stamp without a type holds nothing";
  EXPECT_EQ(state.auxiliary_owned_types, std::vector<std::uint32_t>{93});
  EXPECT_EQ(state.capacity, 5);
  EXPECT_EQ(CampaignCargoControllerState::with_auxiliary_owned_types(state, body, 15, 16).auxiliary_owned_types,
            std::vector<std::uint32_t>{7})
      << "the old list is replaced";
}

TEST(CampaignCargoState, ARangePastTheBodyIsAFatalStop) {
  const testkit::NativeBodyWriter writer;
  const auto& body = writer.bytes();
  // The limit is the end of the body, not the eight packed slots: 332 + 4 × 63 = 584 just fits,
  // and one more word would end at 588.
  EXPECT_NO_THROW(CampaignCargoControllerState::from_packed(0, body, 0, 63));
  EXPECT_THROW(CampaignCargoControllerState::from_packed(0, body, 0, 64), qel_core::FatalStop);
  // The auxiliary words start at 368, so 54 of them reach 584 and the 55th is past the end.
  EXPECT_THROW(CampaignCargoControllerState::with_auxiliary_owned_types({}, body, 0, 55), qel_core::FatalStop);
  // Both ends lie inside the body, so this stop comes from the reversed order alone.
  EXPECT_THROW(CampaignCargoControllerState::from_packed(0, body, 3, 2), qel_core::FatalStop);
}

// A player craft (id 1) with a hold of the given capacity holding `held`,
// and bodies of its own making.
struct HoldWorld {
  static constexpr std::uint32_t PLAYER = 1;
  EntityManager m;

  // Without a capacity the player is known to have no attachment, which differs from an attachment
  // that is not known.
  explicit HoldWorld(std::optional<std::uint64_t> capacity, std::vector<std::uint32_t> held = {}) {
    Entity player = Entity::unresolved_port_entity(PLAYER, 5, 46, 46);
    player.sub_j_runtime = RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
        capacity ? std::optional(sub_j_attachment::SubJAttachmentRuntime{
                       .ids = std::move(held), .authored_slots = 8, .capacity = *capacity})
                 : std::nullopt);
    m.append_live_entity(std::move(player));
    m.player_id = PLAYER;
  }
  // The default state makes a body that counts as living: the word is nonzero, its dying bit is
  // clear and all bits are known.
  Entity& body(std::uint32_t id, std::uint32_t type, std::optional<std::uint16_t> stamp,
               entity_collision_state::RetailStateWord state = {0x1000, 0xFFFFFFFFu}) {
    Entity e = Entity::unresolved_port_entity(id, 5, type, type);
    e.live = 1;
    e.allocation_handle = stamp;
    e.state_flags = state;
    m.append_live_entity(std::move(e));
    // Looked up again after the move, so that a change through the reference reaches the stored
    // entity.
    return *m.find_entity(id);
  }
};

TEST(CampaignCargoState, TakenFromTheHoldSlotBySlot) {
  using Slot = CampaignCargoSlot;
  {  // Capacity 4, two carried: the two first, then two empty slots.
    HoldWorld w(4, {10, 11});
    w.body(10, 49, 0x1234);
    w.body(11, 9, 7);
    const auto state = campaign_cargo_controller_state(w.m);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->slots, (std::vector{Slot::stamped(0x1234'0031), Slot::stamped(0x0007'0009), Slot::stamped(0),
                                         Slot::stamped(0)}));
    EXPECT_EQ(state->capacity, 4);
  }
  {  // Capacity 2 under three carried: three slots. A dying body and a gone
     // one leave their slots empty; the next keeps its own index.
    HoldWorld w(2, {10, 11, 12});
    // 0x5000 is the default 0x1000 with the dying bit added. Id 11 is never made, so the second
    // slot stays empty for want of an entity.
    w.body(10, 49, 1, {0x5000, 0xFFFFFFFFu});
    w.body(12, 9, 2);
    const auto state = campaign_cargo_controller_state(w.m);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->slots, (std::vector{Slot::stamped(0), Slot::stamped(0), Slot::stamped(0x0002'0009)}));
    EXPECT_EQ(state->capacity, 2);
  }
  {  // A body whose state is all clear, or whose dying bit is not known,
     // counts as gone; one not live still counts.
    HoldWorld w(3, {10, 11, 12});
    w.body(10, 49, 1, {0, 0xFFFFFFFFu});
    // The mask 0xFFFFBFFF lacks just 0x4000, so the clear dying bit in the word cannot be relied
    // on.
    w.body(11, 49, 1, {0x1000, 0xFFFFBFFFu});
    w.body(12, 49, 3).live = 0;
    const auto state = campaign_cargo_controller_state(w.m);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->slots, (std::vector{Slot::stamped(0), Slot::stamped(0), Slot::stamped(0x0003'0031)}));
  }
  {  // A body without a stamp cannot be written, and is told as such.
    HoldWorld w(1, {10});
    w.body(10, 68, std::nullopt);
    const auto state = campaign_cargo_controller_state(w.m);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->slots, std::vector{Slot::unstamped(68)});
  }
  {  // No attachment at all: an empty hold, not none.
    HoldWorld w(std::nullopt);
    const auto state = campaign_cargo_controller_state(w.m);
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, CampaignCargoControllerState{});
  }
}

TEST(CampaignCargoState, NoneWithoutAPlayerOrAKnownHold) {
  HoldWorld unresolved(4);
  // An empty `RetailOptional` is the unknown state, unlike the known absence that `HoldWorld`
  // makes from a missing capacity.
  unresolved.m.find_entity(HoldWorld::PLAYER)->sub_j_runtime = {};
  EXPECT_FALSE(campaign_cargo_controller_state(unresolved.m));
  HoldWorld gone(4);
  // The id is set but no entity has it, so the lookup fails rather than the id check.
  gone.m.player_id = 99;
  EXPECT_FALSE(campaign_cargo_controller_state(gone.m));
  HoldWorld none(4);
  none.m.player_id.reset();
  EXPECT_FALSE(campaign_cargo_controller_state(none.m));
}

TEST(CampaignCargoState, TheAuxiliaryTypesAreTheLivingOnesInTheirOrder) {
  HoldWorld w(0);
  w.body(20, 73, 1);
  w.body(21, 5, 1, {0x5000, 0xFFFFFFFFu});  // dying
  w.body(22, 6, 1).live = 0;
  w.body(23, 74, 1, {0x1000, 0xFFFFBFFFu});  // its dying bit not known
  w.body(24, 49, 1);
  // Id 24 gives 49 and id 20 gives 73. Between them 21 is dying, 99 does not exist, 22 is not live
  // and 23 has an unknown dying bit. The result follows this list, not the order in which the
  // bodies were made.
  w.m.auxiliary_owned_ids = {24, 21, 99, 22, 23, 20};
  const auto state = campaign_cargo_controller_state(w.m);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->auxiliary_owned_types, (std::vector<std::uint32_t>{49, 73}));
}

TEST(CampaignCargoState, ABodyWithoutAStampIsLeftBehindAsAnEmptySlot) {
  // Three slots under a capacity of 4 show that the slot list is neither filled up nor shortened.
  CampaignCargoControllerState held{
      .slots = {CampaignCargoSlot::stamped(0x0001'0031), CampaignCargoSlot::unstamped(68),
                CampaignCargoSlot::stamped(0x0002'0009)},
      .auxiliary_owned_types = {73},
      .capacity = 4};
  // The verbose flag is shared by the whole process, so its old value is put back before the
  // checks, for the tests that run later.
  const bool was = qel_core::verbose();
  qel_core::VERBOSE.store(true);
  testing::internal::CaptureStderr();
  // `held` is passed by value and stays as it was, so the checks below can compare against it.
  const CampaignCargoControllerState kept = without_unstamped_slots(held);
  const std::string said = testing::internal::GetCapturedStderr();
  qel_core::VERBOSE.store(was);
  EXPECT_EQ(kept.slots, (std::vector{CampaignCargoSlot::stamped(0x0001'0031), CampaignCargoSlot::stamped(0),
                                     CampaignCargoSlot::stamped(0x0002'0009)}));
  EXPECT_EQ(kept.auxiliary_owned_types, held.auxiliary_owned_types);
  EXPECT_EQ(kept.capacity, 4);
  EXPECT_EQ(said, "Campaign cargo: hold slot 1 (Type68) has no body stamp and is left behind\n");
}

}  // namespace
}  // namespace qel_game::entity::campaign_cargo_identity::campaign_cargo_identity_test
