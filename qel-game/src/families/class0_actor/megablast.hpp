#pragma once

// The megablast (type 65): it rides on the player's craft, spinning; a
// countdown ends in a blast that the player and the bodies in its hold are
// shielded from, a charge simply runs out, and either way it then dies the
// death it shares with the defender ball (type 63).

#include <array>
#include <cstdint>

#include "qel_game/families/class0_actor/live.hpp"
#include "qel_game/scheduler/family_table.hpp"

namespace qel_game::entity::class0_actor {

// What one counter step of a megablast's task came to.
enum class MegablastStep : std::uint8_t { Nothing = 0, Signal = 1, Blast = 2, Finished = 3 };

// The counter and the mode (1 countdown, 0 charge) of a `Megablast` task.
inline std::uint16_t megablast_counter(const MegablastTaskState& s) { return s.leading_words[0]; }
inline std::uint16_t megablast_mode(const MegablastTaskState& s) { return s.leading_words[1]; }
// The task a megablast is born with: a countdown starts at 0xFFFF, a charge at 0.
MegablastTaskState megablast_task(std::uint16_t mode);

// A countdown falls at a rate that grows with its counter and draws once
// for a signal while it runs; a charge rises until it runs out.
MegablastStep step_megablast(MegablastTaskState& state, std::uint32_t step_micros,
                             qel_formats::world_random::WorldRandom& random);

// The blast as the radial callback takes it.
struct MegablastBlastRequest {
  std::uint16_t kind = 1;  // radial damage at a point
  std::array<std::uint16_t, 3> position{};
  std::array<std::uint32_t, 2> channels{4, 3};
  std::array<std::uint32_t, 2> amounts{25000, 25000};
  std::array<std::uint32_t, 2> source{};  // the owner's type and id
  std::uint32_t ninth_word = 2000;
  std::int16_t inner_radius = 2048;
  std::int16_t outer_radius = 4096;
  friend constexpr bool operator==(const MegablastBlastRequest&, const MegablastBlastRequest&) = default;
};
MegablastBlastRequest megablast_blast_request(const Entity& megablast, const Entity& owner);
specialized_actor_task_production::Class0RadialRequest class0_radial_request(const MegablastBlastRequest& blast);

// Shields the player and the bodies in its hold from the blast (on), or
// lets damage reach them again (off).
Class0Result<void> shield_megablast_owner(EntityManager& store, std::uint32_t owner_id, bool on);

// The death of a megablast or a defender ball: marked dying, its tasks
// retired and the actor queued for destruction; a dying or a peer's actor is
// left as it is.
Class0Result<void> apply_megablast_death(EntityManager& store, std::uint32_t id, world_fx::WorldFx& world_fx);

}  // namespace qel_game::entity::class0_actor

namespace qel_game::entity::class0_actor::live {

// One visit of a megablast's task `task` whose state is `state`: true when
// the megablast is finished and is to die.
Class0Result<bool> megablast_visit(EntityManager& store, std::uint32_t id, actor_task_owner::ActorTaskId task,
                                   MegablastTaskState& state, Class0TickContext& context, std::uint32_t step_micros);

}  // namespace qel_game::entity::class0_actor::live
