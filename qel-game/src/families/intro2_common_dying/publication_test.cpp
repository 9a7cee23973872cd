/*
 * Exercises publication and adoption of the common dying against small test worlds, comparing the
 * actor, the sound queue and the random state before and after. Most tests publish first, because
 * adoption, alternate publication and the installed-owner lookup need the dying task that
 * publication leaves in Primary. A publication result has two layers: the outer one fails with a
 * block, while the inner one is empty when the actor is merely in no state to enter dying. The
 * table-driven tests build a fresh world per case, so what one case spoils cannot leak into the
 * next.
 */
#include "qel_game/families/intro2_common_dying/publication.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "qel_core/fatal.hpp"

#include "qel_game/scheduler/task_states/common_dying_task_state.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/common_dying_world.hpp"
#include "testkit/doubles/common_dying_families.hpp"
#include "testkit/type17_contact_world.hpp"

namespace qel_game::intro2_common_dying::publication_test {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using testkit::CommonDyingWorld;

constexpr std::uint32_t ID = CommonDyingWorld::ACTOR;

// Works on a copy of the actor's behaviour context, so the actor keeps its old hook until the
// caller stores the result. The double dereference needs a behaviour that is both known and
// present, and the style must pass its audit. Call it on an intact actor, before anything else in
// the context is spoiled.
entity_behavior::BehaviorContextRuntime context_with_death_hook(const entity::Entity& e, std::uint32_t hook) {
  entity_behavior::BehaviorContextRuntime context = **e.behavior_context.known_value();
  entity_behavior::BehaviorStyle style = *context.active_style.audited();
  style.death_callback_address = hook;
  context.active_style.style = style;
  return context;
}

TEST(CommonDyingPublication, KillsTheActorIntoItsDyingTask) {
  CommonDyingWorld w;
  // Kept from before the call so that the draw publication makes can be replayed below from the
  // same starting state.
  const std::uint32_t before = w.world.world_fx.random.state;
  const auto published = publish_common_dying(w.store(), ID, w.world.world_fx, false);
  ASSERT_TRUE(published && *published) << (published ? "no owner" : debug_text(published.error()));
  const Intro2CommonDyingOwner& owner = **published;
  const entity::Entity& e = w.actor();

  EXPECT_EQ(owner.entity_id, ID);
  // The token is the actor's lease at publication. The frame tick detaches an owner whose token no
  // longer equals the lease, so a wrong token here would end the dying on its first tick.
  EXPECT_EQ(owner.frame_token, w.store().actor_lease(ID));
  EXPECT_FALSE(owner.pending);
  EXPECT_EQ(owner.visit.slot, ActorTaskSlot::Primary);
  EXPECT_EQ(owner.visit, *current_visit(e));

  // Raw velocity counts 1/256 units. 500 / 256 is 1.953125, which a float holds exactly, so the
  // two forms can be compared without a tolerance.
  EXPECT_EQ(entity::raw_velocity(e)[1], 500);
  EXPECT_EQ(e.velocity[1], 500.0f / 256.0f);
  const auto* task = e.actor_task_state(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::CommonDying>();
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->elapsed_ms, 0u);
  EXPECT_FALSE(e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
  EXPECT_EQ(*e.health_state.known_value(), 0u);
  EXPECT_NE(e.state_flags.value & DYING_STATE_BIT, 0u);
  EXPECT_EQ((**e.behavior_context.known_value()).active_style.audited()->frame_address, CLASS12_DYING_STYLE);
  EXPECT_FALSE((**e.sub_h_runtime.known_value()).enabled);

  // One death sound, at rate 1.0; one draw restarted the drive.
  const auto sounds = testkit::queued_sounds(w.world.world_fx);
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_EQ(sounds.front().sound_id, CommonDyingWorld::DEATH_SOUND);
  // The rate is a fixed-point word with 16 fraction bits, so 0x10000 stands for 1.0.
  EXPECT_EQ(sounds.front().rate, 0x10000u);
  qel_formats::world_random::WorldRandom draw{before};
  const std::int32_t base = (**w.metadata().propulsion.known_value()).target_speed_base_raw;
  // The top byte of the draw, 0 to 255, adds up to almost a tenth of the base. With a base of 1000
  // and a top byte of 128, 1000 * 128 / 2560 adds 50 and the target speed is 1050. The
  // multiplication comes before the division; the other order would lose the fraction.
  const std::int32_t drawn = base + base * static_cast<std::int32_t>(draw.next() >> 24) / 2560;
  EXPECT_EQ(w.world.world_fx.random.state, draw.state);
  EXPECT_EQ(*(**e.propulsion_runtime.known_value()).target_speed_raw.known_value(), drawn);

  // Adoption rebuilds the same owner.
  EXPECT_EQ(*adopt(w.store(), ID), owner);
}

// The table covers both kinds of refusal, a block and a plain absence of an owner. Either way the
// actor, the sound queue and the random state must come out as they went in, which holds only
// while publication finishes its checks before its first write.
TEST(CommonDyingPublication, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(CommonDyingWorld&)> setup;
    bool alternate;
    std::optional<Intro2CommonDyingBlock> block;  // none: no owner
  };
  // Apart from the alternate case, whose setup is empty because the living actor itself is the
  // wrong input, each setup spoils one thing in a world that would otherwise publish. A new check
  // in publication wants a row here with its exact block.
  const Case cases[] = {
      {"under water (bit 31)", [](CommonDyingWorld& w) { w.actor().state_flags.value |= 0x80000000u; }, false, {}},
      {"already dying", [](CommonDyingWorld& w) { w.actor().state_flags.value |= DYING_STATE_BIT; }, false, {}},
      {"alternate without the dying bit", [](CommonDyingWorld&) {}, true,
       Intro2CommonDyingBlock::runtime("alternate requires dying entry")},
      {"death entry bits unknown", [](CommonDyingWorld& w) { w.actor().state_flags.known_mask &= ~0x4000u; }, false,
       Intro2CommonDyingBlock::runtime("death entry bits")},
      {"base factory death hook",
       [](CommonDyingWorld& w) {
         // 0x419750 is a hook address publication recognises, so the block names its kind and
         // carries 0. The next case uses an address it does not recognise, and that block carries
         // the address itself.
         w.actor().behavior_context =
             entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
                 context_with_death_hook(w.actor(), 0x419750));
       },
       false, Intro2CommonDyingBlock{dying_block::UnsupportedDeathHook{{DeathHook::Kind::BaseFactoryProgression, 0}}}},
      {"unknown death hook",
       [](CommonDyingWorld& w) {
         w.actor().behavior_context =
             entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
                 context_with_death_hook(w.actor(), 0x401234));
       },
       false, Intro2CommonDyingBlock{dying_block::UnsupportedDeathHook{{DeathHook::Kind::UnknownAddress, 0x401234}}}},
      {"alternate class", [](CommonDyingWorld& w) { w.metadata().common_dying.alternate_class = 11; }, false,
       Intro2CommonDyingBlock::metadata("alternate class")},
      {"death sound unknown", [](CommonDyingWorld& w) { w.metadata().common_dying.death_sound_tag = 2; }, false,
       Intro2CommonDyingBlock::metadata("death sound")},
      {"looping sound attached", [](CommonDyingWorld& w) { w.actor().looping_sound_attachment = 1; }, false,
       Intro2CommonDyingBlock::runtime("death sound attachment")},
      {"no behaviour", [](CommonDyingWorld& w) { w.actor().behavior_context = {}; }, false,
       Intro2CommonDyingBlock::runtime("current behavior")},
      {"capability", [](CommonDyingWorld& w) { w.metadata().capability_flags = 9; }, false,
       Intro2CommonDyingBlock::metadata("local class12 capability/mass")},
      {"mass", [](CommonDyingWorld& w) { w.metadata().mass = 400; }, false,
       Intro2CommonDyingBlock::metadata("local class12 capability/mass")},
      {"topology with Sub-F",
       [](CommonDyingWorld& w) {
         // The topology sits in a wrapper that tracks whether it is known, so the case copies it
         // out, changes it and stores it back as known. Otherwise the test could hit the check for
         // an unknown value instead.
         auto t = *w.metadata().topology.known_value();
         t.sub_f = true;
         w.metadata().topology = entity_collision_state::RetailRuntimeValue<decltype(t)>::known(t);
       },
       false, Intro2CommonDyingBlock::metadata("A/B/C/D/E/H/J topology")},
      {"model slot", [](CommonDyingWorld& w) { w.actor().model_slots[3] = 1043; }, false,
       Intro2CommonDyingBlock::unauthenticated_allocation()},
      {"no Sub-H runtime", [](CommonDyingWorld& w) { w.actor().sub_h_runtime = {}; }, false,
       Intro2CommonDyingBlock::runtime("Sub-H")},
      {"Sub-H shape",
       [](CommonDyingWorld& w) {
         w.actor().sub_h_runtime = testkit::present(*sub_h_external_frame::SubHRuntimeState::create(2));
       },
       false, Intro2CommonDyingBlock::runtime("Sub-H shape")},
  };
  for (const Case& c : cases) {
    CommonDyingWorld w;
    c.setup(w);
    // A full copy, not a reference: the comparison after the call must see any field that
    // publication touched.
    const entity::Entity before = w.actor();
    const auto published = publish_common_dying(w.store(), ID, w.world.world_fx, c.alternate);
    if (c.block) {
      ASSERT_FALSE(published) << c.name;
      EXPECT_EQ(published.error(), *c.block) << c.name << ": " << debug_text(published.error());
    } else {
      ASSERT_TRUE(published) << c.name << ": " << debug_text(published.error());
      // The call itself succeeded, and this looks at the inner optional: no block, but no owner
      // either.
      EXPECT_FALSE(*published) << c.name;
    }
    EXPECT_EQ(w.actor(), before) << c.name;
    EXPECT_TRUE(testkit::queued_sounds(w.world.world_fx).empty()) << c.name;
    // 1234 is the state the test world starts its random stream with. A refusal that had already
    // drawn would shift the results of later draws even though the actor looks untouched.
    EXPECT_EQ(w.world.world_fx.random.state, 1234u) << c.name;
  }
}

