/*
 * Collects descriptors through chainable calls and lays them out as one section. The helpers all
 * end in descriptor(), which appends, so call order is descriptor order. They leave the three
 * pointer words at zero; section() fills them in on copies, so it can run again after more calls.
 */
#include "testkit/linkage_writer.hpp"

#include "testkit/byte_writer.hpp"

namespace testkit {

LinkageWriter& LinkageWriter::grid(std::uint32_t width, std::uint32_t height, std::uint32_t values,
                                   std::uint32_t stride, std::vector<std::uint8_t> payload) {
  // The payload is taken as given, so the caller must supply width * height * stride bytes.
  Descriptor d;
  d.words = {2, values, width * height, stride, 0, 0, 0};
  d.dimensions = ByteWriter().u32(width).u32(height).bytes();
  d.defaults = std::vector<std::uint8_t>(4 * values);
  d.payload = std::move(payload);
  return descriptor(std::move(d));
}

LinkageWriter& LinkageWriter::sprite_dependencies(const std::vector<std::uint32_t>& list) {
  Descriptor d;
  d.words = {1, 1, static_cast<std::uint32_t>(list.size()), 4, 0, 0, 0};
  ByteWriter w;
  for (std::uint32_t v : list) w.u32(v);
  d.payload = std::move(w).bytes();
  return descriptor(std::move(d));
}

LinkageWriter& LinkageWriter::radar_projection(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t hw = width / 2, hh = height / 2;
  std::vector<std::uint8_t> shade(std::size_t{width} * height);
  for (std::size_t i = 0; i < shade.size(); ++i) shade[i] = static_cast<std::uint8_t>((i % width + i / width) % 32);
  ByteWriter coordinates;
  // Four x, z pairs per cell, the corners of a 2 by 2 block: cell (3, 1) gives (6, 2), (7, 2), (6,
  // 3), (7, 3).
  for (std::uint32_t z = 0; z < hh; ++z)
    for (std::uint32_t x = 0; x < hw; ++x)
      for (int k = 0; k < 4; ++k)
        coordinates.i16(static_cast<std::int16_t>(2 * x + k % 2)).i16(static_cast<std::int16_t>(2 * z + k / 2));
  std::vector<std::uint8_t> mask(std::size_t{hw} * hh);
  for (std::size_t i = 0; i < mask.size(); ++i) {
    const std::size_t x = i % hw, z = i / hw;
    const std::size_t dx = x * 2 > hw ? x * 2 - hw : hw - x * 2, dz = z * 2 > hh ? z * 2 - hh : hh - z * 2;
    // Distances are doubled to stay whole. With hw = hh = 4, cell (0, 2) gives 16 + 0 <= 16 and is
    // set; cell (0, 1) gives 16 + 4 and is not.
    mask[i] = dx * dx + dz * dz <= std::size_t{hw} * hw ? 1 : 0;  // a round radar screen
  }
  grid(width, height, 1, 1, std::move(shade));
  grid(hw, hh, 8, 16, std::move(coordinates).bytes());
  return grid(hw, hh, 1, 1, std::move(mask));
}

SectionBytes LinkageWriter::section() const {
  // Each region starts on a 4-byte boundary behind the descriptor array.
  ByteWriter arrays;
  std::vector<std::array<std::uint32_t, 7>> words;
  const std::size_t base = descriptors_.size() * 28;
  auto place = [&](const std::vector<std::uint8_t>& bytes, std::uint32_t& ptr) {
    // An empty array keeps the pointer word its descriptor came with.
    if (bytes.empty()) return;
    arrays.align(4);
    // The base is a multiple of 28, so aligning within arrays also aligns the final offset. A lone
    // one-value grid gets 28, 36 and 40.
    ptr = static_cast<std::uint32_t>(base + arrays.size());
    arrays.bytes(bytes);
  };
  for (const Descriptor& d : descriptors_) {
    auto w = d.words;
    place(d.dimensions, w[4]);
    place(d.defaults, w[5]);
    place(d.payload, w[6]);
    words.push_back(w);
  }
  ByteWriter out;
  for (const auto& w : words)
    for (std::uint32_t v : w) out.u32(v);
  out.bytes(arrays.bytes());
  // Braces evaluate left to right, so the size is read before the bytes are moved out.
  return SectionBytes{static_cast<std::uint32_t>(out.size()), std::move(out).bytes()};
}

}  // namespace testkit
