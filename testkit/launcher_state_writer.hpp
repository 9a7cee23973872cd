#pragma once

// The launcher's preference file ("launcher.json"): one object with the keys
// data_dir, last_image, skip_launcher and send_crash_reports, pretty-printed
// as the launcher writes it, with a line feed at the end. Members come in the
// order they are given; a test may give one twice, leave one out or give a
// value of the wrong type on purpose.

#include <string>
#include <string_view>

#include "testkit/json_text.hpp"

namespace testkit {

class LauncherStateWriter {
 public:
  LauncherStateWriter& data_dir(std::string_view path) {
    object_.text("data_dir", path);
    return *this;
  }
  LauncherStateWriter& null_data_dir() {
    object_.null("data_dir");
    return *this;
  }
  LauncherStateWriter& last_image(std::string_view path) {
    object_.text("last_image", path);
    return *this;
  }
  LauncherStateWriter& null_last_image() {
    object_.null("last_image");
    return *this;
  }
  LauncherStateWriter& skip(bool on) {
    object_.boolean("skip_launcher", on);
    return *this;
  }
  LauncherStateWriter& send(bool on) {
    object_.boolean("send_crash_reports", on);
    return *this;
  }
  // Any member, its value as JSON text.
  LauncherStateWriter& raw(std::string_view key, std::string_view json) {
    object_.raw(key, json);
    return *this;
  }

  std::string text() const { return object_.str() + "\n"; }

  // A file of one member.
  static std::string only(std::string_view key, std::string_view json) {
    return LauncherStateWriter().raw(key, json).text();
  }

 private:
  JsonObjectWriter object_;
};

}  // namespace testkit
