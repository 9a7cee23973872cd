/*
 * Asks whether an outside pass may change an actor, one rule at a time, then checks how the two
 * custodies carry a pass's outcome into the owner lists. The readiness tests share one pattern: a
 * Kit scripts the services and stub families, a store holds the actor under test, and a chosen
 * list of owners goes with the question. The custody tests hand an outcome or a receipt to a
 * custody and read the result from the lists it was built over, since those lists belong to the
 * test. List order matters throughout: the actor's first owner can settle an answer, and replaced
 * or added owners are expected at the end of their list.
 */
#include "qel_game/scheduler/radial_custody.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/doubles/custody.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::specialized_actor_task_production::radial_custody_test {
namespace {

using enum SpecializedActorTaskFamily;
using actor_task_owner::ActorTaskSlot;
using testkit::owner_list;
using testkit::stub_entity;
using testkit::stub_owner;

// Only the source's id is filled in; the other fields keep their defaults, which is enough for
// tests that look at which owners leave the lists.
Class49TerminalReceipt receipt_for(std::uint32_t entity_id) {
  Class49TerminalReceipt receipt;
  receipt.entity_id = entity_id;
  return receipt;
}

constexpr std::uint32_t LEASE = 3;
constexpr std::uint32_t ACTOR = 5;
constexpr std::uint32_t ROW_TYPE = 200;  // a type no stub family serves by default
// The lease goes in the high 32 bits and the entity id in the low 32, so token(5) is 3 * 2^32 + 5
// = 12884901893. The lease is widened to 64 bits before the shift, because shifting a 32-bit value
// by 32 is undefined. An owner built with this token counts as the one its family would adopt;
// tests that want a stale owner pass 1 instead.
constexpr std::uint64_t token(std::uint32_t id) { return std::uint64_t{LEASE} << 32 | id; }

// A family kit whose readiness services are the scripted double.
struct Kit {
  // The body runs after both members are constructed, so the table is given a live double even
  // though `services` is declared last. Tests change `services` after this point and expect the
  // next answer to follow, so a Kit should be used where it was made and not copied.
  Kit() { families.table.set_radial_readiness(services); }
  testkit::StubFamilies families;
  testkit::RadialReadinessServicesDouble services;
};

// An actor with one task published in its Primary slot.
entity::Entity actor_with_task(std::uint32_t id, std::uint32_t type) {
  entity::Entity e = stub_entity(id, type);
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, {});
  return e;
}

// Leaves the actor's Primary task inside its callback.
void enter_callback(entity::EntityManager& store, std::uint32_t id) {
  // The id must be in the store, as the result is dereferenced unchecked. The reference matters
  // too: the visit has to begin on the stored entity and not on a copy.
  entity::Entity& e = *store.find_entity(id);
  const auto task = *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  // The visit is begun with the exact task just read from the slot, and nothing here ends it, so
  // the task is still inside its callback when the actor is asked about. A failed assertion
  // returns from this helper only; the calling test goes on.
  ASSERT_TRUE(e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, task, [](auto&) {}));
}

// Tells whether a family's record has a pending flag at all, by setting it and reading it back.
// The owner is taken by value, so the caller's owner stays unmarked.
bool has_pending_mark(SpecializedActorTaskOwner owner) {
  set_record_pending(owner);
  return record_pending(owner);
}

