#pragma once

// The Main Base's scheduler owner and its per-frame tick. The tick re-checks
// the base, runs the common frame prefix, advances the Main Base task and
// runs its callback: while the base dies progressively the callback plays the
// staged explosions of its model and finally makes it terminal (reported to
// the scheduler, from where the level abort begins); otherwise it raises the
// under-attack notification after hits. A terminal base runs the dormant graph.

#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/families/main_base_runtime/native.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/owners/main_base_owner.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::gameplay_notifications {
struct GameplayNotifications;
}

namespace qel_game::main_base_runtime::live {

using qel_game::MainBaseOwner;

inline constexpr std::uint32_t UNDER_ATTACK_NOTIFICATION = 200;
inline constexpr std::uint32_t PROTECTED_NOTIFICATION = 217;
inline constexpr std::uint32_t UNDER_ATTACK_TICKS = 250;
inline constexpr std::uint32_t DORMANT_PERIOD_MS = 9001;
inline constexpr std::uint32_t OWNER_DEFAULT_BITS = 0x82021000;
inline constexpr std::uint32_t MOTION_BITS = 0x88c0000;

// The owner of the store's entity `id`, or none when the entity is not a Main
// Base running one of its two graphs.
std::optional<MainBaseOwner> adopt(const entity::EntityManager& manager, std::uint32_t id);

// What the scheduler lends a tick.
struct MainBaseFrame {
  const resource_cache::ResourceCache* resources = nullptr;
  world_fx::WorldFx* effects = nullptr;  // with the world random generator
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  gameplay_notifications::GameplayNotifications* notifications = nullptr;
  std::uint32_t frame_micros = 0;
  std::uint32_t level_tick = 0;  // 20 ms ticks
  bool abort_under_way = false;
};

struct MainBaseTerminalReport {
  std::uint64_t allocation_identity = 0;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const MainBaseTerminalReport&, const MainBaseTerminalReport&) = default;
};

enum class MainBaseTickCode : std::uint8_t { Failure, NotDue, Ticked, Parked, NotAllocated };

struct MainBaseTick {
  std::optional<MainBaseTerminalReport> terminal;
  MainBaseTickCode code = MainBaseTickCode::NotAllocated;
  std::optional<MainBaseError> error;  // Failure
  std::uint32_t entity_id = 0;
  std::uint32_t elapsed_micros = 0;  // Ticked
  bool callbacks_active = false;     // Ticked: effective bit 17
  std::vector<std::uint64_t> explosion_records;
  std::optional<MainBaseOwner> owner;
  bool sound_bit = false;
};

MainBaseTick tick_main_base_owner(entity::EntityManager& manager, const MainBaseOwner& owner,
                                  const MainBaseFrame& frame);

// The Main Base callback of one frame.
std::expected<void, MainBaseError> run_callback(entity::EntityManager& manager, std::uint32_t id,
                                                actor_task_owner::ActorTaskId task_id, const MainBaseFrame& frame,
                                                std::uint32_t step_micros, bool ambient_sound, MainBaseTick& tick);

// The end-of-frame world step: the ambient sound, the ground snap, the surface timer.
std::expected<void, MainBaseError> finish_world(entity::EntityManager& manager, std::uint32_t id,
                                                const MainBaseFrame& frame, std::uint32_t step_micros,
                                                bool ambient_sound);

// Installs the dormant graph a terminal Main Base runs.
std::expected<void, MainBaseError> publish_dormant(entity::Entity& entity);

// The family's entry in the scheduler's family table.
class MainBaseFamily final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  std::optional<specialized_actor_task_production::SpecializedActorTaskOwner> adopt(
      const entity::EntityManager& store, const entity::Entity& entity) const override;
  bool manager_allocation_authenticates(const entity::EntityManager& store, const entity::Entity& entity) const override;
  bool carries_state(const entity::Entity& entity) const override;
  std::uint32_t state_bit() const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;
};

const MainBaseFamily& shipped_main_base_family();

}  // namespace qel_game::main_base_runtime::live
