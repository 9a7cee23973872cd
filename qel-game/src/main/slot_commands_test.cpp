/*
 * Checks the slot commands without running the game. The row helper builds table entries from a
 * fixed player and an optional native body, and the load helper places one in a table, calls
 * load_slot and captures what it prints. The tests can thus compare both the returned load and the
 * exact message. Replay is tested directly on snapshot bodies.
 */
#include "qel_game/main/slot_commands.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "testkit/native_save_writer.hpp"

namespace qel_game::slot_commands::slot_commands_test {
namespace {

namespace snapshot = save::native_snapshot;
using Kind = save::SaveSlotEntry::Kind;
using Source = save::SaveSlot::Source;

// A native body of world 4 that the restore accepts.
snapshot::NativeBody world_four_body() { return testkit::NativeBodyWriter().world(4).bytes(); }

// The values all differ, so two swapped fields would show in the packed bytes. The negative ones
// exercise the sign, and the initializers put roll before pitch while the packed form has pitch
// first.
const save::SavedPlayerState PLAYER{.position_raw = {0x2000, -2, 0x3000},
                                    .velocity_raw = {5, -6, 7},
                                    .heading_raw = 0x4000,
                                    .roll_raw = 0x0102,
                                    .pitch_raw = 0x0304,
                                    .health_raw = 0x00C0FFEE};

// Leaving out the player or the native body produces the incomplete slots that load_slot has to
// refuse. The source is set independently of the body, so a native row without its payload can be
// built.
save::SaveSlotEntry row(Kind kind, Source source, bool player, std::optional<snapshot::NativeBody> native,
                        std::uint32_t level = 16) {
  save::SaveSlot slot;
  slot.source = source;
  slot.level_id = level;
  if (player) slot.player = PLAYER;
  if (native) slot.native = save::NativeSlotPart{*native, {}};
  return save::SaveSlotEntry::with_slot(kind, std::move(slot));
}

// What one call returned together with everything it wrote to stderr.
struct LoadOutcome {
  std::optional<GameState::Loading> load;
  std::string printed;
};

// The other rows of the 15-row table are default entries. A slot number beyond the table is passed
// on without placing the entry, which lets a test ask for a row that does not exist.
LoadOutcome load(const save::SaveSlotEntry& entry, std::uint64_t slot = 3) {
  std::vector<save::SaveSlotEntry> table(15);
  if (slot < table.size()) table[slot] = entry;
  // Capturing has to start before the call and be collected after it, or the message would escape
  // the comparison.
  testing::internal::CaptureStderr();
  LoadOutcome out{load_slot(table, slot), {}};
  out.printed = testing::internal::GetCapturedStderr();
  return out;
}

TEST(SlotCommands, ThePortableSnapshotPutsEachWordWhereItsLoadReadsIt) {
  const auto bytes = portable_player_snapshot(PLAYER);
  // Health 0x00C0FFEE is stored as EE FF C0 00, y = -2 as FE FF and the y velocity of -6 as FA FF.
  const std::array<std::uint8_t, 24> expected{0xEE, 0xFF, 0xC0, 0x00,                           // health
                                              0x00, 0x20, 0xFE, 0xFF, 0x00, 0x30, 0x00, 0x40,   // x y z heading
                                              0x04, 0x03, 0x02, 0x01,                           // pitch roll
                                              0x05, 0x00, 0xFA, 0xFF, 0x07, 0x00, 0x00, 0x00};  // velocity
  EXPECT_EQ(bytes, expected);
}

// An empty expected text matters as much as a message: rows that are not loadable must be refused
// without printing.
TEST(SlotCommands, RowsThatCannotBePlayedLoadNothing) {
  struct Case {
    const char* name;
    save::SaveSlotEntry entry;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {"empty", save::SaveSlotEntry::empty(), ""},
      {"unsupported", row(Kind::Unsupported, Source::Portable, true, std::nullopt), ""},
      {"no player", row(Kind::Loaded, Source::Portable, false, std::nullopt),
       "Load blocked: slot 3 has no supported player snapshot\n"},
      {"native without its payload", row(Kind::Loaded, Source::NativeCompatibilityPreview, true, std::nullopt),
       "Load blocked: native slot 3 lost its controller payload\n"},
      {"native payload of no world",
       row(Kind::Loaded, Source::NativeCompatibilityPreview, true, snapshot::NativeBody{}),
       "Load blocked: native slot 3: UnsupportedLogicalWorld(0)\n"},
  };
  for (const Case& c : cases) {
    const LoadOutcome out = load(c.entry);
    EXPECT_FALSE(out.load) << c.name;
    EXPECT_EQ(out.printed, c.printed) << c.name;
  }
  // Index 15 is one past the last of the 15 rows, so the range check answers although the entry
  // itself could be played.
  EXPECT_FALSE(load(row(Kind::Loaded, Source::Portable, true, std::nullopt), 15).load);
}

TEST(SlotCommands, APortableRowPreviewsAndANativeRowRestoresItsLevel) {
  const LoadOutcome portable = load(row(Kind::Loaded, Source::Portable, true, std::nullopt, 14));
  ASSERT_TRUE(portable.load);
  // The level is the one stored in the slot, 14 here in place of the helper's default of 16.
  EXPECT_EQ(portable.load->level, 14u);
  const auto* preview = std::get_if<LoadingPurpose::PortableSlotPreview>(&portable.load->purpose.value);
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->placement, portable_player_snapshot(PLAYER));

  const LoadOutcome native = load(row(Kind::Loaded, Source::NativeCompatibilityPreview, true, world_four_body()));
  ASSERT_TRUE(native.load) << native.printed;
  EXPECT_EQ(native.load->level, 16u);
  const auto* slot = std::get_if<LoadingPurpose::NativeSlot>(&native.load->purpose.value);
  ASSERT_NE(slot, nullptr);
  // The logical world comes from the decoded body, while level 16 came from the slot; neither is
  // derived from the other.
  EXPECT_EQ(slot->restore.logical_world, 4u);
  EXPECT_EQ(native.printed, "");  // the opening line is verbose
}

TEST(SlotCommands, AWorldReplaysFromItsEntrySnapshotOrSaysWhyNot) {
  const auto none = replay_world_source(true, snapshot::NativeBody{});
  ASSERT_TRUE(none);
  // Two layers: the outer result succeeded, and the optional inside it is empty, meaning a replay
  // without a restore record.
  EXPECT_FALSE(*none);

  const auto restored = replay_world_source(true, world_four_body());
  ASSERT_TRUE(restored);
  ASSERT_TRUE(*restored);
  EXPECT_EQ((*restored)->logical_world, 4u);

  EXPECT_EQ(replay_world_source(false, world_four_body()).error(), "no player for 453C20's camera proxy");
  snapshot::NativeBody broken{};
  // A single nonzero byte takes the body past the all-zero shortcut and into the decoder, which
  // refuses it.
  broken[0] = 1;
  const auto refused = replay_world_source(true, broken);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Unsupported"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace qel_game::slot_commands::slot_commands_test
