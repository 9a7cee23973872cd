#pragma once

// SHA-256 digest text: 64 lower-case hexadecimal digits, high nibble first.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>

namespace qel_game::setup::validation {

// The digest text of `bytes`.
std::string digest(std::span<const std::uint8_t> bytes);

// The same digest over bytes that arrive in pieces (a file read in chunks).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  // The digest text of everything given so far; the hasher is spent afterwards.
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A file's size and digest text, read in 65,536-byte chunks (never held whole).
struct FileDigest {
  std::uint64_t bytes = 0;
  std::string sha256;
};

struct FileDigestError {
  bool opening = false;  // the file could not be opened (else a read failed)
  std::error_code error;
};

std::expected<FileDigest, FileDigestError> digest_file(const std::filesystem::path& path);

}  // namespace qel_game::setup::validation
