/*
 * Reads a PNG in two stages. read_header walks the chunks up to the first IDAT and records the
 * size, the format, the palette and the offset where the image data starts. decode begins at that
 * offset, inflates the IDAT data as one stream, a row at a time, and undoes each row's filter
 * using the row before it. Both must be given the same bytes, since the header carries an offset
 * into them. Samples stay packed as the file stores them, and no palette is applied here.
 */
#include "qel_game/launcher/header_animation/png_decoder.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace qel_game::launcher::header_animation::png_decoder {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Images beyond this many bytes of samples are no banner; refusing them keeps
// a hostile header from asking for gigabytes.
constexpr std::uint64_t kMaxImageBytes = std::uint64_t{1} << 30;

// Each byte is widened before its shift; as a plain int, a byte of 128 or more shifted by 24 would
// reach the sign bit. The caller must make sure that four bytes exist at `at`.
std::uint32_t big_endian_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

// `type` and `data` point into the PNG's own bytes, so a chunk is valid only as long as those are.
struct Chunk {
  std::string_view type;
  std::span<const std::uint8_t> data;
  std::size_t next = 0;  // offset of the chunk after it
};

std::expected<Chunk, std::string> chunk_at(std::span<const std::uint8_t> png, std::size_t at) {
  // 12 bytes are the length, type and CRC fields of four bytes each, the least a chunk can take.
  // `at` is compared first so that the subtraction cannot wrap.
  if (png.size() < at || png.size() - at < 12) return std::unexpected(std::string("file ends inside a chunk header"));
  const std::uint32_t length = big_endian_u32(png, at);
  if (length > 0x7FFFFFFFu) return std::unexpected(fmt::format("chunk length {} is too large", length));
  if (png.size() - at - 12 < length) return std::unexpected(std::string("file ends inside a chunk"));
  Chunk chunk;
  chunk.type = std::string_view(reinterpret_cast<const char*>(png.data() + at + 4), 4);
  chunk.data = png.subspan(at + 8, length);
  // The CRC covers the type and the data but not the length, so it is built in two calls, the
  // second continuing the first. An empty chunk's span still points into the file, which matters
  // because zlib's crc32 starts over when it is given a null pointer.
  uLong crc = crc32(0, png.data() + at + 4, 4);
  crc = crc32(crc, chunk.data.data(), static_cast<uInt>(length));
  if (static_cast<std::uint32_t>(crc) != big_endian_u32(png, at + 8 + length))
    return std::unexpected(fmt::format("CRC error in chunk {}", chunk.type));
  // This may be the very end of the file; the next call to chunk_at then reports that the file
  // ends.
  chunk.next = at + 12 + length;
  return chunk;
}

std::uint8_t channels(std::uint8_t colour_type) {
  switch (colour_type) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      // Grey and indexed images have one sample per pixel. read_header has already refused unknown
      // colour types through valid_depth.
      return 1;
  }
}

