/*
 * Computes SHA-256 through OpenSSL and writes it as hexadecimal text. digest and digest_file both
 * feed a Sha256, so data in memory and the same data on disk give equal text. A hasher takes any
 * number of update calls and then one finish. Allocation failures are thrown, while file errors
 * are returned.
 */
#include "qel_game/setup/validation/digest.hpp"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <new>
#include <vector>

#include "qel_render/platform/read_handle.hpp"

namespace qel_game::setup::validation {

namespace {

std::string hex(std::span<const unsigned char> raw) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(raw.size() * 2, '0');
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // The byte 0xaf gives 10 and then 15, so "af".
    out[2 * i] = kDigits[raw[i] >> 4];
    out[2 * i + 1] = kDigits[raw[i] & 0xf];
  }
  return out;
}

constexpr std::size_t kFileChunk = 65536;

std::error_code errno_or_io() { return {errno != 0 ? errno : EIO, std::generic_category()}; }

// OpenSSL fails these calls only when it cannot allocate.
void check(int ok) {
  if (ok != 1) throw std::bad_alloc();
}

}  // namespace

std::string digest(std::span<const std::uint8_t> bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish();
}

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  // EVP_MD_CTX_free accepts null, so this also holds when the constructor throws before a context
  // exists.
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr) throw std::bad_alloc();
  check(EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr));
}

// Defaulted here and not in the header, because deleting through the unique_ptr needs the complete
// State.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  // An empty span may carry a null pointer; skipping it leaves the digest unchanged.
  if (!bytes.empty()) check(EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()));
}

std::string Sha256::finish() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> raw{};
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(state_->ctx, raw.data(), &length));
  return hex(std::span(raw.data(), length));
}

std::expected<FileDigest, FileDigestError> digest_file(const std::filesystem::path& path) {
  auto opened = qel_render::platform::read_handle::open_stream(path);
  // The flag tells hash_file whether to put the path in its message.
  if (!opened) return std::unexpected(FileDigestError{true, opened.error()});
  const auto& file = opened->file;
  // Must come before the first read, as setvbuf is only allowed on a stream not yet used.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);  // the chunks are the buffer
  errno = 0;
  Sha256 hasher;
  FileDigest result;
  std::vector<std::uint8_t> chunk(kFileChunk);
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    hasher.update(std::span(chunk.data(), got));
    // Counts the bytes really read, which is the size write_stage compares.
    result.bytes += got;
    // A file of exactly 65,536 bytes needs a second read, which returns 0 and ends the loop.
    if (got < chunk.size()) {
      if (std::ferror(file.get())) return std::unexpected(FileDigestError{false, errno_or_io()});
      break;
    }
  }
  result.sha256 = hasher.finish();
  return result;
}

}  // namespace qel_game::setup::validation