// The family-state rows, in the order the entity's states are looked for:
// the family whose state the actor carries, the family of the owner the row
// examines, and how the row decides.
enum class Decides : std::uint8_t { RestAndOwner, Boundary, OwnerWithoutRest };
// What each way of deciding means, as the row test checks it: with RestAndOwner, a task inside its
// callback or a pending owner gives no; with OwnerWithoutRest the callback is ignored but the
// pending flag still gives no; with Boundary both are ignored and the family's boundary operation
// decides.
struct Row {
  int number;
  SpecializedActorTaskFamily state;
  SpecializedActorTaskFamily owner;
  Decides decides;
};
// The state and the examined owner differ in rows 2 and 28, which both look for an
// Intro2Type57Tumble owner. The numbers are more than labels: the test below singles out row 22 by
// its number, so renumbering the rows would move that exception to another family.
const Row ROWS[] = {
    {1, Intro2Type16, Intro2Type16, Decides::RestAndOwner},
    {2, Intro2Type57, Intro2Type57Tumble, Decides::RestAndOwner},
    {3, Intro2Type53, Intro2Type53, Decides::RestAndOwner},
    {4, NativeType122, NativeType122, Decides::RestAndOwner},
    {5, NativeType18, NativeType18, Decides::RestAndOwner},
    {6, NativeType28, NativeType28, Decides::RestAndOwner},
    {7, NativeType76Family, NativeType76Family, Decides::RestAndOwner},
    {8, NativeType30, NativeType30, Decides::RestAndOwner},
    {9, RollingBoulder, RollingBoulder, Decides::OwnerWithoutRest},
    {10, PortableRadar, PortableRadar, Decides::OwnerWithoutRest},
    {11, NativeType40, NativeType40, Decides::Boundary},
    {12, NativeType56, NativeType56, Decides::Boundary},
    {13, NativeType38Family, NativeType38Family, Decides::RestAndOwner},
    {14, NativeType12Family, NativeType12Family, Decides::RestAndOwner},
    {15, NativeType69, NativeType69, Decides::OwnerWithoutRest},
    {16, NativeType31Family, NativeType31Family, Decides::Boundary},
    {17, NativeType43, NativeType43, Decides::RestAndOwner},
    {18, Intro2Type58, Intro2Type58, Decides::RestAndOwner},
    {19, SharedFish, SharedFish, Decides::Boundary},
    {20, CleansingVehicle, CleansingVehicle, Decides::Boundary},
    {21, Intro2Type94, Intro2Type94, Decides::RestAndOwner},
    {22, Intro2Type47Scheduler, Intro2Type47Scheduler, Decides::RestAndOwner},
    {23, Intro2Type8, Intro2Type8, Decides::Boundary},
    {24, NativeType123, NativeType123, Decides::Boundary},
    {25, NativeType86, NativeType86, Decides::Boundary},
    {26, Intro2Type17, Intro2Type17, Decides::RestAndOwner},
    {27, Intro2GunTurret, Intro2GunTurret, Decides::RestAndOwner},
    {28, Intro2Type10, Intro2Type57Tumble, Decides::RestAndOwner},
    {29, Intro2Type66, Intro2Type66, Decides::OwnerWithoutRest},
    {30, MainBase, MainBase, Decides::OwnerWithoutRest},
};

struct RowWorld {
  // Both families serve ROW_TYPE, so the actor carries the row's state and the examined owner can
  // be adopted. Where the two are the same family, it is simply added twice. No further family is
  // added, so no earlier row's state can answer first.
  explicit RowWorld(const Row& row) {
    kit.families.add(row.state, {ROW_TYPE});
    kit.families.add(row.owner, {ROW_TYPE});
  }
  Kit kit;
  entity::EntityManager store = testkit::stub_store(LEASE, {stub_entity(2, 26), actor_with_task(ACTOR, ROW_TYPE)});
  // Another actor's owner stands first; the row's owner, as its family adopts it, after it.
  std::vector<SpecializedActorTaskOwner> owners;
  // The token matches the store's lease and the actor's id, so a no in these tests comes from the
  // one thing the block has changed and not from a stale owner.
  SpecializedActorTaskOwner owner(const Row& row) const { return stub_owner(row.owner, ACTOR, token(ACTOR)); }
  bool ask() { return prepare_intro2_radial_actor_mutation(owners, store, ACTOR, kit.families.table); }
};

