#include "testkit/sample_installation.hpp"

#include <memory>
#include <stdexcept>

#include "testkit/process.hpp"

namespace testkit {

const std::filesystem::path& sample_installation(const std::string& tool) {
  static const std::unique_ptr<TempDir> sample = [&] {
    auto dir = std::make_unique<TempDir>();
    const ProcessResult made = run_process({tool, dir->path().string()});
    if (made.exit_code != 0) throw std::runtime_error("the sample installation could not be written: " + made.err);
    return dir;
  }();
  return sample->path();
}

}  // namespace testkit
