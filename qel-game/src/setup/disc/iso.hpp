#pragma once

// The ISO 9660 volume on a disc image's data track: volume descriptors,
// directory records and a bounded walk of the folders that hold the game.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qel_game/setup/disc/cue.hpp"

namespace qel_game::setup::disc {

// The folder on the disc that holds the game's files, when they are not in the root.
inline constexpr std::string_view kGameFolder = "Kalto";

// Bounds that keep a hostile image from exhausting memory or time.
inline constexpr std::uint64_t kFirstDescriptorSector = 16;
inline constexpr std::uint64_t kMaxDescriptors = 64;
inline constexpr std::uint32_t kMaxDirectoryDepth = 8;
inline constexpr std::uint32_t kMaxDirectoryBytes = 8'388'608;
inline constexpr std::uint32_t kMaxDirectoryEntries = 16'384;

// A decoded directory record.
struct DirectoryEntry {
  std::string name;  // upper case, without version suffix and trailing full stops
  std::uint32_t first_block = 0;
  std::uint32_t byte_length = 0;
  bool is_directory = false;

  friend bool operator==(const DirectoryEntry&, const DirectoryEntry&) = default;
};

// Where a file lies on the disc.
struct DiscFile {
  std::uint32_t first_block = 0;
  std::uint32_t byte_length = 0;

  friend bool operator==(const DiscFile&, const DiscFile&) = default;
};

// Files by disc path: upper-case names from the root joined with "/"
// ("PRELOAD.DAT", "KALTO/OVERLAY/0X0XX.OVL"), ordered by bytes.
using DiscListing = std::map<std::string, DiscFile>;

// A both-endian 32-bit field: little-endian copy at `offset`, big-endian copy after it.
DiscResult<std::uint32_t> both32(std::span<const std::uint8_t> bytes, std::size_t offset);

// One directory record, of the length its first byte declares. Nothing for the
// current and parent records.
DiscResult<std::optional<DirectoryEntry>> directory_entry(std::span<const std::uint8_t> record,
                                                          std::uint32_t volume_blocks);

// Reads the volume descriptors through `file_handle` (open on `track.file`),
// checks the primary volume and walks the root, the game folder and their
// OVERLAY folders. Every other folder is passed over unread.
DiscResult<DiscListing> read_disc_listing(const DataTrack& track, const ReadHandle& file_handle);

}  // namespace qel_game::setup::disc
