/*
 * Checks a flyer's choice of behaviour, its reselection, the publication of a graph and the
 * restart of its flight runtime, with the generator as the main witness. Where draws matter, a
 * test copies the world's generator, steps the copy by the expected number of draws and compares
 * the two states after the call, so one draw too many or too few fails. The refusal tests that go
 * through a flyer compare it with a copy taken before the call. `Born` supplies the flyer, its
 * body and the world whose generator and type records the calls use.
 */
#include "qel_game/families/intro2_flyers/selection.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_game/families/intro2_flyers/graphs.hpp"
#include "testkit/flyer_birth_world.hpp"

namespace qel_game::intro2_flyers::selection_test {

using entity::Entity;
using entity_behavior::BehaviorChoice;
using testkit::FlyerBirthWorld;

// The generator state whose next step gives `next`.
std::uint32_t state_before(std::uint32_t next) {
  // An odd number squared is 1 modulo 8, so 214013 is its own inverse in the lowest 3 bits. A
  // round doubles the correct bits: 6, 12, 24, 48, so five rounds more than cover the 32 bits.
  std::uint32_t inverse = 214013u;  // Newton's iteration for the inverse modulo 2^32
  for (int i = 0; i < 5; ++i) inverse *= 2u - 214013u * inverse;
  // Undoes the step state * 214013 + 2531011 modulo 2^32, so the increment has to come off before
  // the multiplication.
  return (next - 2531011u) * inverse;
}

TEST(FlyerChoice, TheDrawClampsTheTotalForItsThresholdOnly) {
  struct Case {
    const char* name;
    std::vector<BehaviorChoice> choices;
    std::uint32_t drawn;  // the upper half of the drawn state
    std::int32_t kind2_factor;
    std::expected<std::size_t, FlyerChoiceRefusal> chosen;
  };
  using enum FlyerChoiceRefusal;
  // One entry over the limit of eight. It serves the table and, below, the check that the refusal
  // comes before the draw.
  const std::vector<BehaviorChoice> nine(9, BehaviorChoice{1, 1, 7});
  const Case cases[] = {
      {"the lowest draw takes the first entry", {{1, 1, 7}, {1, 1, 5}}, 0, 0, 0},
      {"the highest draw takes the last", {{1, 1, 7}, {1, 1, 5}}, 0xFFFF, 0, 1},
      {"a total above 32767 is clamped: the first entry's 40000 always passes", {{1, 40000, 7}, {1, 1, 5}}, 0xFFFF, 0,
       0},
      {"kinds 5 to 13 count their weight", {{13, 1, 7}, {5, 1, 5}}, 0xFFFF, 0, 1},
      {"a kind-2 entry after a recent hit counts", {{2, 1, 10}}, 0, 1, 0},
      {"without a recent hit it weighs nothing", {{2, 1, 10}}, 0, 0, std::unexpected(NothingChosen)},
      {"nine entries", nine, 0, 0, std::unexpected(TooManyChoices)},
      {"a kind-3 entry", {{1, 1, 7}, {3, 1, 5}}, 0, 0, std::unexpected(UnknownKind)},
      {"a class above 255", {{1, 1, 256}}, 0, 0, std::unexpected(UnknownClass)},
  };
  for (const Case& c : cases) {
    // The low half of the wanted state is zero, so `drawn` alone fixes the draw: 0xFFFF makes the
    // choice's single step land on 0xFFFF0000.
    qel_formats::world_random::WorldRandom random{state_before(c.drawn << 16)};
    const auto chosen = choose_flyer_class(c.choices, c.kind2_factor, random);
    // This has to stop the test, because the branches below read the expected value or error on
    // the strength of the actual result having one.
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value()) << c.name;
    if (chosen) {
      EXPECT_EQ(chosen->choice_index, *c.chosen) << c.name;
      EXPECT_EQ(chosen->program->class_id, c.choices[*c.chosen].behavior_class_id) << c.name;
    } else {
      EXPECT_EQ(chosen.error(), c.chosen.error()) << c.name;
    }
  }
  qel_formats::world_random::WorldRandom untouched{99};
  EXPECT_FALSE(choose_flyer_class(nine, 0, untouched));
  EXPECT_EQ(untouched.state, 99u) << "a refused list draws nothing";
}

// Two limits meet here. The hit must be less than 250 ticks old: 1000 - 751 = 249 counts, 1000 -
// 750 = 250 does not. The current tick must also have reached 250: tick 249 after a hit at 240
// gives 0 although only 9 ticks passed, while tick 250 after a hit at 1 gives 1.
TEST(FlyerChoice, AKind2ChoiceCountsForTicksAfterAHitOnlyFromTick250On) {
  struct Case {
    std::uint32_t now, hit;
    std::int32_t factor;
  };
  const Case cases[] = {{1000, 900, 1}, {1000, 700, 0}, {1000, 751, 1}, {1000, 750, 0}, {200, 100, 0}, {250, 1, 1},
                        {249, 240, 0}};
  for (const Case& c : cases) EXPECT_EQ(flyer_recent_hit_factor(c.now, c.hit), c.factor) << c.now << " " << c.hit;
}

