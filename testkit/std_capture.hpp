#pragma once

#include <filesystem>
#include <string>

namespace testkit {

// Sends this process's standard output and standard error into files from
// construction until `stop` (or destruction), so that a test can read what
// the code under test printed, by whatever means it printed.
class StdCapture {
 public:
  StdCapture();
  ~StdCapture();
  StdCapture(const StdCapture&) = delete;
  StdCapture& operator=(const StdCapture&) = delete;

  // Puts the streams back; then out() and err() hold what was printed.
  void stop();
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  int saved_out_ = -1;
  int saved_err_ = -1;
  std::filesystem::path out_file_;
  std::filesystem::path err_file_;
  std::string out_;
  std::string err_;
};

// Closes standard output and standard error for good (in a child process of
// a death test, say).
void close_standard_streams();

}  // namespace testkit
