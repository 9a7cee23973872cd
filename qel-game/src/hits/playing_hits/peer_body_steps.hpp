#pragma once

// The steps of a hit on a peer's body that read only the store and the
// loaded models: the type's record with its accepted-hit sound, the model
// switch of an infecting or curing particle, the hit's mark and tick, and the
// accepted hit's follow-up effect. Every other step is not built here: it
// answers as `NotApplicablePeerBodyRules` does.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/hits/playing_hits/peer_routes.hpp"

namespace qel_game::playing_hits {

class StorePeerBodySteps : public NotApplicablePeerBodyRules {
 public:
  StorePeerBodySteps(entity::EntityManager& store, const resource_cache::ResourceCache& cache)
      : store_(store), cache_(cache) {}

  // None when the store has no row for the type or only the blank row of a
  // type without collision data. The row's accepted-hit sound word: not
  // known, no descriptor; known absent, a sound that does not play; known, the
  // sound that plays.
  std::optional<TypeHitRecord> type_record(std::uint32_t entity_type) const override;
  // The infecting (style 1) or curing (style 2) model switch on the body, with
  // the cue its type plays; none when the switch gives nothing.
  std::optional<PrefixResult> model_switch_prefix(entity::Entity& body, std::uint8_t style) override;
  // The hit mark is cleared and the last-hit tick is `tick`.
  void mark_hit(entity::Entity& body, std::uint32_t tick) override;
  // The follow-up from the model of the body's state slot: the slot's model
  // ("accepted-hit model") and that model loaded ("accepted-hit model extent").
  std::variant<std::string, std::optional<world_fx::PrimaryHitCapability>> accepted_hit_follow_up(
      const entity::Entity& body) const override;

 private:
  entity::EntityManager& store_;
  const resource_cache::ResourceCache& cache_;
};

}  // namespace qel_game::playing_hits
