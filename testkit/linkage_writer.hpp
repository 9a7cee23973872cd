#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "testkit/ovl_writer.hpp"

namespace testkit {

// Section 14: the 28-byte descriptors, then the arrays they point at, in
// descriptor order. The header value is the payload length.
class LinkageWriter {
 public:
  struct Descriptor {
    std::array<std::uint32_t, 7> words{};  // type, values, entries, stride, then the three pointers
    std::vector<std::uint8_t> dimensions;  // written when not empty; the pointers are filled in
    std::vector<std::uint8_t> defaults;
    std::vector<std::uint8_t> payload;
  };

  // A grid record (type 2) of width × height entries of `stride` bytes.
  LinkageWriter& grid(std::uint32_t width, std::uint32_t height, std::uint32_t values, std::uint32_t stride,
                      std::vector<std::uint8_t> payload);
  // A sprite dependency list (type 1).
  LinkageWriter& sprite_dependencies(const std::vector<std::uint32_t>& list);
  // The three grid records of the radar projection for a shade grid of width × height.
  LinkageWriter& radar_projection(std::uint32_t width, std::uint32_t height);
  LinkageWriter& descriptor(Descriptor d) {
    descriptors_.push_back(std::move(d));
    return *this;
  }

  std::size_t count() const { return descriptors_.size(); }
  SectionBytes section() const;

 private:
  std::vector<Descriptor> descriptors_;
};

}  // namespace testkit
