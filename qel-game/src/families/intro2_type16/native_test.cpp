/*
 * Exercises the births, metadata checks and allocation proofs of the walking types 16, 128, 58 and
 * 94 on a small test world. Most birth tests build a world, place what should be near, set the
 * generator so that the birth's second draw gives a wanted roll, and then compare the chosen
 * behaviour. The refusal tests copy the entity and the generator just before the call and expect
 * both unchanged after it. The proofs are tested by bearing a consistent actor and then altering
 * one aspect of it at a time.
 */
#include "qel_game/families/intro2_type16/native.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/intro2_type58/construction.hpp"
#include "qel_game/families/intro2_type58/native.hpp"
#include "qel_game/families/intro2_type94/native.hpp"
#include "testkit/walker_world.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::intro2_type16 {
namespace {

namespace ecs = entity_collision_state;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

// A generator whose second step leaves `draw` in its upper 16 bits: a
// birth's choice draw (the first step is its speed).
qel_formats::world_random::WorldRandom second_draw(std::uint16_t draw) {
  // Steps the generator back twice from a state with `draw` above sixteen zero bits. The birth's
  // first step then yields the state before it, and its second step yields `draw`.
  return {testkit::world_random_state_before(testkit::world_random_state_before(std::uint32_t{draw} << 16))};
}
// The smallest draw whose roll over a total T is `roll`.
std::uint16_t draw_for_roll(std::uint32_t roll, std::uint32_t total) {
  // The roll is draw * total / 65536 rounded down, so this is the inverse rounded up. For roll 1
  // of 6 it gives 10923, as 10923 * 6 = 65538 just passes 65536 while 10922 * 6 = 65532 does not.
  // `roll` must be below `total`, or the result no longer fits 16 bits.
  return static_cast<std::uint16_t>((roll * 65536u + total - 1) / total);
}

// Sends each type to its family's check. Types 16 and 128 share the default branch, where the flag
// picks the record.
bool metadata_passes(std::uint32_t type, const ecs::EntityTypeRuntimeMetadata& m) {
  switch (type) {
    case 58: return intro2_type58::native::authenticate_metadata(m).has_value();
    case 94: return intro2_type94::native::authenticate_metadata(m).has_value();
    default: return native::authenticate_metadata(type == 128, m).has_value();
  }
}

TEST(WalkerMetadata, EachTypesRecordPassesItsOwnCheckOnly) {
  for (const std::uint32_t type : testkit::WALKER_TYPES) {
    EXPECT_TRUE(metadata_passes(type, testkit::walker_metadata(type))) << type;
  }
  // Types 16 and 128 differ in the emitter's word at 0x10 and the word at 0x124.
  EXPECT_FALSE(native::authenticate_metadata(true, testkit::walker_metadata(16)));
  // Both directions are tried, so neither record may be accepted in place of the other.
  EXPECT_FALSE(native::authenticate_metadata(false, testkit::walker_metadata(128)));
  EXPECT_FALSE(intro2_type58::native::authenticate_metadata(testkit::walker_metadata(94)));
  EXPECT_FALSE(intro2_type94::native::authenticate_metadata(testkit::walker_metadata(58)));
}

// Each case changes one aspect of metadata that otherwise passes, so a comparison dropped from a
// family's check shows up under the name of its case.
TEST(WalkerMetadata, EveryComparedValueRefusesWhenItDiffers) {
  using Spoil = std::function<void(ecs::EntityTypeRuntimeMetadata&)>;
  // Dereferences twice, once for the known value and once for the optional inside it, so it suits
  // only metadata whose limb descriptor is known and present.
  const auto sub_h = [](ecs::EntityTypeRuntimeMetadata& m) -> auto& { return **m.sub_h_descriptor.known_value(); };
  // Two cases concern the word at 0xA2 because a wrong value and an unresolved one are different
  // states, and neither may pass. The swapped neighbours keep the same values in another order,
  // which shows that order counts. The surplus row and the surplus limb frame leave the existing
  // entries alone, so they test that the counts are compared.
  const struct {
    const char* what;
    Spoil spoil;
  } cases[] = {
      {"a descriptor word", [](auto& m) { m.model_slots[2] = 1; }},
      {"the mass", [](auto& m) { m.mass = 101; }},
      {"the class word", [](auto& m) { m.capability_flags = 9; }},
      {"the topology", [](auto& m) { m.topology = ecs::RetailRuntimeValue<ecs::CommonMoverComponentTopology>::known({}); }},
      {"Sub-A's speed", [](auto& m) { (**m.propulsion.known_value()).target_speed_base_raw += 1; }},
      {"Sub-B", [](auto& m) { (**m.lateral_correction.known_value()).correction_rate_raw += 1; }},
      {"Sub-C's clearance", [](auto& m) { (**m.lift.known_value()).base_clearance_raw += 1; }},
      {"Sub-D's probe", [](auto& m) { (**m.steering.known_value()).forward_probe_raw += 1; }},
      {"the emitter", [](auto& m) { (**m.projectile_emitter.known_value()).words[6] = 1; }},
      {"the word at 0xA2", [](auto& m) { m.raw_word_at_0xa2 = ecs::RetailRuntimeValue<std::uint16_t>::known(1); }},
      {"the word at 0xA2 unresolved", [](auto& m) { m.raw_word_at_0xa2 = {}; }},
      {"the flags at 0xC0", [](auto& m) { m.initializer->state_policy ^= 1; }},
      {"the query radius", [](auto& m) { m.initializer->raw_dword_at_0xc8 += 1; }},
      {"the word at 0xCC", [](auto& m) { m.initializer->raw_dword_at_0xcc += 1; }},
      {"the word at 0x11C", [](auto& m) { m.initializer->raw_dword_at_0x11c += 1; }},
      {"the word at 0x124", [](auto& m) { m.initializer->raw_dword_at_0x124 += 1; }},
      {"a row's weight", [](auto& m) { m.initializer->behavior_choices[1].weight += 1; }},
      {"a row too many", [](auto& m) { m.initializer->behavior_choices.push_back({1, 1, 5}); }},
      {"a limb frame too many", [&](auto& m) { sub_h(m).records.push_back(sub_h(m).records.back()); }},
      {"frame 3's neighbours swapped", [&](auto& m) { std::swap(sub_h(m).records[3][16], sub_h(m).records[3][17]); }},
      {"a frame's word at 0x0E", [&](auto& m) { sub_h(m).records[1][14] = 1; }},
      {"the limb flag word", [&](auto& m) { sub_h(m).completion_sound = 1; }},
      {"no limb frames", [](auto& m) { m.sub_h_descriptor = ecs::RetailOptional<qel_formats::collision::SubHExternalFrameDescriptor>::known(std::nullopt); }},
      {"the carrying slot", [](auto& m) {
         // Flips the slot whichever way the type has it: a descriptor is removed where there is
         // one and a default one added where there is none. One case thus serves types with and
         // without the slot.
         m.sub_j = m.sub_j.known_value()->has_value()
                       ? ecs::RetailOptional<ecs::SubJAttachmentDescriptor>::known(std::nullopt)
                       : ecs::RetailOptional<ecs::SubJAttachmentDescriptor>::known(ecs::SubJAttachmentDescriptor{});
       }},
  };
  for (const std::uint32_t type : testkit::WALKER_TYPES) {
    for (const auto& c : cases) {
      // Built afresh for every case, so that an earlier change cannot cause a later refusal.
      ecs::EntityTypeRuntimeMetadata m = testkit::walker_metadata(type);
      c.spoil(m);
      EXPECT_FALSE(metadata_passes(type, m)) << type << ": " << c.what;
    }
  }
}

// A born type-16 or type-128 actor of record `spawn`.
struct BornWalker {
  // The world is declared before the entity because the entity is initialised from it, and members
  // are initialised in the order of declaration.
  testkit::WalkerWorld w;
  entity::Entity e;
  explicit BornWalker(std::uint32_t type, std::uint32_t id = 3, std::uint64_t spawn = 12) : e(w.walker(id, type, spawn)) {
    const auto born = native::publish_authored_type16(w.input(e), w.random);
    // An `EXPECT`, since gtest's `ASSERT` macros cannot be used in a constructor. A failed birth
    // is reported and the test using this object carries on.
    EXPECT_TRUE(born) << (born ? "" : debug_name(born.error()));
  }
};

TEST(Type16Allocation, RowsAndTheAutoPilotRowFollowTheRecord) {
  // The opening-scene cases change the seed on the entity and in its record together, because the
  // proof compares the two; changing one alone is the case \"another spawn seed\". Dropping the
  // lease from a type 16 under seed 12 fails, while the same actor under 5 or 42 passes. Type 16
  // never has an auto-pilot row, so its last column is 2 throughout.
  const struct {
    const char* what;
    std::uint32_t type;
    void (*change)(entity::Entity&);
    std::uint8_t row, auto_pilot;
  } cases[] = {
      {"a born type 16", 16, [](entity::Entity&) {}, 0, 2},
      {"a born type 128", 128, [](entity::Entity&) {}, 1, 1},
      {"a type 16 whose record says 128", 16, [](entity::Entity& e) { e.intro2_type16->row_is_128 = true; }, 2, 2},
      {"a type 128 without a lease", 128, [](entity::Entity& e) { e.intro2_type16->lease.reset(); }, 2, 2},
      {"an opening-scene type 16, seed 5", 16,
       [](entity::Entity& e) { e.intro2_type16->lease.reset(); e.authored_spawn_index = 5; e.intro2_type16->spawn_seed = 5; }, 0, 2},
      {"an opening-scene type 16, seed 42", 16,
       [](entity::Entity& e) { e.intro2_type16->lease.reset(); e.authored_spawn_index = 42; e.intro2_type16->spawn_seed = 42; }, 0, 2},
      {"without a lease under another seed", 16, [](entity::Entity& e) { e.intro2_type16->lease.reset(); }, 2, 2},
      {"a lease held by another", 128, [](entity::Entity& e) { e.intro2_type16->lease->entity_id = 4; }, 2, 2},
      {"another spawn seed", 16, [](entity::Entity& e) { e.authored_spawn_index = 13; }, 2, 2},
      {"a descriptor word gone", 16, [](entity::Entity& e) { e.model_slots[1].reset(); }, 2, 2},
      {"not live", 128, [](entity::Entity& e) { e.live = 0; }, 2, 2},
      {"no record", 16, [](entity::Entity& e) { e.intro2_type16.reset(); }, 2, 2},
  };
  for (const auto& c : cases) {
    BornWalker b(c.type);
    c.change(b.e);
    EXPECT_EQ(type16_row(b.e), c.row) << c.what;
    // The plain proof and the row have to agree: any row but 2 means a consistent actor.
    EXPECT_EQ(intro2_type16_allocation_authenticates(b.e), c.row != 2) << c.what;
    EXPECT_EQ(type16_auto_pilot_row(b.e), c.auto_pilot) << c.what;
  }
}

TEST(Type16Allocation, TheManagerLookupProvesTheLeaseOfTheStoreNow) {
  BornWalker b(128);
  b.w.store.append_live_entity(b.e);
  EXPECT_EQ(type16_manager_allocation_authenticates(b.w.store, 3), std::make_pair(true, 3u));
  // An id the store does not hold is refused without an entity to look at.
  EXPECT_FALSE(type16_manager_allocation_authenticates(b.w.store, 4).first);
  // Moves the store's lease on, so the stamp the actor took at birth is out of date. The id still
  // comes back beside the refusal.
  b.w.store.lease_high_word += 1;
  EXPECT_EQ(type16_manager_allocation_authenticates(b.w.store, 3), std::make_pair(false, 3u));
  // The proof on the entity alone still passes, since it compares the lease's entity id and not
  // its stamp.
  EXPECT_TRUE(intro2_type16_allocation_authenticates(*b.w.store.find_entity(3)));
}

// The standard exploding death knows a born type 128 as its auto-pilot
// source, row 1, checked against the store's lease and type 128's own
// record; a type 16, or a type 128 the store leased nothing, is no source.
TEST(Type16Allocation, OnlyALeasedTypeOneTwentyEightIsAnExplosionSource) {
  namespace cd = class49_death;
  // `source` and `authenticates` part in the second case: an out-of-date lease still yields a
  // profile, for the actor itself is consistent, but the check against the store refuses it.
  const struct {
    const char* what;
    std::uint32_t type;
    void (*change)(testkit::WalkerWorld&, entity::Entity&);
    bool source, authenticates;
  } cases[] = {
      {"a born type 128", 128, [](testkit::WalkerWorld&, entity::Entity&) {}, true, true},
      {"its lease out of date", 128, [](testkit::WalkerWorld& w, entity::Entity&) { w.store.lease_high_word += 1; },
       true, false},
      {"a born type 16", 16, [](testkit::WalkerWorld&, entity::Entity&) {}, false, false},
      {"a type 128 without a lease", 128,
       [](testkit::WalkerWorld&, entity::Entity& e) { e.intro2_type16->lease.reset(); }, false, false},
      {"a type 128 whose descriptor word is gone", 128,
       [](testkit::WalkerWorld&, entity::Entity& e) { e.model_slots[2].reset(); }, false, false},
  };
  for (const auto& c : cases) {
    BornWalker b(c.type);
    c.change(b.w, b.e);
    // Appended after the change, so the store's actor is the altered one.
    b.w.store.append_live_entity(b.e);
    const auto profile = cd::source_profile(b.w.store, *b.w.store.find_entity(3));
    // Must stop the test on a mismatch, as the lines below read through the profile.
    ASSERT_EQ(profile.has_value(), c.source) << c.what;
    EXPECT_EQ(cd::allocation_authenticates(b.w.store, 3), c.authenticates) << c.what;
    // The cases that are no source have nothing further to compare.
    if (!profile) continue;
    EXPECT_EQ(profile->kind, cd::SourceKind::Type16AutoPilot) << c.what;
    EXPECT_EQ(profile->payload, 1u) << c.what;
    EXPECT_EQ(profile->entity_type(), 128u) << c.what;
    EXPECT_TRUE(cd::authenticates_metadata(*profile, testkit::walker_metadata(128))) << c.what;
    // Type 16's record differs from type 128's in just two words, so this shows the profile is
    // held to its own type's record.
    EXPECT_FALSE(cd::authenticates_metadata(*profile, testkit::walker_metadata(16))) << c.what;
  }
}

TEST(WalkerBirth, ATypeSixteenAloneWandersOrDefecatesByItsDraw) {
  // Nobody about: weights 1 and 1 (T = 2).
  const struct {
    std::uint16_t draw;
    std::uint32_t class_id;
    std::uint64_t row;
  } cases[] = {{0x0000, 5, 3}, {0x7FFF, 5, 3}, {0x8000, 4, 4}, {0xFFFF, 4, 4}};
  for (const auto& c : cases) {
    testkit::WalkerWorld w;
    entity::Entity e = w.walker(3, 16, 12);
    w.random = second_draw(c.draw);
    const auto born = native::publish_authored_type16(w.input(e), w.random);
    ASSERT_TRUE(born) << c.draw << ": " << debug_name(born.error());
    EXPECT_EQ(born->program->class_id, c.class_id) << c.draw;
    EXPECT_EQ(born->row, c.row) << c.draw;
    EXPECT_EQ(born->draw, c.draw);
    // With nobody near, neither evidence may be set, which is what takes rows 1 and 2 out of the
    // total.
    EXPECT_FALSE(born->evidence[0] || born->evidence[1]) << c.draw;
  }
}

TEST(WalkerBirth, ATypeNinetyFourWithThePlayerAndPeopleNearChoosesAmongNineteen) {
  // The rolls are the ends of each span: 0 alone, 1 to 10, and 11 to 18. A weight off by one would
  // move one of these ends into the neighbouring span.
  const struct {
    std::uint32_t roll;
    std::uint32_t class_id;
  } cases[] = {{0, 33}, {1, 7}, {10, 7}, {11, 9}, {18, 9}};
  for (const auto& c : cases) {
    testkit::WalkerWorld w;
    // The player and a person are placed before the birth, which looks for both while it chooses.
    w.stand(20, 1, 105.0f, 100.0f);
    w.stand(21, 0x400, 100.0f, 105.0f);
    entity::Entity e = w.walker(3, 94, 12);
    // For roll 11 of 19 the draw is 37942, since 37942 * 19 = 720898 is the first product to reach
    // 11 * 65536 = 720896.
    w.random = second_draw(draw_for_roll(c.roll, 19));
    const auto born = intro2_type94::native::publish_authored_type94(w.input(e), w.random);
    ASSERT_TRUE(born) << c.roll << ": " << debug_name(born.error());
    EXPECT_EQ(born->program->class_id, c.class_id) << c.roll;
    EXPECT_TRUE(born->evidence[0] && born->evidence[1]) << c.roll;
    EXPECT_TRUE(intro2_type94::intro2_type94_allocation_authenticates(e)) << c.roll;
  }
}

TEST(WalkerBirth, SearchAndAttackPublishesTheAcquiringPair) {
  // The player near a type 16: weights 0, 10, 1, 1 (T = 12); roll 0 searches.
  testkit::WalkerWorld w;
  // Only the player stands near, so the people's row weighs nothing and the player's row takes
  // rolls 0 to 9.
  w.stand(20, 1, 105.0f, 100.0f);
  entity::Entity e = w.walker(3, 16, 12);
  w.random = second_draw(0);
  // Copied after the generator is set and before the birth, so the draws can be counted from here
  // at the end.
  const auto before = w.random;
  const auto born = native::publish_authored_type16(w.input(e), w.random);
  ASSERT_TRUE(born) << debug_name(born.error());
  ASSERT_EQ(born->program->class_id, 7u);
  // Row 2 of the full table, although it is the second of the rows offered at birth; the rule's
  // offset of 1 makes up the difference.
  EXPECT_EQ(born->row, 2u);
  EXPECT_FALSE(born->fell_back);
  const auto* acquisition = e.actor_task_state(ActorTaskSlot::Secondary);
  ASSERT_NE(acquisition, nullptr);
  const auto* target = acquisition->get_if<ActorTaskRuntimeFamily::TargetAcquisition>();
  ASSERT_NE(target, nullptr);
  // The acquisition task must carry the family's own search range and filter, the same two values
  // the body's storage is checked for.
  EXPECT_EQ(target->radius, 3584u);
  EXPECT_EQ(target->filter, 3109u);
  EXPECT_EQ(target->constructor_filter_override_raw, 0u);
  const auto* primary = e.actor_task_state(ActorTaskSlot::Primary);
  ASSERT_NE(primary, nullptr);
  const auto* retarget = primary->get_if<ActorTaskRuntimeFamily::SharedRetarget>();
  ASSERT_NE(retarget, nullptr);
  EXPECT_EQ(retarget->lifetime_ms, 500u);
  // This behaviour fills two slots, so a task in the third would be a stray one.
  EXPECT_EQ(e.actor_task_state(ActorTaskSlot::Tertiary), nullptr);
  // The speed, the choice, then one draw before each of the two tasks.
  auto expected = before;
  for (int i = 0; i < 4; ++i) (void)expected.next();
  // Comparing states catches a draw too many as well as one too few, either of which would shift
  // every later random choice in the world.
  EXPECT_EQ(w.random.state, expected.state);
}

TEST(WalkerBirth, ARefusedBirthLeavesTheBodyAsItCame) {
  // The cases reach different checks: the identity of the actor against its input, the surface
  // bits, the constructed body, and a record already in place. Both families report through the
  // same error type, so one table serves them.
  const struct {
    const char* what;
    std::uint32_t type;
    void (*spoil)(entity::Entity&, ground_family_birth::GroundConstructorInput&);
    Intro2Type16Error error;
  } cases[] = {
      {"type 16 under another record", 16, [](entity::Entity&, auto& in) { in.spawn_index = 13; }, Intro2Type16Error::Identity},
      {"type 94 under another type", 94, [](entity::Entity&, auto& in) { in.entity_type = 16; }, Intro2Type16Error::Identity},
      {"a spawn flag beside the surface bits", 16, [](entity::Entity&, auto& in) { in.surface_bits = 0x800000; },
       Intro2Type16Error::ComponentStorage},
      {"hit before", 94, [](entity::Entity& e, auto&) { e.checked_hit.last_hit_tick = 9; }, Intro2Type16Error::ComponentStorage},
      {"born already", 16, [](entity::Entity& e, auto&) { e.intro2_type16.emplace(); }, Intro2Type16Error::AlreadyPublished},
      {"another search filter", 94, [](entity::Entity& e, auto&) {
         e.actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::known({4608, 36});
       }, Intro2Type16Error::ComponentStorage},
  };
  for (const auto& c : cases) {
    testkit::WalkerWorld w;
    entity::Entity e = w.walker(3, c.type, 12);
    auto in = w.input(e);
    // May alter the entity or the constructor input. The copy is taken after it, so the comparison
    // sees only what the birth itself did.
    c.spoil(e, in);
    const entity::Entity before = e;
    const auto random = w.random;
    const auto born = c.type == 94 ? intro2_type94::native::publish_authored_type94(in, w.random)
                                   : native::publish_authored_type16(in, w.random);
    ASSERT_FALSE(born) << c.what;
    EXPECT_EQ(born.error(), c.error) << c.what;
    EXPECT_TRUE(e == before) << c.what;
    // A refusal must not use up a draw either, or a failed birth would change what the next one
    // chooses.
    EXPECT_EQ(w.random.state, random.state) << c.what;
  }
}

TEST(WalkerBirth, TheOpeningScenesTypeNinetyFourStandsWhereTheSceneStandsIt) {
  // Positions are raw units of 1/256, so 0xC000 and 0x8200 stand for 192.0 and 130.0. One raw unit
  // off on z is already refused, and so is a whole unit (0x100) on x. Dividing a 16-bit value by
  // 256 is exact in a float, so no case is blurred by rounding.
  const struct {
    std::uint16_t x, z;
    bool born;
  } cases[] = {{0xC000, 0x8200, true}, {0xC000, 0x8201, false}, {0xC100, 0x8200, false}};
  for (const auto& c : cases) {
    testkit::WalkerWorld w;
    entity::Entity e = w.walker(3, 94, 43, c.x / 256.0f, c.z / 256.0f);
    // This entry takes no constructor input and so no lease; the place and the record's number
    // identify the actor instead.
    const auto born = intro2_type94::native::publish_intro2_type94(e, w.metadata(94), {}, w.terrain, w.random);
    EXPECT_EQ(born.has_value(), c.born) << c.z;
    if (!born) {
      EXPECT_EQ(born.error(), Intro2Type16Error::Identity);
      continue;
    }
    ASSERT_TRUE(e.intro2_type94);
    EXPECT_FALSE(e.intro2_type94->lease);
    EXPECT_EQ(e.intro2_type94->mover_block[32], 0x1C);
    EXPECT_TRUE(intro2_type94::intro2_type94_allocation_authenticates(e));
  }
}

TEST(WalkerBirth, ATypeFiftyEightBesideFurnitureMayTrashIt) {
  // Furniture within 1,024 raw units and no player: weights 1, 5, 0 (T = 6).
  const struct {
    std::uint32_t roll;
    std::uint32_t class_id;
  } cases[] = {{0, 33}, {1, 26}, {5, 26}};
  for (const auto& c : cases) {
    testkit::WalkerWorld w;
    std::vector<qel_formats::anim_frames::AnimFrameRecord> objects(6);
    objects[5].value = 2;
    // The grid is addressed as row * 256 + column, here row 102 and column 100, which is cell
    // 26212. The cell is given 5, the index of the one entry in `objects` whose value was set
    // above.
    w.terrain.cells[std::size_t{0x66} * 256 + 0x64][1] = 5;
    entity::Entity e = w.walker(3, 58, 12);
    w.random = second_draw(draw_for_roll(c.roll, 6));
    const auto born = intro2_type58::construction::publish_authored_type58(w.input(e), objects, w.random);
    ASSERT_TRUE(born) << c.roll << ": " << intro2_type58::debug_text(born.error());
    EXPECT_EQ(born->program->class_id, c.class_id) << c.roll;
    EXPECT_TRUE(born->evidence[0]) << c.roll;
    // No player was placed, which is why the third weight is 0 and the total is 6.
    EXPECT_FALSE(born->evidence[1]) << c.roll;
    EXPECT_TRUE(intro2_type58::intro2_type58_allocation_authenticates(e).first) << c.roll;
  }
  // Without a table of objects the constructor refuses before it writes.
  testkit::WalkerWorld w;
  // A missing table is not the same as an empty one: `std::nullopt` is refused with an error that
  // names the terrain objects.
  entity::Entity e = w.walker(3, 58, 12);
  const auto refused = intro2_type58::construction::publish_authored_type58(w.input(e), std::nullopt, w.random);
  ASSERT_FALSE(refused);
  EXPECT_EQ(intro2_type58::debug_text(refused.error()), "Constructor(\"constructor terrain objects\")");
}

TEST(WalkerBirth, TheOpeningScenesTypeFiftyEightIsBornWithoutALeaseWhereTheSceneStandsIt) {
  namespace t58 = intro2_type58;
  using C = t58::Intro2Type58Error::Code;
  std::vector<qel_formats::anim_frames::AnimFrameRecord> objects(6);
  testkit::WalkerWorld scene;
  // Bodies constructed before it; not yet live, so that no birth finds them.
  entity::Entity earlier = scene.walker(1, 16, 39);
  earlier.live = 0;
  const entity::Entity unnumbered = scene.walker(1, 16, std::nullopt);
  const entity::Entity later = scene.walker(1, 16, 40);
  // `prefix` holds the bodies constructed before this one. One with seed 39 is accepted before
  // seed 40, while one with seed 40 or with none is refused as `Prefix`. The place must match to
  // the raw unit and the seed must be 40, or the refusal is `Identity`.
  const struct {
    const char* what;
    std::uint16_t x, z;
    std::uint64_t seed;
    std::vector<entity::Entity> prefix;
    bool twice;
    std::optional<C> refused;
  } cases[] = {
      {"its place", t58::OPENING_RAW_X, t58::OPENING_RAW_Z, 40, {earlier}, false, std::nullopt},
      {"one raw unit off on z", t58::OPENING_RAW_X, 0x0D01, 40, {}, false, C::Identity},
      {"another record", t58::OPENING_RAW_X, t58::OPENING_RAW_Z, 41, {}, false, C::Identity},
      {"a record without a seed before it", t58::OPENING_RAW_X, t58::OPENING_RAW_Z, 40, {unnumbered}, false, C::Prefix},
      {"a later record before it", t58::OPENING_RAW_X, t58::OPENING_RAW_Z, 40, {earlier, later}, false, C::Prefix},
      {"born already", t58::OPENING_RAW_X, t58::OPENING_RAW_Z, 40, {}, true, C::AlreadyPublished},
  };
  for (const auto& c : cases) {
    testkit::WalkerWorld w;
    entity::Entity e = w.walker(3, 58, c.seed, c.x / 256.0f, c.z / 256.0f);
    // Bears the actor once so that the call under test meets a body already published. The first
    // birth must succeed, or the case would prove nothing.
    if (c.twice) {
      ASSERT_TRUE(t58::native::publish_intro2_type58(e, w.metadata(58), {}, w.terrain, objects, w.random));
    }
    // Taken after that first birth, so a refused second one is compared with the actor as already
    // born.
    const entity::Entity before = e;
    const auto random = w.random;
    const auto born = t58::native::publish_intro2_type58(e, w.metadata(58), c.prefix, w.terrain, objects, w.random);
    if (c.refused) {
      ASSERT_FALSE(born) << c.what;
      EXPECT_EQ(born.error().code, *c.refused) << c.what;
      EXPECT_TRUE(e == before) << c.what;
      EXPECT_EQ(w.random.state, random.state) << c.what;
      continue;
    }
    ASSERT_TRUE(born) << c.what << ": " << t58::debug_text(born.error());
    ASSERT_TRUE(e.intro2_type58);
    const t58::Intro2Type58Runtime& r = *e.intro2_type58;
    // Without a lease the seed has to identify the actor, so it is checked in the record right
    // after.
    EXPECT_FALSE(r.lease);
    EXPECT_EQ(r.spawn_seed, 40u);
    EXPECT_EQ(r.mover_block[32], 25);
    EXPECT_EQ(r.mover_block[33], 5);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(r.descriptor_words[i], std::optional<std::uint64_t>(273)) << i;
    // The scene's one keeps the state word its construction gave it.
    EXPECT_EQ(e.state_flags, before.state_flags);
    EXPECT_TRUE(t58::intro2_type58_allocation_authenticates(e).first);
  }
}

TEST(WalkerBirth, TheLimbChainIsFreshInTheStorageItsConstructionLeft) {
  testkit::WalkerWorld w;
  entity::Entity e = w.walker(3, 16, 12);
  // Two layers again: the value must be known, and the optional in it must hold a chain.
  auto* chain = e.sub_h_runtime.known_value();
  ASSERT_TRUE(chain != nullptr && *chain);
  // A body whose chain someone has stepped: every field away from fresh.
  (*chain)->nodes.resize(8);
  (*chain)->nodes[2].flags = 7;
  (*chain)->extra_entries.push_back({{1, 2, 3}});
  (*chain)->cursor = 3;
  (*chain)->enabled = false;
  (*chain)->completion_cues.push_back({});
  // Read after the resize above, which may move the nodes; an earlier pointer could already be out
  // of date.
  const sub_h_external_frame::SubHChainNode* storage = (*chain)->nodes.data();
  ASSERT_TRUE(native::publish_authored_type16(w.input(e), w.random));
  auto expected = sub_h_external_frame::SubHRuntimeState::create(8);
  ASSERT_TRUE(expected);
  // A birth leaves this flag false, so the freshly created chain is adjusted before the two are
  // compared as wholes.
  expected->spare_flag = false;
  ASSERT_TRUE(e.sub_h_runtime.known_value() != nullptr && *e.sub_h_runtime.known_value());
  EXPECT_TRUE(**e.sub_h_runtime.known_value() == *expected);
  // Equal contents could also come from a new allocation. The unchanged address shows that the
  // birth reset the nodes in the storage they already had.
  EXPECT_EQ((*e.sub_h_runtime.known_value())->nodes.data(), storage);
}

// A walker's birth fills the storage its construction made ready: the task
// map's room and the family record's storage, which an actor that leaves
// gives back for the next birth.
template <class Record, class Box>
void expect_birth_in_ready_storage(std::uint32_t type, Box entity::Entity::*record,
                                   const std::function<bool(testkit::WalkerWorld&, entity::Entity&)>& born) {
  using Storage = qel_core::RecycledBoxStorage<Record>;
  // Adds the type to every failure message, as the same helper runs for four types.
  SCOPED_TRACE(type);
  testkit::WalkerWorld w;
  // Kept only to compare addresses; the record it points to is gone once the block below ends.
  const Record* first_storage = nullptr;
  {
    entity::Entity e = w.walker(3, type, 12);
    EXPECT_TRUE(e.actor_tasks.has_room());
    EXPECT_FALSE((e.*record).has_value());  // still unborn
    // Counted after the construction, which must itself have left at least one storage waiting.
    // The birth then takes exactly one, so the count falls by 1.
    const std::size_t ready = Storage::waiting();
    ASSERT_GE(ready, 1u);
    ASSERT_TRUE(born(w, e));
    ASSERT_TRUE((e.*record).has_value());
    EXPECT_EQ(Storage::waiting(), ready - 1);
    EXPECT_FALSE(e.actor_tasks.wrappers().empty());
    // A capacity still at `ROOM` shows that the birth's tasks fitted the space reserved for them
    // and the map did not grow.
    EXPECT_EQ(e.actor_tasks.wrappers().capacity(), actor_task_owner::ActorTaskWrapperMap<actor_task_dispatcher::ActorTaskRuntime>::ROOM);
    first_storage = &*(e.*record);
  }
  // The first actor was destroyed at the end of the block, which gave its record's storage back.
  // The next birth must receive that same address.
  entity::Entity next = w.walker(3, type, 12);
  ASSERT_TRUE(born(w, next));
  EXPECT_EQ(&*(next.*record), first_storage);
}

TEST(WalkerBirth, ABirthFillsTheStorageItsConstructionMadeReady) {
  const auto type16 = [](testkit::WalkerWorld& w, entity::Entity& e) {
    return native::publish_authored_type16(w.input(e), w.random).has_value();
  };
  expect_birth_in_ready_storage<Intro2Type16Runtime>(16, &entity::Entity::intro2_type16, type16);
  // Type 128 uses the same record type and the same entity member as type 16, so it draws on the
  // same recycled storage.
  expect_birth_in_ready_storage<Intro2Type16Runtime>(128, &entity::Entity::intro2_type16, type16);
  expect_birth_in_ready_storage<intro2_type58::Intro2Type58Runtime>(
      58, &entity::Entity::intro2_type58, [](testkit::WalkerWorld& w, entity::Entity& e) {
        // Six default entries are enough: the constructor needs a table to be there, and this test
        // does not care which behaviour is chosen.
        const std::vector<qel_formats::anim_frames::AnimFrameRecord> objects(6);
        return intro2_type58::construction::publish_authored_type58(w.input(e), objects, w.random).has_value();
      });
  expect_birth_in_ready_storage<intro2_type94::Intro2Type94Runtime>(
      94, &entity::Entity::intro2_type94, [](testkit::WalkerWorld& w, entity::Entity& e) {
        return intro2_type94::native::publish_authored_type94(w.input(e), w.random).has_value();
      });
}

}  // namespace
}  // namespace qel_game::intro2_type16
