/*
 * Drives apply_type47_impact_c690_live against a gunner from the level-one fixture and compares
 * both the returned outcome and the live entity. Each case builds a fresh HitWorld, alters the
 * gunner, its type record or the generator state, and then calls hit(). The cases cover which
 * behaviour a draw picks, when the last-hit tick is written, the switch of a dying gunner, and
 * what a refusal must leave unchanged.
 */
#include "qel_game/families/ordinary_type47/impact.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/ordinary_type47/test_gunner.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::ordinary_type47::impact_test {
namespace {

namespace ecs = entity_collision_state;
namespace eb = entity_behavior;
using entity::Entity;
using OKind = Type47ImpactLiveOutcome::Kind;
using EKind = Type47ImpactLiveError::Kind;
using Plan = Type47ImpactPlanError;

constexpr std::uint32_t GUNNER = 7;
// Differs from 0 and 1, the ticks the tests start from, so equality with it proves that the call
// wrote the record.
constexpr std::uint32_t STAMP = 0xABCD;

// The first world's gunner at spawn 12, born in Guard Location.
struct HitWorld : test_gunner::LevelOneGunnerWorld {
  HitWorld() : LevelOneGunnerWorld(GUNNER) {}
  Entity& gunner() { return *store.find_entity(GUNNER); }
  // Dereferences the known value, the optional and the program without checks, so call it only
  // while a behaviour is installed. The refusal test compares behavior_context directly instead.
  std::uint32_t class_now() { return (*gunner().behavior_context.known_value())->descriptor.program()->class_id; }
  auto hit(bool particle_callback = false) {
    return apply_type47_impact_c690_live(store, GUNNER, fx, STAMP, particle_callback);
  }
};

// The cases sit on both sides of the threshold: 0xE6670000 already gives Wander Near, while
// 0xE666FFFF, one lower, still gives Guard Location. As 0xE667 is 58983 of 65536, guard takes
// about nine draws in ten.
TEST(Type47ImpactC690, TheDrawRepublishesWanderNearFromItsMarkElseGuardLocation) {
  struct Case {
    std::uint32_t drawn;
    OKind kind;
    std::uint32_t class_id;
  };
  for (const Case c : {Case{0xE6670000, OKind::WanderPublished, 6}, Case{0xFFFFFFFF, OKind::WanderPublished, 6},
                       Case{0xE666FFFF, OKind::GuardPublished, 32}, Case{0, OKind::GuardPublished, 32}}) {
    HitWorld w;
    // Winds the generator back one step, so that the decision's own draw is exactly c.drawn.
    w.fx.random.state = testkit::world_random_state_before(c.drawn);
    const auto out = w.hit();
    ASSERT_TRUE(out) << std::hex << c.drawn << " " << debug_text(out.error());
    EXPECT_EQ(out->kind, c.kind) << std::hex << c.drawn;
    EXPECT_EQ(out->class_id, c.class_id);
    EXPECT_EQ(out->choice_index, c.class_id == 6 ? 1u : 0u);
    EXPECT_EQ(out->random_word, c.drawn >> 16);
    EXPECT_TRUE(out->initializer);
    EXPECT_EQ(w.class_now(), c.class_id);
    EXPECT_EQ(w.gunner().checked_hit.last_hit_tick, STAMP);
  }
}

TEST(Type47ImpactC690, AParticleWithItsOwnCallbackLeavesTheLastHitAlone) {
  HitWorld w;
  w.gunner().checked_hit.last_hit_tick = 1;
  ASSERT_TRUE(w.hit(true));
  EXPECT_EQ(w.gunner().checked_hit.last_hit_tick, 1u);
}

TEST(Type47ImpactC690, ADyingGunnerTurnsToItsCommonDyingAndThenHasNoImpactRoutine) {
  HitWorld w;
  // Only the value is set. The known mask must already cover this bit, or the call would refuse
  // with StateFlagsUnresolved, as the last refusal case shows.
  w.gunner().state_flags.value |= 0x4000;
  const auto out = w.hit();
  ASSERT_TRUE(out) << debug_text(out.error());
  ASSERT_EQ(out->kind, OKind::Class12Published);
  ASSERT_TRUE(out->publication);
  EXPECT_EQ(out->publication->owner.entity_id, GUNNER);
  EXPECT_EQ(w.class_now(), 12u);
  // The common dying's style carries no impact routine: the next hit only
  // records itself.
  w.gunner().checked_hit.last_hit_tick = 0;
  // An absent routine must not consume a draw, since that would shift whatever is drawn next from
  // this generator.
  const std::uint32_t random_before = w.fx.random.state;
  const auto again = w.hit();
  ASSERT_TRUE(again) << debug_text(again.error());
  EXPECT_EQ(again->kind, OKind::CallbackAbsent);
  EXPECT_EQ(w.gunner().checked_hit.last_hit_tick, STAMP);
  EXPECT_EQ(w.fx.random.state, random_before);
}

TEST(Type47ImpactC690, EachRefusalNamesWhatItFoundAndLeavesTheBehaviour) {
  struct Case {
    const char* name;
    void (*spoil)(HitWorld&);
    EKind kind;
    Plan plan;
    std::uint64_t value;
    // Whether the refusal comes after the last-hit write. Cohort and context refusals come before
    // it, Plan refusals after it.
    bool stamped;
  };
  const Case cases[] = {
      {"no cohort", [](HitWorld& w) { w.gunner().authored_spawn_index = 4; }, EKind::AllocationCohortUnavailable, {}, 0,
       false},
      {"no context", [](HitWorld& w) { w.gunner().behavior_context = decltype(w.gunner().behavior_context)::known(std::nullopt); },
       EKind::CurrentBehaviorContextAbsent, {}, 0, false},
      {"unknown context", [](HitWorld& w) { w.gunner().behavior_context = {}; }, EKind::CurrentBehaviorContextUnresolved,
       {}, 0, false},
      {"another choice list",
       [](HitWorld& w) { w.store.type_metadata[47].initializer->behavior_choices.pop_back(); }, EKind::Plan,
       Plan::UnexpectedBehaviorChoices, 0, true},
      {"another alternate class", [](HitWorld& w) { w.store.type_metadata[47].initializer->raw_dword_at_0x124 = 63; },
       EKind::Plan, Plan::UnexpectedAlternateClass, 63, true},
      {"no initializer", [](HitWorld& w) { w.store.type_metadata[47].initializer.reset(); }, EKind::Plan,
       Plan::MissingInitializer, 0, true},
      {"dying bit unknown", [](HitWorld& w) { w.gunner().state_flags.known_mask &= ~0x4000u; }, EKind::Plan,
       Plan::StateFlagsUnresolved, 0, true},
  };
  for (const Case& c : cases) {
    HitWorld w;
    c.spoil(w);
    // Taken after the spoiling, so the comparison below detects changes made by the call and not
    // by the case itself.
    const auto context_before = w.gunner().behavior_context;
    const std::uint32_t random_before = w.fx.random.state;
    const auto out = w.hit();
    ASSERT_FALSE(out) << c.name << ": " << debug_text(*out);
    EXPECT_EQ(out.error().kind, c.kind) << c.name << ": " << debug_text(out.error());
    if (c.kind == EKind::Plan) {
      EXPECT_EQ(out.error().plan, c.plan) << c.name;
      EXPECT_EQ(out.error().value, c.value) << c.name;
    }
    EXPECT_EQ(w.gunner().behavior_context, context_before) << c.name;
    EXPECT_EQ(w.fx.random.state, random_before) << c.name;
    EXPECT_EQ(w.gunner().checked_hit.last_hit_tick, c.stamped ? STAMP : 0u) << c.name << ": the hit is recorded first";
  }
  HitWorld w;
  // No entity has id 99, which counts as a successful NotApplicable and not as an error.
  const auto gone = apply_type47_impact_c690_live(w.store, 99, w.fx, STAMP, false);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->kind, OKind::NotApplicable);
}

}  // namespace
}  // namespace qel_game::ordinary_type47::impact_test
