/*
 * Builds a replay as one growing string: the constructor puts the header in, and each call formats
 * a record that line() appends with its line break. Records begin with a word or letter naming
 * their kind, followed by fields separated by spaces. Nothing checks the order or the values, so a
 * test can also write a malformed replay, and calls after end() still append.
 */
#include "testkit/replay_writer.hpp"

#include <fmt/format.h>

#include "testkit/json_text.hpp"

namespace testkit {

namespace {

// fmt would print a bool as true or false, where the records carry 1 or 0.
int bit(bool b) { return b ? 1 : 0; }

}  // namespace

ReplayWriter::ReplayWriter() : text_("qel-game session replay 1\n") {}

// Adds the line break itself, so a text that ends in one leaves an empty line behind it.
ReplayWriter& ReplayWriter::line(std::string_view text) {
  text_ += text;
  text_ += '\n';
  return *this;
}

ReplayWriter& ReplayWriter::args(const std::vector<std::string>& args) {
  // Without spaces, as a recording writes it.
  std::string list = "[";
  // The list has size 1 only while it holds just the bracket, so the first argument gets no comma;
  // no arguments at all give "args []".
  for (const std::string& arg : args) list += (list.size() == 1 ? "" : ",") + json_quoted(arg);
  return line("args " + list + "]");
}

ReplayWriter& ReplayWriter::env(std::string_view name, std::string_view value) {
  // Both go in unquoted, unlike the arguments, so a line break in either would start another
  // record.
  return line(fmt::format("env {} {}", name, value));
}

ReplayWriter& ReplayWriter::display(std::uint32_t width, std::uint32_t height) {
  return line(fmt::format("display {}x{}", width, height));
}

ReplayWriter& ReplayWriter::frames(std::uint64_t us, std::uint64_t count) {
  // Only a count of 1 is left out: 8000 with 3 gives "s 8000 3", and a count of 0 is still
  // written.
  return line(count == 1 ? fmt::format("s {}", us) : fmt::format("s {} {}", us, count));
}

ReplayWriter& ReplayWriter::intro_frames(std::uint64_t frame, std::uint64_t count) {
  return line(count == 1 ? fmt::format("i {}", frame) : fmt::format("i {} {}", frame, count));
}

ReplayWriter& ReplayWriter::key(bool pressed, std::uint32_t offset_us, std::int32_t code, std::string_view name) {
  return line(fmt::format("k {} {} {} {}", bit(pressed), offset_us, code, name));
}

ReplayWriter& ReplayWriter::mouse_motion(std::int32_t x, std::int32_t y) { return line(fmt::format("m {} {}", x, y)); }

ReplayWriter& ReplayWriter::mouse_button(bool pressed, std::uint8_t button) {
  return line(fmt::format("b {} {}", bit(pressed), button));
}

ReplayWriter& ReplayWriter::mouse_wheel(std::int32_t amount) { return line(fmt::format("w {}", amount)); }

ReplayWriter& ReplayWriter::pad_button(bool pressed, std::string_view name) {
  return line(fmt::format("p {} {}", bit(pressed), name));
}

ReplayWriter& ReplayWriter::focus(bool gained) { return line(fmt::format("f {}", bit(gained))); }

ReplayWriter& ReplayWriter::resize(std::uint32_t width, std::uint32_t height) {
  return line(fmt::format("r {} {}", width, height));
}

ReplayWriter& ReplayWriter::quit() { return line("q"); }

// The dash stands where controller() puts the kind, with no axes or buttons after it.
ReplayWriter& ReplayWriter::no_controller() { return line("j -"); }

ReplayWriter& ReplayWriter::controller(std::string_view kind, const std::array<std::int16_t, 6>& axes,
                                       std::uint32_t buttons) {
  // Axes are signed decimals and the buttons hexadecimal without a prefix, so button bits 16 end
  // the line in "10".
  return line(fmt::format("j {} {} {} {} {} {} {} {:x}", kind, axes[0], axes[1], axes[2], axes[3], axes[4], axes[5],
                          buttons));
}

ReplayWriter& ReplayWriter::pad(const std::array<std::int16_t, 6>& axes, std::uint32_t buttons) {
  return controller("pad", axes, buttons);
}

ReplayWriter& ReplayWriter::joystick(const std::array<std::int16_t, 6>& axes, std::uint32_t buttons) {
  return controller("joy", axes, buttons);
}

ReplayWriter& ReplayWriter::card_due(bool due) { return line(fmt::format("c {}", bit(due))); }

ReplayWriter& ReplayWriter::card_delta(std::uint32_t us) { return line(fmt::format("t {}", us)); }

ReplayWriter& ReplayWriter::end(std::string_view why) { return line(fmt::format("x {}", why)); }

}  // namespace testkit
