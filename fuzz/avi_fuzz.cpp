// The film reader and the frame decoder on arbitrary bytes: open, then show
// every frame forward and once backward.
#include <cstddef>
#include <cstdint>
#include <span>

#include "qel_formats/avi.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto film = qel_formats::avi::AviPlayer::open(std::span<const std::uint8_t>(data, size));
  if (!film) return 0;
  const std::size_t frames = film->frames().size();
  for (std::size_t n = 0; n < frames && n < 64; ++n) (void)film->decode_frame(n);
  if (frames > 1) (void)film->decode_frame(0);
  (void)film->decode_frame(frames);
  return 0;
}
