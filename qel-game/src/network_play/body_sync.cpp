/*
 * Gives the entities that this player runs network handles and sends their state to the other
 * players at a rate that depends on their motion. Registration brings game.local_bodies in line
 * with the entity list and announces removals; syncing then walks that map, counts down each
 * body's timer and sends a record when it runs out. Both work on the same map entries, so an
 * entity is first sent once registration has given it a handle.
 */
#include "qel_game/network_play/body_sync.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/network/game.hpp"
#include "qel_game/network_play/peer_bodies.hpp"
#include "qel_game/population/network_body.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::network_play {

namespace {

namespace record = network::protocol::record;
namespace sync_flag = entity::network_body::sync_flag;
namespace body_flag = network::protocol::body_flag;
namespace fm = qel_formats::fixed_math;

constexpr std::uint32_t MOVING_BIT = 0x80;
constexpr std::uint32_t RESTING_BIT = 0x8000000;
constexpr std::uint32_t HEADING_FORM_BIT = 0x10;
constexpr std::uint32_t PLAYER_STATE_BIT = 0x8000;
// Covers PLAYER_STATE_BIT as well, so a player state that is set goes out with the masked word.
constexpr std::uint16_t SENT_STATE_BITS = 0xE840;
constexpr std::uint32_t FAST_PERIOD_US = 35000;
constexpr std::uint32_t NORMAL_PERIOD_US = 70000;
constexpr std::uint32_t REST_PERIOD_US = 1000000;
constexpr std::uint32_t FAST_CAPABILITY = 1u << 0;

// Shifting by 19 keeps the top 13 bits, so results run from -4096 to 4095 and fit the word;
// 0x10000000 becomes 512.
std::uint16_t basis_word(std::int32_t component) {
  return static_cast<std::uint16_t>(fm::saturating_cast<std::int16_t>(static_cast<double>(fm::floor_shr(component, 19))));
}

// Each call advances the effects' own generator, so the number and order of calls affect its later
// draws.
std::uint32_t draw(world_fx::WorldFx& effects) { return effects.random.next() >> 16; }

// The scratch order of the due syncs, kept between frames: each body's handle
// index in the high half and its id in the low half, so that sorting the words
// orders the bodies by handle index and, within one index, by id (the order
// the bodies are kept in).
std::vector<std::uint64_t>& sync_order() {
  // The caller clears the vector, which keeps its capacity and spares an allocation each frame.
  static thread_local std::vector<std::uint64_t> order;
  return order;
}

}  // namespace

CraftSyncValues craft_sync_values(const CraftReadings& craft, std::int32_t shield) {
  CraftSyncValues v;
  // Converting NaN or an out-of-range float to an integer is undefined, so NaN becomes 0 and 40000
  // becomes 32767 before the cast.
  const float first = std::isnan(craft.first) ? 0.0f : std::clamp(craft.first, -32768.0f, 32767.0f);
  v.model_variables[0] = static_cast<std::uint16_t>(static_cast<std::int16_t>(first));
  // The bits are sent unchanged, low word first: 0x3F800000 goes out as 0x0000, then 0x3F80.
  const auto second = std::bit_cast<std::uint32_t>(craft.second);
  v.model_variables[1] = static_cast<std::uint16_t>(second);
  v.model_variables[2] = static_cast<std::uint16_t>(second >> 16);
  v.model_variables[3] = static_cast<std::uint16_t>(craft.third);
  const auto fourth = std::bit_cast<std::uint32_t>(craft.fourth);
  v.model_variables[4] = static_cast<std::uint16_t>(fourth);
  v.model_variables[5] = static_cast<std::uint16_t>(fourth >> 16);
  // Without the check a shield of -1 would go out as 4294967295.
  v.shield = shield < 0 ? 0u : static_cast<std::uint32_t>(shield);
  return v;
}

void register_local_bodies(network::game::NetworkGame& game, entity::EntityManager& entities) {
  for (auto it = game.local_bodies.begin(); it != game.local_bodies.end();) {
    const entity::Entity* e = entities.find_entity(it->first);
    // A body stays registered while its entity exists and is not itself a network body; otherwise
    // its handle is given back and the others are told.
    if (e != nullptr && !e->network_body) {
      ++it;
      continue;
    }
    // Read before erase destroys the entry that holds it.
    const std::uint32_t handle = it->second.handle;
    it = game.local_bodies.erase(it);
    game.handles.free(handle);
    game.send(record::Removed{handle});
  }
  clean_peer_bodies(game, entities);
  const std::uint8_t slot = game.slot_table.local_slot;
  for (const entity::Entity& e : entities.entities()) {
    if (e.network_body || game.local_bodies.contains(e.id)) continue;
    const auto handle = game.handles.take(slot, e.id);
    if (!handle) continue;  // tried again next frame
    // Zero timers make the body due at the first sync with time elapsed, and the final true makes
    // that sync carry the type and capability.
    game.local_bodies.emplace(e.id, network::game::LocalBody{*handle, 0, 0, 0, true});
  }
}

