#include "qel_game/families/intro2_type26_defecate_morbex/world.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qel_game/families/intro2_type26_defecate_morbex/profile.hpp"
#include "testkit/doubles/infection_writer.hpp"
#include "testkit/ground_type_level.hpp"

namespace qel_game::intro2_type26_defecate_morbex::world_test {

namespace {

namespace sat = specialized_actor_task_production;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

constexpr std::uint32_t ACTORS = 8;
constexpr std::uint32_t CALLBACKS_BIT = 1u << 17;
constexpr std::uint32_t DETAILED_BIT = 1u << 25;

// The level's actors out of the player's view: their task callbacks on, not
// simulated in detail, so that a spreader writes its cells directly.
void out_of_view(testkit::GroundTypeLevel& level) {
  for (entity::Entity& e : level.world.manager.entities()) {
    e.state_flags.known_mask |= CALLBACKS_BIT | DETAILED_BIT;
    e.state_flags.value = (e.state_flags.value | CALLBACKS_BIT) & ~DETAILED_BIT;
  }
}

// A 20 ms frame of the level with `writer` as its terrain writer.
sat::FamilyTickContext frame_context(testkit::GroundTypeLevel& level, testkit::RecordingInfectionWriter& writer) {
  sat::FamilyTickContext context{.frame_micros = 20000, .tick = 5};
  context.world_fx = &level.world.world_fx;
  context.resource_cache = &level.world.cache;
  context.infection_writer = &writer;
  return context;
}

std::optional<ActorTaskRuntimeFamily> family_in(const entity::Entity& e, ActorTaskSlot slot) {
  const auto* state = e.actor_tasks.state_in_slot(slot);
  if (state == nullptr) return std::nullopt;
  return state->family();
}

std::uint32_t terrain_clock(const entity::Entity& e) {
  return e.actor_tasks.state_in_slot(ActorTaskSlot::Tertiary)
      ->get_if<ActorTaskRuntimeFamily::DefecateMorbexTerrain>()
      ->elapsed_ms;
}

}  // namespace

// Eight type-26 actors of a flat level, born into their first behaviours
// and ticked through the shipped family table with the level's infection
// writer: those that spread the Morbex write a cell at or beside them on each
// callback frame, and go on doing so after their terrain task's 67 ms, since
// only their wander ends the behaviour.
TEST(Type26World, ASpreadersFramesInfectItsCellsUntilItsWanderEnds) {
  testkit::GroundTypeLevel level(26, ACTORS);
  ASSERT_EQ(level.owners.size(), ACTORS);
  out_of_view(level);
  EXPECT_EQ(level.entry, &world::shipped_intro2_type26_entry());
  testkit::RecordingInfectionWriter writer;
  sat::FamilyTickContext context = frame_context(level, writer);

  std::vector<std::uint32_t> spreaders;
  for (const entity::Entity& e : level.world.manager.entities()) {
    if (family_in(e, ActorTaskSlot::Tertiary) == ActorTaskRuntimeFamily::DefecateMorbexTerrain) spreaders.push_back(e.id);
  }
  ASSERT_FALSE(spreaders.empty());

  // 40 frames of 20 ms: well past 67 ms, short of the wander's 2001 ms.
  for (int frame = 0; frame < 40; ++frame) {
    const std::size_t before = writer.writes.size();
    for (sat::SpecializedActorTaskOwner& owner : level.owners) {
      auto ticked = level.entry->tick(level.world.manager, sat::SpecializedActorTaskOwner(owner), context);
      const auto* outcome = ticked.outcome.get_if<sat::SpecializedActorTaskFamily::Intro2Type26>();
      ASSERT_NE(outcome, nullptr);
      EXPECT_NE(outcome->kind, sat::CommonFamilyOutcome::Kind::Blocked) << sat::debug_text(*outcome);
      if (ticked.successor) owner = std::move(*ticked.successor);
    }
    for (std::size_t k = before; k < writer.writes.size(); ++k) {
      const auto& write = writer.writes[k];
      // A follower that chose the Morbex since spreads it too.
      bool beside_one = false;
      for (const entity::Entity& actor : level.world.manager.entities()) {
        if (actor.id >= 10 + ACTORS) continue;
        const std::uint64_t raw = actor.position_raw();
        const int dx = std::abs(static_cast<int>(write.x_raw >> 8) - static_cast<int>((raw >> 8) & 0xFF));
        const int dz = std::abs(static_cast<int>(write.z_raw >> 8) - static_cast<int>((raw >> 40) & 0xFF));
        beside_one = beside_one || (dx <= 1 && dz <= 1);
      }
      EXPECT_TRUE(beside_one) << "frame " << frame;
      EXPECT_EQ(write.infected, 1);
    }
  }
  EXPECT_GE(writer.writes.size(), 2 * spreaders.size());
  for (const std::uint32_t id : spreaders) {
    const entity::Entity& e = *level.world.manager.find_entity(id);
    ASSERT_EQ(family_in(e, ActorTaskSlot::Tertiary), ActorTaskRuntimeFamily::DefecateMorbexTerrain) << id;
    EXPECT_GT(terrain_clock(e), 67u) << id;
    EXPECT_EQ(family_in(e, ActorTaskSlot::Primary), ActorTaskRuntimeFamily::DefecateMorbexWander) << id;
  }
}

// A refused write ends the frame blocked with the writer's text.
TEST(Type26World, ARefusedWriteBlocksTheFrameWithItsText) {
  testkit::GroundTypeLevel level(26, ACTORS);
  out_of_view(level);
  testkit::RecordingInfectionWriter writer;
  writer.fail_with = "terrain radar";
  sat::FamilyTickContext context = frame_context(level, writer);
  bool blocked = false;
  for (int frame = 0; frame < 20 && !blocked; ++frame) {
    for (sat::SpecializedActorTaskOwner& owner : level.owners) {
      auto ticked = level.entry->tick(level.world.manager, sat::SpecializedActorTaskOwner(owner), context);
      const auto* outcome = ticked.outcome.get_if<sat::SpecializedActorTaskFamily::Intro2Type26>();
      ASSERT_NE(outcome, nullptr);
      if (outcome->kind == sat::CommonFamilyOutcome::Kind::Blocked) {
        EXPECT_NE(outcome->reason.text.find("terrain radar"), std::string::npos) << outcome->reason.text;
        EXPECT_TRUE(outcome->prefix_committed);
        blocked = true;
      }
      if (ticked.successor) owner = std::move(*ticked.successor);
    }
  }
  EXPECT_TRUE(blocked);
  EXPECT_FALSE(writer.writes.empty());
}

// The outcome of the first tick of each owner that did not advance or
// wait, within `frames` frames.
std::vector<std::string> first_refusals(testkit::GroundTypeLevel& level, sat::FamilyTickContext& context, int frames) {
  std::vector<std::string> refusals;
  for (int frame = 0; frame < frames && refusals.empty(); ++frame) {
    for (sat::SpecializedActorTaskOwner& owner : level.owners) {
      auto ticked = level.entry->tick(level.world.manager, sat::SpecializedActorTaskOwner(owner), context);
      const auto* outcome = ticked.outcome.get_if<sat::SpecializedActorTaskFamily::Intro2Type26>();
      if (outcome != nullptr && outcome->kind != sat::CommonFamilyOutcome::Kind::Advanced &&
          outcome->kind != sat::CommonFamilyOutcome::Kind::Waiting) {
        refusals.push_back(sat::debug_text(*outcome));
      }
      if (ticked.successor) owner = std::move(*ticked.successor);
    }
  }
  return refusals;
}

TEST(Type26World, RefusesAFrameItCannotRun) {
  struct Case {
    const char* what;
    void (*spoil)(testkit::GroundTypeLevel&);
    const char* expect;
  };
  const Case CASES[] = {
      {"a level of 26 metadata records", [](testkit::GroundTypeLevel& l) { l.world.manager.type_metadata.resize(26); },
       "Metadata"},
      {"a fresh trash task that finds no furniture",
       [](testkit::GroundTypeLevel& l) {
         entity::Entity& e = *l.world.manager.find_entity(10);
         e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                               actor_task_dispatcher::ActorTaskRuntime::make<ActorTaskRuntimeFamily::TrashFurniture>());
         l.owners.front() = *l.entry->adopt(l.world.manager, e);
       },
       "TrashFurniture constructor target Y"},
  };
  for (const Case& c : CASES) {
    testkit::GroundTypeLevel level(26, 1);
    ASSERT_EQ(level.owners.size(), 1u);
    out_of_view(level);
    c.spoil(level);
    testkit::RecordingInfectionWriter writer;
    sat::FamilyTickContext context = frame_context(level, writer);
    const std::vector<std::string> refusals = first_refusals(level, context, 20);
    ASSERT_EQ(refusals.size(), 1u) << c.what;
    EXPECT_NE(refusals[0].find(c.expect), std::string::npos) << c.what << ": " << refusals[0];
  }
}

