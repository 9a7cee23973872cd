#include "qel_game/families/common/native_ground_actor/confirmed_actor.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "qel_core/fatal.hpp"

namespace qel_game::native_ground_actor::confirmed_actor_test {
namespace {

using entity::Entity;
using entity::EntityManager;

Entity make(std::uint32_t id) { return Entity::unresolved_port_entity(id, 5, 17, 17); }

EntityManager store_of(std::initializer_list<std::uint32_t> ids) {
  EntityManager m;
  for (std::uint32_t id : ids) m.append_live_entity(make(id));
  return m;
}

TEST(ConfirmedActor, NamesTheStoresActorOnlyWhenTheCheckHolds) {
  EntityManager m = store_of({4, 5, 6});
  int asked = 0;
  const auto only_five = [&](const Entity& e) {
    ++asked;
    return e.id == 5;
  };
  const std::optional<ConfirmedActor> five = ConfirmedActor::confirm(m, 5, only_five);
  ASSERT_TRUE(five.has_value());
  EXPECT_EQ(five->id(), 5u);
  EXPECT_EQ(&five->actor(), m.find_entity(5));
  // A failed check and an absent id give nothing; the check never sees an absent actor.
  EXPECT_FALSE(ConfirmedActor::confirm(m, 4, only_five).has_value());
  EXPECT_FALSE(ConfirmedActor::confirm(m, 9, only_five).has_value());
  EXPECT_EQ(asked, 2);

  EXPECT_EQ(&ConfirmedActor::found(m, 6, "absent").actor(), m.find_entity(6));
  EXPECT_THROW(ConfirmedActor::found(m, 9, "a confirmed actor is in its store"), qel_core::FatalStop);
}

#ifndef NDEBUG
// A checked build finds the actor again on every read: a handle kept past a
// change of the store stops instead of reading another entity or freed memory.
TEST(ConfirmedActor, AHandleTheStoreOutgrewStopsInACheckedBuild) {
  {
    EntityManager m = store_of({4, 5, 6});
    const std::optional<ConfirmedActor> six = ConfirmedActor::confirm(m, 6, [](const Entity&) { return true; });
    ASSERT_TRUE(six.has_value());
    m.remove_live_entity_ids(std::vector<std::uint32_t>{6});
    EXPECT_THROW((void)six->actor(), qel_core::FatalStop);
  }
  {
    // The store moved its entities to make room: the kept address is stale.
    EntityManager m = store_of({4});
    const std::optional<ConfirmedActor> four = ConfirmedActor::confirm(m, 4, [](const Entity&) { return true; });
    ASSERT_TRUE(four.has_value());
    const Entity* before = &four->actor();
    for (std::uint32_t id = 10; id < 10'000 && m.find_entity(4) == before; ++id) m.append_live_entity(make(id));
    ASSERT_NE(m.find_entity(4), nullptr);
    ASSERT_NE(m.find_entity(4), before);
    EXPECT_THROW((void)four->actor(), qel_core::FatalStop);
  }
}
#endif

}  // namespace
}  // namespace qel_game::native_ground_actor::confirmed_actor_test
