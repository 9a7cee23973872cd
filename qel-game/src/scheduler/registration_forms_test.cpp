/*
 * Runs register operations against small hand-made owner lists and compares the returned result
 * and the remaining list as text. Two tests are table driven: each case gives the list before, a
 * callback that performs one registration, and the expected texts, and a fresh scheduler is built
 * per case so that no state carries over. The letters in the case names stand for the behaviours:
 * A installs unconditionally, B gives way to a parked owner, C replaces in place, D is checked and
 * returns the previous record, E is checked and drops it. The last test drives retire_shared_fish
 * with a stub store and family table.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::registration_forms_test {
namespace {

using enum SpecializedActorTaskFamily;
using testkit::owner_list;
using testkit::stub_owner;

// Gives the wrapper and the owner it holds the same token and entity id, which is why the expected
// texts show both values twice.
SpecializedActorTaskOwner parked(SpecializedActorTaskFamily family, std::uint32_t id, std::uint64_t token) {
  return SpecializedActorTaskOwner::native_contact_prefix(stub_owner(family, id, token), token, id);
}

// Copies the record out of a temporary stub owner; the copy is made before the temporary dies. The
// token defaults to 0, and some families print no token at all, such as MainBaseType66Production.
template <SpecializedActorTaskFamily F>
OwnerRecord<F> record(std::uint32_t id, std::uint64_t token = 0) {
  return *stub_owner(F, id, token).template get_if<F>();
}

// Gives one text form to both kinds of checked result, so that D and E cases fit the same table
// column.
template <class Result>
std::string result_text(const Result& result) {
  if (!result) return debug_text(result.error());
  // Tells the two result types apart at compile time. An expected holding an optional has a value
  // to ask, while an expected of void has none and takes the plain branch.
  if constexpr (requires { result->has_value(); }) {
    // The record is wrapped in an owner again because the text is produced for owners, which makes
    // it comparable with the list texts.
    if (!*result) return "Ok(None)";
    return "Ok(Some(" +
           debug_text(
               SpecializedActorTaskOwner::make<family_of_record<std::remove_cvref_t<decltype(**result)>>()>(**result)) +
           "))";
  } else {
    return "Ok";
  }
}

// One table row. The order of the fields matters, as the rows are written as positional braces.
struct FormCase {
  const char* name;
  std::vector<SpecializedActorTaskOwner> before;
  // Performs the registration and returns its result as text; forms that return void give an empty
  // string, matched by an empty result column.
  std::function<std::string(SpecializedActorTaskScheduler&)> register_;
  std::string result;
  std::string after;
};

// Covers each behaviour with the entity absent, present or parked where that changes the outcome.
// Position is part of the expectation: an install moves the entity to the end, a replacement
// leaves it where it was.
TEST(RegistrationForms, EachFormLeavesTheOwnerListItDescribes) {
  const std::vector<FormCase> cases = {
      {"A removes both owners of the entity, the parked one too, and appends",
       {stub_owner(Intro2Type26, 7), stub_owner(NativeType28, 5, 50), parked(Intro2Type53, 7, 70)},
       [](auto& s) {
         // Entity 7 has a bare owner at position 0 and a parked one at position 2. Both must go
         // while entity 5 stays, so the new owner ends up second.
         s.register_intro2_type10(record<Intro2Type10>(7, 71));
         return std::string();
       },
       "",
       "NativeType28 { entity_id: 5, frame_token: 50 }; Intro2Type10 { entity_id: 7, frame_token: 71 }"},
      {"B on a parked entity changes nothing",
       {parked(NativeType28, 7, 70), stub_owner(Intro2Type26, 9)},
       [](auto& s) {
         s.register_intro2_type17(record<Intro2Type17>(7));
         return std::string();
       },
       "",
       "NativeContactPrefix { entity_id: 7, frame_token: 70, held: NativeType28 { entity_id: 7, frame_token: 70 } }; "
       "Intro2Type26 { entity_id: 9, frame_token: 0 }"},
      {"B on an unparked entity installs like A",
       {stub_owner(NativeType28, 7, 70), stub_owner(Intro2Type26, 9)},
       [](auto& s) {
         s.register_type30(record<NativeType30>(7));
         return std::string();
       },
       "",
       "Intro2Type26 { entity_id: 9, frame_token: 0 }; NativeType30 { entity_id: 7, frame_token: 0 }"},
      {"C replaces the first owner in place and leaves a later one",
       {stub_owner(SharedFish, 4, 40), stub_owner(NativeType28, 7, 70), stub_owner(Intro2Type26, 9),
        stub_owner(Intro2Type57, 7)},
       [](auto& s) {
         // The first owner of entity 7 is a NativeType28, not a fish, which shows that the
         // replacement ignores the family. The Intro2Type57 owner at the end survives.
         s.register_shared_fish(record<SharedFish>(7, 71));
         return std::string();
       },
       "",
       "SharedFish { entity_id: 4, frame_token: 40 }; SharedFish { entity_id: 7, frame_token: 71 }; "
       "Intro2Type26 { entity_id: 9, frame_token: 0 }; Intro2Type57 { entity_id: 7, frame_token: 0 }"},
      {"C with no owner appends",
       {stub_owner(SharedFish, 4, 40)},
       [](auto& s) {
         s.register_shared_fish(record<SharedFish>(7, 71));
         return std::string();
       },
       "",
       "SharedFish { entity_id: 4, frame_token: 40 }; SharedFish { entity_id: 7, frame_token: 71 }"},
      {"C on a parked entity changes nothing",
       {parked(SharedFish, 7, 70)},
       [](auto& s) {
         s.register_shared_fish(record<SharedFish>(7, 71));
         return std::string();
       },
       "",
       "NativeContactPrefix { entity_id: 7, frame_token: 70, held: SharedFish { entity_id: 7, frame_token: 70 } }"},
      {"D against another family is refused with the record handed back",
       {stub_owner(Intro2Type8, 7, 70)},
       [](auto& s) { return result_text(s.register_main_base_type9_exploding(record<MainBaseType9Exploding>(7, 71))); },
       "SpecializedActorTaskRegistrationFailure { rejected: MainBaseType9Exploding { entity_id: 7, frame_token: 71 }, "
       "conflict: SpecializedActorTaskRegistrationConflict { entity_id: 7, existing: Intro2Type8, attempted: "
       "MainBaseType9Exploding } }",
       "Intro2Type8 { entity_id: 7, frame_token: 70 }"},
      {"D against a parked entity names the parked family",
       {parked(Intro2Type53, 7, 70)},
       [](auto& s) { return result_text(s.register_main_base_type54_sea_level(record<MainBaseType54SeaLevel>(7))); },
       "SpecializedActorTaskRegistrationFailure { rejected: MainBaseType54SeaLevel { entity_id: 7 }, conflict: "
       "SpecializedActorTaskRegistrationConflict { entity_id: 7, existing: Intro2Type53, attempted: "
       "MainBaseType54SeaLevel } }",
       "NativeContactPrefix { entity_id: 7, frame_token: 70, held: Intro2Type53 { entity_id: 7, frame_token: 70 } }"},
      {"D of the same family replaces in place and hands the previous record back",
       {stub_owner(Intro2Type26, 3, 30), stub_owner(OrdinaryType9Carried, 7, 70)},
       [](auto& s) { return result_text(s.register_type9_carried(record<OrdinaryType9Carried>(7, 71))); },
       "Ok(Some(OrdinaryType9Carried { entity_id: 7, frame_token: 70 }))",
       "Intro2Type26 { entity_id: 3, frame_token: 30 }; OrdinaryType9Carried { entity_id: 7, frame_token: 71 }"},
      {"D with no owner appends",
       {},
       [](auto& s) { return result_text(s.register_main_base_type66_production(record<MainBaseType66Production>(7))); },
       "Ok(None)",
       "MainBaseType66Production { entity_id: 7 }"},
      {"E drops the replaced owner",
       {stub_owner(Type17CommonDying, 7)},
       [](auto& s) { return result_text(s.register_type17_common_dying(record<Type17CommonDying>(7))); },
       "Ok",
       "Type17CommonDying { entity_id: 7 }"},
      {"the type-47 dying registration removes the scheduler owners first",
       {stub_owner(OrdinaryType47Scheduler, 7), stub_owner(Intro2Type47Scheduler, 7, 70), stub_owner(Intro2Type26, 9)},
       [](auto& s) { return result_text(s.register_type47_common_dying(record<Type47CommonDying>(7))); },
       "Ok",
       "Intro2Type26 { entity_id: 9, frame_token: 0 }; Type47CommonDying { entity_id: 7 }"},
      {"the class-14 form keeps a delivered person's wrapper when the token matches",
       {SpecializedActorTaskOwner::delivered_type9_contact(stub_owner(OrdinaryType9Wander, 7, 70), 70, 7)},
       [](auto& s) {
         // The new record carries token 70 like the wrapper, so the wrapper stays and holds the
         // new family.
         s.register_intro2_type9_class14(record<Intro2Type9Class14>(7, 70));
         return std::string();
       },
       "",
       "DeliveredType9Contact { entity_id: 7, frame_token: 70, held: Intro2Type9Class14 { entity_id: 7, "
       "frame_token: 70 } }"},
      {"the class-14 form installs the owner bare under another token",
       {SpecializedActorTaskOwner::delivered_type9_contact(stub_owner(OrdinaryType9Wander, 7, 70), 70, 7)},
       [](auto& s) {
         // Token 71 differs from the wrapper's 70, so the wrapper is lost and the new owner is
         // listed bare.
         s.register_intro2_type9_class14(record<Intro2Type9Class14>(7, 71));
         return std::string();
       },
       "",
       "Intro2Type9Class14 { entity_id: 7, frame_token: 71 }"},
  };
  for (const FormCase& c : cases) {
    SpecializedActorTaskScheduler s;
    s.owners = c.before;
    // The callback has to run before the list is read below, since it is what changes the list.
    EXPECT_EQ(c.register_(s), c.result) << c.name;
    std::printf("%s\n  %s\n", c.name, owner_list(s.owners).c_str());
    EXPECT_EQ(owner_list(s.owners), c.after) << c.name;
  }
}

// The delivered counterpart of the parked helper, again with one token for the wrapper and the
// held owner.
SpecializedActorTaskOwner delivered(SpecializedActorTaskFamily family, std::uint32_t id, std::uint64_t token) {
  return SpecializedActorTaskOwner::delivered_type9_contact(stub_owner(family, id, token), token, id);
}

// An entity may have more than one owner, and what decides a form (a parked
// owner, a delivered person's wrapper) need not be its first.
TEST(RegistrationForms, AnEntitysLaterOwnersCountLikeItsFirst) {
  const std::vector<FormCase> cases = {
      {"B with a later owner parked changes nothing",
       {stub_owner(NativeType28, 7, 70), stub_owner(Intro2Type26, 9), parked(NativeType28, 7, 70)},
       [](auto& s) {
         // Entity 7 is bare at position 0 and parked at position 2. A parked check that stopped at
         // the first owner would let token 71 in and remove both.
         s.register_type28(record<NativeType28>(7, 71));
         return std::string();
       },
       "",
       "NativeType28 { entity_id: 7, frame_token: 70 }; Intro2Type26 { entity_id: 9, frame_token: 0 }; "
       "NativeContactPrefix { entity_id: 7, frame_token: 70, held: NativeType28 { entity_id: 7, frame_token: 70 } }"},
      {"C with a later owner parked changes nothing",
       {stub_owner(SharedFish, 7, 70), stub_owner(Intro2Type26, 9), parked(SharedFish, 7, 70)},
       [](auto& s) {
         // Replacing the first owner would be possible here, but the parked one at position 2 has
         // to block it, so token 70 stays.
         s.register_shared_fish(record<SharedFish>(7, 71));
         return std::string();
       },
       "",
       "SharedFish { entity_id: 7, frame_token: 70 }; Intro2Type26 { entity_id: 9, frame_token: 0 }; "
       "NativeContactPrefix { entity_id: 7, frame_token: 70, held: SharedFish { entity_id: 7, frame_token: 70 } }"},
      {"B removes every owner of the entity wherever it stands, the others keep their order",
       {stub_owner(Intro2Type26, 3), stub_owner(NativeType28, 7, 70), stub_owner(Intro2Type26, 9),
        stub_owner(Intro2Type57, 7), stub_owner(Intro2Type26, 10)},
       [](auto& s) {
         // Entity 7 stands at positions 1 and 3 among entities 3, 9 and 10. The three others close
         // up in their old order and the new owner follows them.
         s.register_type30(record<NativeType30>(7));
         return std::string();
       },
       "",
       "Intro2Type26 { entity_id: 3, frame_token: 0 }; Intro2Type26 { entity_id: 9, frame_token: 0 }; Intro2Type26 { "
       "entity_id: 10, frame_token: 0 }; NativeType30 { entity_id: 7, frame_token: 0 }"},
      {"the class-14 form finds the wrapper behind the person's bare owner and another token's wrapper",
       {stub_owner(OrdinaryType9Wander, 7, 70), delivered(OrdinaryType9Wander, 7, 69), stub_owner(Intro2Type26, 9),
        delivered(OrdinaryType9Wander, 7, 70)},
       [](auto& s) {
         // The first wrapper met has token 69 and does not match 70, so the search has to go on to
         // the wrapper at position 3. The four owners shrink to two: entity 9 and the rewrapped
         // entity 7.
         s.register_intro2_type9_class14(record<Intro2Type9Class14>(7, 70));
         return std::string();
       },
       "",
       "Intro2Type26 { entity_id: 9, frame_token: 0 }; DeliveredType9Contact { entity_id: 7, frame_token: 70, held: "
       "Intro2Type9Class14 { entity_id: 7, frame_token: 70 } }"},
  };
  for (const FormCase& c : cases) {
    SpecializedActorTaskScheduler s;
    s.owners = c.before;
    EXPECT_EQ(c.register_(s), c.result) << c.name;
    EXPECT_EQ(owner_list(s.owners), c.after) << c.name;
  }
}

// Retires three fish in a row on one scheduler, so the final list shows the combined effect.
TEST(RegistrationForms, RetiringASharedFishReadoptsOnlyItsThreeTypes) {
  testkit::StubFamilies families;
  // Type 19 is listed for the stub family too, so the removal of entity 2 comes from the
  // scheduler's own type list and not from a family that declines it.
  families.add(SharedFish, {21, 25, 37, 19});
  const auto store = testkit::stub_store(0, {testkit::stub_entity(1, 21), testkit::stub_entity(2, 19)});
  SpecializedActorTaskScheduler s;
  // Entity 1 starts with token 99 and is expected to end with 1, which proves that a newly adopted
  // record replaced the old one rather than the old one being left alone.
  s.owners = {stub_owner(Intro2Type26, 9), stub_owner(SharedFish, 1, 99), stub_owner(SharedFish, 2, 2),
              stub_owner(SharedFish, 3, 3), stub_owner(Intro2Type57, 3)};
  s.retire_shared_fish(store, 1, families.table);  // re-adopted in place, under its current token
  s.retire_shared_fish(store, 2, families.table);  // type 19 is a fish but not re-adopted: removed
  s.retire_shared_fish(store, 3, families.table);  // absent: its fish owner goes, the other stays
  EXPECT_EQ(owner_list(s.owners),
            "Intro2Type26 { entity_id: 9, frame_token: 0 }; SharedFish { entity_id: 1, frame_token: 1 }; "
            "Intro2Type57 { entity_id: 3, frame_token: 0 }");
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::registration_forms_test
