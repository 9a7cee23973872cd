// The fish rules and the weighted draw of a fish's program.
#include "qel_game/families/shared_fish/shared_fish_tasks.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_formats/collision.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "testkit/swimmer_types.hpp"
#include "testkit/swimmer_world.hpp"

namespace qel_game::shared_fish_tasks::shared_fish_tasks_test {
namespace {

using entity_collision_state::EntityTypeRuntimeMetadata;

// The metadata goes through the real collision parser: a payload with one swimmer entry is
// written, parsed, and its first entry converted. The tests therefore see the tables as a loaded
// type would carry them, and a test that needs odd values edits its own copy.
EntityTypeRuntimeMetadata swimmer_metadata(std::uint32_t type) {
  const auto parsed = qel_formats::collision::parse_collision(
      testkit::CollisionWriter().entry(testkit::swimmer_type(type, 5)).section().payload);
  EXPECT_TRUE(parsed);
  return EntityTypeRuntimeMetadata::from_section12(parsed->entries.at(0));
}

// A generator whose next draw makes `roll` of a table whose weights total `total`.
qel_formats::world_random::WorldRandom rolling(std::uint32_t roll, std::uint32_t total) {
  // This is roll * 65536 / total rounded up, the smallest 16-bit value that scales back to `roll`.
  // For roll 5 of 10 it is 32768, and 32768 * 10 / 65536 is 5 again; rounding down could land on
  // the roll below. `roll` must be less than `total` for the value to fit in 16 bits.
  const std::uint32_t high = static_cast<std::uint32_t>((std::uint64_t{roll} * 65536 + total - 1) / total);
  // The draw is taken from the upper half of the generator's state, so the low 16 bits can be
  // zero.
  const std::uint32_t next = high << 16;
  // 214013 is odd: its inverse modulo 2^32 undoes one step.
  std::uint32_t inverse = 1;
  // Each pass doubles the number of correct low bits. The starting 1 is right in the lowest bit
  // because the multiplier is odd, so five passes give 2, 4, 8, 16 and then all 32. The arithmetic
  // relies on unsigned wraparound.
  for (int i = 0; i < 5; ++i) inverse *= 2u - 214013u * inverse;
  // One step is state * 214013 + 2531011, so subtracting the increment and multiplying by the
  // inverse gives the state that comes just before `next`.
  return qel_formats::world_random::WorldRandom{(next - 2531011u) * inverse};
}

// Checks both edges of the weight ranges. Near the player the weights are 1, 40 and 6: roll 0
// gives program 6, rolls 1 to 40 give 69 and rolls 41 to 46 give 5. Away from the player the row
// of 40 drops out, and rolls 1 to 6 of 7 all fall to program 5.
TEST(FishDraw, TheSharkTableByRoll) {
  const EntityTypeRuntimeMetadata shark = swimmer_metadata(25);
  struct Case {
    bool player_near;
    std::uint32_t roll;
    std::uint32_t program;
  };
  const Case cases[] = {{true, 0, 6},  {true, 1, 69},  {true, 40, 69}, {true, 41, 5}, {true, 46, 5},
                        {false, 0, 6}, {false, 1, 5}, {false, 6, 5}};
  for (const Case& c : cases) {
    // The total must be the sum of the rows that count for this case, 47 with the hostile row and
    // 7 without it. Any other total would aim the generator at a different roll.
    auto random = rolling(c.roll, c.player_near ? 47 : 7);
    const auto drawn = select_behavior(shark, c.player_near, false, random);
    ASSERT_TRUE(drawn) << c.roll;
    EXPECT_EQ(drawn->program->class_id, c.program) << "roll " << c.roll << (c.player_near ? " near" : " alone");
  }
}

// A table that fails validation must be refused before the generator is stepped, while an accepted
// table costs a step.
TEST(FishDraw, ATableTheChecksRefuseIsNotDrawnFrom) {
  EntityTypeRuntimeMetadata shark = swimmer_metadata(25);
  shark.initializer->behavior_choices = {{6, 40, 69}};  // neither hostile nor plain
  qel_formats::world_random::WorldRandom random{7};
  EXPECT_FALSE(select_behavior(shark, false, false, random));
  // An untouched state means that draws made later from the same generator are not shifted by the
  // refusal.
  EXPECT_EQ(random.state, 7u);
  const EntityTypeRuntimeMetadata school = swimmer_metadata(22);
  const auto drawn = select_behavior(school, false, false, random);
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->program->name, "Move About Aimlessly");
  EXPECT_NE(random.state, 7u) << "one step";
}

// Two conditions must both hold: the tick is at least 250, and the tick minus the hit tick, taken
// as unsigned, is below 250. The first row has a difference of 0 and still fails on the first
// condition. In the last row 1000 - 2000 wraps to 4294966296, so a hit in the future does not
// count.
TEST(FishRules, ASmallFishIsUnderAttackForTheTicksAfterAHit) {
  entity::Entity fish;
  fish.entity_type = 19;
  struct Case {
    std::uint32_t tick, hit;
    bool under_attack;
  };
  const Case cases[] = {
      {249, 249, false},  // never before tick 250
      {249, 0, false},
      {250, 1, true},     // 249 ticks ago
      {250, 0, false},    // 250 ticks ago
      {1000, 2000, false},  // a hit after the tick wraps far away
  };
  for (const Case& c : cases) {
    fish.checked_hit.last_hit_tick = c.hit;
    // No entities are passed, because a type-19 fish is judged by its hit tick alone;
    // `player_nearby` stays false for it throughout.
    const auto rules = FishRules::evaluate(fish, {}, c.tick);
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->under_attack, c.under_attack) << "tick " << c.tick << " hit " << c.hit;
    EXPECT_FALSE(rules->player_nearby);
  }
}

