/*
 * Turns the outcomes of the actors' tick into report lines. A pass first reports its own block and
 * the sea-level note, then each outcome in order, and last hands over its explosion marks. An
 * outcome is reduced to a kind, the kind and the family pick a row of a constant table, and the
 * row fixes the wording and whether the line is latched or verbose. The people's root families
 * leave that path early, and their lines come from the type-9 diagnostics. What has already been
 * printed is remembered by the report policy and those diagnostics, so the order of the calls
 * decides which latched line is seen.
 */
#include "qel_game/main/gameplay_frame/production_diagnostics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>
#include <variant>

namespace qel_game::gameplay_frame {

namespace {

namespace sat = specialized_actor_task_production;
using enum SpecializedActorTaskFamily;
using enum LineKind;
using enum LineArgs;
using K = OutcomeKind;

// Rows of one family stand together; the first row that matches the outcome applies.
constexpr std::array<FamilyLine, 26> FAMILY_LINES{{
    {MainBaseType54SeaLevel, K::Block, "Main Base Type-54 task entity {} stopped: {}", IdAndText, Latched},
    {MainBaseType9Exploding, K::Block, "Main Base Type-9 task entity {} stopped: {}", IdAndText, Latched},
    {MainBaseType9Exploding, K::Drop, "Main Base Type-9 task entity {}: dropped {}", IdAndText, Verbose},
    {MainBaseType66Production, K::Block, "Main Base Type-66 task entity {} stopped: {}", IdAndText, Latched},
    {MainBaseType66Production, K::Drop, "Main Base Type-66 task entity {}: dropped {}", IdAndText, Verbose},
    {OrdinaryType9Class14, K::Block, "Ordinary Type-9 class-14 entity {} stopped: {}", IdAndText, Latched},
    {OrdinaryType9Class14, K::Drop, "Ordinary Type-9 class-14 entity {}: dropped {}", IdAndText, Verbose},
    {Type17CommonDying, K::Block, "Type-17 Common-Dying entity {} stopped at unresolved production evidence: {}",
     IdAndText, Latched},
    {Type47CommonDying, K::Block, "Type-47 Common-Dying entity {} stopped: {}", IdAndText, Latched},
    {Type47CommonDying, K::Drop, "Type-47 Common-Dying entity {}: dropped {}", IdAndText, Verbose},
    {OrdinaryType47Scheduler, K::Block, "Ordinary Type-47 entity {} stopped: {}", IdAndText, Latched},
    {OrdinaryType47Scheduler, K::Drop, "Ordinary Type-47 entity {}: dropped {}", IdAndText, Verbose},
    {Intro2Type26, std::nullopt, "Intro2 Type26: {}", Text, Verbose},
    {Intro2FlyerScheduler, K::Block, "Attract demo craft {} stopped: {}", IdAndText, Latched},
    {SharedFish, K::Block, "Fish entity {} stopped: {}", IdAndText, Latched},
    {SharedFish, K::OwnerMissing, "Fish entity {} lost its native task owner", Id, Latched},
    {CleansingVehicle, K::Block, "Cleansing vehicle entity {} stopped: {}", IdAndText, Latched},
    {CleansingVehicle, K::OwnerMissing, "Cleansing vehicle entity {} lost its native task owner", Id, Latched},
    {Class0Actor, K::Block, "Class0 entity {} stopped: {}", IdAndText, Latched},
    {Class0Actor, K::Drop, "Class0 entity {}: owner dropped", Id, Verbose},
    {Class0Actor, K::OwnerMissing, "Class0 entity {}: owner dropped", Id, Verbose},
    {PortableRadar, K::Block, "Portable Radar entity {} stopped: {}", IdAndText, Latched},
    {PortableRadar, K::Drop, "Portable Radar entity {}: owner dropped", Id, Verbose},
    {PortableRadar, K::OwnerMissing, "Portable Radar entity {}: owner dropped", Id, Verbose},
    {Type60ExplodingRing, K::Block, "Type-60 Exploding-Ring entity {} stopped at unresolved production evidence: {}",
     IdAndText, Latched},
    {Type60ExplodingRing, K::Drop, "Type-60 Exploding-Ring entity {}: dropped {}", IdAndText, Verbose},
}};

// Families whose outcomes without a row print nothing at all.
constexpr bool silent_without_row(SpecializedActorTaskFamily family) {
  // For these families an outcome such as a plain advance ends without a line even in verbose
  // mode. Any other family without a matching row gets the general verbose line.
  return family == OrdinaryType9Class14 || family == OrdinaryType47Scheduler || family == Class0Actor ||
         family == PortableRadar;
}

// The people's four root families are reported by the type-9 diagnostics alone.
constexpr bool type9_root_family(SpecializedActorTaskFamily family) { return sat::is_selected_type9(family); }

// The common result an outcome carries, when it carries one and is not a parked owner's.
const sat::CommonFamilyOutcome* common_result(const SpecializedActorTaskProductionOutcome& outcome) {
  // Tested first, so a parked owner gives null whatever its storage holds.
  if (outcome.prefix_blocked() != nullptr) return nullptr;
  // The pointer leads into the outcome's own storage, so it must not be kept longer than the
  // outcome.
  return std::visit(
      [](const auto& result) -> const sat::CommonFamilyOutcome* {
        // The reference and const have to be stripped before the comparison: `decltype(result)` is
        // a const reference here and would never equal the plain type.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(result)>, sat::CommonFamilyOutcome>) {
          return &result;
        } else {
          return nullptr;
        }
      },
      outcome.storage());
}

// Both parts must hold: an entity with the right id whose `live` is not 1 doesn't count. It is a
// linear search, made only for dropped outcomes.
bool live_in_store(std::span<const entity::Entity> entities, std::uint32_t id) {
  return std::ranges::any_of(entities, [&](const entity::Entity& e) { return e.id == id && e.live == 1; });
}

// The store splits a drop in two. With entity 40 live in the store, a drop of 40 is OwnerMissing,
// while a drop of 41, which the store lacks, is Drop. An outcome without a common result is Other.
OutcomeKind outcome_kind(const sat::CommonFamilyOutcome* common, const ProductionReportContext& context) {
  if (common == nullptr) return OutcomeKind::Other;
  switch (common->kind) {
    case sat::CommonFamilyOutcome::Kind::Blocked:
      return OutcomeKind::Block;
    case sat::CommonFamilyOutcome::Kind::Dropped:
      return live_in_store(context.entities, common->entity_id) ? OutcomeKind::OwnerMissing : OutcomeKind::Drop;
    default:
      return OutcomeKind::Other;
  }
}

// The text a line takes: the block's own text, or the outcome's debug form.
std::string outcome_text(const SpecializedActorTaskProductionOutcome& outcome, const sat::CommonFamilyOutcome* common) {
  if (common != nullptr && common->kind == sat::CommonFamilyOutcome::Kind::Blocked) return common->reason.text;
  return debug_text(outcome);
}

// No value means that the family isn't one of the people's four root families. For those four
// there is always a report, whatever the outcome.
std::optional<type9_task_diagnostics::ProductionReport> type9_report(
    const SpecializedActorTaskProductionOutcome& outcome, const sat::CommonFamilyOutcome* common) {
  using type9_task_diagnostics::ProductionFamily;
  using type9_task_diagnostics::ProductionReport;
  ProductionFamily family = ProductionFamily::Other;
  switch (outcome.family()) {
    case OrdinaryType9AttractAttention:
      family = ProductionFamily::AttractAttention;
      break;
    case OrdinaryType9GoToJob:
      family = ProductionFamily::GoToJob;
      break;
    case OrdinaryType9RunAway:
      family = ProductionFamily::RunAway;
      break;
    case OrdinaryType9Wander:
      family = ProductionFamily::Wander;
      break;
    default:
      return std::nullopt;
  }
  // Starts as progress and is replaced only by a block or a drop, so an advance, or an outcome
  // without a common result, still reaches the diagnostics as progress.
  ProductionReport report{family, ProductionReport::Progress{}, std::nullopt};
  if (common != nullptr && common->kind == sat::CommonFamilyOutcome::Kind::Blocked) {
    report.outcome = ProductionReport::Blocked{common->entity_id, common->reason.text};
  } else if (common != nullptr && common->kind == sat::CommonFamilyOutcome::Kind::Dropped) {
    // The debug form of the inner result alone; the family travels in its own field.
    report.outcome = ProductionReport::Dropped{common->entity_id, debug_text(*common)};
  }
  return report;
}

std::string format_line(const FamilyLine& line, std::uint32_t id, const std::string& text) {
  // The formats come from the table at run time, so the compiler can't check them. A row's `args`
  // must supply every placeholder of its format, since fmt throws when one has no argument.
  switch (line.args) {
    case IdAndText:
      return fmt::format(fmt::runtime(line.format), id, text);
    case Id:
      return fmt::format(fmt::runtime(line.format), id);
    case Text:
      return fmt::format(fmt::runtime(line.format), text);
  }
  // Reached only by a value outside the three enumerators.
  return {};
}

}  // namespace

