/*
 * Tests the family's checks by starting from a body, actor or metadata record that passes and
 * changing it one case at a time. The cases sit in tables whose lambdas make the change, and the
 * text of a case is printed when it fails. LiveActor feeds the allocation and lookup tests,
 * FreshBody the birth-storage and hive-body tests, and the metadata tests edit a testkit collision
 * entry before turning it into metadata. Fixtures are built anew for each case, so a change does
 * not reach the next one.
 */
#include "qel_game/families/intro2_type10/identity.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "testkit/type10_family_types.hpp"

namespace qel_game::intro2_type10::identity_test {

using entity::Entity;
using Err = Intro2Type10Error;

// A fresh body of a family slot as its construction leaves it, not yet born.
struct FreshBody {
  Entity e;
  Intro2Type10Body body;
  // Sets the Sub-G state and the search record and leaves body.runtime empty, because a body with
  // a runtime record counts as published.
  explicit FreshBody(Intro2Type10Slot slot) {
    testkit::Type10FreshBody fresh = testkit::type10_fresh_body(slot);
    e = std::move(fresh.e);
    body.sub_g = fresh.sub_g;
    body.search = fresh.search;
  }
};

// A born-looking actor: its runtime record names it, with or without a lease.
struct LiveActor {
  Entity e;
  Intro2Type10Body body;
  // Fills the fields that the allocation check reads. The live mark is left at its default, which
  // the passing cases need to be 1. The slot has to be a valid one, since the result of
  // slot_record is dereferenced untested.
  LiveActor(Intro2Type10Slot slot, std::optional<std::uint64_t> seed, std::optional<Type10Lease> lease,
            std::uint32_t id = 5) {
    const SlotRecord& r = *slot_record(slot);
    e.id = id;
    e.entity_type = r.type;
    e.model_slots.fill(r.model);
    // The entity's seed and the origin below come from the same argument, so they agree until a
    // case changes one of them. Without a seed the default origin stands for a dynamic actor.
    if (seed) {
      e.creation_kind = 1;
      e.authored_spawn_index = *seed;
    }
    Intro2Type10Runtime rt;
    rt.origin = seed ? Type10Origin::authored(*seed) : Type10Origin{};
    rt.lease = lease;
    rt.entity_id = id;
    rt.slot = slot;
    body.runtime = rt;
    body.sub_g = Type10SubGState{};
  }
};

TEST(Type10Allocation, OpeningSeedsLeasesAndEachMarkOfIdentity) {
  // Names actor 5, the default id of LiveActor. The 7 in the upper half plays no part in this
  // test, because the allocation check compares the holder and not the stamp.
  const Type10Lease own{7ull << 32 | 5, 5};
  struct Case {
    const char* what;
    Intro2Type10Slot slot;
    std::optional<std::uint64_t> seed;
    std::optional<Type10Lease> lease;
    std::function<void(LiveActor&)> change;
    bool passes;
  };
  const auto none = [](LiveActor&) {};
  // The first four rows mark the edges of the unleased exception: seeds 55 and 56 pass in slot 0,
  // seed 57 fails by its seed and slot 1 fails by its slot. The later rows start from a leased
  // actor and, where they expect a refusal, break a single condition.
  const Case cases[] = {
      {"opening seed 55, unleased", 0, 55, std::nullopt, none, true},
      {"opening seed 56, unleased", 0, 56, std::nullopt, none, true},
      {"seed 57, unleased", 0, 57, std::nullopt, none, false},
      {"a type-5 actor with seed 55, unleased", 1, 55, std::nullopt, none, false},
      {"leased to itself", 1, std::nullopt, own, none, true},
      {"an authored spawn, leased", 4, 12, own, none, true},
      {"leased to another holder", 1, std::nullopt, Type10Lease{own.stamp, 6}, none, false},
      {"no Sub-G state", 1, std::nullopt, own, [](LiveActor& a) { a.body.sub_g.reset(); }, false},
      {"no runtime record", 1, std::nullopt, own, [](LiveActor& a) { a.body.runtime.reset(); }, false},
      {"not live", 1, std::nullopt, own, [](LiveActor& a) { a.e.live = 0; }, false},
      {"a record of another id", 1, std::nullopt, own, [](LiveActor& a) { a.body.runtime->entity_id = 6; }, false},
      {"the type of another slot", 1, std::nullopt, own, [](LiveActor& a) { a.e.entity_type = 55; }, false},
      {"a spawn seed but a dynamic origin", 1, std::nullopt, own,
       [](LiveActor& a) {
         // These two fields give the entity seed 3 while its runtime record keeps the dynamic
         // origin it was built with.
         a.e.creation_kind = 1;
         a.e.authored_spawn_index = 3;
       },
       false},
      {"an authored origin without a seed", 1, std::nullopt, own,
       [](LiveActor& a) { a.body.runtime->origin = Type10Origin::authored(3); }, false},
      {"a third model word of another model", 1, std::nullopt, own, [](LiveActor& a) { a.e.model_slots[2] = 351; },
       false},
      {"a missing model word", 1, std::nullopt, own, [](LiveActor& a) { a.e.model_slots[3].reset(); }, false},
  };
  for (const Case& c : cases) {
    LiveActor a(c.slot, c.seed, c.lease);
    c.change(a);
    EXPECT_EQ(intro2_type10_allocation_authenticates(a.e, a.body), c.passes) << c.what;
  }
}

// Shows the division of work between the two checks: the allocation check accepts a stamp of any
// age, and the manager lookup refuses one that is not the store's current lease.
TEST(Type10Allocation, AStaleStampPassesAllocationButFailsTheLookup) {
  entity::EntityManager manager;
  // Has to be set before the table is built, because the first case takes its stamp from
  // actor_lease(5) there. The second case uses 6 in the upper half and so does not match.
  manager.lease_high_word = 7;
  const struct {
    const char* what;
    std::uint64_t stamp;
    bool found;
  } cases[] = {
      {"the store's current lease", manager.actor_lease(5), true},
      {"a stamp of an older store", 6ull << 32 | 5, false},
  };
  for (const auto& c : cases) {
    LiveActor a(1, std::nullopt, Type10Lease{c.stamp, 5});
    // The lookup finds the actor by id in the store, so it has to be added before the manager
    // check can pass.
    manager.append_live_entity(a.e);
    EXPECT_TRUE(intro2_type10_allocation_authenticates(a.e, a.body)) << c.what;
    EXPECT_EQ(type10_manager_allocation_authenticates(manager, 5, a.body), c.found) << c.what;
    EXPECT_FALSE(type10_manager_allocation_authenticates(manager, 6, a.body)) << c.what << ": no such actor";
    // A new manager keeps actor 5 from being in the store twice, and the high word is set again
    // because the stamp of the first case was made with it.
    manager = entity::EntityManager{};
    manager.lease_high_word = 7;
  }
}

// Tries each slot's record against each slot's check, which shows that types with nearly the same
// constants are still told apart. Slots 2 and 3, for example, differ beyond their type number only
// in the query filter (3205 and 1) and one emitter field (81 and 82).
TEST(Type10Metadata, EverySlotsRecordPassesItsOwnCheckAndNoOther) {
  for (Intro2Type10Slot slot = 0; slot < SLOT_COUNT; ++slot) {
    const auto metadata = testkit::metadata_from_entry(testkit::type10_family_collision_type(slot));
    for (Intro2Type10Slot other = 0; other < SLOT_COUNT; ++other) {
      const auto checked = native::authenticate_metadata(other, metadata);
      // The conversion to int makes the message show a number; a byte-sized slot type would print
      // as a character.
      EXPECT_EQ(checked.has_value(), slot == other) << int{slot} << " as " << int{other};
    }
  }
  // Type 57 has a check of its own, so the refusal is tested in both directions: its record
  // against slot 0, and slot 0's record against its check.
  const auto type57 = testkit::metadata_from_entry(testkit::type57_collision_type());
  EXPECT_TRUE(intro2_type57::native::authenticate_metadata(type57));
  EXPECT_EQ(native::authenticate_metadata(0, type57), std::unexpected(Err::Metadata));
  EXPECT_EQ(intro2_type57::native::authenticate_metadata(
                testkit::metadata_from_entry(testkit::type10_family_collision_type(0))),
            std::unexpected(Err::Metadata));
}

// Edits the raw entry and not the finished metadata, so each changed value also passes through
// metadata_from_entry before the check sees it.
TEST(Type10Metadata, EachComparedValueFailsAlone) {
  namespace at = testkit::type10_offsets;
  struct Case {
    const char* what;
    Intro2Type10Slot slot;
    std::function<void(testkit::CollisionSpec&)> change;
  };
  // Many changes stay one step from the accepted value, such as health 31999 for 32000 or query
  // radius 7681 for 7680, so a comparison by range in place of equality would show up.
  const Case cases[] = {
      {"no evaluator rows", 0, [](testkit::CollisionSpec& e) { e.trailer.clear(); }},
      {"a model word of another model", 0, [](testkit::CollisionSpec& e) { e.u16_at(at::MODEL_SLOTS + 6, 352); }},
      {"mass 101", 0, [](testkit::CollisionSpec& e) { e.u16_at(at::MASS, 101); }},
      {"kind word 9", 0, [](testkit::CollisionSpec& e) { e.u32_at(at::KIND, 9); }},
      {"health 31999", 0, [](testkit::CollisionSpec& e) { e.u32_at(at::HEALTH, 31999); }},
      {"a derived word off by one", 1, [](testkit::CollisionSpec& e) { e.u32_at(at::DERIVED + 4, 2001); }},
      {"slot 6 with Sub-K", 6, [](testkit::CollisionSpec& e) { e.component('K', testkit::sub_k_component(11, 10)); }},
      {"slot 0 without Sub-K", 0, [](testkit::CollisionSpec& e) { e.components.erase('K'); }},
      {"Sub-L bound 4000 on slot 0", 0,
       [](testkit::CollisionSpec& e) { e.component('L', testkit::sub_l_component(6, 7, 8000, 4000)); }},
      {"Sub-G variant B on slot 0", 0,
       [](testkit::CollisionSpec& e) {
         // Variant B differs from slot 0's variant A in one 32-bit value, 1500 in place of 750, so
         // this case fails only if the payload is compared to that depth.
         const auto g = sub_g_descriptor('B');
         e.component('G', std::vector<std::uint8_t>(g.bytes.begin(), g.bytes.end()));
       }},
      {"a lift component", 0, [](testkit::CollisionSpec& e) { e.component('C', std::vector<std::uint8_t>(16, 0)); }},
      {"steering divisor 64 on slot 0", 0,
       [](testkit::CollisionSpec& e) {
         // 64 is the right divisor for slots 1, 4 and 5, but slot 0 needs 48. The other fields are
         // written with their expected values, so the divisor alone causes the refusal.
         e.component('D', testkit::ByteWriter().i32(64).u8(1).u8(0).i16(512).i16(256).u8(0).u8(0).bytes());
       }},
      {"no yaw-into-roll coupling", 0,
       [](testkit::CollisionSpec& e) {
         // Here the divisor is the correct 48 and the byte after it, the yaw coupling, is 0 where
         // 1 is expected.
         e.component('D', testkit::ByteWriter().i32(48).u8(0).u8(0).i16(512).i16(256).u8(0).u8(0).bytes());
       }},
      {"no emitter", 0, [](testkit::CollisionSpec& e) { e.components.erase('E'); }},
      {"slot 5 without its words 82 and 87", 5, [](testkit::CollisionSpec& e) {
         // Slot 5 is the one slot that must carry both words; the next case is the reverse, a slot
         // that must carry neither.
         e.u16_at(at::FIRST_OPTIONAL_WORD, 0).u16_at(at::SECOND_OPTIONAL_WORD, 0);
       }},
      {"slot 0 carrying word 82", 0, [](testkit::CollisionSpec& e) { e.u16_at(at::FIRST_OPTIONAL_WORD, 82); }},
      {"slot 6 with a further optional word", 6, [](testkit::CollisionSpec& e) { e.u16_at(0x98, 1); }},
      {"a parameter group after the health", 0, [](testkit::CollisionSpec& e) { e.u32_at(0x74, 1); }},
      {"environment flags 9", 0, [](testkit::CollisionSpec& e) { e.u32_at(at::STATE_POLICY, 9); }},
      {"query radius 7681", 0, [](testkit::CollisionSpec& e) { e.u32_at(at::QUERY_RADIUS, 7681); }},
      {"query filter 3204", 0, [](testkit::CollisionSpec& e) { e.u32_at(at::QUERY_FILTER, 3204); }},
      {"a row of another weight", 4, [](testkit::CollisionSpec& e) { e.trailer[1][1] = 2; }},
      {"an extra row", 0, [](testkit::CollisionSpec& e) { e.trailer.push_back({1, 1, 32}); }},
      {"selection word 2", 6, [](testkit::CollisionSpec& e) { e.u32_at(at::FIRST_SELECTION_WORD, 2); }},
      {"selection word 12", 0, [](testkit::CollisionSpec& e) { e.u32_at(at::SECOND_SELECTION_WORD, 12); }},
  };
  for (const Case& c : cases) {
    testkit::CollisionSpec entry = testkit::type10_family_collision_type(c.slot);
    // The unchanged entry has to pass first, or a refusal after the change would prove nothing. An
    // ASSERT ends the whole test at the first entry that does not.
    ASSERT_TRUE(native::authenticate_metadata(c.slot, testkit::metadata_from_entry(entry))) << c.what;
    c.change(entry);
    EXPECT_EQ(native::authenticate_metadata(c.slot, testkit::metadata_from_entry(entry)), std::unexpected(Err::Metadata))
        << c.what;
  }
}

// Covers both errors of the birth check: AlreadyPublished for a runtime record, a resolved
// behaviour or a live task, and ComponentStorage for the selection and the stored components.
TEST(Type10BirthStorage, AFreshBodyPassesAndEachStoredComponentFails) {
  using actor_task_dispatcher::ActorTaskRuntime;
  using actor_task_dispatcher::ActorTaskRuntimeFamily;
  struct Case {
    const char* what;
    Intro2Type10Slot slot;
    std::function<void(FreshBody&)> change;
    std::expected<void, Err> result;
  };
  const std::expected<void, Err> ok{};
  const auto err = [](Err e) { return std::expected<void, Err>(std::unexpect, e); };
  // Some changed values are right for another slot: range 7680 belongs to slot 0 while slot 1
  // needs 6400, and health 32000 belongs to slot 0 while slot 4 needs 10000. They fail only
  // because the check looks at the slot it was given.
  const Case cases[] = {
      {"fresh, slot 0", 0, [](FreshBody&) {}, ok},
      {"fresh, slot 6", 6, [](FreshBody&) {}, ok},
      {"a task retired inside its own callback, its wrapper still waiting", 0,
       [](FreshBody& f) {
         // The slot is cleared from within the visit to its own task, so the retirement happens
         // while that task is still being run. The body must still pass, because no live task is
         // left.
         auto& tasks = f.e.actor_tasks;
         const auto id = tasks.replace_prepared_with_retirement(
             entity::ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::GuardLocationAcquisition>());
         (void)tasks.begin_exact_visit_with(entity::ActorTaskSlot::Primary, id, [&](ActorTaskRuntime&) {
           tasks.clear_slot_with_retirement(entity::ActorTaskSlot::Primary);
         });
       },
       ok},
      {"a slot naming a live task", 0,
       [](FreshBody& f) {
         // The same task as in the case before, but not retired, so the slot still names it and
         // the body counts as published.
         f.e.actor_tasks.replace_prepared_with_retirement(
             entity::ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::GuardLocationAcquisition>());
       },
       err(Err::AlreadyPublished)},
      {"a runtime record", 0, [](FreshBody& f) { f.body.runtime = Intro2Type10Runtime{}; }, err(Err::AlreadyPublished)},
      {"a built behaviour", 0,
       [](FreshBody& f) {
         // The value says that there is no behaviour, and it still fails: the check asks for a
         // context that is unresolved, not for one known to be empty.
         f.e.behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
       },
       err(Err::AlreadyPublished)},
      {"slot 0 without its search selection", 0,
       [](FreshBody& f) { f.e.initial_behavior = {}; }, err(Err::ComponentStorage)},
      {"slot 4 with a selection", 4,
       [](FreshBody& f) {
         // Choice 0 with the search program is just what slots 0 to 3 require; slot 4 must have no
         // selection, so the same value is refused there.
         f.e.initial_behavior = ecs::RetailOptional<entity_behavior::BehaviorSelection>::known(
             entity_behavior::BehaviorSelection{0, entity_behavior::behavior_program(SEARCH_CLASS)});
       },
       err(Err::ComponentStorage)},
      {"the search held to an axis", 0, [](FreshBody& f) { f.body.search.axis_flag = 1; }, err(Err::ComponentStorage)},
      {"a search range of another type", 1, [](FreshBody& f) { f.body.search.range = 7680; },
       err(Err::ComponentStorage)},
      {"a known Sub-G value", 0,
       [](FreshBody& f) { f.body.sub_g->timer = ecs::RetailRuntimeValue<std::uint16_t>::known(700); },
       err(Err::ComponentStorage)},
      {"a basis of another heading", 0, [](FreshBody& f) { f.e.heading = 1.0f; }, err(Err::ComponentStorage)},
      {"no stored basis", 0, [](FreshBody& f) { f.e.body_basis.reset(); }, err(Err::ComponentStorage)},
      {"environment flags 9", 0,
       [](FreshBody& f) { f.e.effective_flags = ecs::RetailRuntimeValue<std::uint32_t>::known(9); },
       err(Err::ComponentStorage)},
      {"health of another slot", 4,
       [](FreshBody& f) { f.e.health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(32000); },
       err(Err::ComponentStorage)},
      {"a word after the health", 0, [](FreshBody& f) { f.body.retail_words[1] = 1; }, err(Err::ComponentStorage)},
  };
  for (const Case& c : cases) {
    FreshBody f(c.slot);
    c.change(f);
    EXPECT_EQ(native::authenticate_birth_storage(c.slot, f.e, f.body), c.result) << c.what;
  }
}

// Also fixes which error is reported when several things are wrong, since the stages run in a set
// order and the first refusal is returned.
TEST(Type10HiveBody, IdentityComesBeforeMetadataAndStorage) {
  const auto metadata = testkit::metadata_from_entry(testkit::type10_family_collision_type(4));
  struct Case {
    const char* what;
    std::function<void(FreshBody&, ecs::EntityTypeRuntimeMetadata&)> change;
    std::expected<Intro2Type10Slot, Err> result;
  };
  const Case cases[] = {
      {"a fresh hive body", [](FreshBody&, ecs::EntityTypeRuntimeMetadata&) {}, 4},
      {"a heading not 0, with broken metadata too",
       [](FreshBody& f, ecs::EntityTypeRuntimeMetadata& m) {
         // Either change alone would be refused, the heading as Identity and the mass as Metadata.
         // Expecting Identity shows that the identity stage runs first.
         f.e.heading = 1.0f;
         m.mass = 1;
       },
       std::unexpected(Err::Identity)},
      {"a spawn seed", [](FreshBody& f, ecs::EntityTypeRuntimeMetadata&) { f.e.creation_kind = 1; },
       std::unexpected(Err::Identity)},
      {"another active model", [](FreshBody& f, ecs::EntityTypeRuntimeMetadata&) { f.e.active_model = 351; },
       std::unexpected(Err::Identity)},
      {"type 57", [](FreshBody& f, ecs::EntityTypeRuntimeMetadata&) { f.e.entity_type = 57; },
       std::unexpected(Err::Identity)},
      {"metadata of another health",
       [](FreshBody&, ecs::EntityTypeRuntimeMetadata& m) { m.initial_health = 32000; },
       std::unexpected(Err::Metadata)},
      {"a live task", [](FreshBody& f, ecs::EntityTypeRuntimeMetadata&) {
         // Uses the secondary slot, where the storage test uses the primary one, and expects the
         // storage stage's own error to come through unchanged.
         f.e.actor_tasks.replace_prepared_with_retirement(
             entity::ActorTaskSlot::Secondary,
             actor_task_dispatcher::ActorTaskRuntime::make<
                 actor_task_dispatcher::ActorTaskRuntimeFamily::GuardLocationAcquisition>());
       },
       std::unexpected(Err::AlreadyPublished)},
  };
  for (const Case& c : cases) {
    FreshBody f(4);
    // A copy for each case, because some of the lambdas write to the metadata.
    auto m = metadata;
    c.change(f, m);
    EXPECT_EQ(authenticate_native_type10_family_body(f.e, 5, f.body, m), c.result) << c.what;
  }
  FreshBody f(4);
  // The same body passes above under id 5, so asking for id 6 changes nothing but the id and has
  // to fail as Identity.
  EXPECT_EQ(authenticate_native_type10_family_body(f.e, 6, f.body, metadata), std::unexpected(Err::Identity))
      << "another id";
}

}  // namespace qel_game::intro2_type10::identity_test
