#pragma once

// What the readiness test for an outside change asks of the subsystems that
// are not scheduler families: the damage side's explosion-source profile and
// finished terminal hits, the power-up and quiet-flyer checks, the rolling
// boulder's finished split, the opening film's hold on its actors, and the
// entity words that only the gunner and weapon families read (the leading
// callback word, the type-13 allocation words). The shipped answers are the
// families' own: the exploding death's profile and finished terminal hit, a
// power-up's and a quiet flyer's family checks, the gunner's own allocation
// check, and the spawn record an entity was built from as its leading word.

#include <cstdint>
#include <optional>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/spawn_record.hpp"

namespace qel_game::specialized_actor_task_production {

// How the opening film holds one of its actors: whether it draws the actor
// in its live pose, and the mode word of the actor's limb-chain runtime
// there (0 to 3; 3 for an actor built without one).
struct OpeningActorHold {
  bool live_pose = false;
  std::uint32_t sub_h_mode_word = 3;
  friend constexpr bool operator==(const OpeningActorHold&, const OpeningActorHold&) = default;
};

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
  // The opening film's hold on the entity: none for an actor of a level in
  // play. The film keeps its actors' pose records beside the store (the
  // opening's actor records), so an entity never carries one of its own.
  virtual std::optional<OpeningActorHold> opening_hold(const entity::Entity& entity) const = 0;
  // The entity record's first optional 64-bit word.
  virtual std::optional<std::uint64_t> leading_callback_word(const entity::Entity& entity) const = 0;
  // A type-13 gunner's allocation words without its lease: the owner link
  // names the entity (or, without a link, the leading callback word holds 0)
  // and the five descriptor words hold 291.
  virtual bool type13_allocation_words_hold(const entity::Entity& entity) const = 0;
};

class ShippedRadialReadinessServices final : public RadialReadinessServices {
 public:
  bool class0_source(const entity::Entity& entity) const override {
    return class49_death::shipped_class0_source(entity);
  }
  bool finished_terminal_hit_authenticates(const entity::EntityManager& store, std::uint32_t entity_id) const override {
    return class49_death::finished_terminal_hit_authenticates(store, entity_id);
  }
  bool power_up_allocation_authenticates(const entity::EntityManager& store, std::uint32_t entity_id) const override;
  bool native_flyer_quiet_death_authenticates(const entity::EntityManager& store,
                                              std::uint32_t entity_id) const override;
  bool rolling_boulder_finished_split_authenticates(const entity::EntityManager& store,
                                                    std::uint32_t entity_id) const override;
  std::optional<OpeningActorHold> opening_hold(const entity::Entity&) const override { return std::nullopt; }
  // The spawn record the entity was built from, when the level placed it.
  std::optional<std::uint64_t> leading_callback_word(const entity::Entity& entity) const override {
    return entity::spawn_record_of(entity);
  }
  // The gunner's own allocation check: its handle names it (or, without a
  // handle, its spawn record is the first) and its models are the gunner's.
  bool type13_allocation_words_hold(const entity::Entity& entity) const override;
};

}  // namespace qel_game::specialized_actor_task_production
