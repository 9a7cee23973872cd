/*
 * Builds the text that opens a recording and wraps a C stream as a file with one owner. The head
 * is the header line, the arguments as a JSON array, and one line per environment variable.
 * BufferedFile::create makes the folder and the stream, after which write, line and flush report
 * failures as text, and the destructor closes whatever is still open.
 */
#include "qel_game/diagnostics/recording_head.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace qel_game {

namespace {

// Bytes from 0x80 up are copied as they are, so UTF-8 text stays UTF-8.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u00{:02x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Has to be called straight after the failing call, before anything else can change errno.
std::string errno_text() { return std::generic_category().message(errno); }

}  // namespace

std::string json_string_array(std::span<const std::string> texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out += ',';
    append_json_string(out, texts[i]);
  }
  out += ']';
  return out;
}

// Escaping keeps the arguments on a single line even if one of them contains a line break.
std::string recording_head(std::span<const std::string> args, std::span<const RecordedVariable> environment) {
  std::string head = fmt::format("{}\nargs {}\n", RECORDING_HEADER, json_string_array(args));
  for (const auto& variable : environment) head += fmt::format("env {} {}\n", variable.name, variable.value);
  return head;
}

std::expected<BufferedFile, std::string> BufferedFile::create(const std::filesystem::path& path,
                                                              std::size_t buffer_bytes) {
  // A bare file name has no parent, and there is then no folder to make.
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(error.message());
  }
  // This mode empties a file that already exists. The buffer is set right after opening because
  // setvbuf must come before any other use of the stream.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return std::unexpected(errno_text());
  // Fully buffered: the writers flush when their records must be on disk.
  if (std::setvbuf(file, nullptr, _IOFBF, buffer_bytes) != 0) {
    // No BufferedFile owns the stream yet, so it has to be closed by hand here.
    std::fclose(file);
    return std::unexpected(std::string("cannot buffer the file"));
  }
  return BufferedFile(file);
}

BufferedFile& BufferedFile::operator=(BufferedFile&& other) noexcept {
  if (this != &other) {
    // The old stream is closed before the new one is taken over, and other is left null so that
    // just one object closes it.
    if (file_ != nullptr) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
  }
  return *this;
}

BufferedFile::~BufferedFile() {
  // Closing writes out what is still buffered but drops any error, so a caller who needs the
  // outcome must flush first.
  if (file_ != nullptr) std::fclose(file_);
}

std::expected<void, std::string> BufferedFile::write(std::string_view text) {
  if (file_ == nullptr) return std::unexpected(std::string("the file is closed"));
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) return std::unexpected(errno_text());
  return {};
}

// If only the line feed fails, the text before it may already be in the file.
std::expected<void, std::string> BufferedFile::line(std::string_view text) {
  if (auto written = write(text); !written) return written;
  return write("\n");
}

std::expected<void, std::string> BufferedFile::flush() {
  if (file_ == nullptr) return std::unexpected(std::string("the file is closed"));
  if (std::fflush(file_) != 0) return std::unexpected(errno_text());
  return {};
}

}  // namespace qel_game
