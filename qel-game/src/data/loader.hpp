#pragma once

// Turns an overlay's sections into a LevelState. Decoding is tolerant: a section
// that fails its checks is left out and the others still load.

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "qel_core/error.hpp"
#include "qel_formats/ovl.hpp"
#include "qel_game/data/level.hpp"

namespace qel_game::loader {

struct LoadOptions {
  // Every load materialises the model entries; switching it off measures the
  // decoding of the sections on its own.
  bool materialize_models = true;
};

// Decodes every section (normally the 15 of an OvlFile; fewer are accepted).
// Never fails: the reasons for absent sections are kept in `section_errors`.
qel_core::QelResult<level::LevelState> load_ovl(std::span<const qel_formats::ovl::OvlSection> sections,
                                                std::string name, LoadOptions options = {});
// The same for a container that is not needed afterwards: the parts that keep a
// section's payload whole take it over instead of copying it.
qel_core::QelResult<level::LevelState> load_ovl(qel_formats::ovl::OvlFile&& file, std::string name,
                                                LoadOptions options = {});

// The whole content of a file; a failure is the Io error of the read.
qel_core::QelResult<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);

// Reads an overlay file and decodes it. Fails when the file cannot be read (Io)
// or is not an overlay container (the container's error).
qel_core::QelResult<level::LevelState> load_level(const std::filesystem::path& path);

}  // namespace qel_game::loader