// Each block builds a new RowWorld, because an entered callback, a changed boundary or a mark
// would otherwise leak into the next question.
TEST(RadialReadiness, EachFamilyStateRowAnswersByItsOwnTest) {
  for (const Row& row : ROWS) {
    const std::string name = "row " + std::to_string(row.number);
    {
      RowWorld w(row);
      w.owners = {stub_owner(Intro2Type26, 2), w.owner(row)};
      EXPECT_TRUE(w.ask()) << name << ": at rest, with the owner its family would adopt";
      // The entry is set on the owner's family, not the state's, which matters in rows 2 and 28.
      // The same world is then asked again, so the second answer also shows that the boundary is
      // read afresh: row 11 turns from yes to no, while row 1 stays at yes.
      w.kit.families[row.owner].boundary[ACTOR] = false;
      // Row 22's scheduler owner is judged by its completed task graph, which
      // its family compares: the boundary operation.
      const bool boundary_decides = row.decides == Decides::Boundary || row.number == 22;
      EXPECT_EQ(w.ask(), !boundary_decides) << name << ": the boundary operation says no";
    }
    {
      RowWorld w(row);
      w.owners = {w.owner(row)};
      enter_callback(w.store, ACTOR);
      // Row 1 needs its actor at rest and answers no; row 9 looks at the owner alone and row 11 at
      // the boundary, so both still answer yes.
      EXPECT_EQ(w.ask(), row.decides != Decides::RestAndOwner) << name << ": a task inside its callback";
    }
    // Families whose record has no flag are skipped: the mark would change nothing, and the
    // expected no would have no cause.
    if (has_pending_mark(stub_owner(row.owner, ACTOR))) {
      RowWorld w(row);
      SpecializedActorTaskOwner marked = w.owner(row);
      set_record_pending(marked);
      w.owners = {marked};
      EXPECT_EQ(w.ask(), row.decides == Decides::Boundary) << name << ": the owner's pending flag";
    }
    {
      RowWorld w(row);
      // The wrapped owner is the very one that gave a yes in the first block, so the wrapper alone
      // causes the no, for Boundary rows as well.
      w.owners = {SpecializedActorTaskOwner::native_contact_prefix(w.owner(row), token(ACTOR), ACTOR)};
      EXPECT_FALSE(w.ask()) << name << ": parked";
    }
  }
}

TEST(RadialReadiness, TheFirstStateInTableOrderDecides) {
  // A type-17 actor that also carries a shared fish's state is judged as a fish.
  Kit kit;
  // Both families serve the actor's type, so it carries both states. SharedFish is row 19 and
  // Intro2Type17 row 26, so the fish's state is met first.
  kit.families.add(SharedFish, {ROW_TYPE});
  kit.families.add(Intro2Type17, {ROW_TYPE});
  auto store = testkit::stub_store(LEASE, {actor_with_task(ACTOR, ROW_TYPE)});
  std::vector<SpecializedActorTaskOwner> owners = {stub_owner(Intro2Type17, ACTOR, token(ACTOR))};
  // The type-17 owner carries a matching token, yet the answer is no: once the first state is
  // found, the search does not move on to a later state that would fit the owner.
  EXPECT_FALSE(prepare_intro2_radial_actor_mutation(owners, store, ACTOR, kit.families.table));
  owners = {stub_owner(SharedFish, ACTOR, token(ACTOR))};
  EXPECT_TRUE(prepare_intro2_radial_actor_mutation(owners, store, ACTOR, kit.families.table));
  // The table changed between two questions: without the fish's family the
  // actor is judged by its type-17 state.
  kit.families.table.remove(SharedFish);
  // The list still holds the fish's owner, which was accepted a moment ago and no longer fits the
  // state that now decides.
  EXPECT_FALSE(prepare_intro2_radial_actor_mutation(owners, store, ACTOR, kit.families.table));
  owners = {stub_owner(Intro2Type17, ACTOR, token(ACTOR))};
  EXPECT_TRUE(prepare_intro2_radial_actor_mutation(owners, store, ACTOR, kit.families.table));
}

TEST(RadialReadiness, FinishedTerminalsAnswerForBouldersAndRadarsWhateverTheirOwners) {
  for (const auto family : {RollingBoulder, PortableRadar}) {
    Kit kit;
    kit.families.add(family, {ROW_TYPE});
    auto store = testkit::stub_store(LEASE, {actor_with_task(ACTOR, ROW_TYPE)});
    std::vector<SpecializedActorTaskOwner> owners;
    // The actor has its state but no owner and no finished terminal, so this no is the baseline
    // for the two questions that follow.
    EXPECT_FALSE(prepare_intro2_radial_actor_mutation(owners, store, ACTOR, kit.families.table));
    kit.services.finished_terminals.insert(ACTOR);
    EXPECT_TRUE(prepare_intro2_radial_actor_mutation(owners, store, ACTOR, kit.families.table));
    kit.services.finished_terminals.clear();
    // The terminals are cleared first so that the finished split stands alone. It is enough for a
    // boulder but not for a radar.
    kit.services.finished_splits.insert(ACTOR);
    EXPECT_EQ(prepare_intro2_radial_actor_mutation(owners, store, ACTOR, kit.families.table), family == RollingBoulder);
  }
}

