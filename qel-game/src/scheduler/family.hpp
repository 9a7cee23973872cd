#pragma once

// The families of actors the scheduler drives. Each family has its own owner
// record and its own tick, written where that actor type lives. The values
// and their order are fixed: per-frame outcomes and registration conflicts
// carry them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qel_game::specialized_actor_task_production {

enum class SpecializedActorTaskFamily : std::uint8_t {
  OrdinaryType9Carried = 0,
  MainBaseType54SeaLevel = 1,
  MainBaseType9Exploding = 2,
  MainBaseType66Production = 3,
  OrdinaryType9AttractAttention = 4,
  OrdinaryType9Class14 = 5,
  OrdinaryType9GoToJob = 6,
  OrdinaryType9RunAway = 7,
  OrdinaryType9Wander = 8,
  Type17CommonDying = 9,
  Type17FollowBeacons = 10,
  Type8GoToJob = 11,
  LevelOneFactoryArrival = 12,
  Type47CommonDying = 13,
  OrdinaryType47Scheduler = 14,
  Intro2Type13SearchAttack = 15,
  Intro2Type26 = 16,
  Intro2Type47Scheduler = 17,
  Intro2FlyerScheduler = 18,
  Intro2Meteor = 19,
  Intro2CommonDying = 20,
  Intro2Type9Class14 = 21,
  Intro2Type8 = 22,
  Intro2Type53 = 23,
  NativeType122 = 24,
  NativeType18 = 25,
  NativeType28 = 26,
  NativeType76Family = 27,
  NativeType30 = 28,
  RollingBoulder = 29,
  NativeType40 = 30,
  NativeType56 = 31,
  NativeType43 = 32,
  NativeType38Family = 33,
  NativeType12Family = 34,
  NativeType31Family = 35,
  NativeType69 = 36,
  NativeType123 = 37,
  NativeType86 = 38,
  SharedFish = 39,
  CleansingVehicle = 40,
  Intro2Type16 = 41,
  Intro2Type58 = 42,
  Intro2Type94 = 43,
  Intro2Type66 = 44,
  MainBase = 45,
  Class0Actor = 46,
  PortableRadar = 47,
  Intro2Type10 = 48,
  Intro2Type57 = 49,
  Intro2GunTurret = 50,
  Intro2Type10Tumble = 51,
  Intro2Type57Tumble = 52,
  Intro2Type17 = 53,
  Type60ExplodingRing = 54,
  NativeWeapon = 55,
};

inline constexpr std::size_t SPECIALIZED_ACTOR_TASK_FAMILY_COUNT = 56;

constexpr std::size_t family_index(SpecializedActorTaskFamily family) { return static_cast<std::size_t>(family); }

// The family's name as debug forms and diagnostic lines write it.
std::string_view debug_name(SpecializedActorTaskFamily family);

// Every family, in order.
inline constexpr std::array<SpecializedActorTaskFamily, SPECIALIZED_ACTOR_TASK_FAMILY_COUNT> ALL_FAMILIES = [] {
  std::array<SpecializedActorTaskFamily, SPECIALIZED_ACTOR_TASK_FAMILY_COUNT> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<SpecializedActorTaskFamily>(i);
  return all;
}();

// The owners of these families carry, beside their entity id, the frame token
// of their actor; only they can be parked behind a contact prefix.
constexpr bool is_parkable(SpecializedActorTaskFamily family) {
  using enum SpecializedActorTaskFamily;
  switch (family) {
    case MainBaseType54SeaLevel:
    case MainBaseType66Production:
    case Type17CommonDying:
    case Type17FollowBeacons:
    case Type8GoToJob:
    case LevelOneFactoryArrival:
    case Type47CommonDying:
    case OrdinaryType47Scheduler:
    case Intro2FlyerScheduler:
    case Intro2Meteor:
    case NativeType30:
    case NativeType40:
    case NativeType56:
    case NativeType69:
    case NativeType123:
    case NativeType86:
    case MainBase:
    case Intro2GunTurret:
    case Type60ExplodingRing:
      return false;
    default:
      return true;
  }
}

// The families of the people (type 9): their owners answer the type-9 actor lease.
constexpr bool carries_type9_lease(SpecializedActorTaskFamily family) {
  using enum SpecializedActorTaskFamily;
  switch (family) {
    case OrdinaryType9Carried:
    case MainBaseType9Exploding:
    case OrdinaryType9AttractAttention:
    case OrdinaryType9Class14:
    case OrdinaryType9GoToJob:
    case OrdinaryType9RunAway:
    case OrdinaryType9Wander:
    case Intro2Type9Class14:
      return true;
    default:
      return false;
  }
}

// The four families that run a person's root task, chosen by its current task.
constexpr bool is_selected_type9(SpecializedActorTaskFamily family) {
  using enum SpecializedActorTaskFamily;
  return family == OrdinaryType9AttractAttention || family == OrdinaryType9GoToJob ||
         family == OrdinaryType9RunAway || family == OrdinaryType9Wander;
}

}  // namespace qel_game::specialized_actor_task_production
