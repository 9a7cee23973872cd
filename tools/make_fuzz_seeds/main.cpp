// make-fuzz-seeds DIR: writes the seed inputs of fuzz/level_fuzz.cpp into DIR
// (checked in as fuzz/corpus/level/). Each seed is one mode byte and its input.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "testkit/ovl_writer.hpp"
#include "testkit/preload_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/synthetic_level.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes with_mode(std::uint8_t mode, const Bytes& input) {
  Bytes out{mode};
  out.insert(out.end(), input.begin(), input.end());
  return out;
}

// Writes the header's four bytes lowest first, whatever the host's byte order, then the payload
// unchanged. A header of 0x00000102 gives 02 01 00 00. The mode is 2 + n because modes 0 and 1
// belong to the overlay and preload seeds, so section 3 becomes mode 5 and section 14 mode 16.
Bytes section_seed(std::size_t n, const testkit::SectionBytes& s) {
  Bytes input = {static_cast<std::uint8_t>(s.header), static_cast<std::uint8_t>(s.header >> 8),
                 static_cast<std::uint8_t>(s.header >> 16), static_cast<std::uint8_t>(s.header >> 24)};
  input.insert(input.end(), s.payload.begin(), s.payload.end());
  return with_mode(static_cast<std::uint8_t>(2 + n), input);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-fuzz-seeds DIR\n");
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    // Creates missing parents as well and accepts a folder that already exists, so a repeated run
    // works. A failure throws and ends in the handler below with exit code 1.
    std::filesystem::create_directories(dir);
    // Small enough to keep every seed far below 100 KB: no landscape, a small radar.
    testkit::SyntheticLevel level;
    level.terrain = false;
    level.models = 5;
    level.collision_entries = 6;
    level.spawns = 6;
    level.sounds = 3;
    level.radar_width = level.radar_height = 8;
    testkit::write_file(dir / "overlay", with_mode(0, level.bytes()));

    testkit::PreloadWriter preload;
    for (int n = 0; n < 7; ++n) {
      // A copy of the trimmed level, so the small sizes carry over and only the seed differs,
      // running from 2 to 8.
      testkit::SyntheticLevel system = level;
      system.seed = static_cast<std::uint32_t>(n + 2);
      testkit::OvlWriter w;
      w.section(2, system.strings_section()).section(8, system.models_section()).section(12, system.collision_section());
      // This test and the one in linkage_count go together: overlays 0 to 5 carry section 14 and a
      // count of 1, overlay 6 has neither.
      if (n < 6) w.section(14, system.sprite_dependencies_section());
      preload.overlay(w.bytes()).linkage_count(static_cast<std::size_t>(n), n < 6 ? 1 : 0);
    }
    testkit::write_file(dir / "preload", with_mode(1, preload.bytes()));

    // The number has to name the same section as the builder beside it, since it alone decides the
    // mode byte.
    testkit::write_file(dir / "sprites", section_seed(3, level.sprites_section()));
    testkit::write_file(dir / "params", section_seed(4, level.params_section()));
    testkit::write_file(dir / "models", section_seed(8, level.models_section()));
    testkit::write_file(dir / "anim_sound", section_seed(11, level.anim_sound_section()));
    testkit::write_file(dir / "collision", section_seed(12, level.collision_section()));
    testkit::write_file(dir / "level_desc", section_seed(13, level.level_desc_section()));
    testkit::write_file(dir / "linkage", section_seed(14, level.linkage_section()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-fuzz-seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
