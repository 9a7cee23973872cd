/*
 * Drives births, consistency checks, owner adoption and the type-35 death of the two actor
 * variants through a test world that holds an entity store, metadata rows and a seeded random
 * generator. A birth test takes a prepared entity by value, publishes it and reads back its tasks,
 * flags and runtime block. Check, adoption and death tests start from an actor already born in the
 * store and alter it in place. Refusals are mostly tables: one change per row, applied to a fresh
 * world or a fresh copy of the metadata row, so no change leaks into the next case.
 */
#include "qel_game/families/native_type43/native.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "testkit/type43_world.hpp"

namespace qel_game::native_type43::native_test {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using native::Type43BirthInput;

// Differs from the 6 that a case below writes as a second id and from the 99 used as an id without
// an actor.
constexpr std::uint32_t ID = 5;

// The first dereference yields the optional held by a resolved value, the second the context in
// it. Call it only on an actor whose context is both known and present; a context known to be
// absent has nothing to dereference.
const entity_behavior::BehaviorContextRuntime& context_of(const Entity& e) { return **e.behavior_context.known_value(); }

// The error of a refusal; none for a success.
template <class T, class E>
std::optional<E> refusal(const std::expected<T, E>& result) {
  // A success becomes an empty optional, which never equals a plain error value. Comparing the
  // result with an expected error therefore fails on an unexpected success too, without reading
  // error() on a result that has none.
  if (result) return std::nullopt;
  return result.error();
}

}  // namespace

// Publishing writes the first two task slots, the flags, the behaviour context and the runtime
// block, so all of them are read back after a single call.
TEST(Type43Birth, SeedZeroPublishesTheAcquiringPair) {
  for (const std::uint32_t type : {43u, 35u}) {
    SCOPED_TRACE(type);
    // Built inside the loop so that both types draw from the same starting seed; a shared
    // generator would give the second type another draw and another end state.
    testkit::Type43World w;
    Entity e = w.prepared(ID, type);
    const auto receipt = native::publish_authored_type43(w.input(e), w.random);
    ASSERT_TRUE(receipt.has_value());
    EXPECT_EQ(receipt->program->class_id, 7);
    EXPECT_EQ(receipt->choice_index, 0u);
    // One draw is spent although these types have a single behaviour choice. It is the upper half
    // of the new generator state: 0x00269EC3 shifted right by 16 is 0x26, which is 38.
    EXPECT_EQ(receipt->draw, 38);
    EXPECT_EQ(w.random.state, 0x00269EC3u);

    const auto* primary = e.actor_task_state(ActorTaskSlot::Primary);
    ASSERT_NE(primary, nullptr);
    const auto* retarget = primary->get_if<ActorTaskRuntimeFamily::SharedRetarget>();
    ASSERT_NE(retarget, nullptr);
    EXPECT_EQ(retarget->lifetime_ms, 500u);
    EXPECT_EQ(retarget->private_state.direction, 1);
    // The retarget task starts with the actor's own position as its target, compared as unpacked
    // raw words and so without rounding.
    EXPECT_EQ(retarget->private_state.target_position_raw, wander_near_location::unpack_position_words(e.position_raw()));
    const auto* secondary = e.actor_task_state(ActorTaskSlot::Secondary);
    ASSERT_NE(secondary, nullptr);
    const auto* search = secondary->get_if<ActorTaskRuntimeFamily::TargetAcquisition>();
    ASSERT_NE(search, nullptr);
    // The search radius is the variant's axis_limit: 2560 for type 43 and 7680 for type 35.
    EXPECT_EQ(search->radius, type == 43 ? 2560u : 7680u);
    EXPECT_EQ(search->filter, 1u);
    EXPECT_EQ(e.actor_task_state(ActorTaskSlot::Tertiary), nullptr);

    // Together 0x48000. The third bit, 0x8000000, is tested beside them and must be known yet
    // clear, so the mask is checked first: a clear value bit proves nothing while its known bit is
    // unset.
    const std::uint32_t living = 0x8000 | 0x40000;
    EXPECT_EQ(e.state_flags.known_mask & (living | 0x8000000), living | 0x8000000u);
    EXPECT_EQ(e.state_flags.value & (living | 0x8000000), living);
    EXPECT_EQ(context_of(e).active_style.audited()->frame_address, ACQUIRING_FRAME);

    ASSERT_TRUE(e.type43_runtime.has_value());
    EXPECT_EQ(e.type43_runtime->variant, type == 35 ? 1 : 0);
    EXPECT_EQ(e.type43_runtime->emitter_kind, type == 35 ? 11u : 10u);
    // The block records the lease the store holds for this id, which later lets the manager check
    // tell this birth from one under another lease.
    EXPECT_EQ(e.type43_runtime->allocation, w.store.actor_lease(ID));
    EXPECT_TRUE(allocation_authenticates(e));
  }
}

