#pragma once

// The player craft's surface contacts of one frame, as the entity store's
// surface pass hands the craft on: the terrain phase pushes a live craft out
// of the ground and takes the collision damage into its hull, or bounces a
// dying wreck; the water phase plays the entry cue and bounces a wreck off
// the sea. A contact that leaves the hull dying starts the player's dying and
// latches its respawn record, which the loop re-asserts after the pass.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_formats/models.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/craft/player_surface_contact.hpp"
#include "qel_game/families/player_craft/player_dying.hpp"
#include "qel_game/families/player_craft/terrain_contact.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::player_surface_contact {

// The terrain phase's outcomes, as result tags. The water phase answers
// LEFT_TO_FALLBACK when it dealt with the entry (the store then plans the
// splash) and HANDLED when it refused it (the craft is left alone in the
// water for the frame).
namespace terrain_outcome {
inline constexpr std::uint32_t CONTINUATION = 0;   // a live contact pushed the craft out
inline constexpr std::uint32_t NO_RESPONSE = 1;    // a contact the craft's style takes no response to
inline constexpr std::uint32_t DEATH_STARTED = 2;  // the contact's damage started the dying
inline constexpr std::uint32_t DEATH_BLOCKED = 3;  // ... and the dying was refused
inline constexpr std::uint32_t NO_CONTACT = 7;
inline constexpr std::uint32_t FAILURE = 8;
inline constexpr std::uint32_t NO_COLLISION_MODEL = 9;
}  // namespace terrain_outcome

// The model basis of a body as doubles, columns lateral, up and forward.
qel_formats::models::Mat3 body_orientation(const hover::HoverBasis& basis);

// The contact from a collision hit: the normal in Q12 (rounded half away from
// zero, within ±32,767) and the depth in raw units, saturated.
terrain_contact::TerrainContact terrain_contact_of(const qel_formats::models::CollisionHit& hit);

// The dying's respawn, as the contact that started it latched it.
struct DyingBurstLatch {
  bool active = false;
  std::uint32_t craft_id = 0;
  std::uint32_t due = 0;
  friend constexpr bool operator==(const DyingBurstLatch&, const DyingBurstLatch&) = default;
};

// What a terrain dispatch reported, for the loop's lines.
struct TerrainDispatchReport {
  std::uint32_t tag = terrain_outcome::NO_CONTACT;
  std::int32_t impact = 0;
  std::int32_t damage = 0;
  std::string error{};  // with FAILURE and DEATH_BLOCKED
};

class CraftSurfaceContacts final : public PlayerSurfaceContactFrame {
 public:
  // What one frame's contacts read; bound by the loop before the pass.
  struct Frame {
    resource_cache::ResourceCache* cache = nullptr;
    const qel_formats::terrain::TerrainGrid* terrain = nullptr;
    const qel_formats::models::ModelEntry* model = nullptr;  // none: no terrain contact
    std::array<std::uint8_t, 8> responses{};                 // per surface class
    world_fx::WorldFx* fx = nullptr;
    player_hit::PlayerScreenState* screen = nullptr;
    const player_hit::DyingModelSource* models = nullptr;
    std::uint32_t now = 0;
    std::uint8_t vibration_scale = 15;
    bool network_death = false;
    bool damaged_style_flag = false;
  };
  void bind(const Frame& frame, const player_hit::PlayerHullState& hull);
  // The hull as the frame's contacts left it.
  const player_hit::PlayerHullState& hull() const { return hull_; }

  PlayerSurfaceContactResult dispatch(entity::EntityManager& store, ContactPhase phase,
                                      const WaterEntryPoint& entry) override;

  enum class DeathStart : std::uint8_t { NothingToDo, Started };
  std::expected<DeathStart, player_hit::PlayerCheckedDamageBlock> begin_death(entity::EntityManager& store);
  // False when the latched dying lost its craft before the commit.
  bool commit_runtime(entity::EntityManager& store);

  const TerrainDispatchReport& last_terrain() const { return last_terrain_; }
  const DyingBurstLatch& latch() const { return latch_; }
  const terrain_contact::DyingController& controller() const { return controller_; }

 private:
  terrain_contact::DyingContactStyle dying_style(const entity::EntityManager& store, const entity::Entity& craft,
                                                 const qel_formats::models::ModelEntry& model);
  PlayerSurfaceContactResult terrain(entity::EntityManager& store);
  PlayerSurfaceContactResult water(entity::EntityManager& store);
  PlayerSurfaceContactResult terrain_failure(std::string error);
  // Takes up a dying that another hit began (a shot, a blast): the respawn
  // record names the store's dying player, and its wreck gets its controller.
  void adopt_begun_dying(const entity::EntityManager& store);
  PlayerSurfaceContactResult death_result(entity::EntityManager& store, const PlayerSurfaceContactResult& otherwise);

  Frame frame_;
  player_hit::PlayerHullState hull_;
  DyingBurstLatch latch_;
  terrain_contact::DyingController controller_;
  TerrainDispatchReport last_terrain_;
};

}  // namespace qel_game::player_surface_contact
