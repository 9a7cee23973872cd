#pragma once

// The sea's textures: the five animated shoreline sprites that follow the
// level's terrain tiles and infection shapes, packed into the strip, index and
// palette textures that the renderer's water drawing takes. Built on the main
// thread when a level's drawing state is prepared and again after a display
// change.

#include <optional>

#include "qel_game/presentation/terrain_render/terrain_render.hpp"
#include "qel_render/renderer.hpp"
#include "qel_render/terrain_tiles.hpp"

namespace qel_game::water {

using qel_render::terrain_tiles::WaterFrames;

// None when the level has no sea, a shoreline sprite is missing or does not
// decode (reported on standard error when its image does not), or a texture
// cannot be made (those made before it are destroyed).
std::optional<WaterFrames> build_water_frames(terrain_render::Records records, qel_render::Renderer& renderer);

}  // namespace qel_game::water
