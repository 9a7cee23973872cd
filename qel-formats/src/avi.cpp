/*
 * Splits an AVI file held in memory into header values, audio bytes and video chunks, then decodes
 * the block-coded 15-bit video on demand. AviPlayer::open walks the chunks in file order, because
 * an strf is read according to the strh before it, and refuses codecs and picture sizes it does
 * not support. decode_frame brings one shared RGBA picture to the requested frame by running apply
 * over the chunks in order; a chunk may leave blocks as they were, so a frame depends on those
 * before it.
 */
#include "qel_formats/avi.hpp"

#include <algorithm>
#include <cstring>

#include "qel_core/utf8.hpp"
#include "qel_formats/bytes.hpp"

namespace qel_formats::avi {

namespace {

using bytes::Bytes;

// Every read is inside a range the chunk walk has checked.
std::uint16_t u16_at(Bytes b, std::uint64_t at) { return bytes::load_u16(b, static_cast<std::size_t>(at)); }
std::uint32_t u32_at(Bytes b, std::uint64_t at) { return bytes::load_u32(b, static_cast<std::size_t>(at)); }
bool id_is(Bytes b, std::uint64_t at, const char (&id)[5]) { return std::memcmp(b.data() + at, id, 4) == 0; }

// Works on the four packed characters in place, so "cram" matches "CRAM". A lower-case letter is
// at least 0x61, so taking 0x20 away never borrows from the next byte.
std::uint32_t upper_ascii(std::uint32_t code) {
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t c = code >> shift & 0xff;
    if (c >= 'a' && c <= 'z') code -= 0x20u << shift;
  }
  return code;
}
// The first character goes into the lowest byte, so the result compares directly with a tag read
// by u32_at.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return static_cast<std::uint32_t>(s[0]) | static_cast<std::uint32_t>(s[1]) << 8 |
         static_cast<std::uint32_t>(s[2]) << 16 | static_cast<std::uint32_t>(s[3]) << 24;
}

// A 15-bit colour as the picture stores it.
std::array<std::uint8_t, 4> rgba(unsigned v) {
  // Widens 5 bits to 8 by repeating the top bits at the bottom: 0 stays 0, 16 becomes 132, 31
  // becomes 255. The mask also drops bit 15, which apply uses as a flag.
  auto c = [](unsigned x) { return static_cast<std::uint8_t>((x & 31) << 3 | (x & 31) >> 2); };
  return {c(v >> 10), c(v >> 5), c(v), 255};
}

}  // namespace

std::string AviError::to_string() const {
  switch (kind) {
    case Kind::NotRiff:
      return "Not a RIFF file";
    case Kind::NotAvi:
      return "Not an AVI file";
    case Kind::NoVideoStream:
      return "No video stream found";
    case Kind::UnsupportedCodec:
      return "Unsupported codec: " + codec;
    case Kind::PictureTooLarge:
      return fmt::format("Picture too large: {}x{} (at most {}x{})", width, height, kMaxDimension, kMaxDimension);
  }
  return {};
}

std::string tag_str(std::span<const std::uint8_t, 4> bytes) {
  const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Valid UTF-8 is exactly what lossy decoding leaves unchanged.
  return qel_core::utf8_lossy(text) == text ? text : "????";
}

