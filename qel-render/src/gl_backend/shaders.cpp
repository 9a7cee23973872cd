/*
 * Assembles the GLSL source of four programs from shared text blocks, compiles and links it, and
 * records where each uniform lives. build_program takes the text from program_sources, passes both
 * stages through compile_shader, and fills a location table from the names in program_uniforms. A
 * uniform therefore has to agree in two places: its GLSL declaration and its name table. Failures
 * travel back as text, with the GL objects made so far deleted, and program_report turns either
 * outcome into one line for the reader. Building needs a current GL context, while the source and
 * name lookups do not.
 */
#include "qel_render/gl_backend/shaders.hpp"

#include <algorithm>
#include <vector>

#include "qel_core/utf8.hpp"

namespace qel_render::gl_backend {

namespace {

// The underwater wobble of projected positions, shared by every vertex shader:
// positions are snapped to logical pixels, halved while they lie far outside
// the screen (the control value is taken once and halved on its own, as the
// first release did), and moved by one of 64 offsets chosen by x + y.
constexpr std::string_view UNDERWATER_BLOCK = R"(
uniform float underwater_projection_enabled;
uniform vec2 underwater_projection_offsets[64];
uniform vec2 logical_viewport_size;

float truncate_toward_zero(float v) { return v < 0.0 ? ceil(v) : floor(v); }

vec4 underwater_projection(vec4 clip) {
  if (underwater_projection_enabled < 0.5 || clip.w <= 0.0 || clip.z < -clip.w) return clip;
  float sx = truncate_toward_zero((clip.x / clip.w * 0.5 + 0.5) * logical_viewport_size.x);
  float sy = truncate_toward_zero((0.5 - clip.y / clip.w * 0.5) * logical_viewport_size.y);
  float control = max(abs(sx), abs(sy));
  for (int i = 0; i < 31; ++i) {
    if (control < 8192.0) break;
    control = floor(control * 0.5);
    sx = floor(sx * 0.5);
    sy = floor(sy * 0.5);
  }
  vec2 offset = underwater_projection_offsets[int(floor(mod(sx + sy, 64.0)))];
  sx += offset.x;
  sy += offset.y;
  clip.x = (sx * 2.0 / logical_viewport_size.x - 1.0) * clip.w;
  clip.y = (1.0 - sy * 2.0 / logical_viewport_size.y) * clip.w;
  return clip;
}
)";

// Fog of the model and compatibility programs: an explicit amount from the fog
// coordinate, or a linear fade over the eye distance.
constexpr std::string_view FOG_AMOUNT = R"(
uniform float fog_enabled;
uniform float fog_near;
uniform float fog_far;
uniform float use_explicit_fog_coord;

float depth_fade(float d) {
  float range = fog_far - fog_near;
  if (range <= 0.0) return d < fog_near ? 0.0 : 1.0;
  return clamp((d - fog_near) / range, 0.0, 1.0);
}

float fog_amount(vec4 eye) {
  float amount = use_explicit_fog_coord > 0.5 ? clamp(gl_FogCoord, 0.0, 1.0) : depth_fade(abs(eye.z));
  return fog_enabled * amount;
}
)";

// Values multiplied by the clip w, with w itself, come out of GL's perspective
// interpolation linear in screen space once divided by the interpolated w:
// the first release's rasteriser did not correct for perspective.
constexpr std::string_view MODEL_VERTEX_HEADER = R"(#version 120
varying vec2 v_texcoord_w;
varying vec4 v_color_w;
varying float v_fog_w;
varying float v_w;
)";

// Shows the weighting at work: take an edge from w 1 to w 3 with texture coordinates 0 and 1. At
// its middle on screen GL interpolates the weighted coordinate to 0.75 and v_w to 1.5, and the
// fragment stage divides them to 0.5; the unweighted coordinate would have come out as 0.25. The
// wobble changes x and y but leaves w alone, so clip.w is still the weight GL uses. Every varying
// the fragment stage divides by v_w must be multiplied here.
constexpr std::string_view MODEL_VERTEX_BODY = R"(
void main() {
  vec4 eye = gl_ModelViewMatrix * gl_Vertex;
  vec4 clip = underwater_projection(gl_ProjectionMatrix * eye);
  gl_Position = clip;
  v_w = clip.w;
  v_texcoord_w = gl_MultiTexCoord0.xy * clip.w;
  v_color_w = gl_Color * clip.w;
  v_fog_w = fog_amount(eye) * clip.w;
}
)";

