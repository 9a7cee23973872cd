#pragma once

// Once-only reports of situations that must not stop the run but that a
// developer wants to know about: an actor emitter whose selector had to be
// suppressed, a particle collision that had to leave an entity out, and an
// active captor pair that stopped. Each goes to standard error (and so into
// the session log and the crash log's tail), every text once.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "qel_game/presentation/actor_emitter_external_frame.hpp"

namespace qel_game::diagnostic_reports {

// "NegativeSelector(n)", "UnownedSourceSlot(n)" or "UnownedCurrentNode".
std::string debug_form(const actor_emitter_external_frame::ActorEmitterExternalFrameBoundary& boundary);

// Reports a suppressed Sub-E selector once per (model, boundary) for the
// whole process, whoever calls.
void report_actor_emitter_boundary(std::uint32_t entity_id, std::uint64_t model,
                                   const actor_emitter_external_frame::ActorEmitterExternalFrameBoundary& boundary);

// Reports once per entity of the level that a particle collision left it out.
void report_unresolved_particle_collision(std::uint32_t entity_id, std::set<std::uint32_t>& reported);

// The outcome of resolving one active captor pair, as far as its reports read
// it; blocks and reasons come in their debug forms.
struct CaptorPairStage {
  std::optional<std::string> block;  // the stage's NativeCaptorPairBlock, when it holds one
};
struct CaptorPairVisit {
  std::optional<std::array<std::uint32_t, 2>> types;  // the pair's two entity types, when named
  std::vector<CaptorPairStage> stages;
};
struct CaptorPairOutcome {
  struct IneligibleFilteredOut {};
  struct Resolved {
    std::vector<CaptorPairVisit> visits;
  };
  struct Blocked {
    std::string reason;
    std::size_t committed_prefix = 0;
    std::vector<CaptorPairVisit> visits;
  };
  std::variant<IneligibleFilteredOut, Resolved, Blocked> value;
};

// Reports each block of a visit, and the reason a blocked pair stopped
// before its visit, once per text for the level.
void report_active_pair_stops(const CaptorPairOutcome& outcome, std::set<std::string>& reported);

}  // namespace qel_game::diagnostic_reports
