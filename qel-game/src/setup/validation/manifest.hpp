#pragma once

// The installation manifest "kalto-installation.json": every file the installer
// put into an installation, with its size and SHA-256 digest text.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qel_game::setup::validation {

using Path = std::filesystem::path;

inline constexpr std::string_view kManifestName = "kalto-installation.json";
inline constexpr std::uint32_t kManifestVersion = 1;
inline constexpr std::uint64_t kManifestSizeLimit = 1 << 20;
inline constexpr std::size_t kManifestEntryLimit = 1024;

struct ManifestFile {
  std::string path;  // below the installation root, "/" separated
  std::uint64_t bytes = 0;
  std::string sha256;  // digest text

  friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

struct InstallManifest {
  std::uint32_t version = kManifestVersion;
  std::string source;  // where the files came from; never read back
  std::vector<ManifestFile> files;

  friend bool operator==(const InstallManifest&, const InstallManifest&) = default;
};

// Reads the JSON form: an object with "version", "source" and "files", each
// entry with "path", "bytes" and "sha256"; all required, none twice, other keys
// ignored. Fails with the reader's description and its line and column. No
// limits or entry checks apply here (those belong to `read_manifest`).
std::expected<InstallManifest, std::string> parse_manifest(std::string_view text);

// The manifest at `manifest_path` of the installation at `root`, checked: its
// size, form, version, entry count, and each entry's path and digest form. The
// listed files are not opened. The error is the text shown to the user.
std::expected<InstallManifest, std::string> read_manifest(const Path& root, const Path& manifest_path);

// The written form: pretty JSON with two spaces of indentation, no final line
// break. Fails with the writer's message on text that is not UTF-8.
std::expected<std::string, std::string> manifest_text(const InstallManifest& manifest);

// Replaces `root`/kalto-installation.json with `manifest` in one step.
std::expected<void, std::string> write_manifest(const Path& root, const InstallManifest& manifest);

// The manifest an update of the installation at `root` starts from: the one
// there, read and checked; or, when there is none, a new one of `new_source`
// with no files.
std::expected<InstallManifest, std::string> manifest_to_update(const Path& root, std::string new_source);

// Brings an existing manifest up to date: entries whose path matches a new
// entry's (ASCII case ignored) go, the new entries are appended in order, and
// the source becomes `source`.
void update_manifest(InstallManifest& manifest, std::vector<ManifestFile> new_entries, std::string source);

}  // namespace qel_game::setup::validation