// A fixed screen-space pattern picks between two neighbouring shade rows, so
// the choice does not flicker from frame to frame.
constexpr std::string_view SHADE_ROW = R"(
float shade_row(float shade_level) {
  float shade = clamp(shade_level * 31.0, 0.0, 31.0);
  float dither = fract(sin(dot(floor(gl_FragCoord.xy), vec2(12.9898, 78.233))) * 43758.5453);
  return min(floor(shade + dither), 31.0);
}
)";

// The varyings must match the vertex header in name and type, or the program does not link. mode
// is a float compared at 0.5 and 1.5: 0 draws the vertex colour, 1 looks up an index in the
// palette, and 2 reads index_tex as an ordinary RGBA image.
constexpr std::string_view MODEL_FRAGMENT_HEADER = R"(#version 120
uniform sampler2D index_tex;
uniform sampler2D palette_tex;
uniform float mode;
uniform float mask_zero;
uniform float opacity;
uniform float palette_fog;
uniform float gouraud_solid;
uniform vec3 solid_tint;
uniform vec3 solid_emissive;
uniform float blend_mode;
uniform vec3 fog_color;
varying vec2 v_texcoord_w;
varying vec4 v_color_w;
varying float v_fog_w;
varying float v_w;
)";

// In indexed mode the vertex alpha is the shade level, so output alpha comes from opacity instead.
// Texel value 7 reads palette column (7 + 0.5) / 16, a texel centre. In the Gouraud branch a grey
// of 0.25 becomes 256 per channel, packs to 32768 + 1024 + 16 = 33808 and unpacks to 128 of 255 in
// each; red at 0.5 would reach 65536 and wrap to 0, so channels must stay below 0.5. With palette
// fog, a half-blended 0.3 under a fog term of 0.2 gives (0.6 + 0.2) * 0.5 = 0.4.
constexpr std::string_view MODEL_FRAGMENT_BODY = R"(
void main() {
  float inv_w = 1.0 / v_w;
  vec4 tint = v_color_w * inv_w;
  if (gouraud_solid > 0.5) {
    // The first release's packed Gouraud fill: 4.4-bit channels packed into a
    // 15-bit word and spread back out; the vertex colour already holds the fog.
    vec3 v = floor(mod(floor(tint.rgb * 1024.0), 4096.0) / 16.0) * 16.0;
    float word = mod(v.r * 128.0 + v.g * 4.0 + v.b / 16.0, 65536.0);
    vec3 rgb = vec3(floor(word / 2048.0) * 8.0, floor(mod(word, 2048.0) / 32.0) * 4.0, mod(word, 32.0) * 8.0) / 255.0;
    gl_FragColor = vec4(min(rgb * solid_tint + solid_emissive, 1.0), opacity);
    return;
  }
  vec3 source;
  if (mode < 0.5) {
    source = tint.rgb;
  } else if (mode < 1.5) {
    float index = floor(texture2D(index_tex, v_texcoord_w * inv_w).r * 255.0 + 0.5);
    if (mask_zero > 0.5 && index < 0.5) discard;
    float row = shade_row(tint.a);
    source = texture2D(palette_tex, vec2((index + 0.5) / 16.0, (row + 0.5) / 32.0)).rgb * tint.rgb;
  } else {
    vec4 texel = texture2D(index_tex, v_texcoord_w * inv_w);
    if (texel.a < 0.5) discard;
    source = texel.rgb * tint.rgb;
  }
  float f = clamp(v_fog_w * inv_w, 0.0, 1.0);
  if (palette_fog > 0.5) {
    // The first release composes fog by blend kind; additive faces take none.
    vec3 fog_term = fog_color * f;
    if (blend_mode > 1.5) {
      source = min(source * 2.0 + fog_term, 1.0) * 0.5;
    } else if (blend_mode < 0.5) {
      source = min(source + fog_term, 1.0);
    }
  } else {
    source = mix(source, fog_color, f);
  }
  gl_FragColor = vec4(source, opacity);
}
)";

