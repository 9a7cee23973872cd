#pragma once

// The class-0 actors' vocabulary and construction: the living class of an
// actor, the metadata check of its type, the allocation check against its
// side record, the two-stage construction of a blank body, the living task
// graph of each class, the start of an authored sea-level change and the
// small type-68 body a queen holds.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "qel_formats/levels.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/class0_actor/zezuvuv.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/population/construction.hpp"
#include "qel_game/scheduler/owners/class0_actor_owner.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::resource_cache {
class ResourceCache;
}

namespace qel_game::entity::class0_actor {

using actor_task_dispatcher::ActorTaskRuntimeFamily;

template <class T>
using Class0Result = std::expected<T, Class0ActorError>;

inline Class0ActorError allocation_error() { return {Class0ActorError::Kind::Allocation, {}}; }
inline Class0ActorError metadata_error() { return {Class0ActorError::Kind::Metadata, {}}; }
inline Class0ActorError graph_error() { return {Class0ActorError::Kind::Graph, {}}; }

// The frame routine of the default style, standing for "no active style".
inline constexpr std::uint32_t DEFAULT_STYLE_FRAME = 0x4C74F8;

// The class construction and reselection give an actor: 53 for the autobot
// (type 64), else its host row's class (0 without a row).
std::uint32_t construction_living_class(std::uint32_t entity_type);
// The class adoption finds from the type and the context's active style.
std::uint32_t living_class(std::uint32_t entity_type, const entity_behavior::BehaviorContextRuntime* context);
// The Primary task's runtime family that a living class runs; none for a
// class without a class-0 task.
std::optional<ActorTaskRuntimeFamily> living_task_family(std::uint32_t living_class);

// A 32-bit state policy word as state bits: lo takes bits 0, 7, 8, 9 and 12
// to 0x10000, 0x8000, 0x800, 0x20000 and 0x40000; hi takes bits 15 and 17 to
// 0x80000 and 0x8000000.
std::uint32_t lo_policy(std::uint32_t x);
std::uint32_t hi_policy(std::uint32_t x);

// Success when the type's metadata is the profile its kind needs.
Class0Result<void> authenticate_metadata(std::uint32_t entity_type, const EntityTypeRuntimeMetadata& metadata);

// Whether `id` names a live class-0 allocation: a side record for it, a live
// entity of that id and type under the store's current lease, and model slots
// as they were at construction.
bool native_class0_allocation_authenticates(const EntityManager& store, std::uint32_t id);
// The same check on the runtime record and entity of `id` already found
// (either may be null).
bool native_class0_record_authenticates(const EntityManager& store, std::uint32_t id, const NativeClass0Runtime* record,
                                        const Entity* e);
bool set_native_class0_pending_prefix(EntityManager& store, std::uint32_t id, bool pending);
bool native_class0_has_pending_prefix(const EntityManager& store, std::uint32_t id);
std::optional<std::uint32_t> native_gate_self_relation(const EntityManager& store, std::uint32_t id);

// The entry of a class-0 death, once its allocation and type passed: the
// ordinary death route (`Runtime` "not an ordinary death": the attached and
// 0x10000000 bits, type 111 and the instance flags 0x11 stand outside it),
// then the generic death entry (`Runtime` "generic death entry" unless bits
// 31 and 14 are known). Success tells whether the death applies: a peer's or
// a dying actor is left as it is.
Class0Result<bool> class0_ordinary_death_applies(const Entity& e);

// What a body is built from.
struct Class0SpawnInput {
  enum class Tag : std::uint8_t { Authored = 0, Fresh = 1, Placed = 2 };
  Tag tag = Tag::Fresh;
  const qel_formats::levels::SpawnFields* authored = nullptr;  // Authored
  std::uint32_t entity_type = 0;                               // Fresh, Placed
  RawPosition position;                                        // Placed
  std::array<std::uint16_t, 3> pose{};                         // Placed: heading, pitch, roll
  std::array<std::uint16_t, 3> velocity{};                     // Placed

