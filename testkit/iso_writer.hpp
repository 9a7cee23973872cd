#pragma once

// ISO 9660 volumes, written block by block: the inverse of the disc reader.
// IsoWriter lays out a whole, valid volume from a list of files; IsoRecord,
// iso_primary_descriptor and IsoImage build any structure by hand, faults
// included, for the hostile cases.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

inline constexpr std::uint32_t kIsoBlock = 2048;
inline constexpr std::uint8_t kIsoDirectoryFlag = 1 << 1;

// One directory record. The optional fields write a value other than the
// consistent one.
struct IsoRecord {
  std::string identifier;  // raw bytes; "\0" and "\1" are the current and parent records
  std::uint32_t first_block = 0;
  std::uint32_t byte_length = 0;
  std::uint8_t flags = 0;
  std::uint8_t extended_attribute_length = 0;
  std::uint8_t file_unit_size = 0;
  std::uint8_t interleave_gap = 0;
  std::optional<std::uint32_t> first_block_big_endian;
  std::optional<std::uint32_t> byte_length_big_endian;
  std::optional<std::uint8_t> identifier_length;  // declared length of the identifier
  std::optional<std::uint8_t> record_length;      // declared length of the record
};

IsoRecord iso_file(std::string identifier, std::uint32_t first_block, std::uint32_t byte_length);
IsoRecord iso_directory(std::string identifier, std::uint32_t first_block, std::uint32_t byte_length);

// The record's bytes: 33 + identifier length, padded to an even length.
std::vector<std::uint8_t> iso_record(const IsoRecord& record);

struct IsoPrimary {
  std::uint32_t volume_blocks = 0;
  IsoRecord root;
  std::optional<std::uint32_t> volume_blocks_big_endian;
  std::uint16_t block_size_little_endian = kIsoBlock;
  std::uint16_t block_size_big_endian = kIsoBlock;
};

// A volume descriptor of `type` with nothing but its header ("CD001", version `version`).
std::vector<std::uint8_t> iso_descriptor(std::uint8_t type, std::uint8_t version = 1);
std::vector<std::uint8_t> iso_primary_descriptor(const IsoPrimary& primary);

// A volume as numbered 2048-byte blocks, grown as blocks are written.
class IsoImage {
 public:
  explicit IsoImage(std::uint32_t blocks = 0) : bytes_(std::size_t{blocks} * kIsoBlock) {}

  IsoImage& put(std::uint32_t block, std::span<const std::uint8_t> bytes, std::size_t offset = 0);
  // Records packed from `block` on as a directory is written: a record that
  // would cross a block boundary starts the next block instead, the rest of
  // the block left zero. Returns the directory's byte length (whole blocks).
  std::uint32_t directory(std::uint32_t block, const std::vector<IsoRecord>& records);

  std::uint32_t blocks() const { return static_cast<std::uint32_t>(bytes_.size() / kIsoBlock); }
  const std::vector<std::uint8_t>& bytes() const& { return bytes_; }
  std::vector<std::uint8_t> bytes() && { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Bytes of a directory's records as IsoImage::directory packs them.
std::vector<std::uint8_t> iso_directory_bytes(const std::vector<IsoRecord>& records);

// Where the record named `identifier` lies in the directory that starts at
// `directory_block` of a volume (searching that block only); throws when absent.
std::size_t iso_record_offset(std::span<const std::uint8_t> volume, std::uint32_t directory_block,
                              std::string_view identifier);
// Rewrites both copies of a record's extent fields in place.
void iso_set_extent(std::vector<std::uint8_t>& volume, std::size_t record_offset, std::uint32_t first_block,
                    std::uint32_t byte_length);
// Rewrites both copies of the primary volume descriptor's volume size (block 16).
void iso_set_volume_blocks(std::vector<std::uint8_t>& volume, std::uint32_t blocks);

// A whole volume from files named by paths ("KALTO/OVERLAY/0X0XX.OVL"):
// primary descriptor at block 16, terminator at 17, then the directories
// (each with its current and parent records), then the files' data.
class IsoWriter {
 public:
  IsoWriter& file(std::string path, std::vector<std::uint8_t> bytes);
  // Appended to every file identifier (";1" as mastering tools write it).
  IsoWriter& version_suffix(std::string suffix) {
    suffix_ = std::move(suffix);
    return *this;
  }

  std::vector<std::uint8_t> bytes() const;

 private:
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files_;
  std::string suffix_ = ";1";
};

}  // namespace testkit
