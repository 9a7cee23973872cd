/*
 * Opens a soundtrack file and hands out its audio as 16-bit samples, whichever of two containers
 * holds it. open_decoder() picks the branch from the first four bytes, checks the format and
 * stores an OggStream or a WavStream in Impl. read() then branches on that variant, fetches a
 * block of bytes and turns it into samples in a last step both kinds share. Reading only moves
 * forward, so playing a track again means opening it again.
 */
#include "qel_render/music/decoder.hpp"

#include <vorbis/vorbisfile.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <variant>

#include <fmt/format.h>

#include "qel_render/music/track_file.hpp"
#include "qel_render/music/wav.hpp"

namespace qel_render::music {

namespace {

// A multiple of 4, so a full read ends on a whole stereo frame: 16384 / 4 = 4096 frames, about 93
// ms at 44100 Hz.
constexpr std::size_t kWavChunkBytes = 16384;
// Room for the largest Vorbis packet: 4096 stereo frames of 16-bit samples.
constexpr std::size_t kOggChunkBytes = 4096 * 2 * 2;

// read() steps over OV_HOLE itself, so that text cannot come from there. A code without a case of
// its own keeps its number in the message.
std::string vorbis_error_text(int code) {
  switch (code) {
    case OV_EREAD:
      return "read error";
    case OV_ENOTVORBIS:
      return "not Vorbis data";
    case OV_EVERSION:
      return "unsupported Vorbis version";
    case OV_EBADHEADER:
      return "invalid Vorbis header";
    case OV_EFAULT:
      return "internal decoder fault";
    case OV_EINVAL:
      return "invalid argument";
    case OV_EIMPL:
      return "unsupported Vorbis feature";
    case OV_EBADLINK:
      return "invalid stream section";
    case OV_HOLE:
      return "interruption in the data";
    default:
      return fmt::format("Vorbis error {}", code);
  }
}

// The Ogg reader's view of the file: reads only, no seeking, so opening reads
// the three headers and nothing more.
struct OggSource {
  TrackFile file;
  std::string read_error;  // the system's text of the last failed read
};

// The library takes 0 for the end of the file unless errno is set, so a failed read must set it,
// or a disk error would pass for a track that ended early. The text is kept aside because the
// library reports just OV_EREAD.
std::size_t ogg_read(void* into, std::size_t size, std::size_t count, void* source) {
  auto* s = static_cast<OggSource*>(source);
  auto n = s->file.read_some(std::span(static_cast<std::uint8_t*>(into), size * count));
  if (!n) {
    s->read_error = n.error();
    errno = EIO;
    return 0;
  }
  return *n / (size == 0 ? 1 : size);
}

struct OggStream {
  // Both live on the heap so the decoder's pointer to the source stays put.
  std::unique_ptr<OggSource> source;
  OggVorbis_File vf{};
  bool open = false;

  // The body runs before the members are destroyed, so the source is still alive during
  // ov_clear(). `open` stays false when ov_open_callbacks() fails, as the library has then cleaned
  // up `vf` itself.
  ~OggStream() {
    if (open) ov_clear(&vf);
  }

