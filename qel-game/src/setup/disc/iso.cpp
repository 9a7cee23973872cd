/*
 * Turns the data track of a disc image into a map from upper-case paths to file extents, and reads
 * extents back as bytes. read_disc_listing takes the root folder and the volume size from the
 * descriptors, then walks folders with a stack, decoding records through directory_entry and
 * noting a claim for each folder read and each non-empty file. The claims are compared only after
 * the walk, so a bad record is reported before an overlap. Track reads end in read_sectors, which
 * maps logical sectors to file positions for plain and raw layouts. Errors travel as message
 * strings, and the first one ends the work.
 */
#include "qel_game/setup/disc/iso.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

#include "qel_core/debug_form.hpp"
#include "qel_core/utf8.hpp"
#include "qel_game/setup/setup.hpp"
#include "qel_render/platform/memory.hpp"

namespace qel_game::setup::disc {

namespace {

constexpr std::uint64_t kBlock = kLogicalSectorSize;
// Raw sectors read per request when the user data is spread over raw sectors.
constexpr std::uint64_t kRawSectorsPerRead = 512;
// Text for a file that ends before the sector does.
constexpr std::string_view kEndOfFile = "unexpected end of file";

constexpr std::uint8_t kDescriptorPrimary = 1;
constexpr std::uint8_t kDescriptorTerminator = 255;
// Byte offsets into the primary descriptor. The root record inside it has the layout of an
// ordinary directory record.
constexpr std::size_t kVolumeSpaceSizeAt = 80;
constexpr std::size_t kBlockSizeAt = 128;
constexpr std::size_t kRootRecordAt = 156;
constexpr std::size_t kRootRecordLength = 34;

// Bits of the flags byte, byte 25 of a directory record.
constexpr std::uint8_t kFlagDirectory = 1 << 1;
constexpr std::uint8_t kFlagAssociated = 1 << 2;
constexpr std::uint8_t kFlagMultiExtent = 1 << 7;

// Stands where a path would in an overlap message. Its spaces keep it apart from real names, which
// cannot contain any.
constexpr std::string_view kMetadataClaim = "ISO volume metadata";

// Rounds up to whole blocks: 0 gives 0, 1 and 2048 give 1, 2049 gives 2. Callers pass 32-bit
// lengths, so the sum cannot wrap.
std::uint64_t blocks_for(std::uint64_t bytes) { return (bytes + kBlock - 1) / kBlock; }

std::string os_text(const std::error_code& error) { return error.message(); }

// File position of a logical sector's user data, with each step checked for 64-bit overflow. On a
// track that starts at sector 2, with 2352-byte sectors and a data offset of 16, index 1 gives 3 *
// 2352 + 16 = 7072.
DiscResult<std::uint64_t> raw_position(const DataTrack& track, std::uint64_t index) {
  std::uint64_t sector = 0;
  std::uint64_t position = 0;
  if (__builtin_add_overflow(track.first_sector, index, &sector) ||
      __builtin_mul_overflow(sector, track.sector_size, &position) ||
      __builtin_add_overflow(position, track.data_offset, &position)) {
    return std::unexpected(std::string("Disc sector offset overflow"));
  }
  return position;
}

std::string truncated_sector(std::uint64_t index, std::string_view reason) {
  return fmt::format("Truncated data sector {}: {}", index, reason);
}

// Logical sectors `index`, `index` + 1, ... of the track into `out`, whose
// length is a multiple of a sector. Reads many sectors per request, but fails
// exactly where reading them one at a time would.
DiscResult<void> read_sectors(const DataTrack& track, const ReadHandle& handle, std::uint64_t index,
                              std::span<std::uint8_t> out) {
  // Sectors that hold nothing but user data are read straight into `out`. Otherwise the read goes
  // through `raw` and the user data is copied out.
  const bool contiguous = track.sector_size == kBlock && track.data_offset == 0;
  std::vector<std::uint8_t> raw;
  // An empty `out` succeeds without a look at `index` or the file.
  std::uint64_t remaining = out.size() / kBlock;
  while (remaining > 0) {
    // Tested again for each batch. A batch is cut at the end of the track, so a request running
    // past it reads the sectors that exist and then fails here, naming the first that does not.
    if (index >= track.sector_count()) {
      return std::unexpected(fmt::format("ISO sector {} is outside its data track", index));
    }
    const auto start = raw_position(track, index);
    if (!start) return std::unexpected(start.error());
    // Sectors that lie on the track and whose positions can be formed.
    std::uint64_t count = std::min(remaining, track.sector_count() - index);
    // Keeps `raw` to about 1.2 MB with 2352-byte sectors. A contiguous read needs no such buffer
    // and is not capped.
    if (!contiguous) count = std::min(count, kRawSectorsPerRead);
    for (std::uint64_t n = 1; n < count; ++n) {
      // Ends the batch before a sector whose position overflows. The next round starts at that
      // sector and returns the error.
      if (!raw_position(track, index + n)) {
        count = n;
        break;
      }
    }
    // The last sector needs only its user data, not the raw bytes after it.
    const std::uint64_t span_bytes = (count - 1) * track.sector_size + kBlock;
    // Keeps the end of the read within a signed 64-bit file offset. Subtracting from the limit,
    // instead of adding to the start, keeps the test itself from wrapping.
    if (*start > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - span_bytes) {
      return std::unexpected(os_text(std::make_error_code(std::errc::invalid_argument)));
    }
    std::span<std::uint8_t> target = out.first(count * kBlock);
    if (!contiguous) {
      raw.resize(span_bytes);
      target = raw;
    }
    const auto got = handle.read_at(*start, target);
    if (!got) return std::unexpected(truncated_sector(index, os_text(got.error())));
    if (*got < span_bytes) {
      // Sectors whose user data arrived in full, so that the message names the first that did not.
      // With 2352-byte sectors, 5000 bytes give (5000 - 2048) / 2352 + 1 = 2: the second sector's
      // data ends at byte 4400, the third's at 6752.
      const std::uint64_t whole = *got < kBlock ? 0 : (*got - kBlock) / track.sector_size + 1;
      return std::unexpected(truncated_sector(index + whole, kEndOfFile));
    }
    if (!contiguous) {
      for (std::uint64_t n = 0; n < count; ++n) {
        // `raw` begins at user data, not at a sector header, because the start position already
        // includes data_offset. Each further sector's data is therefore a whole sector_size later.
        std::memcpy(out.data() + n * kBlock, raw.data() + n * track.sector_size, kBlock);
      }
    }
    out = out.subspan(count * kBlock);
    index += count;
    remaining -= count;
  }
  return {};
}

// le16 and be16 do no bounds check of their own: the caller must have two bytes at `at`.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// Without "/" among these characters, a name is one path part and joined paths stay unambiguous.
bool safe_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

struct PrimaryVolume {
  std::uint32_t volume_blocks = 0;
  std::uint32_t root_block = 0;
  std::uint32_t root_length = 0;
  std::uint64_t terminator_sector = 0;
};

// Reads descriptors up to the terminator and only then checks the fields of the primary one, so a
// missing terminator is reported ahead of a bad field.
DiscResult<PrimaryVolume> read_primary_volume(const DataTrack& track, const ReadHandle& handle) {
  std::optional<Sector> primary;
  std::uint64_t index = kFirstDescriptorSector;
  for (;; ++index) {
    // Allows sectors 16 to 79. A terminator on 79 is still found, one on 80 is not reached.
    if (index == kFirstDescriptorSector + kMaxDescriptors) {
      return std::unexpected(std::string("ISO volume descriptor set has no bounded terminator"));
    }
    auto sector = track.sector(handle, index);
    if (!sector) return std::unexpected(sector.error());
    if (std::memcmp(sector->data() + 1, "CD001", 5) != 0 || (*sector)[6] != 1) {
      return std::unexpected(std::string("Image does not contain a supported ISO9660 volume"));
    }
    const std::uint8_t type = (*sector)[0];
    // A later primary descriptor replaces an earlier one; types other than these two are skipped.
    if (type == kDescriptorPrimary) primary = *sector;
    if (type == kDescriptorTerminator) break;
  }
  if (!primary) return std::unexpected(std::string("ISO has no primary volume descriptor"));

  const std::span<const std::uint8_t> pvd(*primary);
  // Block numbers are used as sector indexes without conversion, which holds only while both are
  // 2048 bytes. Both stored copies of the size must agree with that.
  if (le16(pvd, kBlockSizeAt) != kBlock || be16(pvd, kBlockSizeAt + 2) != kBlock) {
    return std::unexpected(std::string("ISO logical block size must be 2048"));
  }
  const auto volume_blocks = both32(pvd, kVolumeSpaceSizeAt);
  if (!volume_blocks) return std::unexpected(volume_blocks.error());
  // Extents are later compared with the declared volume, so this puts them inside the track as
  // well.
  if (*volume_blocks > track.sector_count()) {
    return std::unexpected(std::string("ISO volume is longer than its data track"));
  }
  const auto root = pvd.subspan(kRootRecordAt, kRootRecordLength);
  if (root[0] < kRootRecordLength || (root[25] & kFlagDirectory) == 0) {
    return std::unexpected(std::string("Invalid ISO root directory"));
  }
  const auto root_block = both32(root, 2);
  if (!root_block) return std::unexpected(root_block.error());
  const auto root_length = both32(root, 10);
  if (!root_length) return std::unexpected(root_length.error());
  return PrimaryVolume{*volume_blocks, *root_block, *root_length, index};
}

// The bytes of the volume that one name stands for, for the overlap check.
struct ExtentClaim {
  // Offsets within the volume's logical data, not positions in the image file.
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
  bool is_directory = false;
  std::string path;
};

// A folder still to be read. Its extent comes from its parent's record, or from the primary
// descriptor for the root, whose depth is 0.
struct WorkItem {
  std::string path;  // empty for the root
  std::uint32_t first_block = 0;
  std::uint32_t byte_length = 0;
  std::uint32_t depth = 0;
};

// Only the folders that can hold the game are read.
bool walked_folder(std::string_view path) {
  // Listed names are upper case, so the constant has to be raised too. The accepted paths are
  // "KALTO", "OVERLAY" and "KALTO/OVERLAY".
  const std::string game = ascii_upper(kGameFolder);
  return path == game || path == "OVERLAY" || path == game + "/OVERLAY";
}

// Comparing neighbours is enough: a pair that passes is either disjoint or has one and the same
// extent, so the ends never go down along the sorted list.
DiscResult<void> check_overlaps(std::vector<ExtentClaim>& claims) {
  // Stable, so that claims of one extent keep the order they were found in
  // and a message names them the same way every time.
  std::ranges::stable_sort(claims, [](const ExtentClaim& a, const ExtentClaim& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  for (std::size_t i = 1; i < claims.size(); ++i) {
    const ExtentClaim& first = claims[i - 1];
    const ExtentClaim& second = claims[i];
    // `end` is exclusive, so a claim may start exactly where the one before it stops.
    if (second.start >= first.end) continue;
    // Two names for one file's data are fine.
    const bool same_file =
        first.start == second.start && first.end == second.end && !first.is_directory && !second.is_directory;
    if (!same_file) return std::unexpected(fmt::format("ISO extents overlap: {} and {}", first.path, second.path));
  }
  return {};
}

}  // namespace

DiscResult<Sector> DataTrack::sector(const ReadHandle& file_handle, std::uint64_t index) const {
  Sector out;
  if (auto read = read_sectors(*this, file_handle, index, out); !read) return std::unexpected(read.error());
  return out;
}

// Opens the file for this one extent. The bounds come first, so an extent off the track is
// reported even if the file cannot be opened.
DiscResult<std::vector<std::uint8_t>> DataTrack::read_extent(std::uint32_t first_block,
                                                             std::uint32_t byte_length) const {
  if (first_block + blocks_for(byte_length) > sector_count()) {
    return std::unexpected(std::string("ISO extent leaves the data track"));
  }
  auto handle = ReadHandle::open(file);
  if (!handle) return std::unexpected(os_text(handle.error()));
  handle->expect_sequential();
  return read_extent(*handle, first_block, byte_length);
}

DiscResult<std::vector<std::uint8_t>> DataTrack::read_extent(const ReadHandle& file_handle, std::uint32_t first_block,
                                                             std::uint32_t byte_length) const {
  // Whole blocks are read and the tail is cut off at the end: 2148 bytes are read as 4096. A
  // length of 0 reads nothing and gives an empty vector.
  const std::uint64_t blocks = blocks_for(byte_length);
  if (first_block + blocks > sector_count()) {
    return std::unexpected(std::string("ISO extent leaves the data track"));
  }
  // Files reach 128 MiB: large pages make filling a fresh buffer that size several times cheaper.
  std::vector<std::uint8_t> bytes;
  // reserve obtains the memory without filling it, so the hint is in place before resize first
  // writes there. That resize stays within the capacity and does not move the buffer.
  bytes.reserve(blocks * kBlock);
  qel_render::platform::memory::prefer_large_pages(bytes.data(), bytes.capacity());
  bytes.resize(blocks * kBlock);
  if (auto read = read_sectors(*this, file_handle, first_block, bytes); !read) return std::unexpected(read.error());
  bytes.resize(byte_length);
  return bytes;
}

DiscResult<std::uint32_t> both32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // Testing `offset` first keeps the subtraction from wrapping. Nine bytes hold a field at offset
  // 1, but at offset 2 only seven are left.
  if (offset > bytes.size() || bytes.size() - offset < 8) return std::unexpected(std::string("Truncated ISO field"));
  const auto b = bytes.subspan(offset, 8);
  const std::uint32_t little = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                               static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  const std::uint32_t big = static_cast<std::uint32_t>(b[4]) << 24 | static_cast<std::uint32_t>(b[5]) << 16 |
                            static_cast<std::uint32_t>(b[6]) << 8 | static_cast<std::uint32_t>(b[7]);
  if (little != big) return std::unexpected(std::string("ISO duplicated integer fields disagree"));
  return little;
}

// `record` must be cut to the length in its first byte, as read_disc_listing does; a span of
// another length is an error.
DiscResult<std::optional<DirectoryEntry>> directory_entry(std::span<const std::uint8_t> record,
                                                          std::uint32_t volume_blocks) {
  // The fixed fields fill bytes 0 to 32 and the identifier starts at 33. The size test also guards
  // record[0] against an empty span.
  if (record.size() <= 33 || record[0] != record.size()) {
    return std::unexpected(std::string("Truncated ISO directory record"));
  }
  const std::size_t identifier_length = record[32];
  if (33 + identifier_length > record.size()) return std::unexpected(std::string("Truncated ISO filename"));
  const auto identifier = record.subspan(33, identifier_length);
  // The current and parent records return here, before their flags and extents are looked at.
  if (identifier_length == 1 && (identifier[0] == 0 || identifier[0] == 1)) return std::nullopt;

  const std::uint8_t flags = record[25];
  // A listing describes a file by one first block and one length, so forms that need more than
  // that are refused.
  if (record[1] != 0 || record[26] != 0 || record[27] != 0 || (flags & (kFlagAssociated | kFlagMultiExtent)) != 0) {
    return std::unexpected(std::string("Extended/interleaved/multi-extent ISO records are unsupported"));
  }
  const auto first_block = both32(record, 2);
  if (!first_block) return std::unexpected(first_block.error());
  const auto byte_length = both32(record, 10);
  if (!byte_length) return std::unexpected(byte_length.error());
  // The sum is 64-bit, so a huge first block cannot wrap. In a volume of 24 blocks, a file at
  // block 23 may have 2048 bytes; 2049 give 25 and fail.
  if (*first_block + blocks_for(*byte_length) > volume_blocks) {
    return std::unexpected(std::string("ISO file extent exceeds the declared volume"));
  }

  const std::string_view text(reinterpret_cast<const char*>(identifier.data()), identifier.size());
  // Covers the whole identifier, including what follows ";". A valid non-ASCII name passes here
  // and is refused below, quoted in the message.
  if (qel_core::utf8_lossy(text) != text) return std::unexpected(std::string("ISO filename is not ASCII/UTF-8"));
  std::string_view name = text.substr(0, text.find(';'));
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  // Removing full stops can leave nothing, as with "..;1", which is refused here.
  if (name.empty() || name == "." || name == ".." || !std::ranges::all_of(name, safe_name_char)) {
    return std::unexpected("Unsafe ISO filename " + qel_core::debug_quoted(name));
  }
  return DirectoryEntry{ascii_upper(name), *first_block, *byte_length, (flags & kFlagDirectory) != 0};
}

DiscResult<DiscListing> read_disc_listing(const DataTrack& track, const ReadHandle& file_handle) {
  const auto volume = read_primary_volume(track, file_handle);
  if (!volume) return std::unexpected(volume.error());

  // The folder found last is read first. The listing is sorted by path, so this order shows only
  // in which of several errors is met first.
  std::vector<WorkItem> stack{{std::string(), volume->root_block, volume->root_length, 0}};
  std::set<std::uint32_t> directory_blocks;
  std::uint32_t entries = 0;
  DiscListing listing;
  // With the terminator on sector 17 this claims bytes 0 to 36864, so data may begin at block 18.
  // Marking it as a folder keeps a file from sharing it.
  std::vector<ExtentClaim> claims{{0, kBlock * (volume->terminator_sector + 1), true, std::string(kMetadataClaim)}};

  while (!stack.empty()) {
    const WorkItem item = std::move(stack.back());
    stack.pop_back();
    // The length is limited before read_extent allocates a buffer for it.
    if (item.depth > kMaxDirectoryDepth || item.byte_length > kMaxDirectoryBytes) {
      return std::unexpected(std::string("ISO directory exceeds traversal bounds"));
    }
    // Compares first blocks only, which stops loops; folders that overlap in another way are left
    // to check_overlaps.
    if (!directory_blocks.insert(item.first_block).second) {
      return std::unexpected(std::string("ISO directory tree contains a cycle or reused extent"));
    }
    const std::uint64_t end_block = item.first_block + blocks_for(item.byte_length);
    // Subfolders passed this test in directory_entry. The root did not, as read_primary_volume
    // leaves its extent unchecked.
    if (end_block > volume->volume_blocks) {
      return std::unexpected(std::string("ISO directory exceeds the declared volume"));
    }
    claims.push_back({item.first_block * kBlock, end_block * kBlock, true, item.path});

    const auto bytes = track.read_extent(file_handle, item.first_block, item.byte_length);
    if (!bytes) return std::unexpected(bytes.error());

    std::set<std::string> names;
    std::size_t position = 0;
    while (position < bytes->size()) {
      const std::size_t length = (*bytes)[position];
      if (length == 0) {
        // The rest of this block is padding; records go on in the next block.
        position = (position / kBlock + 1) * kBlock;
        continue;
      }
      // A record may end exactly at the block's end. One of 40 bytes at 2030 would reach 2070 and
      // fails.
      if (position % kBlock + length > kBlock) {
        return std::unexpected(std::string("ISO record crosses a sector boundary"));
      }
      // Keeps the subspan below inside the buffer. It can fail only for a folder whose length is
      // not a multiple of 2048.
      if (position + length > bytes->size()) return std::unexpected(std::string("Truncated ISO directory"));
      const auto entry = directory_entry(std::span(*bytes).subspan(position, length), volume->volume_blocks);
      if (!entry) return std::unexpected(entry.error());
      position += length;
      if (!*entry) continue;

      const DirectoryEntry& found = **entry;
      // `entries` runs over the whole walk and includes folders that are not entered, while
      // `names` starts afresh in each folder. Names are already upper case, so "a.dat" and "A.DAT"
      // collide.
      if (++entries > kMaxDirectoryEntries || !names.insert(found.name).second) {
        return std::unexpected(std::string("ISO has too many or duplicate directory entries"));
      }
      std::string path = item.path.empty() ? found.name : item.path + "/" + found.name;
      if (found.is_directory) {
        // A folder that is not entered makes no claim, though its record had to be valid.
        if (walked_folder(path))
          stack.push_back({std::move(path), found.first_block, found.byte_length, item.depth + 1});
        continue;
      }
      // An empty file occupies no bytes, so it may name a block that belongs to another file. It
      // is still listed.
      if (found.byte_length > 0) {
        const std::uint64_t start = found.first_block * kBlock;
        // Copies `path`, which the listing takes over by move below, so the claim has to come
        // first.
        claims.push_back({start, start + found.byte_length, false, path});
      }
      listing.insert_or_assign(std::move(path), DiscFile{found.first_block, found.byte_length});
    }
  }

  if (auto overlaps = check_overlaps(claims); !overlaps) return std::unexpected(overlaps.error());
  return listing;
}

}  // namespace qel_game::setup::disc
