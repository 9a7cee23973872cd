/*
 * Answers from public fields that a test sets beforehand and appends what it was asked to public
 * vectors that the test reads afterwards. The flags are handed back as they stand, while a
 * function field, once set, takes over the whole answer of its method. Nothing here clears the
 * vectors, so they keep growing over the double's life, in call order.
 */
#pragma once

// A configurable stand-in for the drawing context's vertex resolver: each
// ability is a field, and every call worth checking is recorded.

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "qel_formats/models/vertex.hpp"

namespace testkit {

class ModelResolverDouble : public qel_formats::models::vertex::ModelVertexResolver {
 public:
  using MaybeSlot = qel_formats::models::vertex::MaybeSlot;
  using ResolvedModelSlot = qel_formats::models::vertex::ResolvedModelSlot;
  using Vec3i = qel_formats::models::Vec3i;

  bool external_frames = false;
  bool native_view = false;
  bool native_edge_endpoints = false;
  bool process_random = false;
  // Claims that a second asking answers as the first (the test keeps it true).
  bool repeatable = false;
  // Handed back as it stands; left empty, the double reports no node origin.
  std::optional<Vec3i> node_origin;
  // Native points of leaf slots, by slot id.
  std::map<std::uint16_t, Vec3i> native_points;
  // When set, derived native points are evaluated against this origin.
  std::optional<Vec3i> spatial_origin;
  // Left unset, every face is admitted.
  std::function<bool(const Vec3i&, const Vec3i&)> admit;
  // Default: the source's position, flags and world point cleared.
  std::function<MaybeSlot(bool, const ResolvedModelSlot&)> vertex_raw;
  // Default: unavailable.
  std::function<MaybeSlot(const qel_formats::models::vertex::ModelJitterRequest&)> jitter;
  // Also receives the callback for resolving slots, so a test's function can look up other slots
  // while it builds its answer. Unset, the frame is unavailable.
  std::function<MaybeSlot(std::uint16_t, std::uint64_t, const qel_formats::models::vertex::ResolveSlotCallback&)>
      external_frame;

  std::vector<qel_formats::models::vertex::ModelNativeVertexFailure> failures;
  std::vector<qel_formats::models::vertex::ModelJitterRequest> jitter_requests;
  std::vector<qel_formats::models::native_spatial::ModelNativeSpatialGenerator> generators;
  std::vector<std::pair<Vec3i, Vec3i>> admitted_planes;

  // The default answer starts from a fresh slot and copies just the position and native point,
  // whatever the surface argument says. A function set by the test gets the source itself and must
  // fill in all it wants kept.
  MaybeSlot resolve_vertex_raw(bool surface, const ResolvedModelSlot& source) override {
    if (vertex_raw) return vertex_raw(surface, source);
    ResolvedModelSlot out;
    out.position = source.position;
    out.native_point = source.native_point;
    return out;
  }
  bool owns_external_frame_slots() const override { return external_frames; }
  bool owns_native_view() const override { return native_view; }
  std::optional<Vec3i> native_node_origin_view() const override { return node_origin; }
  bool requires_native_edge_endpoints() const override { return native_edge_endpoints; }
  bool admit_face_raw(const Vec3i& point, const Vec3i& normal) override {
    // Noted before the verdict, so refused faces are in the list too.
    admitted_planes.emplace_back(point, normal);
    return admit ? admit(point, normal) : true;
  }
  std::optional<Vec3i> resolve_native_view_point(std::uint16_t slot_id) override {
    const auto it = native_points.find(slot_id);
    // A slot the test didn't list has no view point, and asking about it doesn't add it to the
    // map.
    if (it == native_points.end()) return std::nullopt;
    return it->second;
  }
  std::optional<Vec3i> resolve_native_spatial_point(
      const qel_formats::models::native_spatial::ModelNativeSpatialGenerator& generator) override {
    // Recorded even when no origin is set and the answer is none, so a test can check the request
    // by itself.
    generators.push_back(generator);
    if (!spatial_origin) return std::nullopt;
    return generator.evaluate(*spatial_origin);
  }
  void report_native_vertex_failure(const qel_formats::models::vertex::ModelNativeVertexFailure& failure) override {
    failures.push_back(failure);
  }
  bool answers_repeatably() const override { return repeatable; }
  bool owns_process_random() const override { return process_random; }
  MaybeSlot resolve_jitter_raw(const qel_formats::models::vertex::ModelJitterRequest& request) override {
    // Logged first, so a request stays visible when no jitter function is set.
    jitter_requests.push_back(request);
    return jitter ? jitter(request) : std::nullopt;
  }
  MaybeSlot resolve_external_frame_raw(std::uint16_t slot_id, std::uint64_t operands,
                                       const qel_formats::models::vertex::ResolveSlotCallback& resolve_slot) override {
    return external_frame ? external_frame(slot_id, operands, resolve_slot) : std::nullopt;
  }
};

}  // namespace testkit
