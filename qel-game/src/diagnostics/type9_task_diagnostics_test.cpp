/*
 * Checks which production reports yield a line, its exact wording, and when a repeat is silent.
 * Small builders make the entities and reports, and each test feeds them to one diagnostics object
 * in sequence. The order of calls matters, since every line given changes what later calls return.
 */
#include "qel_game/diagnostics/type9_task_diagnostics.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qel_game::type9_task_diagnostics::type9_task_diagnostics_test {
namespace {

// Without a spawn the creation fields keep their defaults, and the expected lines then read "spawn
// None".
Entity entity(std::uint32_t id, std::optional<std::uint64_t> spawn, std::uint8_t live = 1) {
  Entity e;
  e.id = id;
  e.live = live;
  if (spawn) {
    e.creation_kind = 1;
    e.authored_spawn_index = *spawn;
  }
  return e;
}

ProductionReport blocked(ProductionFamily family, std::uint32_t id, std::string block = "NoJobSite") {
  return {family, ProductionReport::Blocked{id, std::move(block)}, std::nullopt};
}

// The detail names entity 40 whatever id is passed. A line for entity 41 therefore still ends in
// "entity_id: 40", which shows that the text is copied through and not rebuilt from the id.
ProductionReport dropped(ProductionFamily family, std::uint32_t id) {
  return {family, ProductionReport::Dropped{id, "OrdinaryType9WanderProductionDrop { entity_id: 40 }"}, std::nullopt};
}

TEST(Type9TaskDiagnostics, BlockedOncePerEntityTaskAndKind) {
  const std::vector<Entity> entities{entity(3, std::nullopt), entity(40, 17)};
  Type9TaskDiagnostics diagnostics;
  // With value_or, a missing line fails as a plain text mismatch against the empty string.
  EXPECT_EQ(diagnostics.observe(blocked(ProductionFamily::GoToJob, 40), 900, entities).value_or(""),
            "Ordinary Type-9 Go-To-Job entity 40 (spawn Some(17), tick 900) Blocked: NoJobSite");
  // The block text and the tick differ from the first call, yet the result is empty: neither is
  // part of the key.
  EXPECT_FALSE(diagnostics.observe(blocked(ProductionFamily::GoToJob, 40, "Other"), 901, entities));
  // Another task, another kind, another entity: each is new.
  EXPECT_TRUE(diagnostics.observe(blocked(ProductionFamily::AttractAttention, 40), 902, entities));
  EXPECT_TRUE(diagnostics.observe(dropped(ProductionFamily::GoToJob, 40), 903, entities));
  EXPECT_EQ(diagnostics.observe(blocked(ProductionFamily::Wander, 3), 904, entities).value_or(""),
            "Ordinary Type-9 Wander entity 3 (spawn None, tick 904) Blocked: NoJobSite");
  // A blocked entity need not exist any more.
  EXPECT_EQ(diagnostics.observe(blocked(ProductionFamily::RunAway, 99), 905, entities).value_or(""),
            "Ordinary Type-9 Run Away entity 99 (spawn None, tick 905) Blocked: NoJobSite");

  diagnostics.clear();  // a new level
  // The same entity, task and kind as at tick 900, reported again because the keys were cleared.
  EXPECT_TRUE(diagnostics.observe(blocked(ProductionFamily::GoToJob, 40), 1, entities));
}

TEST(Type9TaskDiagnostics, ADropNeedsALiveEntity) {
  std::vector<Entity> entities{entity(40, 17, 0)};
  Type9TaskDiagnostics diagnostics;
  EXPECT_FALSE(diagnostics.observe(dropped(ProductionFamily::Wander, 41), 10, entities));  // gone
  EXPECT_FALSE(diagnostics.observe(dropped(ProductionFamily::Wander, 40), 11, entities));  // not live
  // The drop of 41 refused at tick 10 left no key behind, so once a live 41 is in the list the
  // same report gives its line at tick 12.
  entities.push_back(entity(41, 2));
  EXPECT_EQ(diagnostics.observe(dropped(ProductionFamily::Wander, 41), 12, entities).value_or(""),
            "Ordinary Type-9 Wander entity 41 (spawn Some(2), tick 12) Dropped: "
            "OrdinaryType9WanderProductionDrop { entity_id: 40 }");
}

TEST(Type9TaskDiagnostics, FamiliesAndOutcomesThatGiveNoLine) {
  const std::vector<Entity> entities{entity(5, 1)};
  Type9TaskDiagnostics diagnostics;
  // The outcome is a real block of a live entity, so only the unnamed family can account for the
  // silence.
  EXPECT_FALSE(diagnostics.observe(blocked(ProductionFamily::Other, 5), 1, entities));
  EXPECT_FALSE(
      diagnostics.observe({ProductionFamily::Wander, ProductionReport::Progress{}, std::nullopt}, 1, entities));

  // A Run Away report carrying the Wander production's outcome is a Wander report.
  ProductionReport run_away{ProductionFamily::RunAway, ProductionReport::Progress{},
                            ProductionReport::Blocked{5, "Cornered"}};
  EXPECT_EQ(diagnostics.observe(run_away, 2, entities).value_or(""),
            "Ordinary Type-9 Wander entity 5 (spawn Some(1), tick 2) Blocked: Cornered");
  // Already covered by the run_away report, whose key was stored under Wander and not Run Away.
  // The differing detail, NoJobSite against Cornered, does not make it new.
  EXPECT_FALSE(diagnostics.observe(blocked(ProductionFamily::Wander, 5), 3, entities));
}

}  // namespace
}  // namespace qel_game::type9_task_diagnostics::type9_task_diagnostics_test
