/*
 * Turns a chosen CUE, BIN or ISO path into a DiscImage and later reads single files out of it.
 * open resolves the path, tracks_of works out the data track from the extension, and the listing
 * of that track is narrowed to an allowlist of game files. read_file answers only for names in
 * that allowlist, so it depends on open having filled it. An unusable image or a missing required
 * file ends open with an error text, while absent films or music only add notes.
 */
#include "qel_game/setup/disc/disc_image.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <set>

#include "qel_core/utf8.hpp"
#include "qel_game/setup/disc/file_metadata.hpp"
#include "qel_game/setup/setup.hpp"
#include "qel_game/setup/validation/required_paths.hpp"

namespace qel_game::setup::disc {

namespace {

constexpr std::uint64_t kIsoSectorSize = 2048;
constexpr std::array<std::string_view, 2> kFilms = {"BANNERHI.AVI", "BANNERLO.AVI"};

// The image file itself, which must be a regular file.
DiscResult<std::uint64_t> image_size(const Path& image) {
  const auto meta = file_metadata(image);
  if (!meta) return std::unexpected(meta.error().message());
  if (meta->type != std::filesystem::file_type::regular) return std::unexpected(not_regular_reason(meta->type));
  return meta->size;
}

// bin must already be canonical, as open makes it. The sheet's data file is resolved the same way
// before the two are compared, so links or relative parts do not make one file look like two; if
// it cannot be resolved, its path is compared as it stands.
DiscResult<CueSheet> from_companion_sheet(const Path& bin, const Path& sheet) {
  auto cue = parse_cue(sheet);
  if (!cue) return std::unexpected(cue.error());
  std::error_code error;
  Path data_file = std::filesystem::canonical(cue->data_track.file, error);
  if (error) data_file = cue->data_track.file;
  if (data_file != bin) {
    return std::unexpected(std::string("Companion CUE data track refers to a different BIN; select that CUE directly"));
  }
  return cue;
}

// The tracks of the image by its kind, and the notes that go with them.
DiscResult<CueSheet> tracks_of(const Path& image) {
  // The path is canonical by now, so a link is judged by the extension of its target. Lower-casing
  // lets .ISO and .Bin match.
  const std::string kind = ascii_lower(qel_core::utf8_lossy(image.extension().string()));
  if (kind == ".cue") return parse_cue(image);
  if (kind == ".bin") {
    Path companion_name = image.filename();
    companion_name.replace_extension("cue");
    // A companion sheet takes precedence, and an error in it is returned: the BIN is not then read
    // as if it had no sheet.
    if (auto sheet = find_child(image.parent_path(), qel_core::utf8_lossy(companion_name.string()))) {
      return from_companion_sheet(image, *sheet);
    }
    const auto size = image_size(image);
    if (!size) return std::unexpected(size.error());
    if (*size % kRawSectorSize != 0) {
      return std::unexpected(
          std::string("BIN image is not a complete sequence of 2352-byte sectors; select its CUE sheet"));
    }
    // Without a sheet the track layout is unknown: read the whole BIN as one Mode 1 track.
    return CueSheet{DataTrack{image, 0, *size / kRawSectorSize, kRawSectorSize, 16},
                    {},
                    {"Music disabled: companion CUE sheet missing. Select the CUE to recover authored audio-track "
                     "boundaries."}};
  }
  if (kind == ".iso") {
    const auto size = image_size(image);
    if (!size) return std::unexpected(size.error());
    if (*size % kIsoSectorSize != 0) return std::unexpected(std::string("ISO image has a partial 2048-byte sector"));
    // Sectors of an ISO hold user data alone, hence data offset 0 where the raw BIN above has 16.
    return CueSheet{DataTrack{image, 0, *size / kIsoSectorSize, kIsoSectorSize, 0},
                    {},
                    {"Music disabled: this data-only ISO contains no CD audio tracks."}};
  }
  return std::unexpected(std::string("Select a Kalto BIN, CUE or ISO image"));
}

// Tracks 2, 3 and 11 alone would give the list [4, 5, 6, 7, 8, 9, 10]. No tracks at all gives no
// text, as the notes from tracks_of cover that case.
std::string soundtrack_note(const std::vector<AudioTrack>& tracks) {
  std::vector<std::string> missing;
  for (int number = 2; number <= 11; ++number) {
    if (std::ranges::none_of(tracks, [&](const AudioTrack& t) { return t.number == number; })) {
      missing.push_back(std::to_string(number));
    }
  }
  if (tracks.empty() || missing.empty()) return {};
  return fmt::format("Disc soundtrack incomplete; no audio tracks [{}]", fmt::join(missing, ", "));
}

}  // namespace

DiscResult<DiscImage> DiscImage::open(const Path& path) {
  std::error_code error;
  const Path image = std::filesystem::canonical(path, error);
  if (error) return std::unexpected(fmt::format("Cannot open disc image {}: {}", path.string(), error.message()));

  auto tracks = tracks_of(image);
  if (!tracks) return std::unexpected(tracks.error());
  DiscImage disc{image, std::move(tracks->data_track), std::move(tracks->audio_tracks), std::move(tracks->notes), {}};

  DiscListing listing;
  {
    const auto handle = ReadHandle::open(disc.data_track.file);
    if (!handle) return std::unexpected(handle.error().message());
    auto read = read_disc_listing(disc.data_track, *handle);
    if (!read) return std::unexpected(read.error());
    listing = std::move(*read);
  }

  // The game's files lie in its own folder on the disc, or else in the root.
  const std::string game_folder = ascii_upper(kGameFolder) + "/";
  // The preload file alone decides, and the choice holds for all files below: with a preload in
  // the game folder, an overlay found only in the root counts as missing.
  const std::string prefix = listing.contains(game_folder + ascii_upper(validation::kPreloadName)) ? game_folder : "";

  std::vector<std::string> required{std::string(validation::kPreloadName)};
  for (const std::string& overlay : validation::overlay_names()) {
    required.push_back(std::string(validation::kOverlayFolder) + "/" + overlay);
  }
  for (const std::string& relative : required) {
    // Lookup is in upper case, but the allowlist keeps the installation's spelling:
    // Overlay/0X0XX.OVL is sought as KALTO/OVERLAY/0X0XX.OVL and stored under the first form.
    const std::string key = prefix + ascii_upper(relative);
    const auto found = listing.find(key);
    if (found == listing.end()) return std::unexpected("Disc is missing required file " + key);
    disc.allowlist.emplace(relative, found->second);
  }
  for (std::string_view film : kFilms) {
    const auto found = listing.find(prefix + std::string(film));
    if (found == listing.end()) {
      disc.notes.push_back(fmt::format("Disc is missing {}; intro video will be unavailable", film));
    } else {
      disc.allowlist.emplace(std::string(film), found->second);
    }
  }
  if (std::string note = soundtrack_note(disc.audio_tracks); !note.empty()) disc.notes.push_back(std::move(note));
  return disc;
}

DiscResult<std::vector<std::uint8_t>> DiscImage::read_file(std::string_view relative_path) const {
  const auto found = allowlist.find(std::string(relative_path));
  if (found == allowlist.end()) {
    return std::unexpected(fmt::format("File is outside the installation allowlist: {}", relative_path));
  }
  // Checked before the read, since the content comes back in one vector. A file of exactly
  // kMaxDiscFileBytes still passes.
  if (found->second.byte_length > kMaxDiscFileBytes) {
    return std::unexpected(fmt::format("Disc file {} exceeds the bounded asset size", relative_path));
  }
  return data_track.read_extent(found->second.first_block, found->second.byte_length);
}

}  // namespace qel_game::setup::disc
