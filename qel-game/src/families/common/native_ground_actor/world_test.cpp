/*
 * Checks the ground actor's world step from its small parts up: heading conversion, the kept
 * written velocity, motion commit, then the whole step. The step tests build a ready actor with
 * Stepping, change one condition, call run with the kit profile for the actor's type, and compare
 * the outcome as text along with the actor's position, velocity, state bits and basis. State words
 * pair a value with a mask of known bits, and several cases clear mask bits to show that the code
 * refuses to read an unassigned bit. Several tests also run a control, so a pass cannot come from
 * a fixture that never exercised the rule.
 */
#include "qel_game/families/common/native_ground_actor/world.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/families/common/native_ground_actor/written_velocity.hpp"
#include "qel_game/population/environment.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/common_dying_world.hpp"
#include "testkit/ground_profile_kit.hpp"

namespace qel_game::native_ground_actor::world::world_test {

using testkit::CommonDyingWorld;
namespace ecs = entity_collision_state;
constexpr std::uint32_t ID = CommonDyingWorld::ACTOR;
// The bits 0x8000000, 0x800000, 0x80000 and 0x40000 together. The failure table clears all four
// from the known mask at once to make the step refuse.
constexpr std::uint32_t MOTION_BITS = 0x88c0000;

// Folds success and error into one string, so a table row can name either outcome in a single
// column.
std::string text(const WorldStepResult& result) { return result ? "ok" : debug_text(result.error()); }

TEST(GroundWorldHeading, ConvertsWithoutReducingThenStoresTheLowWord) {
  struct Case {
    float heading;
    std::int32_t word;
    float stored;
  };
  // The full word keeps its whole turns and its sign; only storing cuts it to 16 bits. For 7.0 the
  // word is 7 / 6.2831855 * 65536 = 73013 and the stored one is 73013 - 65536 = 7477; for -0.1 the
  // word is -1043 and the stored one 65536 - 1043 = 64493. NaN gives 0, and 1e30 saturates to
  // 0x7fffffff, whose low word is 0xffff.
  const Case cases[] = {
      {-0.1f, -1043, hover::radians_from_heading_word(64493)},
      {7.0f, 73013, hover::radians_from_heading_word(7477)},
      {std::numeric_limits<float>::quiet_NaN(), 0, 0.0f},
      {0.0f, 0, 0.0f},
      {1.0f, 10430, hover::radians_from_heading_word(10430)},
      {1e30f, 0x7fffffff, hover::radians_from_heading_word(0xffff)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(heading_word(c.heading), c.word) << c.heading;
    EXPECT_EQ(stored_heading(c.word), c.stored) << c.heading;
  }
  EXPECT_NEAR(stored_heading(-1043), 6.18319f, 1e-5f);
  EXPECT_NEAR(stored_heading(73013), 0.71685f, 1e-5f);
}

// Both heading words round half away from zero as the library does, with no
// library call: at the limits, at NaN and through every order of magnitude.
TEST(GroundWorldHeading, WordsRoundAsTheLibraryDoes) {
  // Spells out the expected result with std::round, which rounds halves away from zero, and then a
  // saturating conversion, so infinities and huge headings have a defined word.
  const auto reference = [](float heading) {
    const float turns = heading / 6.2831855f;
    return qel_formats::fixed_math::saturating_f32_to_i32(std::round(turns * 65536.0f));
  };
  constexpr float INF = std::numeric_limits<float>::infinity();
  // An ASSERT inside this lambda returns from the lambda only, so after a mismatch the loops below
  // go on to the next heading.
  const auto check = [&](float heading) {
    ASSERT_EQ(heading_word(heading), reference(heading)) << heading;
    ASSERT_EQ(intro2_common_mover::wrapping_heading_word(heading),
              static_cast<std::uint16_t>(static_cast<std::uint32_t>(reference(heading))))
        << heading;
  };
  // Plus and minus pi give 32768 and -32768, which share the low word 0x8000, and 6.2831855 gives
  // 65536, whose low word is 0. These show where the full word and the wrapping word part.
  for (const float heading : {0.0f, -0.0f, INF, -INF, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                              3.14159274f, -3.14159274f, 6.2831855f}) {
    check(heading);
  }
  // The counter is 64 bits wide because a 32-bit one would wrap to 0 before passing the limit and
  // the loop would not end. The odd stride varies the low mantissa bits as well as the exponent,
  // over about a million floats of both signs.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 4099) {
    check(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
  }
}

// The world step hands the wind the word of the heading it has just stored,
// without converting the stored heading back: every word must read back as
// itself.
TEST(GroundWorldHeading, EveryStoredHeadingReadsBackAsItsWord) {
  for (std::int32_t word = 0; word <= 0xFFFF; ++word) {
    ASSERT_EQ(hover::heading_word_from_radians(stored_heading(word)), word) << word;
    // A word and the same word less 0x10000 have equal low 16 bits, so the negative one must store
    // the same heading and read back as the non-negative one.
    ASSERT_EQ(hover::heading_word_from_radians(stored_heading(word - 0x10000)), word) << word;
  }
}

// A written velocity is read back as written while the actor keeps its
// floats, and from the actor once anything else has written them.
TEST(GroundWrittenVelocity, KeptUntilTheFloatsChange) {
  constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    hover::RawVelocity written;
    std::optional<std::array<float, 3>> later;  // written over the floats afterwards
  };
  // One raw unit is 1/256, so 1.0 is 256. The float 0.3 is 76.8 units and has to be rounded on
  // reading. Negative zero compares equal to zero although its bits differ, and NaN compares
  // unequal even to itself, so both test how the kept floats are matched.
  const Case cases[] = {
      {"untouched", {300, -5, -32768}, std::nullopt},
      {"zero", {0, 0, 0}, std::nullopt},
      {"rewritten in raw lanes", {300, -5, 7}, std::array{1.0f, -0.5f, 0.25f}},
      {"rewritten off the raw grid", {300, -5, 7}, std::array{0.3f, 300.0f / 256.0f, 7.0f / 256.0f}},
      {"negative zero", {0, 0, 0}, std::array{-0.0f, 0.0f, -0.0f}},
      {"NaN", {1, 2, 3}, std::array{NaN, 2.0f / 256.0f, 3.0f / 256.0f}},
  };
  for (const Case& c : cases) {
    entity::Entity e;
    // Starts from floats that none of the cases write, so even the zero case fails if write leaves
    // the actor alone.
    e.velocity = {5.0f, 5.0f, 5.0f};
    const WrittenVelocity kept = WrittenVelocity::write(e, c.written);
    EXPECT_EQ(entity::raw_velocity(e), c.written) << c.what;
    if (c.later) e.velocity = *c.later;
    // Holds for both kinds of case: the kept value may save work but may not give another answer
    // than reading the actor.
    EXPECT_EQ(kept.read(e), entity::raw_velocity(e)) << c.what;
    if (!c.later) {
      EXPECT_EQ(kept.read(e), c.written) << c.what;
    }
  }
}

TEST(GroundWorldHeading, AbsentSubJTextsByFamily) {
  struct Case {
    std::uint32_t type;
    std::string_view text;
  };
  const Case cases[] = {{30, "Type30 absent Sub-J"},          {33, "Type30 absent Sub-J"},
                        {77, "Type76-family absent Sub-J"},   {105, "Type31-family true absent Sub-J"},
                        {127, "Type12 true absent Sub-J"},    {40, "Type40 true absent SubJ"},
                        {56, "Type56 true absent SubJ"},      {129, "Type38 absent Sub-J"},
                        {18, ""},                              {53, ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(absent_sub_j_text(c.type), c.text) << c.type;
    // The two functions must agree: a type places a carried captive exactly when it has no text
    // for refusing a Sub-J that is still there. A type added to one needs a matching answer from
    // the other.
    EXPECT_EQ(places_carried_captive(c.type), c.text.empty()) << c.type;
  }
}

// An actor moving at raw velocity (256, 0, -256) with free master motion.
struct Moving {
  CommonDyingWorld w;
  Moving() {
    w.actor().velocity = {1.0f, 0.0f, -1.0f};
    // The flag and mass are nonzero so that clearing them can be seen.
    w.actor().attached_particles = {.update_flag = 1, .attached_mass = 9, .owner_word = 0};
  }
};

TEST(GroundCommitMotion, StateBitsFrozenAndFreeMotion) {
  struct Case {
    const char* what;
    ecs::RetailStateWord state;
    bool blocks;
    bool moves;
  };
  // The first number is the state's value and the second its known mask. The first row leaves
  // 0x80000 unknown, which must refuse the commit before anything is written. The frozen row is a
  // success: the attached particles are cleared, but position, velocity and state stay as they
  // were.
  const Case cases[] = {
      {"mask without 0x80000", {0x40000, 0xFFFFFFFF & ~0x80000u}, true, false},
      {"frozen", {0x40000 | 0x8000000, 0xFFFFFFFF}, false, false},
      {"free", {0x40000, 0xFFFFFFFF}, false, true},
  };
  for (const Case& c : cases) {
    Moving m;
    entity::Entity& e = m.w.actor();
    e.state_flags = c.state;
    const auto position = e.position;
    const auto velocity = e.velocity;
    const auto result = live::commit_motion(e, 20000);
    EXPECT_EQ(!result, c.blocks) << c.what;
    if (c.blocks) {
      EXPECT_EQ(debug_text(result.error()), "Runtime(\"state bits\")") << c.what;
      EXPECT_EQ(e.attached_particles.attached_mass, 9u) << c.what;
      EXPECT_EQ(e.state_flags, c.state) << c.what;
      EXPECT_EQ(e.position, position) << c.what;
      continue;
    }
    EXPECT_EQ(e.attached_particles.update_flag, 0) << c.what;
    EXPECT_EQ(e.attached_particles.attached_mass, 0u) << c.what;
    EXPECT_EQ(e.position != position, c.moves) << c.what;
    // Bit 0x20 is clear in all three starting states, so finding it set means this commit moved
    // the actor.
    EXPECT_EQ((e.state_flags.value & 0x20) != 0, c.moves) << c.what;
    if (!c.moves) {
      EXPECT_EQ(e.velocity, velocity) << c.what;
      EXPECT_EQ(e.state_flags, c.state) << c.what;
    }
  }
}

// A ground actor standing on a flat landscape above the sea, every state bit
// assigned, ready for its world step.
struct Stepping {
  testkit::GroundProfileKit kit;
  CommonDyingWorld w;
  NativeGroundTerminalSlot slot;
  // Its initialiser reads w, and members are initialised in declaration order, so w has to stay
  // declared above it.
  NativeGroundFrameContext context{.resource_cache = w.world.cache, .world_fx = w.world.world_fx};

  explicit Stepping(std::uint32_t type = 30) {
    w.actor().entity_type = type;
    // Makes the type a valid index before the fixture's metadata is stored under it; run looks the
    // metadata up by the same type.
    w.store().type_metadata.resize(type + 1);
    w.store().type_metadata[type] = w.metadata();
    w.actor().state_flags = {CommonDyingWorld::LIVING_STATE, 0xFFFFFFFF};
    w.actor().mass = 40;
    // The level's description, which holds its wind.
    testkit::change_cache_level(w.world.cache, [](level::LevelState& l) { l.level_desc.emplace(); });
  }
  template <class P>
  WorldStepResult run(std::uint32_t frame_state_bits, std::uint32_t flags) {
    // P and the actor's entity_type are chosen separately, so the caller has to pass the profile
    // that belongs to the type given to the constructor.
    return finish<P>(w.store(), ID, w.store().type_metadata[w.actor().entity_type], context, 20000, frame_state_bits,
                     flags, slot);
  }
};

TEST(GroundWorldStep, DetailedBitClearDrawsNothingAndReadsNoRecord) {
  Stepping s;
  s.w.actor().health_state = {};  // would be "detailed sound health" with the bit
  const std::uint32_t random = s.w.world.world_fx.random.state;
  EXPECT_EQ(text(s.run<testkit::KitType30>(0, 0)), "ok");
  EXPECT_EQ(s.w.world.world_fx.random.state, random);
  EXPECT_TRUE(testkit::queued_sounds(s.w.world.world_fx).empty());

  // The control: the same unset health fails once the bit is given, so the success above means
  // that the health was not read.
  Stepping with;
  with.w.actor().health_state = {};
  EXPECT_EQ(text(with.run<testkit::KitType30>(DETAILED_BIT, 0)), "Runtime(\"detailed sound health\")");
}

TEST(GroundWorldStep, GroundSnapLandsExactlyOnTheBilinearHeight) {
  for (const float start : {3.0f, -40.0f}) {  // above the ground, and below the sea
    Stepping s;
    s.w.actor().position.set(1, start);
    // The upward speed makes the zero checked below the work of the snap and not of the starting
    // state.
    s.w.actor().velocity = {0.0f, 2.0f, 0.0f};
    s.w.actor().state_flags = {0x40000 | CommonDyingWorld::LIVING_STATE, 0xFFFFFFFF};
    EXPECT_EQ(text(s.run<testkit::KitType30>(0, SNAP_TO_GROUND_FLAG)), "ok") << start;
    const entity::RawPosition at = entity::raw_position(s.w.actor());
    const auto& terrain = *s.w.world.cache.level_layer()->level.terrain;
    // The height is taken at the actor's final x and z and compared in raw integers, so no
    // tolerance can hide a rounding difference.
    EXPECT_EQ(at.y, terrain.bilinear_height_raw(at.x, at.z)) << start;
    EXPECT_EQ(s.w.actor().velocity[1], 0.0f) << start;
    EXPECT_NE(s.w.actor().state_flags.value & GROUND_SNAP_BIT, 0u) << start;
  }
  Stepping unsnapped;
  unsnapped.w.actor().position.set(1, 3.0f);
  EXPECT_EQ(text(unsnapped.run<testkit::KitType30>(0, 0)), "ok");
  EXPECT_NE(unsnapped.w.actor().velocity[1], 0.0f);  // gravity, and nothing holding it at the ground
}

// The world step starts from the velocity the frame's mover left only while
// the actor still holds it: a velocity kept for other floats (another
// actor's, or one written over since) is not read.
TEST(GroundWorldStep, StartsFromTheMoversVelocityOnlyWhileTheActorHoldsIt) {
  struct Case {
    const char* what;
    std::optional<hover::RawVelocity> kept_for_other_floats;  // none: kept for the actor's own
    bool kept = true;
  };
  const Case cases[] = {
      {"none kept", std::nullopt, false},
      {"kept for the actor's floats", std::nullopt},
      {"kept for other floats", hover::RawVelocity{900, -700, 300}},
  };
  // These are whole raw units (192, 512 and -320), so reading them from the floats or from the
  // kept copy gives the same start.
  const std::array<float, 3> start{0.75f, 2.0f, -1.25f};
  Stepping reference;
  reference.w.actor().position.set(1, 3.0f);
  reference.w.actor().velocity = start;
  ASSERT_EQ(text(reference.run<testkit::KitType30>(0, 0)), "ok");
  for (const Case& c : cases) {
    Stepping s;
    s.w.actor().position.set(1, 3.0f);
    s.w.actor().velocity = start;
    // The other actor's floats begin with 900 / 256 = 3.515625, not 0.75, so the kept velocity
    // does not match this actor and has to be ignored. Using it would give a different result from
    // the reference run.
    if (c.kept_for_other_floats) {
      entity::Entity other;
      s.context.mover_velocity = WrittenVelocity::write(other, *c.kept_for_other_floats);
    } else if (c.kept) {
      s.context.mover_velocity = WrittenVelocity::held(s.w.actor(), entity::raw_velocity(s.w.actor()));
    }
    EXPECT_EQ(text(s.run<testkit::KitType30>(0, 0)), "ok") << c.what;
    EXPECT_EQ(s.w.actor().velocity, reference.w.actor().velocity) << c.what;
    EXPECT_EQ(s.w.actor().position_raw(), reference.w.actor().position_raw()) << c.what;
  }
}

TEST(GroundWorldStep, FailuresTable) {
  struct Case {
    const char* what;
    std::uint32_t type;
    std::uint32_t flags;
    void (*spoil)(Stepping&);
    std::string expect;
  };
  // Gives the actor a known, default-built Sub-J. Types 30 and 40 refuse it with their own texts,
  // while type 53 accepts it. It captures nothing, as do the other lambdas here, which lets it
  // convert to the plain function pointer in Case.
  const auto sub_j = [](Stepping& s) {
    s.w.actor().sub_j_runtime = ecs::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
        sub_j_attachment::SubJAttachmentRuntime{});
  };
  const Case cases[] = {
      {"mass 0 without wind", 30, 0, [](Stepping& s) { s.w.actor().mass = 0; }, "ok"},
      {"mass 0 with wind", 30, WIND_FLAG, [](Stepping& s) { s.w.actor().mass = 0; },
       "Runtime(\"zero environment mass\")"},
      {"no active model", 30, 0, [](Stepping& s) { s.w.actor().active_model.reset(); }, "Runtime(\"active model\")"},
      {"unknown model", 30, 0, [](Stepping& s) { s.w.actor().active_model = 0xFFF; }, "Runtime(\"active model\")"},
      {"no Sub-C", 30, 0, [](Stepping& s) { s.w.store().type_metadata[30].lift = {}; }, "Metadata"},
      {"basis not set", 30, 0, [](Stepping& s) { s.w.actor().body_basis.reset(); }, "Runtime(\"physical basis\")"},
      {"detailed bit unassigned", 30, 0,
       [](Stepping& s) { s.w.actor().state_flags.known_mask &= ~DETAILED_BIT; }, "Runtime(\"state bits\")"},
      {"Sub-J left (30)", 30, 0, sub_j, "Runtime(\"Type30 absent Sub-J\")"},
      {"Sub-J left (40)", 40, 0, sub_j, "Runtime(\"Type40 true absent SubJ\")"},
      {"Sub-J left (53): the captive is placed instead", 53, 0, sub_j, "ok"},
      {"no terrain", 30, 0,
       [](Stepping& s) {
         testkit::change_cache_level(s.w.world.cache, [](level::LevelState& l) { l.terrain.reset(); });
       },
       "Runtime(\"terrain\")"},
      {"no level description", 30, 0,
       [](Stepping& s) {
         testkit::change_cache_level(s.w.world.cache, [](level::LevelState& l) { l.level_desc.reset(); });
       },
       "Runtime(\"world wind descriptor\")"},
      {"motion bits unassigned", 30, 0,
       [](Stepping& s) { s.w.actor().state_flags.known_mask &= ~MOTION_BITS; }, "Runtime(\"state bits\")"},
  };
  for (const Case& c : cases) {
    Stepping s(c.type);
    // Runs after the constructor, which would otherwise overwrite a spoiled mass, state word or
    // metadata.
    c.spoil(s);
    WorldStepResult result = std::unexpected(NativeGroundActorBlock::graph());
    // A row with a type other than 30, 40 or 53 needs its own branch here, or it would run with
    // the profile of type 30.
    switch (c.type) {
      case 40: result = s.run<testkit::KitType40>(0, c.flags); break;
      case 53: result = s.run<testkit::KitType53>(0, c.flags); break;
      default: result = s.run<testkit::KitType30>(0, c.flags); break;
    }
    EXPECT_EQ(text(result), c.expect) << c.what;
  }
}

TEST(GroundWorldStep, TerminalRouteChecksCustodyAndManagerBeforeTheHead) {
  struct Case {
    const char* what;
    GroundCustodyKind custody;
    bool refused;
    std::string expect;
  };
  // Both rows end in the same text, so the error alone does not show how far the step got; the
  // unchanged surface timer does.
  const Case cases[] = {
      {"capture custody", GroundCustodyKind::CaptureCustody, false, "Allocation"},
      {"failing manager check", GroundCustodyKind::NoCustody, true, "Allocation"},
  };
  for (const Case& c : cases) {
    Stepping s(38);
    s.context.lent_world.tag = NativeGroundLentWorld::WITHOUT_PLAYING;
    s.context.custody = c.custody;
    if (c.refused) s.kit.state().refused_ids.insert(ID);
    const std::uint32_t timer = *s.w.actor().surface_timer.known_value();
    EXPECT_EQ(text(s.run<testkit::KitType38>(0, 0)), c.expect) << c.what;
    EXPECT_EQ(*s.w.actor().surface_timer.known_value(), timer) << c.what;  // the head did not run
  }
}

TEST(GroundWorldStep, KeepBasisFlagLeavesTheStoredBasis) {
  for (const bool keep : {false, true}) {
    Stepping s;
    const hover::HoverBasis stored = *s.w.actor().body_basis;
    // The rebuilt bit starts unknown, so finding it known afterwards shows that the step assigned
    // it.
    s.w.actor().state_flags = {CommonDyingWorld::LIVING_STATE, 0xFFFFFFFF & ~BASIS_REBUILT_BIT};
    EXPECT_EQ(text(s.run<testkit::KitType30>(0, keep ? KEEP_BASIS_FLAG : 0)), "ok");
    // Checked in both directions: without the flag the basis must change, which also shows that
    // the fixture's basis is not already the rebuilt one.
    EXPECT_EQ(*s.w.actor().body_basis == stored, keep);
    EXPECT_EQ((s.w.actor().state_flags.known_mask & BASIS_REBUILT_BIT) != 0, !keep);
  }
}

}  // namespace qel_game::native_ground_actor::world::world_test