void sync_local_bodies(network::game::NetworkGame& game, entity::EntityManager& entities, world_fx::WorldFx& effects,
                       const CraftSyncValues& craft, std::uint32_t elapsed) {
  std::vector<std::uint64_t>& order = sync_order();
  order.clear();
  for (const auto& [id, body] : game.local_bodies) {
    order.push_back(std::uint64_t{network::handles::index_of(body.handle)} << 32 | id);
  }
  // Sorting makes the order of sends and random draws independent of the map's own order.
  std::ranges::sort(order);
  for (const std::uint64_t key : order) {
    const auto id = static_cast<std::uint32_t>(key);
    network::game::LocalBody& body = game.local_bodies.find(id)->second;
    // The time is unsigned, so it stops at 0 instead of wrapping round.
    body.live_time = body.live_time > elapsed ? body.live_time - elapsed : 0;
    // A time equal to elapsed counts down to 0 and waits one more frame. From 70000 with frames of
    // 16000, four frames leave 6000 and the fifth sends; the overshoot is not carried over.
    if (body.resend_time >= elapsed) {
      body.resend_time -= elapsed;
      continue;
    }
    const entity::Entity* e = entities.find_entity(id);
    // The timer has not been set again yet, so the body stays due next frame.
    if (e == nullptr) continue;
    const std::uint32_t state = e->state_flags.value;
    const std::uint32_t known = e->state_flags.known_mask;
    // The slower rate adds a draw of 0 to 4095, giving 70000 to 74095, so that bodies registered
    // together drift apart. The fast rate draws nothing.
    const auto normal_period = [&] {
      return (e->capability_flags & FAST_CAPABILITY) != 0 ? FAST_PERIOD_US : NORMAL_PERIOD_US + (draw(effects) & 0xFFF);
    };
    std::uint32_t period = 0;
    // Both bits must be known before a body may count as resting; otherwise the event is raised
    // and the shorter period is used.
    if ((known & (MOVING_BIT | RESTING_BIT)) != (MOVING_BIT | RESTING_BIT)) {
      game.events.emplace_back(network::events::event::UnknownRestState{});
      period = normal_period();
    } else if ((state & RESTING_BIT) != 0 && (state & MOVING_BIT) == 0) {
      period = REST_PERIOD_US + draw(effects);
    } else {
      period = normal_period();
    }
    body.resend_time = period;
    ++body.syncs;

    const bool player = entities.player_id == e->id;
    entity::network_body::BodySync sync;
    sync.handle = body.handle;
    sync.resend = body.syncs;
    sync.flags = static_cast<std::uint16_t>(state & SENT_STATE_BITS);
    // While the player's state bit is not known, the local player's record sets it anyway; once
    // known, its real value stands.
    if ((known & PLAYER_STATE_BIT) == 0 && player) sync.flags |= PLAYER_STATE_BIT;
    sync.position = {raw_word(e->position[0]), raw_word(e->position[1]), raw_word(e->position[2])};
    sync.velocity = {raw_word(e->velocity[0]), raw_word(e->velocity[1]), raw_word(e->velocity[2])};
    sync.flags |= sync_flag::POSITION | sync_flag::VELOCITY;
    // A record carries its orientation either as angles or as a basis, never both, and the flag
    // tells the receiver which.
    if (((known & HEADING_FORM_BIT) != 0 && (state & HEADING_FORM_BIT) != 0) || e->physical_body_matrix != 0) {
      sync.heading = hover::heading_word_from_radians(e->heading);
      sync.pitch_roll = e->attitude;
      sync.flags |= sync_flag::ANGLES;
    } else {
      const hover::HoverBasis basis = e->body_basis.value_or(hover::HoverBasis{});
      for (std::size_t i = 0; i < 3; ++i) {
        sync.basis[0][i] = basis_word(basis.forward[i]);
        sync.basis[1][i] = basis_word(basis.lateral[i]);
      }
      sync.flags |= sync_flag::BASIS;
    }
    // Sent when due and cleared below, so ordinary resends leave out the type, capability and
    // payload.
    if (body.extras_due) {
      sync.flags |= sync_flag::CAPABILITY | body_flag::ENTITY_TYPE;
      // The local player's craft goes out under the peer type, as it is a peer's craft to everyone
      // else.
      sync.entity_type =
          e->entity_type == network::game::PLAYER_CRAFT_TYPE ? network::game::PEER_CRAFT_TYPE : e->entity_type.value();
      sync.capability = e->capability_flags;
      sync.payload = e->power_up_kind.value_or(0);
      if (sync.payload != 0) sync.flags |= sync_flag::PAYLOAD;
    }
    if (e->carrier_id) {
      // A carrier without a handle leaves the record unattached; the next sync looks it up again.
      if (const auto parent = game.handle_of(*e->carrier_id)) {
        sync.parent = *parent;
        sync.flags |= sync_flag::ATTACHED;
      }
    }
    if (player) {
      sync.model_variables.assign(craft.model_variables.begin(), craft.model_variables.end());
      sync.flags |= sync_flag::MODEL_VARIABLES;
      sync.shield = craft.shield;
      // A zero shield is marked by the missing flag.
      if (sync.shield != 0) sync.flags |= sync_flag::SHIELD;
    }
    body.extras_due = false;
    game.send(record::Body{std::move(sync)});
  }
}

}  // namespace qel_game::network_play