// The frame's check of its type's row holds only while the row stays as it
// was: a change between two ticks is seen by the next tick, and the row put
// back runs the frame again.
TEST(Type26World, AChangeToTheTypesRowIsSeenByTheNextTick) {
  struct Case {
    const char* what;
    void (*spoil)(entity::TypeMetadataTable&);
  };
  const Case CASES[] = {
      {"the policy word of its initializer",
       [](entity::TypeMetadataTable& rows) { rows[26].initializer->state_policy ^= 1; }},
      {"a model slot written through the rows as a vector",
       [](entity::TypeMetadataTable& rows) {
         std::vector<entity::EntityTypeRuntimeMetadata>& v = rows;
         v[26].model_slots[1] = 0;
       }},
      {"the rows replaced",
       [](entity::TypeMetadataTable& rows) { rows = std::vector<entity::EntityTypeRuntimeMetadata>(rows.size()); }},
      {"the rows cut short", [](entity::TypeMetadataTable& rows) { rows.resize(26); }},
  };
  const auto tick_once = [](testkit::GroundTypeLevel& level, sat::FamilyTickContext& context) {
    auto ticked = level.entry->tick(level.world.manager, sat::SpecializedActorTaskOwner(level.owners.front()), context);
    const auto* outcome = ticked.outcome.get_if<sat::SpecializedActorTaskFamily::Intro2Type26>();
    if (ticked.successor) level.owners.front() = std::move(*ticked.successor);
    if (outcome == nullptr) return std::string("no outcome");
    const bool ran = outcome->kind == sat::CommonFamilyOutcome::Kind::Advanced ||
                     outcome->kind == sat::CommonFamilyOutcome::Kind::Waiting;
    return ran ? std::string("ran") : sat::debug_text(*outcome);
  };
  for (const Case& c : CASES) {
    testkit::GroundTypeLevel level(26, 1);
    ASSERT_EQ(level.owners.size(), 1u);
    out_of_view(level);
    testkit::RecordingInfectionWriter writer;
    sat::FamilyTickContext context = frame_context(level, writer);
    const entity::TypeMetadataTable kept = level.world.manager.type_metadata;
    EXPECT_EQ(tick_once(level, context), "ran") << c.what;
    c.spoil(level.world.manager.type_metadata);
    EXPECT_NE(tick_once(level, context).find("Metadata"), std::string::npos) << c.what;
    level.world.manager.type_metadata = kept;
    EXPECT_EQ(tick_once(level, context), "ran") << c.what;
  }
}

