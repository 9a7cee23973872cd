#pragma once

// The first release's face lighting and colour arithmetic, as the OpenGL
// backend applies it to model faces and edges: the light level of a face or a
// corner, the light entry it selects, the corner colours that reach
// glColor4f, the palette shade row, and the channel sums of Gouraud-solid
// faces that the model program packs into RGB565. Pure functions of the body,
// the face's material, the camera and the corners' depth fade.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "qel_render/camera.hpp"
#include "qel_render/model_submission.hpp"

namespace qel_render::gl_backend {

using Rgb = std::array<float, 3>;

// An RGB555 word's channels moved to the top of their bytes.
std::array<std::uint8_t, 3> expand_colour_word(std::uint16_t word);
// A material's own colour: the expanded word (0 to 1) times `colour` when the
// material takes its colour from the word, else `colour`.
Rgb material_colour(const ModelMaterial& material);
// What a face without a material entry is drawn with.
inline constexpr ModelMaterial DEFAULT_FACE_MATERIAL{};

// Light levels: the fixed-point rule reads bits 19 to 22 of N · L; the float
// rule turns the model-local normal into view space first.
std::int32_t fixed_point_light_raw(const std::array<std::int32_t, 3>& normal, const std::array<std::int32_t, 3>& light);
std::int32_t float_light_raw(const Normal& model_normal, const std::array<float, 9>& basis,
                             const camera::CameraRows& rows, const std::array<std::int32_t, 3>& light);
// raw + bias within 0 to 7.
std::int32_t light_level(std::int32_t raw, std::int32_t bias);
std::optional<LightEntry> light_entry(std::span<const LightEntry> table, std::int32_t level);

// The model-local normal of a face: its own, else the normal of its corners,
// else straight up.
Normal face_normal(const ModelBodySubmission& body, std::size_t face);

// The light entries of a face's three corners (the same one three times for
// a flat face).
struct FaceLight {
  std::array<std::optional<LightEntry>, 3> entries;
  bool all_present() const { return entries[0] && entries[1] && entries[2]; }
};
std::uint8_t shade_mode(const ModelBodySubmission& body, std::size_t face);
FaceLight face_light(const ModelBodySubmission& body, std::size_t face, const camera::CameraRows& rows);

enum class FaceKind : std::uint8_t {
  Indexed,        // textured, drawn through the palette of its texture table entry
  DirectTexture,  // textured with a texture of its own
  GouraudSolid,   // packed Gouraud colours per corner
  Colour,         // any other untextured face
};
FaceKind face_kind(const ModelMaterial& material, bool key_in_table, std::uint8_t shade_mode, const FaceLight& light);

struct ShadingInputs {
  bool model_program = false;
  bool fog_active = false;
  Rgb fog_colour{};
};

// What each corner is drawn with: its colour, and its palette shade row (0 to
// 31) sent as alpha ÷ 31 under the model program.
struct FaceShading {
  std::array<Rgb, 3> colours{};
  std::array<float, 3> shades{};
};
FaceShading shade_face(const ModelMaterial& material, FaceKind kind, std::uint8_t shade_mode, const FaceLight& light,
                       const std::array<std::uint8_t, 3>& fades, const ShadingInputs& inputs);

// The shade row of an edge or an unlit indexed face under palette fog.
float palette_fog_shade(float shade, std::uint8_t fade);

}  // namespace qel_render::gl_backend
