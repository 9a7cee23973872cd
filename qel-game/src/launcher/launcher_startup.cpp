#include "qel_game/launcher/launcher_startup.hpp"

#include "qel_render/platform/process.hpp"

namespace qel_game::launcher_startup {

Outcome prepare(const Request& request) {
  if (request.data_dir) return Play{*request.data_dir};
  auto executable = qel_render::platform::process::executable_path();
  if (!executable) return Failure{"the folder of this program cannot be found: " + executable.error().message()};
  return Play{executable->parent_path()};
}

}  // namespace qel_game::launcher_startup