struct StepCase {
  const char* name;
  entity::Entity entity;
  std::vector<SpecializedActorTaskOwner> owners;
  bool ready;
};

// The flag chooses between empty slots and an occupied Primary slot. A power-up is ready only with
// its slots empty and no owner, so the cases spoil one of these at a time.
entity::Entity power_up(bool with_task) {
  entity::Entity e = with_task ? actor_with_task(ACTOR, 61) : stub_entity(ACTOR, 61);
  e.power_up_kind = 4;
  return e;
}

// The record has to be created before its fields are written. It names the entity's own id and the
// current token, the same pair that grenade_owner puts into its owner, so the two match.
entity::Entity grenade() {
  entity::Entity e = stub_entity(ACTOR, 59);
  e.entity_weapon = entity::EntityWeaponRecord{};
  e.entity_weapon->owner_id = ACTOR;
  e.entity_weapon->stamp = token(ACTOR);
  return e;
}

SpecializedActorTaskOwner grenade_owner() {
  SpecializedActorTaskOwner owner = stub_owner(NativeWeapon, ACTOR, token(ACTOR));
  // The owner was made as NativeWeapon on the line above, so get_if finds its record and the
  // result can be dereferenced.
  owner.get_if<NativeWeapon>()->weapon_kind = 0;
  return owner;
}

entity::Entity flyer(std::uint32_t type) {
  entity::Entity e = actor_with_task(ACTOR, type);
  // An empty record is enough, since its presence is what counts: the cases include a type-14
  // actor without one, which is judged by its state instead.
  e.flyer = entity::FlyerRecord{};
  return e;
}

TEST(RadialReadiness, TheStepsBeforeTheFamilyStatesAnswerInTheirOrder) {
  // Several cases come in pairs that differ in one fact. The dying owner with token 1 fails
  // because its high half is 0 where the store's lease is 3. In the two cases holding both a
  // parked and another owner of the actor, swapping which stands first changes the answer: parked
  // first gives no, dying first gives yes.
  const StepCase cases[] = {
      {"a power-up nobody drives, its slots empty", power_up(false), {}, true},
      {"a power-up with an owner", power_up(false), {stub_owner(Class0Actor, ACTOR)}, false},
      {"a power-up with an occupied slot", power_up(true), {}, false},
      {"a weapon whose owner still matches it", grenade(), {stub_owner(Intro2Type26, 2), grenade_owner()}, true},
      {"a weapon without its owner", grenade(), {}, false},
      {"a parked actor",
       actor_with_task(ACTOR, 16),
       {SpecializedActorTaskOwner::native_contact_prefix(stub_owner(Intro2Type16, ACTOR, token(ACTOR)), token(ACTOR),
                                                         ACTOR)},
       false},
      {"a dying owner as its family adopts it",
       actor_with_task(ACTOR, 16),
       {stub_owner(Intro2CommonDying, ACTOR, token(ACTOR))},
       true},
      {"a dying owner of an older store", actor_with_task(ACTOR, 16), {stub_owner(Intro2CommonDying, ACTOR, 1)}, false},
      // Only the actor's first owner is asked whether it is parked or dying.
      {"a parked owner before the one its family adopts",
       actor_with_task(ACTOR, 16),
       {stub_owner(Intro2Type26, 2),
        SpecializedActorTaskOwner::native_contact_prefix(stub_owner(Intro2Type16, ACTOR, token(ACTOR)), token(ACTOR),
                                                         ACTOR),
        stub_owner(Intro2Type16, ACTOR, token(ACTOR))},
       false},
      {"a dying owner before a parked one",
       actor_with_task(ACTOR, 16),
       {stub_owner(Intro2CommonDying, ACTOR, token(ACTOR)),
        SpecializedActorTaskOwner::native_contact_prefix(stub_owner(Intro2Type16, ACTOR, token(ACTOR)), token(ACTOR),
                                                         ACTOR)},
       true},
      {"a class-0 source whose owner matches",
       actor_with_task(ACTOR, 201),
       {stub_owner(Class0Actor, ACTOR, token(ACTOR))},
       true},
      {"a class-0 source with no owner", actor_with_task(ACTOR, 201), {}, false},
      {"a live type-13 gunner at its boundary",
       actor_with_task(ACTOR, 13),
       {stub_owner(Intro2Type13SearchAttack, ACTOR)},
       true},
      {"a flyer at its boundary", flyer(14), {stub_owner(Intro2FlyerScheduler, ACTOR)}, true},
      {"a flyer without an owner", flyer(14), {}, false},
      {"a type-14 actor without a flyer record goes by its state",
       actor_with_task(ACTOR, 14),
       {stub_owner(Intro2Type16, ACTOR, token(ACTOR))},
       true},
      {"a type-26 actor whose owner matches",
       actor_with_task(ACTOR, 26),
       {stub_owner(Intro2Type26, ACTOR, token(ACTOR))},
       true},
  };
  for (const StepCase& c : cases) {
    Kit kit;
    // Type 16 is served by both the dying family and Intro2Type16, so the dying cases also carry a
    // state that could answer. Intro2Type16 serves type 14 as well, which gives the actor without
    // a flyer record a state to fall back on.
    kit.families.add(Intro2CommonDying, {16});
    kit.families.add(Intro2Type16, {16, 14});
    kit.families.add(Class0Actor, {201});
    kit.families.add(Intro2Type13SearchAttack);
    kit.families.add(Intro2FlyerScheduler);
    kit.families.add(Intro2Type26);
    kit.services.class0_sources.insert(ACTOR);
    // Every case uses the same actor id, so the class-0 entry is kept only for type 201.
    if (c.entity.entity_type != 201) kit.services.class0_sources.clear();
    // The power-up and type-13 entries stay in place for every case. The dying type-16 actor is
    // still ready with an owner, which a power-up would not be, so an entry alone does not send an
    // actor down that step.
    kit.services.power_ups.insert(ACTOR);
    kit.services.type13_words.insert(ACTOR);
    kit.services.opening_holds[ACTOR] = {.live_pose = true, .sub_h_mode_word = 1};
    auto store = testkit::stub_store(LEASE, {stub_entity(2, 26), c.entity});
    // The question takes a mutable list, so it gets a copy, and the comparison with c.owners
    // afterwards proves that asking left owners and order unchanged.
    std::vector<SpecializedActorTaskOwner> owners = c.owners;
    EXPECT_EQ(prepare_intro2_radial_actor_mutation(owners, store, ACTOR, kit.families.table), c.ready) << c.name;
    EXPECT_EQ(owners, c.owners) << c.name;
    // The scheduler's list finds the actor's owners through its index.
    OwnerList listed(c.owners);
    EXPECT_EQ(prepare_intro2_radial_actor_mutation(listed, store, ACTOR, kit.families.table), c.ready)
        << c.name << ", asked through the list's index";
    EXPECT_EQ(listed, c.owners) << c.name;
  }
}

