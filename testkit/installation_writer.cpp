/*
 * Fills a folder with a complete set of game files, taking the bytes given for an overlay or else
 * the shared default.
 */
#include "testkit/installation_writer.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "testkit/ovl_writer.hpp"
#include "testkit/preload_writer.hpp"
#include "testkit/process.hpp"

namespace testkit {

namespace {

std::string lower(std::string name) {
  // Only A to Z change, whatever the locale, so digits and the dot stay as they are.
  std::ranges::transform(name, name.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return name;
}

}  // namespace

std::vector<std::uint8_t> minimal_preload() {
  PreloadWriter w;
  for (int i = 0; i < 7; ++i) w.overlay(minimal_overlay());
  return w.bytes();
}

std::vector<std::uint8_t> minimal_overlay() { return OvlWriter().bytes(); }

void InstallationWriter::write(const std::filesystem::path& root) const {
  auto name = [&](std::string n) { return lower_case_ ? lower(std::move(n)) : n; };
  // Creates the root as well; the folder name is used as given, even with lower-case file names.
  std::filesystem::create_directories(root / folder_);
  write_file(root / name("PRELOAD.DAT"), preload_);
  for (int group = 0; group < 4; ++group)
    for (int number = 0; number < 53; ++number) {
      // Only groups 0 to 3 and numbers 0 to 52 are looked up; {1, 7} becomes 1X7XX.OVL, without
      // padding.
      const auto given = overlays_.find({group, number});
      write_file(root / folder_ / name(fmt::format("{}X{}XX.OVL", group, number)),
                 given != overlays_.end() ? given->second : default_overlay_);
    }
}

}  // namespace testkit
