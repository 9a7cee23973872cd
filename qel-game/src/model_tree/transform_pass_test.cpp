/*
 * Builds small models with the program writer, stacks them in a one-layer cache and checks what
 * walking an actor's tree yields: two optional muzzle stamps, or the failure that ended the walk.
 * The first tests hold the pass to worked numbers for missing models, the depth limit, emitter
 * points and chain boundaries. The later ones cross a table of models with a table of actors and
 * places, and demand that walks along plans match full walks in result and in random draws.
 * Whether a plan is replayable is tested on its own, because the walks agree either way.
 */
#include "qel_game/model_tree/transform_pass.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_game/model_tree/transform_plan.hpp"
#include "testkit/model_program_writer.hpp"

namespace qel_game::model_tree::transform_pass_test {
namespace {

namespace s = testkit::slots;
namespace vk = qel_formats::models::vertex_kind;
using level::LevelState;
using testkit::A;
using testkit::ModelProgramWriter;
using testkit::slot_id;

// Fills in the slots and the drawing program alone. Other fields keep their defaults, and the
// index is set later by cache_of.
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
    // The index has to equal the place in the list, since the tests name models by place, and it
    // must be written before the move on the next line empties the entry.
    models[i].index = i;
    overlay.models->entries.push_back(std::move(models[i]));
  }
  std::vector<LevelState> layers;
  // Moved in rather than given in an initializer list, which would copy the overlay with its
  // models.
  layers.push_back(std::move(overlay));
  return resource_cache::ResourceCache(std::move(layers));
}

// A model that hangs model `child` on its point slot 0.
qel_formats::models::ModelEntry parent_of(std::uint16_t child) {
  return model_of({{vk::POINT, 0, 10, 0}}, ModelProgramWriter().linked_instance(0, child, 0).end());
}

// The pass holds a pointer to the cache, so the cache must outlive it. Emitters stay off and there
// is no random source until a test sets them.
ActorTransformPass pass_over(const resource_cache::ResourceCache& cache, std::uint64_t model) {
  ActorTransformPass pass;
  pass.cache = &cache;
  pass.model = model;
  pass.basis = sub_h_external_frame::UNIT_BASIS;
  // The shift binds tighter than the or: x is 1000 in the low 16 bits, y is 200 in the high ones.
  pass.raw_xy = 1000 | 200u << 16;
  pass.raw_z = 3000;
  return pass;
}

// The number reported is that of the model not found, not of the one that hangs it: the tree 0, 1,
// 7 fails with 7.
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
    // For level 8 this makes models 0 to 6 and the line below adds model 7, so 999 hangs eight
    // levels under model 0. A missing model serves as the probe because the walk fails only if it
    // gets as far as looking it up.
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
  // A point reference is a slot id, twice the slot's index, so index 1 is written as 2.
  pass.emitter_slots = {1 << 1, 0};
  const auto stamps = pass.run();
  ASSERT_TRUE(stamps);
  // The model's axes fall just short of 1.0: 256 along x lands 255 away, 512 along z 511.
  EXPECT_EQ((*stamps)[0], (MuzzleStamp{1255 | 200 << 16, 3511}));
  EXPECT_EQ((*stamps)[1], std::nullopt);

  // run is const, so the same pass can be run again with a single field changed.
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
  // The boundary carries the parameter as the slot holds it, flag bit included.
  EXPECT_EQ(pass.run(), std::unexpected(TransformFailure(ChainBoundary{0, 0x8003})));
  pass.chain.kind = 3;
  EXPECT_EQ(pass.run(), (MuzzleStamps{})) << "without chain state the chain is not consulted";
}

// External-frame parameters with the flag bit set: an emitter takes them for
// negative selectors and a chain records them as a boundary, so that which of
// them is asked first (for the chain) or last (for the emitter) shows in the result.
constexpr std::uint16_t FLAGGED = 0x8000;

// The parameter sits in the field where a point slot keeps its x.
VertexSlot parameter(std::uint16_t p) { return s::make(vk::EXTERNAL_FRAME, p, 0, 0); }

// Planned and full walks give equal results whether or not a plan is kept, so a plan given up
// needlessly shows up only against `replayable`.
struct PlanCase {
  std::string name;
  std::vector<qel_formats::models::ModelEntry> models;  // global models 0, 1, ...; the actor draws model 0
  bool replayable;                                      // model 0's node, walked with a native frame
};

