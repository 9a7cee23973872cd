#pragma once

// What the readiness test for an outside change asks of the subsystems that
// are not scheduler families: the damage side's explosion-source profile and
// finished terminal hits, the power-up and quiet-flyer checks, the rolling
// boulder's finished split, the opening's live actor pose, and the entity
// words that only the gunner and weapon families read (the leading callback
// word, the type-13 allocation words). Until those subsystems answer, the
// shipped answers claim nothing: no entity uses a live pose, and no
// entity carries a leading callback word or the type-13 allocation words.
// The explosion-source profile and the finished terminal hit are the
// exploding death's own answers, a power-up's allocation its family's.

#include <cstdint>
#include <optional>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::specialized_actor_task_production {

class RadialReadinessServices {
 public:
  virtual ~RadialReadinessServices() = default;

  // The entity's explosion-source profile is the class-0 actor's.
  virtual bool class0_source(const entity::Entity& entity) const = 0;
  // The entity has finished its class-49 terminal hit.
  virtual bool finished_terminal_hit_authenticates(const entity::EntityManager& store,
                                                   std::uint32_t entity_id) const = 0;
  // A live, authentic power-up under the store's current lease.
  virtual bool power_up_allocation_authenticates(const entity::EntityManager& store, std::uint32_t entity_id) const = 0;
  // A native flyer's quiet death applies to the entity.
  virtual bool native_flyer_quiet_death_authenticates(const entity::EntityManager& store,
                                                      std::uint32_t entity_id) const = 0;
  // A rolling boulder whose split has finished.
  virtual bool rolling_boulder_finished_split_authenticates(const entity::EntityManager& store,
                                                            std::uint32_t entity_id) const = 0;
  // The opening's live actor pose is present on the entity.
  virtual bool intro2_uses_live_actor_pose(const entity::Entity& entity) const = 0;
  // The entity record's first optional 64-bit word.
  virtual std::optional<std::uint64_t> leading_callback_word(const entity::Entity& entity) const = 0;
  // A type-13 gunner's allocation words without its lease: the owner link
  // names the entity (or, without a link, the leading callback word holds 0)
  // and the five descriptor words hold 291.
  virtual bool type13_allocation_words_hold(const entity::Entity& entity) const = 0;
  // The mode word of the entity's limb-chain runtime (0 to 3; 3 without one).
  virtual std::uint32_t sub_h_mode_word(const entity::Entity& entity) const = 0;
};

class ShippedRadialReadinessServices final : public RadialReadinessServices {
 public:
  // The shipped families recognise their sources without the store.
  bool class0_source(const entity::Entity& entity) const override {
    static const entity::EntityManager NO_STORE;
    const auto profile = class49_death::source_profile(NO_STORE, entity);
    return profile && profile->kind == class49_death::SourceKind::Class0;
  }
  bool finished_terminal_hit_authenticates(const entity::EntityManager& store, std::uint32_t entity_id) const override {
    return class49_death::finished_terminal_hit_authenticates(store, entity_id);
  }
  bool power_up_allocation_authenticates(const entity::EntityManager& store, std::uint32_t entity_id) const override;
  bool native_flyer_quiet_death_authenticates(const entity::EntityManager&, std::uint32_t) const override {
    return false;
  }
  bool rolling_boulder_finished_split_authenticates(const entity::EntityManager& store,
                                                    std::uint32_t entity_id) const override;
  bool intro2_uses_live_actor_pose(const entity::Entity&) const override { return false; }
  std::optional<std::uint64_t> leading_callback_word(const entity::Entity&) const override { return std::nullopt; }
  bool type13_allocation_words_hold(const entity::Entity&) const override { return false; }
  std::uint32_t sub_h_mode_word(const entity::Entity&) const override { return 3; }
};

}  // namespace qel_game::specialized_actor_task_production
