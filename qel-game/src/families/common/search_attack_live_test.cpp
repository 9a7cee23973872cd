/*
 * Exercises the search on a small store of one searcher and, unless left out, one prey two units
 * away. The fixture starts in a state where an attack succeeds, and the tests then spoil parts of
 * it or read the result. Between them they cover a search that finds nothing, an accepted target,
 * refused publications, and the hand-off and filter rules.
 */
#include "qel_game/families/common/search_attack_live.hpp"

#include <gtest/gtest.h>

namespace qel_game::search_attack_live::search_attack_live_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;
using search_attack::SearchAttackAcquisitionErrorKind;
using Kind = SearchAttackLiveAcquisitionOutcome::Kind;
using ResultKind = TargetAcquisitionCallbackResult::Kind;

constexpr std::uint32_t SEARCHER = 2;
constexpr std::uint32_t PREY = 6;
constexpr std::uint32_t SEARCHER_TYPE = 18;

// A searcher of the Search And Attack class with its acquisition task, and
// one other actor of its type.
struct SearchWorld {
  entity::EntityManager manager;
  world_fx::WorldFx world;

  // Radius 0 sets no limit, so the prey is found by default. Without prey the searcher is alone in
  // the store.
  explicit SearchWorld(std::uint32_t radius = 0, bool with_prey = true) {
    entity::Entity searcher;
    searcher.id = SEARCHER;
    searcher.entity_type = SEARCHER_TYPE;
    searcher.position = {10.0f, 0.0f, 10.0f};
    // The full mask makes the state wholly known. The prey copies it, and a candidate of uncertain
    // state would stop the search with an error.
    searcher.state_flags = {0x1, 0xFFFFFFFFu};
    // The drive starts at speed 10, so the published 400 cannot be mistaken for a value that was
    // there before.
    searcher.propulsion_runtime = RetailOptional<entity::SubAPropulsionRuntime>::known(entity::SubAPropulsionRuntime{
        RetailRuntimeValue<std::int32_t>::known(10), 1.0f, 0, entity::sub_a_phase::CONSTRUCTED});
    const auto* program = entity_behavior::behavior_program(entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET);
    searcher.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
        entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program));
    searcher.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Secondary,
        ActorTaskRuntime::make<ActorTaskRuntimeFamily::TargetAcquisition>(TargetAcquisitionTaskState{radius, 0, 0}));
    manager.append_live_entity(searcher);
    if (with_prey) {
      // The copy shares the searcher's type, which filter 0 requires of a target. It moves to x
      // 12, apart from the searcher's 10, and its copied task is dropped so that one actor
      // searches.
      entity::Entity prey = searcher;
      prey.id = PREY;
      prey.position.set(0, 12.0f);
      prey.actor_tasks = {};
      manager.append_live_entity(prey);
    }
    manager.type_metadata.resize(SEARCHER_TYPE + 1);
    auto& m = manager.type_metadata[SEARCHER_TYPE];
    entity_collision_state::CommonMoverComponentTopology t;
    // With sub_a the publication also sets a speed. sub_f is not set, so no Sub-F runtime is
    // needed until a test turns it on.
    t.sub_a = t.sub_d = true;
    m.topology = RetailRuntimeValue<entity_collision_state::CommonMoverComponentTopology>::known(t);
    m.propulsion = RetailOptional<entity_collision_state::SubAPropulsionDescriptor>::known(
        entity_collision_state::SubAPropulsionDescriptor{0, 0, 300});
    m.target_acquisition.prelude_sound_id = RetailOptional<std::uint16_t>::known(77);
    m.target_acquisition.aim_sound_id = RetailOptional<std::uint16_t>::known(5);
    m.target_acquisition.aim_sound_period_us = RetailRuntimeValue<std::uint32_t>::known(40000);
  }
  entity::Entity& searcher() { return *manager.find_entity(SEARCHER); }
  SearchAttackLiveAcquisitionOutcome run(bool require_handoff = true) {
    return apply_search_attack_acquisition_live(manager, SEARCHER, world, require_handoff);
  }
};