// Most cases turn on a single condition of replay, so that a wrong flag points to the condition
// that failed.
std::vector<PlanCase> plan_cases() {
  const auto u = [](unsigned i) { return static_cast<std::uint16_t>(slot_id(i)); };
  // Slots 0 and 3 are flagged parameters, 1 and 2 points, 4 the emitter's first parameter.
  const std::vector<VertexSlot> five = {parameter(FLAGGED | 1), s::point(100, 0, 0), s::point(0, 100, 40),
                                        parameter(FLAGGED | 2), parameter(0)};
  const auto emitting = model_of(five, ModelProgramWriter().line_edge(1, u(0), u(2)).line_edge(1, u(3), u(4)).end());
  std::vector<PlanCase> cases;
  cases.push_back({"an edge between parameters", {emitting}, true});
  cases.push_back(
      {"faces cornered on parameters",
       {model_of(five,
                 ModelProgramWriter().triangle(1, 0, {u(3), u(1), u(2)}).quad(1, 0, {u(0), u(1), u(2), u(4)}).end())},
       true});
  // If slot 0 has no point the list ends there, but the edge then asks for slot 3. The order is 0,
  // 3 with or without answers, so the plan holds.
  cases.push_back(
      {"a painter list whose cut slot is asked for later",
       {model_of(five, ModelProgramWriter().group_farthest({u(0), u(3)}).end_group().line_edge(1, u(3), u(1)).end())},
       true});
  // With answers the list asks for 0, 3 and 4; without them it ends at 0, and the edge asks for
  // nothing new. The two request lists differ, so no plan is kept.
  cases.push_back(
      {"a painter list whose cut slot is never asked for again",
       {model_of(five,
                 ModelProgramWriter().group_farthest({u(0), u(3), u(4)}).end_group().line_edge(1, u(0), u(1)).end())},
       false});
  // Slot 2 is derived from parameter slot 0, so the parameter is asked for through it. That is no
  // hindrance here, as no child hangs on the midpoint.
  cases.push_back(
      {"a midpoint of a parameter and a point",
       {model_of({parameter(FLAGGED | 3), s::point(10, 20, 30), s::midpoint(u(0), u(1)), parameter(FLAGGED | 4)},
                 ModelProgramWriter().line_edge(1, u(2), u(3)).line_edge(1, u(3), u(1)).end())},
       true});
  // With phase 0 at zero the first edge is jumped over, with 7 or 3 both are drawn. A plan made
  // for one set of phases is therefore wrong for another.
  cases.push_back({"the phases choose the edge",
                   {model_of(five, ModelProgramWriter()
                                       .jump_if_equal("second", A(0), 0)
                                       .line_edge(1, u(0), u(1))
                                       .label("second")
                                       .line_edge(1, u(3), u(4))
                                       .end())},
                   true});
  // Model 1 hangs model 0 again, so the tree repeats itself until the depth or a failure ends the
  // walk. Model 9 is not loaded, so failures are compared as well as stamps.
  cases.push_back({"children on a point, grandchildren and a missing model",
                   {model_of(five, ModelProgramWriter()
                                       .line_edge(1, u(3), u(1))
                                       .linked_instance(0, 1, u(1))
                                       .linked_instance(0, 2, u(2))
                                       .end()),
                    model_of(five, ModelProgramWriter().line_edge(1, u(0), u(4)).linked_instance(0, 0, u(1)).end()),
                    model_of(five, ModelProgramWriter().line_edge(1, u(4), u(3)).linked_instance(0, 9, u(1)).end())},
                   true});
  // The anchor is itself a parameter, so the child's place differs from actor to actor.
  cases.push_back(
      {"a child hung on a parameter",
       {model_of(five, ModelProgramWriter().line_edge(1, u(3), u(4)).linked_instance(0, 1, u(0)).end()), emitting},
       false});
  // The anchor, slot 1, is a plain point; it is the transform's third slot that makes the child
  // depend on the actor.
  cases.push_back(
      {"a child turned by a three-point transform through a parameter",
       {model_of(five, ModelProgramWriter().three_point_transform(u(1), u(2), u(4)).linked_instance(6, 1, u(1)).end()),
        emitting},
       false});
  cases.push_back({"a beam from a parameter",
                   {model_of(five, ModelProgramWriter().beam_edge(1, 4, u(4), u(1)).line_edge(1, u(0), u(3)).end())},
                   false});
  // Alias slots rule a plan out before the drawing program is run at all.
  cases.push_back({"an alias of a parameter",
                   {model_of({parameter(0), s::alias(slot_id(0)), s::point(1, 2, 3)},
                             ModelProgramWriter().line_edge(1, u(1), u(2)).end())},
                   false});
  return cases;
}

