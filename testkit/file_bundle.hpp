#pragma once

// Several files in one byte string, for the fuzz targets whose readers take
// a folder of files: the first file's bytes, then for each further file a
// line "@@file NAME" of its own and the file's bytes.
//
//   first bytes\n@@file settings/config.json\n{...}\n@@file saves/Slot00\n...
//
// Splitting never fails: whatever follows a marker up to the line's end is
// the name, and the bytes up to the next marker are the file.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

struct BundledFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// Throws std::invalid_argument when a file holds the marker or a name a line
// break, since the bundle would then split otherwise.
std::vector<std::uint8_t> bundle_files(std::span<const std::uint8_t> first, std::span<const BundledFile> rest);

struct BundleView {
  struct File {
    std::string_view name;
    std::span<const std::uint8_t> bytes;
  };
  std::span<const std::uint8_t> first;
  std::vector<File> rest;
};

BundleView split_bundle(std::span<const std::uint8_t> bundle);

}  // namespace testkit
