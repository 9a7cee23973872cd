/*
 * Checks the scheduler's family tables, its owner wrappers, registration and reset of its owner
 * list, and the debug text of outcomes and errors. Owners come from stub_owner and no task is
 * stepped. The family tests walk ALL_FAMILIES and compare indexes with literals, so reordering the
 * families shows up as a changed number. The registration cases fill the owner list directly, call
 * register_owner once, then compare both the returned value and the list left behind.
 */
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

#include <gtest/gtest.h>

#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::specialized_actor_task_production_test {
namespace {

using enum SpecializedActorTaskFamily;
using testkit::stub_owner;

// Packs `high` into the upper 32 bits and `id` into the lower; token(3, 7) is 0x0000000300000007.
// `high` is widened before the shift, since shifting a 32-bit value by 32 is undefined.
constexpr std::uint64_t token(std::uint32_t high, std::uint32_t id) { return std::uint64_t{high} << 32 | id; }

// Reduces the owners to id and family in list order, so comparing two listings also checks
// positions. Tokens and task records are not part of it.
std::vector<std::pair<std::uint32_t, SpecializedActorTaskFamily>> listing(const SpecializedActorTaskScheduler& s) {
  std::vector<std::pair<std::uint32_t, SpecializedActorTaskFamily>> out;
  for (const auto& o : s.owners) out.emplace_back(o.entity_id(), o.family());
  return out;
}

TEST(SchedulerFamilies, FixedOrderNamesAndParkableSet) {
  EXPECT_EQ(family_index(OrdinaryType9Carried), 0u);
  EXPECT_EQ(family_index(NativeType38Family), 33u);
  EXPECT_EQ(family_index(NativeWeapon), 55u);
  EXPECT_EQ(debug_name(NativeType38Family), "NativeType38Family");
  EXPECT_EQ(debug_name(Intro2Type57Tumble), "Intro2Type57Tumble");

  // Family indexes, not enumerators. The loop below compares in both directions: a listed family
  // that is not parkable fails, and so does a parkable one missing here.
  constexpr std::array<std::size_t, 37> PARKABLE = {0,  2,  4,  5,  6,  7,  8,  15, 16, 17, 20, 21, 22,
                                                    23, 24, 25, 26, 27, 29, 32, 33, 34, 35, 39, 40, 41,
                                                    42, 43, 44, 46, 47, 48, 49, 51, 52, 53, 55};
  for (const auto f : ALL_FAMILIES) {
    const bool listed = std::ranges::find(PARKABLE, family_index(f)) != PARKABLE.end();
    EXPECT_EQ(is_parkable(f), listed) << debug_name(f);
    EXPECT_NE(debug_name(f), "UnknownFamily");
  }
  std::vector<std::size_t> type9;
  for (const auto f : ALL_FAMILIES) {
    if (carries_type9_lease(f)) type9.push_back(family_index(f));
  }
  // The indexes are gathered in ALL_FAMILIES order, so this also fixes the order of the walk. All
  // eight appear in PARKABLE too.
  EXPECT_EQ(type9, (std::vector<std::size_t>{0, 2, 4, 5, 6, 7, 8, 21}));
}

TEST(SchedulerOwner, EveryFamilyKnowsItsEntityAndFamily) {
  for (const auto f : ALL_FAMILIES) {
    // The id is offset by the family index, which gives every owner a different one: NativeWeapon,
    // at 55, gets 95.
    const auto owner = stub_owner(f, 40 + static_cast<std::uint32_t>(family_index(f)), token(3, 1));
    EXPECT_EQ(owner.family(), f);
    EXPECT_EQ(owner.bare_family(), f);
    EXPECT_EQ(owner.entity_id(), 40 + family_index(f));
    EXPECT_EQ(owner.type9_actor_lease().has_value(), carries_type9_lease(f)) << debug_name(f);
    EXPECT_EQ(owner.parking_lease().has_value(), is_parkable(f)) << debug_name(f);
  }
}

TEST(SchedulerOwner, WrappersAnswerThroughTheirHeldOwner) {
  const auto wander = stub_owner(OrdinaryType9Wander, 7, token(3, 7));
  const auto delivered = SpecializedActorTaskOwner::delivered_type9_contact(wander, token(3, 7), 7);
  EXPECT_EQ(delivered.family(), OrdinaryType9Wander);
  // Only family() looks through a wrapper; bare_family() is empty for one, which tells a wrapped
  // owner from a plain owner of the same family.
  EXPECT_EQ(delivered.bare_family(), std::nullopt);
  EXPECT_EQ(delivered.type9_actor_lease(), (ActorLease{token(3, 7), 7}));

  // A prefix over a delivered contact keeps the contact whole and looks through both.
  const auto parked = SpecializedActorTaskOwner::native_contact_prefix(delivered, token(3, 7), 7);
  EXPECT_EQ(parked.family(), OrdinaryType9Wander);
  EXPECT_EQ(parked.type9_actor_lease(), (ActorLease{token(3, 7), 7}));
  ASSERT_NE(parked.contact_prefix(), nullptr);
  // The held owner equals the delivered wrapper itself, not the wander owner inside it.
  EXPECT_EQ(*parked.contact_prefix()->held, delivered);

  // Copies are deep: changing the copy's held record leaves the original.
  auto copy = parked;
  // Reaches through both wrappers to the innermost record. If the copy shared either held owner,
  // the 9 would also appear in `parked`.
  copy.contact_prefix()->held->delivered_contact()->held->get_if<OrdinaryType9Wander>()->progress = 9;
  EXPECT_NE(copy, parked);
  EXPECT_EQ(parked.contact_prefix()->held->delivered_contact()->held->get_if<OrdinaryType9Wander>()->progress, 0u);

  EXPECT_EQ(stub_owner(MainBase, 7).type9_actor_lease(), std::nullopt);
  // Prefixes do not nest. Token and id are those accepted above, so the refusal comes from
  // `parked` already being a prefix.
  EXPECT_THROW(SpecializedActorTaskOwner::native_contact_prefix(parked, token(3, 7), 7), qel_core::FatalStop);
}

TEST(SchedulerRegister, AppendsReplacesOrRefuses) {
  // A set `conflict` means the call must be refused, and `previous` is then not looked at. With no
  // conflict, an empty `previous` stands for an append and a set one for a replacement.
  struct Case {
    const char* name;
    std::vector<SpecializedActorTaskOwner> before;
    SpecializedActorTaskOwner attempted;
    std::optional<SpecializedActorTaskRegistrationConflict> conflict;
    std::optional<SpecializedActorTaskOwner> previous;
    std::vector<std::pair<std::uint32_t, SpecializedActorTaskFamily>> after;
  };
  // The token tells apart two owners with the same id and family, as when t38(7, 2) replaces
  // t38(7, 1).
  const auto t38 = [](std::uint32_t id, std::uint64_t tok) { return stub_owner(NativeType38Family, id, tok); };
  const auto prefix = SpecializedActorTaskOwner::native_contact_prefix(t38(7, 1), 1, 7);
  const auto delivered = SpecializedActorTaskOwner::delivered_type9_contact(stub_owner(OrdinaryType9Wander, 7, 1), 1, 7);
  const Case cases[] = {
      {"no owner for the entity: appended at the end",
       {t38(3, 1)},
       stub_owner(NativeType30, 7),
       std::nullopt,
       std::nullopt,
       {{3, NativeType38Family}, {7, NativeType30}}},
      {"another family's owner: conflict, list unchanged",
       {t38(3, 1), t38(7, 1), stub_owner(MainBase, 9)},
       stub_owner(NativeType30, 7),
       SpecializedActorTaskRegistrationConflict{7, NativeType38Family, NativeType30},
       std::nullopt,
       {{3, NativeType38Family}, {7, NativeType38Family}, {9, MainBase}}},
      {"same family: replaced in place, previous returned",
       {t38(3, 1), t38(7, 1), stub_owner(MainBase, 9)},
       t38(7, 2),
       std::nullopt,
       t38(7, 1),
       {{3, NativeType38Family}, {7, NativeType38Family}, {9, MainBase}}},
      {"parked entity, even for the parked family: conflict naming the parked family",
       {t38(3, 1), prefix},
       t38(7, 2),
       SpecializedActorTaskRegistrationConflict{7, NativeType38Family, NativeType38Family},
       std::nullopt,
       {{3, NativeType38Family}, {7, NativeType38Family}}},
      {"a delivered contact holding the family is replaced like its family",
       {delivered},
       stub_owner(OrdinaryType9Wander, 7, 2),
       std::nullopt,
       delivered,
       {{7, OrdinaryType9Wander}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpecializedActorTaskScheduler s;
    s.owners = c.before;
    auto result = s.register_owner(c.attempted);
    EXPECT_EQ(listing(s), c.after);
    if (c.conflict) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().conflict, *c.conflict);
      // The refused owner comes back inside the error, so the caller does not lose it.
      EXPECT_EQ(result.error().rejected, c.attempted);
      // Compares whole owners, because the listing above would miss a changed token or task
      // record.
      EXPECT_EQ(s.owners, c.before);
    } else {
      ASSERT_TRUE(result.has_value());
      // The success value is itself an optional, so `*result` may be empty: it is after an append,
      // and holds the old owner after a replacement.
      EXPECT_EQ(*result, c.previous);
      const auto at = s.owner_index(c.attempted.entity_id());
      ASSERT_TRUE(at.has_value());
      // In the replacement cases id and family stay the same, so only full equality proves that
      // the new owner took the slot.
      EXPECT_EQ(s.owners[*at], c.attempted);
    }
  }
}

TEST(SchedulerRegister, ConflictDebugForm) {
  SpecializedActorTaskScheduler s;
  s.owners.push_back(stub_owner(NativeType38Family, 7, 1));
  const auto result = s.register_owner(stub_owner(NativeType30, 7));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(debug_text(result.error().conflict),
            "SpecializedActorTaskRegistrationConflict { entity_id: 7, existing: NativeType38Family, attempted: "
            "NativeType30 }");
}

TEST(SchedulerReset, DropsOwnersAndPossessionKeepsTheRunsRecords) {
  SpecializedActorTaskScheduler s;
  s.owners = {stub_owner(MainBase, 1), stub_owner(NativeType30, 2)};
  // Everything is given a value before the reset, so both clearing and keeping can be seen. The
  // released record below is default-built, yet the optional holding it is set.
  s.possession = possession::live::Possession{.possessed_entity_id = 5, .walk_stopped = true};
  s.released_possession = possession::live::Released{};
  s.reported_hive_diagnostics = {"hive line"};
  s.pending_progression_events = {{7, 1}};
  s.weapon_pass_stop = 1;

  s.clear_after_manager_reset();
  EXPECT_TRUE(s.owners.empty());
  EXPECT_FALSE(s.possession.has_value());
  EXPECT_FALSE(s.released_possession.has_value());
  EXPECT_EQ(s.reported_hive_diagnostics, std::vector<std::string>{"hive line"});
  EXPECT_EQ(s.pending_progression_events, (std::vector<PendingProgressionEvent>{{7, 1}}));
  EXPECT_EQ(s.weapon_pass_stop, 1);
}

TEST(SchedulerOutcome, VariantOrderAccessorsAndDebugForms) {
  // Intro2Meteor stands after Intro2Type17; the others follow the family order.
  EXPECT_EQ(outcome_variant_of(OrdinaryType9Carried), 1u);
  EXPECT_EQ(outcome_variant_of(Intro2FlyerScheduler), 19u);
  EXPECT_EQ(outcome_variant_of(Intro2CommonDying), 20u);
  EXPECT_EQ(outcome_variant_of(Intro2Type17), 53u);
  EXPECT_EQ(outcome_variant_of(Intro2Meteor), 54u);
  EXPECT_EQ(outcome_variant_of(Type60ExplodingRing), 55u);
  // Variant numbers run one above the family index at both ends: index 0 gives 1 and index 55
  // gives 56.
  EXPECT_EQ(outcome_variant_of(NativeWeapon), 56u);
  for (const auto f : ALL_FAMILIES) {
    EXPECT_EQ(family_of_outcome_variant(outcome_variant_of(f)), f);
    const auto dropped = SpecializedActorTaskProductionOutcome::dropped(f, 12);
    EXPECT_EQ(dropped.family(), f);
    EXPECT_EQ(dropped.entity_id(), 12u);
    // Ties the computed number to the alternative really stored, so moving an alternative without
    // updating the mapping fails here.
    EXPECT_EQ(dropped.storage().index(), outcome_variant_of(f));
  }

  const auto parked = SpecializedActorTaskProductionOutcome::native_contact_prefix_blocked(7, NativeType38Family);
  EXPECT_EQ(parked.family(), NativeType38Family);
  EXPECT_EQ(parked.entity_id(), 7u);
  EXPECT_EQ(debug_text(parked), "NativeContactPrefixBlocked { entity_id: 7, family: NativeType38Family }");
  // The reason is handed over as finished text and printed without quotes.
  EXPECT_EQ(debug_text(SpecializedActorTaskProductionOutcome::make<NativeType30>(
                CommonFamilyOutcome::blocked(7, debug_text(testkit::StubBlock{3}), true))),
            "NativeType30(Blocked { entity_id: 7, reason: StubBlock { code: 3 }, prefix_committed: true })");
  // This family prints named fields, with a death beside the outcome, where the others here wrap
  // the outcome in parentheses.
  EXPECT_EQ(debug_text(SpecializedActorTaskProductionOutcome::dropped(Intro2Meteor, 4)),
            "Intro2Meteor { outcome: Dropped { entity_id: 4 }, death: None }");
  EXPECT_EQ(debug_text(SpecializedActorTaskProductionOutcome::make<MainBase>(CommonFamilyOutcome::waiting(2))),
            "MainBase(Waiting { entity_id: 2 })");
}

// Each kind prints its own name followed by the entity id; the ids differ so that a fixed one
// would be noticed.
TEST(SchedulerErrors, FreshAdoptionErrorDebugForms) {
  using Kind = OrdinaryType9SelectedLoadAdoptionError::Kind;
  EXPECT_EQ(debug_text(OrdinaryType9SelectedLoadAdoptionError{Kind::RegisteredEntityConflict, 5}),
            "RegisteredEntityConflict { entity_id: 5 }");
  EXPECT_EQ(debug_text(OrdinaryType9SelectedLoadAdoptionError{Kind::OwnerAuthenticationFailed, 6}),
            "OwnerAuthenticationFailed { entity_id: 6 }");
  EXPECT_EQ(debug_text(OrdinaryType9SelectedLoadAdoptionError{Kind::ActorUnavailable, 7}),
            "ActorUnavailable { entity_id: 7 }");
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::specialized_actor_task_production_test
