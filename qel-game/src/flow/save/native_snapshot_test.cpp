/*
 * Encodes a sample Player and checks the result in two ways. Where exact bytes matter, the body or
 * slot file is compared with one built by the testkit's own writer. Where meaning matters, as for
 * packed weapons and arrivals, the body goes through NativeSaveRestore::decode and the decoded
 * fields are compared. The refusal table covers the encoder's errors and their texts.
 */
#include "qel_game/flow/save/native_snapshot.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <numbers>

#include "qel_game/flow/save/native_restore.hpp"
#include "testkit/native_save_writer.hpp"

namespace qel_game::save::native_snapshot::native_snapshot_test {
namespace {

using entity::campaign_cargo_identity::CampaignCargoSlot;
using weapon_inventory::weapon_descriptor;
using Error = NativeSaveSnapshotError;
using Bytes = std::vector<std::uint8_t>;

// The live state a checkpoint is taken from.
struct Player {
  // Both angles are simple fractions of a turn, so their stored words, 0xE000 and 0x4000, can be
  // compared exactly.
  player::PlayerCraft craft{.pitch = -std::numbers::pi_v<float> / 4,
                            .roll = std::numbers::pi_v<float> / 2,
                            .movement_style = 1,
                            .state_word = 0x01020304};
  weapon_inventory::WeaponInventory weapons;
  // Two slots and two types are fewer than the 8 and 16 the body has room for, which makes the
  // encoder fill in the rest.
  entity::campaign_cargo_identity::CampaignCargoControllerState cargo{
      .slots = {CampaignCargoSlot::stamped(0x0003'0009), CampaignCargoSlot::stamped(0)},
      .auxiliary_owned_types = {93, 7},
      .capacity = 4};
  campaign_transition::CampaignProgress progress{
      .valid = true, .current_world = 5, .completed_worlds = 2, .bonus_count = 6};
  std::uint32_t world = 5;

  Player() {
    // Each slot carries the descriptor of its kind, as a decoded slot does; the comparisons after
    // a round trip depend on it. The dereference needs a kind that has a descriptor.
    weapons.slots[0] = {18, 0, *weapon_descriptor(18)};
    weapons.slots[1] = {5, 12, *weapon_descriptor(5)};
    weapons.selected = 1;
    progress.world_status[1] = 1;
    progress.world_status[36] = 0x8001;
  }
  // The result refers to this object's craft, weapons, cargo and progress, so the Player must live
  // until encoding is done. Health, flags and position are held by value.
  NativeSaveSnapshotInput input() const {
    return {.craft = craft,
            .health = {.health = 777, .player_word = 0xCAFE},
            .weapons = weapons,
            .flags = {.first_bit = true, .second_bit = false, .flag_byte = 0x42},
            .cargo = cargo,
            .progress = progress,
            .position = {.position = {100, -200, 300}, .velocity = {-1, 2, -3}, .heading = 0x1234},
            .logical_world = world};
  }
};

TEST(NativeCrc, IsTheUninvertedReflectedCrc32) {
  // These bytes are the format marker as a header record stores it, so this checksum appears again
  // at the start of the slot file.
  EXPECT_EQ(native_crc32(Bytes{5, 0, 0, 0}), 0x37DEF032u);
  EXPECT_EQ(native_crc32(Bytes{'a', 'b', 'c'}), 0xCA6598D0u);
  EXPECT_EQ(native_crc32(Bytes{}), 0u);
  const Bytes noise = {0xff, 0x00, 0x13, 0x37, 0x80, 0x7f, 0x42, 0x99, 0x01};
  // Checks the table-driven sum against the testkit's function on bytes that include 0x00, 0xff
  // and values with the top bit set.
  EXPECT_EQ(native_crc32(noise), testkit::native_save_crc(noise));
}

TEST(NativeSnapshot, WritesEveryFieldAndKeepsTheTemplatesOwnBytes) {
  NativeBody template_body;
  // A nonzero filling shows both kinds of mistake: a defined field left unwritten keeps 0xAA, and
  // a write outside the defined fields removes one.
  template_body.fill(0xAA);
  // The temporary Player lives to the end of this statement, which is long enough because the
  // snapshot holds a body of its own and no references to the input.
  const auto snapshot = NativeSaveSnapshot::encode(Player().input(), template_body);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->logical_world, 5u);

  testkit::NativeBodyWriter expected;
  // Starts from the same filling as the template, so offsets that no later call sets, such as the
  // name, are expected to be 0xAA still.
  for (std::size_t offset = 0; offset < BODY_SIZE; ++offset) expected.u8_at(offset, 0xAA);
  expected.world(5)
      .position(100, -200, 300)
      .velocity(-1, 2, -3)
      .heading(0x1234)
      .roll(0x4000)
      .pitch(0xE000)
      .movement_style(1)
      .craft_state(0x01020304)
      .health(777)
      .weapon(0, 18, 0)
      .weapon(1, 5, 12)
      .player_type(46)
      .completed_worlds(2)
      .flag_byte(0x42)
      .selected_weapon(1)
      .flag_bits(0xA9)  // bit 0 set, bit 1 clear, the rest from the template
      .capacity(4)
      .bonus_count(6)
      .player_word(0xCAFE);
  // Unused weapon records, cargo slots, auxiliary types and world statuses must come out as zeros
  // and not as the template's 0xAA.
  for (std::size_t i = 2; i < 32; ++i) expected.weapon(i, 0, 0);
  for (std::size_t i = 0; i < 8; ++i) expected.cargo_stamp(i, i == 0 ? 0x0003'0009 : 0);
  for (std::size_t i = 0; i < 16; ++i) expected.auxiliary_type(i, i == 0 ? 93 : i == 1 ? 7 : 0);
  for (std::size_t i = 0; i < 37; ++i) expected.world_status(i, i == 1 ? 1 : i == 36 ? 0x8001 : 0);
  EXPECT_EQ(snapshot->body, expected.bytes());
}

TEST(NativeSnapshot, RefusesWhatTheBodyCannotHold) {
  struct Case {
    const char* what;
    std::function<void(Player&)> change;
    Error error;
    const char* text;
  };
  // The row with nine slots also has an unresolved one at index 0; expecting CargoSlots(9) fixes
  // that the count is checked before the stamps. In the last row the value is the index of the bad
  // slot, 2.
  const Case cases[] = {
      {"world 0", [](Player& p) { p.world = 0; }, {Error::Kind::LogicalWorld, 0}, "LogicalWorld(0)"},
      {"world 37", [](Player& p) { p.world = 37; }, {Error::Kind::LogicalWorld, 37}, "LogicalWorld(37)"},
      {"capacity 9", [](Player& p) { p.cargo.capacity = 9; }, {Error::Kind::CargoCapacity, 9}, "CargoCapacity(9)"},
      {"nine slots, an unresolved one among them",
       [](Player& p) {
         p.cargo.slots.assign(9, CampaignCargoSlot::stamped(1));
         p.cargo.slots[0] = CampaignCargoSlot::unstamped(12);
       },
       {Error::Kind::CargoSlots, 9},
       "CargoSlots(9)"},
      {"seventeen auxiliary types",
       [](Player& p) { p.cargo.auxiliary_owned_types.assign(17, 4); },
       {Error::Kind::AuxiliarySlots, 17},
       "AuxiliarySlots(17)"},
      {"an unresolved stamp",
       [](Player& p) {
         p.cargo.slots = {CampaignCargoSlot::stamped(1), CampaignCargoSlot::stamped(0),
                          CampaignCargoSlot::unstamped(12)};
       },
       {Error::Kind::UnresolvedCargoStamp, 2},
       "UnresolvedCargoStamp(2)"},
  };
  for (const Case& c : cases) {
    // Each row changes its own Player, so the limits are tested one at a time from a state that
    // encodes.
    Player player;
    c.change(player);
    const auto snapshot = NativeSaveSnapshot::encode(player.input(), NativeBody{});
    ASSERT_FALSE(snapshot) << c.what;
    EXPECT_EQ(snapshot.error(), c.error) << c.what;
    EXPECT_EQ(debug_text(snapshot.error()), c.text);
  }
}

// Weapons after an empty slot would be lost to a reader, which stops at the
// first empty record, and a selection past the gap would be refused.
TEST(NativeSnapshot, StoresTheWeaponsWithoutGapsAndKeepsTheSelection) {
  Player player;
  player.weapons = {};
  player.weapons.slots[0] = {18, 0, *weapon_descriptor(18)};
  player.weapons.slots[3] = {5, 12, *weapon_descriptor(5)};
  player.weapons.slots[31] = {9, 3, *weapon_descriptor(9)};
  // Slot 3 moves to record 1 and slot 31 to record 2, so neither selection can be stored as it
  // stands.
  for (std::uint64_t selected : {3u, 31u}) {
    player.weapons.selected = selected;
    const auto snapshot = NativeSaveSnapshot::encode(player.input(), NativeBody{});
    ASSERT_TRUE(snapshot);
    const auto restored = native_restore::NativeSaveRestore::decode(snapshot->body);
    ASSERT_TRUE(restored) << debug_text(restored.error());
    EXPECT_EQ(restored->weapons.slots[0].kind, 18u);
    EXPECT_EQ(restored->weapons.slots[1], player.weapons.slots[3]);
    EXPECT_EQ(restored->weapons.slots[2], player.weapons.slots[31]);
    EXPECT_TRUE(restored->weapons.slots[3].empty());
    // Follows the restored selection to its weapon and compares that with the one chosen before
    // packing, whatever its new index is.
    EXPECT_EQ(restored->weapons.slots[restored->weapons.selected], player.weapons.slots[selected]);
  }
  // A selection of an empty slot stays unreadable, as it always was.
  player.weapons.selected = 4;
  // Encoding still succeeds: three weapons are packed, the selection byte becomes 3, and record 3
  // is empty. The refusal comes from the reader.
  const auto snapshot = NativeSaveSnapshot::encode(player.input(), NativeBody{});
  ASSERT_TRUE(snapshot);
  const auto restored = native_restore::NativeSaveRestore::decode(snapshot->body);
  ASSERT_FALSE(restored);
  EXPECT_EQ(native_restore::debug_text(restored.error()), "UnsupportedWeaponInventory");
}

TEST(NativeSnapshot, AnArrivalCheckpointStandsStillAtTheArrivalPoint) {
  Player player;
  // At 43 bytes the name is too long for the field, so the last of the 32 bytes must still be
  // zero.
  const std::string name = "A name that is longer than thirty-one bytes";
  const auto span = std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
  NativeBody template_body;
  template_body.fill(0x55);
  const auto arrived =
      NativeSaveSnapshot::encode_campaign_checkpoint(player.input(), template_body, true, 0x4000'2280'0300'1180, span);
  ASSERT_TRUE(arrived);
  // value() throws if the body is refused, which fails the test here.
  const auto r = native_restore::NativeSaveRestore::decode(arrived->body).value();
  EXPECT_EQ(r.position, (NativePositionRecord{.position = {0x1180, 0x300, 0x2280}, .velocity = {}, .heading = 0x4000}));
  EXPECT_EQ(r.roll_word, 0);
  EXPECT_EQ(r.pitch_word, 0);
  EXPECT_EQ(r.health, 40000);
  // The player word and craft state are not part of an arrival and must come through from the
  // input unchanged.
  EXPECT_EQ(r.player_word, 0xCAFEu);
  EXPECT_EQ(r.craft_state, 0x01020304u);
  EXPECT_EQ(std::string(arrived->body.begin(), arrived->body.begin() + 32), name.substr(0, 31) + '\0');

  // Passes the same arrival point with at_arrival false, so the point must have no effect. The
  // three-byte name checks that the rest of the field is cleared of the template's 0x55.
  const auto kept = NativeSaveSnapshot::encode_campaign_checkpoint(player.input(), template_body, false,
                                                                   0x4000'2280'0300'1180, span.first(3));
  ASSERT_TRUE(kept);
  auto plain = NativeSaveSnapshot::encode(player.input(), template_body).value();
  // A plain encode keeps the template's name bytes, so the expected name is put in by hand before
  // the comparison.
  std::fill_n(plain.body.begin(), 32, 0);
  std::copy_n(name.begin(), 3, plain.body.begin());
  EXPECT_EQ(kept->body, plain.body) << "away from an arrival only the name changes";
}

TEST(NativeSnapshot, TheSlotFileHoldsTheBodyTwiceBetweenMarkerAndStamp) {
  const auto snapshot = NativeSaveSnapshot::encode(Player().input(), NativeBody{}).value();
  const NativeImage image = snapshot.image(0x11223344);
  EXPECT_EQ(Bytes(image.begin(), image.end()), testkit::native_slot_image(snapshot.body, 0x11223344));
  // The marker 5 with its low byte first, then its checksum 0x37DEF032 in the same order. These
  // literal bytes do not depend on the testkit.
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 8), (Bytes{0x05, 0, 0, 0, 0x32, 0xF0, 0xDE, 0x37}));
}

}  // namespace
}  // namespace qel_game::save::native_snapshot::native_snapshot_test
