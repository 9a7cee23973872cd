#pragma once

// What a hit does to a flyer's behaviour: the callback policy, one row per
// behaviour style a flyer may fly, says whether a particle's hit makes the
// flyer choose its behaviour again (column 1 for the first model-switch
// particle, 2 for the second, 0 for every other); and the dying of a peer's
// craft copy, which takes the "Dying bounce" behaviour with no tasks.

#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/intro2_flyers/records.hpp"

namespace qel_game::intro2_flyers::intro2_flyer_impact {

// The policy's answers: no callback, the reselecting hit callback, or a
// style the table does not know (also a missing style record).
enum class FlyerHitPolicy : std::uint8_t { None = 0, Reselect = 1, Unknown = 4 };

// The hit callback that makes a flyer reselect its behaviour.
inline constexpr std::uint32_t RESELECTING_HIT_CALLBACK = 0x40C690;

// `style_missing`: the context's style record is missing. A column other
// than 0 to 2, or a cell naming another routine, stops the program: the
// table is closed.
FlyerHitPolicy callback_policy(bool style_missing, std::uint32_t callback_identity, std::uint8_t column);
// The column of a particle's class routine: 1 and 2 for the two
// model-switch particles, 0 for every other.
std::uint8_t policy_column(std::uint32_t class_routine);

// Why a flyer hit was refused.
struct NativeFlyerImpactBlock {
  struct Runtime {
    std::string_view text;
    friend constexpr bool operator==(const Runtime&, const Runtime&) = default;
  };
  struct Behavior {
    Intro2FlyerRuntimeBlock block;
    friend constexpr bool operator==(const Behavior&, const Behavior&) = default;
  };
  std::variant<Runtime, Behavior> value;
  friend constexpr bool operator==(const NativeFlyerImpactBlock&, const NativeFlyerImpactBlock&) = default;
};

// A peer's craft copy dies: the class must be 25 ("Dying bounce") with the
// craft's alternate present; its context becomes the class's, named again
// from the copy's own words, and its three tasks are retired. Every refusal
// comes before the copy changes; its text names what was missing.
std::expected<void, std::string_view> publish_peer_craft_dying(entity::Entity& copy, bool craft_alternate_present,
                                                               std::uint32_t class_id);

}  // namespace qel_game::intro2_flyers::intro2_flyer_impact
