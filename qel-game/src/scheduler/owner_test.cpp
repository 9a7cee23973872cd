/*
 * Checks that a scheduler's owner list agrees with the records its owners hold while owners are
 * added, wrapped, replaced, erased, reordered, copied and restored. An owner answers for its id
 * and variant beside the record in its storage, so expect_ids_exact reads both from the record
 * again and then compares the scheduler's lookups with a plain walk. The first test drives one
 * scheduler through a chain of changes in which later steps use owners left by earlier ones. The
 * other tests cover the stops that checked builds make on a mismatch, the address and reuse of
 * record blocks, and list order after registration and removal.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::owner_test {
namespace {

using enum SpecializedActorTaskFamily;
using testkit::stub_entity;
using testkit::stub_owner;

constexpr std::uint32_t LEASE = 6;
// The lease word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// token(7) is 0x600000007: 6 in the high half, the id in the low half.
constexpr std::uint64_t token(std::uint32_t id) { return std::uint64_t{LEASE} << 32 | id; }

// The id the owner's record (or wrapper) holds, read without the kept id.
std::uint32_t record_entity_id(const SpecializedActorTaskOwner& owner) {
  // The generic lambda compiles only while every alternative of the union, wrappers included, has
  // an entity_id that converts to 32 bits.
  return std::visit([](const auto& r) -> std::uint32_t { return r.entity_id; }, owner.storage());
}

// The family of the record itself (none for a wrapper), read from the union.
std::optional<SpecializedActorTaskFamily> record_family(const SpecializedActorTaskOwner& owner) {
  const std::size_t variant = owner.storage().index();
  // Variants below FIRST_FAMILY_VARIANT are the wrappers. Above them the cast relies on the union
  // listing its records in the order of the family enum, so a family inserted in one must go to
  // the same place in the other.
  if (variant < FIRST_FAMILY_VARIANT) return std::nullopt;
  return static_cast<SpecializedActorTaskFamily>(variant - FIRST_FAMILY_VARIANT);
}

// Every owner's kept id and variant are its record's, and the scheduler's
// lookups find what a walk over the records finds.
void expect_ids_exact(const SpecializedActorTaskScheduler& s, const char* step) {
  // 0 and 999 are looked up whether or not an owner holds them, so that misses are compared too:
  // no index and not parked.
  std::set<std::uint32_t> ids = {0, 999};
  for (std::size_t i = 0; i < s.owners.size(); ++i) {
    const SpecializedActorTaskOwner& owner = s.owners[i];
    const std::uint32_t held = record_entity_id(owner);
    EXPECT_EQ(owner.entity_id(), held) << step << ", owner " << i;
    EXPECT_EQ(owner.bare_family(), record_family(owner)) << step << ", owner " << i;
    EXPECT_EQ(owner.is_wrapper(), !record_family(owner).has_value()) << step << ", owner " << i;
    // These two compare addresses, not contents: the accessor must hand out the wrapper inside
    // this owner's own storage, and null where the owner holds another variant.
    EXPECT_EQ(owner.delivered_contact(), std::get_if<0>(&owner.storage())) << step << ", owner " << i;
    EXPECT_EQ(owner.contact_prefix(), std::get_if<1>(&owner.storage())) << step << ", owner " << i;
    ids.insert(held);
  }
  for (const std::uint32_t id : ids) {
    std::optional<std::size_t> first;
    bool parked = false;
    for (std::size_t i = 0; i < s.owners.size(); ++i) {
      if (record_entity_id(s.owners[i]) != id) continue;
      // With two owners of one id the lowest index is the expected answer, while parked is true if
      // either of them is a contact prefix.
      if (!first) first = i;
      parked = parked || s.owners[i].contact_prefix() != nullptr;
    }
    EXPECT_EQ(s.owner_index(id), first) << step << ", id " << id;
    EXPECT_EQ(s.is_parked(id), parked) << step << ", id " << id;
  }
}

// One step of the test below. The name labels a failure, and std::function lets lambdas with and
// without captures sit in one array.
struct StoreChange {
  const char* name;
  std::function<void(SpecializedActorTaskScheduler&)> apply;
};

TEST(OwnerEntityId, TheKeptIdStaysExactThroughEveryKindOfStoreChange) {
  constexpr std::uint32_t PERSON = 7;
  testkit::StubFamilies kit;
  for (auto f : {Intro2Type9Class14, OrdinaryType9Wander, Intro2Type16, NativeType38Family}) kit.add(f);
  OrdinaryType9CurrentTaskAuthority run_away;
  run_away.entity_id = PERSON;
  run_away.kind = entity::OrdinaryType9SelectedRuntimeKind::RunAwayAcquiringPublished;
  run_away.root_publication = OrdinaryType9RootPublication{};
  // The stub family's replies for person 7 are set up here because a later step passes kit.table
  // to the scheduler.
  kit[OrdinaryType9Wander].native_hit[PERSON] = {run_away, 55};
  kit[OrdinaryType9Wander].boundary[PERSON] = true;
  // The store is built with the same lease word that token() uses, so token(3) and token(7) match
  // entities 3 and 7 in it.
  auto store = testkit::stub_store(LEASE, {stub_entity(3, 26), stub_entity(PERSON, 9), stub_entity(8, 26)});
  // The person is delivered: queued for its deferred destruction, marked for it.
  store.actor_terminal_queue.push_back(PERSON);
  store.find_entity(PERSON)->state_flags.value |= entity::state_bit::DESTRUCTION_PENDING;
  store.find_entity(PERSON)->state_flags.known_mask |= entity::state_bit::DESTRUCTION_PENDING;

  // Lives outside the steps because one step fills it and the next moves out of it.
  SpecializedActorTaskScheduler forked;
  const StoreChange changes[] = {
      {"an owner of every family appended",
       [](auto& s) {
         // Owner f gets id 100 + f, which keeps these ids clear of the 3, 5, 7 and 8 used by the
         // later steps.
         for (std::size_t f = 0; f < SPECIALIZED_ACTOR_TASK_FAMILY_COUNT; ++f) {
           const auto family = static_cast<SpecializedActorTaskFamily>(f);
           s.owners.push_back(stub_owner(family, 100 + static_cast<std::uint32_t>(f), 1));
         }
       }},
      {"wrappers made around owners",
       [](auto& s) {
         // Inserting at the front shifts the owners already listed by one: the owner with id 102
         // goes from index 2 to index 3.
         s.owners.insert(s.owners.begin(),
                         SpecializedActorTaskOwner::delivered_type9_contact(
                             stub_owner(OrdinaryType9Wander, PERSON, token(PERSON)), token(PERSON), PERSON));
         s.owners.push_back(
             SpecializedActorTaskOwner::native_contact_prefix(stub_owner(NativeType38Family, 5, 50), 50, 5));
       }},
      {"an owner parked in place",
       [&](auto& s) {
         s.owners.push_back(stub_owner(Intro2Type26, 3, token(3)));
         s.park_native_contact_prefix(store, 3);
       }},
      {"an owner taken out of its wrapper",
       [](auto& s) {
         // Needs the last owner to be a contact prefix, which the step before leaves there. The
         // held owner goes into a local first because it lives inside the wrapper that the
         // assignment replaces.
         SpecializedActorTaskOwner held = std::move(s.owners.back().contact_prefix()->held).take();
         s.owners.back() = std::move(held);
       }},
      {"an owner replaced in place by one of another entity",
       [](auto& s) {
         // Through the list lent as a vector: the list's index follows.
         std::vector<SpecializedActorTaskOwner>& lent = s.owners;
         // Index 3 held id 102 until now, so afterwards a lookup of 102 must miss and one of 8
         // must give 3.
         lent[3] = stub_owner(Intro2Type8, 8, 80);
       }},
      {"owners erased from the middle and the front",
       [](auto& s) {
         // Takes out indexes 10 to 19, so the list must hold at least twenty owners by now.
         s.owners.erase(s.owners.begin() + 10, s.owners.begin() + 20);
         s.owners.erase(s.owners.begin() + 1);
       }},
      {"the list copied and swapped",
       [](auto& s) {
         std::vector<SpecializedActorTaskOwner> copy = s.owners;
         std::reverse(copy.begin(), copy.end());
         // std::swap needs both arguments to be of one type, hence the cast to the plain vector.
         // The reversal sends the wrapper of person 7 from index 0 to the end, so positions
         // remembered from before go stale.
         std::swap(static_cast<std::vector<SpecializedActorTaskOwner>&>(s.owners), copy);
       }},
      {"a delivered person's owner converted inside its wrapper at its hit boundary",
       [&](auto& s) {
         EXPECT_EQ(s.begin_native_type9_external_mutation(store, PERSON, kit.table).kind,
                   NativeType9MutationStart::Kind::CurrentTask);
       }},
      {"form C replacing in place, form A moving an owner to the end",
       [](auto& s) {
         // The pointer from get_if points into the temporary stub owner, which lives until the end
         // of the full expression, so the record can be read during the call but must not be kept
         // by address. The id is the one the SharedFish owner got in the first step.
         s.register_shared_fish(*stub_owner(SharedFish, 100 + family_index(SharedFish), 2).get_if<SharedFish>());
         s.register_main_base(*stub_owner(MainBase, 8).get_if<MainBase>());
       }},
      {"death publications",
       [](auto& s) {
         const std::vector<DynamicRadialDeathPublication> deaths = {
             death_publication::Class14<OrdinaryType9Class14>{{token(PERSON), PERSON, 4}},
             death_publication::NativeGroundDeferred{0, 0, 5}};
         s.register_radial_death_publications(deaths);
       }},
      {"forked for the abort, through the families and as shipped",
       [&](auto& s) {
         // Both forks are checked here, and the loop then checks the scheduler they were taken
         // from, so forking must leave the source consistent as well.
         forked = s.fork_for_main_base_abort_transaction(kit.table);
         expect_ids_exact(forked, "the stub families' fork");
         expect_ids_exact(s.fork_for_main_base_abort_transaction(), "the shipped fork");
       }},
      {"the live scheduler restored from its fork",
       [&](auto& s) {
         // Emptied first, so that what the check finds afterwards can only have come from the
         // fork.
         s.owners.clear();
         s = std::move(forked);
       }},
  };
  SpecializedActorTaskScheduler s;
  for (const StoreChange& change : changes) {
    change.apply(s);
    expect_ids_exact(s, change.name);
  }
  // Guards against the checks passing on a nearly empty list: the early steps add three owners to
  // one per family and erase eleven, which leaves the family count less 8.
  EXPECT_GT(s.owners.size(), SPECIALIZED_ACTOR_TASK_FAMILY_COUNT - 10);
}

TEST(OwnerEntityId, CheckedBuildsStopWhereAHeldIdIsRewrittenInPlace) {
#ifdef NDEBUG
  GTEST_SKIP() << "only checked builds hold the kept id to the record";
#else
  SpecializedActorTaskOwner bare = stub_owner(Intro2Type26, 3);
  bare.get_if<Intro2Type26>()->entity_id = 4;
  EXPECT_THROW((void)bare.entity_id(), qel_core::FatalStop);

  SpecializedActorTaskOwner wrapped =
      SpecializedActorTaskOwner::delivered_type9_contact(stub_owner(OrdinaryType9Wander, 7, 70), 70, 7);
  wrapped.delivered_contact()->entity_id = 8;
  EXPECT_THROW((void)wrapped.entity_id(), qel_core::FatalStop);
#endif
}

TEST(OwnerVariant, CheckedBuildsStopWhereARecordIsReplacedInPlaceByAnotherFamilys) {
#ifdef NDEBUG
  GTEST_SKIP() << "only checked builds hold the kept variant to the record";
#else
  SpecializedActorTaskOwner bare = stub_owner(Intro2Type26, 3);
  // The id stays 3 on both sides, so only the change of family can cause the stop.
  bare.storage() = stub_owner(Intro2Type8, 3).storage();
  EXPECT_THROW((void)bare.family(), qel_core::FatalStop);
  EXPECT_THROW((void)bare.bare_family(), qel_core::FatalStop);
  // Changing the record of the same family in place is what the union is lent for.
  SpecializedActorTaskOwner kept = stub_owner(Intro2Type26, 3);
  kept.storage() = stub_owner(Intro2Type26, 3, 70).storage();
  EXPECT_EQ(kept.family(), Intro2Type26);
#endif
}

// The records stay where they were made: the lists move handles.
TEST(OwnerRecordBlocks, AMovedOwnerTakesItsRecordAlongAndACopyHasItsOwn) {
  SpecializedActorTaskOwner made = stub_owner(Intro2Type26, 3, token(3));
  // The address is taken before the move; later checks use it to show that neither the move nor
  // the vector's growth relocates the record.
  const SpecializedActorTaskOwner::Storage* record = &made.storage();
  std::vector<SpecializedActorTaskOwner> owners;
  owners.push_back(std::move(made));
  for (std::uint32_t id = 10; id < 100; ++id) owners.push_back(stub_owner(Intro2Type8, id));  // the list grows
  EXPECT_EQ(&owners.front().storage(), record);
  EXPECT_EQ(owners.front().entity_id(), 3u);
  // The moved-from owner holds nothing; it can be assigned again.
  EXPECT_EQ(made.get_if<Intro2Type26>(), nullptr);
  EXPECT_EQ(made.contact_prefix(), nullptr);
  EXPECT_FALSE(made.is_wrapper());
  made = stub_owner(Intro2Type8, 4);
  EXPECT_EQ(made.bare_family(), Intro2Type8);

  SpecializedActorTaskOwner copy = owners.front();
  EXPECT_NE(&copy.storage(), record);
  // Equality goes by content: the copy equals its source although their storage addresses differ,
  // and stops being equal once its token is 99.
  EXPECT_EQ(copy, owners.front());
  copy.get_if<Intro2Type26>()->frame_token = 99;
  EXPECT_EQ(owners.front().get_if<Intro2Type26>()->frame_token, token(3)) << "the copy's record is its own";
  EXPECT_NE(copy, owners.front());
  copy = owners.front();  // assigned over a record of its own
  EXPECT_EQ(copy, owners.front());
  copy = owners[1];  // over one of another family
  EXPECT_EQ(copy.bare_family(), Intro2Type8);
  EXPECT_EQ(copy.entity_id(), 10u);
}

TEST(OwnerRecordBlocks, AnEndedOwnersBlockServesTheNextOwnerMade) {
  const void* freed = nullptr;
  {
    const SpecializedActorTaskOwner ended = stub_owner(Intro2Type26, 3);
    // Kept only as an address to compare; the record is gone when the scope closes. No other owner
    // may be made before `next`, or it could take this block first.
    freed = &ended.storage();
  }
  const std::size_t kept = owner_detail::kept_record_blocks();
  EXPECT_GE(kept, 1u);
  const SpecializedActorTaskOwner next = stub_owner(Intro2Type8, 4);
  // The block is reused although the family differs, as the storage is one union type for all
  // families.
  EXPECT_EQ(static_cast<const void*>(&next.storage()), freed);
  EXPECT_EQ(owner_detail::kept_record_blocks(), kept - 1);

  // A scheduler replacing an actor's owner frame after frame needs no new block.
  SpecializedActorTaskScheduler s;
  for (std::uint32_t id = 1; id <= 20; ++id) s.owners.push_back(stub_owner(Intro2Type26, id));
  // The first registration replaces a Type26 owner and runs before the count is taken. From then
  // on a frame swaps like for like, and the blocks it takes and gives back must balance.
  s.register_intro2_common_dying(*stub_owner(Intro2CommonDying, 5).get_if<Intro2CommonDying>());
  const std::size_t settled = owner_detail::kept_record_blocks();
  for (int frame = 0; frame < 50; ++frame) {
    s.register_intro2_common_dying(*stub_owner(Intro2CommonDying, 5).get_if<Intro2CommonDying>());
    EXPECT_EQ(owner_detail::kept_record_blocks(), settled) << frame;
  }
}

// Registration that installs moves the entity's owner to the end; removal
// closes the gap; neither moves any other owner's record, and the lookups
// follow.
TEST(OwnerList, ReRegistrationMovesAnOwnerToTheEndAndRemovalKeepsTheRestInOrder) {
  SpecializedActorTaskScheduler s;
  for (std::uint32_t id = 1; id <= 5; ++id) s.owners.push_back(stub_owner(Intro2Type26, id, token(id)));
  // Indexed by the original order, so records[2] belongs to id 3 and records[4] to id 5, wherever
  // those owners end up.
  std::vector<const SpecializedActorTaskOwner::Storage*> records;
  for (const SpecializedActorTaskOwner& o : s.owners) records.push_back(&o.storage());
  const auto ids = [&] {
    std::vector<std::uint32_t> listed;
    for (const SpecializedActorTaskOwner& o : s.owners) listed.push_back(o.entity_id());
    return listed;
  };

  s.register_intro2_common_dying(*stub_owner(Intro2CommonDying, 2).get_if<Intro2CommonDying>());
  EXPECT_EQ(ids(), (std::vector<std::uint32_t>{1, 3, 4, 5, 2}));
  EXPECT_EQ(s.owners.back().bare_family(), Intro2CommonDying);
  // Here the entity's owner is removed and none is installed: 4 drops out and 5 and 2 close up
  // behind 3.
  s.register_native_ground_terminal(native_ground::PlainEnd{4});
  EXPECT_EQ(ids(), (std::vector<std::uint32_t>{1, 3, 5, 2}));
  s.register_intro2_common_dying(*stub_owner(Intro2CommonDying, 1).get_if<Intro2CommonDying>());
  EXPECT_EQ(ids(), (std::vector<std::uint32_t>{3, 5, 2, 1}));

  EXPECT_EQ(&s.owners[0].storage(), records[2]);
  EXPECT_EQ(&s.owners[1].storage(), records[4]);
  constexpr std::pair<std::uint32_t, std::size_t> AT[] = {{3, 0}, {5, 1}, {2, 2}, {1, 3}};
  for (const auto& [id, at] : AT) {
    EXPECT_EQ(s.owner_index(id), std::optional<std::size_t>(at)) << id;
    EXPECT_EQ(s.find_owner(id), &s.owners[at]) << id;
  }
  EXPECT_EQ(s.owner_index(4), std::nullopt);
  expect_ids_exact(s, "after the moves");
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::owner_test
