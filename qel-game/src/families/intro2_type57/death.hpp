#pragma once

// How a type-57 actor dies: it takes over the "Tumble Out Of Sky" behaviour
// and falls, spinning, until a contact ends the fall, exactly as the type-10
// family's fliers do, under type 57's own task family, scheduler family,
// death styles and world step. The fall's owner, its frame and the end of
// the fall (a receipt issued by the contact, claimed by the crash blast and
// finished by retiring the body's tasks) follow the type-10 family's.

#include <atomic>
#include <cstdint>
#include <optional>

#include "qel_game/families/intro2_type10/death.hpp"
#include "qel_game/scheduler/owners/intro2_type57_tumble_owner.hpp"
#include "qel_game/scheduler/task_states/intro2_type57_tumble_task.hpp"

namespace qel_game::intro2_type57::death {

using intro2_type10::WorldRandom;
// Type 57 stops on the first six kinds of the type-10 family's block; the
// auto-pilot kinds never arise for it.
using Intro2Type57DeathBlock = intro2_type10::death::Intro2Type10DeathBlock;
using Intro2Type57TerminalReceipt = Intro2Type10TerminalReceipt;
using Intro2Type57TerminalPhase = Intro2Type10TerminalPhase;
template <class T>
using DeathStep = intro2_type10::death::DeathStep<T>;

// The serial of type 57's next terminal receipt, from 1.
extern std::atomic<std::uint64_t> NEXT_TERMINAL_ID;

// The standard death: the body starts its fall and its tumble owner is
// handed back; none when it was dying already or a peer owns it (nothing
// changed).
DeathStep<std::optional<Intro2Type57TumbleOwner>> publish_intro2_type57_standard_death(entity::EntityManager& manager,
                                                                                        std::uint32_t entity_id,
                                                                                        WorldRandom& random);

// The owner of a tumbling type-57 actor.
DeathStep<Intro2Type57TumbleOwner> adopt(const entity::EntityManager& manager, std::uint32_t entity_id);

struct Intro2Type57TumbleResult {
  std::optional<Intro2Type57TumbleOwner> successor;  // none: dropped
  intro2_type10::death::Intro2Type10TumbleOutcome outcome;
};

// One scheduler frame of a tumbling type-57 actor.
Intro2Type57TumbleResult tick_intro2_type57_tumble(entity::EntityManager& manager, const Intro2Type57TumbleOwner& owner,
                                                   const intro2_type10::Intro2Type10TickInput& input,
                                                   WorldRandom& random);

// The tumbling body's detail: its spin, its Sub-G values at rest.
DeathStep<void> tick_detailed_components(entity::Entity& entity, std::int32_t stage, std::uint32_t step_micros);

// Whether the receipt still describes the live tumble of its body.
bool receipt_current(const entity::EntityManager& manager, const Intro2Type57TerminalReceipt& receipt);
// Whether the body's fall has been ended by a contact already.
bool terminal_is_pending(const entity::Entity& entity);
// Issued -> Claimed; false (nothing changed) when the receipt does not hold
// or the task is another's.
bool claim_intro2_type57_terminal(entity::EntityManager& manager, const Intro2Type57TerminalReceipt& receipt);
// Ends the fall: the tasks retired, the body marked finished and queued for
// destruction; false (nothing changed) when the claimed receipt does not hold.
bool finish_intro2_type57_terminal(entity::EntityManager& manager, const Intro2Type57TerminalReceipt& receipt);

// A type-57 actor under its allocation check.
bool type57_actor(const entity::Entity& entity);

// The owner in the type-10 family's form, and back.
Intro2Type10TumbleOwner shared_form(const Intro2Type57TumbleOwner& owner);
Intro2Type57TumbleOwner own_form(const Intro2Type10TumbleOwner& owner);

}  // namespace qel_game::intro2_type57::death
