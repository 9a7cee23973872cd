// make-sample-data DIR [DISC_DIR]: writes a small synthetic installation into
// DIR and, when DISC_DIR is given, its disc image (Kalto.cue, Kalto.bin) there.
#include <cstdio>
#include <exception>

#include "sample.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: make-sample-data DIR [DISC_DIR]\n");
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
