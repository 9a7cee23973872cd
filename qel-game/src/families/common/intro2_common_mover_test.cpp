/*
 * Runs whole frames of the common mover on a prepared walker and checks what each kind of ending
 * leaves behind, then checks the draining of an actor's sound queue. The frame order the tests
 * rely on is the target prelude, then Sub-D, then the tail with the lift and the drive. A refusal
 * found before the first step changes nothing in the actor, while a failure inside the frame keeps
 * what earlier steps wrote. The outcome is a variant, so each test first checks which alternative
 * it holds before reading it.
 */
#include "qel_game/families/common/intro2_common_mover.hpp"

#include <gtest/gtest.h>

#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/kl_walker.hpp"

namespace qel_game::intro2_common_mover::intro2_common_mover_test {

using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;
using qel_formats::world_random::WorldRandom;

using testkit::present;
using Walker = testkit::KlWalker;

TEST(RunIntro2CommonMover, MovesTheActorTowardItsTargetAndTurnsItsHead) {
  Walker w;
  WorldRandom random{9};
  const auto outcome = run_intro2_common_mover(w.entity, w.context(), random);
  // The index is printed on failure because it tells which other outcome came back.
  ASSERT_TRUE(std::holds_alternative<outcome::Completed>(outcome)) << outcome.index();
  EXPECT_TRUE(std::get<outcome::Completed>(outcome).completed);
  // Heading 0 faces +x, where the target lies: the drive pushed that way.
  EXPECT_GT(w.entity.velocity[0], 0.0f);
  // The prelude copies the target's position into Sub-L's input, so this equality shows that the
  // prelude ran.
  EXPECT_EQ(w.components.sub_l_target_raw, w.target.target_position_raw);
  EXPECT_EQ(random.state, 9u);  // no detour, no draw

  // The same frame twice from the same start gives the same actor.
  Walker again;
  WorldRandom random_again{9};
  (void)run_intro2_common_mover(again.entity, again.context(), random_again);
  // Comparing the whole entity and all the components catches any state carried over between runs,
  // not only a difference in velocity.
  EXPECT_EQ(again.entity, w.entity);
  EXPECT_EQ(again.components, w.components);
}

TEST(RunIntro2CommonMover, AFrameWithoutATargetRunsItsComponentsAndItsTail) {
  Walker w;
  // Marker values that a prelude would overwrite; finding them unchanged afterwards proves that it
  // did not run.
  w.components.sub_l_target_raw = {1, 2, 3};
  Intro2CommonMoverContext context = w.context();
  context.target = nullptr;
  WorldRandom random{9};
  const auto outcome = run_intro2_common_mover(w.entity, context, random);
  ASSERT_TRUE(std::holds_alternative<outcome::Completed>(outcome)) << outcome.index();
  EXPECT_TRUE(std::get<outcome::Completed>(outcome).completed);
  EXPECT_GT(w.entity.velocity[0], 0.0f) << "the drive ran";
  const std::array<std::int16_t, 3> untouched = {1, 2, 3};
  EXPECT_EQ(w.components.sub_l_target_raw, untouched) << "no prelude without a target";
  EXPECT_EQ(random.state, 9u);
}

TEST(RunIntro2CommonMover, AStepThatFailsMidFrameEndsItWithItsOwnErrorAndKeepsTheStepsBefore) {
  // The lift samples the waves, and the actor has no wave clock: the tail's
  // first step fails after the prelude and Sub-D have run.
  Walker w;
  // This copies the descriptor out, so the change takes effect only once the copy is put back into
  // the metadata two lines below.
  auto lift = *w.metadata.lift.known_value();
  lift->surface_mode_raw = 1;
  w.metadata.lift = present(*lift);
  // Taken before the run, because the drive comes after the failing lift and must not have pushed
  // the actor.
  const auto velocity = w.entity.velocity;
  WorldRandom random{9};
  const auto outcome = run_intro2_common_mover(w.entity, w.context(), random);
  ASSERT_TRUE(std::holds_alternative<outcome::Runtime>(outcome)) << outcome.index();
  EXPECT_EQ(std::get<outcome::Runtime>(outcome).message, "Sub-C wave clock");
  EXPECT_EQ(w.components.sub_l_target_raw, w.target.target_position_raw) << "the prelude's write stays";
  EXPECT_EQ(w.entity.velocity, velocity) << "no drive after the failed step";
}

TEST(RunIntro2CommonMover, RefusesWhatItCannotRunBeforeChangingAnything) {
  struct Case {
    const char* what;
    void (*change)(Walker&);
    // For a Runtime outcome the message is compared too, since the index alone would not tell one
    // runtime refusal from another.
    Intro2CommonMoverOutcome expected;
  };
  const Case cases[] = {
      {"a topology with I", [](Walker& w) { w.topology.sub_i = true; }, outcome::Metadata{}},
      {"a type whose topology differs", [](Walker& w) { w.metadata.topology.known_value()->sub_e = false; },
       outcome::Metadata{}},
      {"K/L components that no longer match", [](Walker& w) { w.components.variables.resize(3); },
       outcome::Runtime{"Sub-K/L allocation or variable bindings"}},
      {"no Sub-B descriptor",
       [](Walker& w) { w.metadata.lateral_correction = RetailOptional<entity_collision_state::SubBLateralDescriptor>::known(std::nullopt); },
       outcome::Runtime{"Sub-B descriptor"}},
      {"a physical basis", [](Walker& w) { w.entity.physical_body_matrix = 1; }, outcome::Runtime{"physical basis"}},
  };
  for (const auto& c : cases) {
    Walker w;
    // The change is made before the copy is taken, so the comparison at the end sees only what the
    // run itself did to the actor.
    c.change(w);
    const entity::Entity before = w.entity;
    WorldRandom random{9};
    const auto outcome = run_intro2_common_mover(w.entity, w.context(), random);
    EXPECT_EQ(outcome.index(), c.expected.index()) << c.what;
    if (const auto* runtime = std::get_if<outcome::Runtime>(&outcome)) {
      EXPECT_EQ(runtime->message, std::get<outcome::Runtime>(c.expected).message) << c.what;
    }
    EXPECT_EQ(w.entity, before) << c.what;
  }
}

TEST(RunIntro2CommonMover, ADyingTargetEndsTheFrameAtThePrelude) {
  Walker w;
  // The target now follows an entity, so the prelude consults the lookup set below instead of only
  // the target's own position.
  w.target.tracked_entity_handle = 5;
  Intro2CommonMoverContext context = w.context();
  context.lookup = common_mover::target_prelude::CommonMoverTrackedTargetLookup::found({0x4000, 0xFFFFFFFF}, {}, {});
  const entity::Entity before = w.entity;
  WorldRandom random{9};
  const auto outcome = run_intro2_common_mover(w.entity, context, random);
  ASSERT_TRUE(std::holds_alternative<outcome::Completed>(outcome));
  // Ending at the prelude is still a Completed outcome; the flag inside is what separates it from
  // a frame that ran to its end.
  EXPECT_FALSE(std::get<outcome::Completed>(outcome).completed);
  EXPECT_EQ(w.entity, before);

  // An owner that is unresolved (not merely awaiting its first query) stops Sub-D.
  Walker lost;
  lost.sub_d_owner = {};
  // The counter is given a recognisable value because the outcome must report it back: 6 goes in
  // here and 6 is expected below.
  lost.sub_d_owner.cache.stagger_counter = 6;
  lost.metadata.steering = present(entity_collision_state::SubDSteeringDescriptor{
      .steering_divisor_raw = 64, .forward_probe_raw = 512, .lateral_probe_raw = 256});
  const auto stopped = run_intro2_common_mover(lost.entity, lost.context(), random);
  ASSERT_TRUE(std::holds_alternative<outcome::SubDFirstQuery>(stopped));
  EXPECT_EQ(std::get<outcome::SubDFirstQuery>(stopped).stagger_counter, 6);
}

TEST(DrainSoundRequests, SoundsEveryRequestInOrderAtItsRateAndEmptiesTheQueue) {
  entity::Entity e;
  e.id = 30;
  // Raw positions count 256 to a unit: 0x4000 is 16384, which gives 64.0, and 384 gives 1.5, as
  // checked on the first event.
  const std::uint64_t here = entity::RawPosition{0x4000, 384, 0x2000}.packed();
  // Each request is a rate, a sound id and a packed position; the middle one has sound id 0 and so
  // makes no event.
  e.sound_requests = {{60000, 7, here}, {0x10000, 0, here}, {73727, 9, here}};
  world_fx::WorldFx fx;
  // Without this switch the test could not count what is sent to peers below.
  fx.set_network_sends(true);
  drain_sound_requests(e, fx);

  // The request without a sound is dropped; the others keep their order and rates.
  ASSERT_EQ(fx.events.size(), 2u);
  const auto& first = std::get<world_fx::PositionalSoundEvent>(fx.events[0]);
  const auto& second = std::get<world_fx::PositionalSoundEvent>(fx.events[1]);
  EXPECT_EQ(first.sound_id, 7u);
  EXPECT_EQ(first.rate, 60000u);
  EXPECT_EQ(second.sound_id, 9u);
  EXPECT_EQ(second.rate, 73727u);
  EXPECT_FLOAT_EQ(first.position[0], 64.0f);
  EXPECT_FLOAT_EQ(first.position[1], 1.5f);
  // One send for each event that sounded, so the dropped request does not reach the peers either.
  EXPECT_EQ(fx.take_network_sends().size(), 2u);  // peers hear them too
  EXPECT_TRUE(e.sound_requests.empty());

  // Nothing queued: nothing sounds, and a second drain adds nothing.
  drain_sound_requests(e, fx);
  EXPECT_EQ(fx.events.size(), 2u);
}

}  // namespace qel_game::intro2_common_mover::intro2_common_mover_test
