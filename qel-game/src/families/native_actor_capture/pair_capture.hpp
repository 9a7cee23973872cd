#pragma once

// What a captor's touch does to the other body of a pair. Running its
// capture style, a captor that touches a person it may carry hangs the person
// on its free row, raises the capture notice the first time the player's
// captor does it, and chooses how to carry the person off; a captor whose
// row is taken kills the person instead. Running its delivery style, a
// captor hands the person it carries to the body it touches. Both leave the
// captor to be handed back to its family's owner by the pair pass.

#include <cstdint>
#include <expected>

#include "qel_game/families/common/native_actor_capture.hpp"
#include "qel_game/families/native_actor_capture/captor_profile.hpp"
#include "qel_game/scheduler/capture.hpp"

namespace qel_game::native_actor_capture::pair_capture {

// The capture notice: shown once, when the player's own captor takes someone.
inline constexpr std::uint32_t CAPTURE_NOTICE_SHOWN = 0x100;
inline constexpr std::uint64_t CAPTURE_NOTICE_MESSAGE = 233;

// The capability bit of a body a captor delivers its person to.
inline constexpr std::uint32_t DELIVERY_TARGET_BIT = 0x10;

// The range, in raw units, a captor's destination is looked for within after
// a capture.
inline constexpr std::uint32_t CAPTURE_DESTINATION_RANGE = 16;

struct PairCaptureContext {
  entity::EntityManager& store;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  world_fx::WorldFx* fx = nullptr;
  player_feedback::PlayerFeedbackRecord* feedback = nullptr;
  const resource_cache::ResourceCache* cache = nullptr;
  std::uint32_t tick = 0;
  // Whether the main loop's pass asks (it alone raises the capture notice).
  bool main_loop = true;
  // Set once the pair has changed the world.
  bool& committed;
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families =
      specialized_actor_task_production::shipped_family_table();
  // The custody the person changes through (none: the scheduler's own) and
  // the captor kinds (none: the shipped ones).
  specialized_actor_task_production::CaptureTaskCustody* custody = nullptr;
  const CaptorKindTable* kinds = nullptr;
};

// Whether the entity type is one of the captors'.
bool is_captor_type(std::uint32_t entity_type);

// The capture style's touch of `owner` on `other`: the pair's dispatch kind
// (1: a person was captured; 0: nothing to dispatch) or why it stopped.
std::expected<std::uint8_t, NativeCaptorPairBlock> capture(PairCaptureContext& context, std::uint32_t owner,
                                                          std::uint32_t other);

// The delivery style's touch: the carried person goes to `other`; the captor
// is handed back to its family, or its common dying is registered when the
// delivery ended it. Always dispatch kind 0.
std::expected<std::uint8_t, NativeCaptorPairBlock> deliver(PairCaptureContext& context, std::uint32_t owner,
                                                          std::uint32_t other);

// The end of a capture: the captor's destination is reset, looked for about
// it, and the captor takes the carry style that follows from the search
// (pursuing what it found, else looking for a beacon) and is handed back to
// its family's owner.
std::expected<void, NativeCaptorPairBlock> finish_capture_selection(PairCaptureContext& context,
                                                                    std::uint32_t captor);

}  // namespace qel_game::native_actor_capture::pair_capture
