/*
 * Walks the chunks of a WAVE file from header to header, checking sizes and format, and notes
 * where the audio lies. The whole container is checked before the position returns to the audio,
 * so a bad chunk after the data also fails the file. Every failure goes out as text through one
 * small lambda.
 */
#include "qel_render/music/wav.hpp"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "qel_formats/bytes.hpp"

namespace qel_render::music::wav {

using qel_formats::bytes::load_u16;
using qel_formats::bytes::load_u32;

std::string io_error(std::string_view error) { return fmt::format("Cannot read PCM WAVE stream: {}", error); }

// Makes the same checks with the same messages as check_wave in track_check.cpp; a rule changed in
// only one of them would let the check and the opening disagree about a file.
std::expected<std::uint64_t, std::string> read_header(TrackFile& file) {
  auto fail = [](std::string text) { return std::unexpected(std::move(text)); };
  auto length = file.length();
  if (!length) return fail(io_error(length.error()));
  // length() has put the position back at the start, so these are the file's first 12 bytes.
  std::array<std::uint8_t, 12> head;
  if (auto r = file.read_exact(head); !r) return fail(io_error(r.error()));
  if (std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WAVE", 4) != 0) {
    return fail("Expected a RIFF WAVE CD-audio file");
  }
  const std::uint64_t riff_size = load_u32(head.data() + 4);
  // The sum is made in 64 bits, so a size near 4 GiB cannot wrap and slip past the length test.
  const std::uint64_t riff_end = riff_size + 8;
  if (riff_size < 4 || *length < riff_end) return fail("Truncated RIFF WAVE container");
  if (riff_size == 4) return fail("WAVE file has no PCM format chunk");

  bool format_seen = false;
  bool data_seen = false;
  std::uint64_t data_offset = 0;
  std::uint64_t data_size = 0;
  std::uint64_t offset = 12;
  for (;;) {
    if (offset > riff_size) return fail("Truncated WAVE chunk header");
    std::array<std::uint8_t, 8> header;
    if (auto r = file.read_exact(header); !r) return fail(io_error(r.error()));
    const std::uint64_t size = load_u32(header.data() + 4);
    // The remainder adds the pad byte of an odd chunk: 5 bytes at offset 36 give 36 + 8 + 5 + 1 =
    // 50, and a data chunk there has its audio at 58.
    const std::uint64_t next = offset + 8 + size + size % 2;
    if (next > riff_end) return fail("Truncated WAVE chunk payload or padding");
    if (std::memcmp(header.data(), "data", 4) == 0) {
      if (data_seen || size == 0 || size % 4 != 0) return fail("Empty, duplicate, or incomplete stereo WAVE data");
      data_seen = true;
      // Only noted here, since the walk goes on to the container's end and a format chunk may
      // still follow.
      data_offset = offset + 8;
      data_size = size;
    } else if (std::memcmp(header.data(), "fmt ", 4) == 0) {
      if (size < 16 || format_seen) return fail("Short or duplicate PCM WAVE format fields");
      format_seen = true;
      std::array<std::uint8_t, 16> f;
      if (auto r = file.read_exact(f); !r) return fail(io_error(r.error()));
      const std::uint16_t tag = load_u16(&f[0]);
      const std::uint16_t channels = load_u16(&f[2]);
      const std::uint32_t rate = load_u32(&f[4]);
      const std::uint32_t byte_rate = load_u32(&f[8]);
      const std::uint16_t block_align = load_u16(&f[12]);
      const std::uint16_t bits = load_u16(&f[14]);
      if (tag != 1 || channels != 2 || rate != 44100 || byte_rate != 176400 || block_align != 4 || bits != 16) {
        return fail(fmt::format(
            "Unsupported WAVE format: encoding {}, {} Hz, {} channels, {} bits (expected PCM 44100 Hz stereo 16-bit)",
            tag, rate, channels, bits));
      }
    }
    // Skips whatever is left of the chunk, including format fields beyond the first 16 bytes.
    if (auto r = file.seek(next); !r) return fail(io_error(r.error()));
    if (next >= riff_end) break;
    offset = next;
  }
  if (!format_seen) return fail("WAVE file has no PCM format chunk");
  if (!data_seen) return fail("WAVE file has no audio data chunk");
  if (auto r = file.seek(data_offset); !r) return fail(io_error(r.error()));
  return data_size;
}

}  // namespace qel_render::music::wav
