/*
 * Turns submitted model bodies and billboards into compact draw lists, whose primitives refer by
 * index to the vertices, colours, materials and light entries of the same node.
 * SoftwareRenderer::model_scene gathers projection, camera and fog state for a scene. Each prepare
 * function then clears its output, gives up on a node with no points or one culled by fog,
 * projects the points, fills in the screen midpoints and builds the primitives last. A native tag
 * in the scene switches several steps from float camera math to supplied integer data. Scratch
 * lists are refilled for each node and carry no results between them.
 */
#include "qel_render/sw_model.hpp"

#include <algorithm>
#include <cmath>

#include "qel_formats/fixed_math.hpp"
#include "qel_render/sw_backend.hpp"

namespace qel_render::sw_model {

namespace fm = qel_formats::fixed_math;
using camera::Vec3;
using software::model::ColourEntry;
using software::model::Dimensions;
using software::model::Midpoint;
using software::model::PreparedBillboard;
using software::model::PreparedEdge;
using software::model::PreparedFace;
using software::model::ScreenVertex;
using software::model::UNRESOLVED_VERTEX;

namespace {

constexpr std::uint8_t SECOND_BANK_KIND = 28;
// 32767 / 2^19: a unit normal against a light vector of about 2^19 gives 7 levels.
constexpr float LEVEL_PER_LIGHT = 32767.0f / 524288.0f;

// RGB555 to RGB565: bit 15 dropped, green's low bit 0.
std::uint32_t rgb565_of_555(std::uint16_t c) { return static_cast<std::uint32_t>(((c & 0x7FE0u) << 1) | (c & 0x1Fu)); }
// A null material, or one whose colour does not come from its word, gives 0, which is black. White
// 0xFFFF becomes 0xFFC0 | 0x1F = 0xFFDF.
std::uint32_t material_colour(const ModelMaterial* m) {
  return m != nullptr && m->colour_from_word == 1 ? rgb565_of_555(m->colour_word) : 0;
}

// The first release kept light levels as four bytes: red, green, blue and the shade row.
std::uint32_t shade_word(const LightEntry& e) {
  // Red takes the lowest byte and the shade row the highest, so a reader gets the row with `value
  // >> 24`.
  return std::uint32_t{e.red} | (std::uint32_t{e.green} << 8) | (std::uint32_t{e.blue} << 16) |
         (std::uint32_t{e.shade} << 24);
}

// A size in model units seen at the scene's scale, rounded; saturated to T.
template <class T>
T scaled_size(float size, float scale_factor, float point_scale) {
  // The conversion to int32 saturates before the clamp to T, so an oversized float never reaches
  // the narrowing cast. An edge width of 3 at body scale 50 and point scale 256 gives 3 x 0.5 x
  // 256 = 384.
  const float v = std::round(size * scale_factor * point_scale);
  return static_cast<T>(std::clamp(fm::saturating_f32_to_i32(v), std::int32_t{std::numeric_limits<T>::min()},
                                   std::int32_t{std::numeric_limits<T>::max()}));
}

// The matrix is row-major. Scaling comes before the rotation and the origin is added last, so the
// scale does not move the node itself.
Vec3 transform(const std::array<float, 9>& m, const Vec3& origin, float scale_factor, const std::array<double, 3>& p) {
  const float x = fm::narrow_to_f32(p[0]) * scale_factor;
  const float y = fm::narrow_to_f32(p[1]) * scale_factor;
  const float z = fm::narrow_to_f32(p[2]) * scale_factor;
  return {origin[0] + (m[0] * x + m[1] * y + m[2] * z), origin[1] + (m[3] * x + m[4] * y + m[5] * z),
          origin[2] + (m[6] * x + m[7] * y + m[8] * z)};
}

// The node's projection with its fog; whether fog reaches it.
bool node_projection(const ModelScene& scene, const software::model::NodeFog& fog,
                     software::terrain::GroundProjection& projection, std::uint32_t& colour) {
  // Copied for each node because the fog fields differ between nodes, while focal lengths, centre
  // and size are the scene's.
  projection = scene.projection;
  projection.fog_near = fog.near;
  projection.fog_far = fog.far;
  projection.fog_step = fog.step;
  colour = fog.colour;
  return fog.flag == software::model::NODE_FOGGED;
}

// Light levels of a body's faces and corners.
class Lighting {
 public:
  // Keeps references only, so the body and the scene must outlive this object.
  Lighting(const ModelBodySubmission& body, const ModelScene& scene) : body_(body), scene_(scene) {}

