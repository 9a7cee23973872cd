/*
 * Runs small drawing programs through interpret and checks the faces, variables, painter
 * operations and counters that come back. Programs are written as literal words or built with
 * ModelProgramWriter, where a label names a jump target. Every test goes through the helper run,
 * which joins a program with a case's slots, planes and context. Each run starts from fresh
 * StreamStats, because the interpreter adds to the counters it is given and the tests compare
 * exact totals.
 */
#include "qel_formats/models/interpreter.hpp"

#include <gtest/gtest.h>

#include "testkit/model_program_writer.hpp"

namespace qel_formats::models::interpreter_test {
namespace {

namespace s = testkit::slots;
using testkit::A;
using testkit::Arith;
using testkit::B;
using testkit::ModelProgramWriter;
using testkit::slot_id;

// The tables a program refers to. Left empty, no plane or slot reference finds an entry, which
// suits programs that only test control flow or arithmetic.
struct Model {
  std::vector<VertexSlot> slots;
  std::vector<ModelPlane> planes;
};

// The interpreter sees program and model as spans, so both must live through the call; a defaulted
// model does, and the result holds lists of its own.
InterpretResult run(const std::vector<std::uint16_t>& program, StreamStats& stats, const Model& model = {},
                    const vertex::ModelContext& context = {}) {
  return interpret(context, program, model.slots, model.planes, stats);
}

// Draws one triangle unless slot 5 of bank A holds 4.
constexpr std::uint16_t kExampleProgram[] = {
    0x000d, 0x0000, 0x0085, 0x0001,                  // word 0 of bank B := slot 5 + 1
    0x002c, 0x0009, 0x00c0, 0x0520,                  // to word 14 when word 0 equals 5
    0x0003, 0x0007, 0x0000, 0x0002, 0x0004, 0x0006,  // triangle, colour 7, no plane
    0x0000,
};

// Jump offsets count from the word after the opcode: the jump at word 4 holds 9, so it lands on 4
// + 1 + 9 = 14, the end word.
TEST(ModelInterpreter, WorkedExampleInBothOutcomes) {
  struct Case {
    std::uint32_t slot5;
    std::size_t faces;
    std::uint32_t branches;
    std::uint16_t word0;
  };
  // Slot value 4 gives 4 + 1 = 5, so the jump skips the triangle; 0 gives 1 and the triangle is
  // drawn. The third value shows that only the low half of a slot is read and that the sum wraps:
  // 0xffff + 1 = 0.
  const Case cases[] = {{4, 0, 1, 5}, {0, 1, 0, 1}, {0x1234ffff, 1, 0, 0}};
  const std::vector<std::uint16_t> literal(std::begin(kExampleProgram), std::end(kExampleProgram));
  ModelProgramWriter assembled;
  assembled.arithmetic(Arith::Add, 0, A(5), 1)
      .jump_if_equal("end", B(0), 5)
      .triangle(7, 0, {2, 4, 6})
      .label("end")
      .end();
  // The hand-encoded words and the writer's output must behave alike, which ties the writer used
  // by the other tests to the real encoding.
  for (const auto& program : {literal, assembled.words()}) {
    for (const auto& c : cases) {
      vertex::ModelContext context;
      context.variables.slots[5] = c.slot5;
      StreamStats stats;
      const InterpretResult r = run(program, stats, {}, context);
      // An assertion rather than an expectation, because the checks below index the first face.
      ASSERT_EQ(r.stream.faces.size(), c.faces) << c.slot5;
      EXPECT_EQ(stats.branches_taken, c.branches);
      EXPECT_EQ(r.variables.words[0], c.word0);
      EXPECT_EQ(r.variables.slots[5], c.slot5);
      if (c.faces == 1) {
        EXPECT_EQ(r.stream.faces[0].corners, (std::array<std::uint16_t, 3>{2, 4, 6}));
        EXPECT_EQ(r.stream.faces[0].material, 7);
        ASSERT_EQ(r.stream.painter_ops.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<painter::FaceRange>(r.stream.painter_ops[0]));
      }
    }
  }
}

TEST(ModelInterpreter, EmptyProgramLeavesEverythingAsItWas) {
  vertex::ModelContext context;
  context.variables.words[3] = 77;
  StreamStats stats;
  const InterpretResult r = run({}, stats, {}, context);
  EXPECT_EQ(r.stream, RawStream{});
  EXPECT_EQ(r.variables, context.variables);
  EXPECT_EQ(stats, StreamStats{});
}

// Each program ends its run before any face is complete. Some reasons have a counter; a truncated
// instruction or an unclosed list ends the run without one.
TEST(ModelInterpreter, EarlyStops) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> program;
    StreamStats expected;
    std::uint8_t view_dependent;
  };
  // Whole StreamStats values are expected, so a case also fails when some unrelated counter moves.
  StreamStats oversized, unsupported_fe, unsupported_01, invalid_branch;
  oversized.oversized_opcode_words[0x0100] = 1;
  unsupported_fe.unsupported_opcodes[0xfe] = 1;
  unsupported_01.unsupported_opcodes[0x01] = 1;
  invalid_branch.invalid_branches = 1;
  // A face instruction takes six words and gets five here. The cut-short view branch still marks
  // the stream view dependent, since the mark does not wait for the operands to prove usable.
  const Case cases[] = {
      {"oversized word", {0x0100, 0x0003}, oversized, 0},
      {"0xfe", {0x0010, 0x00fe}, unsupported_fe, 0},
      {"0x01", {0x0001}, unsupported_01, 0},
      {"face cut short", {0x0003, 0x0007, 0x0000, 0x0002, 0x0004}, {}, 0},
      {"distance branch cut short", {0x0013, 0, 0}, {}, 0},
      {"view branch in the last two words", {0x0010, 0x000b, 0x0002}, invalid_branch, 1},
      {"skip list without an end", {0x0038, 0x0003, 0x0007}, {}, 0},
  };
  for (const auto& c : cases) {
    StreamStats stats;
    const InterpretResult r = run(c.program, stats);
    EXPECT_EQ(stats, c.expected) << c.name;
    EXPECT_TRUE(r.stream.faces.empty()) << c.name;
    EXPECT_EQ(r.stream.view_dependent, c.view_dependent) << c.name;
  }
}

