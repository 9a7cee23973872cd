#include "qel_game/hits/playing_hits/peer_body_steps.hpp"

#include "qel_game/families/common/model_switch_prefix.hpp"
#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"

namespace qel_game::playing_hits {

std::optional<TypeHitRecord> StorePeerBodySteps::type_record(std::uint32_t entity_type) const {
  if (entity_type >= store_.type_metadata.size()) return std::nullopt;
  const entity_collision_state::EntityTypeRuntimeMetadata& row = store_.type_metadata[entity_type];
  // A type without collision data keeps the blank row, its topology not known.
  if (!row.topology.is_known()) return std::nullopt;
  const std::optional<std::uint16_t>* sound = row.raw_word_at_0x90.known_value();
  if (sound == nullptr) return TypeHitRecord{};
  if (!*sound) return TypeHitRecord{AcceptedHitSound{}};
  return TypeHitRecord{AcceptedHitSound{.play = true, .sound_id = **sound}};
}

std::optional<PrefixResult> StorePeerBodySteps::model_switch_prefix(entity::Entity& body, std::uint8_t style) {
  // The body is the store's own: the switch finds it by its id.
  const auto cue = model_switch_prefix::apply_model_switch_particle_hit_prefix(store_, body.id, style);
  if (!cue) return std::nullopt;
  PrefixResult result;
  if (cue->tag == 1) result.sound = std::pair{cue->sound_id, cue->position_raw};
  return result;
}

void StorePeerBodySteps::mark_hit(entity::Entity& body, std::uint32_t tick) {
  body.hit_model_tag = 0;
  body.checked_hit.last_hit_tick = tick;
}

std::variant<std::string, std::optional<world_fx::PrimaryHitCapability>> StorePeerBodySteps::accepted_hit_follow_up(
    const entity::Entity& body) const {
  const auto follow_up = native_ground_actor::impact::state_model_follow_up(
      cache_, body, shared_actor_impact::accepted_hit_state_slot(body));
  if (const auto* missing = std::get_if<std::string_view>(&follow_up)) return std::string(*missing);
  return std::optional(std::get<world_fx::PrimaryHitCapability>(follow_up));
}

}  // namespace qel_game::playing_hits