// Each case breaks one gunner condition, after which the actor must be judged by its Intro2Type16
// state. Two questions prove it: the gunner's own owner is now refused, and the state's owner
// accepted.
TEST(RadialReadiness, ATypeThirteenActorFailingAGunnerConditionGoesByItsState) {
  struct Case {
    const char* name;
    void (*spoil)(testkit::RadialReadinessServicesDouble&);
  };
  const Case cases[] = {
      {"no live pose", [](testkit::RadialReadinessServicesDouble& s) { s.opening_holds[ACTOR].live_pose = false; }},
      {"other allocation words", [](testkit::RadialReadinessServicesDouble& s) { s.type13_words.clear(); }},
      {"limb-chain mode 2", [](testkit::RadialReadinessServicesDouble& s) { s.opening_holds[ACTOR].sub_h_mode_word = 2; }},
      {"no limb chain", [](testkit::RadialReadinessServicesDouble& s) { s.opening_holds[ACTOR].sub_h_mode_word = 3; }},
  };
  for (const Case& c : cases) {
    Kit kit;
    kit.families.add(Intro2Type13SearchAttack);
    kit.families.add(Intro2Type16, {13});
    kit.services.type13_words.insert(ACTOR);
    kit.services.opening_holds[ACTOR] = {.live_pose = true, .sub_h_mode_word = 0};
    // Runs after the services are filled in, since it edits or clears entries that were just made.
    c.spoil(kit.services);
    auto store = testkit::stub_store(LEASE, {actor_with_task(ACTOR, 13)});
    std::vector<SpecializedActorTaskOwner> gunner = {stub_owner(Intro2Type13SearchAttack, ACTOR)};
    EXPECT_FALSE(prepare_intro2_radial_actor_mutation(gunner, store, ACTOR, kit.families.table)) << c.name;
    std::vector<SpecializedActorTaskOwner> by_state = {stub_owner(Intro2Type16, ACTOR, token(ACTOR))};
    EXPECT_TRUE(prepare_intro2_radial_actor_mutation(by_state, store, ACTOR, kit.families.table)) << c.name;
  }
}

