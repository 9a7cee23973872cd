#pragma once

// The soundtrack of an installation: CD tracks 2 to 11, one file each, in a
// music folder next to the game data.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qel_render::music::inventory {

using Path = std::filesystem::path;

inline constexpr std::uint8_t kFirstTrack = 2;
inline constexpr std::size_t kTrackCount = 10;

struct SoundtrackTrack {
  std::uint8_t number = 0;            // CD track, 2 to 11
  std::optional<Path> path;           // the playable file chosen for it
  std::vector<std::string> problems;  // why other candidates could not be opened
};

enum class SoundtrackAvailability { Complete, Partial, Missing };

struct SoundtrackInventory {
  Path directory;  // the folder inspected, canonical when that succeeded
  bool directory_missing = false;
  std::vector<std::string> problems;  // problems of the folder itself
  std::array<SoundtrackTrack, kTrackCount> tracks;

  SoundtrackAvailability availability() const;
  // Numbers of the tracks without a file, ascending.
  std::vector<std::uint8_t> missing_tracks() const;
};

// Opens a candidate track file to prove it can be played: nothing, or the
// complete problem text naming the file.
using TrackCheck = std::function<std::optional<std::string>(const Path&)>;

// The check the music player's decoder makes when it opens a track.
std::optional<std::string> check_track_file(const Path& file);

// Lists the track files of `folder` ("trackNN.wav" / "trackNN.ogg", any letter
// case) and picks the first playable one per track, Ogg files first.
SoundtrackInventory inspect_soundtrack(const Path& folder, const TrackCheck& check = check_track_file);

// The soundtrack of the data folder: the first of "cdaudio" in it, "cdaudio"
// beside it and "music" in it that has any track, else the first.
SoundtrackInventory locate_soundtrack(const Path& data_folder, const TrackCheck& check = check_track_file);

}  // namespace qel_render::music::inventory
