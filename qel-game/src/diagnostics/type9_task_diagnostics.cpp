/*
 * Turns production reports into one-off diagnostic lines. A report passes through a chain of tests
 * in observe: its family must have a task name, its outcome must be a failure, and that failure
 * must be new. The entity list is consulted only after that, to refuse drops of dead entities and
 * to find the spawn. Keys of lines already given stay in reported_ until clear.
 */
#include "qel_game/diagnostics/type9_task_diagnostics.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_core/overloaded.hpp"
#include "qel_game/actors/spawn_record.hpp"

namespace qel_game::type9_task_diagnostics {

std::string_view name(FailureKind kind) { return kind == FailureKind::Blocked ? "Blocked" : "Dropped"; }

namespace {

// Other has no name, and observe takes the empty result as the sign to stay silent.
std::optional<std::string_view> task_name(ProductionFamily family) {
  switch (family) {
    case ProductionFamily::AttractAttention:
      return "Attract Attention";
    case ProductionFamily::GoToJob:
      return "Go-To-Job";
    case ProductionFamily::RunAway:
      return "Run Away";
    case ProductionFamily::Wander:
      return "Wander";
    case ProductionFamily::Other:
      break;
  }
  return std::nullopt;
}

struct Failure {
  FailureKind kind;
  std::uint32_t entity_id;
  // Borrowed from the report's outcome, so it must not outlive the report; observe formats it
  // before returning.
  const std::string* detail;
};

// Progress gives nothing. An outcome alternative added without a handler here will not compile.
std::optional<Failure> failure_of(const ProductionReport::Outcome& outcome) {
  return std::visit(qel_core::Overloaded{
                        [](const ProductionReport::Progress&) -> std::optional<Failure> { return std::nullopt; },
                        [](const ProductionReport::Blocked& b) -> std::optional<Failure> {
                          return Failure{FailureKind::Blocked, b.entity_id, &b.block};
                        },
                        [](const ProductionReport::Dropped& d) -> std::optional<Failure> {
                          return Failure{FailureKind::Dropped, d.entity_id, &d.drop};
                        },
                    },
                    outcome);
}

}  // namespace

std::optional<std::string> Type9TaskDiagnostics::observe(const ProductionReport& report, std::uint32_t tick,
                                                         std::span<const Entity> entities) {
  ProductionFamily family = report.family;
  const ProductionReport::Outcome* outcome = &report.outcome;
  // The swap must come before the name and key are built. For example, a RunAway report with
  // Progress of its own and a wander outcome Blocked for entity 5 gets the key (5, "Wander",
  // Blocked).
  if (family == ProductionFamily::RunAway && report.wander_outcome) {
    family = ProductionFamily::Wander;
    outcome = &*report.wander_outcome;
  }
  const auto task = task_name(family);
  if (!task) return std::nullopt;
  const auto failure = failure_of(*outcome);
  if (!failure) return std::nullopt;
  // The set stores a view of the task name, not a copy, which works because task_name returns
  // string literals. Tick and detail are left out, so a repeat with another reason stays silent.
  const auto key = std::make_tuple(failure->entity_id, *task, failure->kind);
  if (reported_.contains(key)) return std::nullopt;

  const auto found = std::ranges::find(entities, failure->entity_id, &Entity::id);
  const Entity* entity = found == entities.end() ? nullptr : &*found;
  // A drop reported for an entity that is gone says nothing of use; a later
  // drop of a live entity with that id is still reported.
  if (failure->kind == FailureKind::Dropped && (entity == nullptr || entity->live != 1)) return std::nullopt;
  const std::optional<std::uint64_t> spawn = entity != nullptr ? entity::spawn_record_of(*entity) : std::nullopt;

  // Stored only after the last early return; inserting sooner would let an ignored drop silence a
  // later one.
  reported_.insert(key);
  return fmt::format("Ordinary Type-9 {} entity {} (spawn {}, tick {}) {}: {}", *task, failure->entity_id,
                     spawn ? fmt::format("Some({})", *spawn) : std::string("None"), tick, name(failure->kind),
                     *failure->detail);
}

}  // namespace qel_game::type9_task_diagnostics