// A default entity has no known query. The rule reports that as a failure rather than answering
// "not near", even though the entity list is empty and nobody could have been found.
TEST(FishRules, ASharkWithoutItsQueryCannotTellWhetherThePlayerIsNear) {
  entity::Entity shark;
  shark.entity_type = 25;
  const auto rules = FishRules::evaluate(shark, {}, 0);
  ASSERT_FALSE(rules);
  EXPECT_EQ(rules.error(), FishTaskOutcome::failed("shark PlayerNearby axis"));
}

// Permission depends on the pair of type and program, not on the program alone: program 10 is open
// to type 19 but not to type 20, and program 69 to the type-25 shark but not to type 22.
TEST(FishPrograms, EachTypeRunsItsOwnPrograms) {
  EXPECT_TRUE(program_allowed(25, 69));
  EXPECT_FALSE(program_allowed(21, 6)) << "a type-21 shark never wanders";
  EXPECT_TRUE(program_allowed(22, 13));
  EXPECT_FALSE(program_allowed(22, 69));
  EXPECT_TRUE(program_allowed(19, 10));
  EXPECT_FALSE(program_allowed(20, 10));
}

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

// The family of the task in `slot`, if any.
std::optional<ActorTaskRuntimeFamily> family_in(const entity::Entity& e, ActorTaskSlot slot) {
  // A slot stores only a task id; the task itself is in the wrapper table. An empty slot, an id
  // without a wrapper and a wrapper without state all come back as no family, so this can be asked
  // of any slot.
  const auto id = e.actor_tasks.task_in_slot(slot);
  const auto* held = id ? e.actor_tasks.wrappers().find(*id) : nullptr;
  return held != nullptr && held->state ? std::optional(held->state->family()) : std::nullopt;
}

// The slot must already hold a task of family F, since the lookup is dereferenced without a test;
// `family_in` is the one to use when that is in doubt. The result refers into the entity's own
// task store, so read it before publishing other tasks.
template <ActorTaskRuntimeFamily F>
const auto& task_in(const entity::Entity& e, ActorTaskSlot slot) {
  const auto* state = e.actor_tasks.wrappers().find(*e.actor_tasks.task_in_slot(slot))->state->get_if<F>();
  EXPECT_NE(state, nullptr);
  return *state;
}

// A type-19 fish in the bay, hit at tick 300, and a record of type 1 beside
// it: `threat_dx` raw units east of it on x, marked a player's kind when `player`.
struct RunAwayFixture {
  testkit::SwimmerWorld w{{{.type = 19}}, 1};
  std::uint32_t threat = 0;

