#pragma once

// What the type-57 actor carries of its own once born: the type-10 family's
// runtime record without guard anchor or slot, its Sub-G state, search
// record and callback words.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/families/intro2_type10/records.hpp"

namespace qel_game::intro2_type57 {

// The type-57 runtime record: the type-10 record without guard anchor or slot.
struct Intro2Type57Runtime {
  intro2_type10::Type10Origin origin;
  std::optional<intro2_type10::Type10Lease> lease;
  intro2_type10::Type10EmitterState emitter_state;
  std::uint32_t sub_d_word = 0;
  std::uint16_t sub_d_half = 0;
  intro2_type10::SubDFirstQuery mover_block;
  std::uint32_t entity_id = 0;
  intro2_type10::Type10KlWords kl_words;
  friend constexpr bool operator==(const Intro2Type57Runtime&, const Intro2Type57Runtime&) = default;
};

struct Intro2Type57Body {
  std::optional<Intro2Type57Runtime> runtime;
  std::optional<intro2_type10::Type10SubGState> sub_g;
  intro2_type10::Type10SearchRecord search;
  std::uint32_t callback_word = 0;
  std::array<std::uint32_t, 4> retail_words{};
  intro2_type10::Type10FlightState flight;
  friend constexpr bool operator==(const Intro2Type57Body&, const Intro2Type57Body&) = default;
};

}  // namespace qel_game::intro2_type57
