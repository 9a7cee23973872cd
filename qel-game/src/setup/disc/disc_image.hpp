#pragma once

// A disc image of the game, opened for installing: its data track, its
// CD-audio tracks and the game files that may be read from it.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qel_game/setup/disc/cue.hpp"
#include "qel_game/setup/disc/iso.hpp"

namespace qel_game::setup::disc {

// read_file hands a whole file over in memory; no game file comes near this.
inline constexpr std::uint64_t kMaxDiscFileBytes = 134'217'728;

struct DiscImage {
  Path image_path;  // the chosen file, canonical
  DataTrack data_track;
  std::vector<AudioTrack> audio_tracks;  // numbers 2 to 11, in sheet order
  std::vector<std::string> notes;        // for the user, in the order they arose
  // The game files that may be read from the image, by installation-relative
  // path ("PRELOAD.DAT", "Overlay/0X0XX.OVL", the films when present).
  std::map<std::string, DiscFile> allowlist;

  // Opens a CUE sheet, a BIN file (through its companion sheet when there is
  // one) or an ISO image, and checks that every required game file is on it.
  static DiscResult<DiscImage> open(const Path& path);

  // The whole content of one allowlisted file. Opens the track file anew, so
  // reads on several threads do not disturb each other.
  DiscResult<std::vector<std::uint8_t>> read_file(std::string_view relative_path) const;
};

}  // namespace qel_game::setup::disc
