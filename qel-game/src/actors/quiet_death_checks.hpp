#pragma once

// The checks the Main-Base abort, the class-0 actors, the production owners
// and the level construction make before they act on an actor whose state
// must be exactly the one they expect: an actor dying quietly must run a known
// behaviour in a known style with releasable tasks, and the first people,
// factories and Main Base of level one must still be fresh. Every check reads
// and answers; none writes. A rebuilt context is returned, never stored.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game::entity {

using actor_task_dispatcher::ActorTasks;
using entity_behavior::BehaviorContextRuntime;
using entity_behavior::BehaviorProgram;

// --- task owners -------------------------------------------------------------

// Secondary and Tertiary empty; the Primary task a live class-0 timer or
// die-when-moved task outside its callback.
bool native_class0_quiet_death_tasks_are_locally_releasable(const ActorTasks& tasks);
// Secondary and Tertiary, where set and still held, taken out; the Primary
// task a wander.
bool native_type62_quiet_death_tasks_are_locally_releasable(const ActorTasks& tasks);
// Secondary and Tertiary as for type 62; then no Primary task, a taken one,
// or a wander that has finished.
bool fresh_level_one_quiet_death_tasks_are_locally_releasable(const ActorTasks& tasks, bool finished);

// --- behaviour contexts ------------------------------------------------------

// Which callback of a catalogue entry a check wants absent on both sides.
enum class CatalogueCallback : std::uint8_t { First, Second, Third };

// Whether a context runs the entry's program in the entry's initial style,
// with equal callbacks and `absent` missing on both sides (if given).
bool context_matches_catalogue_entry(const RetailOptional<BehaviorContextRuntime>& context,
                                     const BehaviorProgram& entry, std::optional<CatalogueCallback> absent);

// 0 for type byte 0, 1 for type byte 6, 2 for any other byte or when the
// context is not the catalogued dying behaviour of its type byte. The table
// is the catalogue of dying and alternate programs keyed by the byte.
std::uint8_t authenticate_fresh_level_one_quiet_death_behavior(
    const RetailOptional<BehaviorContextRuntime>& context, std::uint8_t type_byte,
    std::span<const BehaviorProgram> table = entity_behavior::alternate_behavior_programs());

// The Main Base's and factory's fixed program with its two callbacks,
// rebuilt as that program's named default; none when anything differs.
std::optional<BehaviorContextRuntime> authenticate_fresh_level_one_type66_context(
    const RetailOptional<BehaviorContextRuntime>& context);

// The authored program of the type byte in its catalogued style, rebuilt as
// the type's audited default when its style is the stationary one or the
// type is not 0; none otherwise.
std::optional<BehaviorContextRuntime> authenticate_fresh_level_one_type54_context(
    const RetailOptional<BehaviorContextRuntime>& context, std::uint32_t entity_type);

// --- factories ---------------------------------------------------------------

// The one live factory (types 66, 82, 125) with the source's id, produced for
// exactly that source. A second entity with the id answers no.
bool live_type66_matches_factory_birth_source(std::span<const Entity> entities,
                                              const std::optional<FactoryBirthSource>& source);

// --- the first world's authored pair states ----------------------------------

struct AuthoredPairInput {
  bool first_world = false;
  std::uint64_t spawn_kind = 0;  // the spawn's index in its level
  std::uint32_t entity_type = 0;
  bool dying_state_unknown = true;
  std::uint8_t dying_state = 0;  // the constructor model slot
  std::optional<std::uint16_t> model{};
  std::array<std::uint16_t, 3> words{};  // the spawn's pose
};

// The pair state a spawned entity starts with: the first world's audited
// records where one decides, else the rule by entity type.
AuthoredPairState audited_first_world_authored_pair_state(const AuthoredPairInput& in);

}  // namespace qel_game::entity
