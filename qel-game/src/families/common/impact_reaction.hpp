#pragma once

// A hit knocks an actor back: its velocity gains an impulse along the hit's
// direction, scaled down by the actor's mass, and its attitude is shaken by a
// small random turn about each axis. The routine works on a snapshot of the
// body that the caller takes from the entity and writes back afterwards, so
// the particle hits of every family, the main loop and the opening scene share
// it. It draws three states from the world random generator per applied
// reaction, and none otherwise.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::impact_reaction {

// Bits of `ImpactReactionBody::flags` (the entity's state word's bits).
inline constexpr std::uint32_t IMPACT_REACTS_BIT = 1u << 26;
inline constexpr std::uint32_t IMPACT_SUPPRESSED_BIT = 1u << 27;
inline constexpr std::uint32_t IMPACT_PEER_OWNED_BIT = 1u << 31;

// The snapshot of a body that the knock-back changes in place.
struct ImpactReactionBody {
  std::uint32_t flags = 0;                     // bit 26 reacts, bit 27 suppressed, bit 31 owned by a network peer
  std::uint16_t mass = 0;                      // impact mass of the entity's record
  std::array<std::int16_t, 3> velocity_raw{};  // 1/256 world unit per tick
  std::uint16_t heading = 0;                   // angle words: 65536 units per turn
  std::uint16_t pitch = 0;
  std::uint16_t roll = 0;

  friend constexpr bool operator==(const ImpactReactionBody&, const ImpactReactionBody&) = default;
};

// The record a peer-owned body's knock-back asks the network to send.
struct ImpactReactionNetworkRequest {
  std::uint32_t request_class = 1;
  std::uint32_t request_kind = 10;
  std::uint32_t entity_handle = 0;

  friend constexpr bool operator==(const ImpactReactionNetworkRequest&, const ImpactReactionNetworkRequest&) = default;
};

struct AppliedImpactReaction {
  std::optional<ImpactReactionNetworkRequest> network_request{};
  std::int32_t scale_raw = 0;  // the gain
  std::array<std::int16_t, 3> linear_delta_xyz_raw{};
  // Upper halves of the three random states drawn, in the order heading, roll, pitch.
  std::array<std::uint16_t, 3> random_samples_heading_roll_pitch_low16{};
  // The turns added, in the order heading, pitch, roll.
  std::array<std::int16_t, 3> angular_delta_heading_pitch_roll_raw{};

  friend constexpr bool operator==(const AppliedImpactReaction&, const AppliedImpactReaction&) = default;
};

enum class ImpactReactionSuppression : std::uint8_t { EnableBitClear, SuppressionBitSet };

struct SuppressedImpactReaction {
  ImpactReactionSuppression reason = ImpactReactionSuppression::EnableBitClear;

  friend constexpr bool operator==(const SuppressedImpactReaction&, const SuppressedImpactReaction&) = default;
};

using ImpactReactionOutcome = std::variant<AppliedImpactReaction, SuppressedImpactReaction>;

// The one failure: a body without impact mass cannot be knocked back.
struct ZeroImpactMass {
  friend constexpr bool operator==(const ZeroImpactMass&, const ZeroImpactMass&) = default;
};
inline constexpr std::string_view ZERO_IMPACT_MASS_TEXT = "zero impact mass";

// Packs a velocity into the direction word: x in bits 0-15, y in 16-31, z in 32-47.
constexpr std::uint64_t pack_impact_direction(const std::array<std::int16_t, 3>& v) {
  return std::uint64_t{static_cast<std::uint16_t>(v[0])} | (std::uint64_t{static_cast<std::uint16_t>(v[1])} << 16) |
         (std::uint64_t{static_cast<std::uint16_t>(v[2])} << 32);
}

// The knock-back of a hit of `strength` along `direction` (packed as above).
// Changes `body` and advances `fx.random` only when it applies.
std::expected<ImpactReactionOutcome, ZeroImpactMass> apply_impact_reaction(ImpactReactionBody& body,
                                                                           std::uint32_t entity_id,
                                                                           std::int32_t strength,
                                                                           std::uint64_t direction,
                                                                           world_fx::WorldFx& fx);

// The opening scene's meteor infection carries no knock-back amount: the same
// reaction with the strength fixed at 0 (no velocity change, each angle turns
// by exactly -1024, three random draws all the same).
std::expected<ImpactReactionOutcome, ZeroImpactMass> apply_zero_strength_impact_reaction(ImpactReactionBody& body,
                                                                                         std::uint32_t entity_id,
                                                                                         std::uint64_t direction,
                                                                                         world_fx::WorldFx& fx);

}  // namespace qel_game::impact_reaction