  explicit RunAwayFixture(float threat_dx = 4.0F, bool player = true) {
    for (entity::Entity& e : w.manager.entities()) {
      // The world also holds the swimmer, so the threat is recognised by its entity type and its
      // id is kept for the later checks.
      if (e.entity_type != 1) continue;
      threat = e.id;
      e.position = w.swimmer().position;
      // The offset is added in world units, 256 raw units each: the reach test below puts the
      // limit of 0x2000 raw units at 32 of these.
      e.position.set(0, e.position[0] + threat_dx);
      // Bit 0 of the capability flags marks a player's kind, and it is the bit that the look-out's
      // mask of 1 selects. Clearing it gives an actor that is close enough but of the wrong kind.
      e.capability_flags = player ? (e.capability_flags | 1u) : (e.capability_flags & ~1u);
    }
    // The flags were written directly into the entity, so the manager is told about the change
    // separately, once the loop is over.
    w.manager.note_capability_written(threat);
    // Reselection below runs at tick 300 as well. That is past tick 250 and 0 ticks after the hit,
    // so the fish counts as under attack.
    w.swimmer().checked_hit.last_hit_tick = 300;
  }
  entity::Entity& fish() { return w.swimmer(); }
  const EntityTypeRuntimeMetadata& metadata() { return w.types.at(19); }
  // Reselection under attack with a roll that draws Run Away (rows 3, 6, 1 of weight).
  FishTaskOutcome run_away() {
    // With weights 3, 6 and 1 in that order, rolls 0 to 2 take the first row, 3 to 8 the second
    // and 9 the third. Roll 5 sits well inside the second, Run Away.
    auto random = rolling(5, 10);
    return reselect_behavior(w.manager, w.id(), metadata(), 300, random);
  }
};

