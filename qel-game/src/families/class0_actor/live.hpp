#pragma once

// A class-0 actor's frame: its owner (a proof that the actor is still the
// allocation, behaviour context and task it was), the tick that decides by
// the shared randomised clock whether it steps, holds its frame open with the
// pending prefix, keeps an attached actor with its parent and runs its
// callback, and the callback that dispatches on the Primary task.

#include <cstdint>
#include <optional>

#include "qel_game/families/class0_actor/closing_sounds.hpp"
#include "qel_game/families/class0_actor/zero_record.hpp"
#include "qel_game/families/main_base_abort/main_base_type54_abort.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::specialized_actor_task_production {
class Class0Callback;
}
namespace qel_game::entity::cargo_runtime {
class Type93MaterialiserBuilder;
}

namespace qel_game::entity::class0_actor::live {

// The adoption of a class-0 actor; only reads.
Class0Result<Class0ActorOwner> adopt(const EntityManager& store, std::uint32_t id);

// What a tick works with.
struct Class0TickContext {
  const resource_cache::ResourceCache* resource_cache = nullptr;
  // The level's terrain, whose sea word the sea-level steps move; none where
  // the pass may not change it.
  qel_formats::terrain::TerrainGrid* live_terrain = nullptr;
  world_fx::WorldFx* world_fx = nullptr;
  specialized_actor_task_production::Class0Callback* callback = nullptr;
  std::uint32_t frame_micros = 0;
  std::uint32_t frame_word = 0;
  bool first_signal = false;
  bool second_signal = false;
  // Who builds the materialiser that takes a body whose carrier is gone;
  // none: the game's own.
  const cargo_runtime::Type93MaterialiserBuilder* materialisers = nullptr;
};

enum class Class0TickStatus : std::uint8_t {
  Allocation = 0,
  Metadata = 1,
  Graph = 2,
  Runtime = 3,
  Waiting = 4,
  Stepped = 5,
  Parked = 7,
  Gone = 8,
};

// A geyser's step: its id, the step's microseconds and its raw position.
struct GeyserStepRecord {
  std::uint32_t id = 0;
  std::uint32_t step_micros = 0;
  std::uint64_t position_raw = 0;
  friend constexpr bool operator==(const GeyserStepRecord&, const GeyserStepRecord&) = default;
};

struct Class0TickOutcome {
  Class0TickStatus status = Class0TickStatus::Gone;
  std::optional<Class0ActorError> error;  // statuses 0 to 3
  std::uint32_t step_micros = 0;          // status 5
  bool callback_enabled = false;          // status 5
  bool fixed_step = false;                // status 5
  std::uint32_t entity_id = 0;
  bool pending_prefix = false;
  std::optional<Class0ActorOwner> owner;
  std::optional<Class0ActorOwner> held_body;  // a queen's new held body
  std::optional<queen::ClosingSounds> closing_sounds;  // a finished queen's
  std::optional<GeyserStepRecord> geyser_step;
  bool first_signal = false;
  bool second_signal = false;
};

// One frame of the owner's actor.
Class0TickOutcome tick_class0_actor_owner(EntityManager& store, const Class0ActorOwner& owner,
                                          Class0TickContext& context);

// The outcome's extra records that a callback fills.
struct Class0CallbackRecords {
  std::optional<Class0ActorOwner> held_body;
  std::optional<queen::ClosingSounds> closing_sounds;
  std::optional<GeyserStepRecord> geyser_step;
};

// The actor's callback for a step of `step_micros` (dt').
Class0Result<void> run_callback(EntityManager& store, const Class0ActorOwner& owner,
                                const EntityTypeRuntimeMetadata& metadata, Class0TickContext& context,
                                std::uint32_t step_micros, bool fixed_step, Class0CallbackRecords& records);

// A die-when-moved body that was moved becomes a sea-level changer through
// the sea-level hosts' abort death, its pending prefix lifted around it: the
// death's record, or "Die When Moved model extent", "terrain", "Die When
// Moved death" (refused) or "Die When Moved class38 task" (dead or dying
// already).
Class0Result<main_base_type54_abort::Type54DeathRecord> die_when_moved_death(
    EntityManager& store, std::uint64_t lease, std::uint32_t id, const resource_cache::ResourceCache* cache,
    const qel_formats::terrain::TerrainGrid* terrain, world_fx::WorldFx& world_fx);

// Whether the owner equals a fresh adoption and no visit is open.
bool completed_mutation_boundary(const Class0ActorOwner& owner, const EntityManager& store);

// The actor's sea-level steps: the live sea word, as the level's terrain holds it.
std::int32_t sea_word(const qel_formats::terrain::TerrainGrid& terrain);
void set_sea_word(qel_formats::terrain::TerrainGrid& terrain, std::int32_t word);

}  // namespace qel_game::entity::class0_actor::live

namespace qel_game::entity::class0_actor {

// Returns an actor to its living behaviour: one draw over its type's choices,
// whose pick is not used, then the living graph of its class.
Class0Result<void> reselect_class0_actor(Entity& body, const EntityTypeRuntimeMetadata& metadata,
                                         qel_formats::world_random::WorldRandom& random);

// The death of a flare generator (type 36) or the queen (type 110): marked
// dying, its default behaviour reselected and its living task started
// afresh, the queen's dying sequence being its own. False: a peer's or an
// already dying actor, left as it was. Nothing changes on a refusal.
Class0Result<bool> apply_class0_flare_death(EntityManager& store, std::uint32_t id);

}  // namespace qel_game::entity::class0_actor
