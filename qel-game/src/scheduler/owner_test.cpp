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
constexpr std::uint64_t token(std::uint32_t id) { return std::uint64_t{LEASE} << 32 | id; }

// The id the owner's record (or wrapper) holds, read without the kept id.
std::uint32_t record_entity_id(const SpecializedActorTaskOwner& owner) {
  return std::visit([](const auto& r) -> std::uint32_t { return r.entity_id; }, owner.storage());
}

// Every owner's kept id is its record's, and the scheduler's lookups find
// what a walk over the records finds.
void expect_ids_exact(const SpecializedActorTaskScheduler& s, const char* step) {
  std::set<std::uint32_t> ids = {0, 999};
  for (std::size_t i = 0; i < s.owners.size(); ++i) {
    const std::uint32_t held = record_entity_id(s.owners[i]);
    EXPECT_EQ(s.owners[i].entity_id(), held) << step << ", owner " << i;
    ids.insert(held);
  }
  for (const std::uint32_t id : ids) {
    std::optional<std::size_t> first;
    bool parked = false;
    for (std::size_t i = 0; i < s.owners.size(); ++i) {
      if (record_entity_id(s.owners[i]) != id) continue;
      if (!first) first = i;
      parked = parked || s.owners[i].contact_prefix() != nullptr;
    }
    EXPECT_EQ(s.owner_index(id), first) << step << ", id " << id;
    EXPECT_EQ(s.is_parked(id), parked) << step << ", id " << id;
  }
}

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
  kit[OrdinaryType9Wander].native_hit[PERSON] = {run_away, 55};
  kit[OrdinaryType9Wander].boundary[PERSON] = true;
  auto store = testkit::stub_store(LEASE, {stub_entity(3, 26), stub_entity(PERSON, 9), stub_entity(8, 26)});
  // The person is delivered: queued for its deferred destruction, marked for it.
  store.actor_terminal_queue.push_back(PERSON);
  store.find_entity(PERSON)->state_flags.value |= entity::state_bit::DESTRUCTION_PENDING;
  store.find_entity(PERSON)->state_flags.known_mask |= entity::state_bit::DESTRUCTION_PENDING;

  SpecializedActorTaskScheduler forked;
  const StoreChange changes[] = {
      {"an owner of every family appended",
       [](auto& s) {
         for (std::size_t f = 0; f < SPECIALIZED_ACTOR_TASK_FAMILY_COUNT; ++f) {
           const auto family = static_cast<SpecializedActorTaskFamily>(f);
           s.owners.push_back(stub_owner(family, 100 + static_cast<std::uint32_t>(f), 1));
         }
       }},
      {"wrappers made around owners",
       [](auto& s) {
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
         SpecializedActorTaskOwner held = std::move(s.owners.back().contact_prefix()->held).take();
         s.owners.back() = std::move(held);
       }},
      {"an owner replaced in place by one of another entity",
       [](auto& s) { s.owners[3] = stub_owner(Intro2Type8, 8, 80); }},
      {"owners erased from the middle and the front",
       [](auto& s) {
         s.owners.erase(s.owners.begin() + 10, s.owners.begin() + 20);
         s.owners.erase(s.owners.begin() + 1);
       }},
      {"the list copied and swapped",
       [](auto& s) {
         std::vector<SpecializedActorTaskOwner> copy = s.owners;
         std::reverse(copy.begin(), copy.end());
         std::swap(s.owners, copy);
       }},
      {"a delivered person's owner converted inside its wrapper at its hit boundary",
       [&](auto& s) {
         EXPECT_EQ(s.begin_native_type9_external_mutation(store, PERSON, kit.table).kind,
                   NativeType9MutationStart::Kind::CurrentTask);
       }},
      {"form C replacing in place, form A moving an owner to the end",
       [](auto& s) {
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
         forked = s.fork_for_main_base_abort_transaction(kit.table);
         expect_ids_exact(forked, "the stub families' fork");
         expect_ids_exact(s.fork_for_main_base_abort_transaction(), "the shipped fork");
       }},
      {"the live scheduler restored from its fork",
       [&](auto& s) {
         s.owners.clear();
         s = std::move(forked);
       }},
  };
  SpecializedActorTaskScheduler s;
  for (const StoreChange& change : changes) {
    change.apply(s);
    expect_ids_exact(s, change.name);
  }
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

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::owner_test
