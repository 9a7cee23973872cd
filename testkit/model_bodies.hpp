#pragma once

// A stand-in for the model-tree presentation, for tests and benchmarks that
// draw models: one model entry's materialised lists turned into the
// renderer's body and billboard records. Colour indices take their RGB555
// word from a small palette of this file, sprite numbers a texture of the
// caller's; faces are lit flat by a fixed light. Header only: it is used by
// programs that link qel_render.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "qel_formats/models.hpp"
#include "qel_render/model_submission.hpp"

namespace testkit {

// RGB555 colours for colour indices 0 to 15: grey, brick red for the
// sample cube's faces (1 to 5), sand for the pyramid's (6 to 9), olive for
// the wedge's (10 to 12), green, orange and white. Mid tones, so that the
// light added to them does not carry out of a channel.
inline constexpr std::array<std::uint16_t, 16> SAMPLE_COLOURS = {
    0x294A, 0x48C4, 0x48C4, 0x48C4, 0x48C4, 0x48C4, 0x4DE6, 0x4DE6,
    0x4DE6, 0x4DE6, 0x1984, 0x1984, 0x1984, 0x11C4, 0x7E00, 0x7FFF,
};

// Level n adds n to each 5-bit channel, with shade row 17 + 2n.
inline std::vector<qel_render::LightEntry> sample_light_table() {
  std::vector<qel_render::LightEntry> table;
  for (std::uint8_t n = 0; n < 8; ++n) {
    const auto add = static_cast<std::uint8_t>(n * 0x10);
    table.push_back({add, add, add, static_cast<std::uint8_t>(17 + 2 * n)});
  }
  return table;
}

// An engine glow for billboards: orange in the middle, fading to transparent
// black at the rim; RGBA, `size` x `size`.
inline std::vector<std::uint8_t> glow_image(std::uint32_t size) {
  std::vector<std::uint8_t> rgba;
  const float c = (static_cast<float>(size) - 1.0f) / 2.0f;
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      const float d = std::hypot(static_cast<float>(x) - c, static_cast<float>(y) - c) / c;
      const float k = std::clamp(1.0f - d, 0.0f, 1.0f);
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(255 * k), static_cast<std::uint8_t>(170 * k * k),
                               static_cast<std::uint8_t>(60 * k * k * k), static_cast<std::uint8_t>(k > 0 ? 255 : 0)});
    }
  }
  return rgba;
}

// Owned lists of one body and its billboards; the records borrow them.
struct ModelBody {
  std::vector<std::array<double, 3>> vertices;
  std::vector<std::uint16_t> kinds;
  std::vector<qel_render::ModelVertexSlot> slots;
  std::vector<std::array<std::uint16_t, 3>> faces;
  std::vector<qel_render::NativePolygon> polygons;
  std::vector<qel_render::Normal> normals;
  std::vector<qel_render::FacePlane> planes;
  std::vector<qel_render::FaceUvs> uvs;
  std::vector<qel_render::CornerNormals> corner_normals;
  std::vector<std::uint8_t> shade_modes;
  std::vector<qel_render::ModelMaterial> materials;
  std::vector<qel_render::LightEntry> light_table = sample_light_table();
  std::vector<qel_render::ModelEdge> edges;
  std::vector<qel_render::ModelMaterial> edge_materials;
  std::vector<qel_render::EdgeExtension> extensions;
  std::vector<qel_render::ModelBillboard> billboards;
  std::vector<qel_render::BillboardMaterial> billboard_materials;

  // A light from above, left and in front of the camera; faces toward it are
  // brighter by up to seven levels.
  std::array<std::int32_t, 3> light_vector{-40, 70, -50};
  std::int32_t light_bias = 2;

  // The body at a place in the world: `basis` row-major, scale in percent.
  qel_render::ModelBodySubmission body(const std::array<float, 9>& basis, const std::array<float, 3>& origin,
                                       float scale) const {
    qel_render::ModelBodySubmission b;
    b.vertices = vertices;
    b.vertex_kinds = kinds;
    b.vertex_slots = slots;
    b.faces = faces;
    b.native_polygons = polygons;
    b.face_normals = normals;
    b.face_planes = planes;
    b.face_uvs = uvs;
    b.corner_normals = corner_normals;
    b.shade_modes = shade_modes;
    b.face_materials = materials;
    b.light_table = light_table;
    b.light_vector = light_vector;
    b.light_bias = light_bias;
    b.edges = edges;
    b.edge_materials = edge_materials;
    b.edge_extensions = extensions;
    b.basis = basis;
    b.origin = origin;
    b.scale = scale;
    b.admission_mode = 1;
    b.fog.source = qel_render::ModelFogSource::Off;
    return b;
  }