TEST(ModelInterpreter, SelfLoopRunsIntoTheStepLimit) {
  ModelProgramWriter p;
  // The offset counts from the word after the opcode, so -1 leads back to the opcode.
  p.view_branch_negative(-1, 0);  // no plane: 0x0c always jumps, here to itself
  // With evaluation off the same branch falls through and the program simply ends, yet the stream
  // is still marked view dependent.
  for (bool evaluate : {true, false}) {
    vertex::ModelContext context;
    context.flags = evaluate ? vertex::EVALUATE_VIEW_BRANCHES : 0;
    StreamStats stats;
    const InterpretResult r = run(p.words(), stats, {}, context);
    EXPECT_EQ(r.stream.view_dependent, 1);
    EXPECT_EQ(stats.step_limit_stops, evaluate ? 1u : 0u);
    // Every step of the loop is one taken branch, so the count equals the limit exactly. The work
    // bound counts in the same statistic, so this also shows that it did not end the run first.
    EXPECT_EQ(stats.branches_taken, evaluate ? STEP_LIMIT : 0u);
  }
}

TEST(ModelInterpreter, Arithmetic) {
  struct Case {
    Arith op;
    std::uint16_t a, b, out;
  };
  // Results keep their low 16 bits: 0x0100 x 0x0101 = 0x10100 gives 0x0100. Both divisions return
  // A when B is 0. FractionDiv yields a 16-bit fraction: 1 / 4 of 0x10000 is 0x4000. The sine
  // products round down, not towards zero, so the -16383.75 of the 0xc000 angle becomes -16384,
  // which is 0xc000.
  const Case cases[] = {
      {Arith::Add, 0xfff0, 0x0020, 0x0010},
      {Arith::Sub, 3, 5, 0xfffe},
      {Arith::Mul, 0x0100, 0x0101, 0x0100},
      {Arith::Div, 100, 7, 14},
      {Arith::Div, 100, 0, 100},
      {Arith::ShiftRight, 0x8000, 0x13, 0x1000},  // only B AND 15 counts
      {Arith::ShiftLeft, 0x0003, 15, 0x8000},
      {Arith::Max, 5, 0xffff, 0xffff},
      {Arith::BelowOrPred, 3, 5, 3},
      {Arith::BelowOrPred, 9, 5, 4},
      {Arith::BelowOrPred, 9, 0, 0xffff},
      {Arith::FractionDiv, 1, 4, 0x4000},
      {Arith::FractionDiv, 5, 2, 0x8000},
      {Arith::FractionDiv, 3, 0, 3},
      {Arith::ShiftRightSigned, 0x8000, 4, 0xf800},
      {Arith::ReadSlot, 60, 4, 0},           // slot 64 does not exist
      {Arith::ReadSlot, 0xffff, 4, 0x7777},  // 0xffff + 4 wraps to slot 3
      {Arith::ZeroIfBelow, 3, 5, 0},
      {Arith::ZeroIfBelow, 5, 5, 5},
      {Arith::ZeroIfAbove, 6, 5, 0},
      {Arith::ZeroIfAbove, 5, 5, 5},
      {Arith::SineProduct, 0x4000, 0x4000, 0x3fff},  // floor(32767 x 65537 x 0x4000 / 2^31)
      {Arith::SineProduct, 0x4000, 0xc000, 0xc000},
      {Arith::SineProduct, 0xffff, 0x4000, 0xfffd},  // A is unsigned
      {Arith::SineProduct, 0x4000, 0x0000, 0x0000},
      {Arith::CosineProduct, 0x4000, 0x0000, 0x3fff},
      {Arith::CosineProduct, 0x4000, 0x8000, 0xc000},
      {Arith::And, 0xf0f0, 0x3c3c, 0x3030},
  };
  for (const auto& c : cases) {
    vertex::ModelContext context;
    context.variables.words[1] = c.a;
    context.variables.words[2] = c.b;
    // The high half is set to a nonzero value so that ReadSlot is seen to return the low 16 bits
    // alone.
    context.variables.slots[3] = 0x00057777;
    ModelProgramWriter p;
    p.arithmetic(c.op, 0, B(1), B(2));
    StreamStats stats;
    EXPECT_EQ(run(p.words(), stats, {}, context).variables.words[0], c.out)
        << "op " << int(c.op) << " a " << c.a << " b " << c.b;
  }
}