  // The shade word of the level of one normal of face `face`: `slot` names the
  // face's integer normal (0 the face, 1 to 3 its corners), `normal` the float one.
  std::uint32_t level(std::size_t face, std::size_t slot, const Normal& normal) const {
    if (body_.light_table.empty()) return 0;
    std::int32_t raw;
    // The integer path needs a native tag, bit 0 of `native_lighting` and a set of integer normals
    // for this face. If one is lacking, the level comes from the float normal, so faces of the
    // same body can take different paths.
    if (scene_.native_tag != 0 && (body_.native_lighting & 1u) != 0 && face < body_.native_normals.size()) {
      const auto& n = body_.native_normals[face][slot];
      const auto& l = body_.native_light;
      std::int32_t t = 0;
      for (std::size_t k = 0; k < 3; ++k) t = fm::wrap_add(t, fm::wrap_mul(l[k], n[k]));
      // Keeps bits 19 to 22 of the sum as a signed 4-bit number. A sum of 0x180000 shifts up to
      // 0x30000000 and back down to 3, while 0x400000 wraps round to -8. The sum itself wraps too.
      raw = fm::floor_shr(fm::wrap_shl(t, 9), 28);
    } else {
      raw = float_level(normal);
    }
    // The bias is added before the limits apply: 1 with bias 9 ends at 7, and -3 with bias 0 ends
    // at 0 after the max below. A level past the end of a short table gives 0.
    const std::int32_t level = std::clamp(fm::saturating_add(raw, body_.light_bias), -8, 7);
    const auto index = static_cast<std::size_t>(std::max(level, 0));
    return index < body_.light_table.size() ? shade_word(body_.light_table[index]) : 0;
  }

 private:
  // Rotates the normal by the body's basis, brings it to unit length, rotates it into view space
  // and takes its dot product with the light vector. The result is unclamped; level() adds the
  // bias and limits it.
  std::int32_t float_level(const Normal& v) const {
    const auto& r = body_.basis;
    Vec3 n = {r[0] * v[0] + r[1] * v[1] + r[2] * v[2], r[3] * v[0] + r[4] * v[1] + r[5] * v[2],
              r[6] * v[0] + r[7] * v[1] + r[8] * v[2]};
    const float square = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    // A zero or NaN square fails this test, which avoids a division by zero; the normal then
    // becomes zero and contributes no light, leaving just the bias.
    if (square > 0.0f) {
      const float length = std::sqrt(square);
      for (float& c : n) c /= length;
    } else {
      n = {};
    }
    Vec3 seen;
    // The native rotation holds Q31 integers, scaled here by 2^-31. The camera matrix in the other
    // branch is already float, and its third row enters negated.
    if ((scene_.native_tag & 1u) != 0) {
      const auto& q = scene_.rotation_q31;
      for (std::size_t row = 0; row < 3; ++row) {
        seen[row] = static_cast<float>(q[3 * row]) * 0x1p-31f * n[0] +
                    static_cast<float>(q[3 * row + 1]) * 0x1p-31f * n[1] +
                    static_cast<float>(q[3 * row + 2]) * 0x1p-31f * n[2];
      }
    } else {
      const auto& m = scene_.camera_rotation;
      const auto dot = [&](std::size_t row) {
        return m[3 * row] * n[0] + m[3 * row + 1] * n[1] + m[3 * row + 2] * n[2];
      };
      seen = {dot(0), dot(1), -dot(2)};
    }
    const auto& l = body_.light_vector;
    const float value =
        seen[0] * static_cast<float>(l[0]) + seen[1] * static_cast<float>(l[1]) + seen[2] * static_cast<float>(l[2]);
    // Rounds down, not towards zero: a dot product of 100 scales to about 6.25 and gives 6, while
    // -1 gives -1.
    return fm::saturating_f32_to_i32(std::floor(value * LEVEL_PER_LIGHT));
  }

