/*
 * Checks load_gl_api against a pretend driver whose gaps are set through `missing`. That set is
 * shared, so each test assigns it before loading.
 */
#include "qel_render/gl_backend/gl_api.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qel_render::gl_backend::gl_api_test {
namespace {

// A driver that has every function except those named in `missing`; each
// function's address is a distinct fake.
std::set<std::string> missing;
std::set<std::string> asked;
char fake_functions[4096];

void* fake_loader(const char* name) {
  asked.insert(name);
  if (missing.contains(name)) return nullptr;
  // Within one run the same name hashes to the same address, so a test can compare a table entry
  // with a second call of the loader. The addresses are compared, never called.
  return &fake_functions[std::hash<std::string>{}(name) % sizeof fake_functions];
}

TEST(GlApi, LoadsEveryEntryPointByName) {
  missing = {};
  const auto api = load_gl_api(fake_loader);
  ASSERT_TRUE(api) << api.error();
  EXPECT_EQ(reinterpret_cast<void*>(api->ReadPixels), fake_loader("glReadPixels"));
  EXPECT_EQ(reinterpret_cast<void*>(api->UseProgram), fake_loader("glUseProgram"));
}

TEST(GlApi, FallsBackToExtensionNamesThenNamesTheMissingFunction) {
  missing = {"glActiveTexture", "glUseProgram"};
  const auto api = load_gl_api(fake_loader);
  ASSERT_TRUE(api) << api.error();
  EXPECT_EQ(reinterpret_cast<void*>(api->ActiveTexture), fake_loader("glActiveTextureARB"));
  EXPECT_EQ(reinterpret_cast<void*>(api->UseProgram), fake_loader("glUseProgramObjectARB"));

  // With the main name and its alias both gone, the error carries the main name, not
  // glActiveTextureARB.
  missing = {"glActiveTexture", "glActiveTextureARB"};
  EXPECT_EQ(load_gl_api(fake_loader).error(), "missing OpenGL entry point glActiveTexture");
  missing = {"glReadPixels"};
  EXPECT_EQ(load_gl_api(fake_loader).error(), "missing OpenGL entry point glReadPixels");
}

}  // namespace
}  // namespace qel_render::gl_backend::gl_api_test
