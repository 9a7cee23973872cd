#include "qel_game/population/campaign_cargo_identity.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "testkit/native_save_writer.hpp"

namespace qel_game::entity::campaign_cargo_identity::campaign_cargo_identity_test {
namespace {

TEST(CampaignCargoState, ReadsTheRangeOfPackedWordsAskedFor) {
  testkit::NativeBodyWriter writer;
  writer.cargo_stamp(0, 0x0001'0009).cargo_stamp(2, 0x0002'0000).auxiliary_type(1, 93).auxiliary_type(15, 7);
  const auto& body = writer.bytes();
  const auto state = CampaignCargoControllerState::with_auxiliary_owned_types(
      CampaignCargoControllerState::from_packed(5, body, 1, 3), body, 1, 2);
  EXPECT_EQ(state.slots, (std::vector{CampaignCargoSlot::stamped(0), CampaignCargoSlot::stamped(0x0002'0000)}));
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
  EXPECT_NO_THROW(CampaignCargoControllerState::from_packed(0, body, 0, 63));
  EXPECT_THROW(CampaignCargoControllerState::from_packed(0, body, 0, 64), qel_core::FatalStop);
  EXPECT_THROW(CampaignCargoControllerState::with_auxiliary_owned_types({}, body, 0, 55), qel_core::FatalStop);
  EXPECT_THROW(CampaignCargoControllerState::from_packed(0, body, 3, 2), qel_core::FatalStop);
}

}  // namespace
}  // namespace qel_game::entity::campaign_cargo_identity::campaign_cargo_identity_test
