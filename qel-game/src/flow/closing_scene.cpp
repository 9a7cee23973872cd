/*
 * Reads the closing scene's cues out of the level texts and applies the active ones to the live
 * entities on every frame. create fills the cue list once; present then walks it in text order,
 * switches behaviours and records in current_tag and cue_subject whom the camera follows.
 * camera_subject turns that record, or the attract camera's, into a position and velocity, so it
 * should run after present to see the same frame's cue.
 */
#include "qel_game/flow/closing_scene.hpp"

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"

namespace qel_game::closing_scene {

namespace {

namespace fm = qel_formats::fixed_math;

constexpr std::int32_t SWITCH_ON = 2;
constexpr std::int32_t SWITCH_OFF = 3;
constexpr std::int32_t FIRST_CUE_SUBJECT = 64;
constexpr std::uint32_t TICK_MS = 20;

// Both ends are inclusive: a cue from 200 to 400 ms is still active at exactly 400.
bool active_at(const Cue& cue, std::int64_t now) { return cue.start_ms <= now && (!cue.has_end || now <= cue.end_ms); }

}  // namespace

ClosingScene ClosingScene::create(std::span<const std::string> texts, const opening::IntroCameraController& camera) {
  ClosingScene scene;
  scene.camera = camera;
  for (std::size_t i = 1; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    if (text.starts_with('#')) break;
    if (text.empty()) continue;
    const auto fields = gameplay_notifications::section2_record_fields(text);
    if (fields.field7 < FIRST_CUE_SUBJECT) continue;
    scene.cues.push_back({fields.has_end, fields.end, fields.start, fields.field6, fields.field7});
  }
  return scene;
}

bool ClosingScene::present(entity::EntityManager& entities, std::uint32_t tick, CueActors& actors) {
  const std::int64_t now = std::int64_t{tick} * TICK_MS;
  bool ended = false;
  for (const Cue& cue : cues) {
    if (!active_at(cue, now)) continue;
    if (cue.subject == END_SUBJECT) {
      ended = true;
      continue;
    }
    const bool behaviour = cue.kind == SWITCH_ON || cue.kind == SWITCH_OFF;
    // With two camera cues active, each one finds the other's tag here and sets its own again, so
    // the later in the list wins on every frame.
    if (!behaviour && cue.subject == current_tag) continue;
    entity::Entity* target = nullptr;
    for (entity::Entity& e : entities.entities()) {
      const auto tag = actors.cue_tag(e);
      if (tag && *tag == cue.subject) {
        target = &e;
        break;
      }
    }
    // current_tag is left alone here, so a camera cue whose actor does not exist yet is tried
    // again next frame.
    if (target == nullptr) continue;
    if (behaviour) {
      const bool on = cue.kind == SWITCH_ON;
      actors.switch_owner(*target, on);
      auto& flags = target->state_flags;
      // The bit must be marked as known first, because the value is masked with known_mask below
      // and would otherwise lose it.
      flags.known_mask |= entity::state_bit::BEHAVIOR_ENABLE;
      flags.value =
          ((flags.value & ~entity::state_bit::BEHAVIOR_ENABLE) | (on ? entity::state_bit::BEHAVIOR_ENABLE : 0u)) &
          flags.known_mask;
    } else {
      current_tag = cue.subject;
      cue_subject = {1, target->id};
    }
  }
  return ended;
}

opening::IntroCameraSubject ClosingScene::camera_subject(const entity::EntityManager& entities) const {
  std::optional<std::uint32_t> id;
  if (attract_camera && attract_camera->subject_kind == 1) {
    id = attract_camera->subject_id;
  } else if (cue_subject.kind == 1) {
    id = cue_subject.entity_id;
  }
  const entity::Entity* e = id ? entities.find_entity(*id) : nullptr;
  // An attract camera whose entity is gone ends here too; there is no falling back to the cue's
  // subject.
  if (e == nullptr) return {};
  const std::uint64_t p = e->position_raw();
  const std::uint64_t v = e->velocity_raw();
  return {true,
          static_cast<std::uint16_t>(p),
          static_cast<std::uint16_t>(p >> 16),
          static_cast<std::uint16_t>(p >> 32),
          fm::wrap_cast<std::int16_t>(v),
          fm::wrap_cast<std::int16_t>(v >> 16),
          fm::wrap_cast<std::int16_t>(v >> 32)};
}

}  // namespace qel_game::closing_scene
