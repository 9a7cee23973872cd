#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qel_render::music::inventory {

// The soundtrack is CD tracks 2 to 11 (track 1 of the disc is data).
inline constexpr std::uint8_t kFirstTrack = 2;
inline constexpr std::uint8_t kLastTrack = 11;
inline constexpr std::size_t kTrackCount = kLastTrack - kFirstTrack + 1;

struct SoundtrackTrack {
  std::uint8_t number = 0;
  std::optional<std::filesystem::path> path;  // the chosen, playable file
  std::vector<std::string> problems;          // why other candidates could not be opened
};

enum class SoundtrackAvailability { Complete, Partial, Missing };

struct SoundtrackInventory {
  std::filesystem::path directory;
  bool directory_missing = false;
  std::vector<std::string> problems;
  std::array<SoundtrackTrack, kTrackCount> tracks;

  SoundtrackAvailability availability() const;
  std::vector<std::uint8_t> missing_tracks() const;
  // How many tracks have a file (0 to 10).
  std::size_t found() const;
  // Track `number` (2 to 11), or nothing outside that range.
  const SoundtrackTrack* track(std::uint8_t number) const;
};

// The track number of a file name such as "track02.ogg" or "Track11.WAV".
std::optional<std::uint8_t> track_number(const std::string& file_name);

// Lists which tracks of `folder` have a playable file. Never fails: problems
// are recorded in the inventory.
SoundtrackInventory inspect_soundtrack(const std::filesystem::path& folder);

// Finds the soundtrack beside the game data: the data folder's "cdaudio", its
// parent's "cdaudio", then its "music" (names in any letter case). When none
// holds a track, the inventory of the first.
SoundtrackInventory locate_soundtrack(const std::filesystem::path& data_folder);

}  // namespace qel_render::music::inventory
