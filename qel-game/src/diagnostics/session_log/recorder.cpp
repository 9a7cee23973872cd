/*
 * Turns replay entries into text lines and hands them to a buffered file. Equal frame or intro
 * values in a row gather in the pending run, which reaches the buffer only when something
 * different arrives or a flush is asked for. Any other entry goes through line(), which writes the
 * pending run first, so the file keeps the order in which entries came. Controller states pass a
 * second filter that drops repeats. The line formats here must match what the parser in replay.cpp
 * accepts.
 */
#include "qel_game/diagnostics/session_log/recorder.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <filesystem>

#include "qel_core/overloaded.hpp"
#include "qel_core/utf8.hpp"
#include "qel_render/window.hpp"

namespace qel_game::session_log {

namespace pad = qel_render::window::pad;

std::expected<SessionRecorder, std::string> SessionRecorder::create(const Path& replay,
                                                                    std::span<const std::string> args,
                                                                    std::span<const RecordedVariable> env) {
  auto file = BufferedFile::create(replay, RECORDING_BUFFER_BYTES);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = file->write(recording_head(args, env)); !written) return std::unexpected(written.error());
  return SessionRecorder(std::move(*file));
}

// A plain move would leave the source's optional engaged around a moved-from file, and its
// destructor would then flush that. Exchanging with nullopt leaves the source empty, so it must
// not record again until it is assigned a new recorder.
SessionRecorder::SessionRecorder(SessionRecorder&& other) noexcept
    : file_(std::exchange(other.file_, std::nullopt)),
      pending_(std::exchange(other.pending_, std::nullopt)),
      last_controller_(std::exchange(other.last_controller_, std::nullopt)) {}

// The old file is flushed before it is replaced, since its pending run would otherwise be
// overwritten. An error from that flush is dropped, as in the destructor.
SessionRecorder& SessionRecorder::operator=(SessionRecorder&& other) noexcept {
  if (this != &other) {
    if (file_) (void)flush();
    file_ = std::exchange(other.file_, std::nullopt);
    pending_ = std::exchange(other.pending_, std::nullopt);
    last_controller_ = std::exchange(other.last_controller_, std::nullopt);
  }
  return *this;
}

SessionRecorder::~SessionRecorder() {
  if (file_) (void)flush();
}

SessionRecorder::Outcome SessionRecorder::flush_pending() {
  if (!pending_) return {};
  const Run run = *pending_;
  // Cleared before the write, so a run whose write fails is not written a second time by a later
  // flush or by the destructor.
  pending_.reset();
  // A single value carries no count: one frame of 17000 gives "s 17000", three of 16000 give "s
  // 16000 3". The reader takes a missing count as 1.
  if (run.count == 1) return file_->write(fmt::format("{} {}\n", run.code, run.value));
  return file_->write(fmt::format("{} {} {}\n", run.code, run.value, run.count));
}

SessionRecorder::Outcome SessionRecorder::flush() {
  if (auto pending = flush_pending(); !pending) return pending;
  return file_->flush();
}

SessionRecorder::Outcome SessionRecorder::line(std::string_view text) {
  if (auto pending = flush_pending(); !pending) return pending;
  return file_->line(text);
}

namespace {

// A key's name only helps a person read the line. A code that is no
// character (one an edited replay held, recorded again) would be named in
// bytes that are not UTF-8, and the reader refuses such a file.
std::string readable_key_name(std::int32_t key) {
  std::string name = qel_core::utf8_lossy(qel_render::window::key_name(key));
  // Key codes 10 and 13 are named by the line break itself, which would split the entry over two
  // lines.
  std::erase_if(name, [](char c) { return c == '\n' || c == '\r'; });
  return name;
}

// The line of an entry that is written as it comes.
std::string entry_line(const ReplayEntry::Value& value) {
  using E = ReplayEntry;
  // fmt would print a bool as "true" or "false", while the reader takes only "0" and "1".
  const auto bit = [](bool b) { return b ? 1 : 0; };
  return std::visit(
      qel_core::Overloaded{
          [&](const E::Key& k) {
            return fmt::format("k {} {} {} {}", bit(k.pressed), k.offset_us, k.key, readable_key_name(k.key));
          },
          [](const E::MouseMotion& m) { return fmt::format("m {} {}", m.x, m.y); },
          [&](const E::MouseButton& b) { return fmt::format("b {} {}", bit(b.pressed), b.button); },
          [](const E::MouseWheel& w) { return fmt::format("w {}", w.amount); },
          [&](const E::PadButton& p) { return fmt::format("p {} {}", bit(p.pressed), pad_button_name(p.button)); },
          [&](const E::Focus& f) { return fmt::format("f {}", bit(f.gained)); },
          [](const E::Resize& r) { return fmt::format("r {} {}", r.width, r.height); },
          [](const E::Quit&) { return std::string("q"); },
          [](const E::Controller& c) {
            if (!c.sample) return std::string("j -");
            return std::visit(qel_core::Overloaded{
                                  [](const pad::PadSnapshot& p) {
                                    // Button i becomes bit i of the mask, written in hex: buttons
                                    // 0 and 9 held give 1 + 512 = 513, so "201".
                                    std::uint32_t buttons = 0;
                                    for (std::size_t i = 0; i < p.buttons.size(); ++i)
                                      buttons |= static_cast<std::uint32_t>(p.buttons[i]) << i;
                                    return fmt::format("j pad {} {} {} {} {} {} {:x}", p.left_x, p.left_y, p.right_x,
                                                       p.right_y, p.left_trigger, p.right_trigger, buttons);
                                  },
                                  [](const pad::JoystickSnapshot& j) {
                                    return fmt::format("j joy {} {:x}", fmt::join(j.axes, " "), j.buttons);
                                  },
                              },
                              *c.sample);
          },
          [&](const E::CardDue& c) { return fmt::format("c {}", bit(c.due)); },
          [](const E::CardDelta& t) { return fmt::format("t {}", t.us); },
          [](const E::End& x) { return "x " + x.text; },
          [](const auto&) { return std::string(); },  // runs are written by flush_pending
      },
      value);
}

}  // namespace

SessionRecorder::Outcome SessionRecorder::entry(const ReplayEntry& entry) {
  std::optional<Run> run;
  if (const auto* frame = std::get_if<ReplayEntry::Frame>(&entry.value)) run = Run{'s', frame->us, 1};
  if (const auto* intro = std::get_if<ReplayEntry::IntroFrame>(&entry.value)) run = Run{'i', intro->frame, 1};
  if (run) {
    // The code is compared as well as the value, so an intro frame 4 and a clock value of 4 never
    // merge.
    if (pending_ && pending_->code == run->code && pending_->value == run->value) {
      ++pending_->count;
      return {};
    }
    if (auto flushed = flush_pending(); !flushed) return flushed;
    pending_ = run;
    return {};
  }
  if (const auto* controller = std::get_if<ReplayEntry::Controller>(&entry.value)) {
    // The outer optional tells "nothing written yet" from "no controller open", so a first empty
    // sample still writes "j -". A repeat returns before line() and leaves the pending run open,
    // so equal frames on both sides of it still share one line.
    if (last_controller_ && *last_controller_ == controller->sample) return {};
    last_controller_ = controller->sample;
  }
  return line(entry_line(entry.value));
}

}  // namespace qel_game::session_log
