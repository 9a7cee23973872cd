#pragma once

// Session replay files, written line by line as a recording spells them:
//
//   ReplayWriter().args({"qel-game", "--level", "13"}).frames(8000, 3).key(true, 0, 97, "A").end("quit")
//
// The header line comes first; every other line is in the order of the calls.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

class ReplayWriter {
 public:
  ReplayWriter();

  // The recorded command line, the program path first.
  ReplayWriter& args(const std::vector<std::string>& args);
  ReplayWriter& env(std::string_view name, std::string_view value);
  ReplayWriter& display(std::uint32_t width, std::uint32_t height);

  // `count` frames whose clock advanced `us` microseconds ("s"), or intro
  // film frames ("i"); a count of 1 is written without it.
  ReplayWriter& frames(std::uint64_t us, std::uint64_t count = 1);
  ReplayWriter& intro_frames(std::uint64_t frame, std::uint64_t count = 1);

  ReplayWriter& key(bool pressed, std::uint32_t offset_us, std::int32_t code, std::string_view name);
  ReplayWriter& mouse_motion(std::int32_t x, std::int32_t y);
  ReplayWriter& mouse_button(bool pressed, std::uint8_t button);
  ReplayWriter& mouse_wheel(std::int32_t amount);
  ReplayWriter& pad_button(bool pressed, std::string_view name);
  ReplayWriter& focus(bool gained);
  ReplayWriter& resize(std::uint32_t width, std::uint32_t height);
  ReplayWriter& quit();
  // The open controller: none, a game pad or a joystick (six axes and the
  // button bits in hexadecimal).
  ReplayWriter& no_controller();
  ReplayWriter& pad(const std::array<std::int16_t, 6>& axes, std::uint32_t buttons);
  ReplayWriter& joystick(const std::array<std::int16_t, 6>& axes, std::uint32_t buttons);
  ReplayWriter& card_due(bool due);
  ReplayWriter& card_delta(std::uint32_t us);
  ReplayWriter& end(std::string_view why);

  // Any line, as given.
  ReplayWriter& line(std::string_view text);

  const std::string& text() const { return text_; }

 private:
  ReplayWriter& controller(std::string_view kind, const std::array<std::int16_t, 6>& axes, std::uint32_t buttons);
  std::string text_;
};

}  // namespace testkit
