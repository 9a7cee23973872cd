// make-sample-data DIR [DISC_DIR]: writes a small synthetic installation into
// DIR and, when DISC_DIR is given, its disc image (Kalto.cue, Kalto.bin) there.
#include <cstdio>
#include <exception>
#include <string_view>

#include "sample.hpp"

namespace {
constexpr const char* USAGE = "usage: make-sample-data DIR [DISC_DIR]\n";
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  // An option is never taken for a directory to fill (write "./-dir" for one).
  bool option = false;
  for (int i = 1; i < argc; ++i) option = option || argv[i][0] == '-';
  if ((argc != 2 && argc != 3) || option) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  try {
    sample::write_installation(argv[1]);
    if (argc == 3) sample::write_disc_image(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-sample-data: %s\n", e.what());
    return 1;
  }
  return 0;
}
