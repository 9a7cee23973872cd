/*
 * Reads the renderer's frame back and writes it to disk as a PNG, with each failure returned as
 * text for the caller to report.
 */
#include "qel_game/diagnostics/probe/snapshot.hpp"

#include <system_error>

#include "qel_render/renderer.hpp"

namespace qel_game::probe {

std::expected<void, std::string> save_snapshot(qel_render::Renderer& renderer, const std::filesystem::path& path) {
  const auto captured = renderer.capture_frame(false);
  if (!captured) return std::unexpected(std::string("this renderer cannot read its frame back"));
  // A bare file name has an empty parent path, and then there is no folder to create.
  if (!path.parent_path().empty()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(error.message());
  }
  if (auto written = captured->write_png(path); !written) {
    return std::unexpected("snapshot " + path.string() + ": " + written.error().message);
  }
  return {};
}

}  // namespace qel_game::probe