struct Born {
  FlyerBirthWorld world;
  Entity flyer;
  FlyerBody body;
  // The birth works on `flyer` in place and returns the body, which the tests then pass beside the
  // flyer. A failed birth throws the error's name, so no test goes on with an unfinished flyer.
  explicit Born(std::uint32_t type, FlyerBirthWorld w = FlyerBirthWorld()) : world(std::move(w)), flyer(FlyerBirthWorld::blank(type, 5)) {
    auto born = world.born(flyer);
    if (!born) throw std::runtime_error(std::string(debug_name(born.error())));
    body = born->body;
  }
  // The reference points into this object's own world, so it must not outlive the `Born`.
  const ecs::EntityTypeRuntimeMetadata& metadata() const { return world.store.type_metadata[flyer.entity_type]; }
};

TEST(FlyerReselection, RefusalsAndTheExcuseComeBeforeAnyDraw) {
  using enum FlyerReselectionBlock;
  struct Case {
    const char* name;
    std::function<void(Entity&)> change;
    FlyerReselection result;
  };
  // Bit 12 is 0x1000 and bit 14 is 0x4000. Taking bit 14 alone out of the known mask is enough for
  // StateUnavailable. The held flyer gives neither a reselection nor a block, which sets the
  // excuse apart from the refusals.
  const Case cases[] = {
      {"bits 12 and 14 not known", [](Entity& e) { e.state_flags.known_mask &= ~0x4000u; }, {false, StateUnavailable}},
      {"held by a relation", [](Entity& e) { e.state_flags.value |= 0x1000; }, {false, std::nullopt}},
      {"dying", [](Entity& e) { e.state_flags.value |= 0x4000; }, {false, AlternateBehaviorUnsupported}},
      {"a context of another behaviour",
       [](Entity& e) {
         e.behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
             entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(
                 *entity_behavior::behavior_program(entity_behavior::behavior_class::WANDER_NEAR_LOCATION)));
       },
       {false, MetadataMismatch}},
  };
  for (const Case& c : cases) {
    Born b(15);
    c.change(b.flyer);
    // Copied after the case's own change, so that a difference can only come from reselect_flyer.
    const Entity before = b.flyer;
    const std::uint32_t state = b.world.random.state;
    EXPECT_EQ(reselect_flyer(b.flyer, b.body, b.metadata(), 1000, b.world.random), c.result) << c.name;
    EXPECT_EQ(b.flyer, before) << c.name;
    EXPECT_EQ(b.world.random.state, state) << c.name;
  }
}

TEST(FlyerReselection, AChosenBehaviourIsPublishedWithThreeDraws) {
  Born b(15);
  // The new graph may be of the same kind as the old one, so authenticating it would not prove a
  // publication. A different task id in the Primary slot does.
  const auto old_primary = b.flyer.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
  qel_formats::world_random::WorldRandom expected = b.world.random;
  for (int i = 0; i < 3; ++i) expected.next();
  EXPECT_EQ(reselect_flyer(b.flyer, b.body, b.metadata(), 1000, b.world.random), (FlyerReselection{true, std::nullopt}));
  EXPECT_EQ(b.world.random.state, expected.state) << "the choice, then the search and the retarget tasks";
  EXPECT_TRUE(intro2_flyer_acquiring_graph_authenticates(b.flyer, &b.body));
  EXPECT_NE(b.flyer.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary), old_primary);
  // `expected` stands at the third draw. Its top byte, 0 to 255, plus 100 gives a target word from
  // 100 to 355.
  EXPECT_EQ(b.body.sub_g->target_word, static_cast<std::int32_t>(expected.state >> 24) + 100);
}

TEST(FlyerReselection, NineChoicesCannotBeReselected) {
  testkit::CollisionSpec blueprint = testkit::flyer_collision_type(15);
  blueprint.trailer.assign(9, {1, 1, 7});
  Born b(15, FlyerBirthWorld());
  // Only the type record handed to the reselection has nine entries. The flyer is born in an
  // ordinary world, since a birth makes the same choice and would refuse the list itself. The
  // refused choice surfaces as a Publication block.
  const FlyerBirthWorld nine({{15, blueprint}});
  EXPECT_EQ(reselect_flyer(b.flyer, b.body, nine.store.type_metadata[15], 1000, b.world.random),
            (FlyerReselection{false, FlyerReselectionBlock::Publication}));
}

