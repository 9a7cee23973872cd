#pragma once

// A bomb's infect-or-cure radial: the nine terrain cells around the burst
// whose ground lies within 500 raw units of it are written, then the bodies of
// the radial's mode within that distance are hit, one by one, by the hit
// rules that take infection.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace qel_game::playing_hits {

struct InfectionPoint {
  std::uint16_t x_raw = 0;
  std::int16_t y_raw = 0;
  std::uint16_t z_raw = 0;
  bool infect = false;
  friend constexpr bool operator==(const InfectionPoint&, const InfectionPoint&) = default;
};

// One cell write as the infection writer takes it: the key is the cell index
// with its bytes swapped.
struct InfectionCellRecord {
  std::uint16_t cell_key = 0;
  std::uint16_t x_raw = 0;
  std::uint16_t z_raw = 0;
  std::uint16_t infect = 0;
  friend constexpr bool operator==(const InfectionCellRecord&, const InfectionCellRecord&) = default;
};

// The cells of `point` to write, in the order they are tested. `cells` holds
// the level's 3-byte cell records (first byte: height in steps of 32 raw
// units); a sample point whose cell lies beyond them is skipped with a verbose
// line, since a short terrain must not be read past its end.
std::vector<InfectionCellRecord> infection_radial_cells(std::span<const std::uint8_t> cells,
                                                        const InfectionPoint& point,
                                                        std::vector<std::string>* verbose_lines = nullptr);

// A body the radial may reach, as the store shows it.
struct InfectionBody {
  std::uint32_t id = 0;
  std::array<std::uint16_t, 3> position_raw{};
  std::uint32_t flags_a = 0;
  std::uint32_t flags_b = 0;
  bool network_body = false;
};

// What the hit rules made of one body.
struct BodyApplied {};
struct BodyRefused {
  std::string text;
};
struct BodyNotTaken {};
using InfectionBodyHit = std::variant<BodyApplied, BodyRefused, BodyNotTaken>;

// The neighbour services the radial goes through.
class InfectionRadialServices {
 public:
  virtual ~InfectionRadialServices() = default;
  // Writes one cell: whether it changed, or the failure's text.
  virtual std::variant<bool, std::string> write_infection(const InfectionCellRecord& record) = 0;
  virtual void mark_infection_changed() = 0;
  // Offers the synthetic hit (class 5 infecting, 6 curing) to the hit rules in their order.
  virtual InfectionBodyHit offer_body_hit(const InfectionBody& body, std::uint8_t source_particle_class) = 0;
};

struct InfectionRadialOutcome {
  std::uint32_t cells_written = 0;
  std::uint32_t cells_changed = 0;
  std::vector<std::uint32_t> bodies{};
  friend bool operator==(const InfectionRadialOutcome&, const InfectionRadialOutcome&) = default;
};
struct InfectionRadialBlock {
  std::string text;
  friend bool operator==(const InfectionRadialBlock&, const InfectionRadialBlock&) = default;
};
using InfectionRadialResult = std::variant<InfectionRadialOutcome, InfectionRadialBlock>;

struct InfectionRadialInputs {
  InfectionRadialServices& services;
  // The current level's cell records; empty when no level data is loaded.
  std::span<const std::uint8_t> terrain_cells;
  std::span<const InfectionBody> bodies;  // the store's entities in store order
  std::vector<std::string>* verbose_lines = nullptr;
};

// Runs the radial. A block is printed to stderr whatever the verbose setting.
InfectionRadialResult apply_infection_radial(const InfectionRadialInputs& inputs, const InfectionPoint& point);

}  // namespace qel_game::playing_hits
