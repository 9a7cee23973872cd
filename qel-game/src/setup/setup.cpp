/*
 * Finds files whatever their letter case and reads them whole under a size limit. Case is folded
 * byte by byte for ASCII alone, and the lookup and the comparison share that folding. ChildIndex
 * lists a folder once and answers from memory, so entries added later are not seen; find_child
 * builds a new index for each call.
 */
#include "qel_game/setup/setup.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "qel_render/platform/read_handle.hpp"

namespace qel_game::setup {

namespace {

// Plain range tests keep the result independent of the locale and leave the bytes of UTF-8
// sequences alone.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), lower);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), upper);
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<Path> find_child(const Path& dir, std::string_view name) { return ChildIndex(dir).find(name); }

ChildIndex::ChildIndex(const Path& dir) : dir_(dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // A folder that cannot be listed leaves the index empty, so each lookup finds nothing.
  if (ec) return;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    Path name = it->path().filename();
    // try_emplace keeps the entry already there, so of "A.dat" and "a.dat" the one listed first
    // wins.
    first_by_folded_name_.try_emplace(ascii_lower(name.native()), std::move(name));
  }
}

std::optional<Path> ChildIndex::find(std::string_view name) const {
  if (name.find('/') != std::string_view::npos) return std::nullopt;
  const auto found = first_by_folded_name_.find(ascii_lower(name));
  if (found == first_by_folded_name_.end()) return std::nullopt;
  return dir_ / found->second;
}

std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(const Path& path, std::uint64_t limit) {
  auto opened = qel_render::platform::read_handle::open_stream(path);
  if (!opened) return std::unexpected(opened.error());
  if (opened->size > limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  // Cleared so that an error left by an earlier call is not reported for this read.
  errno = 0;
  std::FILE* file = opened->file.get();
  // Read to the end rather than trusting the size: the file may change under us.
  constexpr std::size_t kChunk = 1 << 20;
  // One byte more than the size lets an unchanged file end in a single read: for 4 bytes 5 are
  // asked, 4 arrive, and the short count means the end.
  std::size_t want = static_cast<std::size_t>(opened->size) + 1;
  std::vector<std::uint8_t> bytes;
  for (;;) {
    const std::size_t old = bytes.size();
    bytes.resize(old + want);
    const std::size_t got = std::fread(bytes.data() + old, 1, want, file);
    bytes.resize(old + got);
    // Checked again after each read, since the file may have grown past the limit after it was
    // opened.
    if (bytes.size() > limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
    if (got < want) {
      if (std::ferror(file)) return std::unexpected(std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
      return bytes;
    }
    want = kChunk;
  }
}

std::string display(const Path& path) { return path.native(); }

}  // namespace qel_game::setup