// The hook set here is the one that blocks an ordinary publication in the refusal table, and the
// health of 7 differs from the 0 an ordinary death leaves. Success with both in place shows that
// the alternate path neither consults the hook nor kills the actor again.
TEST(CommonDyingPublication, AlternateRepublishesADyingActorAndIgnoresItsDeathHook) {
  CommonDyingWorld w;
  ASSERT_TRUE(*publish_common_dying(w.store(), ID, w.world.world_fx, false));
  w.actor().behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
      context_with_death_hook(w.actor(), 0x419750));
  w.actor().health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(7);
  const auto first = *adopt(w.store(), ID);
  const auto again = publish_common_dying(w.store(), ID, w.world.world_fx, true);
  ASSERT_TRUE(again && *again) << (again ? "no owner" : debug_text(again.error()));
  // The replacement task gets an id of its own, so an owner made for the first task no longer
  // matches the actor's visit and is detached at its next tick.
  EXPECT_NE((*again)->visit.task_id, first.visit.task_id);
  EXPECT_EQ(*w.actor().health_state.known_value(), 7u);  // kept
  EXPECT_EQ(testkit::queued_sounds(w.world.world_fx).size(), 1u);  // the first death's only
}

TEST(CommonDyingPublication, EachFamilyNeedsItsOwnMass) {
  // Type 26 dies with mass 400; mass 100 is another family's.
  for (const auto& [family, mass, fits] :
       {std::tuple{CommonDyingFamily::Type26, 100, false}, std::tuple{CommonDyingFamily::Type26, 400, true},
        std::tuple{CommonDyingFamily::Type58, 100, true}}) {
    CommonDyingWorld w(family);
    // The checks are passed in because the shipped ones refuse a Type58 actor outright, as a later
    // test shows, and publication would then stop at the allocation instead of reaching the mass.
    const testkit::CommonDyingFamilyChecksDouble checks(family);
    w.metadata().mass = static_cast<std::uint16_t>(mass);
    const auto published = publish_common_dying(w.store(), ID, w.world.world_fx, false, checks);
    if (fits) {
      EXPECT_TRUE(published && *published) << mass << (published ? "" : debug_text(published.error()));
    } else {
      ASSERT_FALSE(published);
      EXPECT_EQ(published.error(), Intro2CommonDyingBlock::metadata("local class12 capability/mass"));
    }
  }
}

