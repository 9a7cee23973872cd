#pragma once

// What a born type-58 actor carries of its own: besides what every walking
// family keeps (see the type-16 records), the descriptor words its
// constructor expected and the raw position its construction computed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "qel_game/families/intro2_type16/records.hpp"

namespace qel_game::intro2_type58 {

struct Intro2Type58Runtime {
  std::array<std::optional<std::uint64_t>, 4> descriptor_words{};
  std::optional<ActorLease> lease;
  std::uint32_t emitter_word = 20;
  std::uint16_t emitter_kind = 70;
  std::int32_t fire_cadence = 0;  // µs: the gun's next shot, as its aim counts it
  std::uint64_t spawn_seed = 0;
  intro2_type16::MoverBlock mover_block{};
  intro2_type16::WalkerSteering steering{};
  std::uint32_t entity_id = 0;
  std::uint16_t raw_x = 0;
  std::int16_t raw_y = 0;
  std::uint16_t raw_z = 0;
  friend constexpr bool operator==(const Intro2Type58Runtime&, const Intro2Type58Runtime&) = default;
};

// Why a type-58 check or birth refused: the codes 0 to 6 of the other two
// families, and 7 with a constructor text.
struct Intro2Type58Error {
  enum class Code : std::uint8_t {
    Identity,
    Metadata,
    AlreadyPublished,
    ComponentStorage,
    Prefix,
    NearbyEvidence,
    Selection,
    Constructor,
  };
  Code code = Code::Identity;
  std::string_view text{};  // Constructor
  std::uint16_t draw = 0;   // Selection
  static constexpr Intro2Type58Error of(Code code) { return {code}; }
  friend constexpr bool operator==(const Intro2Type58Error&, const Intro2Type58Error&) = default;
};
// `Metadata`, `Constructor("constructor terrain")`, `Selection { draw: 4660 }`.
std::string debug_text(const Intro2Type58Error& error);

}  // namespace qel_game::intro2_type58
