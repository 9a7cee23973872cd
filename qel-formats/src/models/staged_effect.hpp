#pragma once

// Factories and the Main Base mark where the effects of a production or
// destruction stage appear with the spheres of a model's collision program.
// The staged-effect reader places every sphere (following mounted children)
// and skips everything else; it has its own instruction lengths, never
// branches and never tests anything.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "qel_formats/models/collision_program.hpp"

namespace qel_formats::models {

struct StagedEffectPoint {
  // World position of the sphere's centre slot, raw units.
  double x = 0.0, y = 0.0, z = 0.0;
  // The low 16 bits of the sphere's radius word.
  std::uint16_t value = 0;
  // The centre slot id.
  std::uint16_t slot = 0;
  bool operator==(const StagedEffectPoint&) const = default;
};

struct StagedEffectError {
  enum class Kind : std::uint8_t {
    Truncated,
    UnsupportedOpcode,
    InvalidChildSpan,
    MissingChild,
    UnresolvedSlot,
    RecursionLimit,
    // The run (children included) executed more than COLLISION_WORK_LIMIT
    // instructions: mounted children multiply without bound otherwise.
    WorkLimit,
  };
  Kind kind = Kind::Truncated;
  std::uint64_t pc = 0;         // all but MissingChild and RecursionLimit
  std::uint8_t opcode = 0;      // Truncated, UnsupportedOpcode
  std::int16_t span = 0;        // InvalidChildSpan
  std::uint64_t global_id = 0;  // MissingChild
  std::uint16_t slot = 0;       // UnresolvedSlot

  static StagedEffectError truncated(std::uint64_t pc, std::uint8_t opcode) {
    return {Kind::Truncated, pc, opcode, 0, 0, 0};
  }
  static StagedEffectError unsupported_opcode(std::uint64_t pc, std::uint8_t opcode) {
    return {Kind::UnsupportedOpcode, pc, opcode, 0, 0, 0};
  }
  static StagedEffectError invalid_child_span(std::uint64_t pc, std::int16_t span) {
    return {Kind::InvalidChildSpan, pc, 0, span, 0, 0};
  }
  static StagedEffectError missing_child(std::uint64_t id) { return {Kind::MissingChild, 0, 0, 0, id, 0}; }
  static StagedEffectError unresolved_slot(std::uint64_t pc, std::uint16_t slot) {
    return {Kind::UnresolvedSlot, pc, 0, 0, 0, slot};
  }
  static StagedEffectError recursion_limit() { return {Kind::RecursionLimit, 0, 0, 0, 0, 0}; }
  static StagedEffectError work_limit(std::uint64_t pc) { return {Kind::WorkLimit, pc, 0, 0, 0, 0}; }

  // Only the fields of the variant count.
  friend bool operator==(const StagedEffectError& l, const StagedEffectError& r);
};
std::string to_string(const StagedEffectError& error);

using StagedEffectResult = std::expected<void, StagedEffectError>;

namespace detail {
// The points go to `emit(host, point)` as they are found.
using StagedEffectSink = void (*)(void* host, const StagedEffectPoint& point);
StagedEffectResult run_staged_effect(const CollisionModelPool& pool, const ModelEntry& entry, const Mat3& transform,
                                     const Vec3d& origin, const VariableBanks& variables,
                                     std::span<const vertex::LinkedSlotPair> linked_slots, std::uint8_t depth,
                                     StagedEffectSink emit, void* host);
}  // namespace detail

// P receives each point with push_back, in execution order (children's
// points at their mount's place). On an error the points already handed over
// stay with the host.
template <class P>
struct StagedEffectInterpreter {
  static StagedEffectResult run(const CollisionModelPool& pool, const ModelEntry& entry, const Mat3& transform,
                                const Vec3d& origin, const VariableBanks& variables,
                                std::span<const vertex::LinkedSlotPair> linked_slots, std::uint8_t depth, P& host) {
    return detail::run_staged_effect(
        pool, entry, transform, origin, variables, linked_slots, depth,
        [](void* h, const StagedEffectPoint& point) { static_cast<P*>(h)->push_back(point); }, &host);
  }
};

// A placement of twelve doubles: the transform row by row, then the origin.
using ModelPlacement = std::array<double, 12>;

// Every effect point of the entry, or the error alone.
std::expected<std::vector<StagedEffectPoint>, StagedEffectError> staged_effect_points_raw(
    const ModelEntry& entry, const ModelPlacement& placement, const VariableBanks& variables,
    const CollisionModelPool& pool);

}  // namespace qel_formats::models
