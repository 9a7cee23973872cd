#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/ovl_writer.hpp"

namespace testkit {

// Section 2: each text followed by a NUL. The header value is the payload length.
SectionBytes strings_section(const std::vector<std::string>& texts);

// Sections 0 and 1: plain 32-bit values. The header value is the payload length.
SectionBytes fixup_section(const std::vector<std::uint32_t>& entries);

// Sections 6 and 7 (and any other array of 32-bit values), header 0.
SectionBytes u32_section(const std::vector<std::uint32_t>& values);

}  // namespace testkit
