#pragma once

// What a type-10-family actor carries of its own once born: where it came
// from, the lease it was born under, its shot emitter at rest, its mover's
// block and words, the place its guard tasks wander about and its family
// slot. The family's checks read these before every step; every per-slot
// constant of the family comes from the slot table.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/sub_g_runtime.hpp"
#include "qel_game/actors/entity_collision_state.hpp"

namespace qel_game::intro2_type10 {

namespace ecs = entity_collision_state;

// The family slot, 0 to 6; frame code uses 7 for an actor without a record.
using Intro2Type10Slot = std::uint8_t;
inline constexpr Intro2Type10Slot NO_SLOT = 7;
inline constexpr std::size_t SLOT_COUNT = 7;

// Behaviour classes the family's evaluator rows name.
inline constexpr std::uint32_t SEARCH_CLASS = 7;
inline constexpr std::uint32_t FLEE_CLASS = 10;
inline constexpr std::uint32_t MOBBING_CLASS = 21;
inline constexpr std::uint32_t GUARD_CLASS = 32;

// One evaluator row of a slot: evaluator 1 always counts its weight,
// evaluator 2 only while the actor is under attack.
struct EvaluatorRow {
  std::uint32_t evaluator = 0;
  std::int32_t weight = 0;
  std::uint32_t behavior_class = 0;
  friend constexpr bool operator==(const EvaluatorRow&, const EvaluatorRow&) = default;
};

// The type record of one slot as the first release knows it.
struct SlotRecord {
  std::uint32_t type = 0;
  std::uint16_t model = 0;  // the descriptor id every model word names
  std::uint32_t health = 0;
  std::span<const EvaluatorRow> rows;
  std::uint32_t query_radius_raw = 0;
  std::uint32_t word_at_0xcc = 0;
  std::uint32_t word_at_0x11c = 0;
  std::uint32_t word_at_0x124 = 0;
  std::array<std::uint32_t, 14> derived{};  // the 14-word record after the health
  std::uint32_t steering_divisor = 0;
  char sub_g_variant = 'A';
  std::array<std::uint32_t, 10> emitter{};  // E0, E4, E8 ... E18, E20, E24
};

// The slot record, or null for a slot above 6.
const SlotRecord* slot_record(Intro2Type10Slot slot);
// The slot of a family type (10, 5, 80, 126, 55, 81, 29), or none.
std::optional<Intro2Type10Slot> slot_of_type(std::uint32_t type);

// How a born actor came to be.
struct Type10Origin {
  enum class Kind : std::uint8_t { Dynamic, Authored };
  Kind kind = Kind::Dynamic;
  std::uint64_t spawn_index = 0;  // an authored actor's spawn seed
  static constexpr Type10Origin authored(std::uint64_t index) { return {Kind::Authored, index}; }
  friend constexpr bool operator==(const Type10Origin&, const Type10Origin&) = default;
};

// The lease an actor was born under: (process counter << 32) | id, held by itself.
struct Type10Lease {
  std::uint64_t stamp = 0;
  std::uint32_t holder_id = 0;
  friend constexpr bool operator==(const Type10Lease&, const Type10Lease&) = default;
};

// The persistent state of the shot emitter; at rest after a birth: no
// presence flag, the slot's (shot method, sound id) pair, the three counters 0.
struct Type10EmitterState {
  std::array<bool, 3> present{};
  std::uint32_t shot_method = 0;
  std::uint16_t sound_id = 0;
  std::array<std::uint32_t, 3> counters{};
  std::uint32_t cadence = 0;
  friend constexpr bool operator==(const Type10EmitterState&, const Type10EmitterState&) = default;
};

// The first state of the mover block: eight classifier-cache words, the
// Sub-D frame counter at byte 32 and three further bytes.
struct SubDFirstQuery {
  std::array<std::uint8_t, 36> bytes{};
  std::uint8_t frame_counter() const { return bytes[32]; }
  static SubDFirstQuery with_counter(std::uint8_t counter) {
    SubDFirstQuery q;
    q.bytes[32] = counter;
    return q;
  }
  friend constexpr bool operator==(const SubDFirstQuery&, const SubDFirstQuery&) = default;
};

// The mover's Sub-K and Sub-L words and the last prelude's target, 0 at birth.
struct Type10KlWords {
  std::uint32_t sub_k_input = 0;
  std::array<std::int16_t, 2> sub_k_output{};
  std::array<std::int16_t, 2> sub_l_input{};
  std::array<std::int16_t, 2> sub_l_output{};
  std::array<std::uint16_t, 3> prelude_target{};
  friend constexpr bool operator==(const Type10KlWords&, const Type10KlWords&) = default;
};

// The type-10 runtime record; absent until a birth writes it.
struct Intro2Type10Runtime {
  Type10Origin origin;
  std::optional<Type10Lease> lease;
  Type10EmitterState emitter_state;
  std::uint32_t sub_d_word = 0;
  std::uint16_t sub_d_half = 0;
  SubDFirstQuery mover_block;
  std::uint32_t entity_id = 0;
  Type10KlWords kl_words;
  std::array<std::uint16_t, 3> guard_anchor{};  // raw x, y, z at birth
  Intro2Type10Slot slot = 0;
  // Where the actor stands in a callback of its own that outlives the frame
  // (0: free) and whether that callback is live (1). None of the family's
  // callbacks does yet: each ends in the frame it began, so both stay 0.
  std::uint8_t callback_phase = 0;
  std::uint8_t callback_live = 0;
  friend constexpr bool operator==(const Intro2Type10Runtime&, const Intro2Type10Runtime&) = default;
};

// The actor's Sub-G runtime values, each known or unresolved.
struct Type10SubGState {
  ecs::RetailRuntimeValue<std::uint32_t> first;
  ecs::RetailRuntimeValue<std::uint32_t> second;
  ecs::RetailRuntimeValue<std::uint16_t> timer;
  ecs::RetailRuntimeValue<std::uint16_t> angle_word;
  ecs::RetailRuntimeValue<std::uint32_t> third;
  ecs::RetailRuntimeValue<std::uint32_t> fourth;
  ecs::RetailRuntimeValue<std::array<std::uint8_t, 5>> row_bytes;
  ecs::RetailRuntimeValue<std::uint8_t> closing_flag;
  bool wholly_unresolved() const {
    return first.is_unresolved() && second.is_unresolved() && timer.is_unresolved() && angle_word.is_unresolved() &&
           third.is_unresolved() && fourth.is_unresolved() && row_bytes.is_unresolved() && closing_flag.is_unresolved();
  }
  friend constexpr bool operator==(const Type10SubGState&, const Type10SubGState&) = default;
};

// The actor's search record: the axis flag (0: not held to an axis), range and filter.
struct Type10SearchRecord {
  std::uint32_t axis_flag = 0;
  std::uint32_t range = 0;
  std::uint32_t filter = 0;
  friend constexpr bool operator==(const Type10SearchRecord&, const Type10SearchRecord&) = default;
};

// The flight planner's own state between frames: its oscillators and the
// hover state it last chose. The wings start held inside the cue window,
// so the planner's lift is the drive's from the first frame on.
struct Type10FlightState {
  sub_g_runtime::SubGOscillatorState oscillators{.phases = {97, 0, 0, 0, 0}, .decay = 0, .latch = 1, .rate = 0};
  std::uint8_t hover_state = 0;
  friend constexpr bool operator==(const Type10FlightState&, const Type10FlightState&) = default;
};

// What the family keeps beside the entity's common record: the runtime
// record, the Sub-G state (absent: the body has none), the search record,
// the callback word and the retail words around the health (the two after
// it, then two further ones), and the flight planner's state.
struct Intro2Type10Body {
  std::optional<Intro2Type10Runtime> runtime;
  std::optional<Type10SubGState> sub_g;
  Type10SearchRecord search;
  std::uint32_t callback_word = 0;
  std::array<std::uint32_t, 4> retail_words{};
  Type10FlightState flight;
  friend constexpr bool operator==(const Intro2Type10Body&, const Intro2Type10Body&) = default;
};

// Why a check or birth refused.
enum class Intro2Type10Error : std::uint8_t {
  Identity,
  Metadata,
  AlreadyPublished,
  ComponentStorage,
  Selection,
  AlternateBehavior,
};
std::string_view debug_name(Intro2Type10Error error);

// A birth's or reselection's choice.
struct Type10Selection {
  const entity_behavior::BehaviorProgram* program = nullptr;
  std::uint64_t row_index = 0;
  std::uint16_t draw = 0;
  friend constexpr bool operator==(const Type10Selection&, const Type10Selection&) = default;
};

}  // namespace qel_game::intro2_type10
