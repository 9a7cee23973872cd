#include "qel_game/setup/validation/reference_digests.hpp"

#include <array>
#include <functional>

#include "qel_core/fatal.hpp"
#include "qel_game/setup/setup.hpp"
#include "qel_game/setup/validation/digest.hpp"
#include "qel_game/setup/validation/manifest.hpp"

namespace qel_game::setup::validation {

namespace {

// The digests of the first release's files can only be taken from those files,
// which this project does not have; the documents ship without rows, and every
// game file is reported as unrecognised unless a manifest vouches for it.
constexpr std::string_view kRetailInstallation = R"({
  "version": 1,
  "source": "Verified retail installation of Kalto; its required bytes also match the reference copy",
  "files": []
})";

constexpr std::string_view kCdPressing = R"({
  "version": 1,
  "source": "Kalto CD pressing with a Mode 2 data track, installed from its CUE/BIN; its required bytes also match the files on the mounted disc",
  "files": []
})";

constexpr std::array<std::string_view, 2> kDocuments = {kRetailInstallation, kCdPressing};

}  // namespace

std::span<const std::string_view> reference_documents() { return kDocuments; }

std::size_t ReferenceKeyHash::operator()(const ReferenceKey& key) const {
  // The digest alone is already a uniformly spread hash.
  return std::hash<std::string>{}(key.digest) ^ (std::hash<std::uint64_t>{}(key.size) << 1) ^
         (std::hash<std::string>{}(key.path) << 2);
}

ReferenceSet ReferenceSet::from_documents(std::span<const std::string_view> documents) {
  ReferenceSet set;
  for (std::string_view document : documents) {
    auto manifest = parse_manifest(document);
    if (!manifest) qel_core::fatal_stop("compiled retail fingerprint manifest must be valid: " + manifest.error());
    for (ManifestFile& row : manifest->files)
      set.keys_.insert(ReferenceKey{ascii_lower(row.path), row.bytes, std::move(row.sha256)});
  }
  return set;
}

const ReferenceSet& ReferenceSet::built_in() {
  static const ReferenceSet set = from_documents(reference_documents());
  return set;
}

void observe_reference_checksum(std::string_view relative_path, const Path& file, std::span<const std::uint8_t> bytes,
                                ReferenceObservations& observations, const ReferenceSet& references) {
  ReferenceKey key{ascii_lower(relative_path), bytes.size(), digest(bytes)};
  observations.digests.insert_or_assign(file, FileDigest{key.size, key.digest});
  if (references.contains(key))
    observations.verified_paths.insert(std::move(key.path));
  else
    observations.unrecognised.emplace_back(std::move(key.path), file);
}

}  // namespace qel_game::setup::validation
