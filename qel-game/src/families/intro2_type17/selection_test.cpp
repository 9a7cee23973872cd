/*
 * Checks the type-17 choice at three depths: the mapping from a draw to a row, the whole plan with
 * its nearby queries and attack timing, and the refusals made before the generator moves. The plan
 * tests build a Selection, which owns the metadata and entity list its context points into, and
 * hand that context to the planner. state_for works back from a wanted draw to a generator state,
 * so outcomes are exact, not statistical.
 */
#include "qel_game/families/intro2_type17/selection.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "testkit/intro2_type17_type.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::intro2_type17::selection {
namespace {

using gla::GuardLocationEntityRef;
using entity_collision_state::RetailRuntimeValue;
using Kind = Type17ImpactPlanError::Kind;

constexpr std::uint32_t ACTOR = 5;

// The kind decides who counts: 0x400 falls in PEOPLE_KIND_MASK and 1 in PLAYER_KIND_MASK, while
// the actor's own 8 is in neither, so it cannot pass for its own neighbour. Only `x` varies
// between entities, so the distance cases are one-dimensional.
GuardLocationEntityRef ref(std::uint32_t id, std::uint32_t kind, std::uint16_t x) {
  return {id,
          id == ACTOR ? 17u : 9u,
          {x, 0x100, 0x8000},
          {0x1, 0xFFFFFFFFu},
          RetailRuntimeValue<std::uint32_t>::known(kind),
          RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt)};
}

// A type-17 actor at x 0x8000 and whoever else stands in `others`.
struct Selection {
  // The context keeps a pointer to this member and into `list`, so a copied Selection would still
  // refer to the original's data.
  entity_collision_state::EntityTypeRuntimeMetadata metadata = testkit::intro2_type17_metadata();
  std::vector<GuardLocationEntityRef> list;
  Type17SelectionContext context;

  explicit Selection(std::vector<GuardLocationEntityRef> others, std::uint32_t tick = 0) {
    // The list is filled before the context is built, because growing the vector later may move
    // its elements and leave `actor` and `candidates` dangling.
    list.push_back(ref(ACTOR, 8, 0x8000));
    list.insert(list.end(), others.begin(), others.end());
    // The last hit and the current tick are equal, so the gap is zero and only the tick's own
    // threshold decides: 249 is no attack, 250 is.
    context = {.entity_type = 17,
               .active_model = 256,
               .metadata = &metadata,
               .actor = &list[0],
               .candidates = list,
               .tick = tick,
               .last_hit_tick = tick};
  }
};

// A generator state whose next draw scales to `d` of 0..total: the least
// draw r with (r × (total + 1)) >> 16 = d.
std::uint32_t state_for(std::uint32_t total, std::uint32_t d) {
  // Adding `total` before dividing rounds up. For total 8 and d 7, (458752 + 8) / 9 gives 50973,
  // and 50973 × 9 >> 16 is 7; one less, 50972, would scale to 6.
  const std::uint32_t r = (d * 65536 + total) / (total + 1);
  return testkit::world_random_state_before(r << 16);
}

TEST(Type17WeightedSelection, TheDrawPicksTheRowOfItsWeights) {
  // People, player and an attack: 0-3 Capture People, 4-6 and 7-14 Run Away, 15 Follow Beacons.
  for (std::uint32_t d = 0; d <= 15; ++d) {
    // The bounds are running sums of the weights 4, 3 and 8. Their sum, 15, is itself a possible
    // draw and is the one value left for Follow Beacons.
    const std::uint8_t expected = d < 4 ? 0 : d < 7 ? 1 : d < 15 ? 2 : 3;
    EXPECT_EQ(type17_weighted_row(true, true, true, d), expected) << d;
  }
  // Nobody near, under attack: 0-7 the second Run Away row, 8 Follow Beacons.
  for (std::uint32_t d = 0; d <= 8; ++d) EXPECT_EQ(type17_weighted_row(false, false, true, d), d < 8 ? 2 : 3) << d;
  EXPECT_EQ(type17_weighted_row(false, false, false, 0), 3);
}

