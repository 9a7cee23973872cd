/*
 * Turns the state of the mind-control lock into draws of the reticle model for one frame.
 * possession_reticle_draws first settles whose ray it is, then measures a locked target, and lets
 * the lock place its rings, which become one draw each. The basis it needs comes from the caller,
 * for which ray_basis picks one. The lock is changed on the way: it is rebound to a new player, or
 * stopped when something cannot be read.
 */
#include "qel_game/main/possession_reticle.hpp"

#include "qel_game/craft/craft_steering.hpp"
#include "qel_game/data/resource_cache.hpp"

namespace qel_game::craft_pass {

namespace {

using possession_ray::MindControlLockPhase;

// A ring's centre as a world position; the drawing brings it next to the camera.
world_entities::Vec3f ring_position(const possession_ray::RawPoint& centre) {
  constexpr float RAW_PER_UNIT = 256.0f;
  // X and z are read as unsigned 16-bit values while y keeps its sign: a raw -1 gives 65535 / 256,
  // just under 256, in x but -1 / 256 in y.
  return {static_cast<float>(static_cast<std::uint16_t>(centre[0])) / RAW_PER_UNIT,
          static_cast<float>(centre[1]) / RAW_PER_UNIT,
          static_cast<float>(static_cast<std::uint16_t>(centre[2])) / RAW_PER_UNIT};
}

}  // namespace

hover::HoverBasis ray_basis(const entity::Entity& player, const player::PlayerCraft& craft,
                            const CraftPassServices& services) {
  // A body without a stored basis also takes this path, which is what makes the dereference below
  // valid.
  if (craft_steering::builds_basis_from_angles(player) || !player.body_basis) {
    return services.retail_body_basis_q31(craft.pitch, craft.roll, player.heading);
  }
  return *player.body_basis;
}

std::expected<std::vector<world_entities::AttachmentDraw>, std::string> possession_reticle_draws(
    possession_ray::OwnedMindControlLock& ray, const entity::EntityManager& entities,
    const resource_cache::ResourceCache& cache, const entity::Entity& player, const hover::HoverBasis& basis) {
  std::vector<world_entities::AttachmentDraw> draws;
  if (ray.owner != player.id) {
    ray.follow_player(player.id);
    return draws;
  }
  possession_ray::MindControlLock& lock = ray.lock;
  if (lock.phase == MindControlLockPhase::Idle) return draws;
  // Each failure goes through here, so the lock is never left running when an error is returned.
  const auto stopped = [&](const possession_ray::LockBlock& block) {
    lock.stop();
    return std::unexpected(possession_ray::debug_text(block));
  };

  const entity::Entity* target = nullptr;
  std::uint16_t radius = 0;
  if (lock.phase == MindControlLockPhase::Locked && lock.target) {
    // A target that no longer exists is no error here: the lock gets a null target and radius 0
    // and decides itself.
    target = entities.find_entity(*lock.target);
    if (target != nullptr) {
      const auto measured = possession_ray::target_model_radius(cache, *target);
      if (const auto* block = std::get_if<possession_ray::LockBlock>(&measured)) return stopped(*block);
      radius = std::get<std::uint16_t>(measured);
    }
  }
  auto rings = lock.reticle_submissions({&player, basis}, target, radius);
  if (const auto* block = std::get_if<possession_ray::LockBlock>(&rings)) return stopped(*block);
  const auto& made = std::get<std::vector<possession_ray::ReticleRing>>(rings);
  draws.reserve(made.size());
  for (const possession_ray::ReticleRing& ring : made) {
    draws.push_back({RETICLE_MODEL, world_entities::stored_basis_rotation(ring.axes), ring_position(ring.centre)});
  }
  return draws;
}

}  // namespace qel_game::craft_pass