// A gunner of a level in play, which the opening film does not hold, is
// asked only its allocation words before its owner: it never goes by the
// state it carries, and without the words it does.
TEST(RadialReadiness, AGunnerInPlayIsAskedOnlyItsAllocationWords) {
  Kit kit;
  kit.families.add(Intro2Type13SearchAttack);
  kit.families.add(Intro2Type16, {13});
  // No opening hold is entered for the actor, unlike in the two tests above, so the live pose and
  // the limb-chain mode have nothing to be read from and must not be needed.
  kit.services.type13_words.insert(ACTOR);
  auto store = testkit::stub_store(LEASE, {actor_with_task(ACTOR, 13)});
  std::vector<SpecializedActorTaskOwner> gunner = {stub_owner(Intro2Type13SearchAttack, ACTOR)};
  EXPECT_TRUE(prepare_intro2_radial_actor_mutation(gunner, store, ACTOR, kit.families.table));
  std::vector<SpecializedActorTaskOwner> by_state = {stub_owner(Intro2Type16, ACTOR, token(ACTOR))};
  // This owner fits the actor's state and has the right token, but with the allocation words
  // present the state is not consulted.
  EXPECT_FALSE(prepare_intro2_radial_actor_mutation(by_state, store, ACTOR, kit.families.table));
  kit.families[Intro2Type13SearchAttack].boundary[ACTOR] = false;
  EXPECT_FALSE(prepare_intro2_radial_actor_mutation(gunner, store, ACTOR, kit.families.table));

  kit.services.type13_words.clear();
  // The gunner family's boundary is still set to no from the step before, and has no say once the
  // words are gone.
  EXPECT_TRUE(prepare_intro2_radial_actor_mutation(by_state, store, ACTOR, kit.families.table));
}

TEST(RadialReadiness, AnActorMissingFromTheStoreIsNeverReady) {
  Kit kit;
  // The power-up entry and the dying owner both name the absent actor; neither may stand in for
  // the entity itself.
  kit.services.power_ups.insert(ACTOR);
  auto store = testkit::stub_store(LEASE, {stub_entity(2, 26)});
  std::vector<SpecializedActorTaskOwner> owners = {stub_owner(Intro2CommonDying, ACTOR)};
  EXPECT_FALSE(prepare_intro2_radial_actor_mutation(owners, store, ACTOR, kit.families.table));
}

TEST(RadialReadiness, ADeliveredPersonIsAskedAboutItsHeldOwnerAndKeepsItsWrapperInPlace) {
  Kit kit;
  for (auto f : {Intro2Type9Class14, OrdinaryType9Class14}) kit.families.add(f);
  auto store = testkit::stub_store(LEASE, {stub_entity(2, 26), stub_entity(ACTOR, 9)});
  const auto wrapped = SpecializedActorTaskOwner::delivered_type9_contact(
      stub_owner(OrdinaryType9Class14, ACTOR, token(ACTOR)), token(ACTOR), ACTOR);
  // The neighbours on both sides make position visible: if the wrapper were put back at the front
  // or the end instead of index 1, the comparisons with this list would fail.
  const std::vector<SpecializedActorTaskOwner> before = {stub_owner(Intro2Type26, 2), wrapped,
                                                         stub_owner(Intro2Type26, 9)};

  std::vector<SpecializedActorTaskOwner> owners = before;
  EXPECT_FALSE(prepare_intro2_radial_actor_mutation(owners, store, ACTOR, kit.families.table))
      << "not queued for destruction: the wrapper does not hold";
  EXPECT_EQ(owners, before);

  testkit::deliver_person(store, ACTOR);
  EXPECT_TRUE(prepare_intro2_radial_actor_mutation(owners, store, ACTOR, kit.families.table));
  EXPECT_EQ(owners, before);
  // The boundary belongs to the family of the owner held inside the wrapper, so that family is the
  // one asked. The list must come back whole after a no as well as after a yes.
  kit.families[OrdinaryType9Class14].boundary[ACTOR] = false;
  EXPECT_FALSE(prepare_intro2_radial_actor_mutation(owners, store, ACTOR, kit.families.table));
  EXPECT_EQ(owners, before);
}

