/*
 * Copies the command-line arguments, from argv[0] on, into strings and returns the result of
 * qel_game::main as the exit code.
 */
#include <string>
#include <vector>

#include "qel_game/main/main.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return static_cast<int>(qel_game::main(args));
}
