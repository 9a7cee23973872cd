#pragma once

// What the sample installation's overlays hold, overlay by overlay.

#include <cstdint>
#include <optional>
#include <vector>

namespace sample {

using Bytes = std::vector<std::uint8_t>;

// The linkage record count that overlay `number` declares in PRELOAD.DAT's table 14.
std::int32_t linkage_count(int number);

// The PRELOAD.DAT slot (overlay number) of the n-th embedded system overlay; none for the last.
std::optional<int> embedded_slot(int n);

// The n-th system overlay embedded in PRELOAD.DAT.
Bytes embedded_overlay(int n);

// Overlay/<tier>X<number>XX.OVL.
Bytes overlay_file(int tier, int number);

}  // namespace sample
