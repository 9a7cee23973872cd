/*
 * Joins files into one byte string around a marker and cuts such a string back apart. Joining
 * refuses input that would split differently, so splitting gives back what was joined. Splitting
 * accepts any bytes and copies none: its names and spans point into the bundle, which must outlive
 * the view.
 */
#include "testkit/file_bundle.hpp"

#include <algorithm>
#include <stdexcept>

namespace testkit {

namespace {

constexpr std::string_view MARKER = "\n@@file ";

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void append(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void check_part(std::span<const std::uint8_t> bytes) {
  if (as_text(bytes).find(MARKER) != std::string_view::npos)
    throw std::invalid_argument("a bundled file holds the bundle's marker");
}

}  // namespace

std::vector<std::uint8_t> bundle_files(std::span<const std::uint8_t> first, std::span<const BundledFile> rest) {
  // The first file may start with "@@file ", since no line break comes before it in the bundle.
  check_part(first);
  std::vector<std::uint8_t> out(first.begin(), first.end());
  for (const BundledFile& file : rest) {
    check_part(file.bytes);
    // The line break ending the name would make a marker with these.
    if (as_text(file.bytes).starts_with(MARKER.substr(1)))
      throw std::invalid_argument("a bundled file holds the bundle's marker");
    if (file.name.find('\n') != std::string::npos) throw std::invalid_argument("a bundled file's name holds a line break");
    append(out, MARKER);
    append(out, file.name);
    out.push_back('\n');
    out.insert(out.end(), file.bytes.begin(), file.bytes.end());
  }
  return out;
}

BundleView split_bundle(std::span<const std::uint8_t> bundle) {
  const std::string_view text = as_text(bundle);
  BundleView view;
  std::size_t at = text.find(MARKER);
  // Without a marker, at is npos and the minimum makes the whole bundle the first file.
  view.first = bundle.first(std::min(at, text.size()));
  while (at != std::string_view::npos) {
    const std::size_t name_from = at + MARKER.size();
    const std::size_t name_end = std::min(text.find('\n', name_from), text.size());
    const std::size_t bytes_from = std::min(name_end + 1, text.size());
    // The search starts on the line break ending the name, as that break may itself open the next
    // marker. In "\n@@file a\n@@file b\n", name_end and next are both 9 while bytes_from is 10, so
    // file a gets length 0 instead of a wrapped subtraction.
    const std::size_t next = text.find(MARKER, name_end);
    const std::size_t bytes_end = std::min(next, text.size());
    view.rest.push_back({text.substr(name_from, name_end - name_from),
                         bundle.subspan(bytes_from, bytes_end < bytes_from ? 0 : bytes_end - bytes_from)});
    at = next;
  }
  return view;
}

}  // namespace testkit
