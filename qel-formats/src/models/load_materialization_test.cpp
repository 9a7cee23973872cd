// The section-8 reader materialises every entry once as it reads it.
#include <gtest/gtest.h>

#include "qel_formats/models.hpp"
#include "testkit/model_program_writer.hpp"

namespace qel_formats::models::load_materialization_test {
namespace {

namespace s = testkit::slots;
using testkit::ModelProgramWriter;
using testkit::slot_id;

// All four slots are literal points, so their positions depend on no variable. They lie in the
// plane z = 0, matching the planes given to the models below.
const std::vector<VertexSlot> kSquare = {s::point(0, 0, 0), s::point(10, 0, 0), s::point(10, 10, 0),
                                         s::point(0, 10, 0)};

TEST(ModelLoad, EntriesKeepTheirLoadTimeMaterialisation) {
  ModelProgramWriter square;
  square.group_fixed(5)
      .quad(3, testkit::plane_ref(0), {slot_id(0), slot_id(1), slot_id(2), slot_id(3)})
      .end_group()
      .end();
  ModelProgramWriter branching;  // view branches are off at load: both faces stand
  branching.view_branch_not_negative("back", testkit::plane_ref(0))
      .triangle(1, 0, {slot_id(0), slot_id(1), slot_id(2)})
      .label("back")
      .triangle(2, 0, {slot_id(0), slot_id(2), slot_id(3)})
      .end();
  // The unsupported opcode is the first word, so the run ends before anything is drawn.
  ModelProgramWriter nothing;
  nothing.raw(0x00fe);

  const auto section =
      testkit::ModelsWriter()
          .block({testkit::model_spec(kSquare, {testkit::plane(slot_id(0), 0, 0, 7)}, square.words(), "square"),
                  testkit::model_spec(kSquare, {testkit::plane(slot_id(0), 0, 0, 7)}, branching.words()),
                  testkit::model_spec(kSquare, {}, nothing.words(), "literal")})
          .section();
  auto models = parse_models(section.header, section.payload);
  ASSERT_TRUE(models) << models.error().to_string();
  ASSERT_EQ(models->entries.size(), 3u);

  const ModelEntry& sq = models->entries[0];
  EXPECT_EQ(sq.positions, (std::vector<Vec3d>{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}));
  EXPECT_EQ(sq.vertex_kinds, std::vector<std::uint16_t>(4, 0));
  // The quad is cut into two triangles that share corner 0. The indices follow the order in which
  // the slots were first requested.
  EXPECT_EQ(sq.triangles, (std::vector<std::array<std::uint16_t, 3>>{{0, 1, 2}, {0, 2, 3}}));
  // The plane's normal (0, 0, 7) is scaled to length 1, and both halves of the quad take it.
  EXPECT_EQ(sq.face_normals, (std::vector<Normal3f>(2, Normal3f{0, 0, 1})));
  EXPECT_EQ(sq.face_materials, (std::vector<std::uint16_t>{3, 3}));
  EXPECT_EQ(sq.plane_anchors[0].kind, PlaneAnchor::Kind::Resolved);
  // The face range is half open and counts output triangles, so 0 to 2 covers both halves of the
  // one quad.
  const std::vector<painter::ModelPainterOp> ops = {painter::BeginGroup{{}, painter::Fixed{5}, 1},
                                                    painter::FaceRange{painter::Point{0, {0, 0, 0}}, 0, 2},
                                                    painter::EndGroup{}};
  EXPECT_EQ(sq.painter_ops, ops);
  EXPECT_EQ(sq.view_dependent, 0);

  const ModelEntry& br = models->entries[1];
  EXPECT_EQ(br.face_materials, (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(br.view_dependent, 1);

  const ModelEntry& lit = models->entries[2];
  EXPECT_TRUE(lit.triangles.empty());
  // With no triangle, edge or billboard in the output, materialisation copies the model's point
  // slots instead, in table order.
  EXPECT_EQ(lit.positions.size(), 4u);  // the literal points stand in

  // One set of statistics for the whole section.
  EXPECT_EQ(models->stats.unsupported_opcodes, (std::map<std::uint16_t, std::uint32_t>{{0xfe, 1}}));
  // The view branch in the second model was executed but not evaluated, so it marks its entry view
  // dependent without counting as taken.
  EXPECT_EQ(models->stats.branches_taken, 0u);

  // The entry's own operations see the same tables.
  MaterializedModel again;
  // Separate statistics keep this second materialisation out of the section's totals.
  StreamStats stats;
  sq.materialize_into_with_context(again, {}, stats);
  EXPECT_EQ(again.triangles, sq.triangles);
  EXPECT_EQ(sq.native_painter_root_preflight(), std::nullopt);
  // The preflight walks the program words without running them and reports the first one it cannot
  // accept together with its position, here word 0.
  EXPECT_EQ(lit.native_painter_root_preflight(), (NativePainterRootError{preflight::UnknownOpcode{0, 0x00fe}}));
}

}  // namespace
}  // namespace qel_formats::models::load_materialization_test
