#pragma once

// A network game and a level world for the tests and benchmarks of network
// play: a game over a session without peers (records stay in its game
// channel until taken), its slot table filled as the host's table would,
// and a native level world with the authored types, in which peer copies
// can be built.

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/network/game.hpp"
#include "qel_game/network_play/world_advance.hpp"
#include "qel_game/population/network_body.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/authored_test_world.hpp"
#include "testkit/doubles/family_services.hpp"
#include "testkit/doubles/datagram_bus.hpp"
#include "testkit/network_packet_writer.hpp"
#include "testkit/level_one_types.hpp"

namespace testkit::network_world {

namespace game = qel_game::network::game;
namespace entity = qel_game::entity;

// Player ids by slot: slot n is held by id 100 × n.
constexpr std::uint32_t id_of(std::uint8_t slot) { return 100u * slot; }

// The level word of the world both sides play.
inline constexpr std::uint16_t LEVEL_WORD = 17;

// A game whose local player holds `local_slot`, hosted by the player of
// `host_slot`, with the players of `occupied` slots in the table; the
// receive state has seen them.
inline std::unique_ptr<game::NetworkGame> network_game(std::uint8_t local_slot, std::uint8_t host_slot,
                                                       const std::vector<std::uint8_t>& occupied = {1, 2, 3},
                                                       qel_game::network::scoring::LineTables tables = {}) {
  game::NetSession session;
  session.local_id = id_of(local_slot);
  session.host_id = id_of(host_slot);
  auto g = game::NetworkGame::start(std::move(session), local_slot == host_slot, std::move(tables));
  g->slot_table.local_slot = local_slot;
  for (const std::uint8_t s : occupied) g->slot_table.slot(s) = id_of(s);
  g->header.slot = local_slot;
  g->game_channel.open(local_slot, g->header);
  g->record_names(nullptr, "local pilot", "LP");
  return g;
}

// A game frame of the player in `slot`, for `word`; `host_slot` is the
// header's own claim.
inline net::FrameWriter frame_from(std::uint8_t slot, std::uint32_t sequence = 1, std::uint16_t word = LEVEL_WORD,
                                   std::uint8_t host_slot = 0) {
  return net::FrameWriter::game_channel(slot, id_of(slot), sequence, word, slot, host_slot);
}

// A native level world with the authored types 0 to 129, over land with a bay.
struct LevelWorld {
  qel_formats::terrain::TerrainGrid terrain = entity::test_world::land_with_bay();
  qel_game::entity::FamilyServicesDouble families;
  qel_formats::world_random::WorldRandom random{5};
  std::uint8_t slots = 0;
  entity::EntityManager entities;
  entity::network_body::NetworkConstructionContext construction{&terrain, {random, slots}, 0, {}, &families};

  LevelWorld() {
    entity::WorldConstructionContext world;
    world.terrain = &terrain;
    world.families = &families;
    entity::ConstructionProvenance provenance;
    provenance.kind = entity::ProvenanceKind::Fresh;
    provenance.world_index = 1;
    entities = entity::EntityManager::from_level_with_type_metadata_and_provenance(
                   entity::test_world::level_of({}), entity::test_world::authored_types(130), world, provenance,
                   entity::TickWithWorldFx{0, {random, slots}}, nullptr)
                   .value();
    // The host's power-ups are built only for the first release's power-up type.
    entities.type_metadata[61] = testkit::metadata_from_entry(testkit::level_one_power_up_type());
  }
  LevelWorld(const LevelWorld&) = delete;
  LevelWorld& operator=(const LevelWorld&) = delete;

  game::ReceiveContext receive(std::uint16_t word = LEVEL_WORD) { return {entities, construction, word, true}; }
};

// What a networked world's frame is handed besides the store: world effects
// with their send list on, an empty cache, a burn scheduler and the removals.
struct FrameParts {
  qel_game::world_fx::WorldFx fx;
  qel_game::resource_cache::ResourceCache cache{{}};
  qel_game::static_damage::StaticDamageScheduler burns;
  std::vector<std::uint32_t> removed;

  FrameParts() { fx.set_network_sends(true); }
  qel_game::network_play::NetworkWorldFrame frame(entity::EntityManager& entities, std::uint32_t elapsed,
                                                  std::uint16_t level = LEVEL_WORD) {
    return {.entities = entities,
            .effects = fx,
            .cache = cache,
            .burns = burns,
            .shield = 0,
            .craft = {},
            .removed_ids = removed,
            .elapsed = elapsed,
            .run_clock = 100,
            .level = static_cast<std::int16_t>(level),
            .damage_option = 0};
  }
};

// The records of the game channel's open frame; the frame is closed.
inline std::vector<qel_game::network::protocol::GameRecord> sent_records(game::NetworkGame& g) {
  const auto frame = g.game_channel.take();
  g.game_channel.open(g.slot_table.local_slot, g.header);
  if (!frame) return {};
  return qel_game::network::protocol::read_records(*frame);
}

// A peer that records what the game sends it: the game's socket is on the
// bus, and every datagram it sends lands in `bus.sent`.
struct RecordingPeer {
  FakeClock clock;
  DatagramBus bus{clock};

  void attach(game::NetworkGame& g, std::uint16_t port = 47629) {
    namespace udp = qel_render::platform::udp_socket;
    g.session.socket = std::move(*bus.open(udp::loopback(port)));
    g.session.peers.push_back({"peer", clock.now(), udp::loopback(static_cast<std::uint16_t>(port + 1)), 999});
  }
  // The game frames sent so far, in order.
  std::vector<std::vector<std::uint8_t>> frames() const {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& s : bus.sent) {
      const auto p = qel_game::network::transport::Packet::decode(s.bytes);
      if (!p) continue;
      if (const auto* data = std::get_if<qel_game::network::transport::packet::Data>(&p->body)) {
        out.push_back(data->payload);
      }
    }
    return out;
  }
};

}  // namespace testkit::network_world
