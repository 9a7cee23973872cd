#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <system_error>
#include <variant>

#include <fmt/format.h>

namespace qel_core {

// The one error value of data loading and the tools.
class QelError {
 public:
  // A failure of the operating system while reading or writing a file.
  struct Io {
    std::error_code error;
  };
  struct OvlFormat {
    std::string message;
  };
  struct Section {
    std::size_t section;
    std::string message;
  };
  struct Truncated {
    std::size_t offset;
    std::size_t need;
    std::size_t have;
  };
  using Kind = std::variant<Io, OvlFormat, Section, Truncated>;

  QelError(Io v) : kind_(std::move(v)) {}
  QelError(OvlFormat v) : kind_(std::move(v)) {}
  QelError(Section v) : kind_(std::move(v)) {}
  QelError(Truncated v) : kind_(v) {}

  static QelError io(std::error_code error) { return Io{error}; }
  static QelError ovl_format(std::string message) { return OvlFormat{std::move(message)}; }
  static QelError section(std::size_t section, std::string message) {
    return Section{section, std::move(message)};
  }
  static QelError truncated(std::size_t offset, std::size_t need, std::size_t have) {
    return Truncated{offset, need, have};
  }

  const Kind& kind() const { return kind_; }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&kind_);
  }

  // The display text, e.g. "OVL format error: expected 15 'abcd' markers, found 14".
  std::string to_string() const;

  // The inner error of an Io failure; the other kinds have none.
  const std::error_code* source() const;

  friend bool operator==(const QelError& a, const QelError& b) { return a.to_string() == b.to_string(); }

 private:
  Kind kind_;
};

template <class T>
using QelResult = std::expected<T, QelError>;

}  // namespace qel_core

template <>
struct fmt::formatter<qel_core::QelError> : fmt::formatter<std::string> {
  template <class Ctx>
  auto format(const qel_core::QelError& e, Ctx& ctx) const {
    return fmt::formatter<std::string>::format(e.to_string(), ctx);
  }
};
