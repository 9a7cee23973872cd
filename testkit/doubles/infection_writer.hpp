#pragma once
// A level infection writer that records what it is asked to write.

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "qel_game/world_fx/infection_listeners.hpp"

namespace testkit {

// Takes every write; fails each with `fail_with` when set.
class RecordingInfectionWriter final : public qel_game::infection_listeners::InfectionWriter {
 public:
  std::vector<qel_game::infection_listeners::InfectionCellWrite> writes;
  std::optional<std::string_view> fail_with;

  std::expected<bool, std::string_view> write_infection(
      const qel_game::infection_listeners::InfectionCellWrite& write) override {
    writes.push_back(write);
    if (fail_with) return std::unexpected(*fail_with);
    return true;
  }
};

}  // namespace testkit