TEST(CommonDyingPublication, AdoptionNeedsTheDyingTaskAloneUnderTheDyingStyle) {
  CommonDyingWorld w;
  ASSERT_TRUE(*publish_common_dying(w.store(), ID, w.world.world_fx, false));
  // An id without a usable actor gets a different block from an actor whose family check refuses
  // it, which is tried at the end of this test.
  EXPECT_EQ(adopt(w.store(), 99).error(), Intro2CommonDyingBlock::allocation_unavailable());

  CommonDyingWorld with_secondary;
  ASSERT_TRUE(*publish_common_dying(with_secondary.store(), ID, with_secondary.world.world_fx, false));
  // Primary still holds its proper dying task here. The extra task in Secondary is enough to
  // refuse adoption, since the task must be alone.
  with_secondary.actor().actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Secondary, actor_task_dispatcher::ActorTaskRuntime::make<ActorTaskRuntimeFamily::CommonDying>(
                                    CommonDyingTaskState{}));
  EXPECT_EQ(adopt(with_secondary.store(), ID).error(), Intro2CommonDyingBlock{dying_block::TaskUnavailable{}});

  CommonDyingWorld living;  // its behaviour is not the dying style
  EXPECT_EQ(adopt(living.store(), ID).error(), Intro2CommonDyingBlock{dying_block::TaskUnavailable{}});

  // Both doubles stand for the same family and differ only in the refused id, so the two adoptions
  // below isolate that one answer. The actor itself is still in the state publication left it.
  const testkit::CommonDyingFamilyChecksDouble nobody(CommonDyingFamily::Type30);
  testkit::CommonDyingFamilyChecksDouble refusing(CommonDyingFamily::Type30);
  refusing.refused.insert(ID);
  EXPECT_EQ(adopt(w.store(), ID, refusing).error(), Intro2CommonDyingBlock::unauthenticated_allocation());
  EXPECT_TRUE(adopt(w.store(), ID, nobody));
}

