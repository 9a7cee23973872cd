// The chase of a type-43 actor that has found its prey: it goes on while the
// chase is at most 5000 ms old and asks for a reselection once it is older.
#include "qel_game/families/native_type43/search.hpp"

#include <gtest/gtest.h>

#include "qel_game/scheduler/task_states/chase_target_task_state.hpp"
#include "testkit/type43_world.hpp"

namespace qel_game::native_type43::search_test {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;

constexpr std::uint32_t ID = 5;
constexpr std::uint32_t PREY = 9;
constexpr std::uint32_t FRAME = 20000;

// A born type-43 actor that has taken up the chase of the player's craft
// standing 2 world units from it on x.
struct ChaseWorld : testkit::Type43World {
  ChaseWorld() {
    Entity& e = born(ID, 43);
    Entity prey;
    prey.id = PREY;
    prey.entity_type = 46;
    prey.live = 1;
    prey.capability_flags = 1;
    prey.state_flags = {0x1, 0xFFFFFFFFu};
    prey.position = {e.position[0] + 2.0f, e.position[1], e.position[2]};
    store.append_live_entity(prey);
  }
  Entity& actor() { return *store.find_entity(ID); }
  ChaseTargetTaskState* chase() {
    const auto task = actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    if (!task) return nullptr;
    auto* state = actor().actor_tasks.state_mut(*task);
    return state != nullptr ? state->get_if<ActorTaskRuntimeFamily::ChaseTarget>() : nullptr;
  }
};

}  // namespace

TEST(Type43Chase, AChaseOlderThan5000MsReselectsAndOneOf5000DoesNot) {
  struct Case {
    std::uint32_t elapsed_ms;  // after this frame
    bool reselects;
  };
  for (const Case c : {Case{5000, false}, Case{5001, true}}) {
    SCOPED_TRACE(c.elapsed_ms);
    ChaseWorld w;
    const auto acquired = search::acquire(w.store, ID, w.world.world_fx);
    ASSERT_TRUE(acquired.has_value()) << debug_text(acquired.error());
    ASSERT_TRUE(*acquired);
    ASSERT_NE(w.chase(), nullptr);
    ASSERT_EQ(w.chase()->private_state.tracked_entity_handle, PREY);
    w.chase()->lifetime.elapsed_ms = c.elapsed_ms - FRAME / 1000;
    const auto reselect = search::tick_primary(w.store, ID, w.metadata(43), FRAME, false, w.random);
    ASSERT_TRUE(reselect.has_value()) << debug_text(reselect.error());
    EXPECT_EQ(*reselect, c.reselects);
    ASSERT_NE(w.chase(), nullptr);
    EXPECT_EQ(w.chase()->lifetime.elapsed_ms, c.elapsed_ms);
  }
}

}  // namespace qel_game::native_type43::search_test