// A tick that ran or waited and could not adopt its actor again gives the
// owner up instead of reporting a success with no owner to carry it on.
TEST(Type26World, ATickWithoutASuccessorReportsItsOwnerDropped) {
  using Owner = single_type_ground::SingleTypeOwner<26>;
  using Result = ground_family_tick::GroundFamilyTickResult<Owner>;
  using Kind = sat::CommonFamilyOutcome::Kind;
  struct Case {
    const char* what;
    sat::CommonFamilyOutcome outcome;
    bool successor;
    bool terminal;
    Kind expect;
  };
  const Case CASES[] = {
      {"advanced, no successor", sat::CommonFamilyOutcome::advanced(4), false, false, Kind::Dropped},
      {"waiting, no successor", sat::CommonFamilyOutcome::waiting(4), false, false, Kind::Dropped},
      {"advanced with a successor", sat::CommonFamilyOutcome::advanced(4), true, false, Kind::Advanced},
      {"advanced into its dying", sat::CommonFamilyOutcome::advanced(4), false, true, Kind::Advanced},
      {"blocked", sat::CommonFamilyOutcome::blocked(4, "x", true), false, false, Kind::Blocked},
      {"pending", sat::CommonFamilyOutcome::pending(4), false, false, Kind::Pending},
  };
  for (const Case& c : CASES) {
    Result r{.outcome = c.outcome};
    if (c.successor) r.successor = Owner{};
    if (c.terminal) r.terminal.emplace();
    const Result out = ground_family_tick::dropped_without_successor(std::move(r));
    EXPECT_EQ(out.outcome.kind, c.expect) << c.what;
    EXPECT_EQ(out.outcome.entity_id, 4u) << c.what;
  }
}

}  // namespace qel_game::intro2_type26_defecate_morbex::world_test
