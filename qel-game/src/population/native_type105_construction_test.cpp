/*
 * Tests the birth of type-31 family children in small made-up worlds. Some tests pass a double
 * that records births and can be told to refuse, which shows what the family is handed. Others
 * leave the services argument out and run the shipped family, which shows the runtime a real birth
 * leaves on the child. The joining of the state word is also tested by itself, with literal words.
 */
#include "qel_game/population/native_type105_construction.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "testkit/doubles/family_services.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/ground_family_types.hpp"
#include "testkit/in_play_world.hpp"
#include "qel_game/families/native_type31/family.hpp"

namespace qel_game::entity::native_type105_construction::native_type105_construction_test {
namespace {

using BlockKind = Type31Block::Kind;

// Together with the next constant this makes up the water mask: 0x400000 | 0x200000 is 0x600000.
constexpr std::uint32_t ABOVE_SEA = 0x400000;
constexpr std::uint32_t BELOW_SEA = 0x200000;

// Ground at 64 raw units, the sea far below it; the children's records as
// the game's data gives them.
testkit::InPlayWorld family_world(const testkit::TerrainSpec& terrain = testkit::flat_terrain(2, -2000),
                                  std::size_t system_models = 400) {
  // The default of 400 system models covers the indices 280, 303 and 304 that the three children
  // ask for.
  return testkit::InPlayWorld(110,
                              {{105, testkit::ground_family_type(105)},
                               {73, testkit::ground_family_type(73)},
                               {109, testkit::ground_family_type(109)}},
                              testkit::terrain_grid(terrain), system_models);
}

// The position falls in cell (0x10, 0x20), which is 0x1000 >> 8 and 0x2000 >> 8. The infection
// test marks that same cell, so a change of position here has to be followed there.
NativeType31FamilyChildRequest request_of(std::uint32_t child_type) {
  NativeType31FamilyChildRequest r;
  r.child_type = child_type;
  r.position_xy = 0x0400'1000;  // x 0x1000, y 0x0400
  r.position_z = 0x2000;
  r.velocity_xy = 0x0010'FFF0;  // x -16, y 16
  r.velocity_z = 0x0020;
  r.heading_word = 0x4000;
  return r;
}

// Runs on the double, so the checks cover the stored entity and the record handed to the family,
// not the family's runtime.
TEST(NativeType31FamilyChild, EachChildIsBornIntoItsFamilySlot) {
  struct Case {
    std::uint32_t type;
    std::uint8_t slot;
    std::array<std::uint16_t, 2> slot_words;
  };
  const Case cases[] = {{105, 1, {105, 30}}, {73, 2, {64, 16}}, {109, 3, {64, 16}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // A new world for each type, because a birth moves the counters that are compared with fixed
    // numbers below.
    testkit::InPlayWorld w = family_world();
    w.manager.next_entity_id = 0;  // counts as 1
    // The highest value of a byte, so one birth shows both the slot handed out, 255, and the wrap
    // to 0 after it.
    w.world_fx.constructor_counter = 255;
    FamilyServicesDouble families;
    const auto owner =
        construct_native_type31_family_child(w.manager, request_of(c.type), w.cache, w.world_fx, 0, families);
    ASSERT_TRUE(owner) << debug_text(owner.error());

    const Entity& child = w.manager.entities().back();
    EXPECT_EQ(child.id, 1u);
    EXPECT_EQ(w.manager.next_entity_id, 2u);
    EXPECT_EQ(child.entity_type, c.type);
    EXPECT_EQ(child.allocation_handle, std::uint16_t{3 * 1024});
    EXPECT_EQ(w.manager.allocation_counter, 1);
    EXPECT_EQ(w.world_fx.constructor_counter, 0) << "the steering slot counter wraps";
    // The velocity words are signed and count in steps of 1/256: 0xFFF0 is -16 and gives -0.0625,
    // 0x0020 is 32 and gives 0.125.
    EXPECT_EQ(child.velocity, (std::array<float, 3>{-16.0f / 256, 16.0f / 256, 32.0f / 256}));
    EXPECT_EQ(child.heading, hover::radians_from_heading_word(0x4000));
    EXPECT_TRUE(child.body_basis);
    // Water, family constants and policy, then bit 2 at the append.
    EXPECT_EQ(child.state_flags.value, ABOVE_SEA | 0x6068801u | 0x4u);
    // The low half of the token is the child's id, 1.
    EXPECT_EQ(owner->frame_token, std::uint64_t{7} << 32 | 1);
    EXPECT_EQ(owner->entity_id, 1u);

    ASSERT_EQ(families.type31_births.size(), 1u);
    const Type31FamilyBirthRecord& birth = families.type31_births.front();
    EXPECT_EQ(birth.family_slot, c.slot);
    EXPECT_EQ(birth.slot_words, c.slot_words);
    EXPECT_EQ(birth.sub_d_slot, 255);
    EXPECT_EQ(birth.surface_bits, ABOVE_SEA);
    // The mask keeps the low 48 bits, the three 16-bit coordinates, and leaves out whatever the
    // raw position holds above them.
    EXPECT_EQ(birth.placed.packed(), child.position_raw() & 0xFFFF'FFFF'FFFF);
  }
}

// The flag byte of a terrain cell (its third byte) carries the infection,
// bit 4; the object byte does not, whatever its bit 4 says.
TEST(NativeType31FamilyChild, TheFamilyBearsEachChildAndItsOwnerRunsIt) {
  struct Case {
    std::uint32_t type;
    std::uint8_t slot;
  };
  const Case cases[] = {{105, 1}, {73, 2}, {109, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    testkit::InPlayWorld w = family_world();
    // Without a services argument the default is the shipped family, so the runtime, drive and
    // tasks checked below come from a real birth.
    const auto owner = construct_native_type31_family_child(w.manager, request_of(c.type), w.cache, w.world_fx, 0);
    ASSERT_TRUE(owner) << debug_text(owner.error());
    const Entity& child = w.manager.entities().back();
    ASSERT_TRUE(child.type31_runtime);
    EXPECT_EQ(child.type31_runtime->slot, c.slot);
    EXPECT_NE(child.type31_runtime->split_marker, native_type31::LEVEL_PLACED_MARKER) << "born of a split";
    EXPECT_FALSE(child.type31_runtime->origin);
    // The lease went into the birth record before the append; it has to be the one the manager
    // gives for the stored child as well.
    EXPECT_EQ(child.type31_runtime->allocation_handle, w.manager.actor_lease(child.id));
    EXPECT_TRUE(native_type31::allocation_authenticates(child));
    // It has its drive and its first behaviour, published.
    const auto* drive = child.propulsion_runtime.known_value();
    // Two conditions in one: the value must be known, and the known value must hold a drive.
    ASSERT_TRUE(drive != nullptr && *drive);
    EXPECT_TRUE((*drive)->target_speed_raw.known_value() != nullptr);
    EXPECT_TRUE(child.initial_behavior.known_value() != nullptr && *child.initial_behavior.known_value());
    EXPECT_TRUE(child.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary));
    // The owner the construction hands back is the family's view of the child.
    EXPECT_EQ(owner->entity_id, child.id);
    EXPECT_EQ(owner->frame_token, w.manager.actor_lease(child.id));
    EXPECT_EQ(owner->slot, c.slot);
    // The returned owner must also be accepted by the family's own operations, not just agree
    // field by field.
    EXPECT_TRUE(native_type31::shipped_type31_family().operations().completed_mutation_boundary(*owner, w.manager));
  }
}

// The last row sets the object byte to 0xFF and the flag byte to 0xEF, which is every bit but
// 0x10. Reading the wrong byte or using a wider mask would make that cell count as infected.
TEST(NativeType31FamilyChild, InfectionComesFromTheCellsFlagByte) {
  struct Case {
    const char* what;
    std::uint8_t object_byte;
    std::uint8_t flag_byte;
    bool infected;
  };
  const Case cases[] = {
      {"a clean cell", 0x00, 0x00, false},
      {"an infected cell", 0x00, 0x10, true},
      {"bit 4 of the object byte alone", 0x10, 0x00, false},
      {"every other flag bit", 0xFF, 0xEF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TerrainSpec terrain = testkit::flat_terrain(2, -2000);
    terrain.cell(0x10, 0x20) = {2, c.object_byte, c.flag_byte};
    testkit::InPlayWorld w = family_world(terrain);
    ASSERT_TRUE(construct_native_type31_family_child(w.manager, request_of(105), w.cache, w.world_fx, 0));
    // Only bit 13 is looked at, where 0x10 << 9 lands; other tests compare the whole word.
    EXPECT_EQ((w.manager.entities().back().state_flags.value & 0x2000u) != 0, c.infected);
  }
}

// The second row by hand: 0x200000 | 0xAB000000 | 0x2000 | 0x06078801 is 0xAF27A801, and policy
// 0x439 clears bit 16, which leaves 0xAF26A801. The expected words lack bit 2, since that is added
// at the append.
TEST(NativeType31FamilyChild, InitialStateJoinsWaterFlagByteInfectionAndPolicy) {
  struct Case {
    std::uint32_t surface;
    std::uint8_t flag_byte;
    std::uint8_t cell_flags;
    std::uint16_t policy;
    std::uint32_t state;
  };
  const Case cases[] = {
      {ABOVE_SEA, 0x00, 0x00, 0x39, 0x06468801},
      {BELOW_SEA, 0xAB, 0x10, 0x439, 0xAF26A801},
      {0xFFFFFFFF, 0x00, 0x00, 0x39, 0x06668801},  // only the water bits of the surface word count
      {0, 0x00, 0x00, 0x8000, 0x060F8801},         // policy bit 15 sets state bit 19; bit 16 stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(type31_child_initial_state(c.surface, c.flag_byte, c.cell_flags, c.policy), c.state)
        << std::hex << c.state;
  }
}

// The rows follow the order of the checks in the construction, from the type to the family's
// birth, so a check that moves ahead of another can show up as a different block.
TEST(NativeType31FamilyChild, RefusalsKeepTheStore) {
  struct Case {
    const char* what;
    std::function<void(testkit::InPlayWorld&, FamilyServicesDouble&, NativeType31FamilyChildRequest&)> arrange;
    std::string block;
    // True for the birth row alone, the one case that gets past the allocation.
    bool counter_moved = false;
  };
  const Case cases[] = {
      {"type 31 itself", [](auto&, auto&, auto& r) { r.child_type = 31; }, "Identity"},
      {"a requested handle, before any record is read",
       [](auto& w, auto&, auto& r) {
         // With the table empty, a metadata lookup would refuse too. Getting the handle's message
         // instead shows that the handle is checked first.
         w.manager.type_metadata.clear();
         r.requested_native_handle = 5;
       },
       "Runtime(\"nonzero requested native handle\")"},
      {"a type table without the child", [](auto& w, auto&, auto&) { w.manager.type_metadata.resize(100); },
       "Metadata"},
      {"a record unlike the level's", [](auto& w, auto&, auto&) { w.manager.type_metadata[105].mass = 3; }, "Metadata"},
      {"the family's check", [](auto&, auto& f, auto&) { f.type31_metadata_answer = Type31Block::ground("Speed"); },
       "Ground(Speed)"},
      {"native allocation off", [](auto& w, auto&, auto&) { w.manager.native_allocation = false; },
       "Runtime(\"native body stamp lineage\")"},
      {"the next id in use", [](auto& w, auto&, auto&) { w.add_actor(w.manager.next_entity_id, 9); }, "Allocation"},
      {"the family's birth",
       [](auto&, auto& f, auto&) { f.type31_birth_answer = Type31Block::of(BlockKind::AlreadyPublished); },
       "AlreadyPublished", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::InPlayWorld w = family_world();
    FamilyServicesDouble families;
    NativeType31FamilyChildRequest request = request_of(105);
    c.arrange(w, families, request);
    // Taken after the case has been arranged, so its own changes, such as an added actor, belong
    // to the starting state.
    const testkit::StoreMark before = w.store_mark();
    const auto born = construct_native_type31_family_child(w.manager, request, w.cache, w.world_fx, 0, families);
    ASSERT_FALSE(born);
    EXPECT_EQ(debug_text(born.error()), c.block);
    EXPECT_EQ(w.store_mark(c.counter_moved), before);
  }
}

TEST(NativeType31FamilyChild, MissingModelOrTerrainRefusesTheChild) {
  // With 304 models the last index is 303: type 73 is built, and type 109 is then refused in the
  // same world.
  testkit::InPlayWorld few_models = family_world(testkit::flat_terrain(2, -2000), 304);  // 280 and 303, not 304
  EXPECT_TRUE(construct_native_type31_family_child(few_models.manager, request_of(73), few_models.cache,
                                                   few_models.world_fx, 0));
  EXPECT_EQ(construct_native_type31_family_child(few_models.manager, request_of(109), few_models.cache,
                                                 few_models.world_fx, 0)
                .error(),
            Type31Block::of(BlockKind::Metadata));

  // The level is taken from the world, stripped of its terrain and appended to the cache again.
  // The Terrain refusal shows that the construction goes by this later level, not by the first
  // one.
  testkit::InPlayWorld no_terrain = family_world();
  level::LevelState level = no_terrain.level();
  level.terrain.reset();
  no_terrain.cache.append_level(std::move(level));
  EXPECT_EQ(construct_native_type31_family_child(no_terrain.manager, request_of(105), no_terrain.cache,
                                                 no_terrain.world_fx, 0)
                .error(),
            Type31Block::of(BlockKind::Terrain));
}

}  // namespace
}  // namespace qel_game::entity::native_type105_construction::native_type105_construction_test
