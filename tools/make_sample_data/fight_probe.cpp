// The recorded fight's keys: the first world from its own start, the craft
// flying on and firing for the whole run, turning left now and then so that
// its shots sweep the ground around the Main Base and beyond.
#include <cstdint>
#include <string>

#include "sample.hpp"
#include "testkit/probe_files_writer.hpp"

namespace sample {

namespace {

constexpr std::uint64_t kFightFireFrame = 20;
constexpr std::uint64_t kFightThrustFrame = 30;
constexpr std::uint64_t kFightFirstTurn = 200;
constexpr std::uint64_t kFightTurnEvery = 300;
constexpr std::uint64_t kFightTurnFrames = 40;
constexpr std::uint64_t kFightFrames = 6000;

}  // namespace

std::string fight_probe_keys() {
  testkit::ScriptedKeysWriter keys;
  keys.key(kFightFireFrame, "Return", true).key(kFightThrustFrame, "Up", true);
  for (std::uint64_t frame = kFightFirstTurn; frame < kFightFrames; frame += kFightTurnEvery)
    keys.key(frame, "Left", true).key(frame + kFightTurnFrames, "Left", false);
  return keys.text();
}

}  // namespace sample
