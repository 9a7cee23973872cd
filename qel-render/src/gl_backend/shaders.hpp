#pragma once

// The four GLSL 1.20 programs that give the OpenGL backend the look of the
// first release's software rasteriser: palette-indexed textures looked up
// through authored shade rows, per-vertex fog, values interpolated linearly in
// screen space, and the underwater wobble of projected positions.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "qel_render/gl_backend/gl_api.hpp"

namespace qel_render::gl_backend {

enum class ProgramKind : std::uint8_t { Model, Terrain, Water, Compatibility };
inline constexpr std::array<ProgramKind, 4> PROGRAM_BUILD_ORDER = {ProgramKind::Model, ProgramKind::Terrain,
                                                                   ProgramKind::Water, ProgramKind::Compatibility};

// Every uniform any program has; a program answers −1 for those it lacks.
enum class Uniform : std::uint8_t {
  IndexTex,
  PaletteTex,
  Mode,
  MaskZero,
  Opacity,
  PaletteFog,
  GouraudSolid,
  SolidTint,
  SolidEmissive,
  BlendMode,
  FogEnabled,
  FogNear,
  FogFar,
  FogColor,
  UseExplicitFogCoord,
  UnderwaterProjectionEnabled,
  UnderwaterProjectionOffsets,
  LogicalViewportSize,
  DiffuseTex,
  TextureEnabled,
  Count,
};

// A linked program with the locations of its uniforms.
struct ShaderProgram {
  GLuint name = 0;
  std::array<GLint, static_cast<std::size_t>(Uniform::Count)> locations;

  GLint location(Uniform u) const { return locations[static_cast<std::size_t>(u)]; }
};

// The GLSL sources of one program; the vertex shader is header, underwater
// block and body joined.
struct ProgramSources {
  std::string vertex;
  std::string fragment;
};
ProgramSources program_sources(ProgramKind kind);

// The uniform names a program looks up, in lookup order.
std::span<const std::pair<std::string_view, Uniform>> program_uniforms(ProgramKind kind);

// Compiles one shader; the failure is the info log without trailing NULs.
std::expected<GLuint, std::string> compile_shader(const GlApi& gl, GLenum kind, std::string_view source);

// Compiles and links a program and looks its uniforms up.
std::expected<ShaderProgram, std::string> build_program(const GlApi& gl, ProgramKind kind);

// The line written once a program is built ("Indexed affine model shader
// active") or has failed (with the failure text after the prefix).
std::string program_report(ProgramKind kind, const std::expected<ShaderProgram, std::string>& outcome);

}  // namespace qel_render::gl_backend
