/*
 * Turns recorded terrain changes into network records. Burn program starts go out first, then the
 * cell journal, whose entries are packed into one word by cell_record_word and sent as facts by
 * the host or as requests by another peer. Both sources are emptied by being taken, so a change is
 * sent once.
 */
#include "qel_game/network_play/cell_changes.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "qel_core/verbose.hpp"
#include "qel_game/network/game.hpp"
#include "qel_game/world_fx/static_damage.hpp"

namespace qel_game::network_play {

namespace {

namespace record = network::protocol::record;

constexpr std::uint8_t BURN_LIST = 0;
constexpr std::uint8_t FLAG_LIST = 1;
constexpr std::uint8_t OBJECT_OPERATION = 4;

}  // namespace

std::uint32_t cell_record_word(const resource_cache::NetworkCellChange& change, bool host) {
  // The low 16 bits hold the cell, first coordinate lowest: {0x12, 0x34} becomes 0x3412.
  const std::uint32_t cell = std::uint32_t{change.cell[0]} | std::uint32_t{change.cell[1]} << 8;
  if (host) return cell | std::uint32_t{change.flags} << 16 | std::uint32_t{change.attribute} << 24;
  // A request carries an operation in bits 16 to 23: burn list 1 for value 0, else 0; flag list 3
  // for value 0, else 2. Other lists send 4 with the attribute on top.
  std::uint32_t operation = OBJECT_OPERATION;
  std::uint32_t object = change.attribute;
  if (change.list == BURN_LIST) {
    operation = change.value == 0 ? 1 : 0;
    object = 0;
  } else if (change.list == FLAG_LIST) {
    operation = change.value == 0 ? 3 : 2;
    object = 0;
  }
  return cell | operation << 16 | object << 24;
}

void send_cell_changes(network::game::NetworkGame& game, resource_cache::ResourceCache& cache,
                       static_damage::StaticDamageScheduler& burns) {
  for (const std::uint16_t cell : burns.take_network_starts()) {
    if (qel_core::verbose()) {
      fmt::print(stderr, "Network: static program at [{}, {}] sent\n", cell & 0xFF, cell >> 8);
    }
    game.send(record::StaticDestroyed{cell});
  }
  if (!cache.network_cell_journal) return;
  // Leaves an empty journal in place rather than none, so recording stays switched on.
  std::vector<resource_cache::NetworkCellChange> journal = std::exchange(*cache.network_cell_journal, {});
  const bool host = game.is_host();
  for (const resource_cache::NetworkCellChange& change : journal) {
    const std::uint32_t word = cell_record_word(change, host);
    if (qel_core::verbose()) {
      fmt::print(stderr,
                 "Network: cell change NetworkCellChange {{ list: {}, cell: [{}, {}], value: {}, flags: {}, attribute: "
                 "{} }} sent as {}({:#x})\n",
                 change.list, change.cell[0], change.cell[1], change.value, change.flags, change.attribute,
                 host ? "Cell" : "CellRequest", word);
    }
    if (host) {
      game.send(record::Cell{word});
    } else {
      game.send(record::CellRequest{word});
    }
  }
}

}  // namespace qel_game::network_play
