/*
 * Collects folders where the game may be installed, in the order they are to be tried. The walk
 * goes through a table of registry roots and views, asks read_path for each known value name, and
 * drops a folder that same_path finds in the list already. The save folder follows under the same
 * rule, and the current directory closes the list unchecked.
 */
#include "qel_game/launcher/installation_discovery.hpp"

#include <string>
#include <system_error>

#include "qel_game/setup/setup.hpp"
#include "qel_render/config.hpp"
#include "qel_render/config/registry.hpp"

namespace qel_game::installation_discovery {

namespace {

namespace registry = qel_render::platform::registry;


// The order here is the order of the candidates within one root and view.
constexpr std::string_view kMakerValues[] = {"Install Path", "InstallPath", "Game Path", "Working Path", "Path"};
constexpr std::string_view kUninstallNames[] = {"Kalto", "Brenmoor", "Bren Moor"};

struct RootView {
  windows::Root root;
  std::uint32_t view;
};
// Since read_path ignores the view and answers for the current user alone, the later rows find
// nothing new here.
constexpr RootView kRootViews[] = {
    {windows::Root::CurrentUser, windows::kDefaultView},  {windows::Root::CurrentUser, windows::kKeyWow64_64Key},
    {windows::Root::CurrentUser, windows::kKeyWow64_32Key}, {windows::Root::LocalMachine, windows::kDefaultView},
    {windows::Root::LocalMachine, windows::kKeyWow64_64Key}, {windows::Root::LocalMachine, windows::kKeyWow64_32Key}};

// Splits at either separator and drops empty parts: "D:\Games//Kalto/" gives "D:", "Games",
// "Kalto". The results are views into `text`, which must outlive them.
std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> out;
  // Keeps "/a/b" apart from "a/b", which would otherwise split into the same parts.
  if (!text.empty() && (text.front() == '/' || text.front() == '\\')) out.push_back("/");
  std::size_t start = 0;
  // After a trailing separator `start` equals the size; substr still allows that and yields an
  // empty part, which is dropped.
  while (start <= text.size()) {
    const std::size_t end = text.find_first_of("/\\", start);
    const std::string_view part = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    // "." only counts where it leads a relative path.
    if (!part.empty() && (part != "." || out.empty())) out.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// The spelling found first stays in the list.
void add_unless_listed(std::vector<Path>& list, Path path) {
  for (const Path& listed : list)
    if (same_path(listed, path)) return;
  list.push_back(std::move(path));
}

}  // namespace

namespace windows {

std::optional<Path> read_path(const Hive& hive, Root root, std::string_view subkey, std::string_view value_name,
                              std::uint32_t) {
  // Uninstall subkeys end here as well, so their lookups add no candidate.
  if (root != Root::CurrentUser || !setup::ascii_iequal(subkey, kMakerKey)) return std::nullopt;
  const auto values = hive.open(registry::Key::FirstRelease);
  if (!values) return std::nullopt;
  // Value names, like key names, are found whatever their letter case.
  const registry::Value* value = nullptr;
  for (const auto& [name, stored] : *values)
    if (setup::ascii_iequal(name, value_name)) {
      value = &stored;
      break;
    }
  // An odd size would leave half a UTF-16 unit, so it is refused before the bytes are paired, low
  // byte first.
  if (value == nullptr || value->type != registry::REG_SZ || value->data.size() > kValueBufferBytes ||
      value->data.size() % 2 != 0)
    return std::nullopt;
  std::vector<std::uint16_t> units(value->data.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<std::uint16_t>(value->data[2 * i] | (value->data[2 * i + 1] << 8));
  return qel_render::config::persistence::registry::decode_save_directory(units);
}

}  // namespace windows

// A comparison of text alone: letter case counts, ".." is not resolved and the disk is not
// consulted.
bool same_path(const Path& a, const Path& b) { return components(a.native()) == components(b.native()); }

std::vector<Path> candidates(const Hive& hive, const std::function<std::optional<Path>()>& current_directory) {
  std::vector<Path> list;
  for (const RootView& rv : kRootViews) {
    for (std::string_view name : kMakerValues)
      if (auto found = windows::read_path(hive, rv.root, windows::kMakerKey, name, rv.view))
        add_unless_listed(list, std::move(*found));
    for (std::string_view game : kUninstallNames) {
      const std::string subkey = std::string(windows::kUninstallPrefix) + std::string(game);
      if (auto found = windows::read_path(hive, rv.root, subkey, "InstallLocation", rv.view))
        add_unless_listed(list, std::move(*found));
    }
  }
  if (auto saves = qel_render::config::retail_save_directory(hive)) add_unless_listed(list, std::move(*saves));
  if (auto here = current_directory()) list.push_back(std::move(*here));
  return list;
}

std::vector<Path> candidates() {
  return candidates(Hive::current_user(), []() -> std::optional<Path> {
    std::error_code error;
    // The overload with an error code does not throw on failure; the entry is then left out.
    Path here = std::filesystem::current_path(error);
    if (error) return std::nullopt;
    return here;
  });
}

}  // namespace qel_game::installation_discovery
