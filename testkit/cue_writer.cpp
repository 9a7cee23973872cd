/*
 * Builds raw CD sectors from 2048-byte blocks, and the text of a CUE sheet. The sector function
 * starts from a zeroed buffer, so it writes only the bytes that must differ from zero. The sheet
 * methods format one line each and pass it to line(), which appends it and returns the writer, so
 * calls chain and their order is the order of the sheet.
 */
#include "testkit/cue_writer.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace testkit {

namespace {

constexpr std::size_t kUserData = 2048;
// The lead-in before the first sector: addresses in a header count from 00:02:00.
constexpr std::uint32_t kAddressOffset = 150;

// Holds for 0 to 99 only: 74 gives 0x74, but 100 would give 0xA0.
std::uint8_t bcd(std::uint32_t v) { return static_cast<std::uint8_t>((v / 10) << 4 | v % 10); }

}  // namespace

std::vector<std::uint8_t> raw_data_sectors(std::span<const std::uint8_t> user_data, RawMode mode,
                                           std::uint32_t first_sector) {
  // Rounds up: 2049 bytes make two sectors, empty input makes none.
  const std::size_t sectors = (user_data.size() + kUserData - 1) / kUserData;
  std::vector<std::uint8_t> out(sectors * kRawSector, 0);
  for (std::size_t s = 0; s < sectors; ++s) {
    std::uint8_t* raw = out.data() + s * kRawSector;
    std::fill(raw + 1, raw + 11, std::uint8_t{0xFF});  // sync: 00, ten FF, 00
    const std::uint32_t address = first_sector + static_cast<std::uint32_t>(s) + kAddressOffset;
    raw[12] = bcd(address / 75 / 60);
    raw[13] = bcd(address / 75 % 60);
    raw[14] = bcd(address % 75);
    raw[15] = mode == RawMode::Mode1 ? 1 : 2;
    std::size_t data_at = 16;
    if (mode == RawMode::Mode2) {
      // Form-1 subheader, written twice: file, channel, submode (data), coding.
      for (int copy = 0; copy < 2; ++copy) {
        raw[16 + copy * 4 + 2] = 0x08;
      }
      data_at = 24;
    }
    const std::size_t from = s * kUserData;
    // The rounded-up count keeps from below the input size, so this subtraction cannot wrap.
    const std::size_t n = std::min(kUserData, user_data.size() - from);
    std::copy_n(user_data.begin() + static_cast<std::ptrdiff_t>(from), n, raw + data_at);
  }
  return out;
}

std::string cue_time(std::uint64_t sector) {
  // No lead-in is added here, so sector 150 reads 00:02:00.
  return fmt::format("{:02}:{:02}:{:02}", sector / 75 / 60, sector / 75 % 60, sector % 75);
}

CueWriter& CueWriter::file(std::string_view name, std::string_view type) {
  return line(fmt::format("FILE \"{}\" {}", name, type));
}

CueWriter& CueWriter::track(int number, std::string_view mode) {
  return line(fmt::format("  TRACK {:02} {}", number, mode));
}

CueWriter& CueWriter::index(int number, std::uint64_t sector) {
  return line(fmt::format("    INDEX {:02} {}", number, cue_time(sector)));
}

CueWriter& CueWriter::line(std::string_view text) {
  text_ += text;
  text_ += '\n';
  return *this;
}

}  // namespace testkit
