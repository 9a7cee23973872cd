/*
 * Prints diagnostics on stderr for conditions that can recur, and looks each one up in a set first
 * so that it is printed once. The emitter report keeps its own set, under a mutex, for the whole
 * process. The other two use a set passed in by the caller, who thereby decides how long a
 * repeated message stays silent.
 */
#include "qel_game/diagnostics/diagnostic_reports.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <utility>

#include "qel_core/overloaded.hpp"

namespace qel_game::diagnostic_reports {

namespace efb = actor_emitter_external_frame;

// The text is also part of the key that report_actor_emitter_boundary checks, so a value left out
// here would merge reports that differ only in it.
std::string debug_form(const efb::ActorEmitterExternalFrameBoundary& boundary) {
  return std::visit(
      qel_core::Overloaded{
          [](const efb::NegativeSelector& b) { return fmt::format("NegativeSelector({})", b.selector); },
          [](const efb::UnownedSourceSlot& b) { return fmt::format("UnownedSourceSlot({})", b.reference); },
          [](const efb::UnownedCurrentNode&) { return std::string("UnownedCurrentNode"); },
      },
      boundary);
}

void report_actor_emitter_boundary(std::uint32_t entity_id, std::uint64_t model,
                                   const efb::ActorEmitterExternalFrameBoundary& boundary) {
  // The gameplay world and the opening cinematic draw emitters alike; one
  // report serves both, for the life of the process.
  static std::mutex mutex;
  static std::set<std::pair<std::uint64_t, std::string>> reported;
  std::string text = debug_form(boundary);
  const std::lock_guard lock(mutex);
  // The key leaves out entity_id: a second entity with the same model and boundary prints nothing.
  if (!reported.emplace(model, text).second) return;
  fmt::print(stderr, "Entity {} model{} Sub-E selector suppressed: {}\n", entity_id, model, text);
}

void report_unresolved_particle_collision(std::uint32_t entity_id, std::set<std::uint32_t>& reported) {
  if (!reported.insert(entity_id).second) return;
  fmt::print(stderr,
             "Particle collision excluded entity {}: actor eligibility is unresolved; traversal continues for other "
             "candidates\n",
             entity_id);
}

void report_active_pair_stops(const CaptorPairOutcome& outcome, std::set<std::string>& reported) {
  std::vector<std::string> messages;
  const auto during_visits = [&](const std::vector<CaptorPairVisit>& visits) {
    for (const auto& visit : visits) {
      if (!visit.types) continue;
      for (const auto& stage : visit.stages) {
        if (!stage.block) continue;
        messages.push_back(fmt::format("Active pair Type{} x Type{} stopped during its visit: {}", (*visit.types)[0],
                                       (*visit.types)[1], *stage.block));
      }
    }
  };
  std::visit(qel_core::Overloaded{
                 [](const CaptorPairOutcome::IneligibleFilteredOut&) {},
                 [&](const CaptorPairOutcome::Resolved& resolved) { during_visits(resolved.visits); },
                 [&](const CaptorPairOutcome::Blocked& blocked) {
                   during_visits(blocked.visits);
                   // The last visit is the one the pair was stopped before. Without it, or without
                   // its types, there is no pair to name and the reason is not printed.
                   if (!blocked.visits.empty() && blocked.visits.back().types) {
                     const auto& types = *blocked.visits.back().types;
                     messages.push_back(fmt::format("Active pair Type{} x Type{} stopped before its visit: {}",
                                                    types[0], types[1], blocked.reason));
                   }
                 },
             },
             outcome.value);
  // Checked one at a time, so two equal messages from one outcome print once. The move comes last
  // because the print still reads the message.
  for (auto& message : messages) {
    if (reported.contains(message)) continue;
    fmt::print(stderr, "{}\n", message);
    reported.insert(std::move(message));
  }
}

}  // namespace qel_game::diagnostic_reports
