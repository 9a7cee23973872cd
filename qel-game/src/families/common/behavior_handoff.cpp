/*
 * Turns a style choice into a behaviour context by locating the catalogued style's record in the
 * program's table, and chains two such choices so that the second starts from the first one's
 * result.
 */
#include "qel_game/families/common/behavior_handoff.hpp"

namespace qel_game::behavior_handoff {

std::optional<BehaviorContextRuntime> derive_style_choice(const BehaviorProgram& program, std::uint8_t choice,
                                                          const BehaviorContextRuntime& current,
                                                          std::optional<std::uint32_t> target) {
  const entity_behavior::BehaviorStyle* style = entity_behavior::audited_behavior_style(program.class_id, choice);
  // The address check comes before the subtraction, which is unsigned and would wrap to a huge
  // offset for a style lying below the table.
  if (style == nullptr || style->frame_address < program.style_table_base_address) return std::nullopt;
  const std::uint32_t offset = style->frame_address - program.style_table_base_address;
  // Only an address at the start of a record gives an index; an offset of two records yields index
  // 2.
  if (offset % entity_behavior::STYLE_RECORD_BYTES != 0) return std::nullopt;
  auto handle = current.target_handle_at_0x08;
  if (target) handle = entity_behavior::RetailRuntimeValue<std::optional<std::uint32_t>>::known(*target);
  return BehaviorContextRuntime::named_audited(program, offset / entity_behavior::STYLE_RECORD_BYTES,
                                               current.choice_list_source, handle, current.auxiliary_word_at_0x0c,
                                               *style);
}

BehaviorHandoffDerivation derive_behavior_handoff(const BehaviorProgram& program, const BehaviorContextRuntime& current,
                                                  std::uint32_t target) {
  BehaviorHandoffDerivation d;
  d.targeted = derive_style_choice(program, 0, current, target);
  // No target is passed because the first context already carries its handle.
  if (d.targeted) d.pursuing = derive_style_choice(program, 1, *d.targeted, std::nullopt);
  return d;
}

}  // namespace qel_game::behavior_handoff
