/*
 * Works on two stores that must agree: the entities, and `game.peer_bodies`, which maps a local
 * entity id to its network handle. Cleaning drops map entries without an entity, the live list
 * skips such entries itself, and advancing gathers the expired ids first and forgets them at the
 * end.
 */
#include "qel_game/network_play/peer_bodies.hpp"

#include <algorithm>
#include <vector>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/network/game.hpp"

namespace qel_game::network_play {

namespace {

// Caps the motion of one call, which also keeps velocity times step count within 32 bits. The
// timeout still counts the full elapsed time.
constexpr std::uint32_t MAX_MOTION_STEP_US = 125000;

// Keeps its capacity between calls on the same thread; the user must clear it before filling it.
std::vector<std::uint32_t>& scratch_ids() {
  static thread_local std::vector<std::uint32_t> ids;
  return ids;
}

}  // namespace

void clean_peer_bodies(network::game::NetworkGame& game, const entity::EntityManager& entities) {
  for (auto it = game.peer_bodies.begin(); it != game.peer_bodies.end();) {
    if (entities.find_entity(it->first) != nullptr) {
      ++it;
      continue;
    }
    game.handles.free(it->second);
    it = game.peer_bodies.erase(it);
  }
}

void send_live_list(network::game::NetworkGame& game, const entity::EntityManager& entities) {
  network::protocol::record::LiveList list;
  for (const auto& [id, handle] : game.peer_bodies) {
    const entity::Entity* e = entities.find_entity(id);
    if (e == nullptr) continue;
    // The bit counts when it is both known and set; an unknown state is not listed as alive.
    if ((e->state_flags.known_mask & LIVE_STATE_BIT) != 0 && (e->state_flags.value & LIVE_STATE_BIT) != 0) {
      list.handles.push_back(handle);
    }
  }
  std::ranges::sort(list.handles);
  game.send(list);
}

void advance_peer_bodies(network::game::NetworkGame& game, entity::EntityManager& entities, std::uint32_t elapsed) {
  std::vector<std::uint32_t>& expired = scratch_ids();
  expired.clear();
  // One step is 32 µs, and the shift by 15 below completes a division by 2^20. Velocity 256 over
  // 125000 µs: k = 3906, 999936 >> 15 = 30 raw units. Flooring makes velocity -256 give -31.
  const std::int32_t k = static_cast<std::int32_t>(std::min(elapsed, MAX_MOTION_STEP_US) >> 5);
  for (entity::Entity& e : entities.entities()) {
    if (!e.network_body) continue;
    entity::NetworkBody& body = *e.network_body;
    if (body.timeout_micros > elapsed) {
      body.timeout_micros -= elapsed;
    } else {
      body.timeout_micros = 0;
      expired.push_back(e.id);
    }
    // Carried or resting copies stay put, though their timeout has already counted down above.
    if (e.carrier_id || body.velocity_raw == std::array<std::int16_t, 3>{}) continue;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::int32_t step = qel_formats::fixed_math::floor_shr(std::int32_t{body.velocity_raw[i]} * k, 15);
      // The sum wraps at 16 bits, so 32767 plus 1 becomes -32768: the far edge of the world.
      body.position_raw[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(body.position_raw[i] + step));
      e.position.set(i, static_cast<float>(body.position_raw[i]) * (1.0f / 256.0f));
    }
  }
  // Done after the loop because the call takes the store that the loop is walking.
  for (const std::uint32_t id : expired) game.forget_peer_body(entities, id);
}

}  // namespace qel_game::network_play
