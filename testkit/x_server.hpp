#pragma once

#include <string>

namespace testkit {

// A private Xvfb server for a test that needs input focus to itself: windows
// that parallel tests open on the shared display would otherwise steal it.
// started() is false when Xvfb is not installed or would not start.
// `screen` is Xvfb's "WIDTHxHEIGHTxDEPTH"; a `dpi` of 0 keeps Xvfb's own.
class PrivateXServer {
 public:
  explicit PrivateXServer(const std::string& screen = "1280x1024x24", int dpi = 0);
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool started() const { return pid_ > 0 && !display_.empty(); }
  // The value for DISPLAY, e.g. ":3".
  const std::string& display() const { return display_; }

 private:
  int pid_ = -1;
  std::string display_;
};

}  // namespace testkit
