#include "qel_game/hits/playing_hits/contact_world.hpp"

#include <gtest/gtest.h>

#include "testkit/static_contact_world.hpp"

namespace qel_game::playing_hits::contact_world_test {

namespace contact = native_ground_actor::contact;
using Kind = StaticContact::Kind;

// The insect entry of the walk: quiet until the walk is lent a world, and
// for a type whose family is not built; otherwise the entry's outcome (in
// the shipped program a body its family did not make is refused by the
// family's check).
TEST(WorldContactResolvers, TheInsectStaticContact) {
  testkit::StaticContactWorld w;
  w.place(10, 20, testkit::StaticContactWorld::OBJECT, testkit::StaticContactWorld::burning_kind());
  w.ground_actor(26, contact::NO_STYLE_IDENTITY, 0x439);
  WorldContactResolvers resolvers(w.store, w.cache, std::nullopt);
  EXPECT_EQ(resolvers.resolve_insect_static(testkit::StaticContactWorld::ACTOR).kind, Kind::Ineligible);

  contact::NativeContactWorld shipped{.manager = w.store,
                                      .cache = w.cache,
                                      .fx = w.fx,
                                      .static_damage = w.scheduler,
                                      .scheduler = w.tasks,
                                      .families = contact::shipped_static_contact_families()};
  resolvers.bind_static_world(&shipped, nullptr);
  const StaticContact refused = resolvers.resolve_insect_static(testkit::StaticContactWorld::ACTOR);
  EXPECT_EQ(refused.kind, Kind::Blocked);
  EXPECT_EQ(refused.text, "Blocked { reason: Runtime(\"native allocation\"), committed_prefix: false }");

  contact::NativeContactWorld lent = w.world();
  w.contact_families.built_insects = {26};
  resolvers.bind_static_world(&lent, nullptr);
  // Type 26 takes no context without a style: the contact is reported blocked.
  const StaticContact blocked = resolvers.resolve_insect_static(testkit::StaticContactWorld::ACTOR);
  EXPECT_EQ(blocked.kind, Kind::Blocked);
  EXPECT_EQ(blocked.text, "Blocked { reason: UnsupportedStyle(5010680), committed_prefix: false }");
  w.the_actor().set_position_raw(std::uint64_t{0x4000} | std::uint64_t{320} << 16 | std::uint64_t{0x4000} << 32);
  EXPECT_EQ(resolvers.resolve_insect_static(testkit::StaticContactWorld::ACTOR).kind, Kind::Miss);
}

}  // namespace qel_game::playing_hits::contact_world_test
