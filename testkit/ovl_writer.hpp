#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testkit {

// One section as it is written: the u32 after the marker, then the payload.
struct SectionBytes {
  std::uint32_t header = 0;
  std::vector<std::uint8_t> payload;
};

// Writes the overlay container: 15 sections, each "abcd" + header + payload.
// Sections not given are written empty with header 0. bytes() refuses to write
// a file whose payloads would add or hide markers, unless raw_markers() is set.
class OvlWriter {
 public:
  static constexpr std::size_t kSections = 15;

  OvlWriter& section(std::size_t index, SectionBytes section);
  OvlWriter& section(std::size_t index, std::uint32_t header, std::vector<std::uint8_t> payload) {
    return section(index, SectionBytes{header, std::move(payload)});
  }
  // Bytes written before the first marker (the reader ignores them).
  OvlWriter& prefix(std::vector<std::uint8_t> bytes) {
    prefix_ = std::move(bytes);
    return *this;
  }
  // Allow payloads that contain "abcd" (for malformed containers).
  OvlWriter& raw_markers() {
    check_markers_ = false;
    return *this;
  }

  std::vector<std::uint8_t> bytes() const;

 private:
  std::vector<std::uint8_t> prefix_;
  std::array<SectionBytes, kSections> sections_{};
  bool check_markers_ = true;
};

// Count of "abcd" occurrences, as the reader's scan finds them.
std::size_t count_markers(const std::vector<std::uint8_t>& bytes);

}  // namespace testkit
