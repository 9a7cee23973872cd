// Proves that a soundtrack file can be opened the way the music decoder opens
// it: an Ogg Vorbis stream or a RIFF WAVE file in the CD's own format.
#include <vorbis/vorbisfile.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "qel_render/music/inventory.hpp"

namespace qel_render::music::inventory {

namespace {

// Both formats are held to these two values: check_wave compares its format fields with them and
// check_ogg the stream's info.
constexpr std::uint32_t kRate = 44100;
constexpr std::uint16_t kChannels = 2;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Some stdio failures leave errno at 0, which would read as success, so EIO stands in. Callers
// that set errno to 0 before the call keep an older error from being reported here.
std::string errno_text() { return std::error_code(errno != 0 ? errno : EIO, std::generic_category()).message(); }

// Assembles little-endian bytes whatever the host's order: 44 AC 00 00 gives 0xAC44, which is
// 44100.
std::uint32_t u32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Reads exactly `n` bytes at the current position.
bool read_exact(std::FILE* file, unsigned char* out, std::size_t n, std::string& error) {
  errno = 0;
  if (std::fread(out, 1, n, file) == n) return true;
  // A short count without a stream error means the file ended, and errno says nothing about that,
  // so a fixed text is used.
  error =
      "Cannot read PCM WAVE stream: " + (std::ferror(file) ? errno_text() : std::string("failed to fill whole buffer"));
  return false;
}

bool seek(std::FILE* file, std::uint64_t offset, std::string& error) {
  errno = 0;
  // The cast to long loses nothing: callers pass 0 or a chunk end already checked against the
  // length that ftell gave as a long.
  if (std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0) return true;
  error = "Cannot read PCM WAVE stream: " + errno_text();
  return false;
}

// The WAVE structure; the problem without the file's name, or nothing.
std::optional<std::string> check_wave(std::FILE* file) {
  std::string error;
  if (std::fseek(file, 0, SEEK_END) != 0) return "Cannot read PCM WAVE stream: " + errno_text();
  const long end = std::ftell(file);
  // When ftell fails, seek is not run and `error` stays empty, so errno supplies the text; a
  // failed seek has filled `error` itself.
  if (end < 0 || !seek(file, 0, error)) return error.empty() ? "Cannot read PCM WAVE stream: " + errno_text() : error;
  const auto length = static_cast<std::uint64_t>(end);

  // One buffer serves the 12-byte file header, each 8-byte chunk header and the 16 format fields,
  // so a chunk's size and end are taken out before the format read overwrites it.
  std::array<unsigned char, 16> buf{};
  if (!read_exact(file, buf.data(), 12, error)) return error;
  if (std::memcmp(buf.data(), "RIFF", 4) != 0 || std::memcmp(buf.data() + 8, "WAVE", 4) != 0)
    return "Expected a RIFF WAVE CD-audio file";
  // Held in 64 bits so that riff + 8 cannot wrap for sizes near 4 GiB.
  const std::uint64_t riff = u32(buf.data() + 4);
  // The RIFF size leaves out its own 8-byte header but counts the 4 bytes "WAVE", hence the
  // minimum of 4. Bytes after riff + 8 are tolerated.
  if (riff < 4 || length < riff + 8) return "Truncated RIFF WAVE container";
  if (riff == 4) return "WAVE file has no PCM format chunk";

  bool have_format = false;
  bool have_data = false;
  std::uint64_t offset = 12;
  for (;;) {
    // A chunk header takes 8 bytes and the container ends at riff + 8, so the last place one can
    // start is riff.
    if (offset > riff) return "Truncated WAVE chunk header";
    if (!read_exact(file, buf.data(), 8, error)) return error;
    const std::uint32_t size = u32(buf.data() + 4);
    // Odd payloads are followed by a pad byte that the size leaves out. With riff 176436, a
    // 16-byte format chunk at 12 ends at 36, and a data chunk of 176400 bytes there ends at
    // 176444, which is riff + 8 and ends the loop.
    const std::uint64_t next = offset + 8 + size + (size & 1);
    if (next > riff + 8) return "Truncated WAVE chunk payload or padding";
    if (std::memcmp(buf.data(), "data", 4) == 0) {
      // One stereo 16-bit sample pair takes 4 bytes, so another multiple would end in the middle
      // of a pair.
      if (have_data || size == 0 || size % 4 != 0) return "Empty, duplicate, or incomplete stereo WAVE data";
      have_data = true;
    } else if (std::memcmp(buf.data(), "fmt ", 4) == 0) {
      // Longer format chunks pass: 16 bytes are read and the seek to `next` skips the rest.
      if (size < 16 || have_format) return "Short or duplicate PCM WAVE format fields";
      if (!read_exact(file, buf.data(), 16, error)) return error;
      const std::uint16_t tag = u16(buf.data());
      const std::uint16_t channels = u16(buf.data() + 2);
      const std::uint32_t rate = u32(buf.data() + 4);
      const std::uint32_t byte_rate = u32(buf.data() + 8);
      const std::uint16_t align = u16(buf.data() + 12);
      const std::uint16_t bits = u16(buf.data() + 14);
      if (tag != 1 || channels != kChannels || rate != kRate || byte_rate != kRate * 4 || align != 4 || bits != 16)
        return "Unsupported WAVE format: encoding " + std::to_string(tag) + ", " + std::to_string(rate) + " Hz, " +
               std::to_string(channels) + " channels, " + std::to_string(bits) +
               " bits (expected PCM 44100 Hz stereo 16-bit)";
      have_format = true;
    }
    // The position is absolute, so it does not matter how much of the chunk was read; audio data
    // and unknown chunks are passed over unread.
    if (!seek(file, next, error)) return error;
    if (next >= riff + 8) break;
    offset = next;
  }
  // Tested after the walk because the two chunks may come in either order.
  if (!have_format) return "WAVE file has no PCM format chunk";
  if (!have_data) return "WAVE file has no audio data chunk";
  return std::nullopt;
}

std::string vorbis_error(int code) {
  switch (code) {
    case OV_EREAD:
      return "read error";
    case OV_ENOTVORBIS:
      return "not a Vorbis stream";
    case OV_EVERSION:
      return "Vorbis version mismatch";
    case OV_EBADHEADER:
      return "invalid Vorbis bitstream header";
    case OV_EFAULT:
      return "internal decoder fault";
    default:
      return "decoder error " + std::to_string(code);
  }
}

std::optional<std::string> check_ogg(const Path& path) {
  OggVorbis_File vf;
  if (const int rc = ov_fopen(path.c_str(), &vf); rc != 0)
    return "Failed to parse " + path.native() + ": " + vorbis_error(rc);
  // The index -1 asks for the current logical bitstream. The result points into `vf`, so rate and
  // channels are copied out before ov_clear frees it.
  const vorbis_info* info = ov_info(&vf, -1);
  const long rate = info ? info->rate : 0;
  const int channels = info ? info->channels : 0;
  ov_clear(&vf);
  if (rate != static_cast<long>(kRate) || channels != kChannels)
    return "Unsupported CD-audio format in " + path.native() + ": " + std::to_string(rate) + " Hz, " +
           std::to_string(channels) + " channels (expected 44100 Hz stereo)";
  return std::nullopt;
}

}  // namespace

// The first four bytes choose the check, not the file's extension. Returns nothing when the file
// passes, otherwise a message with its path: check_ogg puts the path in itself, while check_wave's
// text gets it here.
std::optional<std::string> check_track_file(const Path& file) {
  errno = 0;
  File handle(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!handle) return "Failed to open " + file.native() + ": " + errno_text();
  std::array<unsigned char, 4> magic{};
  errno = 0;
  if (std::fread(magic.data(), 1, magic.size(), handle.get()) != magic.size())
    return "Failed to read " + file.native() + ": " +
           (std::ferror(handle.get()) ? errno_text() : std::string("failed to fill whole buffer"));
  if (std::fseek(handle.get(), 0, SEEK_SET) != 0) return "Failed to seek " + file.native() + ": " + errno_text();
  if (std::memcmp(magic.data(), "OggS", 4) == 0) {
    // check_ogg opens the file again by its path, so this handle is closed first.
    handle.reset();
    return check_ogg(file);
  }
  if (std::memcmp(magic.data(), "RIFF", 4) == 0) {
    if (auto problem = check_wave(handle.get())) return "Failed to parse " + file.native() + ": " + *problem;
    return std::nullopt;
  }
  return "Unrecognized CD-audio header in " + file.native();
}

}  // namespace qel_render::music::inventory
