/*
 * Checks that NativeGroundDeathContext runs the class-49 death only with a static world, and that
 * it does so for a marker inside and outside play. A shared fixture supplies the store, cache and
 * services that the contexts borrow. The tests compare either the refusal block or the traces that
 * the death leaves on the actor.
 */
#include "qel_game/families/common/native_ground_actor/death_context.hpp"

#include <gtest/gtest.h>

#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/class49_death_world.hpp"

namespace qel_game::native_ground_actor::death_context_test {

constexpr std::uint32_t BEAMER = 7;  // a class-0 actor of type 74: an exploding death of policy 0
constexpr std::uint32_t REMOTE_BEAMER_PROGRAM = 59;

// Adds the task scheduler that StaticWorld borrows to the testkit world, and places the actor
// whose death the tests run.
struct DeathWorld : testkit::Class49DeathWorld {
  specialized_actor_task_production::SpecializedActorTaskScheduler owners;
  DeathWorld() {
    actor(BEAMER, 74, REMOTE_BEAMER_PROGRAM)
        .actor_tasks.replace_prepared_with_retirement(actor_task_owner::ActorTaskSlot::Secondary, {});
  }
  // The context keeps references to members of this object, so the DeathWorld must outlive it.
  // playing_world stays null for either marker.
  NativeGroundDeathContext static_world(std::uint8_t marker) {
    return NativeGroundDeathContext(
        death_context::StaticWorld{.wave_clock = 40,
                                   .resource_cache = cache,
                                   .world_fx = fx,
                                   .static_damage = scheduler,
                                   .families = specialized_actor_task_production::shipped_family_table(),
                                   .scheduler = owners,
                                   .playing_world = nullptr,
                                   .word = 0,
                                   .playing_marker = marker,
                                   .playing_flag = 0,
                                   .services = services,
                                   .explosion_sources = families});
  }
};

TEST(GroundDeathContext, OnlyTheStaticWorldDies) {
  DeathWorld w;
  // A full copy, compared at the end to show that the refusals left the actor unchanged.
  const entity::Entity before = *w.store.find_entity(BEAMER);
  const Intro2CommonDyingBlock refused = Intro2CommonDyingBlock::runtime(CLASS49_WITHOUT_STATIC_WORLD);
  const NativeGroundDeathContext contexts[] = {
      NativeGroundDeathContext(death_context::Unlent{w.cache, w.fx}),
      NativeGroundDeathContext(death_context::CaptureRoot{w.cache, CaptureRootContext{}}),
      NativeGroundDeathContext(death_context::Custody{40, w.cache, w.fx, nullptr}),
  };
  for (const NativeGroundDeathContext& context : contexts) {
    EXPECT_EQ(context.run_class49_terminal(w.store, BEAMER).error(), refused) << context.discriminant();
    // Not even an id that no entity has is looked at.
    EXPECT_EQ(context.run_class49_terminal(w.store, 999).error(), refused) << context.discriminant();
  }
  EXPECT_EQ(*w.store.find_entity(BEAMER), before);
}

TEST(GroundDeathContext, StaticWorldRunsTheStandardDeathEitherWay) {
  // Marker 2 is OUTSIDE_PLAYING and takes the opening form; 1 takes the playing form. Each pass
  // builds a new world because the death leaves a receipt on the actor.
  for (std::uint8_t marker : {std::uint8_t{2}, std::uint8_t{1}}) {
    DeathWorld w;
    const auto died = w.static_world(marker).run_class49_terminal(w.store, BEAMER);
    ASSERT_TRUE(died) << intro2_common_dying::debug_text(died.error());
    EXPECT_TRUE(died->terminal_slot.empty());
    EXPECT_TRUE(died->completed);
    EXPECT_TRUE(w.store.find_entity(BEAMER)->class49_receipt.has_value()) << int{marker};
  }
  // A failing death comes back as the boxed terminal block.
  DeathWorld gone;
  // With a static world, 999 gets past the context check and fails inside the death routine.
  const auto failed = gone.static_world(2).run_class49_terminal(gone.store, 999);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().get_if<intro2_common_dying::dying_block::Terminal>(), nullptr)
      << intro2_common_dying::debug_text(failed.error());
}

}  // namespace qel_game::native_ground_actor::death_context_test
