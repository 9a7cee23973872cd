// A person's selected owner split for the abort and put back together: the
// pairing of record and sidecar, the rebuilt owner, its registration, and
// the dispatch of a person whose initial production the store already lists.
#include "qel_game/families/main_base_abort/ordinary_type9_selected_restore.hpp"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::main_base_abort_production {
namespace {

using Family = sched::SpecializedActorTaskFamily;
using Record = OrdinaryType9InitialProductionRecord;
using Shape = OrdinaryType9SelectedSidecar::Shape;
using Kind = MainBaseAbortProductionDiagnostic::Kind;
using testkit::stub_owner;

constexpr std::uint32_t ID = 5;
// The shift binds tighter than the or, so this is 0x900000005, with the person's id in the low
// half. A neighbour built from ID + 1 and LEASE + 1 keeps the two in step.
constexpr std::uint64_t LEASE = std::uint64_t{9} << 32 | ID;

// A default route is enough, because the pairing looks at whether a route is present and not at
// what is in it.
OrdinaryType9TargetRoute a_route() {
  return OrdinaryType9TargetRoute{};
}

// The word 77 marks owners built from these records, so that later checks can tell them from stub
// owners with another word. The graph stays empty.
Record record(std::uint32_t kind, bool link, std::uint32_t id = ID) {
  Record r{.kind = kind, .lease_word = 77, .entity_id = id};
  if (link) r.link = a_route();
  return r;
}

const OrdinaryType9ProductionOwner& common_of(const sched::OrdinaryType9SelectedProductionOwner& owner) {
  return owner.common();
}

// Each row offers one record and one sidecar. An accepted pair must give an owner of the sidecar's
// family with the record's contents, and a refused one must give the record back equal to what
// went in.
TEST(OrdinaryType9SelectedRestore, TheSidecarsShapeDecidesWhichRecordsPairWithIt) {
  struct Case {
    const char* what;
    Shape shape;
    Record record;
    // Set apart from the record's own id, so that a row can make either half belong to another
    // person.
    std::uint32_t sidecar_id;
    std::optional<Family> family;  // none: refused
  };
  // Kind 9 is none of the named kinds and still pairs with Attract Attention, while EMPTY does
  // not. The last two rows differ from accepted ones in the person alone.
  const Case cases[] = {
      {"run away", Shape::RunAway, record(Record::RUN_AWAY, false), ID, Family::OrdinaryType9RunAway},
      {"run away with a route", Shape::RunAway, record(Record::RUN_AWAY, true), ID, std::nullopt},
      {"go to job", Shape::GoToJob, record(Record::GO_TO_JOB, false), ID, Family::OrdinaryType9GoToJob},
      {"go to job with a run-away record", Shape::GoToJob, record(Record::RUN_AWAY, false), ID, std::nullopt},
      {"go to job with a route", Shape::GoToJob, record(Record::GO_TO_JOB, true), ID, std::nullopt},
      {"wander with its route", Shape::Wander, record(Record::WANDER, true), ID, Family::OrdinaryType9Wander},
      {"wander without a route", Shape::Wander, record(Record::WANDER, false), ID, std::nullopt},
      {"attract attention", Shape::AttractAttention, record(Record::ATTRACT_ATTENTION, false), ID,
       Family::OrdinaryType9AttractAttention},
      {"attract attention, route not looked at", Shape::AttractAttention, record(Record::ATTRACT_ATTENTION, true), ID,
       Family::OrdinaryType9AttractAttention},
      {"attract attention, another kind", Shape::AttractAttention, record(9, false), ID,
       Family::OrdinaryType9AttractAttention},
      {"attract attention, no record", Shape::AttractAttention, record(Record::EMPTY, false), ID, std::nullopt},
      {"attract attention, a wander record", Shape::AttractAttention, record(Record::WANDER, true), ID, std::nullopt},
      {"another person's sidecar", Shape::Wander, record(Record::WANDER, true), ID + 1, std::nullopt},
      {"another person's record", Shape::GoToJob, record(Record::GO_TO_JOB, false, ID + 1), ID, std::nullopt},
  };
  for (const Case& c : cases) {
    // The row is const, so the call gets a copy of the record and the original is left for the
    // comparisons. The sidecar's braces leave its plan empty.
    auto rebuilt = reconstitute_ordinary_type9_selected_owner(ID, LEASE, c.record, {c.shape, c.sidecar_id});
    if (!c.family) {
      ASSERT_FALSE(rebuilt) << c.what;
      // Building the variant from the record also fixes which alternative must come back: an owner
      // in its place would compare unequal.
      EXPECT_EQ(rebuilt.error().handed_back, (decltype(rebuilt.error().handed_back){c.record})) << c.what;
      EXPECT_EQ(rebuilt.error().diagnostic.debug(),
                fmt::format("OrdinaryType9SelectedOwnerReconstitutionFailed {{ entity_id: {} }}", ID))
          << c.what;
      continue;
    }
    ASSERT_TRUE(rebuilt) << c.what;
    EXPECT_EQ(rebuilt->family(), *c.family) << c.what;
    const OrdinaryType9ProductionOwner& o = common_of(*rebuilt);
    // The lease passed in is paired with the person from the record.
    EXPECT_EQ(o.lease(), (ActorLease{LEASE, c.record.entity_id})) << c.what;
    // The word comes from the record and is independent of the lease value above.
    EXPECT_EQ(o.lease_word, 77u) << c.what;
    EXPECT_EQ(o.target_route, c.record.link) << c.what;
    EXPECT_EQ(o.outer_tail, OrdinaryType9OuterTail::Idle) << c.what;
    // One test for the four leftovers of a visit in progress: if any is set the whole expression
    // is true and the row fails.
    EXPECT_FALSE(o.pending || o.visit_completed || o.attract_continuation || o.follow_up) << c.what;
  }
}

// Split and put together again, an owner at its initial state is the owner
// it was.
TEST(OrdinaryType9SelectedRestore, ASplitOwnerGoesBackTogetherAsItWas) {
  // Goes the whole way round for each family: take, split, rebuild, then compare with a copy made
  // at the start.
  for (const Family family : {Family::OrdinaryType9RunAway, Family::OrdinaryType9GoToJob, Family::OrdinaryType9Wander,
                              Family::OrdinaryType9AttractAttention}) {
    testkit::StubFamilies families;
    // The table must know the family before the owner is taken and split, as both calls are given
    // it.
    families.add(family);
    sched::SpecializedActorTaskScheduler s;
    s.owners.push_back(stub_owner(family, ID, LEASE));
    std::visit(
        [&](auto& r) {
          // The visitor is compiled for each alternative of the storage, so the fields are touched
          // only in types derived from the common owner.
          if constexpr (std::is_base_of_v<OrdinaryType9ProductionOwner, std::decay_t<decltype(r)>>) {
            r.lease_word = 77;
            // Wander needs a route or its rebuild is refused. Run Away and Go To Job must have
            // none, so they are left as the stub made them.
            if (family == Family::OrdinaryType9Wander) r.target_route = a_route();
          }
        },
        s.owners[0].storage());
    // Copied before the take, and after the word and route are set, so the comparison at the end
    // covers both.
    const sched::SpecializedActorTaskOwner before = s.owners[0];
    auto taken = sched::take_ordinary_type9_selected_for_main_base_abort(s, LEASE, ID, families.table);
    auto* owner = std::get_if<sched::OrdinaryType9SelectedProductionOwner>(&taken);
    ASSERT_NE(owner, nullptr) << debug_name(family);
    OrdinaryType9SelectedSplit split = split_ordinary_type9_selected_owner(std::move(*owner), families.table);
    EXPECT_EQ(split.sidecar.entity_id, ID);
    EXPECT_EQ(split.record.entity_id, ID);
    // The same lease goes back in. It is not kept in either half, so another value would make the
    // rebuilt owner differ from the copy.
    auto rebuilt =
        reconstitute_ordinary_type9_selected_owner(ID, LEASE, std::move(split.record), std::move(split.sidecar));
    ASSERT_TRUE(rebuilt) << debug_name(family);
    EXPECT_EQ(selected_scheduler_owner(std::move(*rebuilt)), before) << debug_name(family);
  }
}

// The entry a taken person stands under in the store's list names it and its
// root task's branch, the same from the owner as from the split's record.
TEST(OrdinaryType9SelectedRestore, ATakenPersonIsListedUnderItsRootTasksBranch) {
  using Branch = entity::FreshLevel1Type9InitialProductionBranch;
  const struct {
    Family family;
    Branch branch;
  } rows[] = {{Family::OrdinaryType9RunAway, Branch::RunAway},
              {Family::OrdinaryType9GoToJob, Branch::GoToJob},
              {Family::OrdinaryType9Wander, Branch::Wander},
              {Family::OrdinaryType9AttractAttention, Branch::AttractAttention}};
  for (const auto& row : rows) {
    testkit::StubFamilies families;
    families.add(row.family);
    sched::SpecializedActorTaskScheduler s;
    s.owners.push_back(stub_owner(row.family, ID, LEASE));
    auto taken = sched::take_ordinary_type9_selected_for_main_base_abort(s, LEASE, ID, families.table);
    auto* owner = std::get_if<sched::OrdinaryType9SelectedProductionOwner>(&taken);
    ASSERT_NE(owner, nullptr) << debug_name(row.family);
    const entity::InitialPersonRecord expected{
        .entity_id = ID, .branch = row.branch, .production = entity::FreshLevel1Type9ProductionState::Published};
    // Has to come before the split, which moves the owner away. The listing itself reads the owner
    // and leaves it intact.
    EXPECT_EQ(listed_initial_person(*owner), expected) << debug_name(row.family);
    const OrdinaryType9SelectedSplit split = split_ordinary_type9_selected_owner(std::move(*owner), families.table);
    EXPECT_EQ(listed_initial_person(split.record), expected) << debug_name(row.family);
  }
}

// Each row registers the same rebuilt Wander owner, word 77, against a different set of existing
// owners, then looks both at the scheduler and at what came back.
TEST(OrdinaryType9SelectedRestore, TheSchedulerTakesTheOwnerOrHandsOneBack) {
  struct Case {
    const char* what;
    std::vector<sched::SpecializedActorTaskOwner> existing;
    std::optional<MainBaseAbortProductionDiagnostic> diagnostic;  // none: registered, nothing back
    // Tells which owner came back: 3 is the displaced one, 77 the new one that was refused. The
    // rows with 0 hand nothing back and do not read it.
    std::uint32_t handed_back_word;  // the lease word of the owner handed back
    bool registered;                 // the new owner stands in the scheduler afterwards
  };
  // Same person, lease and family as the new owner, with a word of its own, so that the old and
  // the new one can be told apart after a replacement.
  auto wander = [](std::uint64_t word) {
    sched::SpecializedActorTaskOwner o = stub_owner(Family::OrdinaryType9Wander, ID, LEASE);
    o.get_if<Family::OrdinaryType9Wander>()->lease_word = word;
    return o;
  };
  const Case cases[] = {
      {"none", {}, std::nullopt, 0, true},
      {"another person's", {stub_owner(Family::OrdinaryType9Wander, ID + 1, LEASE + 1)}, std::nullopt, 0, true},
      {"the same family",
       {wander(3)},
       MainBaseAbortProductionDiagnostic{.kind = Kind::OrdinaryType9SelectedOwnerRestoreReplacedExisting, .entity_id = ID},
       3,
       true},
      {"another family",
       {stub_owner(Family::OrdinaryType9GoToJob, ID, LEASE)},
       MainBaseAbortProductionDiagnostic{
           .kind = Kind::SpecializedOwnerConflict,
           .entity_id = ID,
           .conflict = {ID, Family::OrdinaryType9GoToJob, Family::OrdinaryType9Wander}},
       77,
       false},
  };
  for (const Case& c : cases) {
    sched::SpecializedActorTaskScheduler s;
    s.owners = c.existing;
    auto owner = reconstitute_ordinary_type9_selected_owner(ID, LEASE, record(Record::WANDER, true),
                                                            {Shape::Wander, ID});
    ASSERT_TRUE(owner);
    auto restored = restore_ordinary_type9_selected_owner(ID, std::move(*owner), s);
    // Found in each row, refused or not: either the new owner or the one that kept its place
    // stands for this person.
    const sched::SpecializedActorTaskOwner* now = s.find_owner(ID);
    ASSERT_NE(now, nullptr) << c.what;
    if (c.registered) {
      EXPECT_EQ(now->bare_family(), Family::OrdinaryType9Wander) << c.what;
      EXPECT_EQ(now->get_if<Family::OrdinaryType9Wander>()->lease_word, 77u) << c.what;
    } else {
      // Comparing the whole list shows that a refusal neither added nor altered an owner.
      EXPECT_EQ(s.owners, c.existing) << c.what;
    }
    if (!c.diagnostic) {
      EXPECT_TRUE(restored) << c.what;
      continue;
    }
    // The same-family row fails here too although its new owner is registered, because the
    // displaced owner is reported through the error.
    ASSERT_FALSE(restored) << c.what;
    EXPECT_EQ(restored.error().diagnostic, *c.diagnostic) << restored.error().diagnostic.debug() << ": " << c.what;
    EXPECT_EQ(restored.error().entity_id, ID) << c.what;
    const auto* back = std::get_if<sched::OrdinaryType9SelectedProductionOwner>(&restored.error().handed_back);
    ASSERT_NE(back, nullptr) << c.what;
    // A Wander owner in both failing rows: in one the displaced owner, in the other the refused
    // new one. The Go To Job owner that caused the conflict stays in the scheduler.
    EXPECT_EQ(back->family(), Family::OrdinaryType9Wander) << c.what;
    EXPECT_EQ(back->common().lease_word, c.handed_back_word) << c.what;
  }
}

// A parked owner of the person refuses the registration as well.
TEST(OrdinaryType9SelectedRestore, AParkedOwnerRefusesTheRestore) {
  // The parked owner wraps a Wander owner of the same person and lease. Unparked, it would be
  // replaced by the new one as in the same-family row above; parked, it wins and the scheduler's
  // list stays as it was.
  sched::SpecializedActorTaskScheduler s;
  s.owners.push_back(sched::SpecializedActorTaskOwner::native_contact_prefix(
      stub_owner(Family::OrdinaryType9Wander, ID, LEASE), LEASE, ID));
  const auto existing = s.owners;
  auto owner =
      reconstitute_ordinary_type9_selected_owner(ID, LEASE, record(Record::WANDER, true), {Shape::Wander, ID});
  ASSERT_TRUE(owner);
  auto restored = restore_ordinary_type9_selected_owner(ID, std::move(*owner), s);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().diagnostic.kind, Kind::SpecializedOwnerConflict);
  EXPECT_EQ(s.owners, existing);
}

}  // namespace
}  // namespace qel_game::main_base_abort_production
