#pragma once

// The world owner of a type-13 gunner: whether the gunner gets a frame this
// tick (the scheduling prefix), its task traversal, and the frame's suffix
// (gravity and wind, the surface timer, the master motion). A frame that
// cannot finish in its tick waits with a copy of the gunner, and goes on only
// while the gunner is still exactly as it was.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_game/families/intro2_type13/tick.hpp"

namespace qel_game::intro2_type13 {

enum class Intro2Type13WorldBlock : std::uint8_t {
  FrameUnavailable = 0,
  SchedulerStateUnavailable = 1,
  RemoteOwnerUnsupported = 2,
  MetadataUnavailable = 3,
  UnsupportedMetadata = 4,
  UnsupportedRelation = 5,
  UnsupportedSoundAttachment = 6,
  UnsupportedEffectiveFlags = 7,
  WindFrameUnavailable = 8,
  AnimationOffsetUnavailable = 9,
  SurfaceStateUnavailable = 10,
  SurfaceTimerUnavailable = 11,
  MasterMotionStateUnavailable = 12,
  None = 13,
};
std::string_view debug_name(Intro2Type13WorldBlock block);

struct Intro2Type13WorldTickOutcome {
  enum class Kind : std::uint8_t {
    Scheduler = 0,  // the traversal's own outcome
    PrefixIdle = 14,
    MasterMotionOnly = 15,
    Held = 17,
    SuffixCommitted = 18,
    WorldBlocked = 19,
    OwnerDropped = 20,
  };
  Kind kind = Kind::Scheduler;
  std::uint32_t entity_id = 0;
  Intro2Type13WorldBlock block = Intro2Type13WorldBlock::None;
  std::uint32_t reason = 0;  // OwnerDropped
  std::uint32_t elapsed_micros = 0;
  std::optional<Intro2Type13SchedulerProductionOutcome> scheduler;
};

struct Type13WorldTickResult {
  std::optional<Intro2Type13WorldOwner> owner;  // none: dropped
  Intro2Type13WorldTickOutcome outcome;
};

// The frame record the scheduler hands over: none when it has none.
struct Type13FrameRecord {
  std::uint32_t elapsed_micros = 0;
};

Type13WorldTickResult tick_intro2_type13_world_owner_with_random(entity::EntityManager& manager,
                                                                 world_fx::WorldFx* effects,
                                                                 const qel_formats::terrain::TerrainGrid* terrain,
                                                                 const Intro2Type13WorldOwner& owner,
                                                                 const std::optional<Type13FrameRecord>& frame,
                                                                 qel_formats::world_random::WorldRandom& random);

struct Type13WorldAdoptionError {
  std::uint32_t code = 0;  // 0 no such entity, 1 not adoptable
  std::uint32_t entity_id = 0;
};
// A fresh world owner of the gunner: no pending visit, the store's lease.
std::expected<Intro2Type13WorldOwner, Type13WorldAdoptionError> adopt_entity(const entity::EntityManager& manager,
                                                                             std::uint32_t entity_id);

// The owner rests at a completed boundary: no visit waiting, published, the
// lease current, and a fresh adoption gives the same graph.
bool completed_contact_boundary(const Intro2Type13WorldOwner& owner, const entity::EntityManager& manager);

// Whether a kept copy of the gunner still matches it: bits 25 and 26 of the
// state flags count as unknown in both; `relaxed` also lets bits 12 and 14
// that were unknown in the copy differ.
bool observation_survives(const entity::Entity& observed, const entity::Entity& now, bool relaxed);

}  // namespace qel_game::intro2_type13
