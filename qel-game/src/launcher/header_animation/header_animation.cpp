/*
 * Turns a JSON manifest and an indexed PNG into an animation that keeps the whole atlas as palette
 * indices and one frame as 32-bit pixels. decode_from first checks the manifest, then the sizes
 * derived from it, then the PNG header against those sizes, and only then inflates the image.
 * expand_selected_frame and advance index the atlas, palette and pixels without checks of their
 * own, so they depend on what decode_from has established. advance keeps elapsed_micros and
 * selected in step and repaints only when the frame number changes.
 */
#include "qel_game/launcher/header_animation/header_animation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "qel_game/launcher/header_animation/png_decoder.hpp"
#include "qel_game/launcher/top_level_json.hpp"

namespace qel_game::launcher::header_animation {

namespace {

constexpr std::string_view kEmbeddedManifest =
    "{\n"
    "  \"frame_width\": 624,\n"
    "  \"frame_height\": 98,\n"
    "  \"frame_count\": 192,\n"
    "  \"columns\": 16,\n"
    "  \"frame_micros\": 20000\n"
    "}\n";

struct ManifestField {
  std::string_view name;
  bool wide;  // 64-bit, else 32-bit
};
// A field's position here is its slot in parse_manifest, which reads the slots by number, so the
// order must match the members of AnimationManifest.
constexpr ManifestField kManifestFields[] = {
    {"frame_width", false}, {"frame_height", false}, {"frame_count", false}, {"columns", false}, {"frame_micros", true}};

std::expected<std::uint64_t, std::string> manifest_number(const ManifestField& field, const nlohmann::json& value) {
  const std::string_view expected = field.wide ? "u64" : "u32";
  if (!value.is_number()) return std::unexpected(fmt::format("invalid type: {}, expected {}", value.type_name(), expected));
  const std::uint64_t limit = field.wide ? std::numeric_limits<std::uint64_t>::max() : std::numeric_limits<std::uint32_t>::max();
  // Negative numbers and fractions such as -1 or 2.0 are not unsigned to the JSON library and end
  // here. The value is read only after that test.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > limit)
    return std::unexpected(fmt::format("invalid value: {}, expected {}", value.dump(), expected));
  return value.get<std::uint64_t>();
}

std::optional<std::uint64_t> checked_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

}  // namespace

std::string_view embedded_manifest() { return kEmbeddedManifest; }

std::expected<AnimationManifest, std::string> parse_manifest(std::string_view text) {
  auto members = top_level_members(text);
  if (!members) return std::unexpected(std::move(members.error()));
  std::optional<std::uint64_t> values[std::size(kManifestFields)];
  for (const TopLevelMember& member : *members) {
    for (std::size_t i = 0; i < std::size(kManifestFields); ++i) {
      // Unknown keys are passed over without a look at their values.
      if (member.key != kManifestFields[i].name) continue;
      // A filled slot means the key was seen before, even if both values agree.
      if (values[i]) return std::unexpected(fmt::format("duplicate field `{}`", member.key));
      auto number = manifest_number(kManifestFields[i], member.value);
      if (!number) return std::unexpected(std::move(number.error()));
      values[i] = *number;
    }
  }
  for (std::size_t i = 0; i < std::size(kManifestFields); ++i)
    if (!values[i]) return std::unexpected(fmt::format("missing field `{}`", kManifestFields[i].name));
  // The narrowing casts lose nothing, because manifest_number held the first four fields to 32
  // bits.
  return AnimationManifest{static_cast<std::uint32_t>(*values[0]), static_cast<std::uint32_t>(*values[1]),
                           static_cast<std::uint32_t>(*values[2]), static_cast<std::uint32_t>(*values[3]), *values[4]};
}

std::expected<HeaderAnimation, std::string> HeaderAnimation::decode() {
  return decode_from(embedded_manifest(), embedded_atlas());
}

std::expected<HeaderAnimation, std::string> HeaderAnimation::decode_from(std::string_view manifest_json,
                                                                         std::span<const std::uint8_t> atlas_png) {
  auto manifest = parse_manifest(manifest_json);
  if (!manifest) return std::unexpected("Cannot read launcher animation manifest: " + manifest.error());
  const AnimationManifest& m = *manifest;
  constexpr std::uint32_t kSigned32Max = std::numeric_limits<std::int32_t>::max();
  // Width and height are later stored as signed 32-bit numbers, hence the lower limit for them.
  // The zero tests must precede the division by columns below and the modulo and division in
  // advance.
  if (m.frame_width == 0 || m.frame_width > kSigned32Max || m.frame_height == 0 || m.frame_height > kSigned32Max ||
      m.frame_count == 0 || m.columns == 0 || m.frame_micros == 0 || m.columns > m.frame_count)
    return std::unexpected(std::string("Launcher animation needs positive frame dimensions, count and timing"));

  // Rounds up so that a partly filled last row counts: 192 frames in 16 columns give 207 / 16 = 12
  // rows, 193 frames give 13. The sum is made in 64 bits, so it cannot wrap.
  const std::uint64_t atlas_rows = (std::uint64_t{m.frame_count} + m.columns - 1) / m.columns;
  const auto atlas_width = checked_product(m.frame_width, m.columns);
  const auto atlas_height = checked_product(m.frame_height, atlas_rows);
  const auto cycle = checked_product(m.frame_micros, m.frame_count);
  constexpr std::uint64_t kUnsigned32Max = std::numeric_limits<std::uint32_t>::max();
  if (!atlas_width || *atlas_width > kUnsigned32Max || !atlas_height || *atlas_height > kUnsigned32Max || !cycle)
    return std::unexpected(std::string("Launcher animation dimensions or duration overflow their format"));

  auto header = png_decoder::read_header(atlas_png);
  if (!header) return std::unexpected("Cannot read launcher animation atlas: " + header.error());
  // For the built-in manifest this asks for 16 * 624 = 9984 by 12 * 98 = 1176 pixels.
  if (header->width != *atlas_width || header->height != *atlas_height)
    return std::unexpected(std::string("Launcher animation atlas dimensions do not match its manifest"));
  if (header->colour_type != png_decoder::kIndexedColour || header->bit_depth != 8)
    return std::unexpected(std::string("Launcher animation atlas must use 8-bit indexed color"));
  if (header->transparency)
    return std::unexpected(std::string("Launcher animation atlas must be opaque, without transparency"));
  if (!header->palette) return std::unexpected(std::string("Launcher animation atlas has no palette"));
  const std::vector<std::uint8_t>& plte = *header->palette;
  // 768 bytes are 256 colours of three bytes, so this limit also keeps the copy below inside the
  // palette array.
  if (plte.empty() || plte.size() > 768 || plte.size() % 3 != 0)
    return std::unexpected(std::string("Launcher animation atlas has an invalid RGB palette"));

  HeaderAnimation animation;
  animation.palette.fill(opaque_pixel(0, 0, 0));
  const std::size_t colours = plte.size() / 3;
  for (std::size_t k = 0; k < colours; ++k)
    animation.palette[k] = opaque_pixel(plte[3 * k], plte[3 * k + 1], plte[3 * k + 2]);

  auto atlas = png_decoder::decode(atlas_png, *header);
  if (!atlas) return std::unexpected("Cannot decode launcher animation atlas: " + atlas.error());
  // The min lets resize only shorten the buffer; growing it would add zeros and hide missing data
  // from the size test below.
  atlas->resize(std::min<std::size_t>(atlas->size(), png_decoder::row_bytes(*header) * header->height));
  // With 256 colours no byte can be out of range, so the scan is skipped. With 16 colours, index
  // 16 is the first one refused.
  const bool every_index_known =
      colours == 256 || std::ranges::all_of(*atlas, [colours](std::uint8_t index) { return index < colours; });
  if (atlas->size() != *atlas_width * *atlas_height || !every_index_known)
    return std::unexpected(std::string("Launcher animation atlas contains invalid palette indices"));

  animation.atlas = std::move(*atlas);
  animation.width = static_cast<std::int32_t>(m.frame_width);
  animation.height = static_cast<std::int32_t>(m.frame_height);
  animation.manifest = m;
  animation.pixels.assign(std::size_t{m.frame_width} * m.frame_height, 0);
  // At 8 bits per index a row takes as many bytes as it has pixels.
  animation.stride = *atlas_width;
  animation.cycle_micros = *cycle;
  animation.expand_selected_frame();
  return animation;
}

void HeaderAnimation::expand_selected_frame() {
  const std::size_t fw = manifest.frame_width;
  const std::size_t fh = manifest.frame_height;
  // Frames run left to right, then down. Frame 17 of the built-in banner is column 1, row 1, and
  // starts at byte 98 * 9984 + 624 = 979056. `selected` must be below frame_count, or the source
  // lies outside the atlas.
  const std::size_t column = selected % manifest.columns;
  const std::size_t row = selected / manifest.columns;
  const std::uint8_t* source = atlas.data() + row * fh * stride + column * fw;
  std::uint32_t* target = pixels.data();
  // The source moves on by a whole atlas row, the target by one frame row, since `pixels` holds no
  // neighbouring frames.
  for (std::size_t y = 0; y < fh; ++y, source += stride, target += fw)
    for (std::size_t x = 0; x < fw; ++x) target[x] = palette[source[x]];
}

bool HeaderAnimation::advance(std::uint64_t step_micros) {
  // (elapsed + step) mod cycle, without letting the sum overflow.
  const std::uint64_t step = step_micros % cycle_micros;
  // With a cycle of 3840000, 3830000 elapsed and a step of 20000, the threshold is 3820000 and the
  // result 10000. A step of zero takes the plain addition, because elapsed_micros is below the
  // cycle.
  elapsed_micros = elapsed_micros >= cycle_micros - step ? elapsed_micros - (cycle_micros - step) : elapsed_micros + step;
  const std::uint64_t frame = elapsed_micros / manifest.frame_micros;
  // The elapsed time is already updated here, so short steps add up until they reach the next
  // frame.
  if (frame == selected) return false;
  selected = frame;
  expand_selected_frame();
  return true;
}

}  // namespace qel_game::launcher::header_animation