// The same lone searcher gives two outcomes: with radius 0 the search ends with neither target nor
// tag, which blocks; with radius 100 it reports that nothing is near, which applies.
TEST(SearchAttackLive, AloneWithRadiusZeroIsBlockedOtherwiseTheTagIsConsumed) {
  SearchWorld unbounded(0, false);
  const auto blocked = unbounded.run();
  EXPECT_EQ(blocked.kind, Kind::Blocked);
  EXPECT_EQ(blocked.reason->kind, SearchAttackAcquisitionErrorKind::SuccessWithoutOutput);
  SearchWorld bounded(100, false);
  const auto consumed = bounded.run();
  EXPECT_EQ(consumed.kind, Kind::Applied);
  EXPECT_EQ(consumed.result.kind, ResultKind::SelectorTagConsumed);
  EXPECT_EQ(consumed.result.retail_tag_address, 0x4BE8C0u);
  EXPECT_EQ(consumed.same_pass_aim, 0x4BE153u);
  EXPECT_EQ(consumed.prefix, (TargetAcquisitionCallbackPrefix{100, 0}));
}

TEST(SearchAttackLive, AnAcceptedTargetSwitchesTheActorToAttackingIt) {
  SearchWorld w;
  const auto r = w.run();
  ASSERT_EQ(r.kind, Kind::Applied);
  EXPECT_EQ(r.result.kind, ResultKind::TaggedTargetAccepted);
  EXPECT_EQ(r.result.target->id, PREY);
  EXPECT_EQ(r.result.singleton, 0x4BE1B0u);
  entity::Entity& a = w.searcher();
  // The acquisition task is gone, which ends the search.
  EXPECT_EQ(a.actor_tasks.task_in_slot(ActorTaskSlot::Secondary), std::nullopt);
  const auto* chase =
      a.actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::ChaseTarget>();
  ASSERT_NE(chase, nullptr);
  EXPECT_EQ(chase->private_state.tracked_entity_handle, PREY);
  // The chase starts from the searcher's own place: 10.0 at 256 raw units to one is 2560. The
  // prey's 12.0 would be 3072.
  EXPECT_EQ(chase->private_state.target_position_raw, (wander_near_location::RawPositionWords{2560, 0, 2560}));
  const auto* aim = a.actor_tasks.state_in_slot(ActorTaskSlot::Tertiary)->get_if<ActorTaskRuntimeFamily::AimAndFire>();
  ASSERT_NE(aim, nullptr);
  // Both tasks were made from one prefix, so it must match whole.
  EXPECT_EQ(aim->private_state.mover_prefix, chase->private_state);
  EXPECT_EQ(aim->private_state.optional_sound_id_raw, 5u);
  EXPECT_EQ(aim->private_state.sound_period_us_raw, 40000);
  EXPECT_EQ(a.state_flags.value & 0x8000u, 0x8000u);
  EXPECT_EQ(*(*a.propulsion_runtime.known_value())->target_speed_raw.known_value(), 400);  // 4 × 300 / 3
  EXPECT_EQ((*a.behavior_context.known_value())->target_handle_at_0x08,
            RetailRuntimeValue<std::optional<std::uint32_t>>::known(PREY));
  EXPECT_EQ(w.world.events.size(), 1u);  // the prelude sound
}

