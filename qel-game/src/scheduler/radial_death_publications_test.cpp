/*
 * Checks how death publications change the owner lists, first on a scheduler's single list and
 * then on the current and next lists of a running pass, and how the owner of a dying explosion
 * source is parked. Small builders make stub owners, wrappers and publications; most tests compare
 * the resulting lists as text, so the order of the owners counts as much as their contents. The
 * parking test runs against a stub store and family table, and also reads a flag that the text
 * does not show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::radial_death_publications_test {
namespace {

using enum SpecializedActorTaskFamily;
using testkit::owner_list;
using testkit::stub_entity;
using testkit::stub_owner;
namespace dp = death_publication;

// Uses the record of a stub owner as the publication's record, so the installed owner prints like
// a stub owner. The record is copied within the return statement, while the temporary owner it is
// read from still exists.
template <SpecializedActorTaskFamily F>
DynamicRadialDeathPublication installing(std::uint32_t id, std::uint64_t token = 0) {
  return dp::Installing<F>{*stub_owner(F, id, token).template get_if<F>()};
}

// The code under test reads just the entity id of this publication; the two zeros are filler.
DynamicRadialDeathPublication deferred(std::uint32_t id) { return dp::NativeGroundDeferred{0, 0, id}; }

// The lease holds the frame token, the entity id and the exploding task id, in that order; the
// initial-state test expects the 4 again.
DynamicRadialDeathPublication class14(std::uint32_t id, std::uint64_t token) {
  return dp::Class14<OrdinaryType9Class14>{{token, id, 4}};
}

// Wrapper and held owner share one token and id, so a case decides whether the wrapper survives by
// the token it gives the publication.
SpecializedActorTaskOwner delivered(SpecializedActorTaskFamily family, std::uint32_t id, std::uint64_t token) {
  return SpecializedActorTaskOwner::delivered_type9_contact(stub_owner(family, id, token), token, id);
}

// Both layers carry the same id and token, which is why the expected texts show them twice.
SpecializedActorTaskOwner parked(SpecializedActorTaskFamily family, std::uint32_t id, std::uint64_t token) {
  return SpecializedActorTaskOwner::native_contact_prefix(stub_owner(family, id, token), token, id);
}

// The expected text covers the whole list, so an owner left behind or put in the wrong place makes
// the case fail.
struct PublicationCase {
  const char* name;
  std::vector<SpecializedActorTaskOwner> before;
  std::vector<DynamicRadialDeathPublication> publications;
  std::string after;
};

TEST(RadialDeathPublications, EachPublicationInstallsItsOwnerInPlaceOfTheActorsOwners) {
  const std::string delivered_person =
      "DeliveredType9Contact { entity_id: 7, frame_token: 70, held: OrdinaryType9Wander { entity_id: 7, "
      "frame_token: 70 } }";
  // With two publications for actor 5, the first swaps Intro2Type8 for a tumble owner at the end
  // and the second swaps that for its own, leaving 3, 5. In the last case 2 is replaced at the
  // end, 9 has no owner yet and is appended, and 1 is removed, so 1, 3, 2 becomes 3, 2, 9.
  const PublicationCase cases[] = {
      {"an empty slice changes nothing",
       {stub_owner(Intro2Type26, 3), stub_owner(NativeType28, 5, 50)},
       {},
       "Intro2Type26 { entity_id: 3, frame_token: 0 }; NativeType28 { entity_id: 5, frame_token: 50 }"},
      {"a delivered person dying under the same token keeps a new wrapper",
       {delivered(OrdinaryType9Wander, 7, 70), stub_owner(Intro2Type26, 3)},
       {class14(7, 70)},
       "Intro2Type26 { entity_id: 3, frame_token: 0 }; DeliveredType9Contact { entity_id: 7, frame_token: 70, held: "
       "OrdinaryType9Class14 { entity_id: 7, frame_token: 70 } }"},
      {"under another token the class-14 owner is bare and the wrapper goes",
       {delivered(OrdinaryType9Wander, 7, 70), stub_owner(Intro2Type26, 3)},
       {class14(7, 71)},
       "Intro2Type26 { entity_id: 3, frame_token: 0 }; OrdinaryType9Class14 { entity_id: 7, frame_token: 71 }"},
      {"NativeGroundDeferred removes a parked prefix too",
       {parked(NativeType28, 5, 50), stub_owner(Intro2Type26, 3), stub_owner(NativeType28, 5, 50)},
       {deferred(5)},
       "Intro2Type26 { entity_id: 3, frame_token: 0 }"},
      {"any other publication for a parked actor is dropped",
       {parked(NativeType28, 5, 50), stub_owner(Intro2Type26, 3)},
       {installing<Intro2CommonDying>(5)},
       "NativeContactPrefix { entity_id: 5, frame_token: 50, held: NativeType28 { entity_id: 5, frame_token: 50 } }; "
       "Intro2Type26 { entity_id: 3, frame_token: 0 }"},
      {"two publications for one actor leave only the second",
       {stub_owner(Intro2Type8, 5, 50), stub_owner(Intro2Type26, 3)},
       {installing<Intro2Type10Tumble>(5, 51), installing<Type47CommonDying>(5)},
       "Intro2Type26 { entity_id: 3, frame_token: 0 }; Type47CommonDying { entity_id: 5 }"},
      {"publications of several actors, in slice order",
       {stub_owner(MainBase, 1), stub_owner(Intro2Type26, 3), stub_owner(NativeType86, 2)},
       {installing<MainBase>(2), dp::Class14<Intro2Type9Class14>{{90, 9, 4}}, deferred(1)},
       "Intro2Type26 { entity_id: 3, frame_token: 0 }; MainBase { entity_id: 2 }; Intro2Type9Class14 { entity_id: 9, "
       "frame_token: 90 }"},
  };
  for (const PublicationCase& c : cases) {
    // A new scheduler for each case keeps the owners of one case out of the next.
    SpecializedActorTaskScheduler s;
    s.owners = c.before;
    s.register_radial_death_publications(c.publications);
    std::printf("%s\n  %s\n", c.name, owner_list(s.owners).c_str());
    EXPECT_EQ(owner_list(s.owners), c.after) << c.name;
  }
}

// The list starts empty, so both owners are appended in slice order and can be read at indices 0
// and 1.
TEST(RadialDeathPublications, TheClass14OwnersStartAtTheirInitialState) {
  SpecializedActorTaskScheduler s;
  const std::vector<DynamicRadialDeathPublication> publications = {class14(7, 70),
                                                                   dp::Class14<Intro2Type9Class14>{{80, 8, 5}}};
  s.register_radial_death_publications(publications);
  // Stops the test here on a wrong count, since the next lines index into the list.
  ASSERT_EQ(s.owners.size(), 2u);
  // The values 70, 7 and 4 come from the lease; 1 and 2 are defaults that the builder does not
  // set.
  EXPECT_EQ(*s.owners[0].get_if<OrdinaryType9Class14>(), (MainBaseType9ExplodingProductionOwner{70, 7, 4, 1, 2}));
  // The lease values 80, 8 and 5 appear twice, the second time as the observed fields, followed by
  // the defaults 1, 2 and 0.
  EXPECT_EQ(*s.owners[1].get_if<Intro2Type9Class14>(), (Intro2Type9Class14Owner{80, 8, 5, 80, 8, 5, 1, 2, 0}));
}

TEST(RadialDeathPublications, ThroughTheCursorAnActorAheadIsTickedThisPass) {
  std::vector<SpecializedActorTaskOwner> current = {stub_owner(Intro2Type8, 5, 50), parked(NativeType28, 6, 60)};
  std::vector<SpecializedActorTaskOwner> next = {stub_owner(Intro2Type8, 4, 40), stub_owner(Intro2Type26, 3)};
  // Actor 6 is listed as well, so its publication is dropped for its parked owner and not for lack
  // of a place in this pass.
  const std::uint32_t remaining[] = {5, 6};
  const std::vector<DynamicRadialDeathPublication> publications = {installing<Intro2CommonDying>(5),
                                                                   installing<Intro2CommonDying>(4),
                                                                   installing<Intro2CommonDying>(6), deferred(3)};
  register_radial_death_publications(current, next, remaining, publications);
  // Actor 5 loses its old owner at the front and gets the new one at the end, behind the untouched
  // prefix of 6.
  EXPECT_EQ(owner_list(current),
            "NativeContactPrefix { entity_id: 6, frame_token: 60, held: NativeType28 { entity_id: 6, frame_token: 60 } "
            "}; Intro2CommonDying { entity_id: 5, frame_token: 0 }");
  // Actor 4 is not among the remaining ids, so its new owner goes to next; the deferred death of 3
  // empties the rest of that list.
  EXPECT_EQ(owner_list(next), "Intro2CommonDying { entity_id: 4, frame_token: 0 }");
}

// What decides a publication (a parked owner, a delivered person's wrapper)
// need not be the actor's first owner, nor, through the cursor, in the same
// list as it.
TEST(RadialDeathPublications, AnActorsLaterOwnersCountLikeItsFirst) {
  const std::string wrapped_class14 =
      "DeliveredType9Contact { entity_id: 7, frame_token: 70, held: OrdinaryType9Class14 { entity_id: 7, "
      "frame_token: 70 } }";
  SpecializedActorTaskScheduler s;
  // Actor 5 has a plain owner before its parked one, and actor 7 a plain owner before its
  // delivered wrapper. Code that looked just at the first owner would install over 5 and lose the
  // wrapper of 7.
  s.owners = {stub_owner(NativeType28, 5, 50), stub_owner(Intro2Type26, 3),
              parked(NativeType28, 5, 50),     stub_owner(OrdinaryType9Wander, 7, 70),
              stub_owner(Intro2Type26, 9),     delivered(OrdinaryType9Wander, 7, 70)};
  const std::vector<DynamicRadialDeathPublication> publications = {installing<Intro2CommonDying>(5), class14(7, 70)};
  s.register_radial_death_publications(publications);
  // Both owners of 5 stay because its publication is dropped. Both owners of 7 go, and one wrapper
  // holding the class-14 owner is appended, as token 70 matches.
  EXPECT_EQ(owner_list(s.owners),
            "NativeType28 { entity_id: 5, frame_token: 50 }; Intro2Type26 { entity_id: 3, frame_token: 0 }; "
            "NativeContactPrefix { entity_id: 5, frame_token: 50, held: NativeType28 { entity_id: 5, frame_token: 50 "
            "} }; Intro2Type26 { entity_id: 9, frame_token: 0 }; " +
                wrapped_class14);

  // The same two actors again, now with the plain owner in current and the deciding one in next.
  std::vector<SpecializedActorTaskOwner> current = {
      stub_owner(NativeType28, 5, 50), stub_owner(OrdinaryType9Wander, 7, 70), stub_owner(Intro2Type26, 3)};
  std::vector<SpecializedActorTaskOwner> next = {stub_owner(Intro2Type26, 9), parked(NativeType28, 5, 50),
                                                 delivered(OrdinaryType9Wander, 7, 70)};
  // Actor 7 alone is still ahead, so its new owner must land in current although its wrapper stood
  // in next.
  const std::uint32_t remaining[] = {7};
  register_radial_death_publications(current, next, remaining, publications);
  EXPECT_EQ(owner_list(current),
            "NativeType28 { entity_id: 5, frame_token: 50 }; Intro2Type26 { entity_id: 3, "
            "frame_token: 0 }; " +
                wrapped_class14);
  // The old wrapper of 7 is gone from next, while the parked prefix of 5 remains and has also kept
  // the plain owner of 5 in current.
  EXPECT_EQ(owner_list(next),
            "Intro2Type26 { entity_id: 9, frame_token: 0 }; NativeContactPrefix { entity_id: 5, "
            "frame_token: 50, held: NativeType28 { entity_id: 5, frame_token: 50 } }");
}

constexpr std::uint32_t LEASE = 6;
// Puts the lease in the high 32 bits and the id in the low ones; the widening must come before the
// shift. For id 10 this is 6 * 4294967296 + 10 = 25769803786, the number in the expected text.
constexpr std::uint64_t token(std::uint32_t id) { return std::uint64_t{LEASE} << 32 | id; }

struct ParkCase {
  const char* name;
  std::uint32_t id;
  SpecializedActorTaskOwner owner;  // stands at index 1
  std::string after;                // the owner at index 1 afterwards
};

TEST(Class49TerminalParking, EachSourceParksByItsFamily) {
  testkit::StubFamilies kit;
  for (auto f : {CleansingVehicle, Intro2Type16, Intro2GunTurret, RollingBoulder, Class0Actor}) kit.add(f);
  // Replaces the family's type list, so that entity 14, of type 200, is the one meant for the
  // class-0 row.
  kit[Class0Actor].types = {200};
  // The 12 is the turret's entity id, not its type, which is 92.
  kit[Intro2GunTurret].blocked_prefix = {12};
  kit[Intro2Type16].types.push_back(92);  // a turret type the type-16 family would take: only row 1 parks
  // Each stub entity is given as id and type. Entities 10 and 15 share type 49 and differ in their
  // owners' tokens, and 99 is left out on purpose for the last case.
  const auto store = testkit::stub_store(LEASE, {stub_entity(10, 49), stub_entity(11, 16), stub_entity(12, 92),
                                                 stub_entity(13, 3), stub_entity(14, 200), stub_entity(15, 49)});
  const ParkCase cases[] = {
      {"a cleansing vehicle under its current token", 10, stub_owner(CleansingVehicle, 10, token(10)),
       "NativeContactPrefix { entity_id: 10, frame_token: 25769803786, held: CleansingVehicle { entity_id: 10, "
       "frame_token: 25769803786 } }"},
      {"a cleansing vehicle under an old token: the park refuses and nothing else runs", 15,
       stub_owner(CleansingVehicle, 15, 1), "CleansingVehicle { entity_id: 15, frame_token: 1 }"},
      {"a type-16 actor of row 0 is not parked", 11, stub_owner(Intro2Type16, 11, token(11)),
       "Intro2Type16 { entity_id: 11, frame_token: 25769803787 }"},
      {"a gun turret becomes its blocked-prefix owner in place", 12, stub_owner(Intro2GunTurret, 12),
       "Intro2GunTurret { entity_id: 12 }"},
      {"a rolling boulder", 13, stub_owner(RollingBoulder, 13, token(13)),
       "NativeContactPrefix { entity_id: 13, frame_token: 25769803789, held: RollingBoulder { entity_id: 13, "
       "frame_token: 25769803789 } }"},
      {"a class-0 actor", 14, stub_owner(Class0Actor, 14, token(14)),
       "NativeContactPrefix { entity_id: 14, frame_token: 25769803790, held: Class0Actor { entity_id: 14, "
       "frame_token: 25769803790 } }"},
      {"an id absent from the store", 99, stub_owner(Intro2GunTurret, 99), "Intro2GunTurret { entity_id: 99 }"},
  };
  for (const ParkCase& c : cases) {
    // The owner under test stands between two owners of other actors, so a change of position or a
    // touched neighbour shows up.
    std::vector<SpecializedActorTaskOwner> owners = {stub_owner(Intro2Type26, 3), c.owner, stub_owner(Intro2Type26, 9)};
    park_class49_terminal_owner(owners, store, c.id, kit.table);
    std::printf("%s\n  %s\n", c.name, owner_list(owners).c_str());
    // The list must keep its length before it is indexed: parking replaces an owner in place and
    // neither adds nor removes one.
    ASSERT_EQ(owners.size(), 3u) << c.name;
    EXPECT_EQ(debug_text(owners[1]), c.after) << c.name;
    EXPECT_EQ(owner_list(std::vector<SpecializedActorTaskOwner>{owners[0], owners[2]}),
              "Intro2Type26 { entity_id: 3, frame_token: 0 }; Intro2Type26 { entity_id: 9, frame_token: 0 }")
        << c.name;
    // The turret's text is the same before and after, so the pending flag is what proves that the
    // owner was replaced.
    if (c.id == 12) {
      EXPECT_TRUE(owners[1].get_if<Intro2GunTurret>()->pending) << "the blocked prefix is pending";
    }
    // For the id absent from the store the turret family is still asked, but it has no blocked
    // prefix for 99, so the flag stays unset.
    if (c.id == 99) {
      EXPECT_FALSE(owners[1].get_if<Intro2GunTurret>()->pending);
    }
  }
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::radial_death_publications_test
