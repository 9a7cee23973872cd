/*
 * Gives the collision types PrintTo overloads in their own namespace, where the test framework
 * finds them by argument lookup; the walk result's overload hands its error or its hit on to the
 * others.
 */
#pragma once

// How test failures show collision answers: hits with exact doubles, errors
// by variant and fields.

#include <fmt/format.h>

#include <ostream>

#include "qel_formats/models.hpp"

namespace qel_formats::models {

inline void PrintTo(const CollisionHit& h, std::ostream* os) {
  *os << fmt::format("hit {{ normal: ({}, {}, {}), depth: {} }}", h.normal[0], h.normal[1], h.normal[2], h.depth);
}
inline void PrintTo(const ModelCollisionError& e, std::ostream* os) { *os << to_string(e); }
// Three outcomes: an error, a walk that succeeded without a hit, printed as "none", and a hit.
inline void PrintTo(const CollisionWalkResult& r, std::ostream* os) {
  if (!r) return PrintTo(r.error(), os);
  if (!*r) {
    *os << "none";
    return;
  }
  PrintTo(**r, os);
}
inline void PrintTo(const StagedEffectPoint& p, std::ostream* os) {
  *os << fmt::format("point {{ ({}, {}, {}), value: {}, slot: {} }}", p.x, p.y, p.z, p.value, p.slot);
}
inline void PrintTo(const StagedEffectError& e, std::ostream* os) { *os << to_string(e); }

}  // namespace qel_formats::models