// Most rows expect a refusal, but two must still be born and mark where the limits lie: descriptor
// words 1185, 0, 0, 0 pass for type 43 while a 7 among them does not, and surface bits 0x00200000
// pass while 0x00800000 do not.
TEST(Type43Birth, RefusesWhatIsNotItsOwnRecord) {
  struct Case {
    const char* what;
    std::uint32_t type;
    std::function<void(Entity&, Type43BirthInput&)> change;
    std::optional<Type43Error> error;  // none: born
  };
  using E = Type43Error;
  // Identity answers for a record or place that does not match the actor, ComponentStorage mainly
  // for prepared state that is off its expected values. The height row moves the actor by 1/256, a
  // single raw unit, so even the smallest step off the terrain is refused.
  const std::vector<Case> cases = {
      {"one raw unit above the terrain", 43, [](Entity& e, Type43BirthInput&) { e.position.set(1, e.position[1] + (1.0f / 256.0f)); },
       E::Identity},
      {"a type-43 record with one model word", 43, [](Entity&, Type43BirthInput& in) { in.descriptor_words = {1185, 0, 0, 0}; },
       std::nullopt},
      {"a type-43 record with another model word", 43, [](Entity&, Type43BirthInput& in) { in.descriptor_words[2] = 7; },
       E::Identity},
      {"a type-35 record with any model word", 35, [](Entity&, Type43BirthInput& in) { in.descriptor_words[3] = 1185; },
       E::Identity},
      {"a record of another spawn", 43, [](Entity&, Type43BirthInput& in) { in.spawn_index = 9; }, E::Identity},
      {"a record with an override", 35, [](Entity&, Type43BirthInput& in) { in.plain = false; }, E::Identity},
      {"another heading", 43, [](Entity&, Type43BirthInput& in) { in.pose[0] = 100; }, E::Identity},
      {"surface bits 0x00200000", 43, [](Entity&, Type43BirthInput& in) { in.surface_bits = 0x00200000; }, std::nullopt},
      {"surface bits 0x00800000", 43, [](Entity&, Type43BirthInput& in) { in.surface_bits = 0x00800000; },
       E::ComponentStorage},
      {"a block already in place", 43, [](Entity& e, Type43BirthInput&) { e.type43_runtime = Type43Runtime{}; },
       E::AlreadyPublished},
      {"another health", 35, [](Entity& e, Type43BirthInput&) {
         // Type 35 states a health of 100000, so 99 cannot be its birth value.
         e.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(99);
       },
       E::ComponentStorage},
      {"a pre-health buffer", 43, [](Entity&, Type43BirthInput& in) { in.pre_health_buffer = 5; }, E::ComponentStorage},
      {"another reach", 43, [](Entity& e, Type43BirthInput&) {
         // 7680 is the reach of type 35; type 43 must carry 2560, so a value valid for the sibling
         // variant is still refused.
         e.actor_common_axis = entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known({7680, 1});
       },
       E::ComponentStorage},
      {"a pending basis", 43, [](Entity& e, Type43BirthInput&) { e.physical_body_matrix = 1; }, E::ComponentStorage},
      {"a recent relation", 35, [](Entity& e, Type43BirthInput&) {
         // A relation that is present and, in the next row, one that is unresolved are both
         // refused: not knowing is not taken as having none.
         e.attached_entity_handle = entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(7u);
       },
       E::ComponentStorage},
      {"an unresolved relation", 43, [](Entity& e, Type43BirthInput&) {
         e.attached_entity_handle = entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::unresolved();
       },
       E::ComponentStorage},
      {"the living bits unset", 43, [](Entity& e, Type43BirthInput&) { e.state_flags.value &= ~0x40000u; },
       E::ComponentStorage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::Type43World w;
    Entity e = w.prepared(ID, c.type);
    // The input refers to the entity instead of copying it, so a change made to either one
    // afterwards reaches the publication.
    Type43BirthInput in = w.input(e);
    c.change(e, in);
    const auto born = native::publish_authored_type43(in, w.random);
    EXPECT_EQ(refusal(born), c.error);
  }
  // A refused metadata row.
  testkit::Type43World w;
  Entity e = w.prepared(ID, 43);
  // A copy, so the world's own row stays intact. Mass 999 is one short of the 1000 that type 43
  // states.
  entity::EntityTypeRuntimeMetadata changed = w.metadata(43);
  changed.mass = 999;
  Type43BirthInput in = w.input(e);
  // The metadata member is a reference and cannot be pointed at another row, so a second input is
  // built around the changed one. Members not named here take their defaults, for example four
  // zero descriptor words and plain set to true. The changed row must outlive this input.
  const Type43BirthInput altered{.entity = in.entity,
                                 .metadata = changed,
                                 .record_type = in.record_type,
                                 .spawn_index = in.spawn_index,
                                 .x = in.x,
                                 .z = in.z,
                                 .pose = in.pose,
                                 .terrain = in.terrain,
                                 .allocation = in.allocation,
                                 .expected_id = in.expected_id};
  EXPECT_EQ(refusal(native::publish_authored_type43(altered, w.random)), Type43Error::Metadata);
}

TEST(Type43Checks, AllocationCheckHoldsOnlyForTheBlocksOwnActor) {
  struct Case {
    const char* what;
    std::uint32_t type;
    std::function<void(Entity&)> change;
    bool holds;
  };
  // The block and the entity must agree in both directions. A type 43 needs its model words and a
  // type 35 must have none, so losing one, gaining one or flipping the variant byte each breaks
  // the match.
  const std::vector<Case> cases = {
      {"as born", 43, [](Entity&) {}, true},
      {"a type 35 without model words", 35, [](Entity&) {}, true},
      {"a variant byte of 2", 43, [](Entity& e) { e.type43_runtime->variant = 2; }, false},
      {"no authored spawn index", 43, [](Entity& e) { e.creation_kind = 0; }, false},
      {"another spawn index", 35, [](Entity& e) { e.type43_runtime->spawn_index = 1; }, false},
      {"another second id", 43, [](Entity& e) { e.type43_runtime->second_entity_id = 6; }, false},
      {"a type 43 with a model word gone", 43, [](Entity& e) { e.model_slots[1].reset(); }, false},
      {"a type 35 with a model word", 35, [](Entity& e) { e.model_slots[0] = 1185; }, false},
      {"a type 43 that says it is type 35", 43, [](Entity& e) { e.type43_runtime->variant = 1; }, false},
      {"not live", 43, [](Entity& e) { e.live = 0; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::Type43World w;
    // A reference into the store, unlike the value that prepared() gives, so the change is also
    // seen by the check that looks the actor up by id.
    Entity& e = w.born(ID, c.type);
    c.change(e);
    EXPECT_EQ(allocation_authenticates(e), c.holds);
    EXPECT_EQ(manager_allocation_authenticates(w.store, ID), c.holds);
  }
  testkit::Type43World w;
  w.born(ID, 43);
  // Changes the lease the store would give now, while the block keeps the one from birth. The
  // entity-only check compares nothing with the store and still holds; the manager check fails.
  w.store.lease_high_word = 8;  // a store built anew
  EXPECT_TRUE(allocation_authenticates(*w.store.find_entity(ID)));
  EXPECT_FALSE(manager_allocation_authenticates(w.store, ID));
}

TEST(Type43Metadata, EveryStatedValueIsCompared) {
  using Meta = entity::EntityTypeRuntimeMetadata;
  struct Case {
    const char* what;
    std::function<void(Meta&)> change;
  };
  // Fixed replacements must differ from both variants, or a case would pass unchanged: mass 2 is
  // neither 1000 nor 1, and class word 5 is neither 8 nor 2. Rows that add 1 or flip a bit differ
  // from any starting value.
  const std::vector<Case> cases = {
      {"a second choice", [](Meta& m) { m.initializer->behavior_choices.push_back({1, 1, 5}); }},
      {"another class", [](Meta& m) { m.initializer->behavior_choices[0].behavior_class_id = 5; }},
      {"a model word", [](Meta& m) { m.model_slots[2] = 7; }},
      {"the mass", [](Meta& m) { m.mass = 2; }},
      {"the class word", [](Meta& m) { m.capability_flags = 5; }},
      {"no health", [](Meta& m) { m.initial_health.reset(); }},
      {"a block word", [](Meta& m) { (*m.raw_block_at_0x18)[2] = 201; }},
      {"no block", [](Meta& m) { m.raw_block_at_0x18.reset(); }},
      {"no gun", [](Meta& m) { m.projectile_emitter = decltype(m.projectile_emitter)::known(std::nullopt); }},
      {"another gun", [](Meta& m) { auto gun = **m.projectile_emitter.known_value();
         gun.words[1] += 1;
         m.projectile_emitter = decltype(m.projectile_emitter)::known(gun); }},
      {"a drive", [](Meta& m) { m.propulsion = decltype(m.propulsion)::known(entity_collision_state::SubAPropulsionDescriptor{}); }},
      {"the policy word", [](Meta& m) { m.initializer->state_policy ^= 1; }},
      {"the reach", [](Meta& m) { m.initializer->raw_dword_at_0xc8 += 1; }},
      {"the filter", [](Meta& m) { m.initializer->raw_dword_at_0xcc = 3; }},
      {"a trailing word", [](Meta& m) { m.initializer->raw_dword_at_0x124 += 1; }},
  };
  testkit::Type43World w;
  for (const bool type35 : {false, true}) {
    const Meta& row = w.metadata(type35 ? 35 : 43);
    EXPECT_TRUE(native::authenticate_row_metadata(type35, row).has_value());
    // Each genuine row is refused under the other variant, so the flag really selects the values
    // compared.
    EXPECT_FALSE(native::authenticate_row_metadata(!type35, row).has_value());
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << (type35 ? " of type 35" : " of type 43"));
      // Copied per case so that alterations do not pile up and hide which one caused the refusal.
      Meta changed = row;
      c.change(changed);
      EXPECT_EQ(refusal(native::authenticate_row_metadata(type35, changed)), Type43Error::Metadata);
    }
  }
}

TEST(Type43Owner, AdoptionsCopyTheActorAndOnlyTheBlockedFormParks) {
  testkit::Type43World w;
  const Entity& e = w.born(ID, 35);
  const auto owner = adopt(w.store, ID);
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(owner->task_slots[0], e.actor_tasks.task_in_slot(ActorTaskSlot::Primary));
  EXPECT_EQ(owner->task_slots[1], e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
  EXPECT_FALSE(owner->task_slots[2].has_value());
  EXPECT_EQ(owner->behavior_context, context_of(e));
  // The frame token equals the actor's current lease, tying the owner to this birth and not merely
  // to the id.
  EXPECT_EQ(owner->frame_token, w.store.actor_lease(ID));
  EXPECT_FALSE(owner->blocked_prefix);
  // Both adoptions take the store as const, so the second sees the same actor as the first and the
  // two differ in the blocked prefix.
  const auto parked = adopt_blocked_prefix(w.store, ID);
  ASSERT_TRUE(parked.has_value());
  EXPECT_TRUE(parked->blocked_prefix);

  // An id without an actor is reported as an allocation block, distinct from the graph block given
  // for an actor that exists but whose behaviour or tasks do not fit.
  EXPECT_EQ(refusal(adopt(w.store, 99)), Type43Block::allocation());
  EXPECT_EQ(refusal(adopt_blocked_prefix(w.store, 99)), Type43Block::allocation());
}

TEST(Type43Owner, ACleanedActorGivesABlockedOwnerOfEmptySlots) {
  testkit::Type43World w;
  Entity& e = w.born(ID, 43);
  // Slots and context are both emptied, since the blocked form accepts an actor without a class-7
  // behaviour only when nothing is left running.
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) e.actor_tasks.clear_slot_with_retirement(slot);
  entity_behavior::BehaviorContextRuntime cleared;
  cleared.active_style.style = entity_behavior::InitializerFailureFallback{};
  e.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(cleared);
  // The actor itself is still consistent, so the plain adoption stops at the graph and not at the
  // allocation.
  EXPECT_EQ(refusal(adopt(w.store, ID)), Type43Block::graph());
  const auto owner = adopt_blocked_prefix(w.store, ID);
  ASSERT_TRUE(owner.has_value());
  EXPECT_TRUE(owner->blocked_prefix);
  EXPECT_EQ(owner->task_slots, (std::array<std::optional<actor_task_owner::ActorTaskId>, 3>{}));
  // A task left in a slot does not fit.
  e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Tertiary, actor_task_dispatcher::ActorTaskRuntime::make<ActorTaskRuntimeFamily::TargetAcquisition>(
                                   TargetAcquisitionTaskState{}));
  // One task in the third slot is enough for a refusal, even though the context is still cleared.
  EXPECT_EQ(refusal(adopt_blocked_prefix(w.store, ID)), Type43Block::graph());
}

}  // namespace qel_game::native_type43::native_test

