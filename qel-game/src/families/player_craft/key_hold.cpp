#include "qel_game/families/player_craft/key_hold.hpp"

#include "qel_core/fatal.hpp"

namespace qel_game::key_hold {

namespace {

constexpr std::size_t MAX_MEASURED_KEYS = 32;

// The one measurement both forms share. Only the keys the predicate looks at
// are followed, each as a bit of `down`: a press sets its bit, a release
// clears it, so the set at the frame's start is the end set with the frame's
// events undone, and a key's first event in the frame decides it.
template <class Predicate>
std::uint32_t measure(const FrameKeyEvents& frame, std::span<const std::uint32_t> keys, Predicate&& held_now) {
  if (keys.size() > MAX_MEASURED_KEYS) qel_core::fatal_stop("a key-hold measure follows at most 32 keys");
  const auto bit_of = [&](std::uint32_t key) -> std::uint32_t {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) bits |= 1u << i;
    }
    return bits;
  };
  std::uint32_t end_down = 0;
  if (frame.held != nullptr) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (frame.held->contains(keys[i])) end_down |= 1u << i;
    }
  }
  if (frame.events.empty()) return held_now(end_down) ? frame.frame_us : 0;

  std::uint32_t down = end_down;
  for (auto it = frame.events.rbegin(); it != frame.events.rend(); ++it) {
    const std::uint32_t bits = bit_of(it->key);
    down = it->pressed ? down & ~bits : down | bits;
  }
  bool was = held_now(down);
  std::uint32_t start = 0;
  std::uint32_t total = 0;
  for (const FrameKeyEvent& e : frame.events) {
    const std::uint32_t bits = bit_of(e.key);
    down = e.pressed ? down | bits : down & ~bits;
    const bool now = held_now(down);
    if (now && !was) start = e.offset_us;
    if (was && !now) total += e.offset_us >= start ? e.offset_us - start : 0;
    was = now;
  }
  if (was) total += frame.frame_us >= start ? frame.frame_us - start : 0;
  return total;
}

}  // namespace

std::uint32_t FrameKeyEvents::on_time_us() const {
  return measure(*this, KEYBOARD_FIRE_KEYS, [](std::uint32_t down) {
    return keyboard_fire_chord([&](std::uint32_t key) {
      for (std::size_t i = 0; i < std::size(KEYBOARD_FIRE_KEYS); ++i) {
        if (KEYBOARD_FIRE_KEYS[i] == key) return (down >> i & 1u) != 0;
      }
      return false;
    });
  });
}

std::uint32_t FrameKeyEvents::on_time_us(std::span<const std::uint32_t> keys) const {
  return measure(*this, keys, [](std::uint32_t down) { return down != 0; });
}

}  // namespace qel_game::key_hold
