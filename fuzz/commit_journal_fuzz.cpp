// Rolling back an interrupted commit by an arbitrary journal: whatever the
// journal says, nothing outside the installation folder is touched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "fuzz_folder.hpp"
#include "qel_game/setup/install/commit_journal.hpp"
#include "testkit/process.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& installation() {
  static const fs::path root = [] {
    const auto base = fuzz::scratch_folder("commit-journal");
    testkit::write_file(base / "outside.txt", {1});
    testkit::write_file(base / "game" / "PRELOAD.DAT", {2});
    fs::create_symlink(base, base / "game" / "up");
    return fs::canonical(base / "game");
  }();
  return root;
}

// Files the rollback may move about, so the journal's moves find something.
void lay_out(const fs::path& root) {
  for (const char* name : {"PRELOAD.DAT", "Overlay/0X0XX.OVL", "kalto-installation.json"}) {
    testkit::write_file(root / ".kalto-stage-1-2" / name, {3});
    testkit::write_file(root / "kalto-backups" / "1-2" / name, {4});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& root = installation();
  lay_out(root);
  testkit::write_file(root / "kalto-commit.journal", std::vector<std::uint8_t>(data, data + size));
  (void)qel_game::setup::install::settle_interrupted_commit(root);
  if (!fs::exists(root.parent_path() / "outside.txt")) std::abort();
  std::error_code ignored;
  fs::remove(root / "kalto-commit.journal", ignored);
  return 0;
}
