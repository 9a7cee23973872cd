/*
 * Tests the ISO reader on images built in memory, written to a temporary directory and read back
 * through a file handle. Most cases start from Crafted, a small valid volume that a test alters
 * before bytes() encodes it, so that one deviation leads to one expected message. Larger volumes
 * come from testkit::IsoWriter and are also wrapped in raw sectors to compare the layouts. Error
 * texts are compared in full, so a reworded message in the reader needs the same change here.
 */
#include "qel_game/setup/disc/iso.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "testkit/cue_writer.hpp"
#include "testkit/iso_writer.hpp"
#include "testkit/process.hpp"

namespace qel_game::setup::disc::iso_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testkit::iso_directory;
using testkit::iso_file;
using testkit::IsoImage;
using testkit::IsoPrimary;
using testkit::IsoRecord;

// Identifiers of the current and parent records, one byte each. The count constructor is needed
// for the zero byte, since a string made from the literal "\0" would be empty.
const std::string kDot(1, '\0');
const std::string kDotDot(1, '\1');

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Treats the whole file as one track of plain 2048-byte sectors from sector 0 on. The division
// drops a partial sector at the end.
DataTrack iso_track(const std::filesystem::path& file) {
  const auto size = std::filesystem::file_size(file);
  return {file, 0, size / 2048, 2048, 0};
}

// Writes `bytes` as `name` in `dir` and reads its listing as an ISO image.
DiscResult<DiscListing> listing_of(const testkit::TempDir& dir, const Bytes& bytes, const char* name = "disc.iso") {
  testkit::write_file(dir / name, bytes);
  const DataTrack track = iso_track(dir / name);
  // The reader works through this handle alone; track.file serves only to open it.
  auto handle = ReadHandle::open(track.file);
  if (!handle) return std::unexpected(handle.error().message());
  return read_disc_listing(track, *handle);
}

// Lets Crafted set up its descriptor inside the initialiser list. Fields not set here keep their
// defaults.
IsoPrimary primary_of(std::uint32_t volume_blocks, IsoRecord root) {
  IsoPrimary p;
  p.volume_blocks = volume_blocks;
  p.root = std::move(root);
  return p;
}

// A small hand-made volume: descriptors at 16 and 17, the root directory at
// block `first`, the game folder after it, then its OVERLAY folder, then file
// data; six blocks from `first` on.
struct Crafted {
  // With `first` at 18 the root is on block 18, KALTO on 19, OVERLAY on 20, README.TXT on 21 and
  // PRELOAD.DAT on 22 and 23, as 3000 bytes need two blocks: 24 blocks in all. The empty 0X0XX.OVL
  // names README.TXT's block, which is allowed because it claims no bytes. Tests reach records by
  // position, so the order matters: root[2] is KALTO, root[3] is README.TXT and game[2] is
  // OVERLAY.
  explicit Crafted(std::uint32_t first = 18)
      : image(first + 6),
        primary(primary_of(first + 6, iso_directory(kDot, first, 2048))),
        root{iso_directory(kDot, first, 2048), iso_directory(kDotDot, first, 2048),
             iso_directory("KALTO", first + 1, 2048), iso_file("README.TXT;1", first + 3, 10)},
        game{iso_directory(kDot, first + 1, 2048), iso_directory(kDotDot, first, 2048),
             iso_directory("OVERLAY", first + 2, 2048), iso_file("PRELOAD.DAT;1", first + 4, 3000)},
        overlay{iso_directory(kDot, first + 2, 2048), iso_directory(kDotDot, first + 1, 2048),
                iso_file("0X0XX.OVL;1", first + 3, 0)},
        first(first) {}

  IsoImage image;
  IsoPrimary primary;
  std::vector<IsoRecord> root, game, overlay;                // a folder left empty is not written
  std::vector<std::pair<std::uint32_t, Bytes>> descriptors;  // replace the usual two when not empty
  // Declared last, yet the initialisers above may use `first`, because there the name means the
  // constructor's parameter.
  std::uint32_t first;

