#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace testkit {

// RIFF chunk grammar: a four-character id, a u32 payload size, the payload and
// one pad byte when the size is odd.
std::vector<std::uint8_t> riff_chunk(std::string_view id, std::span<const std::uint8_t> payload);

// A chunk whose payload starts with a four-character type ("RIFF" + "WAVE",
// "LIST" + "hdrl", ...) followed by `body`, usually other chunks.
std::vector<std::uint8_t> riff_list(std::string_view id, std::string_view type, std::span<const std::uint8_t> body);

// Appends `more` to `to`.
void append(std::vector<std::uint8_t>& to, std::span<const std::uint8_t> more);

}  // namespace testkit
