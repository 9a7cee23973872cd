/*
 * Runs the two commands that read a disc image. Each opens the image, passes it to the installer
 * with a progress sink on standard error, and returns the first failure as the command's error.
 * Notes go to standard error and the JSON report to standard output; for an install, a line naming
 * the destination comes before the JSON.
 */
#include "qel_game/main/install_command.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "qel_game/setup/disc/disc_image.hpp"
#include "qel_game/setup/install/cd_audio.hpp"
#include "qel_game/setup/install/from_image.hpp"
#include "qel_game/setup/setup.hpp"
#include "qel_game/setup/validation/installation.hpp"
#include "qel_render/platform/process.hpp"

namespace qel_game {

namespace {

void print_warnings(const std::vector<std::string>& notes) {
  for (const std::string& note : notes) fmt::print(stderr, "{}\n", note);
}

CommandResult print_report(const setup::validation::ValidationReport& report) {
  auto json = setup::validation::report_json(report);
  if (!json) return std::unexpected(std::move(json.error()));
  fmt::print(stdout, "{}\n", *json);
  return {};
}

}  // namespace

CommandResult run_install(const Command::Install& install) {
  auto image = setup::disc::DiscImage::open(install.image);
  if (!image) return std::unexpected(std::move(image.error()));
  // The executable path starts empty and is filled in below unless only assets are wanted. The
  // last field asks for music, so it is the --no-music flag inverted.
  setup::install::InstallRequest request{install.destination, {}, std::nullopt, !install.no_music};
  if (!install.assets_only) {
    auto self = qel_render::platform::process::executable_path();
    if (!self) return std::unexpected(self.error().message());
    request.executable = std::move(*self);
  }
  auto outcome = setup::install::install_from_disc(*image, request, setup::install::standard_error_sink());
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  fmt::print(stdout, "Installed Kalto to {}\n", setup::display(outcome->destination));
  // Standard output may be buffered; without the flush the notes could appear before this line
  // when both streams go to one place.
  std::fflush(stdout);
  print_warnings(outcome->notes);
  return print_report(outcome->report);
}

CommandResult run_extract_music(const Command::ExtractMusic& extract) {
  auto image = setup::disc::DiscImage::open(extract.image);
  if (!image) return std::unexpected(std::move(image.error()));
  auto outcome = setup::install::extract_music(*image, extract.data_dir, setup::install::standard_error_sink());
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  std::vector<std::string>& notes = outcome->notes;
  if (outcome->files_written == 0) {
    // Nothing was extracted: the last note says why.
    std::string reason = notes.empty() ? std::string("No CD audio track was extracted") : std::move(notes.back());
    // The last note has just been moved from, so it must go before the rest are printed as
    // warnings.
    if (!notes.empty()) notes.pop_back();
    print_warnings(notes);
    return std::unexpected(std::move(reason));
  }
  print_warnings(notes);
  return print_report(outcome->report);
}

}  // namespace qel_game