  // Works on a copy of the image, so a test can take the bytes, change something and take them
  // again. Folder records are encoded here, so changes made up to this call count. Entries in
  // `descriptors` are finished bytes and do not follow a later change to `primary`.
  Bytes bytes() const {
    IsoImage out = image;
    if (!root.empty()) out.directory(first, root);
    if (!game.empty()) out.directory(first + 1, game);
    if (!overlay.empty()) out.directory(first + 2, overlay);
    // A list given by the test replaces both defaults, so it has to bring its own terminator if
    // the reader is to get past the descriptors.
    if (descriptors.empty()) {
      out.put(16, testkit::iso_primary_descriptor(primary));
      out.put(17, testkit::iso_descriptor(255));
    }
    // Written last and to whichever block is named, so an entry can also replace a folder, as the
    // block boundary case does.
    for (const auto& [block, d] : descriptors) out.put(block, d);
    return std::move(out).bytes();
  }
};

// Packs records back to back without padding at block ends. A valid folder longer than one block
// would need that padding.
Bytes concat(const std::vector<IsoRecord>& records) {
  Bytes out;
  for (const auto& r : records) {
    const auto b = testkit::iso_record(r);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// Shows that an unaltered Crafted is accepted, which the failing cases rely on: their errors then
// come from their own change.
TEST(IsoReader, ListsTheGameFoldersOfAHandMadeVolume) {
  testkit::TempDir dir;
  Crafted crafted;
  const auto listing = listing_of(dir, crafted.bytes());
  ASSERT_TRUE(listing.has_value()) << listing.error();
  // Lengths are those in the records, not rounded up to blocks.
  const DiscListing expected{{"KALTO/OVERLAY/0X0XX.OVL", {21, 0}},  // a zero-length file is listed
                             {"KALTO/PRELOAD.DAT", {22, 3000}},
                             {"README.TXT", {21, 10}}};
  EXPECT_EQ(*listing, expected);
}

TEST(IsoReader, TheSameVolumeInEveryRawSectorFormatListsTheSame) {
  testkit::TempDir dir;
  testkit::IsoWriter writer;
  writer.file("PRELOAD.DAT", text_bytes("preload")).file("KALTO/BANNERHI.AVI", Bytes(5000, 7));
  // A record here takes at least 33 + 9 = 42 bytes, so 120 of them do not fit in one block and the
  // reader has to go on from block to block. The lengths run from 0 to 119, so the first file is
  // empty.
  for (int n = 0; n < 120; ++n) writer.file(fmt::format("KALTO/OVERLAY/0X{}XX.OVL", n), Bytes(n, 1));
  const Bytes iso = writer.bytes();

  const auto plain = listing_of(dir, iso);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  // 120 overlays and the two files added before them.
  EXPECT_EQ(plain->size(), 122u);
  EXPECT_TRUE(plain->contains("KALTO/OVERLAY/0X119XX.OVL"));

  struct RawCase {
    testkit::RawMode mode;
    // Where user data starts in a raw sector. Mode 1 has 12 sync and 4 header bytes in front of
    // it; the Mode 2 sectors used here have 8 subheader bytes more.
    std::uint64_t data_offset;
  };
  for (auto [mode, offset] : {RawCase{testkit::RawMode::Mode1, 16}, RawCase{testkit::RawMode::Mode2, 24}}) {
    // Two sectors of something else before the track, as in a BIN holding more than one track.
    Bytes bin(2 * testkit::kRawSector, 0xAA);
    const auto raw = testkit::raw_data_sectors(iso, mode, 2);
    bin.insert(bin.end(), raw.begin(), raw.end());
    testkit::write_file(dir / "disc.bin", bin);
    // The third field is the end of the track, counted in sectors of the file like the start, so
    // the two foreign sectors are not part of the track's length.
    const DataTrack track{dir / "disc.bin", 2, bin.size() / testkit::kRawSector, testkit::kRawSector, offset};
    auto handle = ReadHandle::open(track.file);
    ASSERT_TRUE(handle.has_value());
    const auto listing = read_disc_listing(track, *handle);
    ASSERT_TRUE(listing.has_value()) << listing.error();
    // Extents are blocks of the volume, so neither the track's place in the file nor the sector
    // layout may change them.
    EXPECT_EQ(*listing, *plain) << offset;

    const DiscFile film = listing->at("KALTO/BANNERHI.AVI");
    // 5000 bytes spread over three sectors, so the raw bytes between them have to be left out.
    EXPECT_EQ(track.read_extent(film.first_block, film.byte_length), Bytes(5000, 7)) << offset;
  }
}

TEST(IsoReader, NamesAreNormalisedAndOnlyTheGameFoldersAreRead) {
  testkit::TempDir dir;
  struct NameCase {
    const char* identifier;
    const char* listed;
  };
  for (auto [identifier, listed] :
       {NameCase{"PRELOAD.DAT;1", "PRELOAD.DAT"}, NameCase{"preload.dat;1", "PRELOAD.DAT"},
        NameCase{"PRELOAD.DAT.", "PRELOAD.DAT"}, NameCase{"Data_1-2", "DATA_1-2"}, NameCase{"NOEXT.;1", "NOEXT"}}) {
    Crafted crafted;
    // Takes the place of README.TXT and keeps its extent, so only the name varies. A PRELOAD.DAT
    // in the root does not clash with the one in KALTO, as names must differ only within one
    // folder.
    crafted.root[3] = iso_file(identifier, 21, 10);
    const auto listing = listing_of(dir, crafted.bytes());
    ASSERT_TRUE(listing.has_value()) << identifier << ": " << listing.error();
    EXPECT_TRUE(listing->contains(listed)) << identifier;
  }

  // A folder other than the game's is passed over unread: its broken record
  // does not matter and its files are not listed. An OVERLAY folder in the
  // root is read as well. Two names for one file's data are fine.
  Crafted crafted;
  // Block 23 is also the second block of PRELOAD.DAT. The listing can succeed only if EXTRAS is
  // neither read nor counted in the overlap check.
  crafted.root.push_back(iso_directory("EXTRAS", 23, 2048));
  crafted.image.put(
      23, concat({iso_directory(kDot, 23, 2048), iso_directory(kDotDot, 18, 2048), iso_file("BAD NAME", 99, 99)}));
  crafted.root.push_back(iso_directory("OVERLAY", 20, 2048));
  // Takes the OVERLAY record out of KALTO, since the root now names the same folder on block 20
  // and a folder may be reached only once. The folder's own parent record still points to KALTO,
  // but the reader does not use it.
  crafted.game.erase(crafted.game.begin() + 2);
  // Exactly the extent of PRELOAD.DAT. With another non-zero length from the same block, the two
  // would count as overlapping.
  crafted.overlay.push_back(iso_file("0X1XX.OVL;1", 22, 3000));
  const auto listing = listing_of(dir, crafted.bytes());
  ASSERT_TRUE(listing.has_value()) << listing.error();
  const DiscListing expected{{"KALTO/PRELOAD.DAT", {22, 3000}},
                             {"OVERLAY/0X0XX.OVL", {21, 0}},
                             {"OVERLAY/0X1XX.OVL", {22, 3000}},
                             {"README.TXT", {21, 10}}};
  EXPECT_EQ(*listing, expected);
}

TEST(IsoReader, SkipsOtherDescriptorsAndTakesTheLastPrimary) {
  testkit::TempDir dir;
  // Starting at 28 leaves room for descriptors on blocks 16 to 21 and makes a volume of 34 blocks.
  Crafted crafted(28);
  IsoPrimary stale = crafted.primary;
  stale.root = iso_directory(kDot, 33, 2048);  // a broken folder
  // Block 33 lies in PRELOAD.DAT's data, whose content does not affect a listing. The bad name is
  // therefore met only if the reader follows the first primary descriptor instead of the last.
  crafted.image.put(33, concat({iso_directory(kDot, 33, 2048), iso_file("BAD NAME", 99, 99)}));
  crafted.descriptors = {{16, testkit::iso_descriptor(0)},
                         {17, testkit::iso_primary_descriptor(stale)},
                         {18, testkit::iso_descriptor(2)},
                         {19, testkit::iso_descriptor(3)},
                         {20, testkit::iso_primary_descriptor(crafted.primary)},
                         {21, testkit::iso_descriptor(255)}};
  const auto listing = listing_of(dir, crafted.bytes());
  ASSERT_TRUE(listing.has_value()) << listing.error();
  // PRELOAD.DAT is four blocks after the root: 28 + 4 = 32.
  EXPECT_EQ(listing->at("KALTO/PRELOAD.DAT"), (DiscFile{32, 3000}));

  // The descriptors up to the terminator's block are claimed: a file on block 21 overlaps them.
  crafted.root[3] = iso_file("README.TXT;1", 21, 1);
  EXPECT_EQ(listing_of(dir, crafted.bytes()).error(), "ISO extents overlap: ISO volume metadata and README.TXT");
}

TEST(IsoReader, DataTrackReadsStayOnTheTrack) {
  testkit::TempDir dir;
  // Three raw Mode 1 sectors whose user data is 2048 bytes of 1, 2 and 3, and
  // the first half of a fourth sector.
  Bytes user;
  for (std::uint8_t n = 1; n <= 4; ++n) user.insert(user.end(), 2048, n);
  Bytes bin = testkit::raw_data_sectors(user, testkit::RawMode::Mode1);
  // The fourth sector keeps 1000 bytes, fewer than the 16 + 2048 needed to reach the end of its
  // user data.
  bin.resize(3 * testkit::kRawSector + 1000);
  testkit::write_file(dir / "t.bin", bin);
  // Covers sectors 1 to 3 of the file. The track's sector 0 therefore holds the value 2, its
  // sector 1 the value 3, and its sector 2 is the one cut short.
  const DataTrack track{dir / "t.bin", 1, 4, testkit::kRawSector, 16};
  auto handle = ReadHandle::open(track.file);
  ASSERT_TRUE(handle.has_value());

  const auto second = track.sector(*handle, 1);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(Bytes(second->begin(), second->end()), Bytes(2048, 3));
  Bytes across(2048, 2);
  across.insert(across.end(), 100, 3);
  // The whole of sector 0 and the first 100 bytes of sector 1.
  EXPECT_EQ(track.read_extent(0, 2148), across);
  // Succeeds although sector 2 is incomplete, because a length of 0 reads nothing.
  EXPECT_EQ(track.read_extent(2, 0), Bytes());

  struct ReadCase {
    const char* what;
    DiscResult<Bytes> result;
    std::string message;
  };
  DataTrack far = track;
  // The start of this sector still fits in 64 bits, but multiplying the next sector number by 2352
  // does not.
  far.first_sector = std::numeric_limits<std::uint64_t>::max() / 2352;
  // Lets index 1 pass the test against the track's end, so that the position is calculated at all.
  far.end_sector = std::numeric_limits<std::uint64_t>::max();
  DataTrack past_end = track;
  // Adds a sector to the track that lies wholly beyond the end of the file.
  past_end.end_sector = 5;
  DataTrack missing = track;
  missing.file = dir / "missing.bin";
  // Turns a sector into Bytes so that both kinds of read fit one table. The tracks passed in name
  // the same file, so they can share the handle.
  auto sector_bytes = [&](const DataTrack& t, std::uint64_t index) -> DiscResult<Bytes> {
    auto s = t.sector(*handle, index);
    if (!s) return std::unexpected(s.error());
    return Bytes(s->begin(), s->end());
  };
  // The reads run while the table is built. For the extent on a missing sector, data starts at 2 *
  // 2352 + 16 = 4720 in a file of 8056 bytes, so 3336 bytes arrive: one whole sector, and the
  // message names sector 1 + 1 = 2. For the extent past the track, 2049 bytes from sector 2 need
  // two sectors where one is left. The missing file is given a valid extent, so that the open is
  // reached.
  const ReadCase cases[] = {
      {"sector past the track", sector_bytes(track, 3), "ISO sector 3 is outside its data track"},
      {"position past 64 bits", sector_bytes(far, 1), "Disc sector offset overflow"},
      {"file shorter than the track", sector_bytes(past_end, 3), "Truncated data sector 3: unexpected end of file"},
      {"extent on a sector the file lacks", past_end.read_extent(1, 4096),
       "Truncated data sector 2: unexpected end of file"},
      {"extent past the track", track.read_extent(2, 2049), "ISO extent leaves the data track"},
      {"track file missing", missing.read_extent(0, 1),
       std::make_error_code(std::errc::no_such_file_or_directory).message()},
  };
  for (const ReadCase& c : cases) {
    // ASSERT ends the test before error() is called on a result that holds a value.
    ASSERT_FALSE(c.result.has_value()) << c.what;
    EXPECT_EQ(c.result.error(), c.message) << c.what;
  }
}

TEST(IsoReader, BothEndianFields) {
  // The byte in front puts the field at offset 1. Offset 2 leaves seven bytes, and offset 100 lies
  // past the end, where subtracting without a test would wrap. At offset 0 the copies read
  // 0x03020100 and 0x04040302.
  const Bytes good{0, 1, 2, 3, 4, 4, 3, 2, 1};
  EXPECT_EQ(both32(good, 1), 0x04030201u);
  EXPECT_EQ(both32(good, 2).error(), "Truncated ISO field");
  EXPECT_EQ(both32(good, 100).error(), "Truncated ISO field");
  EXPECT_EQ(both32(good, 0).error(), "ISO duplicated integer fields disagree");
}

// `fault` labels the case in a failure report. `image` is a function, so an image is built only
// when its case runs.
struct HostileCase {
  const char* fault;
  std::function<Bytes()> image;
  std::string message;
};

// Applies the change before encoding, so the change may touch records, descriptors or the image
// itself.
Bytes crafted(const std::function<void(Crafted&)>& change) {
  Crafted c;
  change(c);
  return c.bytes();
}

// Takes the record by value, so the one it was made from stays as it was and can serve for the
// next case.
IsoRecord changed(IsoRecord record, const std::function<void(IsoRecord&)>& change) {
  change(record);
  return record;
}

std::vector<HostileCase> hostile_cases() {
  const IsoRecord file = iso_file("README.TXT;1", 21, 10);
  // The functions these helpers return run after hostile_cases has returned, so they hold copies
  // of the records and changes. bad_file alters README.TXT and puts it back in its place, root[3].
  auto root_entry = [&](IsoRecord r) { return [r](Crafted& c) { c.root[3] = r; }; };
  auto bad_file = [&](const std::function<void(IsoRecord&)>& change) {
    return [=] { return crafted(root_entry(changed(file, change))); };
  };
  // A case reaches its check only if the earlier ones pass, so the rest of the volume has to stay
  // valid. The folder of 100 bytes ends inside KALTO's record, which runs from 68 to 106.
  // README.TXT with 2049 bytes from block 21 reaches one byte into block 22, where PRELOAD.DAT
  // starts.
  std::vector<HostileCase> cases{
      {"image too short for descriptors", [] { return Bytes(10 * 2048, 0); },
       "ISO sector 16 is outside its data track"},
      // Fields
      {"extent copies disagree", bad_file([](IsoRecord& r) { r.first_block_big_endian = 22; }),
       "ISO duplicated integer fields disagree"},
      {"length copies disagree", bad_file([](IsoRecord& r) { r.byte_length_big_endian = 11; }),
       "ISO duplicated integer fields disagree"},
      // Records
      {"record of 33 bytes", bad_file([](IsoRecord& r) {
         r.identifier = "A";
         // Leaves no room for even one identifier byte after the 33 fixed ones.
         r.record_length = 33;
       }),
       "Truncated ISO directory record"},
      {"identifier past the record", bad_file([](IsoRecord& r) { r.identifier_length = 40; }),
       "Truncated ISO filename"},
      {"extended attributes", bad_file([](IsoRecord& r) { r.extended_attribute_length = 1; }),
       "Extended/interleaved/multi-extent ISO records are unsupported"},
      {"file unit size", bad_file([](IsoRecord& r) { r.file_unit_size = 1; }),
       "Extended/interleaved/multi-extent ISO records are unsupported"},
      {"interleave gap", bad_file([](IsoRecord& r) { r.interleave_gap = 1; }),
       "Extended/interleaved/multi-extent ISO records are unsupported"},
      {"associated file", bad_file([](IsoRecord& r) { r.flags = 1 << 2; }),
       "Extended/interleaved/multi-extent ISO records are unsupported"},
      {"multi-extent", bad_file([](IsoRecord& r) { r.flags = 1 << 7; }),
       "Extended/interleaved/multi-extent ISO records are unsupported"},
      {"file past the volume", bad_file([](IsoRecord& r) {
         // The volume has 24 blocks, and 2049 bytes from block 23 would need a 25th.
         r.first_block = 23;
         r.byte_length = 2049;
       }),
       "ISO file extent exceeds the declared volume"},
      {"folder past the volume", [] { return crafted([](Crafted& c) { c.root[2] = iso_directory("KALTO", 24, 1); }); },
       "ISO file extent exceeds the declared volume"},
      {"invalid UTF-8", bad_file([](IsoRecord& r) { r.identifier = "A\xFF;1"; }), "ISO filename is not ASCII/UTF-8"},
      {"blank", bad_file([](IsoRecord& r) { r.identifier = "READ ME;1"; }), "Unsafe ISO filename \"READ ME\""},
      {"non-ASCII letter", bad_file([](IsoRecord& r) { r.identifier = "CAF\xC3\x89;1"; }),
       "Unsafe ISO filename \"CAF\xC3\x89\""},
      {"quote, backslash and control character", bad_file([](IsoRecord& r) { r.identifier = "A\"\\\n\x01"; }),
       "Unsafe ISO filename \"A\\\"\\\\\\n\\u{1}\""},
      {"slash", bad_file([](IsoRecord& r) { r.identifier = "../ETC"; }), "Unsafe ISO filename \"../ETC\""},
      {"only full stops", bad_file([](IsoRecord& r) { r.identifier = "..;1"; }), "Unsafe ISO filename \"\""},
      // Descriptors
      {"no CD001", [] { return crafted([](Crafted& c) {
                          c.descriptors = {{16, Bytes(2048, 0)}};
                        }); },
       "Image does not contain a supported ISO9660 volume"},
      {"descriptor version 2",
       [] { return crafted([](Crafted& c) {
              c.descriptors = {{16, testkit::iso_descriptor(1, 2)}};
            }); },
       "Image does not contain a supported ISO9660 volume"},
      {"no terminator in 64 descriptors",
       [] {
         return crafted([](Crafted& c) {
           // Large enough to hold the terminator on block 80, so the limit on descriptors ends the
           // search and not the end of the track.
           c.image = IsoImage(90);
           // Fills blocks 16 to 79, exactly the 64 that are read. They also replace the folders on
           // 18 to 20, which bytes() writes earlier.
           for (std::uint32_t s = 16; s < 80; ++s) c.descriptors.push_back({s, testkit::iso_descriptor(2)});
           c.descriptors.push_back({80, testkit::iso_descriptor(255)});
         });
       },
       "ISO volume descriptor set has no bounded terminator"},
      {"no primary descriptor",
       [] {
         return crafted([](Crafted& c) {
           c.descriptors = {{16, testkit::iso_descriptor(2)}, {17, testkit::iso_descriptor(255)}};
         });
       },
       "ISO has no primary volume descriptor"},
      // Volume
      {"block size 512", [] { return crafted([](Crafted& c) { c.primary.block_size_little_endian = 512; }); },
       "ISO logical block size must be 2048"},
      {"big-endian block size", [] { return crafted([](Crafted& c) { c.primary.block_size_big_endian = 512; }); },
       "ISO logical block size must be 2048"},
      {"volume size copies disagree",
       [] { return crafted([](Crafted& c) { c.primary.volume_blocks_big_endian = 23; }); },
       "ISO duplicated integer fields disagree"},
      {"volume longer than the track", [] { return crafted([](Crafted& c) { c.primary.volume_blocks = 25; }); },
       "ISO volume is longer than its data track"},
      {"root record too short", [] { return crafted([](Crafted& c) { c.primary.root.record_length = 33; }); },
       "Invalid ISO root directory"},
      {"root not a folder", [] { return crafted([](Crafted& c) { c.primary.root.flags = 0; }); },
       "Invalid ISO root directory"},
      // Walk
      {"game folder back to the root",
       [] { return crafted([](Crafted& c) { c.root[2] = iso_directory("KALTO", 18, 2048); }); },
       "ISO directory tree contains a cycle or reused extent"},
      {"OVERLAY back to the game folder",
       [] { return crafted([](Crafted& c) { c.game[2] = iso_directory("OVERLAY", 19, 2048); }); },
       "ISO directory tree contains a cycle or reused extent"},
      {"two folders on one extent",
       [] { return crafted([](Crafted& c) { c.root.push_back(iso_directory("OVERLAY", 20, 2048)); }); },
       "ISO directory tree contains a cycle or reused extent"},
      {"root past the volume",
       [] { return crafted([](Crafted& c) { c.primary.root = iso_directory(kDot, 23, 4096); }); },
       "ISO directory exceeds the declared volume"},
      {"record across a block boundary",
       [] {
         // "." and ".." (68 bytes), forty records of 48 bytes and one of 42
         // end at 2030, where a 40-byte record begins.
         std::vector<IsoRecord> records{iso_directory(kDot, 18, 4096), iso_directory(kDotDot, 18, 4096)};
         // Names of 15 characters make records of 33 + 15 = 48 bytes, 1920 for the forty.
         for (int n = 0; n < 40; ++n) records.push_back(iso_file(fmt::format("FILE{:07}.DAT", n), 0, 0));
         // 33 + 9 = 42 bytes, which brings the total to 68 + 1920 + 42 = 2030.
         records.push_back(iso_file("LAST1.DAT", 0, 0));
         // 33 + 7 = 40 bytes, so it would end at 2070, in the next block.
         records.push_back(iso_file("CROSS.X", 0, 0));
         return crafted([records](Crafted& c) {
           // Two blocks long, so the crossing record still lies inside the folder and the block
           // boundary is all that is wrong with it.
           c.primary.root = iso_directory(kDot, 18, 4096);
           // Keeps bytes() from writing the usual root folder; the packed records go to block 18
           // through `descriptors`.
           c.root.clear();
           // Encodes the primary descriptor at once, so the longer root has to be set before this
           // line.
           c.descriptors = {{16, testkit::iso_primary_descriptor(c.primary)},
                            {17, testkit::iso_descriptor(255)},
                            {18, concat(records)}};
         });
       },
       "ISO record crosses a sector boundary"},
      {"record past the folder's length",
       [] { return crafted([](Crafted& c) { c.primary.root = iso_directory(kDot, 18, 100); }); },
       "Truncated ISO directory"},
      {"two names differing in case",
       [] { return crafted([](Crafted& c) { c.game.push_back(iso_file("preload.dat;1", 22, 3000)); }); },
       "ISO has too many or duplicate directory entries"},
      {"the same name with another version",
       [] { return crafted([](Crafted& c) { c.game.push_back(iso_file("PRELOAD.DAT;2", 22, 3000)); }); },
       "ISO has too many or duplicate directory entries"},
      {"a file on the descriptors", bad_file([](IsoRecord& r) { r.first_block = 17; }),
       "ISO extents overlap: ISO volume metadata and README.TXT"},
      {"a file running into the next", bad_file([](IsoRecord& r) { r.byte_length = 2049; }),
       "ISO extents overlap: README.TXT and KALTO/PRELOAD.DAT"},
      {"a file inside a longer one", bad_file([](IsoRecord& r) { r.first_block = 22; }),
       "ISO extents overlap: README.TXT and KALTO/PRELOAD.DAT"},
      {"a file and a folder sharing blocks", bad_file([](IsoRecord& r) { r.first_block = 20; }),
       "ISO extents overlap: README.TXT and KALTO/OVERLAY"},
      {"a file on exactly a folder's extent", bad_file([](IsoRecord& r) {
         // The same start and end as the OVERLAY folder. Sharing an extent is allowed between
         // files only, so this fails. The two claims tie in the sort, and README.TXT is named
         // first because it was found first.
         r.first_block = 20;
         r.byte_length = 2048;
       }),
       "ISO extents overlap: README.TXT and KALTO/OVERLAY"},
  };
  return cases;
}

TEST(IsoReader, HostileVolumesFailWithTheirMessage) {
  testkit::TempDir dir;
  for (const HostileCase& c : hostile_cases()) {
    const auto listing = listing_of(dir, c.image());
    ASSERT_FALSE(listing.has_value()) << c.fault;
    EXPECT_EQ(listing.error(), c.message) << c.fault;
  }
}

}  // namespace
}  // namespace qel_game::setup::disc::iso_test
