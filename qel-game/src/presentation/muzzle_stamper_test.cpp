// The muzzles of an undrawn shooter found by walking its model: the emitter's
// two points land in its slots where a draw would have put them, and the
// walk's refusals leave the slots as they were.
#include "qel_game/presentation/muzzle_stamper.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/sub_h_external_frame.hpp"
#include "qel_game/families/common/emitter_descriptor.hpp"
#include "qel_game/model_tree/transform_pass.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/model_program_writer.hpp"
#include "testkit/models_writer.hpp"
#include "testkit/numbered_models.hpp"

namespace qel_game::muzzle_stamper::muzzle_stamper_test {
namespace {

namespace vk = qel_formats::models::vertex_kind;
using intro2_projectiles::MuzzleStampError;

constexpr std::uint32_t SHOOTER = 7;
constexpr std::uint32_t ARMED_TYPE = 3;    // an emitter on points 1 and 3 of its model
constexpr std::uint32_t UNARMED_TYPE = 4;  // no emitter
constexpr std::uint32_t SELECTOR_TYPE = 5;  // an emitter, and a Sub-M selector
constexpr std::uint32_t LIMBED_TYPE = 6;    // an emitter, and limb chains
// Each value is a slot index times two: 1 << 1 = 2 and 3 << 1 = 6, matching the POINT slots 1 and
// 3 that armed_cache() gives model 1.
constexpr std::array<std::uint16_t, 2> MUZZLES = {1 << 1, 3 << 1};

// System overlay 2: model 1 with two emitter points, and entity types 0 to 6.
resource_cache::ResourceCache armed_cache() {
  auto models = testkit::numbered_models(4);
  // The two points have different coordinates, so the muzzles land apart and a mix-up of the slots
  // can show.
  models[1].slots = {
      {vk::EXTERNAL_FRAME, 0, 0, 0}, {vk::POINT, 256, 0, 512}, {vk::EXTERNAL_FRAME, 1, 0, 0}, {vk::POINT, 0, 256, 0}};
  models[1].draw_program = testkit::ModelProgramWriter().line_edge(1, 0, 4).end().words();
  level::LevelState overlay;
  overlay.system_id = 2;
  const auto section = testkit::ModelsWriter().block(std::move(models)).section();
  overlay.models = std::move(*qel_formats::models::parse_models(section.header, section.payload));
  emitter_descriptor::EmitterFields emitter{};
  emitter.muzzle0 = MUZZLES[0];
  emitter.muzzle1 = MUZZLES[1];
  std::vector<std::uint8_t> e_bytes;
  for (const std::uint32_t word : emitter.descriptor().words) {
    // Writes each word with its lowest byte first: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i) e_bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
  }
  testkit::CollisionWriter types;
  // A type is found by its place in the record list, so types 0 to 2 must be written although no
  // test uses them, and a number above LIMBED_TYPE has no record.
  for (std::uint32_t type = 0; type <= LIMBED_TYPE; ++type) {
    testkit::CollisionSpec row;
    if (type == ARMED_TYPE || type == SELECTOR_TYPE || type == LIMBED_TYPE) row.component('E', e_bytes);
    // The content does not matter: the stamper asks only whether an 'M' component is there.
    if (type == SELECTOR_TYPE) row.component('M', std::vector<std::uint8_t>(8, 0));
    if (type == LIMBED_TYPE) {
      row.component('H', testkit::frame_chain_component(0, {testkit::frame_chain_record(0, 0, 2, 4, 1, {})}));
    }
    types.entry(row);
  }
  overlay.collision = std::move(*qel_formats::collision::parse_collision(types.section().payload));
  std::vector<level::LevelState> layers;
  layers.push_back(std::move(overlay));
  return resource_cache::ResourceCache(std::move(layers));
}

// Gives a shooter with a model, a body basis and a position, so that each refusal case has to
// spoil just one thing. The limb runtime is left unset, and that is what LIMBED_TYPE is refused
// for.
entity::EntityManager store_with(std::uint32_t type) {
  entity::EntityManager store;
  entity::Entity e{};
  e.id = SHOOTER;
  e.entity_type = type;
  e.active_model = 1;
  e.body_basis = sub_h_external_frame::UNIT_BASIS;
  e.position = {130.0f, 11.0f, 160.0f};
  store.append_live_entity(e);
  return store;
}

TEST(TransformPassMuzzleStamper, StampsBothMuzzlesWhereTheWalkPutsThem) {
  const resource_cache::ResourceCache cache = armed_cache();
  entity::EntityManager store = store_with(ARMED_TYPE);
  world_fx::WorldFx fx;
  const std::uint64_t raw = store.find_entity(SHOOTER)->position_raw();
  // Runs the same pass by hand to get the expected points, so the test needs no fixed coordinates
  // and checks what the stamper adds: the inputs it hands over and the slots it fills.
  model_tree::ActorTransformPass walk;
  walk.cache = &cache;
  walk.model = 1;
  walk.basis = sub_h_external_frame::UNIT_BASIS;
  walk.raw_xy = static_cast<std::uint32_t>(raw);
  walk.raw_z = static_cast<std::int32_t>(raw >> 32);
  walk.emitters_enabled = true;
  walk.emitter_slots = MUZZLES;
  const auto expected = walk.run();
  ASSERT_TRUE(expected && (*expected)[0] && (*expected)[1]);
  // With equal points, a stamper that swapped the two slots would still pass.
  ASSERT_NE(*(*expected)[0], *(*expected)[1]);

  ASSERT_TRUE(TransformPassMuzzleStamper(cache).stamp(store, fx, 0, SHOOTER).has_value());
  const auto& slots = store.find_entity(SHOOTER)->drawn_muzzles;
  for (std::size_t k = 0; k < 2; ++k) {
    // Looks only at the lowest bit, the one the stamper sets to mark a slot as filled.
    EXPECT_EQ(slots[k].stamped & 1, 1) << k;
    EXPECT_EQ(slots[k].xy, static_cast<std::uint32_t>((*expected)[k]->xy)) << k;
    EXPECT_EQ(slots[k].z, (*expected)[k]->z) << k;
  }
}

TEST(TransformPassMuzzleStamper, RefusalsAndNothingToStamp) {
  const resource_cache::ResourceCache cache = armed_cache();
  struct Case {
    const char* what;
    std::uint32_t type;
    std::function<void(entity::Entity&)> setup;
    std::optional<MuzzleStampError> error;
  };
  // SELECTOR_TYPE also has an emitter, yet must be refused before the walk, while model 900 gets
  // through every check in stamp() and fails in the walk itself.
  const Case cases[] = {
      {"no model shown: nothing to walk", ARMED_TYPE, [](entity::Entity& e) { e.active_model.reset(); }, std::nullopt},
      {"a type beyond the records", 40, [](entity::Entity&) {}, MuzzleStampError::ModelUnavailable},
      {"a Sub-M selector", SELECTOR_TYPE, [](entity::Entity&) {}, MuzzleStampError::SubMSelectorOwner},
      {"limb chains without their runtime", LIMBED_TYPE, [](entity::Entity&) {},
       MuzzleStampError::SubHRuntimeUnavailable},
      {"no body basis", ARMED_TYPE, [](entity::Entity& e) { e.body_basis.reset(); },
       MuzzleStampError::BodyBasisUnresolved},
      {"a model not loaded", ARMED_TYPE, [](entity::Entity& e) { e.active_model = 900; }, MuzzleStampError::Pass},
      {"no emitter: no muzzle", UNARMED_TYPE, [](entity::Entity&) {}, std::nullopt},
  };
  // A new store for each case keeps one case's changes from reaching the next.
  for (const Case& c : cases) {
    entity::EntityManager store = store_with(c.type);
    c.setup(*store.find_entity(SHOOTER));
    world_fx::WorldFx fx;
    const auto stamped = TransformPassMuzzleStamper(cache).stamp(store, fx, 0, SHOOTER);
    if (c.error) {
      ASSERT_FALSE(stamped.has_value()) << c.what;
      EXPECT_EQ(stamped.error(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(stamped.has_value()) << c.what;
    }
    // Holds for the successes too: without a model stamp() returns early, and without an emitter
    // the walk reports no points, so nothing is written.
    EXPECT_EQ(store.find_entity(SHOOTER)->drawn_muzzles, entity::DrawnMuzzleSlots{}) << c.what;
  }
}

}  // namespace
}  // namespace qel_game::muzzle_stamper::muzzle_stamper_test
