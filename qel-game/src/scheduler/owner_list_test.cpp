/*
 * Checks the owner list by doing the same work on an OwnerList and on a plain vector, then
 * comparing the two as sequences and by entity lookup. The owners are stubs of one family, with a
 * token that tells owners of the same entity apart. Further tests pin what such a comparison
 * cannot show: when slots move, when a checked build stops, how copies and moves part from their
 * source, and when a lazy lending is taken up. The order of the checks matters, since reading a
 * list as a sequence compacts it and can leave its index stale.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/scheduler/owner_list.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::owner_list_test {
namespace {

using enum SpecializedActorTaskFamily;
using testkit::stub_owner;
using Owners = std::vector<SpecializedActorTaskOwner>;

// An owner told apart from the entity's other owners by its token.
SpecializedActorTaskOwner owner(std::uint32_t id, std::uint64_t tag = 0) { return stub_owner(Intro2Type26, id, tag); }

// Works only for owners of the one family the helper above makes, as the result of get_if is
// dereferenced unchecked.
std::uint64_t tag_of(const SpecializedActorTaskOwner& o) { return o.get_if<Intro2Type26>()->frame_token; }

// Taking a span lets the list and the vector share this function. An OwnerList becomes a span
// through its data and size, which drop its dead slots first, so listing a list is itself a look
// at it as a sequence.
std::vector<std::pair<std::uint32_t, std::uint64_t>> listed(std::span<const SpecializedActorTaskOwner> owners) {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
  for (const SpecializedActorTaskOwner& o : owners) out.emplace_back(o.entity_id(), tag_of(o));
  return out;
}

// The list holds what the plain vector holds, in order, and every lookup by
// entity finds what a walk over the vector finds.
void expect_as_vector(OwnerList& list, const Owners& model, const std::string& step) {
  // Some of these ids are missing from the model at each step, and 0 is never registered, so
  // lookups that must find nothing are tried too.
  std::vector<std::uint32_t> ids = {0, 1, 2, 3, 500, 501};
  for (const SpecializedActorTaskOwner& o : model) ids.push_back(o.entity_id());
  // The lookups come before any look at the sequence: they run over the slots as the edit left
  // them, dead ones included.
  for (const std::uint32_t id : ids) {
    const auto at = std::ranges::find_if(model, [&](const auto& o) { return o.entity_id() == id; });
    const SpecializedActorTaskOwner* first = std::as_const(list).first_of(id);
    // A failed ASSERT leaves only this helper; the calling test goes on with its next edit.
    ASSERT_EQ(first != nullptr, at != model.end()) << step << ", id " << id;
    if (first != nullptr) {
      EXPECT_EQ(*first, *at) << step << ", id " << id;
    }
    std::vector<std::uint64_t> seen;
    // Answering false keeps any_of walking to the end of the entity's chain, so its links and
    // their order are compared whole, not just the first owner.
    list.any_of(id, [&](const SpecializedActorTaskOwner& o) {
      seen.push_back(tag_of(o));
      return false;
    });
    std::vector<std::uint64_t> expected;
    for (const auto& o : model) {
      if (o.entity_id() == id) expected.push_back(tag_of(o));
    }
    EXPECT_EQ(seen, expected) << step << ", id " << id;
  }
  // Has to run before the sequence is read: once dense has dropped dead slots the index is stale,
  // and check_index returns without looking at it.
  list.check_index();
  EXPECT_EQ(list.empty(), model.empty()) << step;
  EXPECT_EQ(listed(list), listed(model)) << step;
  EXPECT_EQ(list.size(), model.size()) << step;
  list.check_index();
}

// One edit in two forms. The vector form either repeats the steps or assigns the expected result
// outright; the name labels the failures.
struct Edit {
  const char* name;
  std::function<void(OwnerList&)> on_list;
  std::function<void(Owners&)> on_vector;
};

// The vector's counterpart of remove_owners_of: it drops all owners of the entity and keeps the
// order of the rest.
void erase_entity(Owners& v, std::uint32_t id) {
  std::erase_if(v, [&](const auto& o) { return o.entity_id() == id; });
}

// Each edit done to the list and to a plain vector, one after the other on
// the same two lists; long enough to pass the point where a list drops its
// dead slots by itself and to grow the index several times.
TEST(OwnerList, EveryEditLeavesTheListAndItsIndexAsAVectorWouldBe) {
  std::vector<Edit> edits = {
      {"append 1..200, two owners for every tenth",
       [](OwnerList& l) {
         // The chain table starts at 16 slots and stays at most half used, so the ninth entity
         // takes it to 32, and 200 entities take it to 512. The 20 second owners lengthen chains
         // without adding any.
         for (std::uint32_t id = 1; id <= 200; ++id) {
           l.push_back(owner(id, 1));
           if (id % 10 == 0) l.push_back(owner(id, 2));
         }
       },
       [](Owners& v) {
         for (std::uint32_t id = 1; id <= 200; ++id) {
           v.push_back(owner(id, 1));
           if (id % 10 == 0) v.push_back(owner(id, 2));
         }
       }},
      {"remove the first, a middle one and one of two owners' entity",
       [](OwnerList& l) {
         // Entity 30 has two owners, so four owners go and 216 of the 220 stay.
         for (std::uint32_t id : {1u, 77u, 30u}) l.remove_owners_of(id);
       },
       [](Owners& v) {
         for (std::uint32_t id : {1u, 77u, 30u}) erase_entity(v, id);
       }},
      {"re-register 2..150 in turn, each moving to the end, three times over",
       [](OwnerList& l) {
         // After the first round 204 owners are live among 365 slots. Each further install adds a
         // dead slot, and in the second round, at id 44, push_back finds 204 dead against 203 live
         // and compacts by itself; the same happens once more in the third round.
         for (std::uint64_t round = 3; round <= 5; ++round) {
           for (std::uint32_t id = 2; id <= 150; ++id) l.install(owner(id, round));
         }
       },
       [](Owners& v) {
         for (std::uint64_t round = 3; round <= 5; ++round) {
           for (std::uint32_t id = 2; id <= 150; ++id) {
             erase_entity(v, id);
             v.push_back(owner(id, round));
           }
         }
       }},
      {"an entity not in the list",
       [](OwnerList& l) {
         // Removing an unknown entity must change nothing, which is why the vector form only
         // appends 500.
         l.remove_owners_of(9999);
         l.install(owner(500, 1));
       },
       [](Owners& v) { v.push_back(owner(500, 1)); }},
      {"erase_if the odd ids",
       [](OwnerList& l) { l.erase_if([](const SpecializedActorTaskOwner& o) { return o.entity_id() % 2 == 1; }); },
       [](Owners& v) { std::erase_if(v, [](const auto& o) { return o.entity_id() % 2 == 1; }); }},
      {"erase and insert by position, after a removal",
       [](OwnerList& l) {
         // Leaves two dead slots, so the begin() below has to compact before its positions can
         // match the vector's. The iterators then stay good inside erase and insert, as the borrow
         // made there finds nothing left to drop.
         l.remove_owners_of(160);
         l.erase(l.begin() + 3);
         l.insert(l.begin() + 1, owner(501, 4));
         l.erase(l.begin() + 10, l.begin() + 13);
         l.pop_back();
       },
       [](Owners& v) {
         erase_entity(v, 160);
         v.erase(v.begin() + 3);
         v.insert(v.begin() + 1, owner(501, 4));
         v.erase(v.begin() + 10, v.begin() + 13);
         v.pop_back();
       }},
      {"edits through the list lent as a vector, then a removal by entity",
       [](OwnerList& l) {
         l.remove_owners_of(170);
         // The borrow drops the dead slots of 170 and marks the index stale, so the edits below
         // need no upkeep of it. The removal of 180 builds the index again, and `lent` must not be
         // used from there on.
         Owners& lent = l;
         lent.erase(lent.begin());
         lent.push_back(owner(3, 5));
         std::rotate(lent.begin(), lent.begin() + 2, lent.end());
         l.remove_owners_of(180);
       },
       [](Owners& v) {
         erase_entity(v, 170);
         v.erase(v.begin());
         v.push_back(owner(3, 5));
         std::rotate(v.begin(), v.begin() + 2, v.end());
         erase_entity(v, 180);
       }},
      {"an owner replaced in place by one of its own entity",
       [](OwnerList& l) { *l.first_of(3) = owner(3, 6); },
       [](Owners& v) { *std::ranges::find_if(v, [](const auto& o) { return o.entity_id() == 3; }) = owner(3, 6); }},
      {"assigned from a vector, then appended to",
       [](OwnerList& l) {
         l = Owners{owner(7, 1), owner(8, 1), owner(7, 2)};
         // The assignment left the index stale, so this append only adds to the slots. The removal
         // below then builds the index, with 7 at slots 0 and 2.
         l.push_back(owner(9, 1));
         l.remove_owners_of(7);
       },
       [](Owners& v) {
         v = Owners{owner(8, 1), owner(9, 1)};
       }},
      {"assigned from a smaller list over a dead slot, then edited",
       [](OwnerList& l) {
         // The copy is taken with slot 1 dead and the index built, so dead marks and chains are
         // copied along with the owners. The edits to the copy must not reach the source, which
         // still lists both owners of 4 at the end.
         OwnerList other{owner(4, 1), owner(5, 1), owner(4, 2)};
         other.remove_owners_of(5);
         l = other;
         l.install(owner(6, 1));
         l.remove_owners_of(4);
         other.check_index();  // the source keeps its own index
         EXPECT_EQ(listed(other), (std::vector<std::pair<std::uint32_t, std::uint64_t>>{{4, 1}, {4, 2}}));
       },
       [](Owners& v) {
         v = Owners{owner(6, 1)};
       }},
      {"cleared, then used again",
       [](OwnerList& l) {
         // Clearing leaves an empty index that counts as current, not stale, so the installs below
         // link their owners at once and the table starts again from nothing.
         l.clear();
         l.install(owner(2, 1));
         l.install(owner(1, 1));
         l.install(owner(2, 2));
       },
       [](Owners& v) {
         v = Owners{owner(1, 1), owner(2, 2)};
       }},
  };
  OwnerList list;
  Owners model;
  // Each edit starts from what the one before left. The comparison has already compacted the list
  // by then, so an edit that needs dead slots makes its own first.
  for (const Edit& edit : edits) {
    edit.on_list(list);
    edit.on_vector(model);
    expect_as_vector(list, model, edit.name);
  }
}

// A walk by position that removes owners as it goes sees what it would see
// over a vector: the owner after a removed one moves into its place, and
// owners appended during the walk are reached.
TEST(OwnerList, AWalkByPositionSeesRemovalsAndAppendsAsOverAVector) {
  const auto walk = [](auto& owners, auto remove, auto append) {
    std::vector<std::uint32_t> visited;
    for (std::size_t i = 0; i < owners.size(); ++i) {
      const std::uint32_t id = owners[i].entity_id();
      visited.push_back(id);
      if (id % 3 == 0) {
        remove(owners, id);
        // Stays at this position for the owner that moved in: after 3 is removed at position 2,
        // the next turn reads 4 there. At position 0 the unsigned index would wrap and the loop's
        // increment bring it back to 0.
        --i;
      } else if (id % 5 == 0 && id < 100) {
        // The bound of 100 makes the walk end, as appended ids append nothing more. For example 5
        // appends 105, which is removed when reached, while 10 appends 110, which stays.
        append(owners, id + 100);
      }
    }
    return visited;
  };
  OwnerList list;
  Owners model;
  for (std::uint32_t id = 1; id <= 90; ++id) {
    list.push_back(owner(id));
    model.push_back(owner(id));
  }
  // Install and a plain append come to the same here, since each appended id is new to the list.
  const auto by_list = walk(
      list, [](OwnerList& l, std::uint32_t id) { l.remove_owners_of(id); },
      [](OwnerList& l, std::uint32_t id) { l.install(owner(id)); });
  const auto by_vector = walk(
      model, [](Owners& v, std::uint32_t id) { erase_entity(v, id); },
      [](Owners& v, std::uint32_t id) { v.push_back(owner(id)); });
  EXPECT_EQ(by_list, by_vector);
  expect_as_vector(list, model, "after the walk");
}

// Removals leave the records of the other owners where they are, and only a
// look at the list as a sequence moves their handles.
TEST(OwnerList, ARemovalMovesNoOtherOwnerUntilTheListIsRead) {
  OwnerList list;
  list.reserve(16);  // so that the append below does not move the slots either
  for (std::uint32_t id = 1; id <= 8; ++id) list.push_back(owner(id));
  // A pointer into the slots, good only while no one reads the list as a sequence. Until the
  // comparison below only lookups, a removal and an install may touch the list.
  const SpecializedActorTaskOwner* sixth = list.first_of(6);
  list.remove_owners_of(2);
  list.install(owner(4, 1));
  EXPECT_EQ(list.first_of(6), sixth) << "the lookups work on the slots as they stand";
  EXPECT_EQ(list.first_of(2), nullptr);
  const auto ids = [&] {
    std::vector<std::uint32_t> out;
    for (const auto& o : list) out.push_back(o.entity_id());
    return out;
  };
  // The first look at the sequence: the dead slots of 2 and of the old 4 go, and 6 moves from
  // position 5 to 3. `sixth` no longer points at it.
  EXPECT_EQ(ids(), (std::vector<std::uint32_t>{1, 3, 5, 6, 7, 8, 4}));
  EXPECT_EQ(&list[3], list.first_of(6));
  list.check_index();
}

TEST(OwnerList, CheckedBuildsStopWhenAnOwnerIsReplacedByAnotherEntitysInPlace) {
#ifdef NDEBUG
  GTEST_SKIP() << "only checked builds hold the index to the list at every lookup";
#else
  OwnerList list{owner(1), owner(2), owner(3)};
  // This lookup builds the index, which a list made from owners does not have yet. Without it the
  // lookup after the edit would index the edited list and find nothing wrong.
  EXPECT_NE(list.first_of(2), nullptr);
  // Access by position leaves the index as it is, so slot 1 stays chained under entity 2 while its
  // owner now says 4; the next lookup's check stops on that.
  list[1] = owner(4);
  EXPECT_THROW((void)list.first_of(4), qel_core::FatalStop);
  // Lent as a vector, the same edit is taken in.
  OwnerList lent{owner(1), owner(2), owner(3)};
  EXPECT_NE(lent.first_of(2), nullptr);
  static_cast<Owners&>(lent)[1] = owner(4);
  EXPECT_EQ(lent.first_of(2), nullptr);
  EXPECT_EQ(lent.first_of(4), &lent[1]);
#endif
}

// A fork holds the same owners in the same order, dead slots or not, and
// goes its own way afterwards.
TEST(OwnerList, AForkCopiesTheListWholeAndOwnsItsIndex) {
  SpecializedActorTaskScheduler s;
  for (std::uint32_t id = 1; id <= 100; ++id) s.owners.push_back(owner(id));
  for (std::uint32_t id = 10; id <= 40; ++id) s.owners.install(owner(id, 7));
  s.owners.remove_owners_of(55);
  const testkit::StubFamilies none;  // no family forks its own way: each owner is copied
  const SpecializedActorTaskScheduler fork = s.fork_for_main_base_abort_transaction(none.table);
  EXPECT_EQ(listed(fork.owners), listed(s.owners));
  EXPECT_EQ(fork.owners, s.owners);

  // The comparisons above compacted the list, so a new removal is needed for the copy to start
  // with a dead slot.
  s.owners.remove_owners_of(56);
  OwnerList copy = s.owners;  // a copy taken over a dead slot
  EXPECT_EQ(listed(copy), listed(s.owners));
  copy.remove_owners_of(60);
  copy.install(owner(1, 8));
  EXPECT_NE(s.owners.first_of(60), nullptr);
  EXPECT_EQ(tag_of(*s.owners.first_of(1)), 0u);
  EXPECT_EQ(tag_of(*copy.first_of(1)), 8u);
  copy.check_index();
  s.owners.check_index();
  // A move swaps with a fresh list, so the source ends up empty and usable, with no chain table; a
  // lookup in it answers null.
  OwnerList moved = std::move(copy);
  EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved list is left empty
  EXPECT_EQ(copy.first_of(1), nullptr);
  // Of 100 entities 55, 56 and 60 are gone; registering an entity again does not change the count.
  EXPECT_EQ(moved.size(), 97u);
}

// The list relies on moved-from owners: kill moves the owner out of its slot, and what is left
// stays there until the next compaction.
TEST(OwnerList, AMovedFromOwnerHasNoFamily) {
  SpecializedActorTaskOwner made = owner(3);
  const SpecializedActorTaskOwner taken = std::move(made);
  EXPECT_EQ(taken.family(), Intro2Type26);
  EXPECT_THROW((void)made.family(), qel_core::FatalStop);       // NOLINT(bugprone-use-after-move)
  EXPECT_THROW((void)made.bare_family(), qel_core::FatalStop);  // NOLINT(bugprone-use-after-move)
  EXPECT_THROW((void)made.parking_lease(), qel_core::FatalStop);
}

// A lender whose owners go into the list at its first use.
class CountingLender final : public OwnerListLender {
 public:
  explicit CountingLender(Owners owners) : owners_(std::move(owners)) {}
  // The list forgets its lender before it calls this, so the push_back calls below do not ask for
  // the owners again.
  void fill(OwnerList& list) override {
    ++fills;
    for (SpecializedActorTaskOwner& o : owners_) list.push_back(std::move(o));
    owners_.clear();
  }
  int fills = 0;

 private:
  Owners owners_;
};

TEST(OwnerList, ALazyLendingFillsTheListAtItsFirstUseWhateverTheUse) {
  using Pairs = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
  const Owners lent = {owner(4, 1), owner(6, 2), owner(4, 3)};
  const Pairs all = {{4, 1}, {6, 2}, {4, 3}};
  struct Case {
    const char* name;
    std::function<void(OwnerList&)> use;
    Pairs after;
  };
  const std::vector<Case> cases = {
      {"size", [](OwnerList& l) { EXPECT_EQ(l.size(), 3u); }, all},
      {"empty", [](OwnerList& l) { EXPECT_FALSE(l.empty()); }, all},
      {"capacity", [](OwnerList& l) { EXPECT_GE(l.capacity(), 3u); }, all},
      {"position", [](OwnerList& l) { EXPECT_EQ(tag_of(l[1]), 2u); }, all},
      {"back", [](OwnerList& l) { EXPECT_EQ(tag_of(std::as_const(l).back()), 3u); }, all},
      {"iteration", [](OwnerList& l) { EXPECT_EQ(std::distance(l.begin(), l.end()), 3); }, all},
      {"const iteration",
       [](OwnerList& l) { EXPECT_EQ(std::distance(std::as_const(l).begin(), std::as_const(l).end()), 3); }, all},
      {"lookup", [](OwnerList& l) { EXPECT_EQ(tag_of(*l.first_of(4)), 1u); }, all},
      {"holds", [](OwnerList& l) { EXPECT_TRUE(std::as_const(l).holds(6)); }, all},
      {"any_of",
       [](OwnerList& l) { EXPECT_TRUE(l.any_of(4, [](const SpecializedActorTaskOwner& o) { return tag_of(o) == 3; })); },
       all},
      {"append", [](OwnerList& l) { l.push_back(owner(9, 4)); }, {{4, 1}, {6, 2}, {4, 3}, {9, 4}}},
      {"pop", [](OwnerList& l) { l.pop_back(); }, {{4, 1}, {6, 2}}},
      {"erase", [](OwnerList& l) { l.erase(l.begin()); }, {{6, 2}, {4, 3}}},
      {"insert", [](OwnerList& l) { l.insert(l.begin(), owner(9, 4)); }, {{9, 4}, {4, 1}, {6, 2}, {4, 3}}},
      {"erase_if", [](OwnerList& l) { l.erase_if([](const auto& o) { return tag_of(o) == 2; }); }, {{4, 1}, {4, 3}}},
      {"removal by entity", [](OwnerList& l) { l.remove_owners_of(4); }, {{6, 2}}},
      {"install", [](OwnerList& l) { l.install(owner(6, 5)); }, {{4, 1}, {4, 3}, {6, 5}}},
      {"reserve", [](OwnerList& l) { l.reserve(50); }, all},
      {"borrow", [](OwnerList& l) { static_cast<Owners&>(l).pop_back(); }, {{4, 1}, {6, 2}}},
      {"comparison", [](OwnerList& l) { EXPECT_FALSE(l == Owners{}); }, all},
      {"copy", [](OwnerList& l) { EXPECT_EQ(OwnerList(l).size(), 3u); }, all},
      {"assignment from", [](OwnerList& l) {
         OwnerList other;
         other = l;
         EXPECT_EQ(other.size(), 3u);
       }, all},
      {"assignment to", [](OwnerList& l) { l = Owners{owner(9, 4)}; }, {{9, 4}}},
      {"swap", [](OwnerList& l) {
         OwnerList other{owner(9, 4)};
         l.swap(other);
         EXPECT_EQ(listed(other), (Pairs{{4, 1}, {6, 2}, {4, 3}}));
       }, {{9, 4}}},
      {"move", [](OwnerList& l) {
         // The source takes up the lending before the swap, so the lender fills the list it was
         // lent to, not the new one. Moving the owners back lets the case expect them all.
         OwnerList other = std::move(l);
         EXPECT_EQ(other.size(), 3u);
         l = std::move(other);
       }, all},
      {"clear", [](OwnerList& l) { l.clear(); }, {}},
      {"release", [](OwnerList& l) { EXPECT_EQ(l.release().size(), 3u); }, {}},
  };
  for (const Case& c : cases) {
    OwnerList list;
    CountingLender lender(lent);
    list.lend_lazily(lender);
    c.use(list);
    // Both checks come before the listing below, which is itself a look and would take up a
    // lending the use had left pending.
    EXPECT_EQ(lender.fills, 1) << c.name;
    EXPECT_FALSE(list.end_lazy_lending()) << c.name << ": the owners were taken";
    EXPECT_EQ(listed(list), c.after) << c.name;
    list.check_index();
  }

  // A lending nobody uses takes nothing and ends as it began.
  OwnerList list;
  CountingLender lender(lent);
  list.lend_lazily(lender);
  // Has to come before empty(), which would call the lender and take the owners.
  EXPECT_TRUE(list.end_lazy_lending());
  EXPECT_EQ(lender.fills, 0);
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(list.end_lazy_lending()) << "a lending ends once";

  // Only an empty list is lent lazily.
  OwnerList held{owner(1)};
  // The stop comes before the lender is stored, so the refused list has no lending pending.
  EXPECT_THROW(held.lend_lazily(lender), qel_core::FatalStop);
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::owner_list_test
