/*
 * Checks RGBA image sizes and writes captured frames as PNG files through libpng.
 * CapturedFrame::write_png strips the alpha, opens the file and passes plain pointers to
 * encode_rgb. When libpng fails, its callback stores the message in the shared EncoderState and
 * jumps back into encode_rgb, which frees the encoder and returns false. The caller then flushes
 * and closes the file whatever the outcome, and reports a flush error ahead of the encoder's
 * message.
 */
#include "qel_render/renderer.hpp"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace qel_render {

bool is_whole_image(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  if (rgba.empty() || width == 0 || height == 0) return false;
  // The product of two 32-bit values always fits in 64 bits.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // Every byte count below 2^64 / 4 compares exactly; larger images cannot exist.
  return pixels <= rgba.size() / 4;
}

namespace {

// The encoder's complaint, kept for the caller; libpng unwinds with longjmp, so
// everything here is plain data.
struct EncoderState {
  char message[256];
};

extern "C" void keep_png_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<EncoderState*>(png_get_error_ptr(png));
  // The text is copied before the jump, cut to 255 characters if longer.
  std::snprintf(state->message, sizeof state->message, "%s", message != nullptr ? message : "PNG encoder error");
  // libpng requires its error handler not to return.
  png_longjmp(png, 1);
}
extern "C" void ignore_png_warning(png_structp, png_const_charp) {}

// Writes the PNG stream. No object with a destructor may live in this frame:
// a refusal of the encoder jumps back to the setjmp below.
bool encode_rgb(std::FILE* file, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                EncoderState* state) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, keep_png_error, ignore_png_warning);
  if (png == nullptr) {
    std::snprintf(state->message, sizeof state->message, "PNG encoder could not start");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(state->message, sizeof state->message, "PNG encoder could not start");
    return false;
  }
  // Both pointers are set before this point and stay unchanged until they are destroyed, so they
  // still hold their values after a jump.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Widened first, since width × 3 could wrap in 32 bits.
  const std::size_t stride = std::size_t{width} * 3;
  for (std::uint32_t row = 0; row < height; ++row) {
    png_write_row(png, rgb + stride * row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

PngWriteError io_error(const std::filesystem::path& path, int error) {
  return {PngWriteError::Kind::Io, path.string() + ": " + std::error_code(error, std::generic_category()).message()};
}

}  // namespace

std::expected<void, PngWriteError> CapturedFrame::write_png(const std::filesystem::path& path) const {
  const std::size_t pixels = rgba.size() / 4;
  std::vector<std::uint8_t> rgb(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    std::memcpy(&rgb[i * 3], &rgba[i * 4], 3);
  }

  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return std::unexpected(io_error(path, errno));
  char buffer[8192];
  // The stream uses this local array until fclose, so the file must be closed before the function
  // returns.
  std::setvbuf(file, buffer, _IOFBF, sizeof buffer);

  EncoderState state{};
  bool encoded = false;
  // Without an exact match encode_rgb could read past the pixels. The file is already open here,
  // so a mismatch leaves it empty.
  if (std::uint64_t{width} * height != pixels) {
    std::snprintf(state.message, sizeof state.message, "PNG encoder: %zu pixels do not make a %ux%u image", pixels,
                  width, height);
  } else {
    encoded = encode_rgb(file, rgb.data(), width, height, &state);
  }
  const bool flushed = std::fflush(file) == 0;
  // Saved at once, because fclose may overwrite errno.
  const int flush_error = errno;
  const bool closed = std::fclose(file) == 0;
  const int close_error = errno;
  if (!encoded) {
    // A failed write inside the encoder shows as the file's error.
    if (!flushed) return std::unexpected(io_error(path, flush_error));
    return std::unexpected(PngWriteError{PngWriteError::Kind::Encoder, state.message});
  }
  if (!flushed) return std::unexpected(io_error(path, flush_error));
  // Closing can fail even after a good flush, so success is reported only past this check.
  if (!closed) return std::unexpected(io_error(path, close_error));
  return {};
}

}  // namespace qel_render
