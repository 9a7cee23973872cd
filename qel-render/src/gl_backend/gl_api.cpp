/*
 * Fills a GlApi table by asking the loader for each name in QEL_GL_FUNCTIONS, then for its aliases
 * in the order listed, and gives up at the first function found under none of them.
 */
#include "qel_render/gl_backend/gl_api.hpp"

#include <initializer_list>

namespace qel_render::gl_backend {

namespace {

void* resolve(GlProcLoader loader, const char* name, std::initializer_list<const char*> aliases) {
  if (void* p = loader(name)) return p;
  for (const char* alias : aliases) {
    if (void* p = loader(alias)) return p;
  }
  return nullptr;
}

}  // namespace

std::expected<GlApi, std::string> load_gl_api(GlProcLoader loader) {
  GlApi api;
// For ActiveTexture this tries glActiveTexture, then glActiveTextureARB. The return leaves
// load_gl_api itself, so a partly filled table never reaches the caller.
#define QEL_GL_LOAD(name, ...)                                                  \
  if (void* p = resolve(loader, "gl" #name, {__VA_ARGS__})) {                   \
    api.name = reinterpret_cast<decltype(api.name)>(p);                         \
  } else {                                                                      \
    return std::unexpected(std::string("missing OpenGL entry point gl" #name)); \
  }
  QEL_GL_FUNCTIONS(QEL_GL_LOAD)
#undef QEL_GL_LOAD
  return api;
}

}  // namespace qel_render::gl_backend
