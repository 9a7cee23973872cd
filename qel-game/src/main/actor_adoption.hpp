#pragma once

// The adoption of a freshly built level's actors into the actor-task
// scheduler: the scheduler's 39 adoption operations in their fixed order (the
// order also fixes the order of the new level's owner list), the verbose count
// lines, the two operations that may refuse, and the settling of the fresh
// first world's attract-attention receipts. A refusal clears the scheduler,
// so that no owner of the abandoned level survives.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/main/game_state.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game {

enum class AdoptionOperation : std::uint8_t {
  FreshLevel1Type9Selected,
  FreshLevel1Type17FollowBeacons,
  LevelOneFactoryArrival,
  FreshLevel1Type47Scheduler,
  Intro2Type13SearchAttack,
  Intro2Type26,
  Intro2Type47Guards,
  Intro2Flyers,
  Intro2Type53,
  Type122,
  Type18,
  Type28,
  Type76Family,
  Type30,
  RollingBoulders,
  Type40,
  Type56,
  Type43,
  Type38Family,
  Type12Family,
  Type31Family,
  SharedFish,
  CleansingVehicle,
  Intro2Type16,
  Intro2Type58,
  Intro2Type94,
  Intro2Type66,
  Class0Actors,
  PortableRadars,
  MainBase,
  Intro2Type10,
  Intro2Type57,
  Intro2GunTurret,
  Intro2Type17,
  Intro2Type8,
  Intro2Type9,
  NativeType123,
  NativeType86,
  Intro2Meteors,
};
inline constexpr std::size_t ADOPTION_OPERATION_COUNT = 39;

// The scheduler operation's own name, e.g. "adopt_type18".
std::string_view adoption_operation_name(AdoptionOperation operation);

// What one operation did: how many owners it appended (0 where the operation
// counts nothing), or its refusal in the error's debug form. Only the fresh
// people and the fresh type-47 operations refuse.
using AdoptionStep = std::expected<std::uint64_t, std::string>;

// The scheduler as the adoption sees it.
class LevelAdoptionScheduler {
 public:
  virtual ~LevelAdoptionScheduler() = default;
  virtual AdoptionStep adopt(AdoptionOperation operation, entity::EntityManager& store) = 0;
  virtual void clear_after_manager_reset() = 0;
};

// The fresh level-one, factory-arrival, birth and published-graph adoptions
// that the scheduler does not carry yet (PENDING_FRESH_ADOPTIONS). Until it
// does, the run adopts nothing for them.
class FreshLevelAdoptions {
 public:
  virtual ~FreshLevelAdoptions() = default;
  virtual AdoptionStep adopt(AdoptionOperation operation,
                             specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                             entity::EntityManager& store) = 0;
};

inline constexpr std::array<AdoptionOperation, 10> PENDING_FRESH_ADOPTIONS = {
    AdoptionOperation::FreshLevel1Type17FollowBeacons,
    AdoptionOperation::LevelOneFactoryArrival,
    AdoptionOperation::FreshLevel1Type47Scheduler,
    AdoptionOperation::Intro2Type13SearchAttack,
    AdoptionOperation::Intro2Type47Guards,
    AdoptionOperation::Intro2Flyers,
    AdoptionOperation::Intro2Type8,
    AdoptionOperation::Intro2Type9,
    AdoptionOperation::NativeType123,
    AdoptionOperation::NativeType86};

// The live scheduler: every operation it carries is called on it with the
// family table; the pending ones go to `fresh`.
class SchedulerLevelAdoption final : public LevelAdoptionScheduler {
 public:
  SchedulerLevelAdoption(specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                         FreshLevelAdoptions& fresh,
                         const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families =
                             specialized_actor_task_production::shipped_family_table())
      : scheduler_(scheduler), fresh_(fresh), families_(families) {}

  AdoptionStep adopt(AdoptionOperation operation, entity::EntityManager& store) override;
  void clear_after_manager_reset() override { scheduler_.clear_after_manager_reset(); }

 private:
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler_;
  FreshLevelAdoptions& fresh_;
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families_;
};

// The whole adoption of a level. On a refusal the message is printed (always),
// the scheduler cleared, and the message returned; the operations after the
// refusing one are not called.
std::expected<void, std::string> adopt_level_actors(LevelAdoptionScheduler& scheduler, entity::EntityManager& store,
                                                    gameplay_notifications::GameplayNotifications& notifications,
                                                    std::uint32_t level, const LoadingPurpose& purpose);

}  // namespace qel_game