// A craft whose flight block is in no state to be renewed is refused before
// its behaviour changes, so that it keeps flying the graph it has.
TEST(FlyerPublication, ACraftOfAnUnrenewableFlightBlockKeepsItsGraph) {
  Born b(PLAYER_CRAFT_TYPE);
  ASSERT_TRUE(b.body.craft);
  const std::uint32_t timer = b.body.craft->timer_ms;
  EXPECT_GE(timer, 3000u);
  EXPECT_LE(timer, 3298u);
  b.body.craft->tag = 2;
  const Entity before = b.flyer;
  const FlyerBody body_before = b.body;
  // Refers to the flyer's own context, but FlyerSelection holds its context by value, so both
  // calls below start from a copy.
  const auto& current = **b.flyer.behavior_context.known_value();
  namespace bc = entity_behavior::behavior_class;
  // The same flight block is refused under a different error for each class: TaskSetupMismatch for
  // the attack, MetadataMismatch for the aimless one. The flyer and its body are compared after
  // both.
  EXPECT_EQ(publish_flyer_selection(b.flyer, b.body, b.metadata(), {current, bc::SEARCH_AND_ATTACK_TARGET},
                                    b.world.random)
                .error(),
            Intro2FlyerPublicationError::TaskSetupMismatch);
  EXPECT_EQ(publish_flyer_selection(b.flyer, b.body, b.metadata(), {current, bc::MOVE_ABOUT_AIMLESSLY}, b.world.random)
                .error(),
            Intro2FlyerPublicationError::MetadataMismatch);
  EXPECT_EQ(b.flyer, before);
  EXPECT_EQ(b.body, body_before);
  EXPECT_TRUE(intro2_flyer_acquiring_graph_authenticates(b.flyer, &b.body));
}

TEST(FlyerPublication, TheCraftTimerRunsFrom3000To3298Milliseconds) {
  EXPECT_EQ(flyer_craft_timer_ms(0), 3000u);
  // Only the top byte of the draw counts: with 24 low bits set the timer is still 3000, and the
  // top byte 0xFF gives the highest value.
  EXPECT_EQ(flyer_craft_timer_ms(0x00FFFFFFu), 3000u);
  EXPECT_EQ(flyer_craft_timer_ms(0xFF000000u), 3298u);
}

TEST(FlyerComponentResets, AFlyerDrawsTwiceAndTheCraftFourTimes) {
  struct Case {
    const char* name;
    std::uint32_t type;
    std::function<void(FlyerBody&)> change;
    std::optional<FlyerResetBlock> result;
    int draws;
  };
  using enum FlyerResetBlock;
  const Case cases[] = {
      {"a type-87 flyer", 87, [](FlyerBody&) {}, std::nullopt, 2},
      {"the craft", PLAYER_CRAFT_TYPE, [](FlyerBody&) {}, std::nullopt, 4},
      {"the craft of an unrenewable block", PLAYER_CRAFT_TYPE, [](FlyerBody& b) { b.craft->tag = 2; }, StateUnavailable,
       1},
      {"no flight runtime", 15, [](FlyerBody& b) { b.sub_g.reset(); }, StateUnavailable, 0},
  };
  for (const Case& c : cases) {
    Born b(c.type);
    c.change(b.body);
    // Puts in values the reset must overwrite, so that the checks of tag 0 and of the target word
    // cannot pass on what the birth left. The case without a flight runtime stays without one.
    b.body.sub_g = b.body.sub_g ? std::optional(FlyerSubGState{.tag = 3, .target_word = -1}) : std::nullopt;
    qel_formats::world_random::WorldRandom expected = b.world.random;
    std::vector<std::uint32_t> states;
    // The single draws are kept because the checks below pick out the one behind each field.
    for (int i = 0; i < c.draws; ++i) states.push_back(expected.next());
    EXPECT_EQ(apply_ade0_component_resets(b.flyer, b.body, b.metadata(), b.world.random), c.result) << c.name;
    EXPECT_EQ(b.world.random.state, expected.state) << c.name;
    // A refused case drew at most once, so `states` is too short for the indices used below.
    if (c.result) continue;
    // The flight target: the second draw's top byte (the craft's third)
    // above the table's base speed; the craft's timer from its last.
    const bool craft = c.type == PLAYER_CRAFT_TYPE;
    EXPECT_EQ(b.body.sub_g->tag, 0u) << c.name;
    EXPECT_EQ(b.body.sub_g->target_word, static_cast<std::int32_t>(states[craft ? 2 : 1] >> 24) + (craft ? 0 : 100))
        << c.name;
    if (craft) {
      EXPECT_EQ(b.body.craft->timer_ms, flyer_craft_timer_ms(states[3])) << c.name;
      EXPECT_GE(b.body.craft->timer_ms, 3000u);
      EXPECT_LE(b.body.craft->timer_ms, 3298u);
    }
  }
  Born other(15);
  EXPECT_EQ(apply_ade0_component_resets(other.flyer, other.body, other.world.store.type_metadata[87], other.world.random),
            FlyerResetBlock::MetadataMismatch)
      << "another type's record";
}

}  // namespace qel_game::intro2_flyers::selection_test
