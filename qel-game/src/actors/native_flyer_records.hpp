#pragma once

// What the native flyers' deaths and the descriptor contacts read and write
// of an actor and of its type beyond the common records: the words a flyer's
// hit and callback machinery keeps, its dying motion and its Sub-G mover
// state; and, of the type, the descriptor shape and the authored dying
// profile the quiet and class-12 deaths check.

#include <array>
#include <cstdint>
#include <optional>

namespace qel_game::native_flyer_records {

// The Sub-G mover state of a flyer: its kind (0 or 1 while it runs) and the
// two reverse bytes a descriptor contact turns it around with.
struct SubGMoverState {
  std::uint8_t kind = 0;
  std::array<std::uint8_t, 2> reverse{};
  friend constexpr bool operator==(const SubGMoverState&, const SubGMoverState&) = default;
};

// The motion record a flyer's common dying sets up (a drawn base, the reset
// argument, two working words and the settle word).
struct FlyerDyingMotionRecord {
  std::int32_t base = 0;
  std::int32_t reset_argument = 0;
  std::array<std::int32_t, 2> working{};
  std::int32_t settle = 0;
  friend constexpr bool operator==(const FlyerDyingMotionRecord&, const FlyerDyingMotionRecord&) = default;
};

// The words an actor's hit and callback machinery keeps: the impact word of
// a pending impact, the callback state byte with its kind, two guard bytes
// that hold the actor while another pass works on it, and the attachment
// word of whatever holds it.
struct ActorCallbackWords {
  std::uint32_t impact_word = 0;
  std::uint8_t callback_state = 0;
  std::uint8_t callback_kind = 0;
  std::array<std::uint8_t, 2> guard_bytes{};
  std::uint32_t attachment_word = 0;
  friend constexpr bool operator==(const ActorCallbackWords&, const ActorCallbackWords&) = default;
};

// The descriptor shape of a type, as the descriptor contacts read it: the
// marker byte (0 or 1; 2 not known), 64 shape-flag bits (bit 16 set for every
// steered shape, bits 32-39 the fish-shape byte, bit 40 the flying shape,
// bits 56-63 the person byte), 32 further bits (bit 16 a static anchor), two
// more bytes and a resolved copy of the person byte (2 not known).
//
// It is the byte image of the type's component topology, one byte per
// component letter: the marker is the drive (A); the shape bytes are B to I
// (D the steering, F the swimming, G the flight, I the animation that only
// people carry); the further bytes J to M (L the common axis that anchors a
// shape); the two more bytes N and O.
struct DescriptorShape {
  static constexpr std::uint8_t UNRESOLVED = 2;
  std::uint8_t marker = UNRESOLVED;
  std::uint64_t shape_flags = 0;
  std::uint32_t further_flags = 0;
  std::array<std::uint8_t, 2> extra_bytes{};
  std::uint8_t person_copy = UNRESOLVED;

  std::uint8_t fish_shape() const { return static_cast<std::uint8_t>(shape_flags >> 32); }
  bool flying() const { return ((shape_flags >> 40) & 1) != 0; }
  std::uint8_t person_byte() const { return static_cast<std::uint8_t>(shape_flags >> 56); }
  bool static_anchor() const { return ((further_flags >> 16) & 1) != 0; }
  friend constexpr bool operator==(const DescriptorShape&, const DescriptorShape&) = default;
};

// The authored dying profile of a flyer type: its descriptor's three values,
// the four model-slot words, and the callback word with its kind.
struct FlyerAuthoredProfile {
  std::optional<std::array<std::uint32_t, 3>> descriptor;
  std::array<std::uint16_t, 4> model_slot_words{};
  std::optional<std::uint32_t> callback_word;
  std::uint8_t callback_kind = 0;
  friend constexpr bool operator==(const FlyerAuthoredProfile&, const FlyerAuthoredProfile&) = default;
};

}  // namespace qel_game::native_flyer_records
