#include "qel_game/families/intro2_type57/impact.hpp"

#include <array>

namespace qel_game::intro2_type57::impact {

namespace {

using intro2_type10::impact::PolicyRow;
constexpr std::uint32_t R = entity_behavior::RESELECT_BEHAVIOR_CALLBACK;

constexpr std::array<PolicyRow, 6> ROWS = {{
    {0x4C7A50, {R, R, R}},
    {0x4C7A98, {R, R, R}},
    {0x4C7AE0, {0, 0, 0}},
    {0x4C7F60, {0, 0, 0}},
    {0x4C7FA8, {0, 0, 0}},
    {0x4C74F8, {0, 0, 0}},
}};

}  // namespace

std::optional<entity_behavior::ImpactCallbackPolicy> callback_policy(intro2_type10::impact::StyleState state,
                                                                     std::uint32_t frame_address, unsigned hit_slot) {
  return intro2_type10::impact::table_policy(ROWS, state, frame_address, hit_slot);
}

}  // namespace qel_game::intro2_type57::impact
