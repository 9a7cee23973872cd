/*
 * Hashes a byte range in one OpenSSL call and renders the digest as text.
 */
#include "testkit/sha256.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

namespace testkit {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  // Two digits per byte keep leading zeros: 10 becomes "0a".
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace testkit
