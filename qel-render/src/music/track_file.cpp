/*
 * Owns one stdio stream and turns its failures into error texts. Opening hands the stream to the
 * object, moves pass it on and leave null behind, and the destructor closes whatever is still
 * held. Reads and seeks share the stream's single position, so their order matters to callers.
 */
#include "qel_render/music/track_file.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "qel_render/platform/read_handle.hpp"

namespace qel_render::music {

namespace {

std::string system_text(int error) { return std::strerror(error); }

}  // namespace

std::expected<TrackFile, std::string> TrackFile::open(const std::filesystem::path& path) {
  // Track files are found by listing a folder, which may hold anything.
  auto stream = platform::read_handle::open_stream(path);
  if (!stream) return std::unexpected(stream.error().message());
  std::FILE* f = stream->file.release();
  // setvbuf has to come before any other operation on the stream. With a null buffer the library
  // allocates its own.
  std::setvbuf(f, nullptr, _IOFBF, 8192);
  return TrackFile(f);
}

// Closes the stream held so far before taking the other's. The source is left null and must not be
// read or seeked afterwards.
TrackFile& TrackFile::operator=(TrackFile&& other) noexcept {
  if (this != &other) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
  }
  return *this;
}

TrackFile::~TrackFile() {
  if (file_ != nullptr) std::fclose(file_);
}

std::expected<std::size_t, std::string> TrackFile::read_some(std::span<std::uint8_t> into) {
  errno = 0;
  const std::size_t n = std::fread(into.data(), 1, into.size(), file_);
  if (n < into.size() && std::ferror(file_) != 0) {
    // Saved before clearerr, which resets the error flag so that a later short read is not
    // mistaken for this failure.
    const int error = errno;
    std::clearerr(file_);
    return std::unexpected(system_text(error != 0 ? error : EIO));
  }
  return n;
}

// On a short read the bytes that were there are already consumed and stored in `into`.
std::expected<void, std::string> TrackFile::read_exact(std::span<std::uint8_t> into) {
  auto n = read_some(into);
  if (!n) return std::unexpected(n.error());
  if (*n < into.size()) return std::unexpected(std::string("unexpected end of file"));
  return {};
}

std::expected<void, std::string> TrackFile::seek(std::uint64_t offset) {
  // Larger offsets would not survive the cast to the long that fseek takes.
  if (offset > static_cast<std::uint64_t>(LONG_MAX)) return std::unexpected(system_text(EINVAL));
  if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return std::unexpected(system_text(errno));
  return {};
}

std::expected<std::uint64_t, std::string> TrackFile::length() {
  if (std::fseek(file_, 0, SEEK_END) != 0) return std::unexpected(system_text(errno));
  const long end = std::ftell(file_);
  if (end < 0) return std::unexpected(system_text(errno));
  if (auto r = seek(0); !r) return std::unexpected(r.error());
  return static_cast<std::uint64_t>(end);
}

}  // namespace qel_render::music
