/*
 * Turns text and floating-point numbers into their debug form. Quoting works byte by byte, and
 * both float overloads share one template that adjusts what fmt prints.
 */
#include "qel_core/debug_form.hpp"

#include <algorithm>

namespace qel_core {

namespace {

template <class F>
std::string shortest(F value) {
  std::string text = fmt::format("{}", value);
  const std::size_t e = text.find('e');
  if (e == std::string::npos) {
    if (text.find_first_of(".n") == std::string::npos) text += ".0";  // "inf" and "nan" hold an n
    return text;
  }
  // Exponents without a plus sign or leading zeros: 1e16, 1e-7.
  std::string exponent = text.substr(e + 1);
  const bool negative = !exponent.empty() && exponent[0] == '-';
  if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
  // The cap keeps one digit: "07" becomes "7", and an exponent of zeros only, where the search
  // finds nothing, keeps its last zero.
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return text.substr(0, e + 1) + (negative ? "-" : "") + exponent;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        // Without the cast, a signed char of 0x80 or above would be negative and so below 0x20,
        // and the bytes of UTF-8 text would be escaped.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  return out + '"';
}

std::string debug_float(float value) { return shortest(value); }
std::string debug_float(double value) { return shortest(value); }

}  // namespace qel_core
