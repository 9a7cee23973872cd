#include "qel_game/model_tree/transform_pass.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "testkit/model_program_writer.hpp"

namespace qel_game::model_tree {
namespace {

namespace vk = qel_formats::models::vertex_kind;
using level::LevelState;
using testkit::ModelProgramWriter;

qel_formats::models::ModelEntry model_of(std::vector<VertexSlot> slots, const ModelProgramWriter& program) {
  qel_formats::models::ModelEntry entry;
  entry.slots = std::move(slots);
  entry.draw_program = program.words();
  return entry;
}

// A cache whose system overlay 2 holds `models` as global models 0, 1, ...
resource_cache::ResourceCache cache_of(std::vector<qel_formats::models::ModelEntry> models) {
  LevelState overlay;
  overlay.system_id = 2;
  overlay.models.emplace();
  for (std::size_t i = 0; i < models.size(); ++i) {
    models[i].index = i;
    overlay.models->entries.push_back(std::move(models[i]));
  }
  std::vector<LevelState> layers;
  layers.push_back(std::move(overlay));
  return resource_cache::ResourceCache(std::move(layers));
}

// A model that hangs model `child` on its point slot 0.
qel_formats::models::ModelEntry parent_of(std::uint16_t child) {
  return model_of({{vk::POINT, 0, 10, 0}}, ModelProgramWriter().linked_instance(0, child, 0).end());
}

ActorTransformPass pass_over(const resource_cache::ResourceCache& cache, std::uint64_t model) {
  ActorTransformPass pass;
  pass.cache = &cache;
  pass.model = model;
  pass.basis = sub_h_external_frame::UNIT_BASIS;
  pass.raw_xy = 1000 | 200u << 16;
  pass.raw_z = 3000;
  return pass;
}

TEST(ActorTransformPass, MissingModelsFailWithTheirNumber) {
  const auto cache = cache_of({parent_of(1), parent_of(7)});
  EXPECT_EQ(pass_over(cache, 5).run(), std::unexpected(TransformFailure(ModelNotLoaded{5})));
  EXPECT_EQ(pass_over(cache, 0).run(), std::unexpected(TransformFailure(ModelNotLoaded{7}))) << "the grandchild";
}

TEST(ActorTransformPass, ChildrenEightLevelsDeepAreVisitedTheNinthIsNot) {
  // Model k hangs model k + 1, and the last one a model that is not loaded,
  // `level` levels below the actor's model.
  for (const std::uint16_t level : {8, 9}) {
    std::vector<qel_formats::models::ModelEntry> chain;
    for (std::uint16_t k = 0; k + 1 < level; ++k) chain.push_back(parent_of(k + 1));
    chain.push_back(parent_of(999));
    const auto cache = cache_of(std::move(chain));
    const auto stamps = pass_over(cache, 0).run();
    if (level == 8) {
      EXPECT_EQ(stamps, std::unexpected(TransformFailure(ModelNotLoaded{999}))) << "the eighth level is visited";
    } else {
      EXPECT_TRUE(stamps) << "the ninth level is not";
    }
  }
}

TEST(ActorTransformPass, EmitterPointsBecomeMuzzleStamps) {
  // Slot 1 is the emitter's point; slots 0 and 2 are the external-frame
  // vertices of its two parameters, drawn as an edge.
  const auto emitting =
      model_of({{vk::EXTERNAL_FRAME, 0, 0, 0}, {vk::POINT, 256, 0, 512}, {vk::EXTERNAL_FRAME, 1, 0, 0}},
               ModelProgramWriter().line_edge(1, 0, 4).end());
  const auto cache = cache_of({emitting, model_of({{vk::POINT, 1, 2, 3}}, ModelProgramWriter().end())});

  ActorTransformPass pass = pass_over(cache, 0);
  pass.emitters_enabled = true;
  pass.emitter_slots = {1 << 1, 0};
  const auto stamps = pass.run();
  ASSERT_TRUE(stamps);
  // The model's axes fall just short of 1.0: 256 along x lands 255 away, 512 along z 511.
  EXPECT_EQ((*stamps)[0], (MuzzleStamp{1255 | 200 << 16, 3511}));
  EXPECT_EQ((*stamps)[1], std::nullopt);

  pass.emitters_enabled = false;
  EXPECT_EQ(pass.run(), (MuzzleStamps{})) << "no emitter presentation, no stamps";
  EXPECT_EQ(pass_over(cache, 1).run(), (MuzzleStamps{})) << "a model without emitter points";
}

TEST(ActorTransformPass, ChainBoundariesFailThePass) {
  // Parameter 0x8003 has its flag bit set: the chain records it.
  const auto cache = cache_of({model_of({{vk::EXTERNAL_FRAME, 0x8003, 0, 0}, {vk::POINT, 0, 0, 0}},
                                        ModelProgramWriter().line_edge(1, 0, 2).end())});
  ActorTransformPass pass = pass_over(cache, 0);
  pass.chain.kind = 0;
  EXPECT_EQ(pass.run(), std::unexpected(TransformFailure(ChainBoundary{0, 0x8003})));
  pass.chain.kind = 3;
  EXPECT_EQ(pass.run(), (MuzzleStamps{})) << "without chain state the chain is not consulted";
}

}  // namespace
}  // namespace qel_game::model_tree
