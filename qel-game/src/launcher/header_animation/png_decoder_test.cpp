/*
 * Builds small PNG files in memory and runs them through read_header and then decode, which needs
 * the header from the first step. Good files must give back the exact sample rows; damaged ones
 * must give an exact error text or its opening words. Some tests alter a copy of a valid header
 * instead of the file, because decode works from the header it is handed.
 */
#include "qel_game/launcher/header_animation/png_decoder.hpp"

#include <gtest/gtest.h>

#include "testkit/png_writer.hpp"

namespace qel_game::launcher::header_animation::png_decoder::png_decoder_test {

namespace {

using Bytes = std::vector<std::uint8_t>;
using testkit::PngWriter;

// A 7 x 5 indexed image whose bytes differ from row to row and column to column.
Bytes sample_rows() {
  Bytes rows;
  // Row after row, 35 bytes in all. The last one, x 6 and y 4, is 222 + 44 + 24 = 290, which the
  // modulus brings down to 39.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) rows.push_back(static_cast<std::uint8_t>((x * 37 + y * 11 + x * y) % 251));
  return rows;
}

// The pixels are the same 35 bytes whatever size is passed, so they match the default 7 x 5. The
// palette's 768 bytes make 256 colours of three bytes.
PngWriter indexed(std::uint32_t width = 7, std::uint32_t height = 5) {
  return std::move(PngWriter(width, height).palette(Bytes(768, 1)).pixels(sample_rows()));
}

}  // namespace

TEST(PngDecoder, EveryFilterGivesBackTheStoredRows) {
  for (std::uint8_t filter = 0; filter <= 4; ++filter) {
    // In three pieces the compressed stream runs across chunk borders, so decode has to join the
    // pieces before unpacking.
    for (std::size_t pieces : {1u, 3u}) {
      const Bytes png = indexed().filter(filter).idat_chunks(pieces).bytes();
      auto header = read_header(png);
      ASSERT_TRUE(header) << header.error();
      EXPECT_EQ(header->width, 7u);
      EXPECT_EQ(header->height, 5u);
      EXPECT_EQ(header->colour_type, kIndexedColour);
      EXPECT_EQ(row_bytes(*header), 7u);
      auto rows = decode(png, *header);
      ASSERT_TRUE(rows) << rows.error();
      EXPECT_EQ(*rows, sample_rows()) << "filter " << int{filter};
    }
  }
}

TEST(PngDecoder, TheHeaderKeepsThePaletteAndTellsOfTransparency) {
  // Five bytes are no whole number of three-byte colours, yet read_header must return them
  // unchanged.
  const Bytes png = indexed().palette({1, 2, 3, 4, 5}).transparency({0}).bytes();
  auto header = read_header(png);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->palette, (Bytes{1, 2, 3, 4, 5}));
  EXPECT_TRUE(header->transparency);
  // Two RGB pixels of three bytes each make the 6-byte row expected below, and two rows take the
  // 12 bytes given.
  auto plain = read_header(PngWriter(2, 2, 8, PngWriter::RGB).pixels(Bytes(12)).bytes());
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->palette);
  EXPECT_FALSE(plain->transparency);
  EXPECT_EQ(row_bytes(*plain), 6u);
}

TEST(PngDecoder, BrokenFilesAreRefusedWithTheirFault) {
  const Bytes good = indexed().bytes();
  Bytes bad_crc = good;
  // Offset 29 lies past the 8-byte signature, the chunk's 4-byte length and 4-byte type, and its
  // 13 data bytes.
  bad_crc[8 + 8 + 13] ^= 1;  // IHDR's CRC
  Bytes no_signature = good;
  no_signature[1] = 'Q';
  Bytes cut = good;
  // The signature and IHDR take 33 bytes, so 7 of the next chunk header's 8 bytes remain.
  cut.resize(40);
  const Bytes no_ihdr = [] {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const Bytes chunk = testkit::png_chunk("IEND", {});
    out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
  }();
  struct Case {
    const char* name;
    Bytes png;
    std::string error;
  };
  const Case cases[] = {
      {"signature", no_signature, "not a PNG file (the signature is missing)"},
      {"crc", bad_crc, "CRC error in chunk IHDR"},
      {"no header", no_ihdr, "the first chunk is not a 13-byte IHDR"},
      {"depth", PngWriter(2, 2, 16, PngWriter::INDEXED).bytes(), "invalid bit depth 16 for colour type 3"},
      {"cut", cut, "file ends inside a chunk header"},
      {"critical chunk", [&] {
         // The capital first letter of ABCD marks the chunk as critical, so a reader that does not
         // know it may not skip it.
         Bytes out(good.begin(), good.begin() + 33);  // signature and IHDR
         for (const Bytes& chunk : {testkit::png_chunk("ABCD", {}), testkit::png_chunk("IEND", {})})
           out.insert(out.end(), chunk.begin(), chunk.end());
         return out;
       }(),
       "unknown critical chunk ABCD"},
  };
  for (const Case& c : cases) {
    auto header = read_header(c.png);
    ASSERT_FALSE(header) << c.name;
    EXPECT_EQ(header.error(), c.error) << c.name;
  }
}

TEST(PngDecoder, ImageDataThatCannotBeUnpackedIsRefused) {
  // Rows of filter type 9, then too few rows, then a stream that is no zlib.
  const Bytes good = indexed().bytes();
  auto header = read_header(good);
  ASSERT_TRUE(header);

  PngHeader taller = *header;
  // The data holds rows 0 to 4, so the sixth row, number 5, is the one reported.
  taller.height = 6;
  auto short_data = decode(good, taller);
  ASSERT_FALSE(short_data);
  EXPECT_EQ(short_data.error(), "the image data ends in row 5");

  // The header of the good file fits here too: filter types sit inside the compressed data, after
  // everything the header records.
  auto filtered = decode(indexed().filter(9).bytes(), *header);
  ASSERT_FALSE(filtered);
  EXPECT_EQ(filtered.error(), "unknown filter type 9 in row 0");

  Bytes not_zlib(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(header->image_data));
  // The first two bytes are a valid zlib header; the 0xFF after them announces a reserved block
  // type, so unpacking fails there.
  for (const Bytes& chunk : {testkit::png_chunk("IDAT", Bytes{0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF}),
                             testkit::png_chunk("IEND", {})})
    not_zlib.insert(not_zlib.end(), chunk.begin(), chunk.end());
  auto corrupt = decode(not_zlib, *header);
  ASSERT_FALSE(corrupt);
  EXPECT_TRUE(corrupt.error().starts_with("corrupt image data: ")) << corrupt.error();

  Bytes garbage = good;
  garbage[header->image_data + 8] ^= 0xFF;  // the zlib header
  // Its CRC no longer matches: the chunk is refused before it is inflated.
  auto refused = decode(garbage, *header);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "CRC error in chunk IDAT");

  PngHeader interlaced = *header;
  interlaced.interlace = 1;
  auto adam7 = decode(good, interlaced);
  ASSERT_FALSE(adam7);
  EXPECT_EQ(adam7.error(), "interlaced images are not supported");
}

}  // namespace qel_game::launcher::header_animation::png_decoder::png_decoder_test
