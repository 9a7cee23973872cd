/*
 * Each frame this gathers what the targetter needs from the live game and hands it to
 * advance_targetter. The player's entity, craft record and selected weapon slot become a launch,
 * the live entities become candidates, and StoreTargetterWorld answers collision and terrain
 * questions while the path is followed. The lock and the march live in the caller's runtime, which
 * has to be the same object from frame to frame.
 */
#include "qel_game/craft/targetter_update.hpp"

#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_formats/models/collision_program.hpp"
#include "qel_game/data/resource_cache/collision_pool.hpp"
#include "qel_game/data/resource_cache/last_with.hpp"
#include "qel_game/families/common/active_pair.hpp"
#include "qel_game/families/common/emitter_descriptor.hpp"
#include "qel_game/families/common/oriented_model_contact.hpp"
#include "qel_game/families/native_entity_weapons/launch.hpp"
#include "qel_game/families/player_craft/player_shots.hpp"
#include "qel_render/gl_backend/world_surface.hpp"

namespace qel_game::targetter {

namespace {

namespace fm = qel_formats::fixed_math;
namespace qm = qel_formats::models;

// The store and the newest terrain as the targetter asks after them.
class StoreTargetterWorld final : public TargetterWorld {
 public:
  StoreTargetterWorld(const resource_cache::ResourceCache& cache, const entity::EntityManager& store,
                      const qel_formats::terrain::TerrainGrid& terrain, std::uint16_t animation_time)
      : cache_(cache), store_(store), terrain_(terrain), animation_time_(animation_time) {}

  // Tests whether the probe sphere at `point` touches the candidate's current model. The checks
  // run from cheap to costly, and whatever cannot be resolved, be it entity, model slot, model or
  // orientation, counts as not struck.
  bool strikes(const TargetterCandidate& candidate, std::uint64_t point) override {
    const entity::Entity* e = store_.find_entity(candidate.id);
    if (e == nullptr) return false;
    const auto slot = active_pair::state_model_slot(e->state_flags);
    if (!slot || !e->model_slots[*slot]) return false;
    const qm::ModelEntry* model = cache_.global_model(*e->model_slots[*slot]);
    if (model == nullptr) return false;
    std::array<std::int32_t, 3> offset{};
    for (unsigned axis = 0; axis < 3; ++axis) {
      // The difference is taken in 16 bits and read as signed, so it goes the short way round the
      // map: 164 minus 65500 gives 200. For z this uses the low 16 bits of its 32-bit lane.
      offset[axis] = fm::wrap_cast<std::int16_t>(fm::wrap_sub(static_cast<std::uint16_t>(point >> (16 * axis)),
                                                              static_cast<std::uint16_t>(candidate.position >> (16 * axis))));
    }
    // This bounding test spares distant candidates the orientation and the walk through the
    // collision program.
    if (!targetter_probe_in_reach(model->collision_radius, offset)) return false;
    const auto orientation = oriented_model_contact::entity_pair_to_world(*e);
    if (!orientation) return false;
    qm::Mat3 transform{};
    for (std::size_t r = 0; r < 3; ++r)
      for (std::size_t c = 0; c < 3; ++c) transform[r][c] = static_cast<double>((*orientation)[r][c]);
    const resource_cache::CacheCollisionModelPool pool(cache_);
    // The probe is placed relative to the candidate, which is why the walk below puts the model at
    // the origin.
    const qm::SphereQuery probe{{static_cast<double>(offset[0]), static_cast<double>(offset[1]), static_cast<double>(offset[2])},
                                static_cast<double>(TARGETTER_PROBE_RADIUS)};
    const auto walk = qm::walk_collision_program(pool, *model, transform, {0.0, 0.0, 0.0},
                                                 e->presentation_anim_vars(animation_time_), {}, 0, probe);
    // A program that cannot be walked strikes nothing.
    return walk && *walk;
  }

  std::int32_t terrain_height_raw(std::uint16_t x, std::uint32_t z) override {
    return qel_render::gl_backend::retail_terrain_height_raw(terrain_.cells, x, z);
  }