TEST(FishRunAway, AnAttackedFishStartsLookingOutForItsThreat) {
  RunAwayFixture f;
  ASSERT_TRUE(f.run_away().ok());
  const entity::Entity& fish = f.fish();
  const auto* context = fish.behavior_context.known_value();
  ASSERT_TRUE(context && *context);
  EXPECT_EQ((*context)->descriptor.program()->class_id, 10u);
  // Style index 0 is the acquiring style. `acquire_target` depends on it, and a flight changes it
  // to 1.
  EXPECT_EQ((*context)->style_table_index_raw_at_0x10, 0u);
  // The look-out with the type's reach and mask beside the 500 ms wander from where the fish is.
  const auto& look_out = task_in<ActorTaskRuntimeFamily::TargetAcquisition>(fish, ActorTaskSlot::Secondary);
  EXPECT_EQ(look_out.radius, 0x1000u);
  EXPECT_EQ(look_out.filter, 1u);
  const auto& wander = task_in<ActorTaskRuntimeFamily::SharedRetarget>(fish, ActorTaskSlot::Primary);
  EXPECT_EQ(wander.lifetime_ms, 500u);
  EXPECT_EQ(wander.elapsed_ms, 0u);
  const entity::RawPosition at = entity::raw_position(fish);
  // The wander starts with the fish's own raw position as its target, cut to 16 bits per axis, and
  // with handle 0, meaning that it follows no entity.
  EXPECT_EQ(wander.private_state.target_position_raw[0], static_cast<std::int16_t>(at.x));
  EXPECT_EQ(wander.private_state.target_position_raw[2], static_cast<std::int16_t>(at.z));
  EXPECT_EQ(wander.private_state.tracked_entity_handle, 0u);
  EXPECT_FALSE(fish.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
  EXPECT_EQ(fish.actor_common_axis.known_value()->raw_word_at_0x04, 1u);
  EXPECT_EQ(fish.fish_runtime->swimming.rest_value_raw, 0xE000);
}

// The query is checked before any task is published. Comparing the whole task owner shows that
// neither the slots nor the wrappers changed.
TEST(FishRunAway, WithoutAQueryTheLookOutIsNotPublished) {
  RunAwayFixture f;
  entity::Entity& fish = f.fish();
  fish.actor_common_axis = {};
  const auto before = fish.actor_tasks;
  EXPECT_EQ(publish_run_away_acquiring(fish, f.metadata(), 1, 0), FishTaskOutcome::failed("Run Away axis"));
  EXPECT_EQ(fish.actor_tasks, before);
}

TEST(FishRunAway, TheLookOutFollowsTheFilterOverride) {
  struct Case {
    std::uint32_t override_raw;
    std::uint32_t filter;
  };
  // -1: the fish's own kind; 0: the type's mask kept; another value replaces it.
  for (const Case c : {Case{0xFFFFFFFFu, 0}, Case{0, 1}, Case{4, 4}}) {
    RunAwayFixture f;
    // This clears only the id noted by the fixture. The actor itself stays beside the fish, so a
    // filter that matches it can still find it.
    f.threat = 0;
    ASSERT_TRUE(f.run_away().ok());
    // Publishing again replaces the look-out from the reselection with one that carries the
    // override, while the context stays in the acquiring style that the next call needs.
    ASSERT_TRUE(publish_run_away_acquiring(f.fish(), f.metadata(), 1, c.override_raw).ok());
    // The query word is read after one frame of the look-out, which is where the override takes
    // effect. Whether a threat is found varies with the filter, so only Mismatch, a look-out that
    // did not run, is ruled out.
    ASSERT_TRUE(acquire_target(f.w.manager, f.w.id(), f.metadata(), f.w.effects).kind != FishTaskOutcome::Kind::Mismatch);
    EXPECT_EQ(f.fish().actor_common_axis.known_value()->raw_word_at_0x04, c.filter) << c.override_raw;
    EXPECT_EQ(f.fish().actor_common_axis.known_value()->strict_axis_limit_raw, 0x1000);
  }
}

// One look-out frame is enough to go from acquiring to fleeing. The threat's id must then appear
// both in the flee task and in the behaviour context, and the flee task must be the only one left.
TEST(FishRunAway, AThreatInReachStartsTheFlight) {
  RunAwayFixture f;
  ASSERT_TRUE(f.run_away().ok());
  ASSERT_TRUE(acquire_target(f.w.manager, f.w.id(), f.metadata(), f.w.effects).ok());
  const entity::Entity& fish = f.fish();
  ASSERT_EQ(family_in(fish, ActorTaskSlot::Primary), ActorTaskRuntimeFamily::RunAway);
  const auto& flee = task_in<ActorTaskRuntimeFamily::RunAway>(fish, ActorTaskSlot::Primary);
  EXPECT_EQ(flee.private_state.tracked_entity_handle, f.threat);
  ASSERT_TRUE(flee.audio);
  EXPECT_EQ(flee.audio->sound_id, 0u) << "a fish flees without a cry";
  EXPECT_FALSE(fish.actor_tasks.task_in_slot(ActorTaskSlot::Secondary)) << "the look-out gives way";
  EXPECT_FALSE(fish.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
  EXPECT_EQ(fish.actor_tasks.wrappers().size(), 1u) << "the retired look-out is reclaimed";
  const auto& context = **fish.behavior_context.known_value();
  EXPECT_EQ(context.style_table_index_raw_at_0x10, 1u);
  EXPECT_EQ(context.target_handle_at_0x08, entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(f.threat));
}

// Half the distance is compared with the radius. 31 units are 7936 raw, half of that is 3968,
// below 4096, and the fish flees; 33 units are 8448 raw, half is 4224, and it does not. The
// negative offsets show that the side makes no difference, and the last case is in reach but is
// not a player's kind.
TEST(FishRunAway, NoThreatInReachKeepsTheFishLookingOut) {
  struct Case {
    float threat_dx;
    bool player;
    bool flees;
  };
  // The look-out's reach is a quarter-square distance: a radius of 0x1000
  // admits a player's kind closer than 0x2000 raw units (32 world units).
  for (const Case c : {Case{31.0F, true, true}, Case{-31.0F, true, true}, Case{33.0F, true, false},
                       Case{-33.0F, true, false}, Case{4.0F, false, false}}) {
    RunAwayFixture f(c.threat_dx, c.player);
    ASSERT_TRUE(f.run_away().ok());
    // The ids are taken before the frame so that the checks below can tell the same tasks from new
    // ones of the same families.
    const auto look_out = f.fish().actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
    const auto wander = f.fish().actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    // Finding a threat and finding none both end as plain Done without a request to reselect, so
    // the outcome alone does not tell them apart; the slots and the style do.
    EXPECT_EQ(acquire_target(f.w.manager, f.w.id(), f.metadata(), f.w.effects), FishTaskOutcome::done())
        << c.threat_dx << " " << c.player;
    const entity::Entity& fish = f.fish();
    const auto& context = **fish.behavior_context.known_value();
    if (c.flees) {
      EXPECT_EQ(family_in(fish, ActorTaskSlot::Primary), ActorTaskRuntimeFamily::RunAway) << c.threat_dx;
      EXPECT_EQ(context.style_table_index_raw_at_0x10, 1u);
      continue;
    }
    // Still looking out, the same tasks in their slots, in the acquiring style.
    EXPECT_EQ(fish.actor_tasks.task_in_slot(ActorTaskSlot::Secondary), look_out) << c.threat_dx << " " << c.player;
    EXPECT_EQ(fish.actor_tasks.task_in_slot(ActorTaskSlot::Primary), wander);
    EXPECT_EQ(family_in(fish, ActorTaskSlot::Secondary), ActorTaskRuntimeFamily::TargetAcquisition);
    EXPECT_EQ(family_in(fish, ActorTaskSlot::Primary), ActorTaskRuntimeFamily::SharedRetarget);
    EXPECT_EQ(context.style_table_index_raw_at_0x10, 0u);
    const auto& flags = fish.actor_tasks.wrappers().find(*look_out)->flags;
    // The task is flagged as in its callback while it is being visited. A visit that finds nothing
    // has to clear that flag and leave the task alive for the next frame.
    EXPECT_TRUE(flags.alive && !flags.in_callback) << "the visit closed";
    // The next frame looks out again.
    EXPECT_EQ(acquire_target(f.w.manager, f.w.id(), f.metadata(), f.w.effects), FishTaskOutcome::done());
  }
}

// Either an unresolved sound or a flag word of 1 makes the type unfit to flee. The refusal comes
// before the look-out is retired, so tasks and context remain exactly as they were.
TEST(FishRunAway, ATypeThatMayNotFleeRefusesTheFlightAndKeepsLookingOut) {
  using entity_collision_state::RetailRuntimeValue;
  const auto unresolved_sound = [](EntityTypeRuntimeMetadata& m) { m.run_away_sound_id = {}; };
  const auto flag = [](EntityTypeRuntimeMetadata& m) { m.run_away_flags = RetailRuntimeValue<std::uint32_t>::known(1); };
  for (const auto& refuse : {std::function<void(EntityTypeRuntimeMetadata&)>(unresolved_sound),
                             std::function<void(EntityTypeRuntimeMetadata&)>(flag)}) {
    RunAwayFixture f;
    ASSERT_TRUE(f.run_away().ok());
    // The change is made to a copy after the fish has been set up with the normal metadata, so
    // that only the step into flight meets it.
    EntityTypeRuntimeMetadata m = f.metadata();
    refuse(m);
    const auto tasks = f.fish().actor_tasks;
    const auto context = f.fish().behavior_context;
    EXPECT_EQ(acquire_target(f.w.manager, f.w.id(), m, f.w.effects), FishTaskOutcome::of(FishTaskOutcome::Kind::Unsupported));
    EXPECT_EQ(f.fish().actor_tasks, tasks);
    EXPECT_EQ(f.fish().behavior_context, context) << "still acquiring";
  }
}

// Unlike the refusals above, this failure comes after the look-out has been taken out of its slot.
// The fish is left with neither a look-out nor a flee task, so a caller cannot treat Failed as
// "nothing changed".
TEST(FishRunAway, AnInitializerThatFallsBackEndsTheFlightUnstarted) {
  RunAwayFixture f;
  ASSERT_TRUE(f.run_away().ok());
  EntityTypeRuntimeMetadata m = f.metadata();
  m.run_away_initializer = entity_collision_state::RetailRuntimeValue<std::uint8_t>::known(1);
  EXPECT_EQ(acquire_target(f.w.manager, f.w.id(), m, f.w.effects), FishTaskOutcome::failed("Run Away initializer fallback"));
  EXPECT_FALSE(f.fish().actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
  EXPECT_NE(family_in(f.fish(), ActorTaskSlot::Primary), ActorTaskRuntimeFamily::RunAway);
}

TEST(FishRunAway, TheLookOutRunsOnlyForAnAcquiringFish) {
  RunAwayFixture f;
  // Wandering: no look-out in its slots.
  EXPECT_EQ(acquire_target(f.w.manager, f.w.id(), f.metadata(), f.w.effects), FishTaskOutcome::of(FishTaskOutcome::Kind::Mismatch));
  // An id that matches no entity gives Missing, kept apart from Mismatch, which means that the
  // fish exists but is not acquiring.
  EXPECT_EQ(acquire_target(f.w.manager, 0xDEAD, f.metadata(), f.w.effects), FishTaskOutcome::of(FishTaskOutcome::Kind::Missing));
  // Fleeing already: its targeted style does not look out again.
  ASSERT_TRUE(f.run_away().ok());
  ASSERT_TRUE(acquire_target(f.w.manager, f.w.id(), f.metadata(), f.w.effects).ok());
  // This puts a look-out back into the Secondary slot while the context still has the targeted
  // style of the flight. The Mismatch that follows therefore comes from the style and not from an
  // absent task.
  ASSERT_TRUE(publish_run_away_acquiring(f.fish(), f.metadata(), 1, 0).ok());
  EXPECT_EQ(acquire_target(f.w.manager, f.w.id(), f.metadata(), f.w.effects), FishTaskOutcome::of(FishTaskOutcome::Kind::Mismatch));
}


namespace flocking {

using entity_collision_state::RetailRuntimeValue;

// Here the limit applies to each axis separately: 0x1000 raw units are 16 world units. The same
// number used as the radius of the Run Away look-out reaches 32, because that test halves the
// distance.
constexpr std::int32_t REACH = 0x1000;

// A generator whose next step opens the flocking look-out (`open`) or keeps
// it shut for the frame.
qel_formats::world_random::WorldRandom gate(bool open) {
  // The look-out opens when the two lowest bits of the upper half of the draw are both zero, one
  // value in four. Seeds are tried upwards from 1 until one gives the wanted answer.
  for (std::uint32_t seed = 1;; ++seed) {
    if ((((qel_formats::world_random::WorldRandom{seed}.next() >> 16) & 3u) == 0) == open) {
      // The trial step was made on a temporary, so the generator returned has not been stepped and
      // its first draw is the one that was tested.
      return qel_formats::world_random::WorldRandom{seed};
    }
  }
}

// Three schooling fish in the bay: the flocking fish (type 22), a fish of
// another type (23) right beside it, and its mate of type 22 `mate_dx` world
// units east on x.
struct FlockFixture {
  testkit::SwimmerWorld w;

  explicit FlockFixture(float mate_dx = 8.0F) : w({{.type = 22}, {.type = 23}, {.type = 22}}) {
    // Both other fish are placed from the first one's position and then moved on x only, so
    // distance on the other axes plays no part in the cases.
    w.swimmer(1).position = w.swimmer(0).position;
    w.swimmer(1).position.set(0, w.swimmer(1).position[0] + 1.0F);
    w.swimmer(2).position = w.swimmer(0).position;
    w.swimmer(2).position.set(0, w.swimmer(2).position[0] + mate_dx);
    for (std::size_t n = 0; n < 3; ++n) {
      // All three fish get a known query with this reach and a word of 0, so that a word written
      // later by the selection or the look-out can be seen.
      w.swimmer(n).actor_common_axis =
          RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known({REACH, 0});
    }
  }
  entity::Entity& fish() { return w.swimmer(0); }
  std::uint32_t mate() const { return w.id(2); }
  const EntityTypeRuntimeMetadata& metadata() { return w.types.at(22); }
  // Publishes program 13 directly instead of drawing it, so these tests need no particular roll to
  // get a flocking fish.
  FishTaskOutcome flock() {
    const auto* program = entity_behavior::behavior_program(13);
    const auto context = entity_behavior::BehaviorContextRuntime::from_published_weighted_selection(*program);
    EXPECT_TRUE(context);
    return publish_selection_with(fish(), metadata(), *program, *context, w.effects.random);
  }
};

// Selecting the program replaces the query's word with the type's own search filter but keeps the
// reach. The override of all ones waits in the look-out task and is not applied until a frame
// actually looks.
TEST(FishFlocking, TheLookOutForAMateStartsBesideAShortWander) {
  FlockFixture f;
  ASSERT_TRUE(f.flock().ok());
  const entity::Entity& fish = f.fish();
  EXPECT_EQ(task_in<ActorTaskRuntimeFamily::GuardLocationAcquisition>(fish, ActorTaskSlot::Secondary)
                .constructor_filter_override_raw,
            0xFFFFFFFFu);
  const auto& wander = task_in<ActorTaskRuntimeFamily::SharedRetarget>(fish, ActorTaskSlot::Primary);
  EXPECT_EQ(wander.lifetime_ms, 5000u);
  EXPECT_EQ(wander.private_state.tracked_entity_handle, 0u);
  EXPECT_FALSE(fish.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
  EXPECT_EQ(fish.actor_common_axis.known_value()->raw_word_at_0x04, f.metadata().target_acquisition.search_filter_raw);
  EXPECT_EQ(fish.actor_common_axis.known_value()->strict_axis_limit_raw, REACH) << "the reach is kept";
  EXPECT_EQ(fish.fish_runtime->swimming.rest_value_raw, 0xE000);

  // Without a query nothing is touched.
  FlockFixture g;
  g.fish().actor_common_axis = {};
  // The query is checked first, so the failure leaves the fish without a look-out in its Secondary
  // slot.
  EXPECT_EQ(g.flock(), FishTaskOutcome::failed("Flocking axis"));
  EXPECT_NE(family_in(g.fish(), ActorTaskSlot::Secondary), ActorTaskRuntimeFamily::GuardLocationAcquisition);
}

// 15 units are 3840 raw, below 4096, and the mate is taken; 17 are 4352 and it is not. The case at
// -31 would lie within the Run Away look-out's reach, which shows that the two look-outs measure
// differently.
TEST(FishFlocking, TheLookOutScansOneFrameInFourForTheFishsOwnType) {
  struct Case {
    bool open;
    float mate_dx;
    bool mates;
  };
  // Reach 0x1000 admits a fish closer than 16 world units on each axis; the
  // type-23 fish beside it is never taken, whatever mask the selection wrote.
  for (const Case c : {Case{false, 8.0F, false}, Case{true, 8.0F, true}, Case{true, 15.0F, true},
                       Case{true, 17.0F, false}, Case{true, -15.0F, true}, Case{true, -17.0F, false},
                       Case{true, -31.0F, false}}) {
    FlockFixture f(c.mate_dx);
    ASSERT_TRUE(f.flock().ok());
    // A word of 1 is planted so that the two paths differ: an open frame overwrites it with 0, a
    // closed one leaves it alone.
    f.fish().actor_common_axis.known_value()->raw_word_at_0x04 = 1;
    const auto look_out = f.fish().actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
    // The generator is set after the selection has been published, because publishing is handed
    // the same generator and could otherwise use up the prepared draw.
    f.w.effects.random = gate(c.open);
    // A copy stepped once gives the expected state, which proves that the gate takes exactly one
    // draw whether or not the scan follows.
    qel_formats::world_random::WorldRandom stepped = f.w.effects.random;
    stepped.next();
    EXPECT_EQ(acquire(f.w.manager, f.w.id(), f.w.effects.random), FishTaskOutcome::done()) << c.mate_dx;
    EXPECT_EQ(f.w.effects.random.state, stepped.state) << "one draw a frame, open or not";
    const entity::Entity& fish = f.fish();
    EXPECT_EQ(fish.actor_common_axis.known_value()->raw_word_at_0x04, c.open ? 0u : 1u) << "own type when it looks";
    const auto& context = **fish.behavior_context.known_value();
    if (!c.mates) {
      EXPECT_EQ(fish.actor_tasks.task_in_slot(ActorTaskSlot::Secondary), look_out) << c.open << " " << c.mate_dx;
      EXPECT_EQ(family_in(fish, ActorTaskSlot::Primary), ActorTaskRuntimeFamily::SharedRetarget);
      EXPECT_EQ(context.style_table_index_raw_at_0x10, 0u);
      EXPECT_FALSE(fish.actor_tasks.wrappers().find(*look_out)->flags.in_callback) << "the visit closed";
      continue;
    }
    // The route to the mate owns the fish alone, in the targeted style.
    ASSERT_EQ(family_in(fish, ActorTaskSlot::Primary), ActorTaskRuntimeFamily::FishTargetRoute) << c.mate_dx;
    const auto& route = task_in<ActorTaskRuntimeFamily::FishTargetRoute>(fish, ActorTaskSlot::Primary);
    // The type-23 fish is only 1 unit away and still loses to the mate farther off: the fish's
    // type decides before distance does.
    EXPECT_EQ(route.private_state.tracked_entity_handle, f.mate()) << c.mate_dx;
    EXPECT_EQ(route.lifetime, SharedTargetRouteLifetime::fixed(5000));
    EXPECT_EQ(route.elapsed_ms, 0u);
    EXPECT_FALSE(fish.actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
    EXPECT_EQ(fish.actor_tasks.wrappers().size(), 1u) << "the retired look-out is reclaimed";
    EXPECT_EQ(context.style_table_index_raw_at_0x10, 1u);
    EXPECT_EQ(context.target_handle_at_0x08, RetailRuntimeValue<std::optional<std::uint32_t>>::known(f.mate()));
    // The route switches the swimming hold on and moves the rest value from the 0xE000 of the
    // wander to 0x1000.
    EXPECT_TRUE(fish.fish_runtime->swimming.hold_enabled);
    EXPECT_EQ(fish.fish_runtime->swimming.rest_value_raw, 0x1000);
  }
}

// The refusals are told apart: Missing for an unknown id, Mismatch for a fish that is not looking
// for a mate, and Failed for one that is but has no query.
TEST(FishFlocking, TheLookOutRefusesWhatIsNotAFlockingFish) {
  FlockFixture f;
  EXPECT_EQ(acquire(f.w.manager, 0xDEAD, f.w.effects.random), FishTaskOutcome::of(FishTaskOutcome::Kind::Missing));
  // Moving about aimlessly: no look-out.
  EXPECT_EQ(acquire(f.w.manager, f.w.id(), f.w.effects.random), FishTaskOutcome::of(FishTaskOutcome::Kind::Mismatch));
  ASSERT_TRUE(f.flock().ok());
  f.fish().actor_common_axis = {};
  // The query is checked before the gate draws, so a failed frame does not advance the generator.
  const std::uint32_t before = f.w.effects.random.state;
  EXPECT_EQ(acquire(f.w.manager, f.w.id(), f.w.effects.random), FishTaskOutcome::failed("fish acquisition axis"));
  EXPECT_EQ(f.w.effects.random.state, before);
  // A route already: the targeted style does not look out again.
  FlockFixture g;
  ASSERT_TRUE(g.flock().ok());
  g.w.effects.random = gate(true);
  ASSERT_TRUE(acquire(g.w.manager, g.w.id(), g.w.effects.random).ok());
  // A fish already on a route cannot be given another one directly, even to the same mate; the
  // route can be published only from the acquiring state.
  EXPECT_EQ(publish_target_route(g.fish(), g.mate()), FishTaskOutcome::of(FishTaskOutcome::Kind::Mismatch));
  EXPECT_EQ(acquire(g.w.manager, g.w.id(), g.w.effects.random), FishTaskOutcome::of(FishTaskOutcome::Kind::Mismatch));
}

}  // namespace flocking

}  // namespace
}  // namespace qel_game::shared_fish_tasks::shared_fish_tasks_test