// What the plan publication applied might leave behind, were it broken: the
// installed task must be found as the actor's visit, or the program stops.
TEST(CommonDyingPublication, AnInstalledTaskNotFoundAsTheVisitStopsTheProgram) {
  using actor_task_dispatcher::ActorTaskRuntime;
  struct Case {
    const char* name;
    std::function<void(entity::Entity&)> break_install;
  };
  const Case CASES[] = {
      {"a task left in Secondary",
       [](entity::Entity& e) {
         e.actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::CommonDying>(CommonDyingTaskState{}));
       }},
      {"Primary left empty", [](entity::Entity& e) { e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary); }},
      {"the living behaviour kept",
       [](entity::Entity& e) {
         e.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
             entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*entity_behavior::behavior_program(
                 entity_behavior::behavior_class::MOVE_ABOUT_AIMLESSLY)));
       }},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    CommonDyingWorld w;
    const auto published = publish_common_dying(w.store(), ID, w.world.world_fx, false);
    ASSERT_TRUE(published && *published);
    // Asked once before the damage: the lookup works on the intact actor, so the stop that follows
    // comes from what the case broke.
    EXPECT_EQ(installed_owner(w.store(), ID), **published);
    c.break_install(w.actor());
    try {
      (void)installed_owner(w.store(), ID);
      ADD_FAILURE() << "no stop";
    } catch (const qel_core::FatalStop& stop) {
      // The stop arrives as an exception the test can catch. Its text is compared whole, so
      // rewording the message in the lookup fails here too.
      EXPECT_STREQ(stop.what(), "C620 installed primary last: TaskUnavailable");
    }
  }
}

// Both the actor-only check and the store check accept the default walker. The Type58 actor is
// refused by the first, and publication turns that into a block and not into an empty result.
TEST(CommonDyingPublication, TheShippedChecksClaimNoActorOfAFamilyNotBuiltYet) {
  CommonDyingWorld walker;
  EXPECT_TRUE(native_allocation(walker.actor()));
  EXPECT_TRUE(native_manager_allocation(walker.store(), CommonDyingWorld::ACTOR));
  CommonDyingWorld other(CommonDyingFamily::Type58);
  EXPECT_FALSE(native_allocation(other.actor()));
  const auto published = publish_common_dying(other.store(), ID, other.world.world_fx, false);
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error(), Intro2CommonDyingBlock::unauthenticated_allocation());
}

// Two questions are asked of each actor: which family its own record claims, and whether the store
// agrees that the allocation is current. The second can fail while the first still names the
// family, so the table holds an answer for each.
TEST(CommonDyingPublication, TheShippedChecksTellEachFamilyByItsOwnRecord) {
  struct Case {
    const char* name;
    std::function<void(entity::Entity&)> spoil;
    std::optional<CommonDyingFamily> family;
    bool manager;
  };
  const CommonDyingFamilyChecks& checks = shipped_common_dying_family_checks();
  // The other families' actors are claimed as before.
  CommonDyingWorld walker;
  EXPECT_EQ(checks.allocation(walker.actor()), CommonDyingFamily::Type30);
  EXPECT_TRUE(checks.manager_allocation(walker.store(), walker.actor()));
  const std::vector<Case> cases = {
      {"a type-17 actor of its allocation", [](entity::Entity&) {}, CommonDyingFamily::Type17, true},
      {"built in play, its lease lapsed",
       [](entity::Entity& e) {
         // Only the allocation inside the record changes. The actor still reads as Type17 from its
         // own data, but the lease of 1 is no longer the one the store holds, so the store check
         // alone refuses it.
         auto& a = *e.intro2_type17->allocation;
         a.special = false;
         a.second_id = a.owner_id;
         a.lease = 1;
       },
       CommonDyingFamily::Type17, false},
      {"another record's actor", [](entity::Entity& e) { e.authored_spawn_index = 17; }, std::nullopt, false},
      {"no record, a lease only",
       [](entity::Entity& e) {
         // A lease without the record is not enough: the family is told by the record, so neither
         // question gets a claim.
         e.intro2_type17.reset();
         e.intro2_type17_allocation = ActorLease{1, e.id};
       },
       std::nullopt, false},
      {"no record at all", [](entity::Entity& e) { e.intro2_type17.reset(); }, std::nullopt, false},
  };
  for (const Case& c : cases) {
    testkit::Type17ContactWorld w;
    c.spoil(w.the_actor());
    EXPECT_EQ(checks.allocation(w.the_actor()), c.family) << c.name;
    EXPECT_EQ(checks.manager_allocation(w.store, w.the_actor()), c.manager) << c.name;
  }
}

}  // namespace qel_game::intro2_common_dying::publication_test
