/*
 * Checks the terrain task in two stages: the tick advances the task's clock and turns the actor's
 * state word, its model extents and the effects generator into a plan, and the apply step then
 * carries that plan out. Every test starts from a Spreader, an actor taken through a full birth
 * and then given a chosen state. Cells come back through a list, to which a burst adds nothing.
 * Refusals are plan kinds too, not errors.
 */
#include "qel_game/families/intro2_type26_defecate_morbex/tertiary.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/intro2_type26_defecate_morbex/profile.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/ground_family_world.hpp"

namespace qel_game::intro2_type26_defecate_morbex::tertiary_test {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using K = TertiaryPlanKind;

constexpr std::uint32_t ID = 3;
constexpr std::uint32_t FRAME_MICROS = 20000;
// Wins over DETAILED: with both set the plan is still Suppressed and nothing is drawn.
constexpr std::uint32_t SUPPRESSED = 1u << 12;
// The two slot bits together pick the model extent a burst uses; with both set it is index 3, the
// last of the four.
constexpr std::uint32_t SLOT_HIGH = 1u << 13;
constexpr std::uint32_t SLOT_LOW = 1u << 14;
constexpr std::uint32_t DETAILED = 1u << 25;
// Ends up in the burst as suppress_impact_damage, yet must be known even when the plan would be a
// direct write.
constexpr std::uint32_t NO_IMPACT = 1u << 31;
constexpr std::uint32_t PLAN_BITS = SUPPRESSED | SLOT_HIGH | SLOT_LOW | DETAILED | NO_IMPACT;
constexpr std::uint16_t EXTENT = 300;

// The generator state two steps before one whose next step leaves `upper`
// in its upper 16 bits: a birth draws its walking speed, then its behaviour.
qel_formats::world_random::WorldRandom drawing_after_one(std::uint16_t upper) {
  // Inverse of the generator's multiplier 214013 modulo 2^32: subtracting the increment 2531011
  // and multiplying by this undoes one step, which leaves room for the speed draw.
  constexpr std::uint32_t INVERSE_MULTIPLIER = 0xB9B33155u;
  return {(testkit::drawing(upper).state - 2531011u) * INVERSE_MULTIPLIER};
}

// A type-26 actor born into Defecate Morbex at (100, 100) units, its plan
// bits known and its state word `state` there.
struct Spreader {
  testkit::GroundFamilyWorld w;
  world_fx::WorldFx fx;
  entity::Entity actor;

  explicit Spreader(std::uint32_t state = 0) : actor(w.prepared(ID, TYPE26, 4)) {
    // 0xFFFF lands on the last row of the choices whether or not furniture is near (6 of 0 to 6,
    // or 8 of 0 to 8), so the birth gives Defecate Morbex. The check below is an EXPECT because an
    // ASSERT returns from its function, which a constructor does not allow.
    w.random = drawing_after_one(0xFFFF);
    const auto receipt = publish_authored_type26(w.input(actor), w.random);
    EXPECT_TRUE(receipt && receipt->program->class_id == entity_behavior::behavior_class::DEFECATE_MORBEX);
    actor.state_flags.known_mask |= PLAN_BITS;
    actor.state_flags.value = (actor.state_flags.value & ~PLAN_BITS) | state;
    actor.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    actor.physical_body_matrix = 0;
  }
  Intro2Type26TertiaryPlan tick(const ModelExtents& extents, std::uint32_t micros = FRAME_MICROS) {
    return tick_intro2_type26_defecate_morbex_tertiary(actor, extents, micros, fx);
  }
  // Needs the terrain task still in the Tertiary slot; once that slot is cleared there is no state
  // to read.
  std::uint32_t clock() const {
    const auto* state = actor.actor_tasks.state_in_slot(ActorTaskSlot::Tertiary);
    return state->get_if<ActorTaskRuntimeFamily::DefecateMorbexTerrain>()->elapsed_ms;
  }
};

constexpr ModelExtents ALL_SLOTS{EXTENT, EXTENT, EXTENT, EXTENT};

// Counts draws by replaying the generator from `from` until it meets `to`. It can report 0 to 3;
// 99 stands for anything else and matches no expected count.
std::uint32_t steps_taken(std::uint32_t from, std::uint32_t to) {
  qel_formats::world_random::WorldRandom r{from};
  for (std::uint32_t n = 0; n < 4; ++n) {
    if (r.state == to) return n;
    r.next();
  }
  return 99;
}

}  // namespace