// Finds the first row that fits, where a row without a kind fits every kind. The returned pointer
// leads into the constant table and stays valid for the whole run. OwnerMissing is tried under its
// own name first and then once more as Drop. For example, SharedFish has its own OwnerMissing row,
// while MainBaseType66Production falls back to its Drop row; the second search can't recurse
// again.
FamilyRow family_row(SpecializedActorTaskFamily family, OutcomeKind kind) {
  for (const FamilyLine& line : FAMILY_LINES) {
    if (line.family == family && (!line.kind || *line.kind == kind)) return {&line, false};
  }
  // An owner missing for a family that has no such row is a plain drop.
  if (kind == OutcomeKind::OwnerMissing) return family_row(family, OutcomeKind::Drop);
  return {nullptr, silent_without_row(family)};
}

// No value has two causes: the family isn't a root family, or the diagnostics have no line for
// this report.
std::optional<std::string> observe_type9(const SpecializedActorTaskProductionOutcome& outcome, std::uint32_t tick,
                                         std::span<const entity::Entity> entities,
                                         type9_task_diagnostics::Type9TaskDiagnostics& type9) {
  const auto report = type9_report(outcome, common_result(outcome));
  if (!report) return std::nullopt;
  return type9.observe(*report, tick, entities);
}

void report_production_outcome(const SpecializedActorTaskProductionOutcome& outcome,
                               const ProductionReportContext& context, ReportPolicy& policy,
                               type9_task_diagnostics::Type9TaskDiagnostics& type9) {
  // This line doesn't end the report: the same outcome goes on to the type-9 and family steps. It
  // depends on neither the verbose setting nor the scheduler latch, only on whether the entity was
  // already named.
  if (const auto stopped = outcome.stopped_actor()) {
    policy.once_per_entity(stopped->entity_id, fmt::format("Playing entity {} stopped in its own tick: {}",
                                                           stopped->entity_id, stopped->text));
  }
  if (auto line = observe_type9(outcome, context.tick, context.entities, type9)) policy.always(*line);
  const sat::CommonFamilyOutcome* common = common_result(outcome);

  const SpecializedActorTaskFamily family = outcome.family();
  // The type-9 step above has already had its say, so a root family stops here and never gets a
  // second, general line.
  if (type9_root_family(family)) return;
  const std::uint32_t id = outcome.entity_id();
  OutcomeKind kind = outcome_kind(common, context);
  // The flyer's row is about the attract demo's craft alone.
  if (family == Intro2FlyerScheduler && kind == OutcomeKind::Block && context.attract_craft_id != id) {
    kind = OutcomeKind::Other;
  }
  // A parked owner skips the table and gets the default row, which has no line and isn't silent.
  // It therefore gets the general verbose line, even in a family that is otherwise silent.
  const FamilyRow row = outcome.prefix_blocked() != nullptr ? FamilyRow{} : family_row(family, kind);
  // Lines nobody will see are not even written: a frame reports on every actor.
  if (row.line == nullptr) {
    if (row.silent || !policy.verbose()) return;
    policy.verbose_line(
        fmt::format("Specialized actor task {} entity {}: {}", sat::debug_name(family), id, debug_text(outcome)));
    return;
  }
  if (row.line->line_kind == Latched) {
    // The latch is asked before the text is built, which saves the formatting once it is set. All
    // latched rows share this one latch with the pass's block line, so the first to come silences
    // the rest.
    if (!policy.latch_set(LatchClass::SchedulerStop)) {
      policy.latched(LatchClass::SchedulerStop, format_line(*row.line, id, outcome_text(outcome, common)));
    }
  } else if (policy.verbose()) {
    policy.verbose_line(format_line(*row.line, id, outcome_text(outcome, common)));
  }
}

void report_production_pass(const SpecializedActorTaskProductionPass& pass, const ProductionReportContext& context,
                            ReportPolicy& policy, type9_task_diagnostics::Type9TaskDiagnostics& type9,
                            std::vector<std::uint64_t>& world_marks) {
  // Reported ahead of the outcomes, so the pass's own block takes the shared latch before any
  // family's line can.
  if (pass.block) {
    policy.latched(LatchClass::SchedulerStop,
                   fmt::format("Specialized actor task scheduler stopped at unresolved frame evidence: {}",
                               sat::debug_name(*pass.block)));
  }
  if (pass.sea_level_changed) policy.verbose_line("Main Base Type-54 task updated the live sea level");
  for (const auto& outcome : pass.outcomes) report_production_outcome(outcome, context, policy, type9);
  // Appended behind what the caller already holds, with repeats kept, and done even when the pass
  // was blocked or nothing was printed.
  world_marks.insert(world_marks.end(), pass.explosion_bundles.begin(), pass.explosion_bundles.end());
}

}  // namespace qel_game::gameplay_frame
