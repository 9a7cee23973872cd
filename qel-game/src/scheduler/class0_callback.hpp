#pragma once

// The class-0 callback: what a class-0 actor (a queen, a megablast carrier)
// asks of the scheduler while the pass lends it every owner. A radial damages
// the static objects and then the player and every live actor; a death runs
// the generic death of one actor. Each failure prints its line and answers
// with its own short text; the tick decides what to make of it.
//
// The static radial damage, the generic death and the live radial's damage
// services belong to other subsystems and are reached through
// `Class0CallbackServices`.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "qel_core/debug_form.hpp"
#include "qel_game/families/class0_actor/closing_sounds.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/pass.hpp"
#include "qel_game/scheduler/playing_radial.hpp"

namespace qel_game::specialized_actor_task_production {

// What a generic death is run with.
struct GenericDeathContext {
  entity::EntityManager& store;
  world_fx::WorldFx& world_fx;
  const resource_cache::ResourceCache& resource_cache;
  static_damage::StaticDamageScheduler& static_damage;
  const PassPlayerWorld& player_world;
  SpecializedActorTaskScheduler& scheduler;
  gameplay_notifications::GameplayNotifications& notifications;
  std::uint32_t tick = 0;
  // The same cache as `resource_cache`, writable, for the deaths that change
  // it (a dying portable radar withdraws its coverage); absent where the
  // caller may not change it, and those deaths refuse.
  resource_cache::ResourceCache* radar_cache = nullptr;
};

class Class0CallbackServices {
 public:
  virtual ~Class0CallbackServices() = default;
  // Radial damage on the static objects around `centre_raw`: the kind byte of
  // each hit, or the lookup error in its debug form.
  virtual std::expected<std::vector<std::uint8_t>, qel_core::DebugVerbatim> apply_static_radial_damage(
      world_fx::WorldFx& world_fx, static_damage::StaticDamageScheduler& static_damage,
      const resource_cache::ResourceCache& resource_cache, std::uint64_t centre_raw,
      const radial_damage::RadialDamageTemplate& parameters) = 0;
  // The damage services the radial's walk over the player and the live actors uses.
  virtual playing_radial::PlayingRadialServices& playing_radial() = 0;
  // The generic death of `entity_id`: its flag, or the block in its debug form.
  virtual std::expected<bool, qel_core::DebugVerbatim> run_generic_death(std::uint32_t entity_id,
                                                                         const GenericDeathContext& context) = 0;
  // The closing sounds a finished queen resolved this frame, for the world-left cue.
  virtual void closing_sounds(const queen::ClosingSounds& sounds) { (void)sounds; }
};

class PassClass0Callback final : public Class0Callback {
 public:
  PassClass0Callback(SpecializedActorTaskScheduler& scheduler, entity::EntityManager& store,
                     const ActorTaskPassInputs& inputs, gameplay_notifications::GameplayNotifications& notifications,
                     Class0CallbackServices& services, const SpecializedActorTaskFamilyTable& families)
      : scheduler_(&scheduler),
        store_(&store),
        inputs_(&inputs),
        notifications_(&notifications),
        services_(&services),
        families_(&families) {}

  std::expected<void, std::string_view> radial(const Class0RadialRequest& request) override;
  std::expected<void, std::string_view> death(const Class0DeathRequest& request) override;

  // Whether a request changed the terrain: a static hit of kind 2 or 5, or a
  // generic death that says so.
  bool terrain_changed() const { return terrain_changed_; }

  // Hands a finished queen's closing sounds on to the world that runs the pass.
  void closing_sounds(const queen::ClosingSounds& sounds) { services_->closing_sounds(sounds); }

 private:
  SpecializedActorTaskScheduler* scheduler_;
  entity::EntityManager* store_;
  const ActorTaskPassInputs* inputs_;
  gameplay_notifications::GameplayNotifications* notifications_;
  Class0CallbackServices* services_;
  const SpecializedActorTaskFamilyTable* families_;
  bool terrain_changed_ = false;
};

}  // namespace qel_game::specialized_actor_task_production
