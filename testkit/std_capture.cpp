/*
 * Swaps file descriptors rather than stream buffers, so output is caught however it is written; a
 * saved descriptor of -1 means that stream is not redirected.
 */
#include "testkit/std_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "testkit/text_file.hpp"

namespace testkit {

namespace {

// Opens a fresh temporary file and installs it as `fd`; returns the file's path.
std::filesystem::path redirect(int fd, int& saved) {
  std::string name = (std::filesystem::temp_directory_path() / "qel-std-XXXXXX").string();
  const int file = mkstemp(name.data());
  if (file < 0) throw std::runtime_error("mkstemp failed");
  // The minimum of 3 keeps the saved copy off the standard descriptors, and close-on-exec keeps it
  // out of executed programs.
  saved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  dup2(file, fd);
  close(file);
  return name;
}

void put_back(int fd, int& saved) {
  if (saved < 0) return;
  dup2(saved, fd);
  close(saved);
  saved = -1;
}

}  // namespace

StdCapture::StdCapture() {
  // Text buffered earlier must leave now, or it would land in the capture files.
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  out_file_ = redirect(STDOUT_FILENO, saved_out_);
  err_file_ = redirect(STDERR_FILENO, saved_err_);
}

StdCapture::~StdCapture() { stop(); }

void StdCapture::stop() {
  // Makes the destructor's call after an explicit stop do nothing.
  if (saved_out_ < 0 && saved_err_ < 0) return;
  // Buffered text must reach the files before the descriptors are switched back.
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  put_back(STDOUT_FILENO, saved_out_);
  put_back(STDERR_FILENO, saved_err_);
  out_ = read_text(out_file_);
  err_ = read_text(err_file_);
  std::filesystem::remove(out_file_);
  std::filesystem::remove(err_file_);
}

void close_standard_streams() {
  std::fflush(stdout);
  close(STDOUT_FILENO);
  close(STDERR_FILENO);
}

}  // namespace testkit