TEST(ModelInterpreter, ArithmeticWritesAfterReadingAndEmptiesTheSlotCache) {
  vertex::ModelContext context;
  context.variables.words[1] = 21;
  ModelProgramWriter p;
  p.arithmetic(Arith::Add, 1, B(1), B(1)).arithmetic(Arith::Add, 64, B(1), 1);  // 64: nothing written
  StreamStats stats;
  const InterpretResult r = run(p.words(), stats, {}, context);
  EXPECT_EQ(r.variables.words[1], 42);
  // With only word 1 changed, comparing the whole banks proves that the write to word 64, one past
  // the last, touched nothing else.
  context.variables.words[1] = 42;
  EXPECT_EQ(r.variables, context.variables);

  // A lerp slot driven by bank-B word 0, resolved for a group before and after a write.
  const Model model{{s::point(0, 0, 0), s::point(64, 0, 0), s::lerp(slot_id(0), slot_id(1), 0xc0)}, {}};
  // Writing 0x8000 to word 0 sets the lerp halfway, so x = 64 / 2 = 32. Destination 64 leaves word
  // 0 at zero and x at 0.
  for (std::uint16_t destination : {0, 64}) {
    ModelProgramWriter q;
    q.group_at_slot(slot_id(2)).arithmetic(Arith::Add, destination, 0x8000, 0).group_at_slot(slot_id(2));
    StreamStats counts;
    const InterpretResult g = run(q.words(), counts, model);
    // Had the slot stayed cached, the second group would have reused it and the count would be 1.
    EXPECT_EQ(counts.vertex_kind_counts["lerp"], 2u) << "the cache is emptied even when nothing is written";
    const auto& second = std::get<painter::BeginGroup>(g.stream.painter_ops[1]);
    EXPECT_EQ(std::get<painter::Point>(second.key).position[0], destination == 0 ? 32 : 0);
  }
}