  static Class0SpawnInput from_record(const qel_formats::levels::SpawnFields& record) {
    Class0SpawnInput input;
    input.tag = Tag::Authored;
    input.authored = &record;
    return input;
  }
  static Class0SpawnInput fresh(std::uint32_t type) {
    Class0SpawnInput input;
    input.entity_type = type;
    return input;
  }
  static Class0SpawnInput placed(std::uint32_t type, RawPosition position, std::array<std::uint16_t, 3> pose = {},
                                 std::array<std::uint16_t, 3> velocity = {}) {
    Class0SpawnInput input;
    input.tag = Tag::Placed;
    input.entity_type = type;
    input.position = position;
    input.pose = pose;
    input.velocity = velocity;
    return input;
  }

  // Whether `body` is the blank body this input describes.
  bool authorizes(const Entity& body) const;
};

// Setting a state bit makes it known and set; clearing it, known and clear.
inline void set_state_bit(RetailStateWord& w, std::uint32_t bit) {
  const std::uint32_t old = w.known_mask;
  w.known_mask |= bit;
  w.value = (w.value & old) | bit;
}
inline void clear_state_bit(RetailStateWord& w, std::uint32_t bit) {
  const std::uint32_t old = w.known_mask;
  w.known_mask |= bit;
  w.value = w.value & old & ~bit;
}

// A model's signed height offset by global model id, when the model is known.
using ModelHeightQuery = ConstructorModelQuery;

struct Class0ConstructionRequest {
  Class0SpawnInput input;
  const EntityTypeRuntimeMetadata& metadata;
  std::uint64_t lease = 0;
  std::uint32_t entity_id = 0;
  const ModelHeightQuery* model_height = nullptr;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::uint32_t surface_bits = 0;  // bits 0x200000 and 0x400000 go into the state
};

// Checks the blank body against its input, places it, gives it its context,
// state word and living graph, and returns its side record. Changes nothing
// before its checks pass.
Class0Result<NativeClass0Runtime> construct_class0_actor(Entity& body, const Class0ConstructionRequest& request,
                                                         qel_formats::world_random::WorldRandom& random);

// Installs the living task graph of `living_class` with `context`.
Class0Result<void> publish_living_graph(Entity& body, const entity_behavior::BehaviorContextRuntime& context,
                                        std::uint32_t living_class, qel_formats::world_random::WorldRandom& random);
void publish_generate_flares_tasks(Entity& body);
actor_task_owner::ActorTaskId publish_queen_tasks(ActorTasks& tasks);
// Retires the task in `slot`, if any, and empties the slot.
void retire_slot(Entity& body, actor_task_owner::ActorTaskSlot slot);

// Starts the sea-level change of an authored changer (living class 38):
// its effects, then a Change Sea Level task with its delta shifted by 8.
Class0Result<void> initialize_living_change_sea_level(Entity& body, std::uint16_t height_value, std::uint32_t sea_word,
                                                      world_fx::WorldFx* world_fx);

// What a type-68 body is built with.
struct ZeroRecordContext {
  const ModelHeightQuery* model_height = nullptr;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::uint32_t wave_clock = 0;
  bool wave_flag = false;
};

// The construction context of a class-0 birth in play: the model heights,
// terrain and wave switch of the level `cache` holds, at `tick`. It points at
// its own query, so it stays where it is made.
struct Class0PlayContext {
  Class0PlayContext(const resource_cache::ResourceCache& cache, std::uint32_t tick);
  Class0PlayContext(const Class0PlayContext&) = delete;
  Class0PlayContext& operator=(const Class0PlayContext&) = delete;
  ModelHeightQuery heights;
  ZeroRecordContext context;
};

// The level description of the newest cache layer that holds one.
const qel_formats::levels::LevelDescriptor* newest_level_descriptor(const resource_cache::ResourceCache& cache);

// One descriptor particle of a class-0 actor (`owner_id`, `owner_type`) from
// a raw position, born over the current level's terrain; `Runtime("particle
// terrain context")` when the cache holds no usable level.
Class0Result<void> emit_descriptor_particle(world_fx::WorldFx& world_fx, const resource_cache::ResourceCache* cache,
                                            std::uint32_t owner_id, std::uint8_t owner_type,
                                            std::uint8_t particle_class, std::uint64_t position_raw,
                                            std::array<std::int16_t, 3> velocity, std::uint8_t remote,
                                            std::uint32_t frame_word);

// Builds, appends and adopts one type-68 body.
Class0Result<Class0ActorOwner> append_native_zero_record_type68(EntityManager& store, const ZeroRecordContext& context,
                                                                qel_formats::world_random::WorldRandom& random);

// The pose of a class-0 body born at the player: its heading and attitude
// words as the body stores them, and the three angle words its spawn names.
struct Class0PoseAtPlayer {
  float heading = 0.0f;
  std::uint32_t attitude = 0;
  std::array<std::uint16_t, 3> words{};
};

// A class-0 body of `entity_type` (whose metadata the caller has checked
// against the store and its type) born at `player` in `pose`, with the
// player's position and velocity, its water bits at the context's tick, the
// next id and a new body stamp; constructed, owned by the player, appended
// with its runtime. Its id; nothing is appended on a refusal.
Class0Result<std::uint32_t> append_class0_body_at_player(EntityManager& store, const Entity& player,
                                                         std::uint32_t entity_type, const Class0PoseAtPlayer& pose,
                                                         const ZeroRecordContext& context,
                                                         qel_formats::world_random::WorldRandom& random);

// The hold's class-0 birth at the player (types 52, 63, 64, 68 and 74): the
// body is built at the player's position, angle words and velocity, with its
// water bits, the next id and a new body stamp, constructed, appended and
// adopted. An autobot (type 64) also takes its components, with the serial
// `sub_d_serial` (advanced), and the player for its owner. Refusals:
// "MissingPlayer", "UnsupportedConstructor { entity_type: T }",
// "EntityTypeUnavailable", "TerrainUnavailable" and "Construction {
// entity_type: T, error: E }"; nothing is built then.
std::expected<Class0ActorOwner, std::string> append_native_class0_at_player(
    EntityManager& store, std::uint32_t entity_type, const ZeroRecordContext& context,
    qel_formats::world_random::WorldRandom& random, std::uint8_t& sub_d_serial);

// Why that birth refused, for callers that answer by the refusal's kind;
// `text` renders it as the birth above reports it.
struct Class0HoldBirthRefusal {
  enum class Kind : std::uint8_t { MissingPlayer, UnsupportedConstructor, EntityTypeUnavailable, TerrainUnavailable, Construction };
  Kind kind = Kind::MissingPlayer;
  std::uint32_t entity_type = 0;
  Class0ActorError error{};  // Construction
  std::string text() const;
};
std::expected<Class0ActorOwner, Class0HoldBirthRefusal> bear_class0_at_player(
    EntityManager& store, std::uint32_t entity_type, const ZeroRecordContext& context,
    qel_formats::world_random::WorldRandom& random, std::uint8_t& sub_d_serial);

// Whether the hold's birth at the player builds `entity_type` as a class-0
// actor: types 52, 63, 64, 68 and 74.
bool class0_hold_type(std::uint32_t entity_type);
// A newborn of the hold's birth that the hold cannot carry joins the bodies
// the player owns outside it. The list first keeps only its living bodies
// that are not dying; when 15 remain, or the newborn is an autobot and one of
// them is an autobot too, the newborn is discarded instead: marked terminal
// and queued for destruction. True when it was kept.
inline constexpr std::size_t MOST_AUXILIARY_OWNED = 15;
bool keep_auxiliary_owned(EntityManager& store, std::uint32_t newborn_id);


}  // namespace qel_game::entity::class0_actor