// Custodies.

DynamicRadialLiveOutcome blocked_on(std::uint32_t id, bool committed) {
  // The flag is the part under test: a block marks owners only when it is committed. The 1 and the
  // 2 are filler that these tests do not examine.
  DynamicRadialLiveOutcome outcome;
  outcome.blocked = DynamicRadialLiveBlock{id, 1, committed, 2};
  return outcome;
}

TEST(SchedulerTaskCustody, ACommittedBlockMarksOnlyTheTargetsOwnersOfFamiliesThatTakeAPrefix) {
  SpecializedActorTaskScheduler s;
  s.owners = {stub_owner(Intro2Type8, ACTOR), stub_owner(SharedFish, ACTOR), stub_owner(MainBase, ACTOR),
              stub_owner(Intro2Type53, ACTOR), stub_owner(Intro2Type53, 6)};
  SchedulerTaskCustody custody(s);
  intro2_radial::Intro2RadialTaskCustody& radial = custody;
  // An uncommitted block and an outcome with no block must both leave every flag clear, which the
  // loop checks before the committed one is sent.
  radial.retain_dynamic_result(blocked_on(ACTOR, false));
  radial.retain_dynamic_result(DynamicRadialLiveOutcome{});
  for (const auto& o : s.owners) EXPECT_FALSE(record_pending(o)) << debug_text(o);

  radial.retain_dynamic_result(blocked_on(ACTOR, true));
  // By index: Intro2Type8 and the actor's Intro2Type53 take the mark; SharedFish and MainBase are
  // the actor's too, but their families take none; the last is an Intro2Type53 of entity 6, so it
  // shows that the id is compared as well.
  const bool marked[] = {true, false, false, true, false};
  for (std::size_t i = 0; i < s.owners.size(); ++i) EXPECT_EQ(record_pending(s.owners[i]), marked[i]) << i;
}

TEST(SchedulerTaskCustody, RetainedDeathsInstallTheirOwners) {
  SpecializedActorTaskScheduler s;
  s.owners = {stub_owner(NativeType28, ACTOR, 1), stub_owner(Intro2Type26, 2)};
  DynamicRadialLiveOutcome outcome;
  // The pair is the frame token and the entity id, as the expected text shows: token 1, entity 5.
  // The old owner stood first and the dying one ends up last, so the replacement is a removal
  // followed by an append.
  outcome.death_publications.push_back(death_publication::Installing<Intro2CommonDying>{{1, ACTOR}});
  SchedulerTaskCustody(s).retain_dynamic_result(outcome);
  EXPECT_EQ(owner_list(s.owners),
            "Intro2Type26 { entity_id: 2, frame_token: 0 }; Intro2CommonDying { entity_id: 5, frame_token: 1 }");
}

TEST(SchedulerTaskCustody, AFinishedTerminalRemovesTheSourcesOwnersAndAppendsItsRing) {
  // The actor has two owners of different families around an unrelated one, so removal has to go
  // by id, take both, and keep the owner between them.
  const std::vector<SpecializedActorTaskOwner> before = {stub_owner(NativeType28, ACTOR), stub_owner(Intro2Type26, 2),
                                                         stub_owner(Intro2CommonDying, ACTOR)};
  SpecializedActorTaskScheduler s;
  s.owners = before;
  s.finish_class49_terminal(receipt_for(ACTOR), std::nullopt);
  EXPECT_EQ(owner_list(s.owners), "Intro2Type26 { entity_id: 2, frame_token: 0 }");

  s.owners = before;
  Type60ExplodingRingProductionOwner ring;
  ring.entity_id = 9;
  SchedulerTaskCustody(s).finish_class49_terminal(receipt_for(ACTOR), ring);
  ASSERT_EQ(s.owners.size(), 2u);
  EXPECT_EQ(s.owners[1].bare_family(), Type60ExplodingRing);
  EXPECT_EQ(s.owners[1].entity_id(), 9u);
}

