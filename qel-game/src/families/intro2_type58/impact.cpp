#include "qel_game/families/intro2_type58/impact.hpp"

#include <array>

namespace qel_game::intro2_type58::impact {

namespace {

using intro2_type16::impact::PolicyRow;

constexpr std::uint32_t R = entity_behavior::RESELECT_BEHAVIOR_CALLBACK;
constexpr std::array<PolicyRow, 9> ROWS = {{
    {0x4C7738, {R, R, R}}, {0x4C7B28, {R, R, R}}, {0x4C7B70, {R, R, R}}, {0x4C7A50, {R, R, R}},
    {0x4C7A98, {R, R, R}}, {0x4C7AE0, {0, 0, 0}}, {0x4C7ED0, {0, 0, 0}}, {0x4C7F18, {0, 0, 0}},
    {0x4C74F8, {0, 0, 0}},
}};
constexpr std::array<std::uint32_t, 1> KNOWN = {R};

}  // namespace

std::optional<ImpactCallbackPolicy> callback_policy(StyleState state, std::uint32_t frame_address, unsigned hit_slot) {
  return intro2_type16::impact::table_policy(ROWS, KNOWN, state, frame_address, hit_slot);
}

}  // namespace qel_game::intro2_type58::impact
