#pragma once

// The world owner of an opening-world or authored type-47 gunner: whether
// the gunner is still the one it was adopted as, whether it gets a frame
// this tick (the scheduling prefix), and the frame's visit of its task
// graph. A frame that stops short is held: the owner keeps a snapshot of the
// gunner and does nothing more until the gunner differs from it. The graph a
// completed frame leaves is kept, for the checks the scheduler makes before
// an outside change acts on the gunner.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/families/intro2_type47/tail.hpp"
#include "qel_game/families/intro2_type47/tick.hpp"
#include "qel_game/scheduler/owners/intro2_type47_world_owner.hpp"

namespace qel_game::intro2_type47 {

struct Intro2Type47WorldOutcome {
  // MasterMotionOnly: a gunner whose behaviour is switched off only moves
  // where its velocity takes it; InertMasterMotion: the same for a gunner
  // out of view whose style keeps it still there.
  enum class Kind : std::uint8_t {
    Visited,
    PrefixIdle,
    MasterMotionOnly,
    InertMasterMotion,
    Retained,
    WorldBlocked,
    OwnerDropped
  };
  Kind kind = Kind::OwnerDropped;
  std::uint32_t entity_id = 0;
  Intro2Type47WorldBlock block = Intro2Type47WorldBlock::FrameUnavailable;
  // OwnerDropped: 0 the entity is gone, 1 the owner's id or lease is not
  // the live allocation's, 2 the gunner fails its identity checks, 3 the
  // gunner changed while its frame was held.
  std::uint32_t reason = 0;
  std::optional<Intro2Type47SchedulerProductionOutcome> production;
  // Visited: the death a drowned gunner's tail or a dying gunner's next
  // behaviour published, for the common dying that takes it over. WorldBlocked with SurfaceDeath: why that
  // death was refused.
  std::optional<ordinary_type47::Type47DyingPublished> death;
  std::optional<ordinary_type47::Type47CommonDyingPublicationFailure> death_failure;
};

struct Intro2Type47WorldTick {
  std::optional<Intro2Type47WorldOwner> owner;  // none: dropped
  Intro2Type47WorldOutcome outcome;
};

struct Intro2Type47WorldFrame {
  std::optional<std::uint32_t> elapsed_micros;  // none: the frame record is unavailable
  std::uint32_t frame_word = 0;
  world_fx::WorldFx* effects = nullptr;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::uint16_t half_height_raw = 0;  // the gunner model's extent above its reference point
  std::int32_t wave_parameter = 0;    // the tick, which the waves follow
};

Intro2Type47WorldTick tick_intro2_type47_world_owner(entity::EntityManager& manager, const Intro2Type47WorldOwner& owner,
                                                     qel_formats::world_random::WorldRandom& random,
                                                     const Intro2Type47WorldFrame& frame);
// The same tick on an owner the caller hands over: the record it returns is
// that owner, its stored snapshots refilled where they lie, so a frame that
// keeps the gunner allocates nothing for them.
Intro2Type47WorldTick tick_intro2_type47_world_owner(entity::EntityManager& manager, Intro2Type47WorldOwner&& owner,
                                                     qel_formats::world_random::WorldRandom& random,
                                                     const Intro2Type47WorldFrame& frame);

// Whether the visit's callbacks all ran through: the production was not
// blocked or dropped, its mover step was not refused, and no aim it ran
// (its own or its acquisition's) failed.
bool callback_completed(const Intro2Type47SchedulerProductionOutcome& production);

// The gunner the owner drives is still the one it was adopted as: live, its
// identity checks holding, under the store's current allocation.
bool owner_identity_holds(const entity::EntityManager& manager, const Intro2Type47WorldOwner& owner);

// A fresh owner of a published gunner that holds one of its graphs at rest.
std::optional<Intro2Type47WorldOwner> adopt_intro2_type47(const entity::EntityManager& manager, const entity::Entity& entity);

}  // namespace qel_game::intro2_type47
