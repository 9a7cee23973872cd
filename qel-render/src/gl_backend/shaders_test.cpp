/*
 * Tests the shader sources and report lines as plain strings, then compiles real shaders through a
 * live OpenGL context. The first two tests need no display; the last opens a window, loads the API
 * from its context and is skipped where no window can be had.
 */
#include "qel_render/gl_backend/shaders.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include "testkit/x11_game_window.hpp"

namespace qel_render::gl_backend::shaders_test {
namespace {

TEST(Shaders, EveryProgramDeclaresTheUniformsItLooksUp) {
  for (ProgramKind kind : PROGRAM_BUILD_ORDER) {
    const ProgramSources sources = program_sources(kind);
    EXPECT_TRUE(sources.vertex.starts_with("#version 120\n")) << int(kind);
    EXPECT_TRUE(sources.fragment.starts_with("#version 120\n")) << int(kind);
    const std::string both = sources.vertex + sources.fragment;
    for (const auto& [name, uniform] : program_uniforms(kind)) {
      // A lookup name may carry an array index, which the declaration lacks, so the name is cut at
      // the bracket; without one, find gives npos and the name stays whole.
      const std::string base(name.substr(0, name.find('[')));
      // The leading space and the closing semicolon keep a longer name that merely contains this
      // one from counting as its declaration.
      const bool declared =
          both.find(" " + base + ";") != std::string::npos || both.find(" " + base + "[64];") != std::string::npos;
      EXPECT_TRUE(declared) << int(kind) << " " << name;
    }
  }
}

TEST(Shaders, ReportLines) {
  const std::expected<ShaderProgram, std::string> built = ShaderProgram{};
  // An empty log must still give the whole prefix, up to its colon and space.
  const std::expected<ShaderProgram, std::string> no_log = std::unexpected(std::string());
  const std::expected<ShaderProgram, std::string> log = std::unexpected(std::string("0:3(1): error: syntax"));
  struct Case {
    ProgramKind kind;
    const std::expected<ShaderProgram, std::string>* outcome;
    std::string_view line;
  };
  const Case cases[] = {
      {ProgramKind::Model, &built, "Indexed affine model shader active"},
      {ProgramKind::Terrain, &built, "Indexed affine terrain shader active"},
      {ProgramKind::Water, &built, "Indexed affine water shader active"},
      {ProgramKind::Compatibility, &built, "Projected RGBA compatibility shader active"},
      {ProgramKind::Model, &no_log, "Model shader unavailable; using fixed-function fallback: "},
      {ProgramKind::Terrain, &log, "Terrain shader unavailable; using RGBA fallback: 0:3(1): error: syntax"},
      {ProgramKind::Water, &no_log, "Water shader unavailable; using RGBA fallback: "},
      {ProgramKind::Compatibility, &log,
       "Compatibility shader unavailable; fixed-function 3-D fallbacks cannot use underwater projection: "
       "0:3(1): error: syntax"},
  };
  for (const auto& c : cases) EXPECT_EQ(program_report(c.kind, *c.outcome), c.line);
}

TEST(Shaders, CompileFailuresGiveTheDriversLog) {
  auto game_window = testkit::x11_game_window();
  if (!game_window) GTEST_SKIP() << "OpenGL needs an X display";
  auto window = game_window->build_window(64, 64, {}, true);
  ASSERT_TRUE(window) << window.error();
  SDL_GLContext context = SDL_GL_CreateContext(window->get());
  ASSERT_NE(context, nullptr) << SDL_GetError();
  const auto gl = load_gl_api([](const char* name) { return SDL_GL_GetProcAddress(name); });
  ASSERT_TRUE(gl) << gl.error();

  const auto broken = compile_shader(*gl, GL_FRAGMENT_SHADER, "#version 120\nvoid main() { gl_FragColor = nothing; }");
  ASSERT_FALSE(broken);
  // The undeclared identifier has to appear in the error, which shows that the compiler's own text
  // is passed on.
  EXPECT_NE(broken.error().find("nothing"), std::string::npos) << broken.error();
  EXPECT_FALSE(broken.error().ends_with('\0'));

  // The length is explicit because a view of the bare literal would stop at the first NUL: 13
  // bytes of version line, 14 of main, the written NUL and the literal's terminator make 29.
  const auto with_nul = compile_shader(*gl, GL_VERTEX_SHADER, std::string_view("#version 120\nvoid main() {}\0", 29));
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(with_nul.error(), "shader source contains a NUL byte");

  const auto fine = compile_shader(*gl, GL_VERTEX_SHADER, "#version 120\nvoid main() { gl_Position = gl_Vertex; }");
  ASSERT_TRUE(fine) << fine.error();
  // Deleting the shader needs the context current, so it comes before the context and window go.
  gl->DeleteShader(*fine);
  SDL_GL_DeleteContext(context);
  window->reset();
  testkit::keep_gl_drivers_loaded();
}

}  // namespace
}  // namespace qel_render::gl_backend::shaders_test
