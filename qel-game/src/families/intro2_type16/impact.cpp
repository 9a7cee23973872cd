#include "qel_game/families/intro2_type16/impact.hpp"

#include <algorithm>
#include <string_view>

#include "qel_core/fatal.hpp"

namespace qel_game::intro2_type16::impact {

namespace {

constexpr std::uint32_t R = entity_behavior::RESELECT_BEHAVIOR_CALLBACK;
constexpr std::uint32_t C = entity_behavior::CAPTURE_PEOPLE_CLEANUP_CALLBACK;
constexpr std::string_view CLOSED_TABLE =
    "internal error: entered unreachable code: the authenticated executable table is closed";

constexpr std::array<PolicyRow, 16> ROWS = {{
    {0x4C7930, {R, R, R}}, {0x4C7E88, {R, R, R}}, {0x4C7A50, {R, R, R}}, {0x4C7A98, {R, R, R}},
    {0x4C7FF0, {R, R, R}}, {0x4C8038, {R, R, R}}, {0x4C8080, {C, 0, C}}, {0x4C80C8, {C, 0, C}},
    {0x4C8110, {C, 0, C}}, {0x4C8158, {C, 0, C}}, {0x4C7978, {0, 0, 0}}, {0x4C7AE0, {0, 0, 0}},
    {0x4C7ED0, {0, 0, 0}}, {0x4C7F18, {0, 0, 0}}, {0x4C74F8, {0, 0, 0}}, {0x4C7198, {0, 0, 0}},
}};
constexpr std::array<std::uint32_t, 2> KNOWN = {R, C};

}  // namespace

std::optional<ImpactCallbackPolicy> table_policy(std::span<const PolicyRow> rows, std::span<const std::uint32_t> known,
                                                 StyleState state, std::uint32_t frame_address, unsigned hit_slot) {
  if (hit_slot > 2) qel_core::fatal_stop(CLOSED_TABLE);
  const std::uint32_t frame = state == StyleState::Audited ? frame_address : FALLBACK_STYLE_FRAME;
  const auto row = std::ranges::find(rows, frame, &PolicyRow::frame_address);
  if (row == rows.end()) return std::nullopt;
  const std::uint32_t callback = row->callbacks[hit_slot];
  if (callback == 0) return ImpactCallbackPolicy::of(std::nullopt);
  if (std::ranges::find(known, callback) == known.end()) qel_core::fatal_stop(CLOSED_TABLE);
  return ImpactCallbackPolicy::of(callback);
}

std::optional<ImpactCallbackPolicy> callback_policy(StyleState state, std::uint32_t frame_address, unsigned hit_slot) {
  return table_policy(ROWS, KNOWN, state, frame_address, hit_slot);
}

}  // namespace qel_game::intro2_type16::impact
