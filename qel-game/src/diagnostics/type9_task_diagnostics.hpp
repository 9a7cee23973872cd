#pragma once

// Once-only lines about the Type-9 root productions (Attract Attention,
// Go-To-Job, Run Away, Wander) that were blocked or dropped: the main loop
// hands every production report of the frame to `observe` and writes the
// lines it gets to standard error.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "qel_game/actors/entity.hpp"

namespace qel_game::type9_task_diagnostics {

using entity::Entity;

enum class FailureKind : std::uint8_t { Blocked, Dropped };

std::string_view name(FailureKind kind);

// The production a report of the actor-task scheduler comes from.
enum class ProductionFamily : std::uint8_t { AttractAttention, GoToJob, RunAway, Wander, Other };

// One production report of the scheduler, as far as the diagnostics read it;
// the block and the drop come in their debug forms.
struct ProductionReport {
  struct Progress {};
  struct Blocked {
    std::uint32_t entity_id = 0;
    std::string block;
  };
  struct Dropped {
    std::uint32_t entity_id = 0;
    std::string drop;
  };
  using Outcome = std::variant<Progress, Blocked, Dropped>;

  ProductionFamily family = ProductionFamily::Other;
  Outcome outcome;
  // A Run Away report may carry the Wander production's outcome instead of its own.
  std::optional<Outcome> wander_outcome;
};

class Type9TaskDiagnostics {
 public:
  // The line for a blocked or dropped production not reported yet in this level.
  std::optional<std::string> observe(const ProductionReport& report, std::uint32_t tick,
                                     std::span<const Entity> entities);
  // A new level world: everything may be reported again.
  void clear() { reported_.clear(); }

 private:
  std::set<std::tuple<std::uint32_t, std::string_view, FailureKind>> reported_;
};

}  // namespace qel_game::type9_task_diagnostics
