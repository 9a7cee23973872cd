#pragma once

// Recognising untouched files of the game's first release by path, size and
// SHA-256 digest, against the reference documents built into the program.

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qel_game/setup/validation/digest.hpp"

namespace qel_game::setup::validation {

using Path = std::filesystem::path;

// The built-in reference documents, in manifest form: the retail installation
// first, then the CD pressing.
std::span<const std::string_view> reference_documents();

struct ReferenceKey {
  std::string path;  // A to Z lowered
  std::uint64_t size = 0;
  std::string digest;  // as written

  friend bool operator==(const ReferenceKey&, const ReferenceKey&) = default;
};

struct ReferenceKeyHash {
  std::size_t operator()(const ReferenceKey& key) const;
};

// The merged rows of a list of reference documents. Built once per process for
// the built-in documents; tests build their own from documents they write.
class ReferenceSet {
 public:
  // Every row of every document, equal rows merged. A document that does not
  // parse is a fatal stop: the program's own data is broken.
  static ReferenceSet from_documents(std::span<const std::string_view> documents);

  // The set of the built-in documents, built on first use by one thread.
  static const ReferenceSet& built_in();

  bool contains(const ReferenceKey& key) const { return keys_.contains(key); }
  std::size_t size() const { return keys_.size(); }

 private:
  std::unordered_set<ReferenceKey, ReferenceKeyHash> keys_;
};

// What one validation run learnt from the reference digests.
struct ReferenceObservations {
  std::unordered_set<std::string> verified_paths;          // lowered relative paths
  std::vector<std::pair<std::string, Path>> unrecognised;  // (lowered relative path, file), in order seen
  std::map<Path, FileDigest> digests;                      // of every file observed, by the path it was read at
};

// Files one game file, given as its relative path ("PRELOAD.DAT",
// "Overlay/0X13XX.OVL"; letter case does not matter) with its whole content,
// as verified when the references hold its exact path, size and digest, else
// as unrecognised.
void observe_reference_checksum(std::string_view relative_path, const Path& file, std::span<const std::uint8_t> bytes,
                                ReferenceObservations& observations,
                                const ReferenceSet& references = ReferenceSet::built_in());

}  // namespace qel_game::setup::validation