// Terrain and water share their vertex stage: colour red is the shade level,
// green the animation frame (passed without the screen-linear weighting).
constexpr std::string_view SURFACE_VERTEX_HEADER = R"(#version 120
uniform float fog_enabled;
uniform float fog_near;
uniform float fog_far;
varying vec2 v_texcoord_w;
varying float v_shade_w;
varying float v_frame;
varying float v_fog_w;
varying float v_w;
)";

// With fog from 60 to 400, a vertex at eye depth 230 gets 170 / 340 = 0.5. The 0.0001 floor keeps
// equal fog distances from dividing by zero. v_frame skips the weighting and is not divided later,
// so all vertices of a polygon must carry the same frame; a constant survives interpolation, and
// the rounding in the fragment stage absorbs small errors.
constexpr std::string_view SURFACE_VERTEX_BODY = R"(
void main() {
  vec4 eye = gl_ModelViewMatrix * gl_Vertex;
  vec4 clip = underwater_projection(gl_ProjectionMatrix * eye);
  gl_Position = clip;
  // One fog value per projected vertex, interpolated across the polygon.
  float fog = fog_enabled * clamp((abs(eye.z) - fog_near) / max(fog_far - fog_near, 0.0001), 0.0, 1.0);
  v_w = clip.w;
  v_texcoord_w = gl_MultiTexCoord0.xy * clip.w;
  v_shade_w = gl_Color.r * clip.w;
  v_frame = gl_Color.g;
  v_fog_w = fog * clip.w;
}
)";

// Serves both surface bodies, which read the varyings on different scales: green must be frame /
// 119 for terrain and frame / 4 for water. For water, green 0.75 gives frame 3, whose rows start
// at 96 of 160. A shade of 0.5 becomes 15.5, so the dither picks row 15 or 16 from pixel to pixel.
// Changing the frame count of a palette means changing both the multiplier and the height divisor
// in its body.
constexpr std::string_view SURFACE_FRAGMENT_HEADER = R"(#version 120
uniform sampler2D index_tex;
uniform sampler2D palette_tex;
uniform vec3 fog_color;
varying vec2 v_texcoord_w;
varying float v_shade_w;
varying float v_frame;
varying float v_fog_w;
varying float v_w;
)";

// The terrain palette holds 120 frames of 32 shade rows.
constexpr std::string_view TERRAIN_FRAGMENT_BODY = R"(
void main() {
  float inv_w = 1.0 / v_w;
  float frame = floor(v_frame * 119.0 + 0.5);
  float index = floor(texture2D(index_tex, v_texcoord_w * inv_w).r * 255.0 + 0.5);
  float row = shade_row(v_shade_w * inv_w);
  vec3 color = texture2D(palette_tex, vec2((index + 0.5) / 16.0, (frame * 32.0 + row + 0.5) / 3840.0)).rgb;
  color = mix(color, fog_color, clamp(v_fog_w * inv_w, 0.0, 1.0));
  gl_FragColor = vec4(color, 1.0);
}
)";

// The water palette holds 5 frames of 32 rows. Water is composed as its full
// colour plus half the destination, so at the fog end it gives half the fog
// colour: over fully fogged terrain the result stays the fog colour.
constexpr std::string_view WATER_FRAGMENT_BODY = R"(
void main() {
  float inv_w = 1.0 / v_w;
  vec4 texel = texture2D(index_tex, v_texcoord_w * inv_w);
  if (texel.a < 0.5) discard;
  float index = floor(texel.r * 255.0 + 0.5);
  float frame = floor(v_frame * 4.0 + 0.5);
  float row = shade_row(v_shade_w * inv_w);
  vec3 source = texture2D(palette_tex, vec2((index + 0.5) / 16.0, (frame * 32.0 + row + 0.5) / 160.0)).rgb;
  source = mix(source, fog_color * 0.5, clamp(v_fog_w * inv_w, 0.0, 1.0));
  gl_FragColor = vec4(source, 0.5);
}
)";

