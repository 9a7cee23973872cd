#pragma once

// The queen (type 110): it stands still, turns its head and two guns toward
// the nearest suitable target, fires aimed or random shots, keeps a small
// type-68 body at its front gun, animates its pose words, and once dead runs
// a 30-second dying sequence.

#include <cstdint>
#include <optional>

#include "qel_game/families/class0_actor/closing_sounds.hpp"
#include "qel_game/families/class0_actor/zero_record.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::specialized_actor_task_production {
class Class0Callback;
}

namespace qel_game::queen {

struct QueenContext {
  const resource_cache::ResourceCache* resource_cache = nullptr;
  world_fx::WorldFx* world_fx = nullptr;
  specialized_actor_task_production::Class0Callback* callback = nullptr;  // the generic-death callback
  std::uint32_t frame_micros = 0;
  std::uint32_t step_micros = 0;
  std::uint32_t frame_word = 0;
};

// A tick's result: going on (with the owner of a held body made on this
// tick), or finished once the dying sequence is over, with the two closing
// sounds it resolved.
struct QueenTick {
  bool finished = false;
  std::optional<Class0ActorOwner> held_body;
  std::optional<ClosingSounds> closing_sounds;
};

// The record a queen is made with.
entity::QueenRecord fresh_record();

// The joint steps: toward the inputs, and the sweep between the limits.
void drive(entity::QueenJoint& joint, std::uint32_t frame_micros, std::int32_t pitch_input, std::int32_t yaw_input);
void keep_within_limits(entity::QueenJoint& joint, std::uint32_t frame_micros);

// The pose words' animation for a step of `step_micros`.
void cycle_words(entity::QueenRecord& record, std::array<std::int16_t, 8>& words, std::uint32_t step_micros);

// The gun frames from the queen's body basis.
void rebuild_gun_frames(entity::QueenRecord& record, const hover::HoverBasis& basis);

// A muzzle the drawing of a queen reported (index, then its raw position x |
// y << 16 and z): index 0 is the rear gun's and any other the front gun's.
// That gun takes the position and aims and fires for its next two live
// ticks. Whether `entity` was a queen with its record.
bool stamp_gun_muzzle(entity::Entity& entity, std::uint16_t index, std::uint32_t xy, std::int16_t z);

// One step of the queen `id`.
entity::class0_actor::Class0Result<QueenTick> tick(entity::EntityManager& store, std::uint32_t id,
                                                  const QueenContext& context);

}  // namespace qel_game::queen
