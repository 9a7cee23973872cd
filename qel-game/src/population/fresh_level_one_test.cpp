/*
 * Exercises the type-9 append and restore, the switching off of authored behaviour and the type-17
 * surface bits on small hand-built inputs. The store tests check the order of the lists as well as
 * their contents. The state tests compare both halves of a RetailStateWord, its value and its
 * known mask, so a bit known to be clear is told apart from one never decided.
 */
#include "qel_game/population/fresh_level_one.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_formats/collision.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::entity::fresh_level_one_test {
namespace {

Entity person(std::uint32_t id) { return Entity::unresolved_port_entity(id, 5, 9, 9); }

TEST(FreshLevelOne, APersonIsAppendedWithItsOwnerAndReceipts) {
  EntityManager m;
  // One receipt is already present, so the expected 1, 7, 8 shows that new ones go after it and do
  // not replace it.
  m.attract_attention_receipts = {1};
  Entity p = person(4);
  // Half a turn in radians, which is half of the 65536 angle words: the 0x8000 expected below.
  p.heading = 3.1415927f;
  m.append_and_finalize_fresh_level1_type9({p, {4}, {7, 8}});
  ASSERT_EQ(m.entities().size(), 1u);
  EXPECT_EQ(m.entities()[0].body_basis, hover::HoverBasis::from_angle_words(0x8000, 0, 0));
  EXPECT_EQ(m.entities()[0].state_flags.value & 0x4, 0x4u);
  EXPECT_EQ(m.attract_attention_receipts, (std::vector<std::uint64_t>{1, 7, 8}));
  EXPECT_EQ(m.initial_people_records, std::vector<InitialPersonRecord>{{4}});
}

TEST(FreshLevelOne, AnOwnerGoesBackInStoreOrder) {
  struct Case {
    std::uint32_t id;
    std::size_t hint;
    std::vector<std::uint32_t> owners;
  };
  // The store holds 1, 2, 3, 5; owners of 1 and 3 are listed.
  const Case cases[] = {
      {2, 0, {1, 2, 3}},                      // between the first and the second owner's entities
      {5, 0, {5, 1, 3}},                      // no later owner: at the hint
      {5, 2, {1, 3, 5}},  {9, 0, {9, 1, 3}},  // not in the store: at the hint
      {9, 99, {1, 3, 9}},                     // a hint beyond the list: last
  };
  for (const Case& c : cases) {
    EntityManager m;
    for (std::uint32_t id : {1, 2, 3, 5}) m.append_live_entity(person(id));
    m.initial_people_records = {{1}, {3}};
    // An empty optional is the success here: the owner was taken into the list.
    EXPECT_FALSE(m.restore_fresh_level1_type9_initial_production(c.hint, {c.id}));
    std::vector<std::uint32_t> order;
    for (const auto& o : m.initial_people_records) order.push_back(o.entity_id);
    EXPECT_EQ(order, c.owners) << c.id;
  }
  // A second owner for entity 3 comes back to the caller, and the list keeps its single record.
  EntityManager m;
  m.initial_people_records = {{3}};
  EXPECT_EQ(m.restore_fresh_level1_type9_initial_production(0, {3}), InitialPersonRecord{3});
  EXPECT_EQ(m.initial_people_records.size(), 1u);
}

TEST(FreshLevelOne, AuthoredBehaviourIsSwitchedOff) {
  std::vector<Entity> entities = {person(1), person(2), person(3)};
  entities[0].entity_type = 34;
  entities[1].capability_flags = 0x8;
  entities[1].radial_emitter = entity_emitters::AuthoredRadialEmitterController{1, 77};
  for (Entity& e : entities) e.state_flags = {0x68004, 0x68004};
  EntityManager::disable_authored_behavior_components(entities);
  // The value drops from 0x68004 to 0x4 while the mask stays whole: the cleared bits are still
  // known. This entity qualifies by its type alone and has no emitter to switch off.
  EXPECT_EQ(entities[0].state_flags, (RetailStateWord{0x4, 0x68004}));
  EXPECT_FALSE(entities[0].radial_emitter);
  // Qualifies by its capability flag. The emitter object stays in place with its two fields
  // zeroed; the optional is not reset.
  EXPECT_EQ(entities[1].radial_emitter, (entity_emitters::AuthoredRadialEmitterController{0, 0}));
  // Neither the type nor the flag applies, so nothing changes.
  EXPECT_EQ(entities[2].state_flags, (RetailStateWord{0x68004, 0x68004}));
}

TEST(FreshLevelOne, TypeSeventeenSurfaceBits) {
  testkit::CollisionSpec spec;
  // The function under test returns early unless the type has a behaviour program and policy 57,
  // so the spec has to supply both.
  spec.u32_at(192, 57);
  spec.trailer = {{1, 1, 5}};
  const auto parsed = qel_formats::collision::parse_collision(testkit::CollisionWriter().entry(spec).section().payload);
  const EntityTypeRuntimeMetadata metadata = EntityTypeRuntimeMetadata::from_section12(parsed->entries.at(0));
  auto terrain = testkit::terrain_grid(testkit::flat_terrain(2, 64));  // ground 64 raw, sea 64
  const std::array<std::optional<std::uint16_t>, 4> models = {256, 256, 256, 256};

  struct Case {
    std::int16_t y;
    std::uint64_t index;
    ProvenanceKind provenance;
    std::optional<std::uint32_t> bits;  // none: unchanged
  };
  const Case cases[] = {
      {64, 17, ProvenanceKind::Fresh, 0},
      {63, 18, ProvenanceKind::Restored, 0x200000},
      {65, 20, ProvenanceKind::Fresh, 0x400000},
      {64, 21, ProvenanceKind::Fresh, std::nullopt},
      {64, 17, ProvenanceKind::Generic, std::nullopt},
  };
  for (const Case& c : cases) {
    qel_formats::levels::SpawnFields spawn{
        .entity_type = 17, .spawn_index = c.index, .x = 0x1000, .y = c.y, .z = 0x1000, .initializer_word = 1};
    // The surface bits start set but unknown, so a commit shows in both halves: at y 63 the value
    // goes from 0x600000 to 0x200000 and the mask from 0 to 0x600000.
    RetailStateWord state{0x600000, 0};
    bind_fresh_level1_type17_constructor_surface(state, c.provenance, true, spawn, models, &metadata, &terrain);
    if (c.bits) {
      EXPECT_EQ(state, (RetailStateWord{*c.bits, 0x600000})) << c.y << " " << c.index;
    } else {
      EXPECT_EQ(state, (RetailStateWord{0x600000, 0})) << c.y << " " << c.index;
    }
  }
  qel_formats::levels::SpawnFields wet{
      .entity_type = 17, .spawn_index = 17, .x = 0x1000, .y = 64, .z = 0x1000, .initializer_word = 1};
  // A coordinate of 0x1000 lies in cell 0x10, so the index is 0x10 << 8 | 0x10 = 4112. The record
  // itself would bind, as the first case above does; this flag alone stops it.
  terrain.cells[0x10 << 8 | 0x10][2] = 0x10;
  RetailStateWord state{};
  bind_fresh_level1_type17_constructor_surface(state, ProvenanceKind::Fresh, true, wet, models, &metadata, &terrain);
  EXPECT_EQ(state, RetailStateWord{});
}

}  // namespace
}  // namespace qel_game::entity::fresh_level_one_test