  const ModelBodySubmission& body_;
  const ModelScene& scene_;
};

// Whether a face's plane turns away from the viewer.
bool faces_away(const ModelBodySubmission& body, std::size_t face, const Vec3& origin) {
  // A face without a plane record counts as facing the viewer, so it is not hidden.
  if (face >= body.face_planes.size() || body.face_planes[face].present != 1) return false;
  const FacePlane& plane = body.face_planes[face];
  const double s = static_cast<double>(body.scale) / 100.0;
  std::array<double, 9> r{};
  for (std::size_t k = 0; k < 9; ++k) r[k] = body.basis[k];
  double dot = 0.0;
  for (std::size_t row = 0; row < 3; ++row) {
    // `origin` is the viewer's position here, while `body.origin` is the node's. With an identity
    // basis, the viewer at 0, the node at z = -5 and the plane point at the node's origin, normal
    // (0, 0, 1) gives -5 and faces the viewer; (0, 0, -1) gives 5 and is turned away. A plane seen
    // edge-on gives 0 and counts as turned away.
    double at = -static_cast<double>(origin[row]) + body.origin[row];
    double normal = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
      at += r[3 * row + k] * plane.point[k] * s;
      normal += r[3 * row + k] * plane.normal[k];
    }
    dot += at * normal;
  }
  return dot >= 0.0;
}

// Kinds of a face's quad hint.
enum class Hint : std::uint8_t { None, Triangle, Quad };

}  // namespace

std::uint16_t material_flags(std::uint8_t blend, std::uint8_t kind) {
  return static_cast<std::uint16_t>(sw_backend::blend_flags(blend) |
                                    (kind == SECOND_BANK_KIND ? software::MATERIAL_SECOND_BANK : 0));
}

std::optional<std::uint32_t> DerivedMaterials::face_material(software::MaterialStore& store, std::uint32_t handle,
                                                             std::uint16_t flags) {
  // Flags fill the low 16 bits and the handle the bits above, so forget() can recover the handle
  // by shifting right.
  const std::uint64_t key = (std::uint64_t{handle} << 16) | flags;
  // The cache answers before the store is asked. A texture that goes away must therefore be passed
  // to forget(), or a later use of its handle number would still get the old copy.
  if (auto found = made_.find(key); found != made_.end()) return found->second;
  const software::OwnedMaterial* source = store.get(handle);
  if (source == nullptr) return std::nullopt;
  const std::uint32_t derived = flags == 0 ? handle : store.insert(source->with_flags(flags));
  made_.emplace(key, derived);
  return derived;
}

void DerivedMaterials::forget(std::uint32_t handle, software::MaterialStore& store) {
  // One handle may have several entries, one for each set of flags, so the whole map is walked.
  // erase() returns the next entry, so the iterator advances only when nothing is removed.
  for (auto it = made_.begin(); it != made_.end();) {
    if (it->first >> 16 != handle) {
      ++it;
      continue;
    }
    // An entry made for no flags maps the handle to itself; that material belongs to the caller
    // and must not be freed here.
    if (it->second != handle) store.free(it->second);
    it = made_.erase(it);
  }
}

