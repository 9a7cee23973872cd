#pragma once

// The lines the gameplay frame writes about the actors' tick of the frame:
// the scheduler's stop evidence, the sea-level note, the actors that stopped
// in their own tick, the people's root tasks (through the type-9 diagnostics)
// and one line or none per outcome, chosen by the outcome's family. Nothing
// here changes the world; the report policy keeps a stuck actor from
// flooding the output.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qel_game/actors/entity.hpp"
#include "qel_game/main/gameplay_frame/report_policy.hpp"
#include "qel_game/scheduler/outcome.hpp"
#include "qel_game/diagnostics/type9_task_diagnostics.hpp"

namespace qel_game::gameplay_frame {

using specialized_actor_task_production::SpecializedActorTaskFamily;
using specialized_actor_task_production::SpecializedActorTaskProductionOutcome;
using specialized_actor_task_production::SpecializedActorTaskProductionPass;

// What an outcome says, as far as the family table reads it.
enum class OutcomeKind : std::uint8_t {
  Block,         // the family's tick was blocked
  Drop,          // its owner was dropped
  OwnerMissing,  // dropped while the store still holds the live entity
  Other,
};

// Which of the outcome's values a line takes, in order.
enum class LineArgs : std::uint8_t { IdAndText, Id, Text };

enum class LineKind : std::uint8_t { Verbose, Latched };

// One row of the family table: for `family` and an outcome of `kind`, the
// line with the entity id (and the outcome's text where the format asks).
struct FamilyLine {
  SpecializedActorTaskFamily family;
  std::optional<OutcomeKind> kind;  // none: every outcome
  std::string_view format;
  LineArgs args;
  LineKind line_kind;
};

// The table's row for a family and an outcome kind; none when the row does
// not exist. `silent` is set for the families whose other outcomes print nothing.
struct FamilyRow {
  const FamilyLine* line = nullptr;
  bool silent = false;
};
FamilyRow family_row(SpecializedActorTaskFamily family, OutcomeKind kind);

// Where the lines come from, beside the pass.
struct ProductionReportContext {
  std::uint32_t tick = 0;
  std::span<const entity::Entity> entities;
  std::optional<std::uint32_t> attract_craft_id;  // the attract demo's craft, when one flies
};

// Writes the frame's lines, then appends the pass's world marks to `world_marks`.
void report_production_pass(const SpecializedActorTaskProductionPass& pass, const ProductionReportContext& context,
                            ReportPolicy& policy, type9_task_diagnostics::Type9TaskDiagnostics& type9,
                            std::vector<std::uint64_t>& world_marks);

// What the type-9 diagnostics make of a people's root-task outcome: a line or none.
std::optional<std::string> observe_type9(const SpecializedActorTaskProductionOutcome& outcome, std::uint32_t tick,
                                         std::span<const entity::Entity> entities,
                                         type9_task_diagnostics::Type9TaskDiagnostics& type9);

// One outcome's lines (the stopped-actor line, the type-9 line, the family line).
void report_production_outcome(const SpecializedActorTaskProductionOutcome& outcome,
                               const ProductionReportContext& context, ReportPolicy& policy,
                               type9_task_diagnostics::Type9TaskDiagnostics& type9);

}  // namespace qel_game::gameplay_frame
