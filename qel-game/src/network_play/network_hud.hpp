#pragma once

// What a network game draws over the world: the score table of the eight
// slots with the game's message lines (the HUD, which also ages the lines),
// and the initials of every other player over that player's craft.

#include <cstdint>

#include "qel_game/presentation/gameplay_text_submission.hpp"

namespace qel_render {
class Renderer;
}
namespace qel_render::camera {
struct Camera;
}
namespace qel_game::entity {
class EntityManager;
}
namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::network::game {
class NetworkGame;
}

namespace qel_game::network_play {

// The HUD's layout words: the message origin among the fixup code of system
// overlay 3, the pitch between messages among the fixup data of overlay 2.
inline constexpr std::uint32_t MESSAGE_ORIGIN_OVERLAY = 3;
inline constexpr std::size_t MESSAGE_ORIGIN_WORD = 30;
inline constexpr std::uint32_t MESSAGE_PITCH_OVERLAY = 2;
inline constexpr std::size_t MESSAGE_PITCH_WORD = 18;

// `run_clock` in ticks of 20 ms, `elapsed` in µs.
void draw_network_hud(qel_render::Renderer& renderer, const gameplay_text_submission::TextFonts& fonts,
                      const resource_cache::ResourceCache& cache, network::game::NetworkGame& game,
                      std::uint32_t run_clock, std::uint32_t elapsed);

void draw_name_tags(qel_render::Renderer& renderer, const gameplay_text_submission::TextFonts& fonts,
                    const qel_render::camera::Camera& camera, const entity::EntityManager& entities,
                    const network::game::NetworkGame& game);

// A distance along one axis of the wrapping world, in [-128, 128).
float wrapped_distance(float d);

}  // namespace qel_game::network_play
