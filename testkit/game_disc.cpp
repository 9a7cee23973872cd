/*
 * Builds one list of small game files and puts it out in two forms: an ISO image in memory and a
 * folder tree on disk. Both take the full list, films included, so the bytes agree; only the image
 * upper-cases the names and can leave files out.
 */
#include "testkit/game_disc.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "testkit/installation_writer.hpp"
#include "testkit/iso_writer.hpp"
#include "testkit/ovl_writer.hpp"
#include "testkit/process.hpp"

namespace testkit {

namespace {

std::vector<std::uint8_t> tag(std::string_view text) { return {text.begin(), text.end()}; }

std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
  return text;
}

}  // namespace

std::vector<GameFile> game_files(bool films) {
  std::vector<GameFile> files{{"PRELOAD.DAT", minimal_preload()}};
  for (int group = 0; group < 4; ++group) {
    for (int number = 0; number < 53; ++number) {
      const std::string path = fmt::format("Overlay/{}X{}XX.OVL", group, number);
      files.push_back({path, OvlWriter().section(3, 0, tag(path)).bytes()});
    }
  }
  if (films) {
    for (const char* film : {"BANNERHI.AVI", "BANNERLO.AVI"}) {
      std::vector<std::uint8_t> bytes = tag(film);
      // The padding is the name's seventh letter, H for BANNERHI.AVI and L for BANNERLO.AVI, so
      // the films differ throughout it.
      bytes.resize(5000, static_cast<std::uint8_t>(film[6]));
      files.push_back({film, std::move(bytes)});
    }
  }
  return files;
}

std::vector<std::uint8_t> game_disc(std::string_view folder, const std::set<std::string>& left_out) {
  IsoWriter writer;
  for (GameFile& file : game_files()) {
    // Names are compared before upper-casing, so an overlay is left out as Overlay/0X13XX.OVL, not
    // OVERLAY/0X13XX.OVL.
    if (!left_out.contains(file.relative_path)) {
      writer.file(std::string(folder) + upper(file.relative_path), std::move(file.bytes));
    }
  }
  return writer.bytes();
}

void write_game_files(const std::filesystem::path& root) {
  for (const GameFile& file : game_files()) write_file(root / file.relative_path, file.bytes);
}

}  // namespace testkit