TEST(ModelInterpreter, JumpsAndSkips) {
  struct Case {
    const char* name;
    ModelProgramWriter program;
    std::vector<std::uint16_t> materials;
    std::uint32_t branches;
  };
  // The colour is the only difference between triangles, so the list of materials tells which
  // instructions ran and in what order.
  const auto tri = [](ModelProgramWriter& p, std::uint16_t colour) -> ModelProgramWriter& {
    return p.triangle(colour, 0, {2, 4, 6});
  };
  std::vector<Case> cases;
  {
    ModelProgramWriter p;
    p.distance_branch_taken("x");
    tri(p, 1).label("x");
    tri(p, 2);
    cases.push_back({"0x14 always jumps", p, {2}, 1});
  }
  {
    ModelProgramWriter p;
    p.distance_branch_not_taken(5, 5, 5);
    tri(p, 1);
    cases.push_back({"0x13 never jumps", p, {1}, 0});
  }
  {
    ModelProgramWriter p;
    p.jump_if_different("x", 3, 4);
    tri(p, 1).label("x");
    tri(p, 2);
    cases.push_back({"0x2b jumps when different", p, {2}, 1});
  }
  {
    ModelProgramWriter p;
    p.jump_if_different("x", 4, 4);
    tri(p, 1).label("x");
    tri(p, 2);
    cases.push_back({"0x2b falls through when equal", p, {1, 2}, 0});
  }
  {
    ModelProgramWriter p;
    // Here a target beyond the program counts as a taken jump and ends the run; a view branch with
    // such a target is counted as invalid instead.
    p.jump_if_equal(100, 4, 4);
    tri(p, 1);
    cases.push_back({"a jump past the end ends the run", p, {}, 1});
  }
  {
    ModelProgramWriter p;
    // The list holds the words of a complete triangle instruction with colour 1, which would show
    // up among the materials if the interpreter stepped into it.
    p.skip_list({0x0003, 1, 0, 2, 4, 6});
    tri(p, 2);
    cases.push_back({"a skip list is not run", p, {2}, 0});
  }
  {
    ModelProgramWriter p;
    p.nop().identity_transform();
    tri(p, 3);
    cases.push_back({"no operation", p, {3}, 0});
  }
  for (auto& c : cases) {
    StreamStats stats;
    const InterpretResult r = run(c.program.words(), stats);
    std::vector<std::uint16_t> materials;
    for (const RawFace& f : r.stream.faces) materials.push_back(f.material);
    EXPECT_EQ(materials, c.materials) << c.name;
    EXPECT_EQ(stats.branches_taken, c.branches) << c.name;
  }
}

