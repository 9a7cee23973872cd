/*
 * Renders an error as text according to its kind, and exposes the system code behind an I/O
 * failure.
 */
#include "qel_core/error.hpp"

#include "qel_core/overloaded.hpp"

namespace qel_core {

std::string QelError::to_string() const {
  // With no catch-all lambda, a kind added to the variant needs its own text here to compile.
  return std::visit(
      Overloaded{
          [](const Io& e) { return "I/O error: " + e.error.message(); },
          [](const OvlFormat& e) { return "OVL format error: " + e.message; },
          [](const Section& e) { return fmt::format("Section {} error: {}", e.section, e.message); },
          [](const Truncated& e) {
            return fmt::format("Data truncated: need {} bytes at offset {}, have {}", e.need, e.offset, e.have);
          },
      },
      kind_);
}

const std::error_code* QelError::source() const {
  // The pointer leads into this object, so it must not outlive it.
  if (const auto* io = std::get_if<Io>(&kind_)) return &io->error;
  return nullptr;
}

}  // namespace qel_core
