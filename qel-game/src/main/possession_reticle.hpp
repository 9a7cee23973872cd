#pragma once

// What the player sees of the mind-control ray: the reticle's rings, drawn
// with the craft, along the searching ray or reaching out to the locked body.
// A ring is the reticle model laid in the ring's axes at its centre.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/craft/player.hpp"
#include "qel_game/families/player_craft/mind_control.hpp"
#include "qel_game/main/craft_pass.hpp"
#include "qel_game/presentation/world_entities.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}

namespace qel_game::craft_pass {

inline constexpr std::uint64_t RETICLE_MODEL = 76;

// The basis the ray looks along: the craft's attitude while the craft steers
// the player's body, else the body's stored basis.
hover::HoverBasis ray_basis(const entity::Entity& player, const player::PlayerCraft& craft,
                            const CraftPassServices& services);

// The reticle's draws of the player's ray this frame: none while the ray is
// idle or belongs to another player. A target whose model or state cannot be
// read stops the ray (back to idle) and gives the reason, as "StateFlags {
// entity_id: 7 }".
std::expected<std::vector<world_entities::AttachmentDraw>, std::string> possession_reticle_draws(
    possession_ray::OwnedMindControlLock& ray, const entity::EntityManager& entities,
    const resource_cache::ResourceCache& cache, const entity::Entity& player, const hover::HoverBasis& basis);

}  // namespace qel_game::craft_pass
