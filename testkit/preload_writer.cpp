/*
 * Writes the tables first, row by row, then the overlays in the order they were added.
 */
#include "testkit/preload_writer.hpp"

#include "testkit/byte_writer.hpp"

namespace testkit {

std::vector<std::uint8_t> PreloadWriter::bytes() const {
  ByteWriter w;
  for (const auto& table : tables_)
    for (std::int32_t v : table) w.i32(v);
  for (const auto& ovl : overlays_) w.bytes(ovl);
  return std::move(w).bytes();
}

}  // namespace testkit
