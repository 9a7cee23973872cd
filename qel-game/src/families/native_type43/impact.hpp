#pragma once

// What a hit does to a type-43/35 actor's behaviour: the policy of its style
// for the hit's selector. Header only.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"
#include "qel_game/families/native_type43/native.hpp"

namespace qel_game::native_type43::impact {

namespace detail {

struct StyleHitWords {
  std::uint32_t frame_address = 0;
  std::array<std::uint32_t, 3> words{};
};

// The two class-7 styles reselect on every hit; the others take it as it comes.
inline constexpr std::uint32_t RESELECT = entity_behavior::RESELECT_BEHAVIOR_CALLBACK;
inline constexpr std::array<StyleHitWords, 5> STYLE_HIT_WORDS{{
    {ACQUIRING_FRAME, {RESELECT, RESELECT, RESELECT}},
    {PURSUING_FRAME, {RESELECT, RESELECT, RESELECT}},
    {0x4C7AE0, {0, 0, 0}},
    {NO_STYLE_FRAME, {0, 0, 0}},
    {0x4C7150, {0, 0, 0}},
}};

}  // namespace detail

// The policy of the active style (`style_present`, its `frame_address`) for
// hit selector `selector` (1: the first word, 2 and above: the second, 0: the
// third); none for a frame address these types do not know.
inline std::optional<entity_behavior::ImpactCallbackPolicy> callback_policy(bool style_present, std::uint32_t frame_address,
                                                                     std::uint8_t selector) {
  const std::uint32_t frame = style_present ? frame_address : NO_STYLE_FRAME;
  for (const detail::StyleHitWords& row : detail::STYLE_HIT_WORDS) {
    if (row.frame_address != frame) continue;
    const std::uint32_t word = row.words[selector == 1 ? 0 : selector >= 2 ? 1 : 2];
    return entity_behavior::ImpactCallbackPolicy::of(word == 0 ? std::nullopt : std::optional(word));
  }
  return std::nullopt;
}

}  // namespace qel_game::native_type43::impact
