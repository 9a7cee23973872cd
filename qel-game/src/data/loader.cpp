#include "qel_game/data/loader.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>

#include "qel_formats/strings.hpp"
#include "qel_render/platform/read_handle.hpp"

namespace qel_game::loader {

namespace {

using qel_core::QelError;
using qel_core::QelResult;
using qel_formats::ovl::OvlSection;

// The checks every section from 3 on passes before its own decoder runs.
QelResult<const OvlSection*> present(std::span<const OvlSection> sections, std::size_t n) {
  if (sections.size() < n + 1) return std::unexpected(QelError::section(n, fmt::format("section {} not found", n)));
  if (sections[n].data.empty()) return std::unexpected(QelError::section(n, fmt::format("section {} is empty", n)));
  return &sections[n];
}

// Decodes section `n` into `part`, or records why it stays absent.
template <class T, class Decode>
void decode(level::LevelState& level, std::span<const OvlSection> sections, std::size_t n, std::optional<T>& part,
            Decode&& decoder) {
  auto section = present(sections, n);
  QelResult<T> decoded = section ? decoder(**section) : QelResult<T>(std::unexpected(section.error()));
  if (decoded) {
    part = std::move(*decoded);
  } else {
    level.section_errors.push_back(std::move(decoded.error()));
  }
}

template <class T>
QelResult<T> always(T value) {
  return value;
}

}  // namespace

QelResult<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  const auto io_error = [] {
    return std::unexpected(QelError::io(std::error_code(errno != 0 ? errno : EIO, std::generic_category())));
  };
  // Game files are read whole: a device or a pipe, which may never end, is refused.
  auto opened = qel_render::platform::read_handle::open_stream(path);
  if (!opened) return std::unexpected(QelError::io(opened.error()));
  const auto& file = opened->file;
  errno = 0;
  // The file is read straight into a buffer of its size (plus the byte that
  // shows the end), without a staging copy; the size is only a first guess, a
  // file that grows meanwhile is read whole all the same.
  const std::uint64_t size_hint = opened->size;
  std::vector<std::uint8_t> bytes(size_hint >= SIZE_MAX / 2 ? std::size_t{1} << 16 : size_hint + 1);
  std::size_t size = 0;
  for (;;) {
    const std::size_t wanted = bytes.size() - size;
    const std::size_t n = std::fread(bytes.data() + size, 1, wanted, file.get());
    size += n;
    if (n < wanted) break;
    bytes.resize(2 * bytes.size());
  }
  if (std::ferror(file.get())) return io_error();
  bytes.resize(size);
  return bytes;
}

namespace {

// `owned` is empty, or the same sections when their payloads may be taken over
// by the parts that keep a payload whole.
level::LevelState decode_sections(std::span<const OvlSection> sections, std::span<OvlSection> owned, std::string name,
                                  LoadOptions options) {
  namespace f = qel_formats;
  level::LevelState level;
  level.name = std::move(name);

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
  const auto materialization =
      options.materialize_models ? f::models::Materialization::AtLoad : f::models::Materialization::Skip;
  decode(level, sections, 8, level.models, [materialization, owned](const OvlSection& s) {
    return owned.empty() ? f::models::parse_models(s.header_value, s.data, materialization)
                         : f::models::parse_models(s.header_value, std::move(owned[8].data), materialization);
  });
  decode(level, sections, 9, level.anim_frames,
         [](const OvlSection& s) { return f::anim_frames::parse_anim_frames(s.data); });
  decode(level, sections, 10, level.terrain, [](const OvlSection& s) { return f::terrain::parse_terrain(s.data); });
  decode(level, sections, 11, level.anim_sound, [owned](const OvlSection& s) {
    return always(owned.empty() ? f::anim_sound::parse_anim_sound(s.data)
                                : f::anim_sound::parse_anim_sound(std::move(owned[11].data)));
  });
  decode(level, sections, 12, level.collision, [owned](const OvlSection& s) {
    return owned.empty() ? f::collision::parse_collision(s.data)
                         : f::collision::parse_collision(std::move(owned[12].data));
  });
  decode(level, sections, 13, level.level_desc,
         [](const OvlSection& s) { return f::levels::parse_level_descriptor(s.data); });
  // The declared record count is not known here; the table finds its own length.
  decode(level, sections, 14, level.linkage, [owned](const OvlSection& s) {
    return owned.empty() ? f::linkage::parse_linkage(s.data, 0)
                         : f::linkage::parse_linkage(std::move(owned[14].data), 0);
  });
  return level;
}

}  // namespace

QelResult<level::LevelState> load_ovl(std::span<const OvlSection> sections, std::string name, LoadOptions options) {
  return decode_sections(sections, {}, std::move(name), options);
}

QelResult<level::LevelState> load_ovl(qel_formats::ovl::OvlFile&& file, std::string name, LoadOptions options) {
  return decode_sections(file.sections, file.sections, std::move(name), options);
}

QelResult<level::LevelState> load_level(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto file = qel_formats::ovl::OvlFile::parse(*bytes);
  if (!file) return std::unexpected(file.error());
  bytes->clear();
  bytes->shrink_to_fit();
  return load_ovl(std::move(*file), path.string());
}

}  // namespace qel_game::loader
