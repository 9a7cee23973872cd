#pragma once

// The defender ball (type 63): it rides on its owner and spins; what it does
// to others belongs to the contacts and hits, which ask here whether a
// defender ball or an autobot is ready to take a hit as a hold body.

#include <cstdint>

#include "qel_game/families/class0_actor/live.hpp"

namespace qel_game::entity::class0_actor::live {

// A riding actor's frame: it takes its owner's place at rest (no owner:
// stays where it is), its heading keeps to whole angle words and its pitch
// and roll words turn on by the steps given.
void ride_and_spin(Entity& e, const Entity* owner, std::uint32_t pitch_step, std::uint32_t roll_step);

// One visit: the ball takes its owner's place (an absent or vanished owner
// leaves it where it is) and spins on.
Class0Result<void> defender_ball_visit(EntityManager& store, std::uint32_t id, std::uint32_t step_micros);

// Whether the body of `expected_type` is ready to take a hold-body hit: a
// living local class-0 actor at rest between frames, with its hit records,
// running behaviour program `program_key` on its first style.
bool hold_body_hit_ready(const EntityManager& store, std::uint32_t id, std::uint32_t expected_type,
                         std::uint32_t program_key);

// Whether a defender ball's owner is complete: it adopts and no frame of it
// is open.
bool defender_ball_owner_completed(const EntityManager& store, std::uint32_t id);

}  // namespace qel_game::entity::class0_actor::live