// RGBA geometry that has no indexed program can still take the underwater
// projection and the explicit fog coordinate through this one.
constexpr std::string_view COMPATIBILITY_VERTEX_HEADER = R"(#version 120
varying vec4 v_color;
varying vec2 v_texcoord;
varying float v_fog;
)";

// These varyings are not multiplied by w, so colour, texture and fog are interpolated with GL's
// normal perspective correction, unlike in the other vertex stages. Fog is taken from the eye
// position, which the wobble does not touch.
constexpr std::string_view COMPATIBILITY_VERTEX_BODY = R"(
void main() {
  vec4 eye = gl_ModelViewMatrix * gl_Vertex;
  gl_Position = underwater_projection(gl_ProjectionMatrix * eye);
  v_color = gl_Color;
  v_texcoord = gl_MultiTexCoord0.xy;
  v_fog = fog_amount(eye);
}
)";

// A complete source with its own version line, so it is used without join. Fog changes the colour
// but leaves alpha as vertex alpha times texel alpha, which the blending and alpha test after the
// shader still depend on.
constexpr std::string_view COMPATIBILITY_FRAGMENT = R"(#version 120
uniform sampler2D diffuse_tex;
uniform float texture_enabled;
uniform vec3 fog_color;
varying vec4 v_color;
varying vec2 v_texcoord;
varying float v_fog;

void main() {
  vec4 source = v_color;
  if (texture_enabled > 0.5) source *= texture2D(diffuse_tex, v_texcoord);
  source.rgb = mix(source.rgb, fog_color, clamp(v_fog, 0.0, 1.0));
  gl_FragColor = source;
}
)";

// Order matters to the callers: the header comes first because the version directive must precede
// other code, and helper functions come before the body that calls them.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  // Every block passed in ends with a newline, so the last line of one cannot run into the first
  // line of the next.
  for (std::string_view p : parts) out += p;
  return out;
}

using UniformName = std::pair<std::string_view, Uniform>;

// Names must be spelled exactly as in the GLSL text, since a mismatch shows up as location -1
// rather than as an error. The offsets array is listed by its first element, whose location is the
// one used to upload the array from its start.
constexpr UniformName MODEL_UNIFORMS[] = {
    {"index_tex", Uniform::IndexTex},
    {"palette_tex", Uniform::PaletteTex},
    {"mode", Uniform::Mode},
    {"mask_zero", Uniform::MaskZero},
    {"opacity", Uniform::Opacity},
    {"palette_fog", Uniform::PaletteFog},
    {"gouraud_solid", Uniform::GouraudSolid},
    {"solid_tint", Uniform::SolidTint},
    {"solid_emissive", Uniform::SolidEmissive},
    {"blend_mode", Uniform::BlendMode},
    {"fog_enabled", Uniform::FogEnabled},
    {"fog_near", Uniform::FogNear},
    {"fog_far", Uniform::FogFar},
    {"fog_color", Uniform::FogColor},
    {"use_explicit_fog_coord", Uniform::UseExplicitFogCoord},
    {"underwater_projection_enabled", Uniform::UnderwaterProjectionEnabled},
    {"underwater_projection_offsets[0]", Uniform::UnderwaterProjectionOffsets},
    {"logical_viewport_size", Uniform::LogicalViewportSize},
};

// Shared by terrain and water, whose vertex stage and fragment header are the same. There is no
// explicit fog coordinate here, because the surface vertex body computes fog from eye distance
// alone.
constexpr UniformName SURFACE_UNIFORMS[] = {
    {"index_tex", Uniform::IndexTex},
    {"palette_tex", Uniform::PaletteTex},
    {"fog_enabled", Uniform::FogEnabled},
    {"fog_near", Uniform::FogNear},
    {"fog_far", Uniform::FogFar},
    {"fog_color", Uniform::FogColor},
    {"underwater_projection_enabled", Uniform::UnderwaterProjectionEnabled},
    {"underwater_projection_offsets[0]", Uniform::UnderwaterProjectionOffsets},
    {"logical_viewport_size", Uniform::LogicalViewportSize},
};