// Counts its draws.
class CountingRandom final : public ProcessRandomSource {
 public:
  // Incremented before use, so the first draw is 0x1234 and the second 0x2468. Differing values
  // let a change in the order of draws show in the results.
  std::uint16_t draw() override { return static_cast<std::uint16_t>(0x1234u * ++draws); }
  unsigned draws = 0;
};

struct ActorCase {
  bool emitters = false;
  ChainFields chain;
  std::uint16_t phase0 = 0;
};

std::vector<ActorCase> actor_cases() {
  std::vector<ActorCase> actors;
  actors.push_back({true, {}, 0});
  actors.push_back({true, {}, 7});
  ActorCase chained{false, {}, 0};
  chained.chain.kind = 0;  // records the first flagged parameter, draws for the others
  actors.push_back(chained);
  // The list holds a copy of the case above, so these changes reach only the next one.
  chained.emitters = true;
  chained.chain.point_a_xy = 0x00400020;
  actors.push_back(chained);
  ActorCase broken{false, {}, 3};
  broken.chain.kind = 1;
  broken.chain.state = {3, 0, 0};
  actors.push_back(broken);
  return actors;
}

TEST(TransformPlan, ModelsTheActorCannotChangeAreReplayed) {
  for (const PlanCase& c : plan_cases()) {
    const native_model_frame::DrawPhases phases{};
    EXPECT_EQ(NodeRequestPlan::make(c.models[0], phases, {}, true).replayable, c.replayable) << c.name;
  }
}

TEST(TransformPlan, PlannedWalksGiveWhatFullWalksGive) {
  for (const PlanCase& c : plan_cases()) {
    // A new cache may stand at the address of the last one, so plans kept on this thread must be
    // told apart by layer stamps too.
    const auto cache = cache_of(c.models);
    const std::vector<ActorCase> actors = actor_cases();
    for (std::size_t a = 0; a < actors.size(); ++a) {
      const ActorCase& actor = actors[a];
      for (std::uint32_t place = 0; place < 3; ++place) {
        // Each walked twice over, so that the second planned walk goes along
        // the plans the first one made.
        CountingRandom planned_random;
        // Each kind of walk has its own source, and both live across the repeats, so the sequences
        // stay in step only if every earlier pair of runs drew equally often.
        CountingRandom full_random;
        for (int repeat = 0; repeat < 2; ++repeat) {
          ActorTransformPass pass;
          pass.cache = &cache;
          pass.emitters_enabled = actor.emitters;
          pass.emitter_slots = {static_cast<std::uint16_t>(slot_id(1)), static_cast<std::uint16_t>(slot_id(2, true))};
          pass.chain = actor.chain;
          pass.phases[0] = actor.phase0;
          pass.basis = hover::HoverBasis::from_angle_words(static_cast<std::uint16_t>(place * 0x2345), 0x0400, 0);
          pass.raw_xy = 1000 * place | (200 + 7 * place) << 16;
          // Gives 3000, 43000 and 83000. The last does not fit the 16 bits of a stamp's z, so the
          // wrap is compared as well.
          pass.raw_z = static_cast<std::int32_t>(3000 + 40000 * place);
          pass.process_random = &planned_random;
          const auto planned = pass.run();
          pass.plan_nodes = false;
          pass.process_random = &full_random;
          const auto full = pass.run();
          EXPECT_EQ(planned, full) << c.name << ", actor " << a << ", place " << place;
          // Equal stamps are not enough: one draw more or less would shift the values for whatever
          // draws next from the same source.
          EXPECT_EQ(planned_random.draws, full_random.draws) << c.name << ", place " << place;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qel_game::model_tree::transform_pass_test
