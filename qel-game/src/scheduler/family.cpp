/*
 * Turns a family value into its text name by using the enum value as a position in a fixed table.
 * The names must stand in the order of the enumerators, because nothing but its place ties a name
 * to its family.
 */
#include "qel_game/scheduler/family.hpp"

namespace qel_game::specialized_actor_task_production {

namespace {

// The length comes from the family count, so one name too many fails to compile, while one too few
// leaves an empty view at the end. Two swapped lines still compile and mislabel both families.
constexpr std::array<std::string_view, SPECIALIZED_ACTOR_TASK_FAMILY_COUNT> NAMES = {
    "OrdinaryType9Carried",
    "MainBaseType54SeaLevel",
    "MainBaseType9Exploding",
    "MainBaseType66Production",
    "OrdinaryType9AttractAttention",
    "OrdinaryType9Class14",
    "OrdinaryType9GoToJob",
    "OrdinaryType9RunAway",
    "OrdinaryType9Wander",
    "Type17CommonDying",
    "Type17FollowBeacons",
    "Type8GoToJob",
    "LevelOneFactoryArrival",
    "Type47CommonDying",
    "OrdinaryType47Scheduler",
    "Intro2Type13SearchAttack",
    "Intro2Type26",
    "Intro2Type47Scheduler",
    "Intro2FlyerScheduler",
    "Intro2Meteor",
    "Intro2CommonDying",
    "Intro2Type9Class14",
    "Intro2Type8",
    "Intro2Type53",
    "NativeType122",
    "NativeType18",
    "NativeType28",
    "NativeType76Family",
    "NativeType30",
    "RollingBoulder",
    "NativeType40",
    "NativeType56",
    "NativeType43",
    "NativeType38Family",
    "NativeType12Family",
    "NativeType31Family",
    "NativeType69",
    "NativeType123",
    "NativeType86",
    "SharedFish",
    "CleansingVehicle",
    "Intro2Type16",
    "Intro2Type58",
    "Intro2Type94",
    "Intro2Type66",
    "MainBase",
    "Class0Actor",
    "PortableRadar",
    "Intro2Type10",
    "Intro2Type57",
    "Intro2GunTurret",
    "Intro2Type10Tumble",
    "Intro2Type57Tumble",
    "Intro2Type17",
    "Type60ExplodingRing",
    "NativeWeapon",
};

}  // namespace

// A number cast to the enum from outside its range, such as 56, yields "UnknownFamily" instead of
// an out-of-bounds read.
std::string_view debug_name(SpecializedActorTaskFamily family) {
  const std::size_t i = family_index(family);
  return i < NAMES.size() ? NAMES[i] : std::string_view("UnknownFamily");
}

}  // namespace qel_game::specialized_actor_task_production