std::expected<AviPlayer, AviError> AviPlayer::open(std::span<const std::uint8_t> file) {
  // The size test comes first because both tag comparisons read within the first 12 bytes.
  if (file.size() < 12 || !id_is(file, 0, "RIFF")) return std::unexpected(AviError{AviError::Kind::NotRiff});
  if (!id_is(file, 8, "AVI ")) return std::unexpected(AviError{AviError::Kind::NotAvi});

  AviPlayer film;
  bool video = false;
  std::uint32_t codec = 0;
  std::optional<std::uint32_t> stream_type;  // of the last strh, for the strf after it
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint32_t main_frames = 0;

  // The ranges still to walk; nested lists push their parent's continuation
  // first, so hostile nesting cannot exhaust the call stack.
  struct Range {
    std::uint64_t p;
    std::uint64_t end;
  };
  std::vector<Range> todo{{12, file.size()}};
  while (!todo.empty()) {
    // Copied rather than referenced, since pop_back destroys the entry.
    auto [p, end] = todo.back();
    todo.pop_back();
    while (p + 8 <= end) {
      const std::uint32_t size = u32_at(file, p + 4);
      // In 64 bits, so a size near 4 GiB cannot wrap round.
      const std::uint64_t next = p + 8 + size;
      const bool fits = next <= end;
      // Chunks start at even offsets: a 5-byte body at 20 ends at 25, and the next chunk starts at
      // 26.
      const std::uint64_t after = next + (next & 1);
      const std::uint64_t body = p + 8;
      if (id_is(file, p, "LIST")) {
        if (p + 12 > end) break;
        if (id_is(file, p + 8, "hdrl") || id_is(file, p + 8, "strl") || id_is(file, p + 8, "movi")) {
          // The list's contents are pushed last and so walked first, which keeps file order. They
          // are cut at the parent's end, so a truncated list still yields its complete chunks.
          todo.push_back({after, end});
          todo.push_back({p + 12, std::min(end, next)});
          break;
        }
      } else if (id_is(file, p, "avih")) {
        if (size >= 40 && fits) {
          const std::uint32_t us = u32_at(file, body);
          // Microseconds per frame: 40000 gives 25 fps. A video strh with a nonzero scale replaces
          // this with its own rate when it comes later.
          if (us != 0) film.fps_ = 1000000.0f / static_cast<float>(us);
          main_frames = u32_at(file, body + 16);
          width = u32_at(file, body + 32);
          height = u32_at(file, body + 36);
        }
      } else if (id_is(file, p, "strh")) {
        if (size >= 28 && fits) {
          stream_type = u32_at(file, body);
          if (*stream_type == fourcc("vids")) {
            video = true;
            codec = u32_at(file, body + 4);
            const std::uint32_t scale = u32_at(file, body + 20);
            if (scale != 0) film.fps_ = static_cast<float>(u32_at(file, body + 24)) / static_cast<float>(scale);
          }
        }
      } else if (id_is(file, p, "strf")) {
        if (size >= 16 && fits && stream_type) {
          if (*stream_type == fourcc("auds")) {
            film.audio_format_ = u16_at(file, body);
            film.channels_ = u16_at(file, body + 2);
            film.sample_rate_ = u32_at(file, body + 4);
            film.bits_ = u16_at(file, body + 14);
            fmt::print(stderr, "AVI audio strf: {}Hz {}ch {}bit\n", film.sample_rate_, film.channels_, film.bits_);
          } else if (*stream_type == fourcc("vids") && size >= 40) {
            width = u32_at(file, body + 4);
            // Widened before the sign is dropped, as the lowest 32-bit value has no 32-bit
            // positive counterpart. A stored -240 gives 240.
            const std::int64_t h = static_cast<std::int32_t>(u32_at(file, body + 8));
            height = static_cast<std::uint64_t>(h < 0 ? -h : h);
            const std::uint32_t compression = u32_at(file, body + 16);
            // Zero names no codec, so the one from the strh stays.
            if (compression != 0) codec = compression;
          }
        }
      } else if (fits) {
        if (file[p + 2] == 'w' && file[p + 3] == 'b') {
          film.audio_.insert(film.audio_.end(), file.begin() + static_cast<std::ptrdiff_t>(body),
                          file.begin() + static_cast<std::ptrdiff_t>(next));
        } else if (file[p + 2] == 'd' && file[p + 3] == 'c') {
          // An empty chunk is kept as a frame too, so frame numbers stay in step with the file;
          // apply changes nothing for it.
          film.frames_.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(body),
                                 file.begin() + static_cast<std::ptrdiff_t>(next));
        }
      }
      p = after;
    }
  }

  if (!video) return std::unexpected(AviError{AviError::Kind::NoVideoStream});
  const std::uint32_t upper = upper_ascii(codec);
  // A codec of 0, where neither header names one, is accepted.
  if (codec != 0 && upper != fourcc("MSVC") && upper != fourcc("WHAM") && upper != fourcc("CRAM")) {
    std::array<std::uint8_t, 4> code{};
    for (int i = 0; i < 4; ++i) code[i] = static_cast<std::uint8_t>(codec >> (8 * i));
    return std::unexpected(AviError{AviError::Kind::UnsupportedCodec, tag_str(code)});
  }
  // Compared as 64-bit values before they are narrowed and used to size the picture.
  if (width > kMaxDimension || height > kMaxDimension) {
    return std::unexpected(AviError{AviError::Kind::PictureTooLarge, {}, width, height});
  }
  film.width_ = static_cast<std::uint32_t>(width);
  film.height_ = static_cast<std::uint32_t>(height);
  // A nonzero count from the main header wins over the number of chunks found; decode_frame checks
  // against the chunks.
  film.frame_count_ = main_frames != 0 ? main_frames : static_cast<std::uint32_t>(film.frames_.size());
  film.picture_.assign(std::size_t{film.width_} * film.height_ * 4, 0);
  return film;
}

