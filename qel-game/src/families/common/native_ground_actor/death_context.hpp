#pragma once

// What a tick lent for a ground actor's class-49 (exploding, standard)
// death. That death runs only in the static world of a playing level; every
// other context is refused with one fixed text, so a profile that reaches it
// without the static world ends its frame blocked instead of dying. The
// context only borrows and lives for one call.

#include <cstdint>
#include <expected>
#include <utility>
#include <variant>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/class49_terminal.hpp"
#include "qel_game/families/common/native_ground_actor/records.hpp"

namespace qel_game::native_ground_actor {

namespace death_context {
struct Unlent {
  const resource_cache::ResourceCache& resource_cache;
  world_fx::WorldFx& world_fx;
};
struct CaptureRoot {
  const resource_cache::ResourceCache& resource_cache;
  CaptureRootContext capture_root;
};
struct Custody {
  std::uint32_t wave_clock = 0;
  const resource_cache::ResourceCache& resource_cache;
  world_fx::WorldFx& world_fx;
  NativeGroundTaskCustody* task_custody = nullptr;
};
struct StaticWorld {
  static constexpr std::uint8_t OUTSIDE_PLAYING = 2;

  std::uint32_t wave_clock = 0;
  resource_cache::ResourceCache& resource_cache;
  world_fx::WorldFx& world_fx;
  // The two pass-through world references: the level's static damage and
  // the scheduler's family table.
  static_damage::StaticDamageScheduler& static_damage;
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  player::PlayerWorld* playing_world = nullptr;  // meaningful only inside the Playing static world
  std::uint64_t word = 0;                        // not read here
  std::uint8_t playing_marker = OUTSIDE_PLAYING;
  std::uint8_t playing_flag = 0;
  class49_terminal::Class49DeathServices& services = class49_terminal::shipped_class49_death_services();
  const class49_death::ExplosionSourceFamilies& explosion_sources = class49_death::shipped_explosion_source_families();
};
}  // namespace death_context

// The death's success: the terminal slot value (always empty) and the flag
// the standard death returned.
struct Class49TerminalDeath {
  NativeGroundTerminalSlot terminal_slot{};
  bool completed = false;
};

class NativeGroundDeathContext {
 public:
  using Value = std::variant<death_context::Unlent, death_context::CaptureRoot, death_context::Custody,
                             death_context::StaticWorld>;

  explicit NativeGroundDeathContext(Value value) : value_(std::move(value)) {}

  std::uint32_t discriminant() const { return static_cast<std::uint32_t>(value_.index()); }
  const Value& value() const { return value_; }

  // The class-49 standard death of the actor `entity_id`, or its block: the
  // static-world text for any context but `StaticWorld` (nothing looked at,
  // nothing changed), `Terminal` when the standard death fails.
  std::expected<Class49TerminalDeath, Intro2CommonDyingBlock> run_class49_terminal(entity::EntityManager& manager,
                                                                                   std::uint32_t entity_id) const;

 private:
  Value value_;
};

inline constexpr std::string_view CLASS49_WITHOUT_STATIC_WORLD = "class1/49/63 terminal without its static world";

}  // namespace qel_game::native_ground_actor
