/*
 * Checks when a delivered person's wrapper authenticates and when a replacement owner inherits it.
 * The tests share a store in which everything the check asks for holds. The first test then spoils
 * one condition per row, either in the store or in the held owner. The second leaves the store
 * alone and varies the replacement's lease and entity.
 */
#include "qel_game/scheduler/delivered_type9_contact.hpp"

#include <gtest/gtest.h>

#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::delivered_type9_contact_test {
namespace {

using enum SpecializedActorTaskFamily;
using testkit::stub_entity;
using testkit::stub_owner;

// An entity id, not to be confused with the entity type of the same name.
constexpr std::uint32_t PERSON = 9;
constexpr std::uint32_t MARKED = entity::state_bit::DESTRUCTION_PENDING;

// The person is marked, with the bit both set and known, and queued for destruction under lease
// word 4. Entity 10 is a bystander that is neither.
entity::EntityManager delivered_store() {
  entity::Entity person = stub_entity(PERSON, entity::entity_type::PERSON);
  person.state_flags.commit(MARKED, MARKED);
  entity::EntityManager store = testkit::stub_store(4, {std::move(person), stub_entity(10, 38)});
  store.queue_actor_deferred_destroy(PERSON);
  return store;
}

// Wraps under the token the store gives at the time of the call, so a later change of the lease
// word leaves the wrapper with an outdated one.
SpecializedActorTaskOwner delivered(const entity::EntityManager& store, SpecializedActorTaskOwner held) {
  return SpecializedActorTaskOwner::delivered_type9_contact(std::move(held), store.actor_lease(PERSON), PERSON);
}

TEST(DeliveredType9Contact, AuthenticatesOnlyAWrapperStillPendingDestruction) {
  struct Case {
    const char* name;
    // Applied to the store after the wrapper is built.
    void (*change)(entity::EntityManager&);
    bool nested = false;
    SpecializedActorTaskFamily held_family = OrdinaryType9Wander;
    bool authenticates;
  };
  const Case cases[] = {
      {"everything holds", [](entity::EntityManager&) {}, false, OrdinaryType9Wander, true},
      {"no longer queued for destruction", [](entity::EntityManager& s) { s.actor_terminal_queue.clear(); }, false,
       OrdinaryType9Wander, false},
      {"the store was rebuilt under another lease word", [](entity::EntityManager& s) { s.lease_high_word = 5; },
       false, OrdinaryType9Wander, false},
      {"not marked for destruction",
       [](entity::EntityManager& s) { s.find_entity(PERSON)->state_flags.commit(MARKED, 0); }, false,
       OrdinaryType9Wander, false},
      {"the mark not known", [](entity::EntityManager& s) { s.find_entity(PERSON)->state_flags.known_mask = 0; },
       false, OrdinaryType9Wander, false},
      {"not a person", [](entity::EntityManager& s) { s.find_entity(PERSON)->entity_type = 17; }, false,
       OrdinaryType9Wander, false},
      {"held owner of no type-9 family", [](entity::EntityManager&) {}, false, NativeType38Family, false},
      {"a wrapper inside a wrapper", [](entity::EntityManager&) {}, true, OrdinaryType9Wander, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    entity::EntityManager store = delivered_store();
    SpecializedActorTaskOwner held = stub_owner(c.held_family, PERSON, store.actor_lease(PERSON));
    // Both layers carry the same id and token, which leaves the nesting as the one thing wrong.
    if (c.nested) held = delivered(store, std::move(held));
    const SpecializedActorTaskOwner wrapper = delivered(store, std::move(held));
    // Must follow the wrapping: with the lease word changed to 5 beforehand, the wrapper would
    // take the new token and the row would no longer test a mismatch.
    c.change(store);
    EXPECT_EQ(delivered_type9_contact_authenticates(wrapper, store), c.authenticates);
  }
  // A bare owner is refused even though the store and its own lease are in order.
  const entity::EntityManager store = delivered_store();
  EXPECT_FALSE(
      delivered_type9_contact_authenticates(stub_owner(OrdinaryType9Wander, PERSON, store.actor_lease(PERSON)), store));
}

TEST(DeliveredType9Contact, ReplacementsOfADeliveredPersonStayWrapped) {
  const entity::EntityManager store = delivered_store();
  const std::uint64_t tok = store.actor_lease(PERSON);
  // The wrapper comes second, so the search has to pass over an owner that is not wrapped.
  const std::vector<SpecializedActorTaskOwner> previous = {
      stub_owner(NativeType38Family, 10, store.actor_lease(10)),
      delivered(store, stub_owner(OrdinaryType9Wander, PERSON, tok))};

  const auto kept = delivered_type9_contact::preserve_retirement(previous, stub_owner(OrdinaryType9Class14, PERSON, tok));
  ASSERT_NE(kept.delivered_contact(), nullptr);
  // A wrapper reports the family of the owner it holds, here the replacement's and not that of the
  // owner it replaced.
  EXPECT_EQ(kept.family(), OrdinaryType9Class14);
  EXPECT_EQ(kept.delivered_contact()->frame_token, tok);

  // Another lease, another person, or no wrapper to replace: unchanged.
  const SpecializedActorTaskOwner unwrapped[] = {
      stub_owner(OrdinaryType9Class14, PERSON, tok + (std::uint64_t{1} << 32)),
      stub_owner(OrdinaryType9Class14, 10, store.actor_lease(10)),
      stub_owner(MainBase, PERSON),
  };
  // The first row raises the upper half of the token from 4 to 5, so the id matches but the lease
  // does not. In the second, entity 10 has a previous owner, but not a wrapped one.
  for (const auto& owner : unwrapped) {
    EXPECT_EQ(delivered_type9_contact::preserve_retirement(previous, owner), owner);
  }
  EXPECT_EQ(delivered_type9_contact::preserve_retirement({}, unwrapped[0]), unwrapped[0]);
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::delivered_type9_contact_test