namespace qel_game::native_type43::native_test {

TEST(Type35Death, ALivingType35DiesBackIntoItsAcquiringBehaviourWithoutADraw) {
  testkit::Type43World w;
  Entity& e = w.born(ID, 35);
  // Leaves the health unknown and the shield at 50 so that both effects show: the death must
  // resolve the first and bring the second to 0.
  e.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::unresolved();
  e.shield_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(50);
  const std::uint32_t draws = w.random.state;
  const auto died = native::publish_type35_standard_death(e, w.metadata(35));
  ASSERT_EQ(died.kind, native::Type35DeathOutcome::Kind::Published) << debug_name(died.error);
  // The receipt names the class-7 program with choice 0 and draw 0, because no random number is
  // taken; a birth from seed zero reports 38.
  EXPECT_EQ(died.receipt, (native::Type43BirthReceipt{&native::class7_program(), 0, 0}));
  EXPECT_EQ(w.random.state, draws);
  EXPECT_TRUE(e.health_state.is_known()) << "the health pair's mode word is cleared";
  EXPECT_EQ(e.shield_state, entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0));
  EXPECT_NE(e.state_flags.value & 0x4000, 0u);
  EXPECT_EQ(context_of(e).active_style.audited()->frame_address, ACQUIRING_FRAME);

