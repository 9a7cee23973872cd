#pragma once

// The aim step of type 53: while it searches and attacks, its Tertiary task
// follows the target for at most five seconds and then asks for a new
// behaviour; it never fires. A target gone or dying ends the aim at once.

#include <cstdint>
#include <expected>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/native_ground_actor/records.hpp"

namespace qel_game::intro2_type53::aim {

inline constexpr std::uint32_t TYPE53 = 53;
// The aim keeps on through this many milliseconds of its clock.
inline constexpr std::uint32_t AIM_LIFETIME_MS = 5000;

// What a frame of the aim decided: the next step's identity (0x4BE154 keep
// aiming, 0x4BE157 the aim's time is over, 0x4BE158 the target is lost) and
// whether the behaviour is to be chosen again (never once the task was
// retired during the frame).
struct AimAnswer {
  std::uint32_t identity = 0;
  bool reselect = false;
  friend constexpr bool operator==(AimAnswer, AimAnswer) = default;
};

// One frame of the aim; `hold`: the actor is not simulated in detail, so the
// aim only ages.
std::expected<AimAnswer, native_ground_actor::NativeGroundActorBlock> tick_aim_answer(entity::EntityManager& manager,
                                                                                      std::uint32_t entity_id,
                                                                                      std::uint32_t step_micros,
                                                                                      bool hold);
// The same frame as the ground frame takes it: whether to choose again.
std::expected<bool, native_ground_actor::NativeGroundActorBlock> tick_aim(entity::EntityManager& manager,
                                                                          std::uint32_t entity_id,
                                                                          std::uint32_t step_micros, bool hold);

}  // namespace qel_game::intro2_type53::aim
