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

// The walk passes a family resolver over only for an entity that the
// resolver itself finds outside its family at its first step: each family's
// member is still asked (a single type's, whose record is not authenticated
// here, is refused), and every resolver passed over answers Ineligible.
TEST(WorldContactResolvers, OnlyTheResolversThatFindNoMemberArePassedOver) {
  struct Case {
    std::string_view name;
    std::uint32_t type;
    void (*block)(entity::Entity&);
    std::size_t asked;  // the resolver's order in the walk, FAMILY_RESOLVERS for none
    bool refused = false;  // the resolver asked refuses the record
  };
  const auto none = [](entity::Entity&) {};
  const Case cases[] = {
      {"type 53", 53, none, 2, true},
      {"type 122", 122, none, 3, true},
      {"type 18", 18, none, 4, true},
      {"type 28", 28, none, 5, true},
      {"type 40", 40, none, 8, true},
      {"type 56", 56, none, 11, true},
      {"type 30", 30, none, 7, true},
      // A type-33 record without its family's block is taken as type 30's member, and so is none.
      {"type 33", 33, none, 7},
      {"a type-58 block", 26, [](entity::Entity& e) { e.intro2_type58.emplace(); }, 1},
      {"a type-76 block", 26, [](entity::Entity& e) { e.type76_runtime.emplace(); }, 6},
      {"a type-38 block", 26, [](entity::Entity& e) { e.type38_allocation.emplace(); }, 9},
      {"a type-12 block", 26, [](entity::Entity& e) { e.type12_runtime.emplace(); }, 10},
      {"a type-31 block", 26, [](entity::Entity& e) { e.type31_runtime.emplace(); }, 12},
      {"type 17", 17, none, 0},
      {"no family", 26, none, FAMILY_RESOLVERS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::StaticContactWorld w;
    c.block(w.ground_actor(c.type, contact::NO_STYLE_IDENTITY, 0x439));
    contact::NativeContactWorld shipped = w.world(contact::shipped_static_contact_families());
    WorldContactResolvers resolvers(w.store, w.cache, std::nullopt);
    resolvers.bind_static_world(&shipped, nullptr);
    for (std::size_t order = 0; order < FAMILY_RESOLVERS; ++order) {
      SCOPED_TRACE(FAMILY_LABELS[order]);
      const bool asked = order == c.asked;
      EXPECT_EQ(outside_resolver_family(order, w.the_actor(), w.store.family_word(w.the_actor())), !asked);
      EXPECT_EQ((resolvers.family_candidates(testkit::StaticContactWorld::ACTOR) >> order & 1u) != 0, asked);
      if (!asked) {
        EXPECT_EQ(resolvers.resolve_family(order, testkit::StaticContactWorld::ACTOR).kind, Kind::Ineligible);
      }
    }
    if (c.refused) {
      EXPECT_EQ(resolvers.resolve_family(c.asked, testkit::StaticContactWorld::ACTOR).kind, Kind::Blocked);
    }
  }
}

}  // namespace qel_game::playing_hits::contact_world_test
