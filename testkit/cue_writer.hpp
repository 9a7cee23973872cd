#pragma once

// CUE sheets and the raw 2352-byte sectors of BIN files: the inverse of the
// disc reader's track handling.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

inline constexpr std::size_t kRawSector = 2352;

enum class RawMode { Mode1, Mode2 };

// Each 2048-byte block of `user_data` as a raw sector: sync, header (address
// counted from `first_sector`), for Mode 2 the form-1 subheader, the data, and
// zeros where the error detection and correction codes go (the reader does
// not check them). A last partial block is padded with zeros.
std::vector<std::uint8_t> raw_data_sectors(std::span<const std::uint8_t> user_data, RawMode mode,
                                           std::uint32_t first_sector = 0);

// "MM:SS:FF" of a sector count, 75 sectors to a second.
std::string cue_time(std::uint64_t sector);

// A CUE sheet, line by line, with LF line ends.
class CueWriter {
 public:
  // FILE "name" type
  CueWriter& file(std::string_view name, std::string_view type = "BINARY");
  // TRACK nn mode (the number with two digits)
  CueWriter& track(int number, std::string_view mode);
  // INDEX nn MM:SS:FF
  CueWriter& index(int number, std::uint64_t sector);
  // Any line as written.
  CueWriter& line(std::string_view text);

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace testkit