TEST(Type26Tertiary, PlansByTheActorsStateWord) {
  struct Case {
    const char* what;
    std::uint32_t state;
    std::optional<std::uint16_t> draw;  // the burst's chance, when the plan draws one
    ModelExtents extents;
    K kind;
    std::uint32_t draws;
  };
  // Draws 4999 and 5000 stand on either side of the burst's limit for a 20 ms frame. The case with
  // slot 3 empty still costs one draw, so the chance is drawn before a missing extent ends the
  // plan.
  const Case CASES[] = {
      {"suppressed, direct", SUPPRESSED, std::nullopt, ALL_SLOTS, K::Suppressed, 0},
      {"suppressed, detailed", SUPPRESSED | DETAILED, std::nullopt, ALL_SLOTS, K::Suppressed, 0},
      {"direct: a cell", 0, std::nullopt, ALL_SLOTS, K::InfectionWrite, 2},
      {"detailed, r 4999 at 20 ms: a burst", DETAILED, 4999, ALL_SLOTS, K::EmissionBurst, 1},
      {"detailed, r 5000 at 20 ms: nothing", DETAILED, 5000, ALL_SLOTS, K::NoEmission, 1},
      {"detailed, slot 3 empty", DETAILED | SLOT_LOW | SLOT_HIGH, 0, {EXTENT, EXTENT, EXTENT, std::nullopt},
       K::NoExtent, 1},
      {"detailed, only slot 3", DETAILED | SLOT_LOW | SLOT_HIGH, 0, {std::nullopt, std::nullopt, std::nullopt, EXTENT},
       K::EmissionBurst, 1},
  };
  for (const Case& c : CASES) {
    Spreader s(c.state);
    if (c.draw) s.fx.random = testkit::drawing(*c.draw);
    const std::uint32_t before = s.fx.random.state;
    const Intro2Type26TertiaryPlan plan = s.tick(c.extents);
    EXPECT_EQ(plan.kind, c.kind) << c.what;
    EXPECT_EQ(steps_taken(before, s.fx.random.state), c.draws) << c.what;
    // The clock moves by the whole frame in every case, even when the plan is suppressed or has no
    // extent.
    EXPECT_EQ(s.clock(), 20u) << c.what;
    EXPECT_FALSE(plan.expired) << c.what;
    std::vector<infection_listeners::InfectionCellWrite> writes;
    apply_intro2_type26_tertiary_plan(s.fx, writes, plan);
    EXPECT_EQ(writes.size(), c.kind == K::InfectionWrite ? 1u : 0u) << c.what;
  }
}

TEST(Type26Tertiary, ADirectWriteInfectsTheActorsCellOrANeighbourOfIt) {
  Spreader s;
  const std::uint64_t raw = s.actor.position_raw();
  // The position packs 16-bit raw coordinates, x lowest, then y, then z. The upper byte of each is
  // its cell, hence the shifts 8 and 32 + 8.
  const auto own_x = static_cast<std::uint8_t>(raw >> 8);
  const auto own_z = static_cast<std::uint8_t>(raw >> 40);
  bool beside = false;
  for (int frame = 0; frame < 200; ++frame) {
    const Intro2Type26TertiaryPlan plan = s.tick(ALL_SLOTS);
    ASSERT_EQ(plan.kind, K::InfectionWrite);
    const auto x = static_cast<std::uint8_t>(plan.write.x_raw >> 8);
    const auto z = static_cast<std::uint8_t>(plan.write.z_raw >> 8);
    EXPECT_LE(std::abs(x - own_x), 1) << frame;
    EXPECT_LE(std::abs(z - own_z), 1) << frame;
    EXPECT_EQ(plan.write.cell, infection_listeners::cell_key(x, z)) << frame;
    EXPECT_EQ(plan.write.infected, 1) << frame;
    beside = beside || x != own_x || z != own_z;
  }
  EXPECT_TRUE(beside) << "the jitter reaches the neighbours";
}

