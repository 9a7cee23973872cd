#include "qel_render/music/inventory.hpp"

#include <algorithm>
#include <system_error>

namespace qel_render::music::inventory {

namespace {

namespace fs = std::filesystem;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequal(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// "trackNN.ogg" / "trackNN.wav" in any letter case, NN from 02 to 11.
std::optional<std::uint8_t> track_number(std::string_view name) {
  if (name.size() != 11) return std::nullopt;
  std::string lowered(name);
  std::ranges::transform(lowered, lowered.begin(), ascii_lower);
  if (!lowered.starts_with("track") || !(lowered.ends_with(".ogg") || lowered.ends_with(".wav"))) return std::nullopt;
  const char tens = lowered[5];
  const char ones = lowered[6];
  if (tens < '0' || tens > '9' || ones < '0' || ones > '9') return std::nullopt;
  const int number = (tens - '0') * 10 + (ones - '0');
  if (number < kFirstTrack || number >= kFirstTrack + static_cast<int>(kTrackCount)) return std::nullopt;
  return static_cast<std::uint8_t>(number);
}

bool is_ogg(const Path& file) { return iequal(file.extension().native(), ".ogg"); }

// The child folder `name` of `folder`, matched ignoring ASCII case when the
// exact name is not a folder; the joined path when nothing matches.
Path child_folder(const Path& folder, std::string_view name) {
  std::error_code ec;
  const Path joined = folder / name;
  if (fs::is_directory(joined, ec)) return joined;
  fs::directory_iterator it(folder, ec);
  if (ec) return joined;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (iequal(it->path().filename().native(), name) && it->is_directory(ec)) return it->path();
  }
  return joined;
}

bool has_any_track(const SoundtrackInventory& inventory) {
  return std::ranges::any_of(inventory.tracks, [](const SoundtrackTrack& t) { return t.path.has_value(); });
}

}  // namespace

SoundtrackAvailability SoundtrackInventory::availability() const {
  const auto present = std::ranges::count_if(tracks, [](const SoundtrackTrack& t) { return t.path.has_value(); });
  if (present == static_cast<std::ptrdiff_t>(tracks.size())) return SoundtrackAvailability::Complete;
  return present == 0 ? SoundtrackAvailability::Missing : SoundtrackAvailability::Partial;
}

std::vector<std::uint8_t> SoundtrackInventory::missing_tracks() const {
  std::vector<std::uint8_t> missing;
  for (const SoundtrackTrack& track : tracks)
    if (!track.path) missing.push_back(track.number);
  return missing;
}

SoundtrackInventory inspect_soundtrack(const Path& folder, const TrackCheck& check) {
  SoundtrackInventory inventory;
  std::error_code ec;
  inventory.directory = fs::canonical(folder, ec);
  if (ec) inventory.directory = folder;
  for (std::size_t i = 0; i < kTrackCount; ++i) inventory.tracks[i].number = static_cast<std::uint8_t>(kFirstTrack + i);

  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory)
      inventory.directory_missing = true;
    else
      inventory.problems.push_back("Cannot inspect music directory " + inventory.directory.native() + ": " +
                                   ec.message());
    return inventory;
  }
  std::array<std::vector<Path>, kTrackCount> candidates;
  for (const fs::directory_iterator end; it != end;) {
    if (auto number = track_number(it->path().filename().native()))
      candidates[*number - kFirstTrack].push_back(it->path());
    it.increment(ec);
    if (ec) {
      inventory.problems.push_back("Cannot inspect music file: " + ec.message());
      break;
    }
  }

  for (std::size_t i = 0; i < kTrackCount; ++i) {
    auto& files = candidates[i];
    std::ranges::sort(files, [](const Path& a, const Path& b) {
      if (is_ogg(a) != is_ogg(b)) return is_ogg(a);
      return a < b;
    });
    SoundtrackTrack& track = inventory.tracks[i];
    for (const Path& file : files) {
      if (auto problem = check(file))
        track.problems.push_back(std::move(*problem));
      else if (!track.path)
        track.path = file;
    }
  }
  return inventory;
}

SoundtrackInventory locate_soundtrack(const Path& data_folder, const TrackCheck& check) {
  SoundtrackInventory first = inspect_soundtrack(child_folder(data_folder, "cdaudio"), check);
  if (has_any_track(first)) return first;
  for (const Path& candidate : {child_folder(data_folder / "..", "cdaudio"), child_folder(data_folder, "music")}) {
    SoundtrackInventory inventory = inspect_soundtrack(candidate, check);
    if (has_any_track(inventory)) return inventory;
  }
  return first;
}

}  // namespace qel_render::music::inventory
