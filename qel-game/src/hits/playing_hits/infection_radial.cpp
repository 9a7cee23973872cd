/*
 * Turns one burst into cell writes and body hits, both made through the services the caller
 * supplies. The sampling step picks the cells from a 3 by 3 grid and returns them as a list; the
 * run writes that whole list before it looks at a body. The first failure in either stage ends the
 * run with a block, and nothing is rolled back: cells written and bodies hit up to then stay so.
 * The public entry point only reports the result and passes it on.
 */
#include "qel_game/hits/playing_hits/infection_radial.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>

#include "qel_core/overloaded.hpp"

namespace qel_game::playing_hits {

namespace {

// The steps are 256 raw units apart, the width of one cell, so the three samples on an axis fall
// in three neighbouring cells. From x 0x1080 they are 0x0F8C, 0x108C and 0x118C.
constexpr std::array<std::int32_t, 3> OFFSETS = {-244, 12, 268};
constexpr std::int64_t RADIUS = 500;

// The unsigned sum is cut to 16 bits, so a sample past the edge comes in at the opposite side: 100
// moved by -244 gives 65392, in column 255.
std::uint16_t shifted(std::uint16_t word, std::int32_t by) {
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(word) + static_cast<std::uint32_t>(by));
}

// Gives the shorter signed way round the 16-bit range: 10 and 65530 differ by 16, not by -65520.
// The result is 64 bits wide because three squares of up to 32768 each would overflow 32.
std::int64_t wrapped_difference(std::uint16_t a, std::uint16_t b) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b));
}

std::string outcome_text(const InfectionRadialOutcome& o) {
  return fmt::format("InfectionRadialOutcome {{cells_written: {}, cells_changed: {}, bodies: [{}]}}", o.cells_written,
                     o.cells_changed, fmt::join(o.bodies, ", "));
}

InfectionRadialResult run(const InfectionRadialInputs& inputs, const InfectionPoint& point) {
  InfectionRadialOutcome outcome{};
  for (const InfectionCellRecord& record : infection_radial_cells(inputs.terrain_cells, point, inputs.verbose_lines)) {
    const std::variant<bool, std::string> written = inputs.services.write_infection(record);
    if (const auto* failure = std::get_if<std::string>(&written)) return InfectionRadialBlock{*failure};
    ++outcome.cells_written;
    if (std::get<bool>(written)) {
      ++outcome.cells_changed;
      inputs.services.mark_infection_changed();
    }
  }
  // The two modes differ in bit 13 alone. Bit 12 is clear in both, so a body with it set matches
  // neither.
  const std::uint32_t mode = point.infect ? 0x8800u : 0xA800u;
  for (const InfectionBody& body : inputs.bodies) {
    const std::int64_t dx = wrapped_difference(body.position_raw[0], point.x_raw);
    const std::int64_t dy = wrapped_difference(body.position_raw[1], static_cast<std::uint16_t>(point.y_raw));
    const std::int64_t dz = wrapped_difference(body.position_raw[2], point.z_raw);
    // Distance is tested first, so a body out of reach can't block the radial whatever its flags.
    // A distance of exactly 500 is out.
    if (dx * dx + dy * dy + dz * dz >= RADIUS * RADIUS) continue;
    if ((body.flags_b & 0xB800u) != 0xB800u) {
      return InfectionRadialBlock{fmt::format("body {} lacks the infection state bits", body.id)};
    }
    if ((body.flags_a & 0xB800u) != mode) continue;
    // Only a peer's body of the matching mode blocks; one of the other mode has been passed over
    // above.
    if (body.network_body) return InfectionRadialBlock{fmt::format("body {} belongs to a network peer", body.id)};
    const InfectionBodyHit hit = inputs.services.offer_body_hit(body, point.infect ? 5 : 6);
    if (const auto* refused = std::get_if<BodyRefused>(&hit)) return InfectionRadialBlock{refused->text};
    // A body that is not taken ends the run too, so the bodies after it get no offer.
    if (std::holds_alternative<BodyNotTaken>(hit)) return InfectionRadialBlock{};
    outcome.bodies.push_back(body.id);
  }
  return outcome;
}

}  // namespace

std::vector<InfectionCellRecord> infection_radial_cells(std::span<const std::uint8_t> cells,
                                                        const InfectionPoint& point,
                                                        std::vector<std::string>* verbose_lines) {
  std::vector<InfectionCellRecord> records;
  // The division drops an incomplete last record, so an index below the count has all three of its
  // bytes.
  const std::size_t cell_count = cells.size() / 3;
  for (const std::int32_t dx : OFFSETS) {
    for (const std::int32_t dz : OFFSETS) {
      const std::uint16_t x = shifted(point.x_raw, dx);
      const std::uint16_t z = shifted(point.z_raw, dz);
      // x picks the column and z the row within it: x 0x108C and z 0x208C give index 0x1020, while
      // the record's key is 0x2010.
      const std::size_t index = static_cast<std::size_t>(x >> 8) * 256 + static_cast<std::size_t>(z >> 8);
      if (index >= cell_count) {
        if (verbose_lines != nullptr) {
          verbose_lines->push_back(
              fmt::format("Bomb infection radial: cell {} outside the terrain's {} cells skipped", index, cell_count));
        }
        continue;
      }
      const auto height = static_cast<std::int8_t>(cells[index * 3]);
      const std::int64_t rise = std::int64_t{point.y_raw} - 32 * std::int64_t{height};
      // A sphere test without a root. The level part comes from the offsets, not the wrapped x and
      // z, so it holds across the map's edge. The middle sample allows a squared rise below
      // 249712, the far corner (268, 268) one below 106352.
      if (rise * rise >= RADIUS * RADIUS - std::int64_t{dx} * dx - std::int64_t{dz} * dz) continue;
      records.push_back({.cell_key = static_cast<std::uint16_t>((z >> 8) * 256 + (x >> 8)),
                         .x_raw = x,
                         .z_raw = z,
                         .infect = static_cast<std::uint16_t>(point.infect ? 1 : 0)});
    }
  }
  return records;
}

InfectionRadialResult apply_infection_radial(const InfectionRadialInputs& inputs, const InfectionPoint& point) {
  InfectionRadialResult result = run(inputs, point);
  std::visit(qel_core::Overloaded{
                 [&](const InfectionRadialBlock& block) {
                   fmt::print(stderr, "Bomb infection radial blocked at ({}, {}, {}) (infect {}): {}\n", point.x_raw,
                              point.y_raw, point.z_raw, point.infect, block.text);
                 },
                 [&](const InfectionRadialOutcome& outcome) {
                   if (inputs.verbose_lines != nullptr) {
                     inputs.verbose_lines->push_back(fmt::format("Bomb infection radial: {}", outcome_text(outcome)));
                   }
                 },
             },
             result);
  return result;
}

}  // namespace qel_game::playing_hits
