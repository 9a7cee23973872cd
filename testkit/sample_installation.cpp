#include "testkit/sample_installation.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "testkit/process.hpp"

namespace testkit {

namespace {

namespace fs = std::filesystem;

// Names the tool build a sample was written by: a new build of the tool
// writes the sample afresh.
std::string tool_stamp(const fs::path& tool) {
  const auto size = fs::file_size(tool);
  const auto time = fs::last_write_time(tool).time_since_epoch().count();
  return std::to_string(size) + " " + std::to_string(time) + "\n";
}

std::string read_stamp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Holds an exclusive lock on a file for as long as it lives.
class FileLock {
 public:
  explicit FileLock(const fs::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "cannot lock " + file.string());
    }
  }
  ~FileLock() { ::close(fd_); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

// `name` beside the tool: the sample installation, or (with `disc`) the
// folder of its disc image, the installation it was made with beside it.
fs::path shared_sample(const std::string& tool, const std::string& name, bool disc) {
  const fs::path tool_path = fs::absolute(tool);
  // The tool's path is relative to the build folder, where the tests run: a
  // test program started elsewhere says so rather than leaving a lock file in
  // whatever folder it was started from.
  if (!fs::is_regular_file(tool_path)) {
    throw std::runtime_error("the sample tool " + tool_path.string() +
                             " does not exist: run the test programs from the build folder");
  }
  const fs::path sample = tool_path.parent_path() / name;
  const fs::path stamp = tool_path.parent_path() / (name + ".stamp");
  const FileLock lock(tool_path.parent_path() / (name + ".lock"));
  const std::string wanted = tool_stamp(tool_path);
  if (read_stamp(stamp) == wanted && fs::is_directory(sample)) return sample;
  fs::remove(stamp);
  fs::remove_all(sample);
  std::vector<std::string> argv{tool_path.string(), sample.string()};
  if (disc) {
    fs::remove_all(sample.string() + "-installation");
    argv = {tool_path.string(), sample.string() + "-installation", sample.string()};
  }
  const ProcessResult made = run_process(argv);
  if (made.exit_code != 0) throw std::runtime_error("the sample installation could not be written: " + made.err);
  // The stamp goes last: a run that stops half-way leaves no stamp, and the
  // next program writes the sample again.
  std::ofstream(stamp, std::ios::binary) << wanted;
  return sample;
}

}  // namespace

// Written once per build of the tool and shared by every test program and
// shard started from the build (they run side by side: the first writes it
// under a lock while the others wait), so that a test run pays for one sample
// instead of one per process.
const fs::path& sample_installation(const std::string& tool) {
  static const fs::path sample = shared_sample(tool, "test-sample", false);
  return sample;
}

const fs::path& sample_disc(const std::string& tool) {
  static const fs::path disc = shared_sample(tool, "test-sample-disc", true);
  return disc;
}

}  // namespace testkit
