#include "qel_game/families/player_craft/key_hold.hpp"

#include <array>

#include "qel_core/fatal.hpp"

namespace qel_game::key_hold {

namespace {

constexpr std::size_t MAX_MEASURED_KEYS = 32;
constexpr std::size_t MAX_CHANNELS = 32;

// The one walk every measure shares. Only the keys in `keys` are followed,
// each as a bit of `down`: a press sets its bit, a release clears it, so the
// set at the frame's start is the end set with the frame's events undone, and
// a key's first event in the frame decides it. `visit` sees the start set
// (event none), then the set after each event with the bits it changed.
template <class Visit>
void walk(const FrameKeyEvents& frame, std::span<const std::uint32_t> keys, Visit&& visit) {
  if (keys.size() > MAX_MEASURED_KEYS) qel_core::fatal_stop("a key-hold measure follows at most 32 keys");
  const auto bit_of = [&](std::uint32_t key) -> std::uint32_t {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) bits |= 1u << i;
    }
    return bits;
  };
  std::uint32_t down = 0;
  if (frame.held != nullptr) {
    // Few keys are held at once: walking them beats hashing every key asked about.
    if (frame.held->size() < keys.size()) {
      for (const std::uint32_t key : *frame.held) down |= bit_of(key);
    } else {
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (frame.held->contains(keys[i])) down |= 1u << i;
      }
    }
  }
  for (auto it = frame.events.rbegin(); it != frame.events.rend(); ++it) {
    const std::uint32_t bits = bit_of(it->key);
    down = it->pressed ? down & ~bits : down | bits;
  }
  visit(down, 0u, static_cast<const FrameKeyEvent*>(nullptr));
  for (const FrameKeyEvent& e : frame.events) {
    const std::uint32_t bits = bit_of(e.key);
    if (bits == 0) continue;
    down = e.pressed ? down | bits : down & ~bits;
    visit(down, bits, &e);
  }
}

// The time `held_now` of the followed keys' set was true in the frame.
struct OnTime {
  bool was = false;
  std::uint32_t start = 0;
  std::uint32_t total = 0;
  void step(bool now, std::uint32_t at) {
    if (now && !was) start = at;
    if (was && !now) total += at >= start ? at - start : 0;
    was = now;
  }
  std::uint32_t finish(std::uint32_t frame_us) const {
    return total + (was && frame_us >= start ? frame_us - start : 0);
  }
};

}  // namespace

std::uint32_t FrameKeyEvents::on_time_us() const {
  const auto chord = [](std::uint32_t down) {
    return keyboard_fire_chord([&](std::uint32_t key) {
      for (std::size_t i = 0; i < std::size(KEYBOARD_FIRE_KEYS); ++i) {
        if (KEYBOARD_FIRE_KEYS[i] == key) return (down >> i & 1u) != 0;
      }
      return false;
    });
  };
  OnTime time;
  walk(*this, KEYBOARD_FIRE_KEYS, [&](std::uint32_t down, std::uint32_t, const FrameKeyEvent* event) {
    if (event == nullptr) {
      time.was = chord(down);
    } else {
      time.step(chord(down), event->offset_us);
    }
  });
  return time.finish(frame_us);
}

std::uint32_t FrameKeyEvents::on_time_us(std::span<const std::uint32_t> keys) const {
  const std::span<const std::uint32_t> channels[] = {keys};
  std::uint32_t out[1] = {0};
  on_times_us(channels, out);
  return out[0];
}

void FrameKeyEvents::on_times_us(std::span<const std::span<const std::uint32_t>> channels,
                                 std::span<std::uint32_t> out) const {
  if (channels.size() > MAX_CHANNELS || out.size() < channels.size()) {
    qel_core::fatal_stop("a key-hold measure has an answer for each of at most 32 channels");
  }
  // Every key followed gets one bit; a channel is the mask of its keys' bits.
  std::array<std::uint32_t, MAX_MEASURED_KEYS> keys{};
  std::array<std::uint32_t, MAX_CHANNELS> masks{};
  std::size_t count = 0;
  for (std::size_t c = 0; c < channels.size(); ++c) {
    for (const std::uint32_t key : channels[c]) {
      if (count == MAX_MEASURED_KEYS) qel_core::fatal_stop("a key-hold measure follows at most 32 keys");
      keys[count] = key;
      masks[c] |= 1u << count;
      ++count;
    }
  }
  // One walk for all channels; an event touches only the channels of its key.
  std::array<OnTime, MAX_CHANNELS> times{};
  walk(*this, std::span<const std::uint32_t>(keys.data(), count),
       [&](std::uint32_t down, std::uint32_t changed, const FrameKeyEvent* event) {
         for (std::size_t c = 0; c < channels.size(); ++c) {
           if (event == nullptr) {
             times[c].was = (down & masks[c]) != 0;
           } else if ((masks[c] & changed) != 0) {
             times[c].step((down & masks[c]) != 0, event->offset_us);
           }
         }
       });
  for (std::size_t c = 0; c < channels.size(); ++c) out[c] = times[c].finish(frame_us);
}

}  // namespace qel_game::key_hold
