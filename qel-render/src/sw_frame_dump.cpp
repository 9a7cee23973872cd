/*
 * Turns an RGB565 frame into an uncompressed 24-bit BMP held in memory, names it by number and
 * writes it out through C stdio. Header fields are stored a byte at a time, low byte first, so the
 * result does not depend on the host's byte order. The encoder does no I/O, and the writer knows
 * nothing of the format.
 */
#include "qel_render/sw_frame_dump.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace qel_render::sw_frame_dump {

namespace {

void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  put_u16(out, at, static_cast<std::uint16_t>(v));
  put_u16(out, at + 2, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

std::vector<std::uint8_t> encode_bmp(std::span<const std::uint16_t> pixels, std::uint32_t pitch, std::uint32_t width,
                                     std::uint32_t height) {
  // Rounds the row up to 4 bytes: width 3 needs 9 bytes and takes 12. The padding stays zero
  // because the buffer starts zeroed.
  const std::size_t stride = (std::size_t{width} * 3 + 3) & ~std::size_t{3};
  std::vector<std::uint8_t> out(54 + stride * height, 0);
  out[0] = 'B';
  out[1] = 'M';
  put_u32(out, 2, static_cast<std::uint32_t>(out.size()));
  put_u32(out, 10, 54);
  put_u32(out, 14, 40);
  put_u32(out, 18, width);
  put_u32(out, 22, height);  // positive: rows bottom-up
  put_u16(out, 26, 1);
  put_u16(out, 28, 24);
  const std::size_t words_per_row = pitch / 2;
  for (std::size_t row = 0; row < height; ++row) {
    // Counted in 16-bit words, not bytes; `pixels` must reach to the end of the frame's last row.
    const std::size_t src = (height - 1 - row) * words_per_row;
    std::uint8_t* dst = out.data() + 54 + row * stride;
    for (std::size_t x = 0; x < width; ++x) {
      const Rgb8 c = expand(pixels[src + x]);
      dst[3 * x] = c.b;
      dst[3 * x + 1] = c.g;
      dst[3 * x + 2] = c.r;
    }
  }
  return out;
}

std::string file_name(std::uint32_t counter) { return fmt::format("frame{:06}.bmp", counter); }

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const auto close = [](std::FILE* f) { std::fclose(f); };
  std::unique_ptr<std::FILE, decltype(close)> file(std::fopen(path.c_str(), "wb"), close);
  if (!file) return std::unexpected(std::string(std::strerror(errno)));
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  // Buffered bytes may fail only at the close, so it is checked; release() keeps the deleter from
  // closing twice.
  if (std::fclose(file.release()) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

}  // namespace qel_render::sw_frame_dump
