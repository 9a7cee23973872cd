#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testkit {

struct ProcessResult {
  int exit_code = -1;  // -1 when the process did not exit normally
  int signal = 0;      // the terminating signal, or 0
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is the program path) and collects its output and exit code.
// `env` entries ("NAME=value") are added to the inherited environment.
// `while_running`, when given, runs on a thread of its own once the process has
// started, with its process id; `ended` turns true once the process has closed
// its output. The process is waited for only after it returns, so the id names
// the process (or what is left of it) all the while.
using WhileRunning = std::function<void(int pid, const std::atomic<bool>& ended)>;
ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                          const std::filesystem::path& cwd = {}, const WhileRunning& while_running = {});

// A fresh empty folder, removed with its contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

}  // namespace testkit
