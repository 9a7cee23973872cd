#pragma once

// What the received frames, the scoring and the networked world itself hand
// the game code to act on: the network game's list of events, applied once
// per gameplay frame in list order and then cleared. Events that arrive in
// the menus, where no world exists, are cleared unapplied by the first
// gameplay frame.

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace qel_game::network::events {

namespace event {
struct PeerSound {
  std::uint16_t sound = 0;  // the record word's bits 0-7
  std::array<std::uint16_t, 3> position{};  // each a byte of the word shifted left by 8
  std::uint32_t gain = 0x10000;  // 16.16
  std::uint32_t rate = 0x10000;
  friend bool operator==(const PeerSound&, const PeerSound&) = default;
};
struct PeerParticle {
  std::array<std::uint8_t, 20> bytes{};
  friend bool operator==(const PeerParticle&, const PeerParticle&) = default;
};
struct PeerBurst {
  std::array<std::uint8_t, 12> bytes{};
  friend bool operator==(const PeerBurst&, const PeerBurst&) = default;
};
struct PeerDamage {
  std::uint8_t attacker_slot = 0;
  std::uint16_t amount = 0;
  std::uint16_t attacker_type = 0;
  std::uint32_t entity_id = 0;  // the damaged local body
  friend bool operator==(const PeerDamage&, const PeerDamage&) = default;
};
struct PeerImpact {
  std::uint32_t entity_id = 0;
  std::array<std::uint16_t, 6> deltas{};
  friend bool operator==(const PeerImpact&, const PeerImpact&) = default;
};
struct PeerTerrainRuns {
  bool from_host = false;
  std::vector<std::uint8_t> bytes;  // the whole terrain record
  friend bool operator==(const PeerTerrainRuns&, const PeerTerrainRuns&) = default;
};
struct PeerCell {
  std::uint32_t word = 0;
  bool from_host = false;
  friend bool operator==(const PeerCell&, const PeerCell&) = default;
};
struct PeerCellRequest {
  std::uint32_t word = 0;
  friend bool operator==(const PeerCellRequest&, const PeerCellRequest&) = default;
};
struct PeerStaticDestroyed {
  std::uint16_t cell = 0;
  friend bool operator==(const PeerStaticDestroyed&, const PeerStaticDestroyed&) = default;
};
// The carrier's handle entry as the receiver resolved it: both 0 when the
// handle matched no entry.
struct CarrierEntry {
  std::uint32_t in_use = 0;
  std::uint32_t entity_id = 0;
  friend bool operator==(const CarrierEntry&, const CarrierEntry&) = default;
};
struct PeerAttach {
  std::uint32_t entity_id = 0;
  std::uint32_t flags = 0;
  CarrierEntry carrier;
  friend bool operator==(const PeerAttach&, const PeerAttach&) = default;
};
struct PeerRelease {
  std::uint16_t x = 0;
  std::uint16_t z = 0;
  std::uint32_t entity_id = 0;
  CarrierEntry carrier;
  friend bool operator==(const PeerRelease&, const PeerRelease&) = default;
};
struct UnknownRecord {
  std::uint8_t kind = 0;
  friend bool operator==(const UnknownRecord&, const UnknownRecord&) = default;
};
struct UnknownRestState {
  friend bool operator==(const UnknownRestState&, const UnknownRestState&) = default;
};
struct UnresolvedAttachmentCopy {
  friend bool operator==(const UnresolvedAttachmentCopy&, const UnresolvedAttachmentCopy&) = default;
};
struct PeerCopyFailed {
  std::uint32_t entity_type = 0;
  std::string text;
  friend bool operator==(const PeerCopyFailed&, const PeerCopyFailed&) = default;
};
struct HeldText {
  std::string text;
  friend bool operator==(const HeldText&, const HeldText&) = default;
};
struct WinnerFlash {
  friend bool operator==(const WinnerFlash&, const WinnerFlash&) = default;
};
struct SessionEnded {
  friend bool operator==(const SessionEnded&, const SessionEnded&) = default;
};
struct PowerUpRemoved {
  std::uint32_t entity_id = 0;
  friend bool operator==(const PowerUpRemoved&, const PowerUpRemoved&) = default;
};
}  // namespace event

// By tag 0 to 18, in that order.
using NetworkEvent =
    std::variant<event::PeerSound, event::PeerParticle, event::PeerBurst, event::PeerDamage, event::PeerImpact,
                 event::PeerTerrainRuns, event::PeerCell, event::PeerCellRequest, event::PeerStaticDestroyed,
                 event::PeerAttach, event::PeerRelease, event::UnknownRecord, event::UnknownRestState,
                 event::UnresolvedAttachmentCopy, event::PeerCopyFailed, event::HeldText, event::WinnerFlash,
                 event::SessionEnded, event::PowerUpRemoved>;

}  // namespace qel_game::network::events
