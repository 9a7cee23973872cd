#pragma once

// Stand-ins for what the player craft's hits and death read of the rest of
// the world: the dying models' extents and the held bodies' own damage.

#include <map>
#include <string>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/player_craft/player_hit.hpp"

namespace testkit {

// The catalogued program of `class_id` in its initial style, with a resolved
// choice of the type's default list: Player Control (24), Dying bounce (25).
inline qel_game::entity_behavior::BehaviorContextRuntime audited_context(std::uint32_t class_id) {
  namespace eb = qel_game::entity_behavior;
  const auto* program = eb::audited_behavior_program(class_id);
  return *eb::BehaviorContextRuntime::named_audited(
      *program, 0, eb::RetailRuntimeValue<eb::BehaviorChoiceListSource>::known(eb::BehaviorChoiceListSource::type_default()),
      eb::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt), eb::RetailRuntimeValue<std::uint32_t>::known(0),
      program->initial_style);
}

// Every model of `extents` exists, with that extent word.
class FixedDyingModels final : public qel_game::player_hit::DyingModelSource {
 public:
  std::map<std::uint16_t, std::uint16_t> extents;
  std::optional<std::uint16_t> model_extent_word(std::uint16_t model) const override {
    const auto it = extents.find(model);
    if (it == extents.end()) return std::nullopt;
    return it->second;
  }
};

// Held bodies that are all ready, noting each hit handed to them.
class RecordingHoldBodies final : public qel_game::player_hit::HoldBodyHits {
 public:
  std::vector<std::uint32_t> hit_ids;
  bool ready = true;
  std::expected<bool, std::string> apply_hold_body_checked_damage(
      qel_game::entity::EntityManager&, std::uint32_t body_id, const qel_game::player_hit::DamageDeliveryRecord&,
      qel_game::player_hit::PlayerHitContext&) override {
    hit_ids.push_back(body_id);
    return true;
  }
  bool hold_body_hit_ready(const qel_game::entity::Entity&, std::uint32_t, std::uint32_t) const override {
    return ready;
  }
};

}  // namespace testkit
