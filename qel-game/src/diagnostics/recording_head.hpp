#pragma once

// The head of a session recording (the `.replay` file) and the file it is
// written into. The entries after the head belong to the session recorder,
// which takes the file over once the head is written.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_game {

inline constexpr std::string_view RECORDING_HEADER = "qel-game session replay 1";
inline constexpr std::size_t RECORDING_BUFFER_BYTES = 8192;

// One environment variable kept in a recording, with its value.
struct RecordedVariable {
  std::string name;
  std::string value;
};

// `texts` as one JSON array of strings without spaces.
std::string json_string_array(std::span<const std::string> texts);

// The head: the header line, the "args" line and one "env" line per variable,
// each ended by a line break.
std::string recording_head(std::span<const std::string> args, std::span<const RecordedVariable> environment);

// A file written through a buffer of its own size; closing flushes it.
class BufferedFile {
 public:
  // Creates the missing folders of `path` and the file itself (truncated).
  static std::expected<BufferedFile, std::string> create(const std::filesystem::path& path, std::size_t buffer_bytes);

  BufferedFile(BufferedFile&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
  BufferedFile& operator=(BufferedFile&& other) noexcept;
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  ~BufferedFile();

  std::expected<void, std::string> write(std::string_view text);
  // `text` and a line break.
  std::expected<void, std::string> line(std::string_view text);
  std::expected<void, std::string> flush();
  // Hands the open stream to a new owner, which closes it.
  std::FILE* release() { return std::exchange(file_, nullptr); }

 private:
  explicit BufferedFile(std::FILE* file) : file_(file) {}
  std::FILE* file_ = nullptr;
};

}  // namespace qel_game
