#pragma once

// The static damage decision once the severity is known, shared by the
// particles' hits (whose severity product wraps as the first release's did)
// and the static contacts' deliveries, whose impacts reach any 32-bit amount:
// their severity and chance cutoff are computed wide and saturated.

#include <cstdint>

#include "qel_formats/world_random.hpp"
#include "qel_game/world_fx/static_damage.hpp"

namespace qel_game::static_damage {

// The decision for `severity` (the damage through the kind's profile, before
// a burned object's halving) on `target` of `row`: the chance roll below the
// hit points, the burned object's answer, the program started or the
// immediate burn due. `wide_cutoff`: the cutoff's product in 64 bits.
StaticDamageOutcome decide_static_damage(StaticDamageScheduler& scheduler, const StaticDamageTarget& target,
                                         const AdmittedStaticRow& row, std::int32_t severity, bool wide_cutoff,
                                         qel_formats::world_random::WorldRandom& random);

// A single amount on channel 1 against `row`, the severity computed wide and saturated.
StaticDamageOutcome submit_bounded_static_hit(StaticDamageScheduler& scheduler, const StaticDamageTarget& target,
                                              const AdmittedStaticRow& row, std::int32_t amount,
                                              qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::static_damage