  // Its health, when it has one, stays as it was.
  testkit::Type43World v;
  Entity& kept = v.born(ID, 35);
  // A known health is not zeroed by dying. The state bit 0x4000 marks the death, so health alone
  // does not tell a dying type 35 from a living one.
  const auto health = kept.health_state;
  ASSERT_EQ(native::publish_type35_standard_death(kept, v.metadata(35)).kind, native::Type35DeathOutcome::Kind::Published);
  EXPECT_EQ(kept.health_state, health);
}

TEST(Type35Death, OnlyALivingLocalConsistentType35Dies) {
  using K = native::Type35DeathOutcome::Kind;
  using E = Type43Error;
  struct Case {
    const char* what;
    std::uint32_t type;
    std::function<void(Entity&, entity::EntityTypeRuntimeMetadata&)> change;
    K kind;
    E error;  // of Blocked
  };
  // A peer's actor and one already dying give AlreadyTerminal, which is not an error; the Identity
  // in those two rows is only a filler. An unknown peer bit is Blocked instead, since ownership
  // cannot then be decided.
  const std::vector<Case> cases = {
      {"already dying", 35, [](Entity& e, auto&) { e.state_flags.value |= 0x4000; }, K::AlreadyTerminal, E::Identity},
      {"owned by a peer", 35,
       [](Entity& e, auto&) {
         e.state_flags.known_mask |= 1u << 31;
         e.state_flags.value |= 1u << 31;
       },
       K::AlreadyTerminal, E::Identity},
      {"the peer bit unknown", 35, [](Entity& e, auto&) { e.state_flags.known_mask &= ~(1u << 31); }, K::Blocked,
       E::ComponentStorage},
      {"a type-43 actor", 43, [](Entity&, auto&) {}, K::Blocked, E::Identity},
      {"no longer live", 35, [](Entity& e, auto&) { e.live = 0; }, K::Blocked, E::Identity},
      {"a row off its stated values", 35, [](Entity&, auto& m) { m.mass = 2; }, K::Blocked, E::Metadata},
      {"no behaviour", 35,
       [](Entity& e, auto&) { e.behavior_context = decltype(e.behavior_context)::known(std::nullopt); }, K::Blocked,
       E::Selection},
      {"a class-49 terminal under way", 35,
       [](Entity& e, auto&) { e.class49_receipt = class49_death::Class49TerminalReceipt{}; }, K::Blocked,
       E::AlternateBehavior},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::Type43World w;
    Entity& e = w.born(ID, c.type);
    // Makes the actor known to be local before the case's change, so the rows about the peer bit
    // start from a settled value and the other rows are not stopped by it.
    e.state_flags.known_mask |= 1u << 31;
    e.state_flags.value &= ~(1u << 31);
    // The type-35 row is passed even for the type-43 actor, so that refusal comes from the entity
    // and not from a mismatched row.
    entity::EntityTypeRuntimeMetadata row = w.metadata(35);
    c.change(e, row);
    // Taken after the case's change and before the call, so the comparisons below show only what
    // the call itself wrote.
    const auto flags = e.state_flags;
    const auto shield = e.shield_state;
    const auto died = native::publish_type35_standard_death(e, row);
    EXPECT_EQ(died.kind, c.kind);
    if (c.kind == K::Blocked) {
      EXPECT_EQ(died.error, c.error) << debug_name(died.error);
    }
    EXPECT_EQ(e.state_flags, flags) << "nothing changed";
    EXPECT_EQ(e.shield_state, shield);
  }
}

}  // namespace qel_game::native_type43::native_test
