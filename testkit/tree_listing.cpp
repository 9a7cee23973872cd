/*
 * Hashes a folder's files in one sha256sum run and matches output lines to paths by position.
 */
#include "testkit/tree_listing.hpp"

#include <sstream>
#include <stdexcept>
#include <vector>

#include "testkit/process.hpp"

namespace testkit {

TreeListing sha256_listing(const std::filesystem::path& root, const std::function<bool(const std::string&)>& skip) {
  TreeListing listing;
  std::vector<std::string> argv{"/usr/bin/sha256sum", "--"};
  std::vector<std::string> relatives;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so a link to a file needs the second test.
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    std::string relative = entry.path().lexically_relative(root).generic_string();
    if (skip && skip(relative)) continue;
    // Both vectors grow together, after the skips, to keep digests and names aligned.
    argv.push_back(entry.path().string());
    relatives.push_back(std::move(relative));
  }
  // Given no file arguments, sha256sum would read standard input instead.
  if (relatives.empty()) return listing;
  const ProcessResult r = run_process(argv);
  if (r.exit_code != 0) throw std::runtime_error("sha256sum failed: " + r.err);
  std::istringstream lines(r.out);
  std::string line;
  for (const std::string& relative : relatives) {
    if (!std::getline(lines, line) || line.size() < 64) throw std::runtime_error("sha256sum: short output");
    listing[relative] = line.substr(0, 64);
  }
  return listing;
}

}  // namespace testkit
