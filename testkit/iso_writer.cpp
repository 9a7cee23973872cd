/*
 * Builds ISO 9660 volumes in memory. Small helpers write numbers in both byte orders, iso_record
 * and the descriptor functions turn structs into bytes, and IsoImage places those bytes at block
 * numbers. IsoWriter::bytes uses them in two passes: it sizes the directories first to hand out
 * blocks, then builds the records again with the real block numbers. The iso_set functions patch a
 * finished volume in place, at the offsets the writers use.
 */
#include "testkit/iso_writer.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include "testkit/byte_writer.hpp"

namespace testkit {

namespace {

constexpr std::uint32_t kFirstDescriptorBlock = 16;

// ISO 9660 stores such a number twice, little-endian then big-endian: 2048 becomes 00 08 00 00 00
// 00 08 00. The halves are separate arguments so that a caller can make them disagree.
void both32(ByteWriter& w, std::uint32_t little, std::uint32_t big) {
  w.u32(little);
  for (int shift = 24; shift >= 0; shift -= 8) w.u8(static_cast<std::uint8_t>(big >> shift));
}

void both16(ByteWriter& w, std::uint16_t little, std::uint16_t big) {
  w.u16(little).u8(static_cast<std::uint8_t>(big >> 8)).u8(static_cast<std::uint8_t>(big));
}

// Rounds up: 0 bytes need 0 blocks, 2048 need 1 and 2049 need 2.
std::uint32_t blocks_for(std::size_t bytes) { return static_cast<std::uint32_t>((bytes + kIsoBlock - 1) / kIsoBlock); }

// A path without a slash gives the empty string, the root's key, and the root gives itself, so a
// walk upwards ends there.
std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string leaf_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

IsoRecord iso_file(std::string identifier, std::uint32_t first_block, std::uint32_t byte_length) {
  IsoRecord r;
  r.identifier = std::move(identifier);
  r.first_block = first_block;
  r.byte_length = byte_length;
  return r;
}

IsoRecord iso_directory(std::string identifier, std::uint32_t first_block, std::uint32_t byte_length) {
  IsoRecord r = iso_file(std::move(identifier), first_block, byte_length);
  r.flags = kIsoDirectoryFlag;
  return r;
}

std::vector<std::uint8_t> iso_record(const IsoRecord& r) {
  std::size_t length = 33 + r.identifier.size();
  // The pad byte counts in the declared length: a 4-byte identifier gives 37, declared as 38.
  length += length % 2;
  ByteWriter w;
  // An override changes this declared byte alone; the bytes written keep their real length.
  w.u8(r.record_length.value_or(static_cast<std::uint8_t>(length)));
  w.u8(r.extended_attribute_length);
  both32(w, r.first_block, r.first_block_big_endian.value_or(r.first_block));
  both32(w, r.byte_length, r.byte_length_big_endian.value_or(r.byte_length));
  w.zeros(7);  // recording date and time
  w.u8(r.flags).u8(r.file_unit_size).u8(r.interleave_gap);
  both16(w, 1, 1);  // volume sequence number
  w.u8(r.identifier_length.value_or(static_cast<std::uint8_t>(r.identifier.size())));
  w.text(r.identifier);
  w.align(2);
  return std::move(w).bytes();
}

std::vector<std::uint8_t> iso_descriptor(std::uint8_t type, std::uint8_t version) {
  ByteWriter w;
  w.u8(type).text("CD001").u8(version);
  w.zeros(kIsoBlock - w.size());
  return std::move(w).bytes();
}

std::vector<std::uint8_t> iso_primary_descriptor(const IsoPrimary& p) {
  std::vector<std::uint8_t> bytes = iso_descriptor(1);
  ByteWriter fields;
  both32(fields, p.volume_blocks, p.volume_blocks_big_endian.value_or(p.volume_blocks));
  // The descriptor's offsets are fixed: volume size at 80, set size, sequence number and block
  // size from 120, root record at 156.
  std::memcpy(bytes.data() + 80, fields.bytes().data(), 8);
  ByteWriter sizes;
  both16(sizes, 1, 1);  // volume set size
  both16(sizes, 1, 1);  // volume sequence number
  both16(sizes, p.block_size_little_endian, p.block_size_big_endian);
  std::memcpy(bytes.data() + 120, sizes.bytes().data(), sizes.size());
  const auto root = iso_record(p.root);
  // The root field has 34 bytes, exactly a record with a one-byte identifier; a longer record is
  // cut so that it cannot run into the next field.
  std::memcpy(bytes.data() + 156, root.data(), std::min<std::size_t>(root.size(), 34));
  std::memcpy(bytes.data() + 8, "QEL TEST", 8);
  std::memcpy(bytes.data() + 40, "KALTO", 5);
  return bytes;
}

IsoImage& IsoImage::put(std::uint32_t block, std::span<const std::uint8_t> bytes, std::size_t offset) {
  const std::size_t at = std::size_t{block} * kIsoBlock + offset;
  // Grows to whole blocks, zero-filled, and never shrinks. Data longer than a block runs on into
  // the following ones.
  if (bytes_.size() < at + bytes.size()) {
    bytes_.resize(static_cast<std::size_t>(blocks_for(at + bytes.size())) * kIsoBlock);
  }
  std::ranges::copy(bytes, bytes_.begin() + static_cast<std::ptrdiff_t>(at));
  return *this;
}

std::vector<std::uint8_t> iso_directory_bytes(const std::vector<IsoRecord>& records) {
  std::vector<std::uint8_t> out;
  for (const IsoRecord& record : records) {
    const auto bytes = iso_record(record);
    // With 2040 bytes used, a 38-byte record would end at 2078, so 8 zero bytes are added and it
    // starts at 2048.
    if (out.size() % kIsoBlock + bytes.size() > kIsoBlock) out.resize(blocks_for(out.size()) * std::size_t{kIsoBlock});
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  out.resize(std::max<std::size_t>(1, blocks_for(out.size())) * kIsoBlock);
  return out;
}

std::uint32_t IsoImage::directory(std::uint32_t block, const std::vector<IsoRecord>& records) {
  const auto bytes = iso_directory_bytes(records);
  put(block, bytes);
  return static_cast<std::uint32_t>(bytes.size());
}

std::size_t iso_record_offset(std::span<const std::uint8_t> volume, std::uint32_t directory_block,
                              std::string_view identifier) {
  const std::size_t start = std::size_t{directory_block} * kIsoBlock;
  // Steps by the length each record declares; a zero there marks the end of the records. The
  // identifier's length is at byte 32 and its text from 33, compared whole, version suffix
  // included.
  for (std::size_t at = start; at < start + kIsoBlock && at < volume.size() && volume[at] != 0; at += volume[at]) {
    const std::string_view name(reinterpret_cast<const char*>(volume.data()) + at + 33, volume[at + 32]);
    if (name == identifier) return at;
  }
  throw std::invalid_argument("no ISO record " + std::string(identifier));
}

void iso_set_extent(std::vector<std::uint8_t>& volume, std::size_t record_offset, std::uint32_t first_block,
                    std::uint32_t byte_length) {
  ByteWriter fields;
  both32(fields, first_block, first_block);
  both32(fields, byte_length, byte_length);
  // Skips the two length bytes at the record's start and overwrites bytes 2 to 17. Nothing is
  // resized, so the record must already be there.
  std::ranges::copy(fields.bytes(), volume.begin() + static_cast<std::ptrdiff_t>(record_offset + 2));
}

void iso_set_volume_blocks(std::vector<std::uint8_t>& volume, std::uint32_t blocks) {
  ByteWriter field;
  both32(field, blocks, blocks);
  std::ranges::copy(field.bytes(),
                    volume.begin() + static_cast<std::ptrdiff_t>(kFirstDescriptorBlock * kIsoBlock + 80));
}

IsoWriter& IsoWriter::file(std::string path, std::vector<std::uint8_t> bytes) {
  files_.emplace_back(std::move(path), std::move(bytes));
  return *this;
}

std::vector<std::uint8_t> IsoWriter::bytes() const {
  struct Directory {
    std::vector<std::string> subdirectories;
    std::vector<std::size_t> files;  // positions in files_
    std::uint32_t block = 0;
    std::uint32_t length = 0;
  };
  // The root is present even without files. Its empty key sorts first, which gives it the first
  // directory block.
  std::map<std::string, Directory> directories{{std::string(), {}}};
  for (std::size_t i = 0; i < files_.size(); ++i) {
    std::string dir = parent_of(files_[i].first);
    directories[dir].files.push_back(i);
    while (!dir.empty()) {
      const std::string parent = parent_of(dir);
      auto& siblings = directories[parent].subdirectories;
      if (std::ranges::find(siblings, dir) == siblings.end()) siblings.push_back(dir);
      directories.try_emplace(dir);
      dir = parent;
    }
  }

  // Serves both passes: without file blocks it writes zeros in their place. The root finds itself
  // as its parent.
  auto records_of = [&](const std::string& path, const std::vector<std::uint32_t>& file_blocks) {
    const Directory& d = directories.at(path);
    const Directory& parent = directories.at(parent_of(path));
    std::vector<IsoRecord> records{iso_directory(std::string(1, '\0'), d.block, d.length),
                                   iso_directory(std::string(1, '\1'), parent.block, parent.length)};
    for (const std::string& sub : d.subdirectories) {
      const Directory& s = directories.at(sub);
      records.push_back(iso_directory(leaf_of(sub), s.block, s.length));
    }
    for (std::size_t i : d.files) {
      records.push_back(iso_file(leaf_of(files_[i].first) + suffix_, file_blocks.empty() ? 0 : file_blocks[i],
                                 static_cast<std::uint32_t>(files_[i].second.size())));
    }
    return records;
  };

  // Record lengths do not depend on block numbers, so sizes come first.
  std::uint32_t next = kFirstDescriptorBlock + 2;
  // A single file A/B of 10 bytes puts the root at block 18, A at 19 and the file at 20, in a
  // volume of 21 blocks.
  for (auto& [path, d] : directories) {
    d.length = static_cast<std::uint32_t>(iso_directory_bytes(records_of(path, {})).size());
    d.block = next;
    next += blocks_for(d.length);
  }
  std::vector<std::uint32_t> file_blocks(files_.size());
  for (std::size_t i = 0; i < files_.size(); ++i) {
    file_blocks[i] = next;
    // An empty file takes no block, so it shares its number with whatever comes next.
    next += blocks_for(files_[i].second.size());
  }

  IsoImage image(next);
  const Directory& root = directories.at("");
  IsoPrimary primary;
  primary.volume_blocks = next;
  primary.root = iso_directory(std::string(1, '\0'), root.block, root.length);
  image.put(kFirstDescriptorBlock, iso_primary_descriptor(primary));
  image.put(kFirstDescriptorBlock + 1, iso_descriptor(255));
  for (const auto& [path, d] : directories) image.directory(d.block, records_of(path, file_blocks));
  for (std::size_t i = 0; i < files_.size(); ++i) image.put(file_blocks[i], files_[i].second);
  // put grows the image silently, so a layout that reserved too little shows up here as extra
  // blocks.
  if (image.blocks() != next) throw std::logic_error("ISO layout does not add up");
  return std::move(image).bytes();
}

}  // namespace testkit