 private:
  // The adapter borrows all three objects and is built anew for each frame, so it must not be kept
  // beyond the call.
  const resource_cache::ResourceCache& cache_;
  const entity::EntityManager& store_;
  const qel_formats::terrain::TerrainGrid& terrain_;
  std::uint16_t animation_time_;
};

// The stored body basis is used when there is one and `physical_body_matrix` is 0. Otherwise the
// basis is rebuilt from angles, with pitch and roll from the player record and heading from the
// entity.
hover::HoverBasis craft_basis(const entity::Entity& craft, const player::PlayerCraft& record) {
  if (craft.body_basis && craft.physical_body_matrix == 0) return *craft.body_basis;
  return native_entity_weapons::emitter_basis_q31(
      player_shots::player_emitter_angle_words(record.pitch, record.roll, craft.heading));
}

// Each velocity lane is 16 signed bits, z too, unlike a packed position whose z has 32. A lane of
// 0xFFEC reads as -20.
hover::RawVelocity velocity_lanes(std::uint64_t packed) {
  return {static_cast<std::int16_t>(static_cast<std::uint16_t>(packed)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(packed >> 16)),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(packed >> 32))};
}

}  // namespace

// No value means the craft type or its emitter is not available; a speed of 0 is a value and means
// no override.
std::optional<std::uint16_t> targetter_speed_override(const resource_cache::ResourceCache& cache) {
  const qel_formats::collision::CollisionEntry* type = cache.global_entity_type(TARGETTER_CRAFT_TYPE);
  if (type == nullptr) return std::nullopt;
  const auto emitter = qel_formats::collision::CollisionEntry::projectile_emitter_descriptor(type->subsections);
  if (!emitter) return std::nullopt;
  return emitter_descriptor::EmitterFields::from(*emitter).launch_speed;
}

void update_targetter_runtime(TargetterRuntime& runtime, const resource_cache::ResourceCache& cache,
                              const entity::EntityManager& store, const player::PlayerCraft& craft,
                              const weapon_inventory::WeaponInventory& inventory, std::uint32_t frame_time,
                              std::uint16_t animation_time) {
  // These early returns leave the runtime untouched, with its mode, lock and march as the last
  // processed frame left them.
  if (!runtime.enabled || !store.player_id) return;
  const entity::Entity* player = store.find_entity(*store.player_id);
  if (player == nullptr) return;
  // Checked before `selected` indexes the slots below.
  if (inventory.selected >= weapon_inventory::SLOT_COUNT) {
    qel_core::fatal_stop("the selected weapon slot must be below 32");
  }
  const resource_cache::CacheLayer* terrain_layer = resource_cache::last_with(cache, &level::LevelState::terrain);
  if (terrain_layer == nullptr) return;
  const qel_formats::terrain::TerrainGrid* terrain = &*terrain_layer->level.terrain;
  const std::optional<std::uint16_t> speed = targetter_speed_override(cache);
  if (!speed) {
    // Without the craft type's data no shot can be worked out, so the mode is cleared while the
    // lock and march stay.
    runtime.mode = TargetterRuntime::MODE_NONE;
    return;
  }
  // Keeps the craft from being picked as the target of its own shot. It is set every frame because
  // switching the targetter on resets it.
  runtime.excluded_id = player->id;
  const TargetterLaunch launch{.kind = inventory.slots[inventory.selected].kind,
                               .speed_override = *speed,
                               .basis = craft_basis(*player, craft),
                               .aim = static_cast<std::int16_t>(player_shots::elevation_word(craft.lift_offset)),
                               .craft_velocity = velocity_lanes(player->velocity_raw()),
                               .craft_position = player->position_raw(),
                               .sea_level = terrain->sea_level()};
  // Kept from frame to frame: the store is gathered every frame. The flag
  // word the candidates are picked by is the one the guided missile seeks by.
  thread_local std::vector<TargetterCandidate> candidates;
  // Clearing keeps the vector's capacity, so later frames seldom allocate.
  candidates.clear();
  for (const entity::Entity& e : store.entities()) {
    if (e.live != 1) continue;
    // Candidates stay in store order, which matters: of two equal near passes with no lock, the
    // earlier one wins.
    candidates.push_back({e.state_flags.value, e.state_flags.known_mask, e.id, e.entity_type, e.capability_flags,
                          e.position_raw()});
  }
  StoreTargetterWorld world(cache, store, *terrain, animation_time);
  advance_targetter(runtime, launch, candidates, world, frame_time);
}

}  // namespace qel_game::targetter