Vec3 resolution_origin(const ModelScene& scene, const Vec3& node) {
  if (!scene.authority || scene.native_tag != 1) return scene.camera_position;
  Vec3 out{};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::int32_t raw = fm::saturating_f32_to_i32(std::round(node[k] * 256.0f));
    // The difference, in 1/256 units, wraps to 16 bits, so the offset lies from -128 up to just
    // under 128 units. With the node at 100 (raw 25600) and the camera at -100 (raw -25600),
    // -51200 wraps to 14336, or 56 units, and the result is 156, which is -100 plus the period of
    // 256.
    const std::int16_t offset = fm::wrap_cast<std::int16_t>(fm::wrap_sub(scene.camera_raw[k], raw));
    out[k] = node[k] + static_cast<float>(offset) / 256.0f;
  }
  return out;
}

bool prepare_model_body(const ModelBodySubmission& body, const ModelScene& scene, ModelMaterials& materials,
                        PreparedNode& out, PrepareScratch& scratch) {
  // Clearing comes before the early returns, so a false result leaves no lists from the previous
  // node.
  out.clear();
  if (body.vertices.empty()) return false;
  const software::model::NodeFog fog = scene.node_fog(body.origin, body.radius, body.scale, body.fog);
  if (fog.flag == software::model::NODE_CULLED) return false;
  out.fogged = node_projection(scene, fog, out.projection, out.fog_colour);
  out.scale_factor = body.scale / 100.0f;

  // Points.
  const Vec3 origin = resolution_origin(scene, body.origin);
  model_near::resolve_model_vertices_into(scratch.resolved, scratch.admission, body, origin, scene.rows());
  const std::size_t n = body.vertices.size();
  out.vertices.resize(n);
  scratch.midpoints.assign(n, Midpoint{});
  for (std::size_t i = 0; i < n; ++i) {
    const model_near::ResolvedVertex& r = scratch.resolved.world[i];
    const ModelVertexSlot* slot = i < body.vertex_slots.size() ? &body.vertex_slots[i] : nullptr;
    if (slot != nullptr && slot->kind == 2) scratch.midpoints[i] = {true, slot->first_parent, slot->second_parent};
    // Admission counts only in scenes without a native tag. A refused point keeps its place in the
    // list as unresolved, since faces and edges refer to vertices by index.
    if (r.ok != 1 || (scene.native_tag == 0 && scratch.resolved.admitted[i] == 0)) {
      out.vertices[i] = UNRESOLVED_VERTEX;
      continue;
    }
    const Vec3 p = {r.x, r.y, r.z};
    // A point the presentation placed in the world is viewed from itself, where
    // the world wraps; the others from the node.
    const bool in_world = slot != nullptr && slot->kind == SLOT_KIND_WORLD;
    out.vertices[i] =
        software::model::project_vertex(out.projection, scene.node_view_raw(in_world ? p : body.origin, p));
  }
  // Works from projected vertices, so it has to follow the loop; a parent may stand later in the
  // list than its midpoint.
  software::model::screen_midpoints(out.vertices, scratch.midpoints, out.projection, scratch.midpoint_scratch);

  // Faces: the triangles in order, the second half of a quad folded into the first.
  const Lighting lighting(body, scene);
  const std::size_t face_count = body.faces.size();
  // Each submitted face keeps its own slot. Those skipped below stay absent, so face numbers still
  // match the submission.
  out.faces.assign(face_count, PreparedFace{});
  Hint previous_hint = Hint::None;
  std::array<std::uint16_t, 4> previous_corners{};
  std::uint8_t previous_light = 0;
  // Returns the new entry's index in 16 bits, so a node must not need more than 65536 entries.
  const auto push_entry = [&](std::uint32_t value, std::uint8_t hidden) {
    out.entries.push_back({value, hidden});
    return static_cast<std::uint16_t>(out.entries.size() - 1);
  };
  for (std::size_t i = 0; i < face_count; ++i) {
    const NativePolygon* polygon = i < body.native_polygons.size() ? &body.native_polygons[i] : nullptr;
    const Hint hint = polygon == nullptr ? Hint::None : polygon->extra_corners == 1 ? Hint::Quad : Hint::Triangle;
    // The fourth corner of a plain triangle is a filler 0; `count` is 3 for it, so it is not
    // copied into the face.
    const std::array<std::uint16_t, 4> corners =
        polygon != nullptr ? polygon->corners
                           : std::array<std::uint16_t, 4>{body.faces[i][0], body.faces[i][1], body.faces[i][2], 0};
    const std::uint8_t light = i < body.shade_modes.size() ? body.shade_modes[i] : SHADE_UNLIT;
    const Normal face_normal = i < body.face_normals.size() ? body.face_normals[i] : Normal{0.0f, 1.0f, 0.0f};
    const auto corner_normal = [&](std::size_t k) {
      return i < body.corner_normals.size() ? body.corner_normals[i][k] : face_normal;
    };
    // Two neighbouring quad records with the same corners are one quad. The hint is reset after a
    // fold, so of three equal records the first two merge and the third starts a new face.
    if (hint == Hint::Quad && previous_hint == Hint::Quad && corners == previous_corners) {
      // The quad's other triangle: its corner 2 lights the quad's fourth corner.
      PreparedFace& quad = out.faces[i - 1];
      // The first half is absent when its texture gave no material; it then has no words to
      // change.
      if (previous_light == SHADE_PER_CORNER && i < body.corner_normals.size() && quad.present) {
        // The last word is the fourth corner's light, words[9] of a ten-word quad. Slot 3 and
        // corner normal 2 name the same corner of this triangle, in integer and float form.
        quad.words[quad.count - 1] = push_entry(lighting.level(i, 3, corner_normal(2)), 0);
      }
      previous_hint = Hint::None;
      continue;
    }
    previous_hint = hint;
    previous_corners = corners;
    previous_light = light;

    // The face's own light: 0 when unlit, the face normal when flat, the first corner when lit per
    // corner. Other modes pair the integer face normal with the first corner's float normal.
    std::uint32_t value = 0;
    if (light == SHADE_FLAT) {
      value = lighting.level(i, 0, face_normal);
    } else if (light == SHADE_PER_CORNER) {
      value = lighting.level(i, 1, corner_normal(0));
    } else if (light != SHADE_UNLIT) {
      value = lighting.level(i, 0, corner_normal(0));
    }
    // A face turned away is still built; it just carries the hidden mark in its entry.
    const std::uint16_t entry = push_entry(value, faces_away(body, i, origin) ? 1 : 0);
    const unsigned count = hint == Hint::Quad ? 4 : 3;
    // The low bits hold the corner count; 0x80 marks a texture, 0x40 flat light and 0x20 light per
    // corner. A quad lit per corner is 0x24, a flat lit triangle 0x43 and an unlit textured
    // triangle 0x83.
    std::uint8_t command = static_cast<std::uint8_t>(count);
    std::uint16_t word0;
    const ModelMaterial* material = i < body.face_materials.size() ? &body.face_materials[i] : nullptr;
    if (material != nullptr && material->textured == MATERIAL_TEXTURED) {
      const auto derived =
          materials.face_material(material->texture_key, material_flags(material->blend, material->shade_level));
      // Leaves the face absent. The quad state was stored above, so the other half of such a quad
      // is still folded away instead of being drawn alone.
      if (!derived) continue;
      out.materials.push_back(*derived);
      word0 = static_cast<std::uint16_t>(out.materials.size() - 1);
      command = static_cast<std::uint8_t>(command + 0x80);
    } else {
      out.colours.push_back(material_colour(material));
      word0 = static_cast<std::uint16_t>(out.colours.size() - 1);
    }
    PreparedFace& face = out.faces[i];
    // Word 0 is the colour or material index, depending on the 0x80 bit, and word 1 the light
    // entry. Corners follow from word 2, then one light entry per corner if lit that way: 8 words
    // for such a triangle, 10 for a quad.
    face.words[0] = word0;
    face.words[1] = entry;
    for (unsigned k = 0; k < count; ++k) face.words[2 + k] = corners[k];
    face.count = static_cast<std::uint8_t>(2 + count);
    if (light == SHADE_FLAT) {
      command = static_cast<std::uint8_t>(command + 0x40);
    } else if (light == SHADE_PER_CORNER) {
      command = static_cast<std::uint8_t>(command + 0x20);
      for (unsigned k = 0; k < count; ++k) {
        // A triangle has three corner normals, so a quad's fourth corner borrows corner 2 until
        // the second triangle replaces its light.
        const std::size_t c = std::min<std::size_t>(k, 2);
        face.words[face.count++] = push_entry(lighting.level(i, c + 1, corner_normal(c)), 0);
      }
    }
    face.command = command;
    face.present = true;
    out.face_order.push_back(static_cast<std::uint32_t>(i));
  }

  // Edges.
  const std::size_t edge_count = body.edges.size();
  out.edges.assign(edge_count, PreparedEdge{});
  // Bit 0 of the tag and a supplied list are both needed; otherwise edges join the model's own
  // vertices.
  const bool native_endpoints = (scene.native_tag & 1u) != 0 && body.edge_receipts.has_value();
  for (std::size_t k = 0; k < edge_count; ++k) {
    const ModelEdge& edge = body.edges[k];
    std::uint32_t a = edge.start, b = edge.end;
    if (native_endpoints && k < body.edge_receipts->size()) {
      const EdgeReceipt& receipt = (*body.edge_receipts)[k];
      const std::uint8_t kind = receipt.first.state;
      // States 4 and 5 leave the edge absent, and 2 keeps the model's vertices. Other states
      // append two vertices to the node's list, so a model of four points gets indices 4 and 5.
      if (kind == 4 || kind == 5) continue;
      if (kind != 2) {
        // The presentation's own endpoints, in view space.
        const auto own = [&](const NativeEndpoint& e, bool rejected) {
          // A rejected endpoint still gets an unresolved vertex, so that both indices of the edge
          // exist.
          out.vertices.push_back(rejected ? UNRESOLVED_VERTEX
                                          : software::model::project_vertex(out.projection, {e.x, e.y, e.depth}));
          return static_cast<std::uint32_t>(out.vertices.size() - 1);
        };
        a = own(receipt.first, (kind & 1u) != 0);
        b = own(receipt.second, receipt.second.state != 0);
      }
    }
    const ModelMaterial* material = k < body.edge_materials.size() ? &body.edge_materials[k] : nullptr;
    PreparedEdge& prepared = out.edges[k];
    if (edge.thick == 1) {
      if (material == nullptr || material->textured != MATERIAL_TEXTURED) continue;
      const auto derived =
          materials.face_material(material->texture_key, material_flags(material->blend, material->shade_level));
      if (!derived) continue;
      // Dimensions are looked up with the material's index, but faces add materials without any.
      // If faces added two, the list is first padded to 2, and then this edge's material and
      // dimensions both land at index 2.
      out.edge_dimensions.resize(out.materials.size());
      out.materials.push_back(*derived);
      const EdgeExtension ends = k < body.edge_extensions.size() ? body.edge_extensions[k] : EdgeExtension{0, 0};
      out.edge_dimensions.push_back({ends[0], ends[1]});
      prepared = {software::model::EDGE_THICK, static_cast<std::int16_t>(out.materials.size() - 1),
                  scaled_size<std::int16_t>(edge.width, out.scale_factor, scene.point_scale), a, b};
    } else {
      out.colours.push_back(material_colour(material));
      prepared = {software::model::EDGE_THIN, static_cast<std::int16_t>(out.colours.size() - 1), 0, a, b};
    }
  }
  // Covers a node whose faces added materials but which has no thick edge to trigger the padding
  // above.
  out.edge_dimensions.resize(out.materials.size());
  return true;
}

