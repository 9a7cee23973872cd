#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace testkit {

// The smallest structurally valid PRELOAD.DAT: seven empty embedded overlays,
// every linkage count 0.
std::vector<std::uint8_t> minimal_preload();
// An overlay with 15 empty sections.
std::vector<std::uint8_t> minimal_overlay();

// Writes an installation folder: PRELOAD.DAT and the 212 overlay files, each
// minimal unless given. Names and the overlay folder can be written in another
// letter case, as copies from other systems have them.
class InstallationWriter {
 public:
  InstallationWriter& preload(std::vector<std::uint8_t> bytes) {
    preload_ = std::move(bytes);
    return *this;
  }
  InstallationWriter& overlay(int group, int number, std::vector<std::uint8_t> bytes) {
    overlays_[{group, number}] = std::move(bytes);
    return *this;
  }
  // Every overlay not given separately.
  InstallationWriter& every_overlay(std::vector<std::uint8_t> bytes) {
    default_overlay_ = std::move(bytes);
    return *this;
  }
  InstallationWriter& overlay_folder(std::string name) {
    folder_ = std::move(name);
    return *this;
  }
  InstallationWriter& lower_case_file_names() {
    lower_case_ = true;
    return *this;
  }

  void write(const std::filesystem::path& root) const;

 private:
  std::vector<std::uint8_t> preload_ = minimal_preload();
  std::vector<std::uint8_t> default_overlay_ = minimal_overlay();
  std::map<std::pair<int, int>, std::vector<std::uint8_t>> overlays_;
  std::string folder_ = "Overlay";
  bool lower_case_ = false;
};

}  // namespace testkit
