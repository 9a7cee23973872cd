#pragma once

// The first world's retail factory, which has no allocation of its own and
// no owner of its family: one scheduler owner visits its Working Factory task
// each frame for the under-attack notice, runs its production frame and
// applies a scientist's arrival queued in the owner.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "qel_game/families/factory_production/factory_activation_live.hpp"
#include "qel_game/families/intro2_type66/live.hpp"
#include "qel_game/scheduler/fresh_level_one_adoptions.hpp"
#include "qel_game/scheduler/owners/level_one_factory_arrival_owner.hpp"

namespace qel_game::specialized_actor_task_production {
class SpecializedActorTaskFamilyOperations;
}

namespace qel_game::factory_arrival_production {

namespace fal = factory_activation_live;

// What the Working Factory task's visit did about the last hit; the same
// answers as the owned factories' notice.
using WorkingFactoryNotificationOutcome = intro2_type66::UnderAttackNotification;

struct LevelOneFactoryTaskVisit {
  enum class Kind : std::uint8_t { WorkingFactory, LastHitUnresolved, Unavailable };
  Kind kind = Kind::Unavailable;
  // WorkingFactory only.
  WorkingFactoryNotificationOutcome notification = WorkingFactoryNotificationOutcome::NoAttackAndLatchCleared;
  friend constexpr bool operator==(const LevelOneFactoryTaskVisit&, const LevelOneFactoryTaskVisit&) = default;
};
// `WorkingFactory { notification: AlreadyLatched }`, `Unavailable`.
std::string debug_text(const LevelOneFactoryTaskVisit& visit);

// Why the owner let its factory go.
enum class LevelOneFactoryRelease : std::uint8_t { FactoryMissing = 0, NotLevelOneFactory = 1, NativelyOwned = 2 };

// A tick that kept its owner: the production frame's outcome (or what
// blocked it), the queued arrival's frame, the visit and the owner to keep.
struct LevelOneFactoryArrivalTicked {
  std::expected<fal::FactoryProductionFrameOutcome, fal::FactoryActivationLiveError> production;
  LevelOneFactoryArrivalFrame arrival;
  std::uint32_t factory_id = 0;
  LevelOneFactoryTaskVisit visit;
  LevelOneFactoryArrivalOwner owner;
};
struct LevelOneFactoryArrivalReleased {
  std::uint32_t factory_id = 0;
  LevelOneFactoryRelease reason = LevelOneFactoryRelease::FactoryMissing;
  friend constexpr bool operator==(const LevelOneFactoryArrivalReleased&,
                                   const LevelOneFactoryArrivalReleased&) = default;
};
using LevelOneFactoryArrivalProductionOutcome = std::variant<LevelOneFactoryArrivalTicked, LevelOneFactoryArrivalReleased>;

// What one tick works on besides the store and the owner.
struct LevelOneFactoryArrivalInputs {
  world_fx::WorldFx& effects;
  const qel_formats::terrain::TerrainGrid& terrain;  // the level's, for the products' births
  gameplay_notifications::GameplayNotifications& notifications;
  std::uint32_t level_tick = 0;
  std::uint32_t frame_micros = 0;
  bool abort_under_way = false;  // the Main Base's loss has begun the level's abort
};

// The owner's queued arrival, as its two words hold it: the flag (1 queued)
// and the scientist.
inline bool arrival_queued(const LevelOneFactoryArrivalOwner& owner) { return owner.arrival_state[0] == 1; }
inline void queue_arrival(LevelOneFactoryArrivalOwner& owner, std::uint32_t scientist_id) {
  owner.arrival_state = {1, scientist_id};
}

// Checks the factory's production for this frame and builds its owner
// machine with the next two transaction ids; nothing is changed.
std::expected<fal::PreparedLevelOneFactoryProductionFrame, fal::FactoryActivationLiveError>
prepare_level_one_factory_production_frame(const entity::EntityManager& manager, std::uint32_t factory_id,
                                           std::uint32_t frame_micros);

// One frame of the owner of factory `owner.entity_id`.
LevelOneFactoryArrivalProductionOutcome tick_level_one_factory_arrival_owner(entity::EntityManager& manager,
                                                                             LevelOneFactoryArrivalOwner owner,
                                                                             const LevelOneFactoryArrivalInputs& inputs);

// Prepares and applies scientist `scientist_id`'s arrival at the factory.
LevelOneFactoryArrivalFrame apply_queued_arrival(entity::EntityManager& manager, std::uint32_t factory_id,
                                                 std::uint32_t scientist_id, world_fx::WorldFx& effects,
                                                 gameplay_notifications::GameplayNotifications& notifications,
                                                 std::uint32_t level_tick);

// The family's entry of the scheduler's family table.
const specialized_actor_task_production::SpecializedActorTaskFamilyOperations& shipped_level_one_factory_arrival_family();

}  // namespace qel_game::factory_arrival_production
