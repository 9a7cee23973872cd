/*
 * Reports which of a level's 15 sections are loaded and renders them as a text summary. The
 * summary walks a table of labels, asks has_section about each entry, and calls content for the
 * details only when the section is there. The section number ties these together, so the table,
 * both switches and the count of 15 have to change together when a section is added.
 */
#include "qel_game/data/level.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace qel_game::level {

namespace {

// Section numbers in the order the summary lists them, with their labels.
struct SummaryLine {
  // Passed to both has_section and content, so a row's position in the table affects nothing but
  // the order of output.
  std::size_t section;
  const char* label;  // 26 characters
};
// Strings come first, ahead of sections 0 and 1; from section 3 on the order is numeric. The
// labels share one width so that the values line up in a column.
constexpr SummaryLine kLines[] = {
    {2, "  Strings (sec 2):        "},  {0, "  Fixup data (sec 0):     "},  {1, "  Fixup code (sec 1):     "},
    {3, "  Sprites (sec 3):        "},  {4, "  Params (sec 4):         "},  {5, "  Display modes (sec 5):  "},
    {6, "  Fog gradient (sec 6):   "},  {7, "  Color palettes (sec 7): "},  {8, "  Models (sec 8):         "},
    {9, "  Anim frames (sec 9):    "},  {10, "  Terrain (sec 10):       "}, {11, "  Anim/sound (sec 11):    "},
    {12, "  Collision (sec 12):     "}, {13, "  Level desc (sec 13):    "}, {14, "  Linkage (sec 14):       "},
};

// The section must be present: the optionals are dereferenced without a check, and reading an
// empty one is undefined behaviour. The summary tests has_section before calling this.
std::string content(const LevelState& l, std::size_t section) {
  switch (section) {
    case 0:
      return fmt::format("{} entries", l.fixup_data->entries.size());
    case 1:
      return fmt::format("{} entries", l.fixup_code->entries.size());
    case 2:
      return fmt::format("{} entries", l.strings.size());
    case 3:
      return fmt::format("{} entries, {} rects, {}x{} atlas", l.sprites->entries.size(), l.sprites->rects.size(),
                         l.sprites->atlas_width, l.sprites->atlas_height);
    case 4:
      return fmt::format("{} records", l.params->records.size());
    case 5:
      return fmt::format("{} modes", l.display_modes->size());
    case 6:
      return fmt::format("{} entries", l.fog_gradient->size());
    case 7:
      return fmt::format("{} entries", l.color_palettes->size());
    case 8: {
      // Totals over all the models; the number of models itself is printed separately.
      std::size_t vertices = 0, triangles = 0;
      for (const auto& m : l.models->entries) {
        vertices += m.positions.size();
        triangles += m.triangles.size();
      }
      return fmt::format("{} entries, {} verts, {} tris", l.models->entries.size(), vertices, triangles);
    }
    case 9:
      return fmt::format("{} records", l.anim_frames->size());
    case 10: {
      // The bounds start reversed so that the first cell sets both. Cells with first bytes 12, 40
      // and 7 give "[7-40]".
      std::uint8_t lowest = 0xff, highest = 0;
      for (const auto& cell : l.terrain->cells) {
        lowest = std::min(lowest, cell[0]);
        highest = std::max(highest, cell[0]);
      }
      // Without cells the loop leaves lowest at 255 and highest at 0; this turns the range into
      // [0-0].
      if (l.terrain->cells.empty()) lowest = 0;
      return fmt::format("{}x{} grid, height [{}-{}]", l.terrain->width(), l.terrain->height(), lowest, highest);
    }
    case 11: {
      using qel_formats::anim_sound::SoundSlot;
      const auto& slots = l.anim_sound->slots;
      // Counts the slots by their tag. A slot with any other tag appears in the total only, so the
      // two counts need not add up to it.
      const auto blobs = std::ranges::count(slots, qel_formats::anim_sound::Sample, &SoundSlot::tag);
      const auto aliases = std::ranges::count(slots, qel_formats::anim_sound::Alias, &SoundSlot::tag);
      return fmt::format("{} entries ({} blobs, {} aliases)", slots.size(), blobs, aliases);
    }
    case 12:
      return fmt::format("{} entries", l.collision->entries.size());
    case 13:
      return fmt::format("\"{}\" ({} entities, {} campaign records)", l.level_desc->name, l.level_desc->entities.size(),
                         l.level_desc->campaign_records.size());
    case 14:
      return fmt::format("{} records", l.linkage->records.size());
    default:
      return "--";
  }
}

}  // namespace

bool LevelState::has_section(std::size_t index) const {
  switch (index) {
    case 0:
      return fixup_data.has_value();
    case 1:
      return fixup_code.has_value();
    case 2:
      // Strings are not held in an optional, so emptiness stands for absence: a string table with
      // no entries is reported as missing.
      return !strings.empty();
    case 3:
      return sprites.has_value();
    case 4:
      return params.has_value();
    case 5:
      return display_modes.has_value();
    case 6:
      return fog_gradient.has_value();
    case 7:
      return color_palettes.has_value();
    case 8:
      return models.has_value();
    case 9:
      return anim_frames.has_value();
    case 10:
      return terrain.has_value();
    case 11:
      return anim_sound.has_value();
    case 12:
      return collision.has_value();
    case 13:
      return level_desc.has_value();
    case 14:
      return linkage.has_value();
    // An index past 14 is answered as absent and is not an error.
    default:
      return false;
  }
}

std::size_t LevelState::sections_present() const {
  std::size_t n = 0;
  // Runs over section numbers 0 to 14 and not over the label table, so a row missing there would
  // not change this count.
  for (std::size_t i = 0; i < 15; ++i) n += has_section(i) ? 1 : 0;
  return n;
}

std::string LevelState::summary() const {
  std::string out = fmt::format("=== Level: {} ===\n\n", name);
  auto it = std::back_inserter(out);
  for (const SummaryLine& line : kLines) {
    // An absent section keeps its line and shows "--", so the summary has the same number of lines
    // for every level.
    fmt::format_to(it, "{}{}\n", line.label, has_section(line.section) ? content(*this, line.section) : "--");
  }
  fmt::format_to(it, "\n  Sections populated: {}/15\n", sections_present());
  return out;
}

}  // namespace qel_game::level
