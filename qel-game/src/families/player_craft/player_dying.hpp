#pragma once

// The player craft's death in one transaction: the prepare checks that the
// craft can die and plans its wreck; the commit turns it into a "Dying
// bounce" wreck with its dying model, drops what it carried in network play,
// bursts, switches the screen to the death state and arms the respawn.
// `begin_player_dying` is the way in for every death that is not a checked
// hit (the ground, the water, the hive mouths).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_collision_state.hpp"

namespace qel_game::entity {
class EntityManager;
struct Entity;
}  // namespace qel_game::entity
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::player_hit {

// Why a hit on, or a death of, the craft cannot be planned. Nothing changes.
struct PlayerCheckedDamageBlock {
  enum class Kind : std::uint8_t {
    Runtime,  // `field` names what is unresolved or missing
    Modifier,  // `value`: the routine
    HoldBody,  // `value`: the body's type
    RemoteOwner,
    HitCallback,  // `value`: the routine
    PlayerFeedback,
    HullMismatch,
    DeathStyle,
    PendingReplacement,
  };
  Kind kind = Kind::Runtime;
  std::string_view field;
  std::uint32_t value = 0;

  static PlayerCheckedDamageBlock runtime(std::string_view field) { return {Kind::Runtime, field, 0}; }
  static PlayerCheckedDamageBlock of(Kind kind, std::uint32_t value = 0) { return {kind, {}, value}; }
  // The variant's name with its payload: "Runtime(health)", "Modifier(4490400)".
  std::string debug() const;
  friend bool operator==(const PlayerCheckedDamageBlock&, const PlayerCheckedDamageBlock&) = default;
};

// The craft's hull as the rest of the game sees it: the collision words of
// its contacts, then health, pre-health buffer and liveness (0 alive, 1
// dying, 2 no live hull). Factors are in 1/256, the impact scale in 1/1024.
struct PlayerHullState {
  std::int32_t impact_bias = 0;
  std::int32_t impact_threshold = 6000;
  std::int32_t clearance = 15000;
  std::int32_t bias_factor = 0;
  std::int32_t impact_damage_factor = 256;
  std::int32_t clearance_factor = 0;
  std::int32_t hull_capacity = 40000;
  std::uint16_t impact_scale = 100;
  std::int32_t health = 0;
  std::int32_t buffer = 0;
  std::uint8_t liveness = 0;
  friend constexpr bool operator==(const PlayerHullState&, const PlayerHullState&) = default;
};

// The screen's state as the craft's damage and death change it.
struct PlayerScreenState {
  std::uint32_t mode = 0;  // 217 the death state, 202 the network death state
  std::uint32_t phase = 0;
  std::uint32_t counter = 0;
  std::uint32_t start_time = 0;
  struct KillNotice {
    bool active = false;
    std::uint32_t flags = 0;
    std::uint32_t notice = 0;
    std::uint32_t counter = 0;
    std::uint32_t start_time = 0;
    friend constexpr bool operator==(const KillNotice&, const KillNotice&) = default;
  } kill_notice;
  friend constexpr bool operator==(const PlayerScreenState&, const PlayerScreenState&) = default;

  // The notice of a kill by the player, unless one is already up.
  void raise_kill_notice(std::uint32_t now);
};

// The level's terrain as the death reads it: the sea-level word (raw × 256)
// and the grid the drops land on.
struct LevelTerrain {
  std::int32_t sea_level_word = 0;
  const qel_formats::terrain::TerrainGrid* grid = nullptr;
  std::int16_t sea_level() const;
  bool sea_level_present() const;
};

// What a death is planned and committed with.
struct PlayerHitContext {
  PlayerHullState& hull;
  world_fx::WorldFx& fx;
  PlayerScreenState& screen;
  std::uint32_t now = 0;
  bool network_death = false;
  std::optional<LevelTerrain> terrain{};
};

struct PlayerDyingPlan {
  entity_behavior::BehaviorContextRuntime context;
  std::size_t entity_index = 0;
  std::uint8_t model_slot = 1;  // 1 plain, 3 infected
  bool sea_level_present = false;
  std::int16_t sea_level = 0;
  std::uint16_t model_extent = 0;  // the dying model's extent word, halved
};

// The model extent of a global model, when the cache has the model.
class DyingModelSource {
 public:
  virtual ~DyingModelSource() = default;
  virtual std::optional<std::uint16_t> model_extent_word(std::uint16_t model) const = 0;
};

// The player type's death as the craft's family knows it: the wreck switches
// to the Dying bounce (kind 1, behaviour class 25). The type's collision entry
// does not carry it; the level's store states it for the player type.
inline constexpr entity_collision_state::EntityTypeRuntimeMetadata::DeathAlternate PLAYER_DEATH_ALTERNATE{
    .kind = 1, .alternate_class = 25};
void state_player_death_alternate(std::vector<entity_collision_state::EntityTypeRuntimeMetadata>& metadata);

// Player Control in one of its seven styles, or the Dying bounce.
bool player_control_style(const entity::Entity& craft);
// The exact "Dying bounce" program in its initial style.
bool is_player_style(const std::optional<entity_behavior::BehaviorContextRuntime>& context);

std::expected<PlayerDyingPlan, PlayerCheckedDamageBlock> prepare_player_dying(const entity::EntityManager& store,
                                                                             std::size_t entity_index, bool infected,
                                                                             const DyingModelSource& models,
                                                                             std::optional<LevelTerrain> terrain);
void commit_player_dying(entity::EntityManager& store, const PlayerDyingPlan& plan, PlayerHitContext& context);
// true: the dying started; false: it had already (the respawn is armed for this craft).
std::expected<bool, PlayerCheckedDamageBlock> begin_player_dying(entity::EntityManager& store,
                                                                 PlayerHitContext& context,
                                                                 const DyingModelSource& models);

}  // namespace qel_game::player_hit
