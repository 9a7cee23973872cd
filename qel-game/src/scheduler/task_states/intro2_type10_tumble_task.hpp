#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/hits/radial_damage.hpp"

namespace qel_game {

// What the fall's end hands from the contact that issued it to its claim and
// finish: the tumble task it ends, the crash blast, a serial, the body and
// where the body stood (x, y, z in 8.8 fixed point).
struct Intro2Type10TerminalReceipt {
  actor_task_owner::ActorTaskVisit visit{};
  radial_damage::RadialDamageTemplate radial_damage{};
  std::uint64_t continuation_id = 0;
  std::uint32_t entity_id = 0;
  std::uint64_t position_raw = 0;  // low 48 bits of the body's raw position
  friend constexpr bool operator==(const Intro2Type10TerminalReceipt&, const Intro2Type10TerminalReceipt&) = default;
};

// The end of a fall: issued by a contact, then claimed by its blast.
struct Intro2Type10TerminalPhase {
  enum class Kind : std::uint8_t { Issued, Claimed };
  Kind kind = Kind::Issued;
  Intro2Type10TerminalReceipt receipt{};
  friend constexpr bool operator==(const Intro2Type10TerminalPhase&, const Intro2Type10TerminalPhase&) = default;
};

// The task of a body tumbling out of the sky: the milliseconds of tumble
// frames so far, and the end of its fall once a contact issued it.
struct Intro2Type10TumbleTask {
  std::int32_t elapsed_ms = 0;
  std::optional<Intro2Type10TerminalPhase> terminal{};
  friend constexpr bool operator==(const Intro2Type10TumbleTask&, const Intro2Type10TumbleTask&) = default;
};

}  // namespace qel_game