// Plane 0: point slot 0 (10, 0, 0), normal (1, 0, 0); plane 1: the same point
// through its mirrored slot id. The test is d = n . (point + view offset).
TEST(ModelInterpreter, ViewBranches) {
  // Plane references count in twos from 2, with the low bit asking for the mirrored plane: 2 and 3
  // name plane 0, 4 and 5 name plane 1. 0 and 1 name no plane.
  const Model model{{s::point(10, 0, 0)},
                    {testkit::plane(slot_id(0), 1, 0, 0), testkit::plane(slot_id(0, true), 1, 0, 0)}};
  struct Case {
    bool negative;
    std::uint16_t plane;
    std::int32_t vx;
    bool taken;
  };
  const Case cases[] = {
      {false, 2, 0, true},                            // d = 10
      {false, 2, -20, false},                         // d = -10
      {true, 2, -20, true},   {true, 2, -10, false},  // d = 0 is not negative
      {false, 2, -15, false},                         // d = -5
      {false, 3, -15, true},                          // mirrored: nx and the point's x negated, d = -(-10 - 15) = 25
      {false, 4, 0, false},                           // odd point slot id: x negated, d = -10
      {false, 5, -15, true},  // odd point slot id mirrored: x kept, nx negated, d = -(10 - 15) = 5
      {true, 0, 0, true},     // no plane: 0x0c jumps
      {false, 1, 0, false},   // no plane: 0x0b falls through
  };
  for (const auto& c : cases) {
    ModelProgramWriter p;
    if (c.negative) {
      p.view_branch_negative("x", c.plane);
    } else {
      p.view_branch_not_negative("x", c.plane);
    }
    // A taken branch passes over the first triangle and leaves one face; falling through draws
    // both.
    p.triangle(1, 0, {2, 4, 6}).label("x").triangle(2, 0, {2, 4, 6});
    vertex::ModelContext context;
    context.flags = vertex::EVALUATE_VIEW_BRANCHES;
    // Both normals lie along x, so the large y and z offsets must not change any outcome.
    context.view_offset = {c.vx, 1000, 1000};
    StreamStats stats;
    const InterpretResult r = run(p.words(), stats, model, context);
    EXPECT_EQ(r.stream.faces.size(), c.taken ? 1u : 2u) << "plane " << c.plane << " vx " << c.vx;
    EXPECT_EQ(stats.branches_taken, c.taken ? 1u : 0u);
    EXPECT_EQ(stats.invalid_branches, 0u);
  }
}

TEST(ModelInterpreter, InvalidViewBranches) {
  const Model model{{s::point(10, 0, 0)}, {testkit::plane(slot_id(0), 1, 0, 0), testkit::plane(slot_id(1), 1, 0, 0)}};
  struct Case {
    const char* name;
    std::vector<std::uint16_t> program;
  };
  // The first two cases have a target inside the program, so only the plane is at fault: reference
  // 6 names a third plane, and plane 1 uses a second slot that is not there. The others aim at 0 +
  // 1 + 16 = 17 of 9 words, and at 0 + 1 - 3 = -2.
  const Case cases[] = {
      {"plane beyond the table", {0x000b, 0x0001, 0x0006, 0x0003, 1, 0, 2, 4, 6}},
      {"plane point slot beyond the slot table", {0x000b, 0x0001, 0x0004, 0x0003, 1, 0, 2, 4, 6}},
      {"target past the end", {0x000b, 0x0010, 0x0002, 0x0003, 1, 0, 2, 4, 6}},
      {"target before the start", {0x000b, 0xfffd, 0x0002, 0x0003, 1, 0, 2, 4, 6}},
  };
  for (const auto& c : cases) {
    vertex::ModelContext context;
    context.flags = vertex::EVALUATE_VIEW_BRANCHES;
    StreamStats stats;
    const InterpretResult r = run(c.program, stats, model, context);
    EXPECT_EQ(stats.invalid_branches, 1u) << c.name;
    EXPECT_EQ(stats.branches_taken, 0u) << c.name;
    // A triangle follows each branch, so an empty list shows that the run ended there and did not
    // fall through.
    EXPECT_TRUE(r.stream.faces.empty()) << c.name;
  }
}

// A loop through a view branch over a long group list is ended by the run's
// work bound long before the step limit.
TEST(ModelInterpreter, RepeatedLongListsEndTheRun) {
  ModelProgramWriter p;
  p.label("top").group_farthest(std::vector<std::uint16_t>(1000, slot_id(7))).view_branch_negative("top", 0);
  vertex::ModelContext context;
  context.flags = vertex::EVALUATE_VIEW_BRANCHES;
  StreamStats stats;
  const InterpretResult r = run(p.words(), stats, {{s::point(1, 2, 3)}, {}}, context);
  EXPECT_EQ(stats.step_limit_stops, 1u);
  // Each pass walks at least the 1000 list words, so 1048576 / 1000 allows about 1048 passes, far
  // below the 400000 steps.
  EXPECT_LT(stats.branches_taken, RUN_WORK_LIMIT / 1000 + 2);
  // The last pass still adds its group, and the run then stops before the branch that would have
  // closed the loop.
  EXPECT_EQ(r.stream.painter_ops.size(), stats.branches_taken + 1);
}

}  // namespace
}  // namespace qel_formats::models::interpreter_test
