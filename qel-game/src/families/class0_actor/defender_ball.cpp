/*
 * Moves the defender ball with its owner, turns it by the length of the step, and answers whether
 * a body can take a hold-body hit. The visit resolves the owner link and leaves the motion to
 * `ride_and_spin`. The readiness checks take a const store and change nothing, and the hit check
 * builds on the completed-owner check.
 */
#include "qel_game/families/class0_actor/defender_ball.hpp"

namespace qel_game::entity::class0_actor::live {

void ride_and_spin(Entity& e, const Entity* owner, std::uint32_t pitch_step, std::uint32_t roll_step) {
  if (owner != nullptr) {
    e.set_position_raw(owner->position_raw());
    e.velocity = {0.0f, 0.0f, 0.0f};
  }
  e.heading = hover::radians_from_heading_word(hover::heading_word_from_radians(e.heading));
  // Pitch is the low half of the attitude and roll the high half. Each is added in 16 bits, so
  // 0xFFF0 + 0x20 gives 0x0010 and no carry runs from pitch into roll.
  const auto pitch = static_cast<std::uint16_t>(static_cast<std::uint16_t>(e.attitude) + pitch_step);
  const auto roll = static_cast<std::uint16_t>(static_cast<std::uint16_t>(e.attitude >> 16) + roll_step);
  e.attitude = std::uint32_t{pitch} | std::uint32_t{roll} << 16;
}

Class0Result<void> defender_ball_visit(EntityManager& store, std::uint32_t id, std::uint32_t s) {
  Entity* e = store.find_entity(id);
  if (e == nullptr) return std::unexpected(allocation_error());
  // A link that was never set is an error, whereas a linked owner that is no longer found becomes
  // null and the ball spins where it is.
  if (e->owner_link.state == OwnerLink::NONE) return std::unexpected(Class0ActorError::runtime("Defender Ball owner +60"));
  const Entity* owner = e->owner_link.state == OwnerLink::LINKED ? store.find_entity(e->owner_link.owner_id) : nullptr;
  // A step of 16000 gives a pitch step of 125 and a roll step of 500 + 1000 = 1500.
  ride_and_spin(*e, owner, s / 128, s / 32 + s / 16);
  return {};
}

bool defender_ball_owner_completed(const EntityManager& store, std::uint32_t id) {
  return adopt(store, id).has_value() && !native_class0_has_pending_prefix(store, id);
}

bool hold_body_hit_ready(const EntityManager& store, std::uint32_t id, std::uint32_t expected_type,
                         std::uint32_t program_key) {
  // 1. to 3. A living local actor of the type, at rest.
  const Entity* e = store.find_entity(id);
  if (e == nullptr || e->entity_type != expected_type || !defender_ball_owner_completed(store, id)) return false;
  const RetailStateWord& s = e->state_flags;
  // Both bits must be known before their values count, so an unknown bit means not ready.
  if ((s.known_mask & 0x80004000u) != 0x80004000u || (s.value & 0x80004000u) != 0) return false;
  // 4. Its hit records.
  const auto* modifier = e->checked_hit.damage_modifier.known_value();
  // The pointer tells whether the value is known, and the value itself must then be empty: a known
  // sound or modifier also means not ready.
  const auto* sound = e->checked_hit.generic_hit_sound.known_value();
  const auto* context = e->behavior_context.known_value();
  if (e->health_state.is_unresolved() || e->shield_state.is_unresolved() || !e->damage_profile ||
      modifier == nullptr || *modifier || sound == nullptr || *sound || e->checked_hit.sound_attachment_state != 0 ||
      context == nullptr || !*context) {
    return false;
  }
  // 5. Its program, on the program's first style.
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(program_key);
  if (program == nullptr) return false;
  const auto* style = (*context)->active_style.audited();
  const std::uint32_t frame = style != nullptr ? style->frame_address : DEFAULT_STYLE_FRAME;
  return frame == program->initial_style.frame_address;
}

}  // namespace qel_game::entity::class0_actor::live