bool prepare_billboards(const ModelBillboardSubmission& submission, const ModelScene& scene, ModelMaterials& materials,
                        PreparedBillboards& out, PrepareScratch& scratch) {
  out.clear();
  if (submission.vertices.empty() || submission.billboards.empty()) return false;
  const software::model::NodeFog fog =
      scene.node_fog(submission.origin, submission.radius, submission.scale, submission.fog);
  if (fog.flag == software::model::NODE_CULLED) return false;
  out.fogged = node_projection(scene, fog, out.projection, out.fog_colour);
  const float scale_factor = submission.scale / 100.0f;

  const std::size_t n = submission.vertices.size();
  scratch.world.assign(n, model_near::ResolvedVertex{});
  scratch.midpoints.assign(n, Midpoint{});
  for (std::size_t i = 0; i < n; ++i) {
    // A hidden vertex is neither placed nor made a midpoint, but its index stays occupied.
    if (i < submission.hidden_vertices.size() && submission.hidden_vertices[i] != 0) continue;
    const ModelVertexSlot* slot = i < submission.vertex_slots.size() ? &submission.vertex_slots[i] : nullptr;
    if (slot != nullptr && slot->kind == 2) {
      scratch.midpoints[i] = {true, slot->first_parent, slot->second_parent};
      continue;
    }
    // A world slot already holds its final position, so the basis, origin and scale are not
    // applied to it.
    const Vec3 p = slot != nullptr && slot->kind == SLOT_KIND_WORLD
                       ? Vec3{fm::narrow_to_f32(slot->world[0]), fm::narrow_to_f32(slot->world[1]),
                              fm::narrow_to_f32(slot->world[2])}
                       : transform(submission.basis, submission.origin, scale_factor, submission.vertices[i]);
    scratch.world[i] = {1, p[0], p[1], p[2]};
  }
  const Vec3 origin = resolution_origin(scene, submission.origin);
  // Judges the positions gathered above, so it follows that loop; its answer is used below only
  // when the native tag is 0.
  model_near::vertex_admission_into(scratch.admitted, scratch.admission, submission.admission_mode, scratch.world,
                                    submission.vertex_slots, origin, scene.rows().back);
  out.vertices.assign(n, UNRESOLVED_VERTEX);
  for (std::size_t i = 0; i < n; ++i) {
    const model_near::ResolvedVertex& w = scratch.world[i];
    if (w.ok != 1 || (scene.native_tag == 0 && scratch.admitted[i] == 0)) continue;
    std::array<std::int32_t, 3> view;
    // A supplied integer view point replaces the computed one, but only for a vertex that passed
    // the test above.
    if ((scene.native_tag & 1u) != 0 && i < submission.native_view_points.size() &&
        (submission.native_view_points[i].flag & 1u) != 0) {
      view = submission.native_view_points[i].view;
    } else {
      view = scene.node_view_raw(submission.origin, {w.x, w.y, w.z});
    }
    out.vertices[i] = software::model::project_vertex(out.projection, view);
  }
  software::model::screen_midpoints(out.vertices, scratch.midpoints, out.projection, scratch.midpoint_scratch);

  // Billboards and materials are paired by index; surplus ones on either side are ignored.
  const std::size_t count = std::min(submission.billboards.size(), submission.billboard_materials.size());
  for (std::size_t j = 0; j < count; ++j) {
    const ModelBillboard& billboard = submission.billboards[j];
    const BillboardMaterial& look = submission.billboard_materials[j];
    PreparedBillboard prepared;
    prepared.vertex = billboard.vertex;
    prepared.angle = billboard.angle;
    prepared.size = scaled_size<std::int32_t>(billboard.size, scale_factor, scene.point_scale);
    if (billboard.sized != 0) {
      const auto derived = look.material.textured == MATERIAL_TEXTURED
                               ? materials.face_material(look.material.texture_key,
                                                         material_flags(look.blend, look.material.shade_level))
                               : std::nullopt;
      // Without a material the billboard keeps its default material fields but is still appended,
      // so output positions match the submission's.
      if (derived) {
        // Materials and dimensions grow together, so one index serves both lists.
        out.materials.push_back(*derived);
        out.dimensions.push_back({look.width, look.height});
        prepared.material = static_cast<std::int16_t>(out.materials.size() - 1);
        prepared.textured = software::model::BILLBOARD_TEXTURED;
      }
    } else {
      out.colours.push_back(material_colour(&look.material));
      prepared.material = static_cast<std::int16_t>(out.colours.size() - 1);
      prepared.textured = software::model::BILLBOARD_FLAT;
    }
    out.billboards.push_back(prepared);
  }
  return true;
}

}  // namespace qel_render::sw_model

