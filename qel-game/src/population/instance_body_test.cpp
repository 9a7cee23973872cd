/*
 * Checks the bodies built from type metadata and then the persistent player that the entity store
 * keeps. The body tests mostly write a small collision record, parse it back and compare the
 * filled entity with what the record said, including the difference between unresolved and known
 * absent components. The player tests go through `EntityManager` and cover creation with and
 * without metadata, the later building of the drive, and placement from a save or on arrival.
 * Expected positions are exact floats, because raw units are 1/256 of a world unit.
 */
#include "qel_game/population/instance_body.hpp"

#include <gtest/gtest.h>

#include "qel_formats/collision.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/levels_writer.hpp"

namespace qel_game::entity::instance_body_test {
namespace {

// Goes through the real writer and parser instead of filling metadata by hand, so the byte offsets
// used in the specs below are checked as well. The section holds a single entry, hence index 0.
EntityTypeRuntimeMetadata metadata_of_entry(const testkit::CollisionSpec& e) {
  const auto parsed = qel_formats::collision::parse_collision(testkit::CollisionWriter().entry(e).section().payload);
  return EntityTypeRuntimeMetadata::from_section12(parsed->entries.at(0));
}

// All records are the same; only their number matters to the caller.
std::vector<std::array<std::uint8_t, 20>> chains(std::size_t n) {
  return std::vector<std::array<std::uint8_t, 20>>(n, testkit::frame_chain_record(0, 0, 0, 0, 0, {0, 0, 0, 0}));
}

TEST(NativeInstanceBody, PlacesTheBodyInWorldUnits) {
  Entity e;
  // 0x4D00 is 19712 and 0x3A00 is 14848, which divided by 256 give 77 and 58; -500 gives -1.953125
  // and shows that the height is signed.
  native_instance_body(e, 9, std::uint16_t{5}, EntityTypeRuntimeMetadata::blank({3, 0, 0, 0}), nullptr,
                       {46, RawPosition{0x4D00, -500, 0x3A00}, 0});
  EXPECT_EQ(e.position, (std::array<float, 3>{77.0f, -1.953125f, 58.0f}));
  EXPECT_EQ(e.id, 9u);
  EXPECT_EQ(e.allocation_handle, 5);
  EXPECT_EQ(e.body_class, 0u);
  EXPECT_EQ(e.constructor_type, 46u);
  EXPECT_EQ(e.active_model, 3);
  for (auto [type, kind] : {std::pair{46u, 0u}, {52u, 4u}, {53u, 5u}, {0u, 5u}}) EXPECT_EQ(body_kind_code(type), kind);
}

TEST(NativeInstanceBody, ComponentRuntimesFollowTheirDescriptors) {
  struct Case {
    std::size_t frames;
    std::size_t choices;
    bool sub_h_known;
    std::optional<std::size_t> nodes;
    bool list_known;
    std::optional<std::uint8_t> list;
  };
  // The first case has eight choices, the longest list that is supported. The second has neither
  // component nor choices, and expects both to be known and absent, not unresolved.
  const Case cases[] = {
      {16, 8, true, 16, true, 8},
      {0, 0, true, std::nullopt, true, std::nullopt},
  };
  for (const Case& c : cases) {
    testkit::CollisionSpec spec;
    if (c.frames != 0) spec.component('H', testkit::frame_chain_component(0, chains(c.frames)));
    // Each trailer triple becomes one behaviour choice of the type, so the number pushed here is
    // the length of the selection list.
    for (std::size_t i = 0; i < c.choices; ++i) spec.trailer.push_back({1, 1, 5});
    Entity e;
    native_instance_body(e, 1, std::nullopt, metadata_of_entry(spec), nullptr, {60, {}, 0});
    const auto* sub_h = e.sub_h_runtime.known_value();
    ASSERT_EQ(sub_h != nullptr, c.sub_h_known) << c.frames;
    if (sub_h != nullptr) {
      EXPECT_EQ(sub_h->has_value(), c.nodes.has_value()) << c.frames;
    }
    const auto* list = e.selection_entries.known_value();
    ASSERT_EQ(list != nullptr, c.list_known) << c.choices;
    ASSERT_EQ(list->has_value(), c.list.has_value()) << c.choices;
    if (c.list) {
      EXPECT_EQ((*list)->slots, std::vector<std::uint32_t>(*c.list)) << c.choices;
    }
  }
  // Nine choices are one past the limit. The whole list becomes unresolved; it is not cut down to
  // eight.
  testkit::CollisionSpec nine;
  nine.trailer.assign(9, {1, 1, 5});
  Entity e;
  native_instance_body(e, 1, std::nullopt, metadata_of_entry(nine), nullptr, {60, {}, 0});
  EXPECT_TRUE(e.selection_entries.is_unresolved());
}

TEST(NativeInstanceBody, WithoutAFirstModelAndSelectionNoModelIsActive) {
  Entity e;
  // Slot 1 has a model, but slot 0 is the one looked at and its word is 0. The active model stays
  // empty instead of moving on to the next filled slot.
  native_instance_body(e, 1, std::nullopt, EntityTypeRuntimeMetadata::blank({0, 8, 0, 0}), nullptr, {60, {}, 0});
  EXPECT_FALSE(e.active_model);
  EXPECT_EQ(e.model_slots[1], 8);
}

// A type with a voice word builds its bodies with that sound attached; a type
// without one, and a spawn's body without metadata, with none.
TEST(NativeInstanceBody, TheTypesVoiceIsItsConstructorSound) {
  testkit::CollisionSpec voiced;
  // Byte 156 is 0x9c, the word that `type_constructor_sound` reads.
  voiced.u16_at(156, 11);
  Entity e;
  native_instance_body(e, 1, std::nullopt, metadata_of_entry(voiced), nullptr, {15, {}, 0});
  ASSERT_TRUE(e.constructor_sound);
  EXPECT_EQ(e.constructor_sound->constructor_sound, 1);
  EXPECT_EQ(e.constructor_sound->sound_word(), std::optional<std::uint16_t>(11));

  // The same entity is reused on purpose: the sound left by the first build must be gone after the
  // second. The third build has no metadata at all and returns before a sound could be set.
  native_instance_body(e, 1, std::nullopt, metadata_of_entry(testkit::CollisionSpec{}), nullptr, {15, {}, 0});
  EXPECT_FALSE(e.constructor_sound);
  spawn_instance_body(e, 1, std::nullopt, nullptr, nullptr, 15, {}, 0, {1, 0, 0, 0});
  EXPECT_FALSE(e.constructor_sound);
}

TEST(NativeCreationRecord, CopiesTheSpawn) {
  testkit::LevelDescWriter w("R");
  testkit::LevelDescWriter::Spawn s;
  s.entity_type(18).spawn_index(4).models({0, 2, 0, 0}).position(1, -2, 3).pose(4, 5, 6).initializer_word(7);
  w.spawn(s.variant_word(8));
  const auto level = qel_formats::levels::parse_level_descriptor(w.section().payload);
  // The height of -2 appears as 0xFFFE, and the initializer word 7 and variant word 8 form the
  // pair in that order.
  EXPECT_EQ(NativeCreationRecord::authored(level->entities[0]),
            (NativeCreationRecord{1, 4, {0, 2, 0, 0}, 18, {7, 8}, 1, 0xFFFE, 3, {4, 5, 6}, true}));
}

// ---------------------------------------------------------------------------
// The persistent player

TEST(PersistentPlayer, WithoutMetadataTheCraftStillStands) {
  EntityManager m;
  // The largest id is handed out as it is, and the next one skips 0 and becomes 1.
  m.next_entity_id = 0xFFFFFFFF;
  m.append_persistent_player(nullptr, 0.001953125f, -0.001953125f, 10.0f, 1.0f, nullptr);
  ASSERT_EQ(m.player_id, 0xFFFFFFFFu);
  EXPECT_EQ(m.next_entity_id, 1u);
  const Entity& craft = m.entities()[0];
  // 0.001953125 is 1/512, half a raw unit. It rounds to 1 in the low lane, and its negative rounds
  // to -1, which is 0xFFFF in the lane above.
  EXPECT_EQ(craft.position_raw() & 0xFFFFFFFF, 0xFFFF0001u);  // half a raw unit rounds away from zero
  EXPECT_TRUE(craft.health_state.is_unresolved());
  EXPECT_FALSE(craft.damage_profile);
  EXPECT_TRUE(craft.propulsion_runtime.is_unresolved());
  EXPECT_TRUE(craft.sub_h_runtime.is_unresolved());
  EXPECT_TRUE(craft.selection_entries.is_unresolved());
  EXPECT_EQ(craft.active_model, 41);
  // With no metadata to name models, the craft still gets its own set, the same pair in slots 0
  // and 1 as in 2 and 3.
  EXPECT_EQ(craft.model_slots, (std::array<std::optional<std::uint16_t>, 4>{41, 67, 41, 67}));
  EXPECT_EQ(craft.pair_callbacks, EntityPairCallbackRuntimeState::fresh_player_craft());
  EXPECT_EQ(craft.body_class, 0u);
}

TEST(PersistentPlayer, TakesItsMetadataAndItsProgram) {
  testkit::CollisionSpec spec;
  // These offsets hold the first two model words and the initial health, which is expected back as
  // 900.
  spec.u16_at(12, 41).u16_at(14, 67).u32_at(20, 900);
  spec.component('A', testkit::propulsion_component(250, 0, 0));
  spec.trailer = {{1, 1, 24}, {1, 0, 5}, {1, 0, 5}};
  const EntityTypeRuntimeMetadata metadata = metadata_of_entry(spec);
  EntityManager m;
  m.native_allocation = true;
  m.allocation_base = 1;
  m.allocation_counter = 4;
  m.append_persistent_player(&metadata, 10.0f, 2.0f, 20.0f, 0.5f, nullptr);
  const Entity& craft = m.entities()[0];
  EXPECT_EQ(craft.allocation_handle, 1028);
  EXPECT_EQ(m.allocation_counter, 5);
  EXPECT_EQ(craft.health_state, RetailRuntimeValue<std::uint32_t>::known(900));
  EXPECT_EQ((*craft.selection_entries.known_value())->total, 3);
  // `selection_entries_from` on its own would set the remaining count to 3, equal to the total;
  // for the player it ends at 1.
  EXPECT_EQ((*craft.selection_entries.known_value())->remaining, 1);  // the store's selection count
  const auto* drive = craft.propulsion_runtime.known_value();
  ASSERT_TRUE(drive != nullptr && *drive);
  // Appending the player only prepares the drive. Its speed stays unresolved until
  // `construct_player_propulsion` runs, which the next test covers.
  EXPECT_TRUE((*drive)->target_speed_raw.is_unresolved());
  EXPECT_EQ((*drive)->drive_scale_percent, 100);
  EXPECT_EQ((*drive)->phase, sub_a_phase::UNCONSTRUCTED);
}

TEST(PersistentPlayer, PropulsionIsDrawnOnlyOnceEveryCheckPassed) {
  // 963265 steps to 4290300544 (top byte 255); 0 steps to 2531011 (top byte 0).
  struct Case {
    int phase;  // 0 built, 1 waiting, 2 absent, 3 unsupported, 4 stored but switched off, -1 no player
    std::size_t types;
    std::uint32_t seed;
    std::optional<std::int32_t> duration;  // a built drive: armed 1, at 100 percent
    std::string error;
    std::uint32_t state_after;
  };
  // Only the two waiting cases that succeed may move the generator; in the others the state
  // afterwards equals the seed. A table of 47 rows just reaches type 46, the player craft, while
  // 46 rows end at type 45 and give the metadata error. The drawn values run from 250 for a top
  // byte of 0 to 274 for 255.
  const Case cases[] = {
      {1, 47, 963265, 274, "", 4290300544},
      {1, 47, 0, 250, "", 2531011},
      {0, 47, 963265, 7, "", 963265},
      {-1, 47, 963265, std::nullopt, "", 963265},
      {2, 47, 963265, std::nullopt, "player Sub-A storage", 963265},
      {3, 47, 963265, std::nullopt, "player Sub-A storage", 963265},
      {4, 47, 963265, std::nullopt, "player Sub-A storage", 963265},
      {1, 46, 963265, std::nullopt, "player type metadata", 963265},
  };
  testkit::CollisionSpec spec;
  spec.component('A', testkit::propulsion_component(250, 0, 0));
  for (const Case& c : cases) {
    EntityManager m;
    m.type_metadata.assign(c.types, metadata_of_entry(spec));
    if (c.phase >= 0) {
      // Phase 3 matches none of the branches below, so its drive stays unresolved as this blank
      // entity has it.
      Entity craft = Entity::unresolved_port_entity(1, 0, 46, 46);
      using Drive = RetailOptional<SubAPropulsionRuntime>;
      if (c.phase == 0)
        craft.propulsion_runtime =
            Drive::known(SubAPropulsionRuntime{RetailRuntimeValue<std::int32_t>::known(7), 1, 100});
      if (c.phase == 1) {
        craft.propulsion_runtime = Drive::known(SubAPropulsionRuntime{{}, 1, 100, sub_a_phase::UNCONSTRUCTED});
      }
      if (c.phase == 2) craft.propulsion_runtime = Drive::known(std::nullopt);
      // Here the runtime is present but its phase is ABSENT, which must be refused just like a
      // drive that is missing.
      if (c.phase == 4) craft.propulsion_runtime = Drive::known(SubAPropulsionRuntime{{}, 1, 100, sub_a_phase::ABSENT});
      m.append_live_entity(craft);
      m.player_id = 1;
    }
    qel_formats::world_random::WorldRandom random{c.seed};
    const auto built = m.construct_player_propulsion(random);
    EXPECT_EQ(built ? "" : built.error(), c.error) << c.phase;
    // Checked in the failing cases too, since a draw made before a refusal would shift every later
    // random result.
    EXPECT_EQ(random.state, c.state_after) << c.phase << " left the generator at " << random.state;
    if (c.duration) {
      const auto& drive = **m.entities()[0].propulsion_runtime.known_value();
      // Compares the whole runtime, so the phase must also have left UNCONSTRUCTED.
      EXPECT_EQ(drive, (SubAPropulsionRuntime{RetailRuntimeValue<std::int32_t>::known(*c.duration), 1, 100}))
          << c.phase;
    }
  }
}

TEST(PersistentPlayer, ASaveRestoresThePlayerWrappedWithItsVelocity) {
  // As a place, x is read unsigned: -256 is 0xFF00, or 65280, which gives 255.0. As a velocity
  // each lane is signed, so -128 gives -0.5. The z place 0x8180 is 33152, which gives 129.5.
  const std::uint64_t place = RawPosition{static_cast<std::uint16_t>(-256), -600, 0x8180}.packed();
  const std::uint64_t velocity = RawPosition{static_cast<std::uint16_t>(-128), 384, 0x0040}.packed();
  const std::array<float, 3> placed = {255.0f, -600 / 256.0f, 129.5f};
  const std::array<float, 3> moving = {-0.5f, 1.5f, 0.25f};

  // A store without a player gets one, restored in place.
  EntityManager fresh;
  Entity& restored = fresh.restore_persistent_player_from_save(nullptr, place, velocity, 0x4000, nullptr);
  EXPECT_EQ(fresh.entities().size(), 1u);
  EXPECT_EQ(fresh.player_id, restored.id);
  EXPECT_EQ(restored.position, placed);
  EXPECT_EQ(restored.velocity, moving);
  // A full turn is 65536 heading units, so 0x4000 is a quarter turn, π/2, and 0x8000 below is π.
  EXPECT_EQ(restored.heading, 1.5707964f);

  // An existing player is moved, and nothing is appended.
  EntityManager held;
  // Creates the player at the origin first, so that the restore has one to move.
  held.place_or_spawn_player_at_campaign_arrival(nullptr, 0, 0, nullptr);
  Entity& moved = held.restore_persistent_player_from_save(nullptr, place, velocity, 0x8000, nullptr);
  EXPECT_EQ(held.entities().size(), 1u);
  EXPECT_EQ(moved.position, placed);
  EXPECT_EQ(moved.velocity, moving);
  EXPECT_EQ(moved.heading, 3.1415927f);
}

TEST(PersistentPlayer, ArrivalMovesAnExistingPlayerAndWrapsItsPlace) {
  EntityManager m;
  // The same packed place is used for both calls, to show that they treat x differently: the new
  // craft stands at -1.0, while the moved one is wrapped to 255.0.
  const std::uint64_t raw = RawPosition{static_cast<std::uint16_t>(-256), 300, 0x0200}.packed();
  Entity& spawned = m.place_or_spawn_player_at_campaign_arrival(nullptr, raw, 0x4000, nullptr);
  EXPECT_EQ(spawned.position[0], -1.0f);  // a new craft stands where it was asked to
  // Gives the craft a velocity so that the second arrival has something to clear.
  spawned.velocity = {1, 2, 3};
  Entity& moved = m.place_or_spawn_player_at_campaign_arrival(nullptr, raw, 0x8000, nullptr);
  EXPECT_EQ(m.entities().size(), 1u);
  EXPECT_EQ(moved.position, (std::array<float, 3>{255.0f, 300 / 256.0f, 2.0f}));
  EXPECT_EQ(moved.velocity, (std::array<float, 3>{}));
  EXPECT_EQ(moved.heading, 3.1415927f);
}

}  // namespace
}  // namespace qel_game::entity::instance_body_test