// Has the same fog and wobble entries as the model table, since both vertex stages include the
// same two blocks, but one diffuse texture in place of the index and palette pair.
constexpr UniformName COMPATIBILITY_UNIFORMS[] = {
    {"diffuse_tex", Uniform::DiffuseTex},
    {"texture_enabled", Uniform::TextureEnabled},
    {"fog_enabled", Uniform::FogEnabled},
    {"fog_near", Uniform::FogNear},
    {"fog_far", Uniform::FogFar},
    {"fog_color", Uniform::FogColor},
    {"use_explicit_fog_coord", Uniform::UseExplicitFogCoord},
    {"underwater_projection_enabled", Uniform::UnderwaterProjectionEnabled},
    {"underwater_projection_offsets[0]", Uniform::UnderwaterProjectionOffsets},
    {"logical_viewport_size", Uniform::LogicalViewportSize},
};

// A GL info log: what the driver wrote, decoded, without the trailing NULs.
std::string info_log_text(const std::vector<char>& buffer) {
  // The length GL reports counts the terminator, so a log of "abc" arrives as four bytes and the
  // loop below removes the last one. A buffer of a single NUL becomes an empty string.
  std::string text = qel_core::utf8_lossy(std::string_view(buffer.data(), buffer.size()));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

// Each helper block goes into the stage that calls it: fog and wobble into the vertex text,
// shade_row into the fragment text. The surface programs leave out FOG_AMOUNT, whose fog_enabled,
// fog_near and fog_far their own header already declares.
ProgramSources program_sources(ProgramKind kind) {
  switch (kind) {
    case ProgramKind::Model:
      return {join({MODEL_VERTEX_HEADER, FOG_AMOUNT, UNDERWATER_BLOCK, MODEL_VERTEX_BODY}),
              join({MODEL_FRAGMENT_HEADER, SHADE_ROW, MODEL_FRAGMENT_BODY})};
    case ProgramKind::Terrain:
      return {join({SURFACE_VERTEX_HEADER, UNDERWATER_BLOCK, SURFACE_VERTEX_BODY}),
              join({SURFACE_FRAGMENT_HEADER, SHADE_ROW, TERRAIN_FRAGMENT_BODY})};
    case ProgramKind::Water:
      return {join({SURFACE_VERTEX_HEADER, UNDERWATER_BLOCK, SURFACE_VERTEX_BODY}),
              join({SURFACE_FRAGMENT_HEADER, SHADE_ROW, WATER_FRAGMENT_BODY})};
    case ProgramKind::Compatibility:
      return {join({COMPATIBILITY_VERTEX_HEADER, FOG_AMOUNT, UNDERWATER_BLOCK, COMPATIBILITY_VERTEX_BODY}),
              std::string(COMPATIBILITY_FRAGMENT)};
  }
  // Reached for a value outside the four kinds; both sources are then empty.
  return {};
}

// The spans point at constant tables with static storage, so callers may keep them for as long as
// they like.
std::span<const std::pair<std::string_view, Uniform>> program_uniforms(ProgramKind kind) {
  switch (kind) {
    case ProgramKind::Model:
      return MODEL_UNIFORMS;
    case ProgramKind::Terrain:
    case ProgramKind::Water:
      return SURFACE_UNIFORMS;
    case ProgramKind::Compatibility:
      return COMPATIBILITY_UNIFORMS;
  }
  return {};
}

// On success the caller owns the returned shader and must delete it; on failure it is deleted here
// and the error carries the driver's log.
std::expected<GLuint, std::string> compile_shader(const GlApi& gl, GLenum kind, std::string_view source) {
  const GLuint shader = gl.CreateShader(kind);
  // ShaderSource is given no lengths below and so reads up to the first NUL. Without this check an
  // embedded NUL would cut the source short unnoticed.
  if (source.find('\0') != std::string_view::npos) {
    gl.DeleteShader(shader);
    return std::unexpected(std::string("shader source contains a NUL byte"));
  }
  // A string_view need not end in a NUL, so the text is copied to get a terminated string.
  const std::string text(source);
  const GLchar* strings[] = {text.c_str()};
  gl.ShaderSource(shader, 1, strings, nullptr);
  gl.CompileShader(shader);
  GLint status = 0;
  gl.GetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (status != 0) return shader;

  GLint length = 0;
  gl.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  // A driver may report length 0 when it has no log. One byte is allocated even then, which gives
  // the call a real buffer and yields an empty message.
  std::vector<char> log(static_cast<std::size_t>(std::max(length, 1)), '\0');
  gl.GetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
  gl.DeleteShader(shader);
  return std::unexpected(info_log_text(log));
}

// The caller owns the program named in the result. No GL object made here outlives a failed build.
std::expected<ShaderProgram, std::string> build_program(const GlApi& gl, ProgramKind kind) {
  const ProgramSources sources = program_sources(kind);
  auto vertex = compile_shader(gl, GL_VERTEX_SHADER, sources.vertex);
  if (!vertex) return std::unexpected(std::move(vertex.error()));
  auto fragment = compile_shader(gl, GL_FRAGMENT_SHADER, sources.fragment);
  if (!fragment) {
    // The vertex shader has already compiled by now and is attached to nothing, so it would leak
    // if it were not deleted here.
    gl.DeleteShader(*vertex);
    return std::unexpected(std::move(fragment.error()));
  }

  const GLuint program = gl.CreateProgram();
  gl.AttachShader(program, *vertex);
  gl.AttachShader(program, *fragment);
  gl.LinkProgram(program);
  // Deleting an attached shader merely marks it, and it goes when the program does. Doing this
  // before the status check covers a successful and a failed link alike.
  gl.DeleteShader(*vertex);
  gl.DeleteShader(*fragment);
  GLint status = 0;
  gl.GetProgramiv(program, GL_LINK_STATUS, &status);
  if (status == 0) {
    GLint length = 0;
    gl.GetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::vector<char> log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    gl.GetProgramInfoLog(program, static_cast<GLsizei>(log.size()), nullptr, log.data());
    // The log has to be read first, because it belongs to the program being deleted.
    gl.DeleteProgram(program);
    return std::unexpected(info_log_text(log));
  }

  ShaderProgram built;
  built.name = program;
  // GL ignores a uniform set at location -1, so uniforms this program lacks can be set without
  // effect. A default of 0 would not do, as 0 can be the location of a real uniform.
  built.locations.fill(-1);
  for (const auto& [name, uniform] : program_uniforms(kind)) {
    // GetUniformLocation needs a terminated string, which a string_view does not promise. A
    // uniform the linker dropped as unused comes back as -1 and is treated like an absent one.
    const std::string c_name(name);
    built.locations[static_cast<std::size_t>(uniform)] = gl.GetUniformLocation(program, c_name.c_str());
  }
  return built;
}

std::string program_report(ProgramKind kind, const std::expected<ShaderProgram, std::string>& outcome) {
  struct Lines {
    std::string_view active;
    std::string_view unavailable;
  };
  // Indexed by the numeric value of the kind, so the rows must follow the order of ProgramKind,
  // and a new kind needs a row of its own or the lookup runs past the end.
  constexpr Lines LINES[] = {
      {"Indexed affine model shader active", "Model shader unavailable; using fixed-function fallback: "},
      {"Indexed affine terrain shader active", "Terrain shader unavailable; using RGBA fallback: "},
      {"Indexed affine water shader active", "Water shader unavailable; using RGBA fallback: "},
      {"Projected RGBA compatibility shader active",
       "Compatibility shader unavailable; fixed-function 3-D fallbacks cannot use underwater projection: "},
  };
  const Lines& lines = LINES[static_cast<std::size_t>(kind)];
  if (outcome) return std::string(lines.active);
  // The text before the driver's message names the fallback; error() is valid here because success
  // has already returned.
  return std::string(lines.unavailable) + outcome.error();
}

}  // namespace qel_render::gl_backend
