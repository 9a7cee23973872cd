/*
 * Drives set_up_player_and_cameras and its two helpers through small levels built in memory, then
 * compares the state left behind, the fog sent to the renderer and the text printed. Setting owns
 * what the set-up borrows. A test changes its fields first, calls run once and reads the results
 * from the same object. The craft services are replaced by a double with settable answers, so the
 * status record can be tested without a real player type.
 */
#include "qel_game/main/player_camera_setup.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "qel_formats/collision.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/recording_renderer.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::player_camera_setup_test {
namespace {

constexpr std::uint32_t PLAYER = 7;
// The built and kept drive targets differ, so a test can tell which of them reached the craft
// record.
constexpr std::int32_t BUILT_DRIVE = 3100;
constexpr std::int32_t KEPT_DRIVE = 2900;

// Answers from its two optional fields. Left empty, they stand for a missing player type and a
// player without a saved dead flag. The body basis ignores its angles, so camera direction is not
// tested through it.
class CraftDouble final : public PlayerCraftServices {
 public:
  hover::HoverBasis retail_body_basis_q31(float, float, float) const override {
    return hover::HoverBasis::from_angle_words(0, 0, 0);
  }
  std::optional<std::uint8_t> saved_dead_flag(const entity::Entity&) const override { return dead; }
  std::optional<PlayerStatusTypePart> player_type_status(const resource_cache::ResourceCache&) const override {
    return type;
  }
  std::optional<std::uint8_t> dead;
  std::optional<PlayerStatusTypePart> type;
};

// The nested optional selects one of three drive states: outer empty for no drive, inner empty for
// a drive without a target, and a number for a drive built with that target.
entity::Entity player_with_drive(std::optional<std::optional<std::int32_t>> drive) {
  entity::Entity e = testkit::stub_entity(PLAYER, 46);
  e.set_position_raw(0x0000'0300'0200'0100);  // x 0x100, y 0x200, z 0x300
  e.heading = 1.5707964f;                     // a quarter turn
  e.health_state = entity::RetailRuntimeValue<std::uint32_t>::known(900);
  using Runtime = entity::RetailOptional<entity::SubAPropulsionRuntime>;
  if (!drive) {
    e.propulsion_runtime = Runtime::known(std::nullopt);
  } else {
    // The target speed is left as the runtime starts it unless a number is given, which is how the
    // "not constructed" case arises.
    entity::SubAPropulsionRuntime runtime{{}, 1.0f, 100};
    if (*drive) runtime.target_speed_raw = entity::RetailRuntimeValue<std::int32_t>::known(**drive);
    e.propulsion_runtime = Runtime::known(runtime);
  }
  return e;
}

// One level's set-up with everything it borrows.
struct Setting {
  // The inputs and context hold references to many of these members, so the object must outlive
  // the call that uses them.
  entity::EntityManager store;
  LoadingPurpose purpose{LoadingPurpose::FreshStart{}};
  std::optional<StartOverrides> overrides;
  weapon_inventory::WeaponInventory weapons;
  resource_cache::ResourceCache cache{std::vector<level::LevelState>{}};
  world_projection::WorldProjection projection{{320, 240, 640, 480, 320, 240}};
  testkit::RecordingRenderer renderer;
  CraftDouble craft;
  PlayerCameraState state;
  std::optional<save::native_restore::NativeSaveRestore> restore;
  std::optional<SavedPlacement> placement;
  std::optional<std::uint64_t> arrival;
  // Planes are present by default, so a test that wants the fog disabled has to reset them.
  std::optional<WorldPlanes> planes = WorldPlanes{96, 16};
  std::uint32_t level = 20;

  explicit Setting(std::optional<entity::Entity> player) {
    // The store gets its player id just when there is a player; otherwise the set-up takes its
    // free-fly path.
    if (player) {
      store = testkit::stub_store(3, {*player});
      store.player_id = PLAYER;
    }
    state.kept.drive_target = KEPT_DRIVE;
  }

  // Returns the result together with the captured stderr text. State changes stay in the object,
  // where the tests read them afterwards.
  std::pair<std::expected<void, std::string>, std::string> run() {
    const PlayerCameraInputs in{store,  level,        purpose, restore ? &*restore : nullptr, placement, arrival,
                                planes, std::nullopt, 20000};
    const PlayerCameraContext context{overrides, weapons, false, cache, projection, nullptr, 0, renderer, craft};
    // Most expected lines are printed through say_verbose, so the flag is raised for the call and
    // lowered again after it. An exception from the set-up skips the lowering.
    qel_core::VERBOSE = true;
    testing::internal::CaptureStderr();
    auto result = set_up_player_and_cameras(in, context, state);
    std::string printed = testing::internal::GetCapturedStderr();
    qel_core::VERBOSE = false;
    return {std::move(result), std::move(printed)};
  }

  std::vector<qel_render::WorldModelFog> fog_calls() const {
    std::vector<qel_render::WorldModelFog> out;
    // Other renderer calls are passed over, and the order of the fog calls is kept.
    for (const auto& call : renderer.calls)
      if (const auto* fog = std::get_if<testkit::RecordingRenderer::ModelFog>(&call)) out.push_back(fog->fog);
    return out;
  }
};

TEST(PlayerCameraSetup, ALevelWithoutAPlayerFliesFreeWithTheKeptValues) {
  Setting s(std::nullopt);
  s.planes.reset();
  // A height of 0 exercises the guard in the aspect division: 800 / 1 is the 800 expected below.
  s.renderer.viewport = {800, 0};
  const auto [result, printed] = s.run();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(printed,
            "No player entity (type 46) \u2014 free-fly camera only\n"
            "World fog disabled: loaded world missing authored Section13 planes\n"
            "Hover: Section-12 A/B/C/D loaded, drive target 2900 raw\n"
            "Player model: player4 not found in global pool\n");
  EXPECT_FALSE(s.state.chase_target);
  EXPECT_FALSE(s.state.start_placement);
  EXPECT_FALSE(s.state.retained_entry);
  EXPECT_FALSE(s.state.free_fly.primed);
  EXPECT_EQ(s.state.free_fly.camera.aspect, 800.0f);
  EXPECT_EQ(s.state.craft.values.drive_target, KEPT_DRIVE);
  // One default fog call and no second one shows that the fog was reset and then left off.
  EXPECT_EQ(s.fog_calls(), std::vector<qel_render::WorldModelFog>{qel_render::WorldModelFog{}});
  EXPECT_EQ(s.state.status.type, FALLBACK_PLAYER_STATUS_TYPE);
  // With no type from the double, the hull starts at the fallback's maximum of 40000.
  EXPECT_EQ(s.state.status.hull, 40000);
  EXPECT_EQ(s.state.status.shield, 0);
  EXPECT_EQ(s.state.vehicle, (VehicleModeState{0, {1000, 50}, std::nullopt}));
}

TEST(PlayerCameraSetup, ABuiltPlayerIsChasedWithItsOwnDrive) {
  Setting s(player_with_drive(BUILT_DRIVE));
  // The values all differ, so a field copied to the wrong place would break the comparison of the
  // whole record.
  s.craft.type = PlayerStatusTypePart{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 13, 5000, 14};
  s.weapons.selected = 3;
  // Slot number and kind differ, so the test fails if the slot index is stored where the kind
  // belongs.
  s.weapons.slots[3].kind = 6;
  const auto [result, printed] = s.run();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(printed,
            "Player entity found \u2014 chase camera active (F11 toggles free-fly)\n"
            "Hover: Section-12 A/B/C/D loaded, drive target 3100 raw\n"
            "Player model: player4 not found in global pool\n");
  EXPECT_EQ(s.state.chase_target, PLAYER);
  // The heading of 1.5707964 radians comes back as the word 0x4000, a quarter of the 16-bit
  // circle.
  EXPECT_EQ(s.state.start_placement, (PlayerStartPlacement{0x0000'0300'0200'0100, 0x4000}));
  EXPECT_EQ(s.state.craft.values.drive_target, BUILT_DRIVE);
  EXPECT_EQ(s.state.craft.current_weapon, 6u);
  EXPECT_TRUE(s.state.free_fly.primed);
  // Shows that the chase camera was updated during set-up, not merely given a target.
  EXPECT_TRUE(s.state.chase.initialised);
  // The player keeps the health it was built with; the record starts whole.
  EXPECT_EQ(*s.store.find_entity(PLAYER)->health_state.known_value(), 900u);
  EXPECT_EQ(s.state.status, (PlayerStatusRecord{*s.craft.type, 5000, 0, 0}));

  // Fog starts at (96 - 16) * 256 = 20480 and is full at 24576. No sky colour is passed, so the
  // default colour is expected.
  qel_render::WorldModelFog on{1, (96 - 16) * 256, 96 * 256, {0.5f, 0.6f, 0.7f}};
  EXPECT_EQ(s.fog_calls(), (std::vector<qel_render::WorldModelFog>{qel_render::WorldModelFog{}, on}));
}

TEST(PlayerCameraSetup, APlayerWithoutItsDriveStopsTheRun) {
  struct Case {
    std::optional<std::optional<std::int32_t>> drive;
    std::string error;
  };
  // The first case has an outer value with an empty inner one, a drive without a target. The
  // second has no outer value, so no drive. Each gives its own error text.
  const Case cases[] = {{std::optional<std::int32_t>{}, "loaded player has no constructed drive target"},
                        {std::nullopt, "loaded player has no constructed Sub-A"}};
  for (const auto& c : cases) {
    Setting s(player_with_drive(c.drive));
    const auto [result, printed] = s.run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(PlayerCameraSetup, TheRetainedEntryComesFromTheSaveThePlacementOrTheArrival) {
  struct Case {
    std::uint32_t level;
    bool restore;
    bool placement;
    std::optional<std::uint64_t> arrival;
    std::optional<std::array<std::uint16_t, 3>> entry;
  };
  // The cases remove one source at a time, so each row shows who is next in line. The packed words
  // read from the low end: 0x000900080007 becomes 7, 8, 9. The last row has no source and an
  // ordinary level, so it expects no entry.
  const Case cases[] = {
      {20, true, true, 0x0000'0009'0008'0007, std::array<std::uint16_t, 3>{1, 2, 3}},
      {20, false, true, 0x0000'0009'0008'0007, std::array<std::uint16_t, 3>{4, 5, 6}},
      {20, false, false, 0x0000'0009'0008'0007, std::array<std::uint16_t, 3>{7, 8, 9}},
      {13, false, false, std::nullopt, FIXED_ENTRY_POSITION},
      {49, false, false, std::nullopt, FIXED_ENTRY_POSITION},
      {20, false, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // No player is needed here: the retained entry is worked out from the inputs alone.
    Setting s(std::nullopt);
    s.level = c.level;
    if (c.restore) {
      s.restore.emplace();
      s.restore->position.position = {1, 2, 3};
    }
    if (c.placement) s.placement = SavedPlacement{10, {0, 0}, 0x0000'0006'0005'0004};
    s.arrival = c.arrival;
    ASSERT_TRUE(s.run().first.has_value());
    EXPECT_EQ(s.state.retained_entry, c.entry) << c.level << c.restore << c.placement;
  }
}

TEST(PlayerCameraSetup, RestoredAndPlacedPlayersTakeTheirHull) {
  {
    // A slot preview: the slot's health, no shield, written into the player.
    Setting s(player_with_drive(BUILT_DRIVE));
    s.purpose = LoadingPurpose{LoadingPurpose::PortableSlotPreview{}};
    // The health of 777 differs from the 900 the player was built with, so the write into the
    // entity is visible. The pitch word 0x4000 must come out as 1.5707964.
    s.placement = SavedPlacement{777, {0x4000, 0}, 0x0000'0300'0200'0100};
    ASSERT_TRUE(s.run().first.has_value());
    EXPECT_EQ(s.state.status.hull, 777);
    EXPECT_EQ(s.state.status.shield, 0);
    EXPECT_EQ(*s.store.find_entity(PLAYER)->health_state.known_value(), 777u);
    EXPECT_FLOAT_EQ(s.state.craft.craft.pitch, 1.5707964f);
  }
  {
    // A native slot: the rebuilt player's own health wins over the save's.
    Setting s(player_with_drive(BUILT_DRIVE));
    s.restore.emplace();
    // Three candidates compete for the hull: the type's 40000, the save's 555 and the player's
    // 900. The last must win.
    s.restore->health = 555;
    s.craft.dead = 1;
    ASSERT_TRUE(s.run().first.has_value());
    EXPECT_EQ(s.state.status.hull, 900);
    EXPECT_EQ(s.state.status.dead, 1);
    // The shield must be a known 0 on the entity itself, not just in the status record.
    EXPECT_EQ(*s.store.find_entity(PLAYER)->shield_state.known_value(), 0u);
  }
}

// Whatever the last level left in the tank, and also from a save, a level
// starts the craft at half a tank: enough for VTOL.
TEST(PlayerCameraSetup, EveryLevelStartsTheCraftWithHalfATank) {
  for (const bool restored : {false, true}) {
    Setting s(player_with_drive(BUILT_DRIVE));
    if (restored) s.restore.emplace();
    // An empty tank from the level before must not show through, because the craft record is
    // rebuilt.
    s.state.craft.craft.fuel = 0;
    ASSERT_TRUE(s.run().first.has_value());
    EXPECT_EQ(s.state.craft.craft.fuel, 100000) << restored;
  }
}

// Without its steering divisor the craft could never turn or pitch: every
// level hands it the divisor of its kept hover tuning, saved game or not.
TEST(PlayerCameraSetup, TheCraftSteersWithItsTypesDivisor) {
  for (const bool restored : {false, true}) {
    Setting s(player_with_drive(BUILT_DRIVE));
    if (restored) s.restore.emplace();
    // The divisor is put in the kept tuning and zeroed in the old craft, so 40 can come from one
    // place only.
    s.state.kept.hover.steering_divisor_raw = 40;
    s.state.craft.craft.steering_divisor = 0;
    ASSERT_TRUE(s.run().first.has_value());
    EXPECT_EQ(s.state.craft.craft.steering_divisor, 40) << restored;
  }
}

TEST(PlayerCameraSetup, StartOverridesServeOneLoad) {
  Setting s(player_with_drive(BUILT_DRIVE));
  // The pitch word 0x8000 is half a turn, 3.1415927 radians. The velocity has a negative part to
  // check that the sign survives packing.
  s.overrides = StartOverrides{std::array<std::uint16_t, 2>{0x8000, 0}, std::array<std::int16_t, 3>{5, -6, 7}};
  ASSERT_TRUE(s.run().first.has_value());
  // The caller's optional must be empty after the load, which is what keeps a second load from
  // using it again.
  EXPECT_FALSE(s.overrides);
  EXPECT_FLOAT_EQ(s.state.craft.craft.pitch, 3.1415927f);
  const entity::Entity& player = *s.store.find_entity(PLAYER);
  EXPECT_EQ(player.velocity_raw(), entity::pack_raw_velocity({5, -6, 7}));
  // Setting the velocity goes through a call that also takes a position, so the old position is
  // checked as well.
  EXPECT_EQ(player.position_raw(), 0x0000'0300'0200'0100u);
}

TEST(PlayerCameraSetup, VehicleModeRestartsInVtolWhenCarried) {
  Setting s(player_with_drive(BUILT_DRIVE));
  // The carried flag is false in run, so the mode left from the last level is the sole reason for
  // VTOL here. Its timers are 0 and 0 instead of 1000 and 50.
  s.state.vehicle.mode = 1;
  ASSERT_TRUE(s.run().first.has_value());
  EXPECT_EQ(s.state.vehicle, (VehicleModeState{1, {0, 0}, PLAYER}));
}

TEST(PlayerCameraSetup, AnInventorySlotPastTheLastStops) {
  Setting s(std::nullopt);
  // Index 32 is the first one past the end. There is no player, which shows that the slot check
  // does not depend on one.
  s.weapons.selected = 32;
  EXPECT_THROW(s.run(), qel_core::FatalStop);
  // The throw leaves run before its own clean-up, so the flag is reset and the stderr capture
  // ended here. Otherwise both would carry over into later tests.
  qel_core::VERBOSE = false;
  (void)testing::internal::GetCapturedStderr();
}

TEST(PlayerStatusTypePart, ComesFromThePlayerTypesProfileAndHealth) {
  testkit::CollisionSpec blueprint;
  // The value at offset 20 comes back as the type's initial health and so as the maximum hull of
  // 1000.
  blueprint.u32_at(20, 1000);
  // Fourteen consecutive words from offset 24 hold 100 to 113. The first twelve become the craft
  // words, and word 12, which is 112 or 0x70, the low half of the wide word.
  for (std::uint32_t i = 0; i < 14; ++i) blueprint.u32_at(24 + 4 * i, 100 + i);
  // Overwrites the last word with its top bit set, so a sign extension or swapped halves would
  // show in the 64-bit result.
  blueprint.u32_at(24 + 4 * 13, 0x8000'0001);  // the wide word's high half
  const auto model =
      qel_formats::collision::parse_collision(testkit::CollisionWriter().entry(blueprint).section().payload);
  ASSERT_TRUE(model);
  const PlayerStatusTypePart part =
      player_status_type_part(entity_collision_state::EntityTypeRuntimeMetadata::from_section12(model->entries.at(0)));

  EXPECT_EQ(part.craft_words,
            (std::array<std::uint32_t, 12>{100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111}));
  EXPECT_EQ(part.wide_word, 0x8000'0001'0000'0070u);
  EXPECT_EQ(part.max_hull, 1000);
  EXPECT_EQ(part.hull_parameter, FALLBACK_PLAYER_STATUS_TYPE.hull_parameter);

  // A type without its header block keeps the fallback's words.
  const auto blank = player_status_type_part(entity_collision_state::EntityTypeRuntimeMetadata{});
  EXPECT_EQ(blank, FALLBACK_PLAYER_STATUS_TYPE);
}

TEST(PlayerStatusTypePart, RestoredDeadFlagNeedsTheBitKnown) {
  struct Case {
    std::uint32_t value;
    std::uint32_t known;
    std::optional<std::uint8_t> dead;
  };
  // The third case has the dead bit set in the value but a mask that covers another bit, so the
  // answer must be empty. The second has a known clear bit and must give 0.
  for (const Case& c : {Case{0x4000, 0x4000, 1}, Case{0, 0x4000, 0}, Case{0x4000, 0x2000, std::nullopt},
                        Case{0x0000, 0x0000, std::nullopt}}) {
    entity::Entity e = testkit::stub_entity(PLAYER, 46);
    e.state_flags = {c.value, c.known};
    EXPECT_EQ(restored_dead_flag(e), c.dead) << c.value << " " << c.known;
  }
}

}  // namespace
}  // namespace qel_game::player_camera_setup_test
