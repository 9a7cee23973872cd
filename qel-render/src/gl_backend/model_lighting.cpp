/*
 * Turns a model face's normals, light and material into the colours and palette shade rows of its
 * three corners, using integer and packed-word arithmetic whose wraps and carries are part of the
 * result. Control runs in order: face_light picks light entries through a raw level, a biased
 * level and a table lookup; face_kind classifies the face from the material and those entries;
 * shade_face combines all of it with the corner fades. The functions share no state, but
 * shade_face relies on face_kind having been given the same FaceLight.
 */
#include "qel_render/gl_backend/model_lighting.hpp"

#include <algorithm>
#include <cmath>

#include "qel_formats/fixed_math.hpp"

namespace qel_render::gl_backend {

namespace fm = qel_formats::fixed_math;

namespace {

// 32767 / 2^19: a light dot product to a level step.
constexpr float FLOAT_LIGHT_STEP = 0.06249809265136719f;

float dot(const camera::Vec3& a, const Normal& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

Normal normalised(const Normal& v) {
  const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // A zero vector is returned as it is, so it later yields a raw level of 0 instead of a division
  // by zero.
  if (length == 0.0f) return v;
  return {v[0] / length, v[1] / length, v[2] / length};
}

// Each channel at most 1; NaN becomes 1.
Rgb limited(const Rgb& c) {
  Rgb out{};
  // The NaN test is needed because std::min(NaN, 1.0f) returns its first argument. Negative
  // channels pass through unchanged.
  for (std::size_t k = 0; k < 3; ++k) out[k] = std::isnan(c[k]) ? 1.0f : std::min(c[k], 1.0f);
  return out;
}

std::array<std::uint8_t, 3> entry_channels(const LightEntry& e) { return {e.red, e.green, e.blue}; }

// The fog colour as the packed arithmetic takes it: 5 bits a channel at the
// top of the byte.
std::array<std::int32_t, 3> fog_colour_bytes(const Rgb& fog) {
  std::array<std::int32_t, 3> out{};
  for (std::size_t k = 0; k < 3; ++k) {
    const float c = std::clamp(fog[k], 0.0f, 1.0f);
    out[k] = fm::saturating_f32_to_i32(fm::round_half_away(c * 255.0f)) & 0xF8;
  }
  return out;
}

// A Gouraud-solid corner's channel sums: the colour word, the light and, where
// fog reaches the model, the fog colour mixed in by the corner's fade.
std::array<float, 3> gouraud_sums(const ModelMaterial& material, const LightEntry& entry, std::uint8_t fade,
                                  const ShadingInputs& inputs) {
  const auto e = entry_channels(entry);
  std::array<float, 3> sums{};
  if (!inputs.fog_active) {
    for (std::size_t k = 0; k < 3; ++k) sums[k] = static_cast<float>(e[k]) + 0.5f;
    return sums;
  }
  const auto colour = expand_colour_word(material.colour_word);
  const auto fog = fog_colour_bytes(inputs.fog_colour);
  // Stretches the fade from 0..255 to 0..256 so that 255 becomes a full 256 and the fog replaces
  // the sum completely; 128 becomes 129 and 127 stays 127.
  const std::int32_t f = fade + (fade >> 7);
  for (std::size_t k = 0; k < 3; ++k) {
    const std::int32_t acc = colour[k] + e[k];
    // Blends in 8-bit fixed point, and the division by 128 leaves the result at twice the channel
    // scale. With acc 160, fog 248 and fade 128: 40960 + 88 × 129 = 52312, and 52312 ÷ 128 =
    // 408.6875.
    const std::int32_t a = (acc << 8) + (fog[k] - acc) * f;
    sums[k] = static_cast<float>(a) * (1.0f / 128.0f);
  }
  return sums;
}

// Without the model program the CPU packs the sums into RGB565 itself.
Rgb packed_gouraud_colour(const ModelMaterial& material, const std::array<float, 3>& sums) {
  std::array<std::uint32_t, 3> v{};
  for (std::size_t k = 0; k < 3; ++k) {
    const float a = std::floor(sums[k]);
    // Converting a negative, NaN or too large float to an unsigned integer is undefined in C++, so
    // those cases are settled before the cast.
    v[k] = a <= 0.0f || std::isnan(a) ? 0u : a >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<std::uint32_t>(a);
  }
  // The fields are added, not masked apart, so a green sum of 512 or more spills into red, while
  // red bits above bit 8 are dropped. Sums of 408, 79 and 7 give 0xC800 + 0x100 + 0, which unpacks
  // to bytes 200, 32 and 0.
  const std::uint32_t packed = ((v[0] << 7) & 0xF800u) + ((v[1] & 0xFF0u) << 2) + ((v[2] >> 4) & 0xFFu);
  const std::array<std::uint32_t, 3> bytes = {(packed >> 8) & 0xF8u, (packed >> 3) & 0xFCu, (packed << 3) & 0xF8u};
  Rgb out{};
  for (std::size_t k = 0; k < 3; ++k) {
    out[k] = std::min(static_cast<float>(bytes[k]) / 255.0f * material.colour[k] + material.emissive[k], 1.0f);
  }
  return out;
}

// A flat lit face with a colour word: the light is added to the packed colour
// with carries running across channels, as the first release's fill did.
Rgb flat_packed_colour(const ModelMaterial& material, const LightEntry& e) {
  // Takes the top four bits of red to bits 11 to 14 and those of blue to bits 0 to 3; green joins
  // in the sum below at bits 6 to 9.
  const std::uint32_t light = ((std::uint32_t{e.red} << 7) & 0x7800u) | (std::uint32_t{e.blue} >> 4);
  const std::uint32_t w = material.colour_word;
  // Widens RGB555 to RGB565: blue stays put, while red and green move up one bit, leaving green's
  // lowest bit zero. 0x7FFF becomes 0xFFDF.
  const std::uint32_t colour = (w & 0x1Fu) + (w & 0xFFE0u) * 2;
  const std::uint32_t sum = light + (std::uint32_t{e.green} & 0xF0u) * 4 + colour;
  // The masks discard whatever was carried past bit 15. White 0xFFDF plus a red light of 0xF0
  // (0x7800) is 0x177DF, so red comes out as 0x70, darker than before.
  const std::array<std::uint32_t, 3> bytes = {(sum >> 8) & 0xF8u, (sum >> 3) & 0xFCu, (sum << 3) & 0xF8u};
  Rgb out{};
  for (std::size_t k = 0; k < 3; ++k) out[k] = static_cast<float>(bytes[k]) / 255.0f * material.colour[k];
  return out;
}

bool lit(std::uint8_t mode) { return mode == SHADE_FLAT || mode == SHADE_PER_CORNER; }

}  // namespace

// Bit 15 is ignored and the low three bits of each byte are zero, so a full channel is 248, not
// 255. 0x4101 gives 0x80, 0x40, 0x08.
std::array<std::uint8_t, 3> expand_colour_word(std::uint16_t w) {
  return {static_cast<std::uint8_t>((w >> 7) & 0xF8), static_cast<std::uint8_t>((w >> 2) & 0xF8),
          static_cast<std::uint8_t>((w << 3) & 0xF8)};
}

Rgb material_colour(const ModelMaterial& m) {
  if (m.colour_from_word != 1) return m.colour;
  const auto bytes = expand_colour_word(m.colour_word);
  return {static_cast<float>(bytes[0]) / 255.0f * m.colour[0], static_cast<float>(bytes[1]) / 255.0f * m.colour[1],
          static_cast<float>(bytes[2]) / 255.0f * m.colour[2]};
}

// The shift left by 9 puts bit 22 in the sign position, and the shift right by 28 then leaves a
// signed four-bit value from -8 to 7. A dot product of 3 × 2^19 gives 3, but 2^22 gives -8. The
// wrapping helpers matter because a plain signed overflow would be undefined.
std::int32_t fixed_point_light_raw(const std::array<std::int32_t, 3>& n, const std::array<std::int32_t, 3>& l) {
  std::int32_t t = fm::wrap_mul(n[2], l[2]);
  t = fm::wrap_add(t, fm::wrap_mul(n[1], l[1]));
  t = fm::wrap_add(t, fm::wrap_mul(n[0], l[0]));
  return fm::floor_shr(fm::wrap_shl(t, 9), 28);
}

std::int32_t float_light_raw(const Normal& n, const std::array<float, 9>& m, const camera::CameraRows& rows,
                             const std::array<std::int32_t, 3>& light) {
  // Normalising after the basis is applied keeps the normal's length, and any uniform scale in the
  // basis, out of the light level.
  const Normal w = normalised({m[0] * n[0] + m[1] * n[1] + m[2] * n[2], m[3] * n[0] + m[4] * n[1] + m[5] * n[2],
                               m[6] * n[0] + m[7] * n[1] + m[8] * n[2]});
  const float vx = dot(rows.right, w);
  const float vy = dot(rows.up, w);
  const float vz = dot(rows.back, w);
  const float value =
      static_cast<float>(light[0]) * vx + static_cast<float>(light[1]) * vy - static_cast<float>(light[2]) * vz;
  // Floors towards minus infinity, so small negative values become -1, not 0. A view normal of (0,
  // 0, 1) with light z of -80 gives 80 × 0.0624981 = 4.99985, hence 4.
  return fm::saturating_f32_to_i32(std::floor(value * FLOAT_LIGHT_STEP));
}

std::int32_t light_level(std::int32_t raw, std::int32_t bias) {
  // The sum is taken in 64 bits so that two extreme 32-bit inputs cannot overflow before the
  // clamp. Raw 5 with bias 4 gives 7; raw -3 with bias 2 gives -1, which the next line raises to
  // 0.
  const std::int64_t level = std::clamp<std::int64_t>(std::int64_t{raw} + bias, -8, 7);
  return static_cast<std::int32_t>(std::max<std::int64_t>(level, 0));
}

std::optional<LightEntry> light_entry(std::span<const LightEntry> table, std::int32_t level) {
  // A level past a short table yields no entry rather than the last one: level 7 in a table of six
  // is empty, and callers must handle that.
  if (level < 0 || static_cast<std::size_t>(level) >= table.size()) return std::nullopt;
  return table[static_cast<std::size_t>(level)];
}

Normal face_normal(const ModelBodySubmission& body, std::size_t face) {
  // A stored normal is returned without being normalised; float_light_raw does that itself.
  if (face < body.face_normals.size()) return body.face_normals[face];
  constexpr Normal UP{0.0f, 1.0f, 0.0f};
  if (face >= body.faces.size()) return UP;
  const auto& corners = body.faces[face];
  for (const std::uint16_t c : corners) {
    // All three corner indices are checked before any vertex is read below.
    if (c >= body.vertices.size()) return UP;
  }
  const auto& a = body.vertices[corners[0]];
  const auto& b = body.vertices[corners[1]];
  const auto& c = body.vertices[corners[2]];
  Normal u{};
  Normal v{};
  for (std::size_t k = 0; k < 3; ++k) {
    // Subtracting before narrowing preserves small edges between corners that lie far from the
    // origin.
    u[k] = fm::narrow_to_f32(b[k] - a[k]);
    v[k] = fm::narrow_to_f32(c[k] - a[k]);
  }
  // The winding sets the sign: corners (0,0,0), (1,0,0), (0,1,0) give +z.
  const Normal cross{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const float length = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
  if (length == 0.0f) return UP;
  return {cross[0] / length, cross[1] / length, cross[2] / length};
}

std::uint8_t shade_mode(const ModelBodySubmission& body, std::size_t face) {
  return face < body.shade_modes.size() ? body.shade_modes[face] : SHADE_UNLIT;
}

FaceLight face_light(const ModelBodySubmission& body, std::size_t face, const camera::CameraRows& rows) {
  FaceLight out;
  const std::uint8_t mode = shade_mode(body, face);
  if (!lit(mode) || body.light_table.empty()) return out;
  // Only the lowest bit of native_lighting is tested, and a face beyond native_normals falls back
  // to the float rule.
  const bool fixed_point = (body.native_lighting & 1u) != 0 && face < body.native_normals.size();
  // Normal 0 is the face's; 1 to 3 are the corners'.
  const auto level_of = [&](std::size_t which) {
    if (fixed_point)
      return light_level(fixed_point_light_raw(body.native_normals[face][which], body.native_light), body.light_bias);
    Normal n{};
    // The test on `which` keeps the face's own slot, 0, from indexing corner_normals at -1.
    if (which > 0 && face < body.corner_normals.size()) {
      n = body.corner_normals[face][which - 1];
    } else {
      n = face_normal(body, face);
    }
    return light_level(float_light_raw(n, body.basis, rows, body.light_vector), body.light_bias);
  };
  if (mode == SHADE_FLAT) {
    const auto entry = light_entry(body.light_table, level_of(0));
    out.entries = {entry, entry, entry};
  } else {
    for (std::size_t i = 0; i < 3; ++i) out.entries[i] = light_entry(body.light_table, level_of(i + 1));
  }
  return out;
}

FaceKind face_kind(const ModelMaterial& material, bool key_in_table, std::uint8_t mode, const FaceLight& light) {
  if (material.textured == MATERIAL_TEXTURED) return key_in_table ? FaceKind::Indexed : FaceKind::DirectTexture;
  // all_present is a precondition for shade_face, which dereferences every corner's entry for
  // GouraudSolid; a face with a missing entry must become Colour.
  if (mode == SHADE_PER_CORNER && material.colour_from_word == 1 && light.all_present()) return FaceKind::GouraudSolid;
  return FaceKind::Colour;
}

// The shade loses its fraction before the multiplication. Row 20 at fade 128 gives 20 × 127 ÷ 256
// = 9.921875; fade 255 gives 0, and fade 0 still scales by 255/256.
float palette_fog_shade(float shade, std::uint8_t fade) {
  // The product is a 16-bit value in the first release; 31 × 255 always fits.
  const auto product = static_cast<std::int16_t>(static_cast<std::int32_t>(shade) * (255 - fade));
  return static_cast<float>(product) / 256.0f;
}

FaceShading shade_face(const ModelMaterial& material, FaceKind kind, std::uint8_t mode, const FaceLight& light,
                       const std::array<std::uint8_t, 3>& fades, const ShadingInputs& inputs) {
  FaceShading out;
  const bool untextured = kind == FaceKind::GouraudSolid || kind == FaceKind::Colour;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::optional<LightEntry>& entry = light.entries[i];
    Rgb colour{};
    if (kind == FaceKind::GouraudSolid) {
      const auto sums = gouraud_sums(material, *entry, fades[i], inputs);
      // Sums reach at most 2 × (248 + 255) = 1006, so dividing by 1024 keeps them below 1 as
      // colours.
      colour = inputs.model_program ? Rgb{sums[0] / 1024.0f, sums[1] / 1024.0f, sums[2] / 1024.0f}
                                    : packed_gouraud_colour(material, sums);
    } else {
      if (mode == SHADE_FLAT && untextured && material.colour_from_word == 1 && entry) {
        colour = flat_packed_colour(material, *entry);
      } else {
        colour = material_colour(material);
        if (entry && (untextured || (!inputs.model_program && kind == FaceKind::Indexed))) {
          const auto e = entry_channels(*entry);
          // An entry channel of 128 is neutral: 64 halves the colour and 255 nearly doubles it,
          // which is why the result is limited afterwards.
          for (std::size_t k = 0; k < 3; ++k) colour[k] *= static_cast<float>(e[k]) / 128.0f;
        }
      }
      if (untextured) {
        for (std::size_t k = 0; k < 3; ++k) colour[k] += material.emissive[k];
      }
      colour = limited(colour);
    }
    out.colours[i] = colour;

    // A lit corner without an entry keeps this full row instead of using the material's
    // shade_level.
    float shade = 31.0f;
    if (lit(mode)) {
      if (entry) shade = static_cast<float>(std::min<std::uint8_t>(entry->shade, 31));
    } else {
      shade = static_cast<float>(std::min<std::uint8_t>(material.shade_level, 31));
    }
    if (kind == FaceKind::Indexed && inputs.fog_active) {
      // The first release fades the shade towards the fog before the
      // palette lookup; unlit faces start from row 28, not their own.
      shade = palette_fog_shade(lit(mode) ? shade : 28.0f, fades[i]);
    }
    out.shades[i] = shade;
  }
  return out;
}

}  // namespace qel_render::gl_backend
