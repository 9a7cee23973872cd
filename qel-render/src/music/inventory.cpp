/*
 * Finds the playable file for each soundtrack track. locate_soundtrack resolves folder names
 * through child and hands each folder to inspect_soundtrack, which groups the entries by
 * track_number, sorts each group and opens each file in it with open_decoder. The first file that
 * opens becomes the track's path. The inventory's queries are computed from those paths on each
 * call.
 */
#include "qel_render/music/inventory.hpp"

#include <algorithm>
#include <system_error>

#include "qel_render/music/decoder.hpp"

namespace qel_render::music::inventory {

namespace fs = std::filesystem;

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

bool is_ogg(const fs::path& p) { return equal_ignoring_case(p.extension().string(), ".ogg"); }

// `folder/name`, or the first entry of `folder` with that name in another
// letter case that is a folder; the joined path when there is none.
fs::path child(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  const fs::path joined = folder / name;
  if (fs::is_directory(joined, ec)) return joined;
  // A folder that cannot be listed sets ec, which ends the loop and gives the joined path. Listing
  // order is unspecified, so of "Music" and "MUSIC" either may win.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (equal_ignoring_case(it->path().filename().string(), name) && it->is_directory(ec)) return it->path();
  }
  return joined;
}

}  // namespace

SoundtrackAvailability SoundtrackInventory::availability() const {
  const std::size_t n = found();
  if (n == kTrackCount) return SoundtrackAvailability::Complete;
  return n == 0 ? SoundtrackAvailability::Missing : SoundtrackAvailability::Partial;
}

std::vector<std::uint8_t> SoundtrackInventory::missing_tracks() const {
  std::vector<std::uint8_t> out;
  for (const auto& t : tracks)
    if (!t.path) out.push_back(t.number);
  return out;
}

std::size_t SoundtrackInventory::found() const {
  return static_cast<std::size_t>(std::count_if(tracks.begin(), tracks.end(), [](const auto& t) { return t.path; }));
}

const SoundtrackTrack* SoundtrackInventory::track(std::uint8_t number) const {
  // The check comes before the subtraction: number 1 would give index -1. The pointer is into this
  // inventory and must not outlive it.
  if (number < kFirstTrack || number > kLastTrack) return nullptr;
  return &tracks[number - kFirstTrack];
}

std::optional<std::uint8_t> track_number(const std::string& name) {
  // Names that are not valid UTF-8 cannot match: every byte compared is ASCII.
  if (name.size() != 11) return std::nullopt;
  std::string low = name;
  std::transform(low.begin(), low.end(), low.begin(), lower);
  if (low.compare(0, 5, "track") != 0) return std::nullopt;
  // Both characters must be digits before the arithmetic: "Track07.OGG" gives 0 * 10 + 7 = 7.
  // "track1.ogg" has 10 characters and fell at the length check.
  if (low[5] < '0' || low[5] > '9' || low[6] < '0' || low[6] > '9') return std::nullopt;
  if (low.compare(7, 4, ".ogg") != 0 && low.compare(7, 4, ".wav") != 0) return std::nullopt;
  const int n = (low[5] - '0') * 10 + (low[6] - '0');
  // Callers subtract kFirstTrack to get an array index, so a returned number has to lie in range.
  if (n < kFirstTrack || n > kLastTrack) return std::nullopt;
  return static_cast<std::uint8_t>(n);
}

SoundtrackInventory inspect_soundtrack(const fs::path& folder) {
  SoundtrackInventory inv;
  std::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  inv.directory = ec ? folder : canonical;
  // Numbers are set before the early return below, so missing_tracks() is right for an unreadable
  // folder too.
  for (std::size_t i = 0; i < kTrackCount; ++i) inv.tracks[i].number = static_cast<std::uint8_t>(kFirstTrack + i);

  fs::directory_iterator it(inv.directory, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) {
      inv.directory_missing = true;
    } else {
      inv.problems.push_back("Cannot inspect music directory " + inv.directory.string() + ": " + ec.message());
    }
    return inv;
  }
  std::array<std::vector<fs::path>, kTrackCount> candidates;
  // The step is made in the body so that its error is seen at once; candidates gathered before an
  // error are still opened below.
  for (fs::directory_iterator end; it != end;) {
    if (auto n = track_number(it->path().filename().string())) candidates[*n - kFirstTrack].push_back(it->path());
    it.increment(ec);
    if (ec) {
      // The listing cannot go on past a failed entry.
      inv.problems.push_back("Cannot inspect music file: " + ec.message());
      break;
    }
  }
  for (std::size_t i = 0; i < kTrackCount; ++i) {
    auto& files = candidates[i];
    // Ogg goes before WAV, then path order, so the choice does not depend on the listing order.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
      if (is_ogg(a) != is_ogg(b)) return is_ogg(a);
      return a < b;
    });
    auto& track = inv.tracks[i];
    // The loop goes on after a file is chosen, so a later broken candidate is recorded as well.
    for (const auto& file : files) {
      auto decoder = open_decoder(file);
      if (!decoder) {
        track.problems.push_back(decoder.error());
      } else if (!track.path) {
        track.path = file;
      }
    }
  }
  return inv;
}

SoundtrackInventory locate_soundtrack(const fs::path& data_folder) {
  auto first = inspect_soundtrack(child(data_folder, "cdaudio"));
  if (first.found() > 0) return first;
  for (const auto& candidate : {child(data_folder / "..", "cdaudio"), child(data_folder, "music")}) {
    auto inv = inspect_soundtrack(candidate);
    if (inv.found() > 0) return inv;
  }
  return first;
}

}  // namespace qel_render::music::inventory
