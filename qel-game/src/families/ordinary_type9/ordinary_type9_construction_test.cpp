/*
 * Exercises the birth of a person in a small test world: the finished entity, the state word, the
 * speed draw, the refusals and the later receipt checks. Most tests take a request from the world,
 * change one thing and look at the result together with the generator's state, which shows how
 * many words were drawn. The refusals run over a plain list and over a lent store, which must
 * answer alike. The last test builds no person and checks the placement records of the opening
 * world instead.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"

#include <gtest/gtest.h>

#include <numbers>

#include "qel_game/families/common/oriented_model_contact.hpp"
#include "qel_game/families/common/preceding_store.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::ordinary_type9_construction::ordinary_type9_construction_test {

namespace {

using Kind = OrdinaryType9ConstructionErrorKind;
using testkit::PersonWorld;

constexpr std::uint32_t PERSON = 40;
// In world units x is 78.5 and z is 62.25, which puts the person in terrain cell 0x4E3E.
constexpr std::uint16_t X = 0x4E80, Z = 0x3E40;

}  // namespace

TEST(OrdinaryType9Construction, BuildsAFreshPersonOnTheTerrainAndHandsItToItsFirstRoot) {
  PersonWorld w;
  qel_formats::world_random::WorldRandom random{1234};
  auto built = construct_ordinary_type9(w.request(PERSON, 9, X, Z, {0x238B, 0, 0}), random);
  ASSERT_TRUE(built) << debug_text(built.error());
  const entity::Entity& e = built->entity;

  const std::int16_t ground = w.terrain.bilinear_height_raw(X, Z);
  // The mask keeps the three 16-bit position words x, height and z. The height is made unsigned
  // before widening, or a negative one would spill its sign bits over z.
  EXPECT_EQ(e.position_raw() & 0xFFFF'FFFF'FFFFull,
            std::uint64_t{X} | std::uint64_t{static_cast<std::uint16_t>(ground)} << 16 | std::uint64_t{Z} << 32);
  // An unknown health counts as 0 here, so it fails the comparison instead of being dereferenced.
  EXPECT_EQ(e.health_state.known_value() ? *e.health_state.known_value() : 0u, 1500u);
  EXPECT_EQ(e.state_flags.known_mask, 0xFFFFFFFFu);
  ASSERT_TRUE(e.type9_native_receipt);
  // The high half is the world's store generation, 7, and the low half the person's id.
  EXPECT_EQ(e.type9_native_receipt->frame_token, std::uint64_t{7} << 32 | PERSON);
  EXPECT_EQ(e.type9_native_receipt->authored_rotation, 0x238Bu);
  // Nothing near: the person wanders, with one draw each for its speed, the
  // choice and the Wander's speed.
  EXPECT_EQ(built->owner.branch, entity::FreshLevel1Type9InitialProductionBranch::Wander);
  EXPECT_EQ(e.type9_selected_runtime_kind, entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished);
  // The custody record set during construction is gone once the first task has been published.
  EXPECT_FALSE(e.type9_birth_custody);
  qel_formats::world_random::WorldRandom expected{1234};
  expected.next3();
  // Equal end states prove the number of draws exactly; a fourth draw would show up here even if
  // the person looked right.
  EXPECT_EQ(random.state, expected.state);
  EXPECT_TRUE(ordinary_type9_initial_production::authenticates_retained_entity(built->owner, e));
  // Its pair callbacks are settled, so the craft's pair resolution takes it.
  EXPECT_TRUE(oriented_model_contact::player_adapter_admits(e));
  // The same record before construction is not admitted, so it is the birth that settles the
  // callbacks.
  EXPECT_FALSE(oriented_model_contact::player_adapter_admits(w.request(PERSON, 9, X, Z, {0x238B, 0, 0}).entity));
}

// The slot is read only for rows that build; a refused row leaves it 0.
struct BitCase {
  const char* what;
  std::uint8_t attribute;
  std::uint32_t surface;
  bool builds;
  std::uint64_t model_slot;
};
// Each row varies one input. The last surface value, 0x800000, lies just above the two permitted
// bits.
constexpr BitCase BIT_CASES[] = {
    {"plain cell", 0x00, 0, true, 0},         {"cell bit 0x10", 0x10, 0, true, 2},
    {"below water", 0x00, 0x200000, true, 0}, {"above water", 0x00, 0x400000, true, 0},
    {"both water bits", 0x00, 0x600000, true, 0}, {"another surface bit", 0x00, 0x800000, false, 0},
};

TEST(OrdinaryType9Construction, CellAttributeAndSurfaceBitsGiveTheStateWord) {
  for (const BitCase& c : BIT_CASES) {
    PersonWorld w;
    // Writes the third byte of the very cell the construction will look up for these coordinates,
    // with the same index formula.
    w.terrain.cells[(X & 0xFF00u) | (Z >> 8)][2] = c.attribute;
    auto request = w.request(PERSON, 9, X, Z);
    request.surface_bits = c.surface;
    qel_formats::world_random::WorldRandom random{5};
    auto built = construct_ordinary_type9(request, random);
    ASSERT_EQ(built.has_value(), c.builds) << c.what;
    if (!c.builds) {
      EXPECT_EQ(built.error().kind, Kind::Surface) << c.what;
      // The generator was seeded with 5, so an unchanged state means that no word was taken.
      EXPECT_EQ(random.state, 5u) << c.what << ": a refused birth draws nothing";
      // A refused birth has no entity, and the checks below would read a missing value.
      continue;
    }
    const auto& receipt = *built->entity.type9_native_receipt;
    EXPECT_EQ(receipt.active_model_slot, c.model_slot) << c.what;
    // Cell bit 0x10 moved up by 9 is 0x2000, so the state bit and slot 2 must appear together or
    // not at all.
    EXPECT_EQ((receipt.state_word & 0x2000) != 0, c.model_slot == 2) << c.what;
    // The water bits must come through the state policy unchanged.
    EXPECT_EQ(receipt.state_word & 0x600000, c.surface) << c.what;
  }
}

TEST(OrdinaryType9Construction, AHeadingOfAFullTurnIsWordZero) {
  PersonWorld w;
  auto request = w.request(PERSON, 9, X, Z);
  // The identity check compares rotations as 16-bit words, where a full turn has to wrap to 0. A
  // heading that came out as any other word would not match the creation record's pose.
  request.entity.heading = 2.0f * std::numbers::pi_v<float>;
  qel_formats::world_random::WorldRandom random{5};
  EXPECT_TRUE(construct_ordinary_type9(request, random));
}

TEST(OrdinaryType9Construction, TheTopByteOfTheDrawGivesTheTargetSpeed) {
  // The lowest, highest and middle top byte, to fix both ends of the speed range and a point
  // between them.
  for (const auto& [top, speed] : {std::pair<std::uint32_t, std::uint32_t>{0, 250}, {255, 274}, {128, 262}}) {
    PersonWorld w;
    // Seeds the generator so that its next word is the wanted one. The low bits are the same in
    // each row, which leaves the top byte as the only cause of a different speed.
    qel_formats::world_random::WorldRandom random{testkit::world_random_state_before(top << 24 | 0x1234)};
    auto built = construct_ordinary_type9(w.request(PERSON, 9, X, Z), random);
    ASSERT_TRUE(built) << top;
    EXPECT_EQ(built->entity.type9_native_receipt->target_speed_runtime[1], speed) << top;
  }
}

// The change is a plain function pointer, so its lambdas capture nothing and get the world and the
// request as arguments.
struct RefusalCase {
  const char* what;
  void (*change)(PersonWorld&, OrdinaryType9ConstructionRequest&);
  Kind kind;
};
// Each row breaks one condition and leaves the earlier checks satisfied, because the construction
// reports only the first check that fails.
const RefusalCase REFUSAL_CASES[] = {
    {"another id asked", [](PersonWorld&, OrdinaryType9ConstructionRequest& r) { r.entity_id += 1; }, Kind::Identity},
    {"another model", [](PersonWorld&, OrdinaryType9ConstructionRequest& r) { r.entity.model_slots[3] = 557; },
     Kind::Identity},
    {"the pose differs", [](PersonWorld&, OrdinaryType9ConstructionRequest& r) { r.creation.pose[1] = 1; },
     Kind::Identity},
    {"no spawn index on the record",
     [](PersonWorld&, OrdinaryType9ConstructionRequest& r) { r.creation.kind = 0; }, Kind::Identity},
    {"metadata off by one health point",
     [](PersonWorld& w, OrdinaryType9ConstructionRequest&) { w.metadata.initial_health = 1501; }, Kind::Metadata},
    {"a receipt already", [](PersonWorld&, OrdinaryType9ConstructionRequest& r) {
       // An empty receipt is enough, since the check asks whether one is present and not what it
       // says.
       r.entity.type9_native_receipt = entity::OrdinaryType9NativeReceipt{};
     }, Kind::AlreadyPublished},
    {"the id is taken", [](PersonWorld& w, OrdinaryType9ConstructionRequest&) { w.add_other(PERSON, 0, 0, 0); },
     Kind::Prefix},
    {"the spawn index repeats", [](PersonWorld& w, OrdinaryType9ConstructionRequest&) { w.add_other(2, 0, 0, 0, 9); },
     Kind::Prefix},
    {"a later index stands before", [](PersonWorld& w, OrdinaryType9ConstructionRequest&) {
       w.add_other(2, 0, 0, 0, 12);
     }, Kind::Prefix},
    {"the list is out of order", [](PersonWorld& w, OrdinaryType9ConstructionRequest&) {
       // Both indices are below the newcomer's 9, so only the comparison between the two
       // neighbours can refuse this list.
       w.add_other(2, 0, 0, 0, 5);
       w.add_other(3, 0, 0, 0, 4);
     }, Kind::Prefix},
    {"the id is taken late", [](PersonWorld& w, OrdinaryType9ConstructionRequest&) {
       // Twenty harmless entities come first, so a search that looked only at the start of the
       // list would miss the taken id.
       for (std::uint32_t id = 100; id < 120; ++id) w.add_other(id, 0, 0, 0);
       w.add_other(PERSON, 0, 0, 0);
     }, Kind::Prefix},
    {"a later index stands late", [](PersonWorld& w, OrdinaryType9ConstructionRequest&) {
       w.add_other(2, 0, 0, 0, 1);
       for (std::uint32_t id = 100; id < 120; ++id) w.add_other(id, 0, 0, 0);
       // The first index, 1, is in order; the 10 at the end is not below 9 and must still be
       // found.
       w.add_other(3, 0, 0, 0, 10);
     }, Kind::Prefix},
    {"the list falls out of order late", [](PersonWorld& w, OrdinaryType9ConstructionRequest&) {
       for (std::uint32_t id = 100; id < 120; ++id) w.add_other(id, 0, 0, 0);
       w.add_other(2, 0, 0, 0, 5);
       w.add_other(3, 0, 0, 0, 4);
     }, Kind::Prefix},
    {"hurt before birth", [](PersonWorld&, OrdinaryType9ConstructionRequest& r) {
       r.entity.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1000);
     }, Kind::Components},
    {"a counter already used",
     [](PersonWorld&, OrdinaryType9ConstructionRequest& r) { r.allocation_counter_low = 1; }, Kind::Components},
};

TEST(OrdinaryType9Construction, RefusesWithoutDrawingAnything) {
  // Over the world's list, and over a store of it lent to the construction
  // (which answers the id and the order from its index and running record).
  for (const bool lent : {false, true}) {
    for (const RefusalCase& c : REFUSAL_CASES) {
      PersonWorld w;
      auto request = w.request(PERSON, 9, X, Z);
      c.change(w, request);
      // Filled after the row's change, so that the store and the plain list hold the same
      // entities.
      entity::EntityManager store;
      for (const entity::Entity& e : w.live) store.append_live_entity(e);
      // The loan stands in both runs, but in the plain run the span points at the world's own list
      // and not at this store.
      const preceding_store::StoreLoan loan(store);
      const std::span<const entity::Entity> live = lent ? store.entities() : std::span<const entity::Entity>(w.live);
      // A row may have added entities after the request took its span, so the span is taken again
      // from the changed list. The request is built anew by position, in the order of its fields.
      const OrdinaryType9ConstructionRequest rebound{request.entity, request.creation, w.metadata, live, w.terrain,
                                                     request.allocation_handle, request.entity_id,
                                                     request.allocation_counter, request.allocation_counter_low,
                                                     request.sub_d_frame_owner, request.surface_bits};
      qel_formats::world_random::WorldRandom random{99};
      auto built = construct_ordinary_type9(rebound, random);
      ASSERT_FALSE(built) << c.what << (lent ? ", lent" : "");
      EXPECT_EQ(built.error().kind, c.kind) << c.what << (lent ? ", lent" : "");
      EXPECT_EQ(random.state, 99u) << c.what << (lent ? ", lent" : "");
    }
  }
}

// The entity with index 12 would refuse a person with index 9; without an index only the free id
// matters.
TEST(OrdinaryType9Construction, APersonBornInPlaySkipsOnlyTheOrderTest) {
  PersonWorld w;
  w.add_other(2, 0, 0, 0, 12);
  qel_formats::world_random::WorldRandom random{5};
  EXPECT_TRUE(construct_ordinary_type9(w.request(PERSON, std::nullopt, X, Z), random));
}

TEST(OrdinaryType9Construction, TheReceiptAndTheAllocationCheckFollowThePerson) {
  PersonWorld w;
  qel_formats::world_random::WorldRandom random{5};
  auto built = construct_ordinary_type9(w.request(PERSON, 9, X, Z), random);
  ASSERT_TRUE(built);
  // A copy apart from the person, so the checks below compare it word by word with the stored
  // receipt.
  const entity::OrdinaryType9NativeReceipt receipt = *built->entity.type9_native_receipt;
  entity::EntityManager store;
  // Must equal the generation in the receipt's token, or the allocation check fails for a correct
  // person.
  store.lease_high_word = 7;
  store.append_live_entity(built->entity);
  EXPECT_TRUE(authenticates_entity(receipt, *store.find_entity(PERSON)));
  EXPECT_TRUE(ordinary_type9_native_allocation_authenticates(store, PERSON));
  // No entity has this id, and the answer is false rather than a failed lookup.
  EXPECT_FALSE(ordinary_type9_native_allocation_authenticates(store, PERSON + 1));

  store.lease_high_word = 8;  // a rebuilt store: the receipt is not this store's
  EXPECT_FALSE(ordinary_type9_native_allocation_authenticates(store, PERSON));
  store.lease_high_word = 7;
  entity::Entity changed = *store.find_entity(PERSON);
  changed.type9_native_receipt->state_word ^= 0x1;
  EXPECT_FALSE(authenticates_entity(receipt, changed));
  // Takes the person afresh, so that the flipped state bit does not hide the effect of the next
  // change.
  changed = *store.find_entity(PERSON);
  changed.capability_flags = 0x1800;
  EXPECT_FALSE(authenticates_entity(receipt, changed));
}

// The person's own stored receipt still has the person checked against it;
// a receipt kept apart is compared word by word with the stored one.
TEST(OrdinaryType9Construction, APersonsOwnReceiptAuthenticatesOnlyThePersonItWasIssuedFor) {
  PersonWorld w;
  qel_formats::world_random::WorldRandom random{5};
  auto built = construct_ordinary_type9(w.request(PERSON, 9, X, Z), random);
  ASSERT_TRUE(built);
  const entity::Entity person = built->entity;
  ASSERT_TRUE(person.type9_native_receipt);
  // The argument is the stored receipt itself, which takes the short path by address after the
  // person has been checked.
  EXPECT_TRUE(authenticates_entity(*person.type9_native_receipt, person));

  struct Case {
    const char* change;
    void (*apply)(entity::Entity&);
  };
  // These changes touch the person and not the words of its receipt, so they must be caught before
  // the short path is reached.
  const Case cases[] = {
      {"another id", [](entity::Entity& e) { e.id = PERSON + 1; }},
      {"another type", [](entity::Entity& e) { e.entity_type = 10; }},
      {"another spawn index", [](entity::Entity& e) { e.authored_spawn_index = 10; }},
      {"another model", [](entity::Entity& e) { e.model_slots[0] = 559; }},
      {"other capabilities", [](entity::Entity& e) { e.capability_flags = 0x1800; }},
      {"no receipt", [](entity::Entity& e) { e.type9_native_receipt.reset(); }},
  };
  for (const Case& c : cases) {
    entity::Entity changed = person;
    c.apply(changed);
    // The last row removes the receipt, so there is none of its own to pass; the original's is
    // still tried below.
    if (changed.type9_native_receipt) {
      EXPECT_FALSE(authenticates_entity(*changed.type9_native_receipt, changed)) << c.change;
    }
    EXPECT_FALSE(authenticates_entity(*person.type9_native_receipt, changed)) << c.change;
  }

  // A stored word moved: the person's own receipt agrees with itself, a copy
  // taken before does not.
  const entity::OrdinaryType9NativeReceipt before = *person.type9_native_receipt;
  // One word from each group of comparisons: the token, the state, the rotation and the pending
  // selection.
  const std::array<void (*)(entity::OrdinaryType9NativeReceipt&), 4> stored_changes{
      [](entity::OrdinaryType9NativeReceipt& r) { r.frame_token += 1; },
      [](entity::OrdinaryType9NativeReceipt& r) { r.state_mask ^= 0x4; },
      [](entity::OrdinaryType9NativeReceipt& r) { r.authored_rotation_third ^= 0x1; },
      [](entity::OrdinaryType9NativeReceipt& r) { r.pending_initial_selection.sub_d_turn_step ^= 0x1; },
  };
  for (std::size_t i = 0; i < stored_changes.size(); ++i) {
    entity::Entity changed = person;
    stored_changes[i](*changed.type9_native_receipt);
    // True although a word was altered, because a receipt compared with itself cannot differ; only
    // the copy taken before shows the change.
    EXPECT_TRUE(authenticates_entity(*changed.type9_native_receipt, changed)) << i;
    EXPECT_FALSE(authenticates_entity(before, changed)) << i;
  }
}

struct OpeningCase {
  std::uint64_t spawn_index;
  std::uint32_t index_byte;
  std::uint32_t placement;
  bool passes;
};
// Passing rows have near twins that fail: 16 passes with 15 but not with 16, and 38 passes with 60
// but not with 61.
constexpr OpeningCase OPENING_CASES[] = {
    {16, 15, 0x1100B400, true}, {16, 16, 0x1100B400, false}, {2, 2, 0x7E008C00, true},
    {60, 38, 0x7F00A200, true}, {61, 38, 0x7F00A200, false}, {9, 9, 0x80008E01, false},
};

TEST(OrdinaryType9Construction, OnlyTheOpeningWorldsPlacementsAuthenticate) {
  for (const OpeningCase& c : OPENING_CASES) {
    PersonWorld w;
    // The entity and its record get the same spawn index, so a failing row does not fail by a
    // mismatch between those two.
    entity::Entity e = w.blank(PERSON, c.spawn_index);
    entity::Intro2Type9BirthRecord record;
    record.spawn_index = c.spawn_index;
    record.ordinal = c.index_byte;
    // The low half of the placement is x and the high half z: 0x1100B400 gives x 0xB400 and z
    // 0x1100.
    record.position = {static_cast<std::uint16_t>(c.placement), 0, static_cast<std::uint16_t>(c.placement >> 16)};
    record.entity_id = PERSON;
    // A person with this record is already born; the construction above would refuse it as
    // published.
    e.intro2_type9_birth = record;
    EXPECT_EQ(intro2_type9::intro2_type9_allocation_authenticates(e), c.passes) << c.spawn_index << " " << c.index_byte;
  }
}

}  // namespace qel_game::ordinary_type9_construction::ordinary_type9_construction_test
