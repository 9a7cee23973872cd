/*
 * Reads an overlay file and decodes its numbered sections into a LevelState. load_level chains
 * read_file, the container parser and load_ovl. A failure to read or to parse the container ends
 * the load, while a section from 3 on that fails leaves its part absent and adds to
 * section_errors. A level can thus load with parts missing, and callers must test each optional
 * part.
 */
#include "qel_game/loader.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "qel_formats/strings.hpp"

namespace qel_game::loader {

namespace {

using qel_core::QelError;
using qel_core::QelResult;
using qel_formats::ovl::OvlSection;

// The checks every section from 3 on passes before its own decoder runs.
QelResult<const OvlSection*> present(std::span<const OvlSection> sections, std::size_t n) {
  // Sections are counted from 0, so section 3 needs at least four entries.
  if (sections.size() < n + 1) return std::unexpected(QelError::section(n, fmt::format("section {} not found", n)));
  if (sections[n].data.empty()) return std::unexpected(QelError::section(n, fmt::format("section {} is empty", n)));
  return &sections[n];
}

// Decodes section `n` into `part`, or records why it stays absent.
template <class T, class Decode>
void decode(level::LevelState& level, std::span<const OvlSection> sections, std::size_t n, std::optional<T>& part,
            Decode&& decoder) {
  // A missing or empty section takes the same path as a decoder's error, so both end as one entry
  // in section_errors.
  auto section = present(sections, n);
  QelResult<T> decoded = section ? decoder(**section) : QelResult<T>(std::unexpected(section.error()));
  if (decoded) {
    part = std::move(*decoded);
  } else {
    level.section_errors.push_back(std::move(decoded.error()));
  }
}

// Wraps the result of a parser that cannot fail, so that it fits the QelResult that `decode`
// expects.
template <class T>
QelResult<T> always(T value) {
  return value;
}

}  // namespace

QelResult<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  const auto io_error = [] {
    return std::unexpected(QelError::io(std::error_code(errno != 0 ? errno : EIO, std::generic_category())));
  };
  // Cleared so that a stale code is not reported; a failure that sets none falls back to EIO.
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return io_error();
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.insert(bytes.end(), buffer, buffer + n);
    // A short read means end of file or an error, told apart by ferror below. A file of exactly
    // 65536 bytes takes a second read, which returns 0.
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file.get())) return io_error();
  return bytes;
}

QelResult<level::LevelState> load_ovl(std::span<const OvlSection> sections, std::string name, LoadOptions options) {
  namespace f = qel_formats;
  level::LevelState level;
  level.name = std::move(name);

  // Sections 0 to 2 are optional: when absent or empty they are skipped without an entry in
  // section_errors.
  if (sections.size() >= 3 && !sections[2].data.empty()) level.strings = f::strings::parse_strings(sections[2].data);
  for (std::size_t n : {0u, 1u}) {
    if (sections.size() > n && !sections[n].data.empty())
      (n == 0 ? level.fixup_data : level.fixup_code) = f::system::parse_fixup_table(sections[n].data);
  }

  decode(level, sections, 3, level.sprites,
         [](const OvlSection& s) { return f::sprites::parse_sprites(s.header_value, s.data); });
  decode(level, sections, 4, level.params, [](const OvlSection& s) { return f::params::parse_params(s.data); });
  decode(level, sections, 5, level.display_modes,
         [](const OvlSection& s) { return f::params::parse_display_modes(s.data); });
  decode(level, sections, 6, level.fog_gradient,
         [](const OvlSection& s) { return f::params::parse_fog_gradient(s.data); });
  decode(level, sections, 7, level.color_palettes,
         [](const OvlSection& s) { return f::palette::parse_color_palettes(s.data); });
  // With Skip, section 8 is still parsed and its errors still recorded.
  const auto materialization =
      options.materialize_models ? f::models::Materialization::AtLoad : f::models::Materialization::Skip;
  decode(level, sections, 8, level.models, [materialization](const OvlSection& s) {
    return f::models::parse_models(s.header_value, s.data, materialization);
  });
  decode(level, sections, 9, level.anim_frames,
         [](const OvlSection& s) { return f::anim_frames::parse_anim_frames(s.data); });
  decode(level, sections, 10, level.terrain, [](const OvlSection& s) { return f::terrain::parse_terrain(s.data); });
  decode(level, sections, 11, level.anim_sound,
         [](const OvlSection& s) { return always(f::anim_sound::parse_anim_sound(s.data)); });
  decode(level, sections, 12, level.collision,
         [](const OvlSection& s) { return f::collision::parse_collision(s.data); });
  decode(level, sections, 13, level.level_desc,
         [](const OvlSection& s) { return f::levels::parse_level_descriptor(s.data); });
  // The declared record count is not known here; the table finds its own length.
  decode(level, sections, 14, level.linkage, [](const OvlSection& s) { return f::linkage::parse_linkage(s.data, 0); });
  return level;
}

QelResult<level::LevelState> load_level(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto file = qel_formats::ovl::OvlFile::parse(*bytes);
  if (!file) return std::unexpected(file.error());
  // Frees the raw file before decoding, so that it and the decoded level are not held together.
  // The parsed sections must therefore own their data and not point into `bytes`.
  bytes->clear();
  bytes->shrink_to_fit();
  return load_ovl(file->sections, path.string());
}

}  // namespace qel_game::loader
