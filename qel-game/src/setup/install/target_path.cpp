/*
 * Turns a relative name into a place inside the installation, or refuses it. The text is judged
 * first, without touching the disk; safe_target then joins the names to the root, climbs through
 * the parent folders looking for links that lead out, and finally examines the target itself. The
 * root has to be canonical, because resolved paths are compared with it element by element. The
 * answer describes the disk at the time of the call and nothing is created.
 */
#include "qel_game/setup/install/target_path.hpp"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "qel_game/setup/setup.hpp"

namespace qel_game::setup::install {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnsafePath = "Unsafe installation target path";

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The ordinary names of `relative`, or nothing when it is not plain.
std::optional<std::vector<std::string_view>> plain_components(std::string_view relative) {
  // The length 3 is spelled out because the literal holds a NUL; without it the view would end
  // there and NUL would pass.
  if (relative.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return std::nullopt;
  if (!relative.empty() && is_separator(relative.front())) return std::nullopt;
  std::vector<std::string_view> names;
  bool first = true;
  std::size_t pos = 0;
  while (pos < relative.size()) {
    std::size_t end = pos;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    std::string_view name = relative.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty()) continue;
    if (name == "..") return std::nullopt;
    if (name == ".") {
      // "./x" is refused, while in "Overlay/./x" the "." is merely dropped, as an ordinary name
      // came before it.
      if (first) return std::nullopt;
      continue;
    }
    first = false;
    names.push_back(name);
  }
  return names;
}

// Dropping a trailing empty element makes "/a/b/" compare like "/a/b".
std::vector<Path> elements(const Path& path) {
  std::vector<Path> out(path.begin(), path.end());
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

bool same_path(const Path& a, const Path& b) { return elements(a) == elements(b); }

// A link whose destination does not exist: following it would create files
// wherever it points, so it counts as leading out of the installation.
bool dangling_link(const Path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec)) && !fs::exists(fs::status(path, ec));
}

}  // namespace

bool is_plain_relative(std::string_view relative) { return plain_components(relative).has_value(); }

bool is_within(const Path& path, const Path& root) {
  const auto p = elements(path);
  const auto r = elements(root);
  // The size test comes first, since std::equal would otherwise read past the end of a shorter
  // `p`.
  return p.size() >= r.size() && std::equal(r.begin(), r.end(), p.begin());
}

std::expected<Path, std::string> safe_target(const Path& root, std::string_view relative) {
  const auto names = plain_components(relative);
  if (!names) return std::unexpected(std::string(kUnsafePath));

  Path target = root;
  for (std::string_view name : *names) target /= Path(name);

  // Every folder on the way that exists must resolve inside the installation.
  Path ancestor = target.parent_path();
  if (same_path(ancestor, target)) ancestor.clear();  // the file system's root has no parent
  // The climb goes from the deepest folder upwards and steps over those that do not exist yet. For
  // "out/new/deeper/file" with `out` linked elsewhere, it passes "deeper" and "new" and refuses at
  // "out".
  while (!ancestor.empty()) {
    std::error_code ec;
    if (fs::exists(fs::status(ancestor, ec))) {
      Path resolved = fs::canonical(ancestor, ec);
      if (ec) return std::unexpected(ec.message());
      if (!is_within(resolved, root))
        return std::unexpected(fmt::format("Installation path escapes its destination: {}", display(ancestor)));
      // The climb must stop here, because the folders above the root lie outside it and would be
      // refused.
      if (same_path(ancestor, root)) break;
    } else if (dangling_link(ancestor)) {
      return std::unexpected(fmt::format("Installation path escapes its destination: {}", display(ancestor)));
    }
    Path parent = ancestor.parent_path();
    // The parent of the file system's root is that root again, so the loop would never end without
    // this.
    if (same_path(parent, ancestor)) break;
    ancestor = std::move(parent);
  }

  std::error_code ec;
  const fs::file_status status = fs::status(target, ec);
  if (!fs::exists(status)) {
    // status follows links and reports a dangling one as missing; only this test tells it from a
    // free name.
    if (dangling_link(target))
      return std::unexpected(fmt::format("Unsafe existing installation target {}", display(target)));
    return target;
  }
  if (fs::is_regular_file(status)) {
    Path resolved = fs::canonical(target, ec);
    if (ec) return std::unexpected(ec.message());
    // A link to a regular file inside is accepted, and the caller gets the link's own path, not
    // the resolved one. Folders, devices and links leading out fall through to the refusal.
    if (is_within(resolved, root)) return target;
  }
  return std::unexpected(fmt::format("Unsafe existing installation target {}", display(target)));
}

}  // namespace qel_game::setup::install
