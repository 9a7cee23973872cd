#include "qel_game/families/intro2_flyers/impact.hpp"

#include <array>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game::intro2_flyers::intro2_flyer_impact {

namespace {

using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorContextRuntime;

constexpr std::uint32_t MODEL_SWITCH_FIRST = 0x43F780;
constexpr std::uint32_t MODEL_SWITCH_SECOND = 0x43F7C0;
constexpr std::uint32_t PEER_CRAFT_DYING_CLASS = 25;
constexpr std::uint32_t R = RESELECTING_HIT_CALLBACK;

// One row per style: the hit callback of columns 0, 1 and 2 (0: none).
struct PolicyRow {
  std::uint32_t identity;
  std::array<std::uint32_t, 3> cells;
};
constexpr PolicyRow POLICY_ROWS[] = {
    {0x4C7A50, {R, R, R}}, {0x4C7A98, {R, R, R}}, {0x4C7930, {R, R, R}}, {0x4C7E88, {R, R, R}}, {0x4C7DF8, {R, R, R}},
    {0x4C7E40, {R, R, R}}, {0x4C79C0, {R, R, R}}, {0x4C7618, {0, R, R}}, {0x4C7660, {0, R, R}}, {0x4C7ED0, {0, 0, 0}},
    {0x4C7F18, {0, 0, 0}}, {0x4C7420, {0, 0, 0}}, {0x4C7150, {0, 0, 0}},
};

constexpr std::string_view CLOSED_TABLE =
    "internal error: entered unreachable code: the authenticated executable table is closed";

}  // namespace

FlyerHitPolicy callback_policy(bool style_missing, std::uint32_t identity, std::uint8_t column) {
  if (column > 2) qel_core::fatal_stop(CLOSED_TABLE);
  if (style_missing) return FlyerHitPolicy::Unknown;
  for (const PolicyRow& row : POLICY_ROWS) {
    if (row.identity != identity) continue;
    const std::uint32_t cell = row.cells[column];
    if (cell == 0) return FlyerHitPolicy::None;
    if (cell == RESELECTING_HIT_CALLBACK) return FlyerHitPolicy::Reselect;
    qel_core::fatal_stop(CLOSED_TABLE);
  }
  return FlyerHitPolicy::Unknown;
}

std::uint8_t policy_column(std::uint32_t class_routine) {
  if (class_routine == MODEL_SWITCH_FIRST) return 1;
  if (class_routine == MODEL_SWITCH_SECOND) return 2;
  return 0;
}

std::expected<void, std::string_view> publish_peer_craft_dying(entity::Entity& copy, bool craft_alternate_present,
                                                               std::uint32_t class_id) {
  if (class_id != PEER_CRAFT_DYING_CLASS || !craft_alternate_present) return std::unexpected("the craft's alternate");
  const auto* known = copy.behavior_context.known_value();
  if (known == nullptr || !known->has_value()) return std::unexpected("the copy's style");
  const BehaviorContextRuntime& current = **known;
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(PEER_CRAFT_DYING_CLASS);
  if (program == nullptr) return std::unexpected("class 25");
  const entity_behavior::BehaviorProgram* again = entity_behavior::audited_behavior_program(program->class_id);
  if (again != program) return std::unexpected("class 25 on the copy");
  const std::optional<BehaviorContextRuntime> dying = BehaviorContextRuntime::named_audited(
      *program, program->initial_style_table_index_raw, current.choice_list_source, current.target_handle_at_0x08,
      current.auxiliary_word_at_0x0c, program->initial_style);
  if (!dying) return std::unexpected("class 25 on the copy");
  copy.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(*dying);
  for (const ActorTaskSlot slot : {ActorTaskSlot::Tertiary, ActorTaskSlot::Secondary, ActorTaskSlot::Primary}) {
    copy.actor_tasks.clear_slot_with_retirement(slot);
  }
  return {};
}

}  // namespace qel_game::intro2_flyers::intro2_flyer_impact
