#pragma once

// Where a relative installation path may be placed: every path the installer
// writes, moves or backs up, and every path a manifest names, goes through here.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qel_game::setup::install {

using Path = std::filesystem::path;

// True when `relative` is a plain relative path: its components, split at "/"
// and "\" with empty and inner "." components skipped, are all ordinary names
// (no root, drive or share prefix, no leading ".", no ".." anywhere), and it
// holds no ":", "\" or NUL character at all. The empty path is plain.
bool is_plain_relative(std::string_view relative);

// True when `path` equals `root` or lies below it, compared component by
// component (both lexical; the caller passes canonical forms).
bool is_within(const Path& path, const Path& root);

// The absolute path at which `relative` may be placed inside the installation
// whose canonical folder is `root`, or the reason it may not: the path is not
// plain, an existing folder on the way resolves outside `root`, or an existing
// target is not a regular file inside `root`. Reads metadata only.
std::expected<Path, std::string> safe_target(const Path& root, std::string_view relative);

}  // namespace qel_game::setup::install