TEST(Type17WeightedSelection, NearbyPeopleAndPlayerAndTheTickDecide) {
  const struct {
    const char* what;
    std::vector<GuardLocationEntityRef> others;
    std::uint32_t tick;
    std::uint32_t total;
    std::uint32_t d;
    std::uint32_t expected_class;
  } cases[] = {
      {"people, player, attack: 3", {ref(7, 0x400, 0x8100), ref(8, 1, 0x8200)}, 300, 15, 3, 9},
      {"people, player, attack: 4", {ref(7, 0x400, 0x8100), ref(8, 1, 0x8200)}, 300, 15, 4, 10},
      {"people, player, attack: 14", {ref(7, 0x400, 0x8100), ref(8, 1, 0x8200)}, 300, 15, 14, 10},
      {"people, player, attack: 15", {ref(7, 0x400, 0x8100), ref(8, 1, 0x8200)}, 300, 15, 15, 33},
      {"nobody near, tick 249", {}, 249, 0, 0, 33},
      {"nobody near, tick 250: 7", {}, 250, 8, 7, 10},
      {"nobody near, tick 250: 8", {}, 250, 8, 8, 33},
      {"people beyond the range", {ref(7, 0x400, 0x8000 + 2560)}, 0, 0, 0, 33},
      {"people one unit within it", {ref(7, 0x400, 0x8000 + 2559)}, 0, 4, 0, 9},
  };
  for (const auto& c : cases) {
    Selection s(c.others, c.tick);
    qel_formats::world_random::WorldRandom random{state_for(c.total, c.d)};
    qel_formats::world_random::WorldRandom stepped = random;
    const std::uint32_t draw = stepped.next() >> 16;
    const auto chosen = plan_type17_weighted_selection(s.context, random);
    ASSERT_TRUE(chosen) << c.what;
    // Both Run Away rows expect class 10, so draws 4 and 14 are told apart by row only in the test
    // above.
    EXPECT_EQ(chosen->program->class_id, c.expected_class) << c.what;
    EXPECT_EQ(chosen->follow_beacons, c.expected_class == 33) << c.what;
    EXPECT_EQ(chosen->draw, draw) << c.what;
    EXPECT_EQ(random.state, stepped.state) << c.what;  // one step
  }
}

TEST(Type17WeightedSelection, RefusalsComeBeforeTheDraw) {
  // In the model slot case, slot 3 becomes 0x0101 beside three slots of 0x0100; with the first
  // slot in the low bits, it heads the expected value.
  const struct {
    const char* what;
    void (*change)(Selection&);
    Type17ImpactPlanError expected;
  } cases[] = {
      {"another type", [](Selection& s) { s.context.entity_type = 16; }, {Kind::UnsupportedOwnerEntityType, 16}},
      {"no active model", [](Selection& s) { s.context.active_model.reset(); }, {Kind::UnsupportedActiveModel, 0}},
      {"a model slot", [](Selection& s) { s.metadata.model_slots[3] = 257; },
       {Kind::UnexpectedModelSlots, 0x0101010001000100ull}},
      {"no rows", [](Selection& s) { s.metadata.initializer->behavior_choices.clear(); }, {Kind::MissingInitializer}},
      {"another weight", [](Selection& s) { s.metadata.initializer->behavior_choices[2].weight = 9; },
       {Kind::UnexpectedBehaviorChoices}},
      {"rule reference", [](Selection& s) { s.metadata.initializer->raw_dword_at_0x11c = 2; },
       {Kind::UnexpectedBehaviorRuleRef, 2}},
      {"alternate class", [](Selection& s) { s.metadata.initializer->raw_dword_at_0x124 = 13; },
       {Kind::UnexpectedAlternateBehaviorClass, 13}},
      {"a person of unknown state",
       [](Selection& s) { s.list.push_back(ref(7, 0x400, 0x8100)); s.list.back().state_flags_raw.known_mask = 0; },
       {Kind::NearbySelection}},
  };
  for (const auto& c : cases) {
    Selection s({});
    c.change(s);
    // A change may push onto `list` and so reallocate it; both views are taken again so that they
    // see the current storage and length.
    s.context.candidates = s.list;
    s.context.actor = &s.list[0];
    qel_formats::world_random::WorldRandom random{77};
    const auto chosen = plan_type17_weighted_selection(s.context, random);
    ASSERT_FALSE(chosen) << c.what;
    EXPECT_EQ(chosen.error().kind, c.expected.kind) << c.what;
    EXPECT_EQ(chosen.error().actual, c.expected.actual) << c.what;
    EXPECT_EQ(random.state, 77u) << c.what;
  }
}

}  // namespace
}  // namespace qel_game::intro2_type17::selection