TEST(SearchAttackLive, AnAttackThatCannotBePublishedIsBlockedAndChangesNothing) {
  struct Case {
    const char* what;
    void (*change)(SearchWorld&);
    std::uint32_t code;
  };
  // Codes follow the error kinds, not the order of the tests. Each row spoils one thing, since
  // with two missing the first test would hide the second.
  const Case cases[] = {
      {"topology unresolved", [](SearchWorld& w) { w.manager.type_metadata[SEARCHER_TYPE].topology = {}; }, 7},
      {"a type outside the metadata table", [](SearchWorld& w) { w.manager.type_metadata.resize(4); }, 7},
      {"no drive runtime",
       [](SearchWorld& w) {
         // Known to be absent, unlike the empty braces in other rows, which leave a value
         // unresolved.
         w.searcher().propulsion_runtime = RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
       },
       8},
      {"swimming without its runtime",
       [](SearchWorld& w) { w.manager.type_metadata[SEARCHER_TYPE].topology.known_value()->sub_f = true; }, 9},
      {"no drive descriptor",
       [](SearchWorld& w) {
         w.manager.type_metadata[SEARCHER_TYPE].propulsion =
             RetailOptional<entity_collision_state::SubAPropulsionDescriptor>::known(std::nullopt);
       },
       11},
      {"aim sound unresolved",
       [](SearchWorld& w) { w.manager.type_metadata[SEARCHER_TYPE].target_acquisition.aim_sound_id = {}; }, 12},
      {"aim period unresolved",
       [](SearchWorld& w) { w.manager.type_metadata[SEARCHER_TYPE].target_acquisition.aim_sound_period_us = {}; }, 12},
      {"prelude sound unresolved",
       [](SearchWorld& w) { w.manager.type_metadata[SEARCHER_TYPE].target_acquisition.prelude_sound_id = {}; }, 13},
  };
  for (const Case& c : cases) {
    SearchWorld w;
    c.change(w);
    // Taken after the row's change, so the comparison shows what the run itself wrote. The
    // fixture's filter override is 0, so opening the task changes nothing either.
    const entity::Entity before = w.searcher();
    const std::uint32_t random_before = w.world.random.state;
    const auto r = w.run();
    ASSERT_EQ(r.kind, Kind::Blocked) << c.what;
    EXPECT_EQ(r.reason->code(), c.code) << c.what;
    EXPECT_EQ(w.searcher(), before) << c.what;
    EXPECT_EQ(w.world.random.state, random_before) << c.what;
  }
}

TEST(SearchAttackLive, HandOffAndFilterOverride) {
  {
    SearchWorld w;  // no behaviour context: a hand-off is needed or reported absent
    w.searcher().behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
    // The blocked run leaves the task in its slot, so the same world can run again without
    // requiring a hand-off.
    EXPECT_EQ(w.run(true).reason->kind, SearchAttackAcquisitionErrorKind::HandoffContextUnavailable);
    const auto absent = w.run(false);
    EXPECT_EQ(absent.kind, Kind::Applied);
    EXPECT_EQ(absent.result.kind, ResultKind::BehaviorHandoffAbsent);
    // The target is still reported, though the actor was not switched to attacking it.
    EXPECT_EQ(absent.result.target->id, PREY);
  }
  {
    SearchWorld w;  // a context of another class
    const auto* wander = entity_behavior::behavior_program(entity_behavior::behavior_class::WANDER_NEAR_LOCATION);
    w.searcher().behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
        entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*wander));
    EXPECT_EQ(w.run(true).reason->kind, SearchAttackAcquisitionErrorKind::NotClass7Variant0);
  }
  {
    SearchWorld w;  // the override 0xFFFFFFFF searches the actor's own type from now on
    auto& tasks = w.searcher().actor_tasks;
    const auto id = *tasks.task_in_slot(ActorTaskSlot::Secondary);
    // The task starts with filter 0x40 so that the change to 0 can be seen.
    tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary,
                                           ActorTaskRuntime::make<ActorTaskRuntimeFamily::TargetAcquisition>(
                                               TargetAcquisitionTaskState{0, 0x40, 0xFFFFFFFFu}));
    (void)id;
    // The metadata table has no row for type 19; none is needed, because the searcher's type alone
    // is looked up.
    w.manager.find_entity(PREY)->entity_type = 19;  // another type: not a target under filter 0
    const auto r = w.run();
    EXPECT_EQ(r.prefix.filter, 0u);
    // No candidate is left and the radius is 0, so the run ends blocked and the task stays.
    EXPECT_EQ(r.reason->kind, SearchAttackAcquisitionErrorKind::SuccessWithoutOutput);
    // The filter is written before the target is picked, so it lasts although the run was blocked.
    const auto* task = w.searcher()
                           .actor_tasks.state_in_slot(ActorTaskSlot::Secondary)
                           ->get_if<ActorTaskRuntimeFamily::TargetAcquisition>();
    EXPECT_EQ(task->filter, 0u);
  }
}

}  // namespace qel_game::search_attack_live::search_attack_live_test