  std::string error_text(int code) const {
    if (code == OV_EREAD && !source->read_error.empty()) return source->read_error;
    return vorbis_error_text(code);
  }
};

struct WavStream {
  TrackFile file;
  std::uint64_t remaining;
};

}  // namespace

struct StreamDecoder::Impl {
  // The Ogg side is held by pointer because OggStream, with its own destructor and a unique_ptr
  // inside, can be neither moved nor copied. A new Impl starts with that pointer null;
  // open_decoder() fills it before it builds a decoder.
  std::variant<std::unique_ptr<OggStream>, WavStream> stream;
  std::vector<std::uint8_t> bytes;  // read buffer, reused
};

// Defined here, where Impl is complete, as destroying the unique_ptr requires. A moved-from
// decoder has no Impl, so kind() and read() must not be called on it.
StreamDecoder::StreamDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StreamDecoder::StreamDecoder(StreamDecoder&&) noexcept = default;
StreamDecoder& StreamDecoder::operator=(StreamDecoder&&) noexcept = default;
StreamDecoder::~StreamDecoder() = default;

StreamDecoder::Kind StreamDecoder::kind() const {
  return std::holds_alternative<WavStream>(impl_->stream) ? Kind::Wav : Kind::Ogg;
}

// The chunk is also empty after an error, so callers must check the result before they take an
// empty chunk for the end.
std::expected<void, std::string> StreamDecoder::read(std::vector<std::int16_t>& chunk) {
  chunk.clear();
  auto& bytes = impl_->bytes;
  std::size_t got = 0;
  if (auto* wav = std::get_if<WavStream>(&impl_->stream)) {
    // The smaller value is chosen in 64 bits and narrowed afterwards. 40000 bytes come out as
    // 16384, 16384 and 7232, then as an empty chunk.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(wav->remaining, kWavChunkBytes));
    if (want == 0) return {};
    bytes.resize(want);
    if (auto r = wav->file.read_exact(std::span(bytes.data(), want)); !r) {
      return std::unexpected(wav::io_error(r.error()));
    }
    wav->remaining -= want;
    got = want;
  } else {
    auto& ogg = *std::get<std::unique_ptr<OggStream>>(impl_->stream);
    bytes.resize(kOggChunkBytes);
    for (;;) {
      int section = 0;
      // The arguments 0, 2, 1 ask for little-endian, 16-bit, signed samples, the layout the loop
      // at the end assembles. The result counts bytes; 0 is the end of the stream.
      const long n = ov_read(&ogg.vf, reinterpret_cast<char*>(bytes.data()), static_cast<int>(bytes.size()), 0, 2, 1,
                             &section);
      if (n == OV_HOLE) continue;  // a gap in the data; decoding goes on after it
      if (n < 0) return std::unexpected(ogg.error_text(static_cast<int>(n)));
      if (n > 0) {
        // An Ogg file may chain several streams, each with its own format, so the check made at
        // opening does not cover later ones.
        const vorbis_info* info = ov_info(&ogg.vf, section);
        if (info == nullptr || info->rate != 44100 || info->channels != 2) {
          return std::unexpected(std::string("the stream changes its format"));
        }
      }
      got = static_cast<std::size_t>(n);
      break;
    }
  }
  chunk.resize(got / 2);
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    // Low byte first: 0xD0, 0x8A gives 0x8AD0 = 35536, which the cast turns into -30000.
    chunk[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  return {};
}

std::expected<StreamDecoder, std::string> open_decoder(const std::filesystem::path& path) {
  const std::string name = path.string();
  auto file = TrackFile::open(path);
  if (!file) return std::unexpected(fmt::format("Failed to open {}: {}", name, file.error()));
  std::array<std::uint8_t, 4> magic;
  if (auto r = file->read_exact(magic); !r) return std::unexpected(fmt::format("Failed to read {}: {}", name, r.error()));
  // The library is given no bytes in advance (the `nullptr, 0` below), so it must meet the OggS
  // mark again itself.
  if (auto r = file->seek(0); !r) return std::unexpected(fmt::format("Failed to seek {}: {}", name, r.error()));

  auto impl = std::make_unique<StreamDecoder::Impl>();
  if (std::memcmp(magic.data(), "OggS", 4) == 0) {
    auto ogg = std::make_unique<OggStream>();
    ogg->source = std::make_unique<OggSource>(OggSource{std::move(*file), {}});
    // With no close callback, closing the file is left to OggSource.
    const ov_callbacks callbacks{ogg_read, nullptr, nullptr, nullptr};
    const int rc = ov_open_callbacks(ogg->source.get(), &ogg->vf, nullptr, 0, callbacks);
    if (rc < 0) return std::unexpected(fmt::format("Failed to parse {}: {}", name, ogg->error_text(rc)));
    // Set before the format check, so that a refused rate or channel count still releases `vf` on
    // return.
    ogg->open = true;
    const vorbis_info* info = ov_info(&ogg->vf, -1);
    const long rate = info != nullptr ? info->rate : 0;
    const int channels = info != nullptr ? info->channels : 0;
    if (rate != 44100 || channels != 2) {
      return std::unexpected(fmt::format("Unsupported CD-audio format in {}: {} Hz, {} channels (expected {} Hz stereo)",
                                         name, rate, channels, 44100));
    }
    impl->stream = std::move(ogg);
  } else if (std::memcmp(magic.data(), "RIFF", 4) == 0) {
    // The header reader must leave the file at the first audio byte, because read() carries on
    // from wherever it stands. The size it returns is the count of audio bytes.
    auto size = wav::read_header(*file);
    if (!size) return std::unexpected(fmt::format("Failed to parse {}: {}", name, size.error()));
    impl->stream = WavStream{std::move(*file), *size};
  } else {
    return std::unexpected(fmt::format("Unrecognized CD-audio header in {}", name));
  }
  return StreamDecoder(std::move(impl));
}

}  // namespace qel_render::music
