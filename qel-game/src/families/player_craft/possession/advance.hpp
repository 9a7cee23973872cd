#pragma once

// The possession's frame: while the player drives a possessed body, the body
// moves with the craft's control channels, its beam timer and its time limit
// run, and the possession ends with the body's release; after a release the
// mind ball flies from the body back into the craft and is removed. Last the
// frame says whether a body is possessed, for the input edges.

#include <array>
#include <cstdint>
#include <optional>
#include <functional>
#include <set>
#include <string>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/craft/craft_steering.hpp"
#include "qel_game/families/player_craft/possession/advance_blocks.hpp"
#include "qel_game/families/player_craft/possession/release.hpp"
#include "qel_game/families/player_craft/possession/takeover.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::possession {

// The mind ball's flight from the released body to the craft, kept by the
// main loop between frames.
struct MindBallFlight {
  bool active = false;
  std::uint32_t ball = 0;
  std::uint32_t body = 0;
  std::uint32_t controller = 0;
  std::int32_t stage = -1;
  std::uint32_t elapsed_us = 0;
  std::uint32_t duration_us = 0;
  std::int32_t glow = 0;  // 0 to 0xFFFF: the ball's size as the world drawing spins it
  std::array<std::int16_t, 3> saved{};  // a start position or an offset from the craft, by stage
  friend constexpr bool operator==(const MindBallFlight&, const MindBallFlight&) = default;
};

struct PossessionFrame {
  entity::EntityManager& store;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  const resource_cache::ResourceCache& cache;
  world_fx::WorldFx& fx;
  MindBallFlight& ball;
  std::optional<std::uint32_t>& camera_focus;
  std::set<std::string, std::less<>>& reported;  // the run's once-only lines
  const craft_steering::MotionChannels& channels;
  std::uint32_t dt_us = 0;
  std::int32_t now = 0;
  bool craft_alive = true;
  bool release_requested = false;
  bool beam_commands = false;  // the fix that makes a beam timer end when the frame reaches it
  CaptorHold& captors = no_captured_bodies();
  live::ReleasedBodyOwners& owners = live::no_released_body_owners();
};

// One frame; the body possessed at its end, if any, which the input edges
// read. The caller clears its release request afterwards.
std::optional<std::uint32_t> advance_possession(PossessionFrame& frame);

// The frame's drive of the possessed body by the craft's channels; the block
// when it could not be driven (nothing moved then).
std::optional<PossessedBodyBlock> drive_possessed_body(PossessionFrame& frame, entity::Entity& body);

}  // namespace qel_game::possession
