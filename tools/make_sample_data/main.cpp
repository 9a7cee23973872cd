// make-sample-data DIR: writes a small synthetic installation into DIR.
#include <cstdio>
#include <exception>

#include "sample.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-sample-data DIR\n");
    return 2;
  }
  try {
    sample::write_installation(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-sample-data: %s\n", e.what());
    return 1;
  }
  return 0;
}