bool valid_depth(std::uint8_t colour_type, std::uint8_t depth) {
  switch (colour_type) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

// An upper-case first letter marks a chunk that a reader must understand. chunk_at always gives
// four characters, so type[0] exists.
bool is_critical(std::string_view type) { return type[0] >= 'A' && type[0] <= 'Z'; }

// Picks whichever of left, above and corner is nearest to left + above - corner. For 10, 20 and 15
// the estimate is 15 and the corner wins. The order of the comparisons settles ties, left before
// above before corner, and must stay, or rows come out wrong. The estimate can run from -255 to
// 510, hence int.
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = int{a} + b - c;
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes one row's filter: `raw` is the row as stored, `above` the row before
// it unfiltered (zeros for the first row).
bool unfilter(std::uint8_t type, const std::uint8_t* raw, const std::uint8_t* above, std::uint8_t* out,
              std::size_t length, std::size_t bpp) {
  // The casts to a byte make the sums wrap, so 250 + 10 gives 4, as the filters require. Types 1,
  // 3 and 4 read out[x - bpp], which must already be restored, so the loops have to run from left
  // to right.
  switch (type) {
    case 0:
      std::copy_n(raw, length, out);
      return true;
    case 1:
      for (std::size_t x = 0; x < length; ++x)
        out[x] = static_cast<std::uint8_t>(raw[x] + (x >= bpp ? out[x - bpp] : 0));
      return true;
    case 2:
      for (std::size_t x = 0; x < length; ++x) out[x] = static_cast<std::uint8_t>(raw[x] + above[x]);
      return true;
    case 3:
      for (std::size_t x = 0; x < length; ++x) {
        const int left = x >= bpp ? out[x - bpp] : 0;
        // The halving is done in int: 255 and 255 average to 255, where a byte sum would have
        // wrapped first.
        out[x] = static_cast<std::uint8_t>(raw[x] + (left + above[x]) / 2);
      }
      return true;
    case 4:
      for (std::size_t x = 0; x < length; ++x) {
        const std::uint8_t left = x >= bpp ? out[x - bpp] : 0;
        // In the first pixel both left and corner are zero, which makes paeth return the byte
        // above.
        const std::uint8_t corner = x >= bpp ? above[x - bpp] : 0;
        out[x] = static_cast<std::uint8_t>(raw[x] + paeth(left, above[x], corner));
      }
      return true;
    default:
      return false;
  }
}

// The IDAT chunks from the first one on, read one after the other.
class ImageData {
 public:
  ImageData(std::span<const std::uint8_t> png, std::size_t first) : png_(png), next_(first) {}

  // The next IDAT's data; an empty span when the run of IDAT chunks has ended.
  std::expected<std::span<const std::uint8_t>, std::string> next() {
    while (!ended_) {
      auto chunk = chunk_at(png_, next_);
      if (!chunk) return std::unexpected(std::move(chunk.error()));
      if (chunk->type != "IDAT") {
        // Stays set, so later calls return the empty span without reading the file again.
        ended_ = true;
        break;
      }
      next_ = chunk->next;
      // Empty IDAT chunks are skipped, because an empty span tells the caller that the data has
      // ended.
      if (!chunk->data.empty()) return chunk->data;
    }
    return std::span<const std::uint8_t>();
  }

 private:
  std::span<const std::uint8_t> png_;
  std::size_t next_;
  bool ended_ = false;
};

// Owns zlib's inflate state and frees it on every way out of decode. Copies are ruled out because
// two owners would free the same state, and zlib's state also refers back to its own z_stream.
class Inflater {
 public:
  Inflater() { ok_ = inflateInit(&stream_) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  // Zeroed before inflateInit reads it: null allocators select zlib's defaults, and no input is
  // waiting.
  z_stream stream_{};
  bool ok_ = false;
};

}  // namespace

std::expected<PngHeader, std::string> read_header(std::span<const std::uint8_t> png) {
  if (png.size() < kSignature.size() || !std::equal(kSignature.begin(), kSignature.end(), png.begin()))
    return std::unexpected(std::string("not a PNG file (the signature is missing)"));
  auto first = chunk_at(png, kSignature.size());
  if (!first) return std::unexpected(std::move(first.error()));
  // The exact size is what allows the fixed offsets up to 12 to be read below.
  if (first->type != "IHDR" || first->data.size() != 13)
    return std::unexpected(std::string("the first chunk is not a 13-byte IHDR"));

  PngHeader header;
  header.width = big_endian_u32(first->data, 0);
  header.height = big_endian_u32(first->data, 4);
  header.bit_depth = first->data[8];
  header.colour_type = first->data[9];
  header.interlace = first->data[12];
  if (header.width == 0 || header.height == 0 || header.width > 0x7FFFFFFFu || header.height > 0x7FFFFFFFu)
    return std::unexpected(fmt::format("invalid image size {} x {}", header.width, header.height));
  if (!valid_depth(header.colour_type, header.bit_depth))
    return std::unexpected(
        fmt::format("invalid bit depth {} for colour type {}", header.bit_depth, header.colour_type));
  if (first->data[10] != 0 || first->data[11] != 0)
    return std::unexpected(std::string("unknown compression or filter method"));
  if (header.interlace > 1) return std::unexpected(fmt::format("unknown interlace method {}", header.interlace));

  std::size_t at = first->next;
  // Every pass moves on by at least 12 bytes, so a file with neither IDAT nor IEND ends in an
  // error from chunk_at.
  while (true) {
    auto chunk = chunk_at(png, at);
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    if (chunk->type == "IDAT") break;
    if (chunk->type == "IEND") return std::unexpected(std::string("the file has no image data"));
    if (chunk->type == "IHDR") return std::unexpected(std::string("a second IHDR chunk"));
    if (chunk->type == "PLTE") {
      if (header.palette) return std::unexpected(std::string("a second PLTE chunk"));
      // The bytes are kept as they are, even when there are none; whether they form whole colours
      // is for the caller to judge.
      header.palette.emplace(chunk->data.begin(), chunk->data.end());
    } else if (chunk->type == "tRNS") {
      header.transparency = true;
    } else if (is_critical(chunk->type)) {
      // Other chunks whose type does not start with an upper-case letter are passed over.
      return std::unexpected(fmt::format("unknown critical chunk {}", chunk->type));
    }
    at = chunk->next;
  }
  // Points at the IDAT chunk's length field, not its data, because ImageData reads the chunk again
  // from there.
  header.image_data = at;
  return header;
}

std::uint64_t row_bytes(const PngHeader& header) {
  // Rounds up to whole bytes: five pixels of 4 bits are 20 bits, and 27 / 8 gives 3 bytes.
  return (std::uint64_t{header.width} * channels(header.colour_type) * header.bit_depth + 7) / 8;
}

std::expected<std::vector<std::uint8_t>, std::string> decode(std::span<const std::uint8_t> png,
                                                             const PngHeader& header) {
  if (header.interlace != 0) return std::unexpected(std::string("interlaced images are not supported"));
  const std::uint64_t stride = row_bytes(header);
  if (stride * header.height > kMaxImageBytes)
    return std::unexpected(fmt::format("an image of {} x {} is too large", header.width, header.height));
  const std::size_t length = static_cast<std::size_t>(stride);
  // Filters look back by whole bytes. A 4-bit indexed pixel would give 0 here and is raised to 1,
  // while four channels of 16 bits give 8.
  const std::size_t bpp = std::max<std::size_t>(1, std::size_t{channels(header.colour_type)} * header.bit_depth / 8);

  Inflater inflater;
  if (!inflater.ok()) return std::unexpected(std::string("the decompressor cannot start"));
  z_stream& z = inflater.stream();
  ImageData data(png, header.image_data);

  std::vector<std::uint8_t> out(length * header.height);
  // The extra byte in front holds the row's filter type.
  std::vector<std::uint8_t> raw(length + 1);
  const std::vector<std::uint8_t> zeros(length);
  bool stream_ended = false;
  for (std::uint32_t y = 0; y < header.height; ++y) {
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(raw.size());
    // Input and rows need not line up. One IDAT piece may fill many rows, with the unread rest
    // waiting in `z`, and one row may take several pieces.
    while (z.avail_out > 0) {
      // Tested only while the row still lacks bytes, so a stream that ends exactly with the last
      // row is accepted.
      if (stream_ended) return std::unexpected(fmt::format("the image data ends in row {}", y));
      if (z.avail_in == 0) {
        auto piece = data.next();
        if (!piece) return std::unexpected(std::move(piece.error()));
        if (piece->empty()) return std::unexpected(fmt::format("the image data ends in row {}", y));
        // zlib's input pointer is not const by default, but inflate only reads through it.
        z.next_in = const_cast<Bytef*>(piece->data());
        z.avail_in = static_cast<uInt>(piece->size());
      }
      const int status = inflate(&z, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        // Z_BUF_ERROR, let through below, only means that no progress was possible with the
        // present buffers; the loop then fetches more input.
        stream_ended = true;
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        return std::unexpected(fmt::format("corrupt image data: {}", z.msg != nullptr ? z.msg : "inflate failed"));
      }
    }
    std::uint8_t* row = out.data() + std::size_t{y} * length;
    // The row above is taken from `out`, where it is already unfiltered, so rows must be handled
    // from the top down.
    const std::uint8_t* above = y > 0 ? row - length : zeros.data();
    if (!unfilter(raw[0], raw.data() + 1, above, row, length, bpp))
      return std::unexpected(fmt::format("unknown filter type {} in row {}", raw[0], y));
  }
  return out;
}

}  // namespace qel_game::launcher::header_animation::png_decoder
