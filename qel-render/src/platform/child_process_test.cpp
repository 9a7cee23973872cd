#include "qel_render/platform/child_process.hpp"

#include <gtest/gtest.h>

namespace qel_render::platform::child_process::child_process_test {
namespace {

TEST(ChildProcess, SystemProgramsComeFromTheSystemFolders) {
  const auto sh = system_program("sh");
  ASSERT_TRUE(sh);
  EXPECT_TRUE(sh->parent_path() == "/usr/bin" || sh->parent_path() == "/bin") << *sh;
  EXPECT_FALSE(system_program("no-such-program-here"));
}

TEST(ChildProcess, InputInOutputBack) {
  const auto sh = *system_program("sh");
  // More than a pipe holds each way: the two must flow at the same time.
  std::string input(1 << 20, 'x');
  input += "end";
  const std::string copy[] = {"-c", "cat; echo to-the-null-device >&2"};
  EXPECT_EQ(run(sh, copy, input).value_or(""), input);

  const std::string status[] = {"-c", "printf 200"};
  EXPECT_EQ(run(sh, status, "").value_or(""), "200");
}

TEST(ChildProcess, Failures) {
  const std::string none[] = {"x"};
  EXPECT_FALSE(run("/nonexistent/program", none, "input"));
  // A child that reads nothing: the write fails, and this process lives on.
  const std::string quit[] = {"-c", "exit 0"};
  const auto result = run(*system_program("sh"), quit, std::string(1 << 20, 'x'));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::errc::broken_pipe);
}

}  // namespace
}  // namespace qel_render::platform::child_process::child_process_test
