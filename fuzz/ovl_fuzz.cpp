// The overlay container reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "qel_formats/ovl.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = qel_formats::ovl::OvlFile::parse(std::span<const std::uint8_t>(data, size));
  if (file) {
    // No size is checked before this read at offset 0, so read_u32 itself has to cope with a
    // section under four bytes.
    for (const auto& section : file->sections) (void)qel_formats::ovl::read_u32(section.data, 0);
  }
  return 0;
}