  qel_render::ModelBillboardSubmission billboards_at(const std::array<float, 9>& basis,
                                                     const std::array<float, 3>& origin, float scale) const {
    qel_render::ModelBillboardSubmission b;
    b.vertices = vertices;
    b.vertex_slots = slots;
    b.basis = basis;
    b.origin = origin;
    b.scale = scale;
    b.admission_mode = 1;
    b.fog.source = qel_render::ModelFogSource::Off;
    b.billboards = billboards;
    b.billboard_materials = billboard_materials;
    return b;
  }
};

// What a colour index or a sprite number is drawn with.
struct SampleLooks {
  // Sprite number to texture, with the sprite's size.
  std::function<qel_render::TextureId(std::uint16_t sprite)> texture = [](std::uint16_t) { return 0u; };
  std::array<std::uint16_t, 2> sprite_size{16, 16};
  std::uint8_t shade_mode = qel_render::SHADE_FLAT;
};

inline qel_render::ModelMaterial colour_material(std::uint16_t index) {
  qel_render::ModelMaterial m;
  m.colour_from_word = 1;
  m.colour_word = SAMPLE_COLOURS[index % SAMPLE_COLOURS.size()];
  return m;
}

inline ModelBody model_body(const qel_formats::models::ModelEntry& e, const SampleLooks& looks = {}) {
  using qel_formats::models::Placement;
  using qel_formats::models::PlaneAnchor;
  ModelBody out;
  out.vertices = e.positions;
  out.kinds = e.vertex_kinds;
  for (const Placement& p : e.placements) {
    qel_render::ModelVertexSlot slot;
    if (p.kind == Placement::Kind::WorldPoint) {
      slot.kind = qel_render::SLOT_KIND_WORLD;
      slot.world = p.world_point;
    } else if (p.kind == Placement::Kind::ScreenMidpoint) {
      slot.kind = 2;
      slot.first_parent = p.midpoint_ends[0];
      slot.second_parent = p.midpoint_ends[1];
    }
    out.slots.push_back(slot);
  }
  out.faces = e.triangles;
  for (const auto& polygon : e.source_polygons) {
    out.polygons.push_back({static_cast<std::uint16_t>(polygon.shape), polygon.slots});
  }
  out.normals = e.face_normals;
  for (const PlaneAnchor& anchor : e.plane_anchors) {
    qel_render::FacePlane plane;
    if (anchor.kind == PlaneAnchor::Kind::Resolved || anchor.kind == PlaneAnchor::Kind::Literal) {
      plane = {1, anchor.position, {anchor.normal[0], anchor.normal[1], anchor.normal[2]}};
    }
    out.planes.push_back(plane);
  }
  out.uvs = e.face_uvs;
  out.corner_normals = e.corner_normals;
  for (const std::uint16_t material : e.face_materials) {
    qel_render::ModelMaterial m;
    if ((material & 0x8000) != 0) {
      m.textured = qel_render::MATERIAL_TEXTURED;
      m.texture_key = looks.texture(material & 0x7FFF);
    } else {
      m = colour_material(material);
    }
    out.materials.push_back(m);
    out.shade_modes.push_back(looks.shade_mode);
  }
  for (const auto& edge : e.edges) {
    const bool beam = edge.style.tag == qel_formats::models::EdgeStyle::Tag::Beam;
    out.edges.push_back(
        {static_cast<std::uint8_t>(beam ? 1 : 0), static_cast<std::int16_t>(edge.style.second), edge.start, edge.end});
    qel_render::ModelMaterial m = colour_material(edge.style.first);
    if (beam) {
      m = {};
      m.textured = qel_render::MATERIAL_TEXTURED;
      m.texture_key = looks.texture(edge.style.first);
      m.blend = 1;
    }
    out.edge_materials.push_back(m);
    out.extensions.push_back(beam ? looks.sprite_size : qel_render::EdgeExtension{0, 0});
  }
  for (const auto& billboard : e.billboards) {
    out.billboards.push_back({billboard.vertex, billboard.size, billboard.angle, billboard.is_sprite});
    qel_render::BillboardMaterial look;
    if (billboard.is_sprite != 0) {
      look.material.textured = qel_render::MATERIAL_TEXTURED;
      look.material.texture_key = looks.texture(billboard.look);
      look.width = looks.sprite_size[0];
      look.height = looks.sprite_size[1];
      look.blend = 1;
    } else {
      look.material = colour_material(billboard.look);
    }
    out.billboard_materials.push_back(look);
  }
  return out;
}

}  // namespace testkit
