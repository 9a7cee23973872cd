#pragma once

// The damage some particles deliver without carrying it (attached blobs and
// flares have theirs fixed by their class's routine), the hit style a peer
// body sees, and the owner velocity an attached particle follows.

#include <array>
#include <cstdint>
#include <expected>

#include "qel_game/hits/damage.hpp"

namespace qel_game::world_fx {
struct DamageDeliveryRecord;
}

namespace qel_game::playing_hits {

// The packet a hit's delivery record carries.
damage::DamagePacket delivered_packet(const world_fx::DamageDeliveryRecord& record);

// An attached particle whose routine fixes no packet: it does no damage.
struct PacketAddress {
  std::uint32_t routine = 0;
  friend constexpr bool operator==(const PacketAddress&, const PacketAddress&) = default;
};

std::expected<damage::DamagePacket, PacketAddress> attached_damage_packet(std::uint32_t packet_va);
damage::DamagePacket flare_damage_packet(std::uint32_t target_type);

// 2 for the cleansing routine, 1 for the infecting one, 0 for every other class.
std::uint8_t particle_hit_style(std::uint8_t particle_class);
// The blob classes whose knock-back is eight times their packet's.
bool special_hit_class(std::uint8_t particle_class);

// An owner's velocity as raw words: × 256, rounded half away from zero,
// modulo 65536; 0 for a non-number.
std::array<std::uint16_t, 3> velocity_raw_words(const std::array<float, 3>& velocity);

}  // namespace qel_game::playing_hits