TEST(Type26Tertiary, ABurstLeavesFromOneExtentBehindTheBody) {
  Spreader s(DETAILED | NO_IMPACT);
  s.fx.random = testkit::drawing(0);
  const Intro2Type26TertiaryPlan plan = s.tick(ALL_SLOTS);
  ASSERT_EQ(plan.kind, K::EmissionBurst);
  const std::uint64_t raw = s.actor.position_raw();
  const auto forward = s.actor.body_basis->forward;
  // Forward is a fixed-point fraction of 2^31, so its product with the extent needs 64 bits. The
  // shift rounds down: a component of 0x7FFFFFFF gives 299, not 300. The difference wraps in 16
  // bits, as the raw coordinates do.
  const auto behind = [&](int axis, int shift) {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(raw >> shift) -
                                      static_cast<std::uint16_t>((std::int64_t{EXTENT} * forward[axis]) >> 31));
  };
  EXPECT_EQ(plan.burst.position_raw[0], behind(0, 0));
  EXPECT_EQ(plan.burst.position_raw[1], static_cast<std::uint16_t>(behind(1, 16) + 100));
  EXPECT_EQ(plan.burst.position_raw[2], behind(2, 32));
  EXPECT_EQ(plan.burst.owner_entity_handle, ID);
  EXPECT_TRUE(plan.burst.suppress_impact_damage);
  std::vector<infection_listeners::InfectionCellWrite> writes;
  apply_intro2_type26_tertiary_plan(s.fx, writes, plan);
  EXPECT_TRUE(writes.empty());
}

TEST(Type26Tertiary, RefusesWhatItCannotPlanFrom) {
  struct Case {
    const char* what;
    void (*spoil)(entity::Entity&);
    K kind;
  };
  const Case CASES[] = {
      {"no-impact bit unknown", [](entity::Entity& e) { e.state_flags.known_mask &= ~NO_IMPACT; }, K::StateBits},
      {"burst with the basis pending",
       [](entity::Entity& e) {
         e.state_flags.value |= DETAILED;
         e.physical_body_matrix = 1;
       },
       K::PhysicalBasis},
      {"no Tertiary task",
       [](entity::Entity& e) { e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary); },
       K::NotTertiaryGraph},
      {"a model of another type", [](entity::Entity& e) { e.model_slots[2] = 256; }, K::NotTertiaryGraph},
  };
  for (const Case& c : CASES) {
    Spreader s;
    c.spoil(s.actor);
    EXPECT_EQ(s.tick(ALL_SLOTS).kind, c.kind) << c.what;
  }
}

TEST(Type26Tertiary, ReportsTheTaskOutlivingItsDurationWithoutStopping) {
  Spreader s;
  // The birth gives the terrain task 67 ms.
  EXPECT_FALSE(s.tick(ALL_SLOTS, 67000).expired);
  // Expiry is strict: 67 ms is still within the duration, and one more millisecond makes 68 and
  // sets the flag, while a cell is planned as before.
  const Intro2Type26TertiaryPlan later = s.tick(ALL_SLOTS, 1000);
  EXPECT_TRUE(later.expired);
  EXPECT_EQ(later.kind, K::InfectionWrite);
  EXPECT_EQ(s.clock(), 68u);
}

}  // namespace qel_game::intro2_type26_defecate_morbex::tertiary_test
