#pragma once

// The debug form every error, refusal and outcome is printed in, in logs and
// diagnostic lines: a record as its name followed by `{ field: value, ... }`
// (the name alone when it has no fields), a variant that wraps one value as
// `Name(value)`, texts in double quotes, optionals as `Some(x)` / `None`,
// lists as `[a, b]`.
//
//   DebugStruct("Conflict").field("entity_id", 7).field("existing", family).finish()
//     -> Conflict { entity_id: 7, existing: NativeType38Family }
//
// A type takes part by offering, found by argument-dependent lookup,
// `std::string debug_text(const T&)` (records and unions) or
// `std::string_view debug_name(E)` (enumerations); a member `debug()` serves too.

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace qel_core {

// A text as a debug form writes it: in double quotes, with quotes and
// backslashes escaped, and control characters as \n, \r, \t, \0 or \u{1b}.
std::string debug_quoted(std::string_view text);

// A floating-point number as a debug form writes it: the shortest text that
// reads back to the same value of its own width, with ".0" on whole numbers.
std::string debug_float(float value);
std::string debug_float(double value);

// A debug text already formatted, written as it stands (a family's block
// value, say, formatted by its own family).
struct DebugVerbatim {
  std::string text;

  DebugVerbatim() = default;
  DebugVerbatim(std::string formatted) : text(std::move(formatted)) {}
  DebugVerbatim(const DebugVerbatim&) = default;
  DebugVerbatim& operator=(const DebugVerbatim&) = default;
  // Most outcomes that carry one carry it empty: an empty text is not moved.
  DebugVerbatim(DebugVerbatim&& other) noexcept {
    if (!other.text.empty()) text = std::move(other.text);
  }
  DebugVerbatim& operator=(DebugVerbatim&& other) noexcept {
    if (other.text.empty()) {
      text.clear();
    } else {
      text = std::move(other.text);
    }
    return *this;
  }
  friend bool operator==(const DebugVerbatim&, const DebugVerbatim&) = default;
};
inline std::string debug_text(const DebugVerbatim& v) { return v.text; }

template <class T>
void append_debug(std::string& out, const T& value);

namespace debug_form_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsList : std::false_type {};
template <class T, class A>
struct IsList<std::vector<T, A>> : std::true_type {};
template <class T, std::size_t N>
struct IsList<std::span<T, N>> : std::true_type {};

}  // namespace debug_form_detail

template <class T>
void append_debug(std::string& out, const T& value) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::same_as<U, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_enum_v<U>) {
    out += debug_name(value);
  } else if constexpr (std::integral<U>) {
    fmt::format_to(std::back_inserter(out), "{}", value);
  } else if constexpr (std::floating_point<U>) {
    if constexpr (std::same_as<U, float>) {
      out += debug_float(value);
    } else {
      out += debug_float(static_cast<double>(value));
    }
  } else if constexpr (std::convertible_to<const U&, std::string_view>) {
    out += debug_quoted(std::string_view(value));
  } else if constexpr (debug_form_detail::IsOptional<U>::value) {
    if (!value) {
      out += "None";
    } else {
      out += "Some(";
      append_debug(out, *value);
      out += ')';
    }
  } else if constexpr (debug_form_detail::IsList<U>::value) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ", ";
      first = false;
      append_debug(out, item);
    }
    out += ']';
  } else if constexpr (requires { value.debug(); }) {
    out += value.debug();
  } else {
    out += debug_text(value);
  }
}

// A record: `Name { a: 1, b: 2 }`, or `Name` without fields.
class DebugStruct {
 public:
  explicit DebugStruct(std::string_view name) : text_(name) {}

  template <class T>
  DebugStruct& field(std::string_view name, const T& value) {
    text_ += fields_ == 0 ? " { " : ", ";
    text_ += name;
    text_ += ": ";
    append_debug(text_, value);
    ++fields_;
    return *this;
  }

  std::string finish() {
    if (fields_ > 0) text_ += " }";
    return std::move(text_);
  }

 private:
  std::string text_;
  std::size_t fields_ = 0;
};

// A variant wrapping values: `Name(a, b)`, or `Name` without any.
class DebugTuple {
 public:
  explicit DebugTuple(std::string_view name) : text_(name) {}

  template <class T>
  DebugTuple& item(const T& value) {
    text_ += items_ == 0 ? "(" : ", ";
    append_debug(text_, value);
    ++items_;
    return *this;
  }

  std::string finish() {
    if (items_ > 0) text_ += ')';
    return std::move(text_);
  }

 private:
  std::string text_;
  std::size_t items_ = 0;
};

}  // namespace qel_core
