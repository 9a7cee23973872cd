#pragma once

// A loaded overlay: the decoded content of its fifteen sections. Levels and the
// system overlays of PRELOAD.DAT take the same form.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_core/error.hpp"
#include "qel_formats/anim_frames.hpp"
#include "qel_formats/anim_sound.hpp"
#include "qel_formats/collision.hpp"
#include "qel_formats/levels.hpp"
#include "qel_formats/linkage.hpp"
#include "qel_formats/models.hpp"
#include "qel_formats/palette.hpp"
#include "qel_formats/params.hpp"
#include "qel_formats/sprites.hpp"
#include "qel_formats/system.hpp"
#include "qel_formats/terrain.hpp"

namespace qel_game::level {

struct LevelState {
  std::string name;                  // the source name given to the loader
  std::vector<std::string> strings;  // empty when section 2 is absent
  std::optional<qel_formats::system::FixupTable> fixup_data;
  std::optional<qel_formats::system::FixupTable> fixup_code;
  std::optional<qel_formats::sprites::SpriteAtlas> sprites;
  std::optional<qel_formats::params::ParamTable> params;
  std::optional<std::vector<qel_formats::params::DisplayMode>> display_modes;
  std::optional<std::vector<std::uint32_t>> fog_gradient;
  std::optional<std::vector<qel_formats::palette::ColorPaletteEntry>> color_palettes;
  std::optional<qel_formats::models::ModelCollection> models;
  std::optional<std::vector<qel_formats::anim_frames::AnimFrameRecord>> anim_frames;
  std::optional<qel_formats::terrain::TerrainGrid> terrain;
  std::optional<qel_formats::anim_sound::AnimSoundTable> anim_sound;
  std::optional<qel_formats::collision::CollisionModel> collision;
  std::optional<qel_formats::levels::LevelDescriptor> level_desc;
  std::optional<qel_formats::linkage::LinkageTable> linkage;
  // Filled by the session for system overlays; the loader leaves it absent.
  std::optional<std::uint32_t> system_id;

  // Why each absent section is absent, in section order, for diagnostics.
  std::vector<qel_core::QelError> section_errors;

  // Whether section `index` (0 to 14) holds data; strings count when there is at least one.
  bool has_section(std::size_t index) const;
  // How many of the fifteen sections hold data.
  std::size_t sections_present() const;

  // The per-section report that the tools print.
  std::string summary() const;
};

}  // namespace qel_game::level