// The actor's owner is in `next` and its id is not in `remaining`, so it counts as behind the
// walk; 8 and 9 are ahead with owners, and 12 is ahead without one. The cursor must stay the last
// member: it is initialised from the three above it and keeps pointers and a span into them, so a
// copied world would still work on the original's lists.
struct CursorWorld {
  std::vector<SpecializedActorTaskOwner> current = {stub_owner(Intro2Type26, 8), stub_owner(Intro2Type26, 9)};
  std::vector<SpecializedActorTaskOwner> next = {stub_owner(Intro2Type26, 2), stub_owner(NativeType28, ACTOR)};
  std::vector<std::uint32_t> remaining = {8, 9, 12};
  Intro2RadialCursorCustody cursor{current, next, remaining};
};

DynamicRadialLiveOutcome dying(std::uint32_t id) {
  DynamicRadialLiveOutcome outcome;
  outcome.death_publications.push_back(death_publication::Installing<Intro2CommonDying>{{0, id}});
  return outcome;
}

TEST(Intro2RadialCursorCustody, ADeathAheadInTheWalkIsTickedThisPassAndOneBehindItNextFrame) {
  CursorWorld w;
  w.cursor.retain_dynamic_result(dying(9));
  EXPECT_EQ(owner_list(w.current),
            "Intro2Type26 { entity_id: 8, frame_token: 0 }; Intro2CommonDying { entity_id: 9, frame_token: 0 }");
  // Id 5 is not among the remaining ids, so its new owner goes into `next`, replacing the
  // NativeType28 owner there.
  w.cursor.retain_dynamic_result(dying(ACTOR));
  EXPECT_EQ(owner_list(w.next),
            "Intro2Type26 { entity_id: 2, frame_token: 0 }; Intro2CommonDying { entity_id: 5, frame_token: 0 }");
  w.cursor.retain_dynamic_result(dying(12));
  EXPECT_EQ(w.current.back().entity_id(), 12u) << "an entity still ahead, without an owner so far";
}

TEST(Intro2RadialCursorCustody, MarksAndTerminalsReachBothLists) {
  CursorWorld w;
  // Gives the actor an owner in each list at once, so a mark or a removal that stopped at the
  // first list holding one would be caught.
  w.current.push_back(stub_owner(NativeType30, ACTOR));
  w.cursor.retain_dynamic_result(blocked_on(ACTOR, true));
  EXPECT_TRUE(record_pending(w.current.back()));
  EXPECT_TRUE(record_pending(w.next.back()));
  EXPECT_FALSE(record_pending(w.next.front()));

  Type60ExplodingRingProductionOwner ring;
  ring.entity_id = 30;
  w.cursor.finish_class49_terminal(receipt_for(ACTOR), ring);
  EXPECT_EQ(owner_list(w.current),
            "Intro2Type26 { entity_id: 8, frame_token: 0 }; Intro2Type26 { entity_id: 9, frame_token: 0 }");
  // `next` started with two owners and lost the actor's, so a size of 2 means that the ring was
  // appended. Its id, 30, is not among the remaining ids.
  ASSERT_EQ(w.next.size(), 2u) << "the ring is first ticked in the next frame";
  EXPECT_EQ(w.next.back().bare_family(), Type60ExplodingRing);
  EXPECT_EQ(w.next.back().entity_id(), 30u);
}

TEST(Intro2RadialCursorCustody, AnActorIsAskedAboutInTheListThatHoldsItsOwner) {
  Kit kit;
  kit.families.add(Intro2Type16, {ROW_TYPE});
  auto store = testkit::stub_store(LEASE, {actor_with_task(ACTOR, ROW_TYPE)});
  std::vector<SpecializedActorTaskOwner> current = {stub_owner(Intro2Type16, ACTOR, 1)};
  std::vector<SpecializedActorTaskOwner> next = {stub_owner(Intro2Type16, ACTOR, token(ACTOR))};
  // The fitting owner is in `next` and a stale one in `current`. The cursor picks one list for the
  // question, `current` if it holds an owner of the actor, and does not try the other after a no.
  Intro2RadialCursorCustody cursor(current, next, {}, kit.families.table);
  EXPECT_FALSE(cursor.prepare_native_actor_mutation(store, ACTOR)) << "current holds the stale owner";
  // The cursor points at this vector, so emptying it is enough to make the next question go to
  // `next`.
  current.clear();
  EXPECT_TRUE(cursor.prepare_native_actor_mutation(store, ACTOR));
}

}  // namespace
}  // namespace qel_game::specialized_actor_task_production::radial_custody_test
