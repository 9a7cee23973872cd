#pragma once

// Why the possessed body could not be driven, or meet the static objects,
// this frame.

#include <cstdint>
#include <string>

namespace qel_game::possession {

// Why the possessed body could not be driven this frame.
struct PossessedBodyBlock {
  enum class Kind : std::uint8_t {
    BodyUnavailable,
    UnsupportedType,
    Components,
    BodyBasis,
    StateFlags,
    SubARuntime,
    Cargo,
    SubH,
    SubHCue,
    ActiveModel,
    StaticScan,
  };
  Kind kind = Kind::BodyUnavailable;
  std::uint32_t type = 0;  // UnsupportedType
  friend constexpr bool operator==(const PossessedBodyBlock&, const PossessedBodyBlock&) = default;
};
std::string debug_text(const PossessedBodyBlock& block);

}  // namespace qel_game::possession
