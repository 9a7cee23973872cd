#pragma once

// What the terrain effects ask of the static damage system: whether a static
// kind's damage program is admitted, and starting that program on a cell. The
// scheduler runs the programs frame by frame; a crater, a ripple or a burn
// only hands cells to it.

#include <cstdint>
#include <optional>
#include <vector>

namespace qel_game::static_damage {

class StaticDamageScheduler {
 public:
  virtual ~StaticDamageScheduler() = default;

  // The catalogue value to start kind `kind`'s program with (0 to 31), or
  // nothing when the kind's program is not admitted.
  virtual std::optional<std::uint32_t> admitted_static_catalog(std::uint8_t kind) const = 0;
  // Queues the program for the cell; false when one for that cell is already
  // queued or running.
  virtual bool start_program(std::uint16_t cell_key, std::uint32_t catalogue) = 0;

  // Network play: the cells programs are started for are noted from here on,
  // in a list that starts empty.
  void set_network_starts() { programmed_cells.emplace(); }

  // The cells programs were started for, kept while network play needs them.
  std::optional<std::vector<std::uint16_t>> programmed_cells;
};

}  // namespace qel_game::static_damage
