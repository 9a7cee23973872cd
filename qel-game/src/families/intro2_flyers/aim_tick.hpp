#pragma once

// A pursuing flyer shoots at its target: each frame of its pursuit the aim
// ages its Aim And Fire task, checks the target and, while the flyer's
// detailed simulation runs, drives one frame of the shared aim-and-fire
// emitter machine, answering its questions from the world and queuing its
// shots in the flyer's aim runtime for the world's shot drain.

#include <cstdint>
#include <expected>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_flyers/aim_runtime.hpp"
#include "qel_game/families/intro2_flyers/graphs.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::intro2_flyers {

// Why the aim let go of its target.
enum class FlyerAimInvalidTarget : std::uint8_t { Missing = 1, ZeroStateFlags = 2, Dying = 3 };

struct FlyerAimTickOutcome {
  enum class Resolution : std::uint8_t { Continue, LifetimeExpired, TaggedInvalidTarget, ReturnGenericEmitterResult };
  Resolution resolution = Resolution::Continue;
  std::uint32_t elapsed_ms = 0;  // the task's counter after this frame
  FlyerAimInvalidTarget invalid_target = FlyerAimInvalidTarget::Missing;  // TaggedInvalidTarget
  std::int32_t emitter_result = 0;                                        // ReturnGenericEmitterResult
  std::uint32_t queued_shots_added = 0;
  // The flyer's behaviour should be chosen again.
  constexpr bool owner_transition() const {
    return resolution == Resolution::LifetimeExpired || resolution == Resolution::TaggedInvalidTarget;
  }
  friend constexpr bool operator==(const FlyerAimTickOutcome&, const FlyerAimTickOutcome&) = default;
};

// The aim's refusal: its tag and, for a refused machine start, protocol or
// shot math, a detail word.
struct FlyerAimRefusal {
  FlyerAimBlock block = FlyerAimBlock::GraphMismatch;
  std::uint32_t detail = 0;
  friend constexpr bool operator==(const FlyerAimRefusal&, const FlyerAimRefusal&) = default;
};

// The check that the flyer holds its pursuing graph, whose Tertiary task is
// the Aim And Fire task the aim then trusts to find there.
using FlyerPursuingGraphCheck = bool (*)(const entity::Entity&, const FlyerBody*, FlyerIdentity);

// The flyer is the live, authenticated owner of its pursuing graph's aim
// task, with the task's in-callback flag as `in_callback`.
std::expected<void, FlyerAimBlock> authenticate_intro2_flyer_aim_owner(
    const entity::Entity& flyer, bool in_callback,
    FlyerPursuingGraphCheck pursuing_graph = intro2_flyer_pursuing_graph_authenticates);

// One frame of a pursuing flyer's aim. With `detailed_sound_off` the task
// only ages. A Tertiary task other than Aim And Fire past `pursuing_graph`
// stops the game.
std::expected<FlyerAimTickOutcome, FlyerAimRefusal> tick_intro2_flyer_aim(
    bool detailed_sound_off, entity::EntityManager& store, world_fx::WorldFx* effects, std::uint32_t flyer_id,
    std::uint32_t elapsed_micros, qel_formats::world_random::WorldRandom& random,
    FlyerPursuingGraphCheck pursuing_graph = intro2_flyer_pursuing_graph_authenticates);

}  // namespace qel_game::intro2_flyers