// After frame 5, a request for 8 applies 6, 7 and 8, while a request for 3 clears the picture and
// replays 0 to 3. A number past the last chunk returns the picture unchanged. The span views the
// shared picture, so a later call can change what it shows.
std::span<const std::uint8_t> AviPlayer::decode_frame(std::size_t n) {
  if (n >= frames_.size() || last_decoded_ == n) return picture_;
  std::size_t from = 0;
  if (last_decoded_ && n < *last_decoded_) {
    std::fill(picture_.begin(), picture_.end(), 0);
  } else if (last_decoded_) {
    from = *last_decoded_ + 1;
  }
  for (std::size_t k = from; k <= n; ++k) apply(frames_[k]);
  last_decoded_ = n;
  return picture_;
}

void AviPlayer::apply(std::span<const std::uint8_t> data) {
  // Only whole 4x4 blocks are coded: at width 10 there are two per row, and the last two columns
  // stay zero.
  const std::size_t blocks_wide = width_ / 4;
  const std::size_t blocks_high = height_ / 4;
  const std::size_t total = blocks_wide * blocks_high;
  const std::size_t stride = std::size_t{width_} * 4;
  std::size_t at = 0;
  std::size_t skip = 0;
  for (std::size_t block = 0; block < total; ++block) {
    if (skip > 0) {
      --skip;
      continue;
    }
    // Data that ends early leaves the remaining blocks as the previous frame had them.
    if (at + 2 > data.size()) return;
    const unsigned a = data[at];
    const unsigned b = data[at + 1];
    const unsigned code = b << 8 | a;
    // The block's bottom-left pixel; pixel rows go up from there.
    const std::size_t bottom_row = height_ - 1 - (block / blocks_wide) * 4;
    std::uint8_t* const origin = picture_.data() + bottom_row * stride + (block % blocks_wide) * 16;
    auto put = [&](unsigned i, const std::array<std::uint8_t, 4>& c) {
      // Pixel `i` counts from the bottom left, so 5 is one row up and one pixel right.
      std::memcpy(origin - (i / 4) * stride + (i % 4) * 4, c.data(), 4);
    };
    // Must be tested before the single-colour case, whose range includes these codes.
    if ((b & 0xfc) == 0x84) {
      at += 2;
      // The count includes this block: 0x8403 skips this one and two more. A count of 0 acts as 1.
      skip = std::max(code - 0x8400u, 1u) - 1;
    } else if (b >= 0x80) {
      at += 2;
      const auto c = rgba(code & 0x7fff);
      for (unsigned i = 0; i < 16; ++i) put(i, c);
    } else {
      if (at + 4 > data.size()) return;
      // The top bit of the first colour selects eight colours over two. The sizes are the 2-byte
      // code plus 2 bytes per colour: 2 + 16 = 18 or 2 + 4 = 6.
      const bool eight = (data[at + 3] & 0x80) != 0;
      const std::size_t need = eight ? 18 : 6;
      if (at + need > data.size()) return;
      std::array<std::array<std::uint8_t, 4>, 8> colours;
      const std::size_t count = eight ? 8 : 2;
      for (std::size_t k = 0; k < count; ++k) colours[k] = rgba(u16_at(data, at + 2 + 2 * k));
      at += need;
      for (unsigned i = 0; i < 16; ++i) {
        // With eight colours each 2x2 quarter has its own pair: pixel 13 is in row 3, column 1, so
        // it uses pair 2, colours 4 and 5.
        const unsigned pair = eight ? ((i / 4) & 2) + ((i % 4) >> 1) : 0;
        // A set bit picks the first colour of the pair, a clear bit the second.
        const unsigned pick = (code >> i & 1) != 0 ? 0 : 1;
        put(i, colours[pair * 2 + pick]);
      }
    }
  }
}

}  // namespace qel_formats::avi
