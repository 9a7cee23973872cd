#pragma once

#include <string>
#include <string_view>

namespace testkit {

// The SHA-256 of `bytes` as `sha256sum` prints it: 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace testkit
