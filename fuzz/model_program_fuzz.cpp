// Model drawing programs on arbitrary input: the interpreter, materialisation
// and the painter preflight must neither crash nor hang.
//
// Input: byte 0 chooses the context (bit 0 view branches, bit 1 a resolver,
// bit 2 native view, bit 3 external frames, bit 4 native edge ends, bit 5
// process random, bit 6 jitter answers, bit 7 external frames answer);
// byte 1 the slot count, byte 2 the plane count, bytes 3-6 two variable words;
// then 8-byte slot and plane records; the rest is the program.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qel_formats/models/materialize.hpp"

namespace {

using namespace qel_formats::models;
using vertex::MaybeSlot;

class FuzzResolver : public vertex::ModelVertexResolver {
 public:
  FuzzResolver(std::uint8_t mode, std::span<const VertexSlot> slots) : mode_(mode), slots_(slots) {}

  MaybeSlot resolve_vertex_raw(bool surface, const vertex::ResolvedModelSlot& source) override {
    vertex::ResolvedModelSlot out = source;
    out.on_water_surface = surface ? 1 : 0;
    out.wave_surface = (source.native_point && (*source.native_point)[2] < 64) ? 1 : 0;
    if (surface) out.world_point = source.position;
    return out;
  }
  bool owns_external_frame_slots() const override { return (mode_ & 0x08) != 0; }
  bool owns_native_view() const override { return (mode_ & 0x04) != 0; }
  std::optional<Vec3i> native_node_origin_view() const override {
    if ((mode_ & 0x04) == 0) return std::nullopt;
    return Vec3i{0, 0, 100};
  }
  bool requires_native_edge_endpoints() const override { return (mode_ & 0x10) != 0; }
  bool admit_face_raw(const Vec3i& point, const Vec3i& normal) override {
    return static_cast<std::int64_t>(point[0]) * normal[0] + static_cast<std::int64_t>(point[2]) * normal[2] >= 0;
  }
  std::optional<Vec3i> resolve_native_view_point(std::uint16_t slot_id) override {
    if ((mode_ & 0x04) == 0 || (slot_id & 2) != 0 || (slot_id >> 1) >= slots_.size()) return std::nullopt;
    const VertexSlot& s = slots_[slot_id >> 1];
    return Vec3i{static_cast<std::int16_t>(s.a), static_cast<std::int16_t>(s.b), static_cast<std::int16_t>(s.c) + 40};
  }
  std::optional<Vec3i> resolve_native_spatial_point(
      const native_spatial::ModelNativeSpatialGenerator& generator) override {
    if ((mode_ & 0x04) == 0) return std::nullopt;
    return generator.evaluate({1, -2, 300});
  }
  bool owns_process_random() const override { return (mode_ & 0x20) != 0; }
  MaybeSlot resolve_jitter_raw(const vertex::ModelJitterRequest& request) override {
    if ((mode_ & 0x40) == 0 || !request.process_random_available) return std::nullopt;
    vertex::ResolvedModelSlot out = request.source;
    out.position[0] += static_cast<double>(request.jitter_word & 31);
    return out;
  }
  MaybeSlot resolve_external_frame_raw(std::uint16_t slot_id, std::uint64_t operands,
                                       const vertex::ResolveSlotCallback& resolve_slot) override {
    if ((mode_ & 0x80) == 0) return std::nullopt;
    // Lean on another slot of the same model, as a limb chain would.
    MaybeSlot base = resolve_slot(static_cast<std::uint16_t>(operands & 0xffff));
    if (base) base->position[1] += static_cast<double>(slot_id & 7);
    return base;
  }

 private:
  std::uint8_t mode_;
  std::span<const VertexSlot> slots_;
};

std::uint16_t u16_at(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  const std::uint8_t mode = data[0];
  std::size_t at = 7;
  std::vector<VertexSlot> slots;
  for (std::size_t i = 0; i < data[1] && at + 8 <= size; ++i, at += 8) {
    slots.push_back({u16_at(data + at), u16_at(data + at + 2), u16_at(data + at + 4), u16_at(data + at + 6)});
  }
  std::vector<ModelPlane> planes;
  for (std::size_t i = 0; i < data[2] && at + 8 <= size; ++i, at += 8) {
    planes.push_back({u16_at(data + at), static_cast<std::int16_t>(u16_at(data + at + 2)),
                      static_cast<std::int16_t>(u16_at(data + at + 4)),
                      static_cast<std::int16_t>(u16_at(data + at + 6))});
  }
  std::vector<std::uint16_t> program;
  for (; at + 2 <= size; at += 2) program.push_back(u16_at(data + at));

  FuzzResolver resolver(mode, slots);
  vertex::ModelContext context;
  context.flags = mode & 1u;
  context.view_offset = {data[3] - 128, 0, data[4] - 128};
  context.variables.words[0] = u16_at(data + 3);
  context.variables.slots[1] = u16_at(data + 5);
  context.resolver = (mode & 0x02) != 0 ? &resolver : nullptr;

  StreamStats stats;
  MaterializedModel out;
  materialize_into_with_context(out, ModelProgram{program, slots, planes}, context, stats);
  (void)native_painter_root_preflight(program);
  return 0;
}
