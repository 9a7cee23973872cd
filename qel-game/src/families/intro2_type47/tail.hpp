#pragma once

// The end of a gunner's frame once its task graph has run: its attitude on
// the terrain, the orientation basis rebuilt from its heading, the drift of
// its velocity (gravity and drag), then the master motion that takes it
// where its velocity goes. The checks the tail makes run before the frame
// too (`preflight_tail`), so that a frame never starts that cannot finish.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/ordinary_type47/death.hpp"
#include "qel_game/population/level_environment.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type47 {

// Why a frame stopped, in the order the world owner reports them.
enum class Intro2Type47WorldBlock : std::uint8_t {
  FrameUnavailable = 0,
  SchedulerStateUnavailable = 1,
  UnsupportedRelation = 2,
  UnsupportedRemoteOwner = 3,
  UnsupportedSoundAttachment = 4,
  UnsupportedMetadata = 5,
  UnsupportedStyle = 6,
  BodyBasisUnavailable = 7,
  AnimationOffsetUnavailable = 8,
  SurfaceStateUnavailable = 9,
  SurfaceTimerUnavailable = 10,
  MasterMotionStateUnavailable = 11,
  // The gunner drowned and its death could not be published.
  SurfaceDeath = 12,
};
std::string_view debug_name(Intro2Type47WorldBlock block);

// The gunner's behaviour flags as its active style lets them act: always
// 0x28, 0x39 or 0x2039.
std::expected<std::uint32_t, Intro2Type47WorldBlock> effective_flags(const entity::Entity& gunner);

// The tail's checks of the world and the gunner, the first that fails.
std::optional<Intro2Type47WorldBlock> preflight_tail(const entity::Entity& gunner,
                                                     const entity::LevelEnvironment& environment);

// One frame of master motion over `step_micros`.
std::expected<void, Intro2Type47WorldBlock> commit_master(entity::Entity& gunner, std::uint32_t step_micros);

// What the tail reads of the frame besides the gunner.
struct Intro2Type47TailFrame {
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::uint16_t half_height_raw = 0;  // the gunner model's extent above its reference point
  std::int32_t wave_parameter = 0;
  bool wave = false;
  std::uint32_t step_micros = 0;
  std::uint32_t effective_flags = 0;
  // The world's effects (its generator among them) for the drowning, its
  // bubbles and splash; none: the gunner is never under water this frame.
  world_fx::WorldFx* effects = nullptr;
  std::int16_t water_height_raw = 0;  // the water surface the gunner's depth is measured from
};

// Why a tail stopped; a drowned gunner whose death was refused says why.
struct Intro2Type47TailBlock {
  Intro2Type47WorldBlock block = Intro2Type47WorldBlock::FrameUnavailable;
  std::optional<ordinary_type47::Type47CommonDyingPublicationFailure> death_failure;
  Intro2Type47TailBlock(Intro2Type47WorldBlock b) : block(b) {}  // NOLINT: every other stop is a plain block
  explicit Intro2Type47TailBlock(ordinary_type47::Type47CommonDyingPublicationFailure failure)
      : block(Intro2Type47WorldBlock::SurfaceDeath), death_failure(failure) {}
  friend bool operator==(const Intro2Type47TailBlock&, const Intro2Type47TailBlock&) = default;
  friend bool operator==(const Intro2Type47TailBlock& t, Intro2Type47WorldBlock b) { return t.block == b; }
};

// A completed tail: the gunner's death when it drowned (none when it lives,
// or was already dying or is a peer's).
struct Intro2Type47TailEnd {
  std::optional<ordinary_type47::Type47DyingPublished> death;
  friend bool operator==(const Intro2Type47TailEnd&, const Intro2Type47TailEnd&) = default;
};

// The tail of a completed frame. What it wrote before a block stays.
std::expected<Intro2Type47TailEnd, Intro2Type47TailBlock> commit_tail(entity::EntityManager& manager,
                                                                      std::uint32_t entity_id,
                                                                      const Intro2Type47TailFrame& frame);

}  // namespace qel_game::intro2_type47