namespace qel_render::sw_backend {

namespace fm = qel_formats::fixed_math;

// Gathers what the prepare functions need from one of two sources: the native projection, or the
// renderer's camera and lens. Nothing is returned when the camera is the source but none has been
// set.
std::optional<software::model::ModelScene> SoftwareRenderer::model_scene(std::uint8_t depth_scale_selector) const {
  software::model::ModelScene scene;
  software::terrain::GroundProjection& p = scene.projection;
  if (!projects_with_camera(authority_)) {
    scene.authority = true;
    if (native_viewport_) {
      scene.native_tag = native_viewport_->tag;
      scene.camera_raw = native_viewport_->camera_raw;
      scene.rotation_q31 = native_viewport_->rotation_q31;
    }
    const NativeProjection native = native_projection(authority_);
    p.scale_x = native.focal_x;
    p.scale_y = native.focal_y;
    // Limits the unsigned size before the cast, so it cannot turn negative.
    p.width = static_cast<std::int32_t>(std::min<std::uint32_t>(native.width, INT32_MAX));
    p.height = static_cast<std::int32_t>(std::min<std::uint32_t>(native.height, INT32_MAX));
    p.centre_x = native.centre_x;
    p.centre_y = native.centre_y;
  } else {
    if (!camera_present_) return std::nullopt;
    const float w = static_cast<float>(width_), h = static_cast<float>(height_);
    // Half the height over the tangent of half the vertical field of view: 240 rows at 90 degrees
    // give 120. Both axes share it, so pixels are square.
    const std::int32_t focal = fm::saturating_f32_to_i32(std::round(h / 2.0f / std::tan(lens_fov_y_ / 2.0f)));
    p.scale_x = p.scale_y = focal;
    // The two offsets act with opposite signs. At 320 x 240 with offsets of 0.5 each, the centre
    // is x = 80 and y = 180.
    p.centre_x = fm::saturating_f32_to_i32(w / 2.0f * (1.0f - lens_offset_[0]));
    p.centre_y = fm::saturating_f32_to_i32(h / 2.0f * (1.0f + lens_offset_[1]));
    p.width = static_cast<std::int32_t>(width_);
    p.height = static_cast<std::int32_t>(height_);
  }
  p.effect = projection_effect_kind_ == 1;
  p.phase = projection_effect_value_;
  // Outside a world scene the fog keeps its default state.
  if (world_scene_) scene.fog = world_model_fog_;
  scene.camera_position = camera_position_;
  scene.camera_rotation = view_rotation_;
  // The factor scaled_size() applies to edge widths and billboard sizes; a scene with native tag 1
  // stays at 256 whatever the selector.
  scene.point_scale = depth_scale_selector == 2 && scene.native_tag != 1 ? 100.0f : 256.0f;
  return scene;
}

}  // namespace qel_render::sw_backend
