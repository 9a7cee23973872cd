#pragma once

// The opening story, as the main loop and the cinematic's drawing pass read
// it each frame: the story captions that type themselves out, which actors
// show their live pose (the rest follow a scripted pose), and the view-detail
// bits of the live-posed actors.
//
// Whether an actor's live pose can be trusted is its family's own check that
// the entity still holds the allocation its owner published; the families
// answer through the narrow interfaces below.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "qel_game/presentation/entity_view_detail.hpp"

namespace qel_game::entity {
class EntityManager;
struct Entity;
}  // namespace qel_game::entity

namespace qel_game::opening {

// A caption of the story: shown while the opening time in milliseconds
// (tick × 20) lies in [start_ms, end_ms].
struct StoryCaption {
  std::string_view text;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;

  struct Revealed {
    std::string_view visible;  // a prefix of the text
    bool revealing = false;    // part of the text is still hidden
  };
  // One character every 30 ms from the start; nothing before it.
  Revealed revealed_text(std::uint32_t tick) const;
  bool shown_at_ms(std::uint64_t ms) const { return ms >= start_ms && ms <= end_ms; }
};

inline constexpr std::uint32_t MS_PER_TICK = 20;
inline constexpr std::uint32_t MS_PER_CHARACTER = 30;

inline constexpr std::array<StoryCaption, 11> STORY_CAPTIONS{{
    {"The worlds were quiet and peaceful until the meteors came ...", 2000, 6000},
    {"The alien creatures followed the meteors in their thousands", 7000, 15000},
    {"Travelling between the worlds through their hives", 17000, 22000},
    {"Spreading disease and destruction", 22000, 25000},
    {"They attacked our villages", 26000, 30000},
    {"And slaughtered our people", 30000, 35000},
    {"All the time spreading their lethal morbex", 35000, 41000},
    {"Even our best defences were no match for the advancing monsters", 48500, 52000},
    {"We have been completely overwhelmed", 69000, 75000},
    {"You are our last chance", 80000, 83000},
    {"End transmission", 83500, 86000},
}};

// The families' allocation tests: each answers whether the entity slot still
// holds the live allocation its owner published (identity, type, metadata and
// task slots matching the owner).
class PeopleAllocationTest {  // type 9
 public:
  virtual ~PeopleAllocationTest() = default;
  virtual bool type9_allocation_authenticates(const entity::Entity& e) const = 0;
};
class MainBaseAllocationTests {  // the worker (8) and the working factory (66)
 public:
  virtual ~MainBaseAllocationTests() = default;
  virtual bool type8_allocation_authenticates(const entity::Entity& e) const = 0;
  virtual bool type66_allocation_authenticates(const entity::Entity& e) const = 0;
};
class GunTurretAllocationTest {  // types 92, 102 and 115
 public:
  virtual ~GunTurretAllocationTest() = default;
  virtual bool gun_turret_allocation_authenticates(const entity::Entity& e) const = 0;
};
class GroundFamilyAllocationTests {  // types 17 and 53
 public:
  virtual ~GroundFamilyAllocationTests() = default;
  virtual bool type17_allocation_authenticates(const entity::Entity& e) const = 0;
  virtual bool type53_allocation_authenticates(const entity::Entity& e) const = 0;
};
class AirborneAllocationTest {  // type 10
 public:
  virtual ~AirborneAllocationTest() = default;
  virtual bool type10_allocation_authenticates(const entity::Entity& e) const = 0;
};
class Type58AllocationTest {
 public:
  virtual ~Type58AllocationTest() = default;
  virtual bool type58_allocation_authenticates(const entity::Entity& e) const = 0;
};
class Type122AllocationTest {
 public:
  virtual ~Type122AllocationTest() = default;
  virtual bool type122_allocation_authenticates(const entity::Entity& e) const = 0;
};
// A meteor (type 34) counts when the opening's meteor owner adopts it as published.
class MeteorAdoption {
 public:
  virtual ~MeteorAdoption() = default;
  virtual bool adopts_published_meteor(const entity::Entity& e) const = 0;
};

// The owner record a family keeps of an actor, as far as the inline tests read it.
struct Intro2OwnerRecord {
  std::uint32_t entity_id = 0;  // the entity it names
  bool detached = false;
  bool linked = false;  // type 13's link flag
  std::uint32_t flags = 0;
  std::uint32_t second_flags = 0;
  std::optional<std::uint32_t> task_id;  // its current task
  std::uint32_t second_entity_id = 0;
  std::uint32_t state = 0;
  std::uint32_t mode = 0;
};

// What the families keep of an actor beside the store: the tasks in its three
// slots and the task ids it has cached (first, fourth and fifth), as its
// family numbers its tasks; its owner record; and family words.
struct Intro2ActorRecord {
  std::array<std::optional<std::uint32_t>, 3> task_slots{};  // primary, secondary, tertiary
  std::optional<std::uint32_t> first_cached_task;
  std::optional<std::uint32_t> fourth_cached_task;
  std::optional<std::uint32_t> fifth_cached_task;
  std::optional<Intro2OwnerRecord> owner;
  std::uint32_t runtime_state = 0;              // types 15 and 87
  std::uint32_t state_word = 0;                 // type 52
  std::optional<std::uint32_t> behaviour_kind;  // type 52: the kind its behaviour key maps to; none without a key
  std::uint32_t pose_word = 0;                  // type 57
  std::uint8_t state_byte = 0;                  // type 77
};
class Intro2ActorRecords {
 public:
  virtual ~Intro2ActorRecords() = default;
  virtual Intro2ActorRecord record(const entity::Entity& e) const = 0;
};

// Everything the live-pose decision asks of the families.
struct Intro2PoseServices {
  const PeopleAllocationTest& people;
  const MainBaseAllocationTests& main_base;
  const GunTurretAllocationTest& gun_turrets;
  const GroundFamilyAllocationTests& ground_families;
  const AirborneAllocationTest& airborne;
  const Type58AllocationTest& type58;
  const Type122AllocationTest& type122;
  const MeteorAdoption& meteors;
  const Intro2ActorRecords& records;
};

// True when the opening draws the actor in its live pose; false for every
// type the opening does not know.
bool intro2_uses_live_actor_pose(const entity::Entity& e, const Intro2PoseServices& services);

// The view-detail bits (in view, detailed) of every live actor drawn in its
// live pose, classified against the frame's view box.
void publish_intro2_actor_view_detail(entity::EntityManager& entities,
                                      const entity_view_detail::RetailViewDetailContext& view,
                                      const Intro2PoseServices& services);

}  // namespace qel_game::opening
