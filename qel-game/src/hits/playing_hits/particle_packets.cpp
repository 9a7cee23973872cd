/*
 * Answers fixed questions about particles: which damage a packet address or a flare's target
 * stands for, which hit style a class has, and how a velocity looks in raw words. The functions
 * keep no state. The two class tests read the same descriptor table and treat a class without a
 * row as ordinary.
 */
#include "qel_game/hits/playing_hits/particle_packets.hpp"

#include <cmath>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/world_fx/combat_projectiles.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"

namespace qel_game::playing_hits {

namespace pd = particle_descriptors;

damage::DamagePacket delivered_packet(const world_fx::DamageDeliveryRecord& record) {
  world_fx::ParticleEntityImpact carrier;
  carrier.channel = record.channel;
  carrier.amount = record.amount;
  return carrier.packet();
}

std::expected<damage::DamagePacket, PacketAddress> attached_damage_packet(std::uint32_t packet_va) {
  switch (packet_va) {
    case 0x4CC048:
      return damage::DamagePacket{{2, 3}, {500, 6000}};
    case 0x4CC0F0:
      return damage::DamagePacket{{2, 6}, {1000, 1000}};
    case 0x4CC108:
      return damage::DamagePacket{{2, 6}, {2000, 2000}};
    default:
      // An unknown address goes back to the caller as the error value, so it can't be mistaken for
      // a packet of zero damage.
      return std::unexpected(PacketAddress{packet_va});
  }
}

damage::DamagePacket flare_damage_packet(std::uint32_t target_type) {
  // Target type 119 takes four times both amounts.
  if (target_type == 119) return {{2, 3}, {2000, 24000}};
  return {{2, 3}, {500, 6000}};
}

std::uint8_t particle_hit_style(std::uint8_t particle_class) {
  const pd::ParticleClass* row = pd::find_class(particle_class);
  if (row == nullptr) return 0;
  if (row->impact == 0x43F7C0) return 2;
  if (row->impact == 0x43F780) return 1;
  return 0;
}

bool special_hit_class(std::uint8_t particle_class) {
  const pd::ParticleClass* row = pd::find_class(particle_class);
  // The class number alone is not enough: its row must also have this mode, this impact routine
  // and the packet address paired with that class.
  if (row == nullptr || row->mode != 3 || row->impact != 0x442950) return false;
  return (particle_class == 85 && row->impact_data == 0x4CC048) ||
         (particle_class == 68 && row->impact_data == 0x4CC108) ||
         (particle_class == 52 && row->impact_data == 0x4CC0F0);
}

// The cast keeps the low 16 bits, so values wrap instead of clamping: -1.0 becomes -256 and then
// 0xFF00.
std::array<std::uint16_t, 3> velocity_raw_words(const std::array<float, 3>& velocity) {
  std::array<std::uint16_t, 3> words{};
  for (std::size_t i = 0; i < 3; ++i) {
    // The saturating helper gives 0 for a non-number.
    words[i] =
        static_cast<std::uint16_t>(static_cast<std::uint32_t>(qel_formats::fixed_math::raw_from_world(velocity[i])));
  }
  return words;
}

}  // namespace qel_game::playing_hits
