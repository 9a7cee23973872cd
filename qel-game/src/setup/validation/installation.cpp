/*
 * Checks a game folder in one pass and gathers the findings in a ValidationReport.
 * validate_installation checks the structure of the preload file, then of the overlays, and
 * compares the digests of those that pass with the reference set. The results collect in one
 * ReferenceObservations, which check_manifest reads and extends, so the digest step has to come
 * first. Unrecognised files are reported last, because a manifest can still vouch for them.
 * is_ready, error_messages and report_json only read the finished report.
 */
#include "qel_game/setup/validation/installation.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <locale>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unordered_set>

#include "qel_game/setup/install/target_path.hpp"
#include "qel_game/setup/setup.hpp"
#include "qel_game/setup/validation/digest.hpp"
#include "qel_game/setup/validation/json_text.hpp"
#include "qel_game/setup/validation/manifest.hpp"
#include "qel_game/setup/validation/required_paths.hpp"
#include "qel_game/setup/validation/structure.hpp"

namespace qel_game::setup::validation {

namespace {

namespace fs = std::filesystem;
namespace inventory = qel_render::music::inventory;

constexpr std::array<std::string_view, 2> kFilms = {"BANNERHI.AVI", "BANNERLO.AVI"};

constexpr std::string_view kUnrecognised =
    "Checksum not recognized: not from a retail release this port knows, or the file was changed. Structural "
    "checks passed, so the game can start; expect unexpected behavior";
constexpr std::string_view kRuntimeChanged =
    "Port runtime changed or unavailable since installation; game-data checks remain valid.";

// Gives the path the index found, or else the plain join, so that a missing file still has a path
// to be reported under.
Path child_or_join(const ChildIndex& index, const Path& dir, std::string_view name) {
  if (auto found = index.find(name)) return *found;
  return dir / name;
}

// Full lower-casing of UTF-8 text, for the duplicate test of manifest paths.
std::string unicode_lower(std::string_view text) {
  // Static, because the facet reference below is valid only while its locale lives. std::locale
  // throws runtime_error for a name the system lacks; under the classic locale non-ASCII letters
  // may keep their case.
  static const std::locale locale = [] {
    try {
      return std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
      return std::locale::classic();
    }
  }();
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(locale);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80         ? 1
                               : lead >> 5 == 0x6  ? 2
                               : lead >> 4 == 0xe  ? 3
                               : lead >> 3 == 0x1e ? 4
                                                   : 0;
    if (length == 0 || i + length > text.size()) {
      out += text[i++];  // not UTF-8: kept as it is
      continue;
    }
    // The shifted mask keeps the payload bits of the lead byte. For É, bytes c3 89: c3 & 1f is 3,
    // and 3 << 6 | 9 is c9, which lowers to e9 and is written back as c3 a9.
    char32_t code = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    const auto lowered = static_cast<char32_t>(ctype.tolower(static_cast<wchar_t>(code)));
    if (lowered < 0x80) {
      out += static_cast<char>(lowered);
    } else if (lowered < 0x800) {
      out += static_cast<char>(0xc0 | lowered >> 6);
      out += static_cast<char>(0x80 | (lowered & 0x3f));
    } else if (lowered < 0x10000) {
      out += static_cast<char>(0xe0 | lowered >> 12);
      out += static_cast<char>(0x80 | (lowered >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (lowered & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | lowered >> 18);
      out += static_cast<char>(0x80 | (lowered >> 12 & 0x3f));
      out += static_cast<char>(0x80 | (lowered >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (lowered & 0x3f));
    }
    // Advances by the length read, not the length written, since the lower-case form can need a
    // different number of bytes.
    i += length;
  }
  return out;
}

// Compares one manifest entry with the file it names: nothing, or why it fails.
// A game file digested moments ago by this validation is not read again.
std::optional<std::string> check_entry(const Path& canonical_root, const Path& file, const ManifestFile& entry,
                                       const ReferenceObservations& seen) {
  std::error_code ec;
  // Resolves symbolic links, so that the containment test sees where the file really lies. A
  // missing file already fails here.
  const Path resolved = fs::canonical(file, ec);
  if (ec) return fmt::format("Checksum verification: {}: {}", display(file), ec.message());
  if (!install::is_within(resolved, canonical_root)) return "Checksum target resolves outside the installation";
  const auto known = seen.digests.find(file);
  auto found = known != seen.digests.end() ? std::expected<FileDigest, FileDigestError>(known->second)
                                           : digest_file(file);
  if (!found) return found.error().error.message();
  if (found->bytes != entry.bytes || !ascii_iequal(found->sha256, entry.sha256))
    return fmt::format("Checksum mismatch: {}; repair from the original disc image", display(file));
  return std::nullopt;
}

bool ends_with_avi(std::string_view path) {
  return path.size() >= 4 && ascii_iequal(path.substr(path.size() - 4), ".avi");
}

// The manifest step. False when it ended in an Error; then nothing it found counts.
bool check_manifest(const Path& root, const Path& manifest_path, const std::unordered_set<std::string>& required,
                    ReferenceObservations& seen, ValidationReport& report) {
  auto manifest = read_manifest(root, manifest_path);
  if (!manifest) {
    report.error(manifest_path, std::move(manifest.error()));
    return false;
  }
  std::error_code ec;
  const Path canonical_root = fs::canonical(root, ec);
  if (ec) {
    report.error(manifest_path, ec.message());
    return false;
  }

  // Results stay in these locals until the loop is through, so an early return adds one Error to
  // the report and leaves seen as it was.
  std::unordered_set<std::string> lowered_paths;
  std::vector<std::string> manifest_verified;
  std::vector<std::pair<Path, std::string>> deferred;
  for (const ManifestFile& entry : manifest->files) {
    // insert gives false when an earlier entry lowers to the same text, as É.wav and é.wav do.
    if (!install::is_plain_relative(entry.path) || !lowered_paths.insert(unicode_lower(entry.path)).second) {
      report.error(manifest_path, "Unsafe or duplicate path in installation checksum manifest");
      return false;
    }
    const Path file = root / entry.path;
    const std::optional<std::string> failure = check_entry(canonical_root, file, entry, seen);
    std::string key = ascii_lower(entry.path);
    // Looked up in lower case, so the manifest may spell a game file in either case. The answer is
    // kept because key may be moved away below.
    const bool is_game_file = required.contains(key);
    if (!failure) {
      if (is_game_file) manifest_verified.push_back(std::move(key));
    } else if (is_game_file) {
      report.error(manifest_path, *failure);
      return false;
    } else if (key.starts_with("cdaudio/") || ends_with_avi(entry.path)) {
      // Music and films keep their exact failure; other files that are not game files get the
      // general runtime message.
      deferred.emplace_back(file, *failure);
    } else {
      deferred.emplace_back(file, std::string(kRuntimeChanged));
    }
  }

  // Merged before manifest_verified is worked out, since files known by digest and files matched
  // by the manifest count together: 212 of the first and 1 of the second cover all 213.
  for (std::string& path : manifest_verified) seen.verified_paths.insert(std::move(path));
  for (auto& [path, message] : deferred) report.issue(std::move(path), std::move(message));
  report.manifest_verified = deferred.empty() && std::ranges::all_of(required, [&](const std::string& path) {
                               return seen.verified_paths.contains(path);
                             });
  return true;
}

// Adds at most one warning. The missing folder is tested first, or it would be reported as a
// folder without valid tracks.
void report_soundtrack(ValidationReport& report) {
  const SoundtrackInventory& music = report.music;
  const auto missing = music.missing_tracks();
  if (music.directory_missing)
    report.issue(music.directory, "Missing cdaudio music directory. See Options.");
  else if (missing.size() == music.tracks.size())
    report.issue(music.directory, "Music disabled: no valid CD audio tracks are installed");
  else if (!missing.empty())
    report.issue(music.directory,
                 fmt::format("Soundtrack incomplete; missing CD tracks [{}]", fmt::join(missing, ", ")));
}

}  // namespace

void ValidationReport::issue(Path path, std::string message) {
  issues.push_back({std::move(path), std::move(message), IssueSeverity::Warning});
}

void ValidationReport::error(Path path, std::string message) {
  issues.push_back({std::move(path), std::move(message), IssueSeverity::Error});
}

// Both conditions count: a report never filled in has no issues but 0 overlays, while a bad
// preload file or manifest can be an Error with all 212 overlays passed.
bool is_ready(const ValidationReport& report) {
  return report.checked_overlays == kOverlayCount &&
         std::ranges::none_of(report.issues, [](const AssetIssue& i) { return i.severity == IssueSeverity::Error; });
}

// The views point into report.issues, so they last only while the report lives and its issues stay
// unchanged.
std::vector<std::string_view> error_messages(const ValidationReport& report) {
  std::vector<std::string_view> messages;
  for (const AssetIssue& issue : report.issues)
    if (issue.severity == IssueSeverity::Error) messages.push_back(issue.message);
  return messages;
}

ValidationReport validate_installation(const Path& root, const ValidationSources& sources) {
  const ReferenceSet& references = sources.references ? *sources.references : ReferenceSet::built_in();
  ValidationReport report;
  report.root = root;
  report.music = sources.locate_soundtrack ? sources.locate_soundtrack(root) : inventory::locate_soundtrack(root);
  ReferenceObservations seen;

  // Stays empty when the preload file cannot be read or is refused; the overlay loop then uses a
  // check that needs no counts.
  std::optional<qel_formats::preload::PreloadDat> preload;
  const ChildIndex root_index(root);
  const Path preload_path = child_or_join(root_index, root, kPreloadName);
  if (auto bytes = read_asset(preload_path); !bytes) {
    report.error(preload_path, std::move(bytes.error()));
  } else if (auto parsed = validate_preload(*bytes); !parsed) {
    report.error(preload_path, std::move(parsed.error()));
  } else {
    // Reached only after the structural check, so a broken file gives its Error without a checksum
    // warning on top.
    observe_reference_checksum(kPreloadName, preload_path, *bytes, seen, references);
    preload = std::move(*parsed);
  }

  const Path overlay_dir = child_or_join(root_index, root, kOverlayFolder);
  const ChildIndex overlay_index(overlay_dir);
  for (const std::string& name : overlay_names()) {
    const Path path = child_or_join(overlay_index, overlay_dir, name);
    const std::uint32_t slot = *overlay_number(name);
    auto bytes = read_asset(path);
    if (!bytes) {
      report.error(path, std::move(bytes.error()));
      // One bad overlay does not end the loop; it is just left out of checked_overlays.
      continue;
    }
    if (!preload) {
      if (auto parsed = qel_formats::ovl::OvlFile::parse(*bytes); !parsed) {
        report.error(path, parsed.error().to_string());
        continue;
      }
    } else if (auto checked = validate_overlay(*bytes, static_cast<std::uint32_t>(preload->count(slot)), slot);
               !checked) {
      report.error(path, std::move(checked.error()));
      continue;
    }
    // The key uses the name from overlay_names, not the spelling on disk, so files copied in lower
    // case still match their references.
    observe_reference_checksum(fmt::format("{}/{}", kOverlayFolder, name), path, *bytes, seen, references);
    ++report.checked_overlays;
  }

  for (std::string_view film : kFilms)
    if (!root_index.find(film)) report.issue(root / film, "Intro video unavailable; game can still start");

  report_soundtrack(report);

  const auto required = required_game_paths();
  // Taken before the manifest step, which adds to verified_paths; later the count could include
  // files known only from the manifest.
  report.embedded_checksums_verified = seen.verified_paths.size() == required.size();

  // Stays true when there is no manifest, so that unrecognised files are still reported.
  bool manifest_ok = true;
  if (auto manifest_path = root_index.find(kManifestName))
    manifest_ok = check_manifest(root, *manifest_path, required, seen, report);

  report.verified_game_checksums = seen.verified_paths.size();
  if (manifest_ok) {
    // A file the manifest matched is in verified_paths by now and gets no warning.
    for (auto& [key, file] : seen.unrecognised)
      if (!seen.verified_paths.contains(key)) report.issue(std::move(file), std::string(kUnrecognised));
  }
  return report;
}

std::expected<std::string, std::string> report_json(const ValidationReport& report) {
  using Json = nlohmann::ordered_json;
  // Made an array from the start because a default Json is null, and a report without issues would
  // write null in place of [].
  Json issues = Json::array();
  for (const AssetIssue& issue : report.issues)
    issues.push_back({{"path", display(issue.path)},
                      {"message", issue.message},
                      {"severity", issue.severity == IssueSeverity::Error ? "Error" : "Warning"}});
  Json tracks = Json::array();
  for (const auto& track : report.music.tracks) {
    Json entry;
    entry["cd_track"] = track.number;
    entry["path"] = track.path ? Json(display(*track.path)) : Json(nullptr);
    entry["errors"] = track.problems;
    tracks.push_back(std::move(entry));
  }
  Json music;
  music["directory"] = display(report.music.directory);
  music["directory_missing"] = report.music.directory_missing;
  music["tracks"] = std::move(tracks);
  music["scan_errors"] = report.music.problems;

  Json doc;
  doc["root"] = display(report.root);
  doc["issues"] = std::move(issues);
  doc["music"] = std::move(music);
  doc["checked_overlays"] = report.checked_overlays;
  doc["manifest_verified"] = report.manifest_verified;
  doc["embedded_checksums_verified"] = report.embedded_checksums_verified;
  doc["verified_game_checksums"] = report.verified_game_checksums;
  // The library checks strings for valid UTF-8 when it writes them, so a bad path surfaces here as
  // an exception and becomes the error result.
  try {
    return doc.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(json_error_text(e.what()));
  }
}

}  // namespace qel_game::setup::validation
