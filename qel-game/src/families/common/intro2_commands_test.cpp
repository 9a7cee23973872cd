/*
 * Checks the opening script from text to effect. The loading tests pass lines through `level_with`
 * and `load` and compare either the records or the printed error. The playing tests build records
 * by hand, apply them with `present` to the three actors of Scene, and read back state flags,
 * emitter and camera subject.
 */
#include "qel_game/families/common/intro2_commands.hpp"

#include <gtest/gtest.h>

namespace qel_game::intro2_commands::intro2_commands_test {

using Kind = Intro2CommandKind;
using Result = std::expected<Intro2Commands, Intro2CommandError>;

// The layers of a cache whose newest level has `lines` as its strings and a
// descriptor of `spawns` entity records.
std::vector<resource_cache::CacheLayer> level_with(std::vector<std::string> lines, std::size_t spawns = 2) {
  level::LevelState level;
  level.strings = std::move(lines);
  level.level_desc.emplace();
  // Only the number of entries matters to the parser. With the default of two, tags 38914 and
  // 38915 are valid and 38916 is the first one out of range.
  level.level_desc->entities.resize(spawns);
  std::vector<resource_cache::CacheLayer> layers(2);
  layers[1].level = std::move(level);
  layers[1].kind = resource_cache::CacheLayerKind::Level;
  return layers;
}

Result load(std::vector<std::string> lines) { return Intro2Commands::from_cache(level_with(std::move(lines))); }

TEST(Intro2Commands, ReadsShortAndLongRecords) {
  // Only two of these lines become records. "<5>" has no tag and 64 is just below the first
  // command tag, so both pass as comments; "<garbage" would be an error if the "#" before it did
  // not end the script.
  const Result loaded = load({"the opening's script", "", "  <1000, 0, 0, 0, 0, 0, 2, 38914> enable the first",
                              "\t<1000,3000,1,3,38915>", "<5>", "<1,2,0,0,0,0,0,64>", "#", "<garbage"});
  ASSERT_TRUE(loaded.has_value()) << debug_text(loaded.error());
  EXPECT_EQ(loaded->records, (std::vector<Intro2CommandRecord>{
                                 {.start_ms = 1000, .end_ms = std::nullopt, .spawn_index = 0, .kind = Kind::EnableBehavior},
                                 {.start_ms = 1000, .end_ms = 3000, .spawn_index = 1, .kind = Kind::DisableBehavior}}));
  EXPECT_FALSE(loaded->camera_subject_index);
}

TEST(Intro2Commands, FieldsAndSlots) {
  struct Case {
    const char* line;
    Intro2CommandRecord record;
  };
  // Members left out of an expected record keep their defaults, so a missing end_ms means no end.
  // The -3 shows that an end before the start is stored and not refused.
  const Case cases[] = {
      // 1, "*", empty, 2: the third value 0 makes it long, so 2 lands in slot 3.
      {"<1,*,,2,0,0,9,38915>", {.start_ms = 1, .spawn_index = 1, .kind = Kind::CameraFollow}},
      {"< +7 , -3 , 1 , 2 , 38914 >", {.start_ms = 7, .end_ms = -3, .spawn_index = 0, .kind = Kind::EnableBehavior}},
      // Fields after the eighth are read but dropped.
      {"<0,0,0,0,0,0,3,38914,99,100>", {.spawn_index = 0, .kind = Kind::DisableBehavior}},
      // Unicode spaces are trimmed too (a no-break space and an ideographic space).
      {"<\xC2\xA0" "5\xE3\x80\x80,0,4,0,38915>", {.start_ms = 5, .spawn_index = 1, .kind = Kind::CameraFollow}},
  };
  for (const Case& c : cases) {
    const Result loaded = load({c.line, "#"});
    ASSERT_TRUE(loaded.has_value()) << c.line << ": " << debug_text(loaded.error());
    EXPECT_EQ(loaded->records, (std::vector<Intro2CommandRecord>{c.record})) << c.line;
  }
}

TEST(Intro2Commands, LoadErrors) {
  struct Case {
    std::vector<std::string> lines;
    std::string text;
  };
  // An indented "#" does not end the script. The bad ninth field shows that fields which are
  // dropped must still parse, and the record numbers in the tag errors count comment lines too.
  const Case cases[] = {
      {{}, "MissingEndMarker"},
      {{"<1,2,3,2,38914>", " #not a marker"}, "MissingEndMarker"},
      {{"comment", "<x>", "#"}, "MalformedRecord(1)"},
      {{"<->", "#"}, "MalformedRecord(0)"},
      {{"<2147483648>", "#"}, "MalformedRecord(0)"},
      {{"", "<1,2,3", "#"}, "MalformedRecord(1)"},
      {{"<0,0,0,0,0,0,0,0,bad>", "#"}, "MalformedRecord(0)"},
      {{"<0,0,0,0,0,0,2,100>", "#"}, "UnknownAllocationTag { record: 0, tag: 100 }"},
      {{"; two spawns", "<0,0,0,0,0,0,2,38916>", "#"}, "UnknownAllocationTag { record: 1, tag: 38916 }"},
      {{"<0,0,0,0,0,0,2,-5>", "#"}, "UnknownAllocationTag { record: 0, tag: -5 }"},
  };
  for (const Case& c : cases) {
    const Result loaded = load(c.lines);
    ASSERT_FALSE(loaded.has_value()) << c.text;
    EXPECT_EQ(debug_text(loaded.error()), c.text);
  }
  EXPECT_TRUE(load({"#", "<x>"})->records.empty());

  std::vector<resource_cache::CacheLayer> no_level(1);
  EXPECT_EQ(Intro2Commands::from_cache(no_level), (Result{std::unexpect, command_error::LevelUnavailable{}}));
  auto no_descriptor = level_with({"#"});
  // The layer is still marked as a level here; losing its descriptor is enough to make it
  // unusable.
  no_descriptor[1].level.level_desc.reset();
  EXPECT_EQ(Intro2Commands::from_cache(no_descriptor), (Result{std::unexpect, command_error::LevelUnavailable{}}));
}

// Two actors built from spawn records 0 and 1, and one that was not.
struct Scene {
  entity::EntityManager store;
  Scene() {
    for (std::uint32_t id : {10u, 11u, 12u}) {
      entity::Entity e;
      e.id = id;
      // Actor 12 carries the same spawn index as actor 10 but a different creation kind, so a
      // lookup that went by index alone could not tell them apart.
      e.creation_kind = id == 12 ? 0 : 1;
      e.authored_spawn_index = id == 12 ? 0 : id - 10;
      e.state_flags = {0x68000 | 0x4, 0x4};  // behaviour bits not yet known
      // Packs three 16-bit words, the lowest first, which the camera test expects back in the same
      // order.
      e.set_position_raw(std::uint64_t{0x1234} | std::uint64_t{0x0500} << 16 | std::uint64_t{0xFF00} << 32);
      store.append_live_entity(e);
    }
    store.find_entity(11)->radial_emitter.emplace();
    // A value other than 0 lets the test see that switching off clears the word as well as the
    // switch.
    store.find_entity(11)->radial_emitter->emission_word = 77;
  }
  entity::Entity& e(std::uint32_t id) { return *store.find_entity(id); }
};

TEST(Intro2Commands, PresentSwitchesBehaviourInItsWindow) {
  Scene scene;
  Intro2Commands commands{.records = {{.start_ms = 1000, .end_ms = 3000, .spawn_index = 1, .kind = Kind::DisableBehavior},
                                      {.start_ms = 4000, .spawn_index = 0, .kind = Kind::EnableBehavior}}};
  commands.present(scene.store, 49);  // 980 ms: nothing yet
  EXPECT_EQ(scene.e(11).state_flags, (entity_collision_state::RetailStateWord{0x68000 | 0x4, 0x4}));
  commands.present(scene.store, 50);
  // The behaviour bits 0x68000 are now cleared and known: the mask grows from 0x4 to 0x68004,
  // while bit 0x4 keeps its value.
  EXPECT_EQ(scene.e(11).state_flags, (entity_collision_state::RetailStateWord{0x4, 0x68004}));
  EXPECT_EQ(scene.e(11).radial_emitter->emission_switch, 0);
  EXPECT_EQ(scene.e(11).radial_emitter->emission_word, 0u);
  commands.present(scene.store, 200);  // 4000 ms, both ends inclusive
  EXPECT_EQ(scene.e(10).state_flags, (entity_collision_state::RetailStateWord{0x68004, 0x68004}));
  // Actor 12 shares index 0 with the actor just enabled and must stay as it was built.
  EXPECT_EQ(scene.e(12).state_flags, (entity_collision_state::RetailStateWord{0x68000 | 0x4, 0x4}));

  Intro2Commands late{.records = {{.start_ms = 0, .spawn_index = 0, .kind = Kind::DisableBehavior}}};
  // The command has no end, so only the tick limit holds it back: tick 4001 changes nothing and
  // the bits set earlier remain, while tick 4000 still applies.
  late.present(scene.store, 4001);
  EXPECT_EQ(scene.e(10).state_flags.value & 0x68000u, 0x68000u);
  late.present(scene.store, 4000);
  EXPECT_EQ(scene.e(10).state_flags.value & 0x68000u, 0u);
}

TEST(Intro2Commands, TheCameraFollowsTheLastActiveSubject) {
  Scene scene;
  Intro2Commands commands{.records = {{.start_ms = 0, .spawn_index = 0, .kind = Kind::CameraFollow},
                                      {.start_ms = 0, .end_ms = 100, .spawn_index = 1, .kind = Kind::CameraFollow}}};
  EXPECT_FALSE(commands.camera_subject(scene.store));
  // 5 * 20 = 100 ms, the inclusive end of the second command, so both are active and the later
  // record wins.
  commands.present(scene.store, 5);
  EXPECT_EQ(commands.camera_subject_index, 1u);
  const auto subject = commands.camera_subject(scene.store);
  ASSERT_TRUE(subject);
  EXPECT_EQ(subject->position_raw, (std::array<std::uint16_t, 3>{0x1234, 0x0500, 0xFF00}));
  commands.present(scene.store, 6);  // 120 ms: only the first is active; the subject stays on change
  EXPECT_EQ(commands.camera_subject_index, 0u);
  // The subject index is still 0, but the actor is now carried, which alone is enough to leave the
  // camera without a subject.
  scene.e(10).carrier_id = 11;
  EXPECT_FALSE(commands.camera_subject(scene.store));
}

}  // namespace qel_game::intro2_commands::intro2_commands_test
