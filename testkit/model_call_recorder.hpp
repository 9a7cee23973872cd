/*
 * Turns renderer calls into text lines that can be compared as strings. The describe overloads
 * write one submission as text, with joined for its lists, and ModelCallRecorder appends the
 * result to calls. Simpler calls go through log, which formats and appends in one step. A few
 * setters also keep their value so that the matching getter can return it, and those getters add
 * no line. Texture calls go to the base class first, because the id it returns is part of the
 * line.
 */
#pragma once

// A renderer that draws nothing and writes down every call made to it, one
// line per call with its arguments, in order: what a test compares with a
// reviewed log. Textures are made and counted as the counting renderer does.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "qel_render/model_submission.hpp"
#include "testkit/counting_renderer.hpp"

namespace testkit {

// The tests run in order of precedence: a textured material shows its key even if it also carries
// a colour word. The word is padded to four digits, so 0x0042 reads "rgb0042". This overload and
// the fog one must stay above the submission overloads, whose calls would not find them otherwise.
inline std::string describe(const qel_render::ModelMaterial& m) {
  std::string out;
  if (m.textured == qel_render::MATERIAL_TEXTURED) {
    out = fmt::format("tex{}", m.texture_key);
  } else if (m.textured == qel_render::MATERIAL_ABSENT) {
    out = "none";
  } else if (m.colour_from_word == 1) {
    out = fmt::format("rgb{:04x}", m.colour_word);
  } else {
    out = "plain";
  }
  // Tint and glow appear only when they differ from white and from zero, which keeps ordinary
  // lines short. The comparison is exact while {:g} prints six significant digits, so a tint of
  // 0.9999999 still adds "*(1,1,1)".
  if (m.colour != std::array<float, 3>{1.0f, 1.0f, 1.0f})
    out += fmt::format("*({:g},{:g},{:g})", m.colour[0], m.colour[1], m.colour[2]);
  if (m.emissive != std::array<float, 3>{}) out += fmt::format("+({:g},{:g},{:g})", m.emissive[0], m.emissive[1], m.emissive[2]);
  return out + fmt::format(" b{} s{}", m.blend, m.shade_level);
}

// The source is written as its enum number, so reordering the enum changes logged lines.
inline std::string describe(const qel_render::ModelFog& fog) {
  return fmt::format("{}/{}/{:g}/{:g}/{}/{}", static_cast<int>(fog.source), fog.enabled, fog.near, fog.far,
                     fog.near_fixed, fog.far_fixed);
}

// An empty list gives "[]", and items "a" and "b" give "[a, b]". The separator depends on the text
// gathered so far, so each should return non-empty text, as the callers here do.
template <class T, class F>
std::string joined(const T& list, F&& each) {
  std::string out;
  for (const auto& item : list) out += (out.empty() ? "" : ", ") + each(item);
  return "[" + out + "]";
}

// The geometry appears only as counts: two bodies with equally many but different vertices can
// give the same line. Materials and edge extensions are written out item by item.
inline std::string describe(const qel_render::ModelBodySubmission& b) {
  // Stays "unset" for a frame kind that is neither Point nor Slots.
  std::string frame = "unset";
  if (b.external_frame.kind == qel_render::ExternalFrame::Kind::Point) {
    frame = fmt::format("point({:g},{:g},{:g})", b.external_frame.point[0], b.external_frame.point[1],
                        b.external_frame.point[2]);
  } else if (b.external_frame.kind == qel_render::ExternalFrame::Kind::Slots) {
    // Counts only slots whose present is exactly 1, not the length of the array.
    std::size_t set = 0;
    for (const auto& s : b.external_frame.slots) set += s.present == 1 ? 1 : 0;
    frame = fmt::format("slots({})", set);
  }
  // Arguments fill the placeholders strictly by position. Two swapped arguments of the same type
  // still compile and only mislabel the log, so change the text and the list together. A body
  // without edge receipts shows "-", which differs from "0" for a receipt list that is empty.
  return fmt::format(
      "draw_model_body placement={} attach={} program={} run={}/{} vertices={} faces={} edges={} receipts={} "
      "origin=({:g},{:g},{:g}) basis=({:g},{:g},{:g},{:g},{:g},{:g},{:g},{:g},{:g}) scale={:g} "
      "radius={} depth={}/{} fog={} frame={} surface={} light=({},{},{}) bias={} native={}:({},{},{}) "
      "policy={} admission={} raised={} materials={} edge_materials={} extensions={}",
      b.painter_placement, b.attach_key, b.painter_program.size(), b.ordered_run_mode, b.ordered_run_key,
      b.vertices.size(), b.faces.size(), b.edges.size(), b.edge_receipts ? fmt::format("{}", b.edge_receipts->size()) : "-",
      b.origin[0], b.origin[1], b.origin[2], b.basis[0], b.basis[1], b.basis[2], b.basis[3], b.basis[4], b.basis[5],
      b.basis[6], b.basis[7], b.basis[8], b.scale, b.radius, b.depth_policy.tag, b.depth_policy.fixed_distance,
      describe(b.fog), frame, b.world_surface ? fmt::format("wave{}", b.world_surface->wave) : "none",
      b.light_vector[0], b.light_vector[1], b.light_vector[2], b.light_bias, b.native_lighting, b.native_light[0],
      b.native_light[1], b.native_light[2], b.vertex_policy, b.admission_mode, b.raised_faces,
      joined(b.face_materials, [](const auto& m) { return describe(m); }),
      joined(b.edge_materials, [](const auto& m) { return describe(m); }),
      joined(b.edge_extensions, [](const auto& e) { return fmt::format("{}x{}", e[0], e[1]); }));
}

// The basis and the admission mode are not part of this line, so a change in either alone does not
// show. A billboard at vertex 3 with size 40 and angle 0 reads "v3:40@0". The closing blend is the
// billboard material's own field, separate from the b value inside the nested material text.
inline std::string describe(const qel_render::ModelBillboardSubmission& b) {
  return fmt::format(
      "draw_model_billboards run={}/{} vertices={} origin=({:g},{:g},{:g}) scale={:g} radius={} depth={}/{} fog={} "
      "billboards={} materials={}",
      b.ordered_run_mode, b.ordered_run_key, b.vertices.size(), b.origin[0], b.origin[1], b.origin[2], b.scale,
      b.radius, b.depth_policy.tag, b.depth_policy.fixed_distance, describe(b.fog),
      joined(b.billboards, [](const auto& x) { return fmt::format("v{}:{}@{}", x.vertex, x.size, x.angle); }),
      joined(b.billboard_materials,
             [](const auto& m) { return fmt::format("{} {}x{} blend{}", describe(m.material), m.width, m.height, m.blend); }));
}

class ModelCallRecorder : public CountingRenderer {
 public:
  // Nothing in this class empties the list, so a test that wants the calls of one step clears it
  // beforehand.
  std::vector<std::string> calls;

  // The model calls alone (bodies, billboards, node ends), in order.
  std::vector<std::string> model_calls() const {
    // Picks lines by their text and returns copies. It depends on the two submission overloads
    // starting with "draw_model_" and on end_model_node logging exactly its name; rewording any of
    // them drops those lines here.
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.starts_with("draw_model_") || c == "end_model_node") out.push_back(c);
    return out;
  }

  void begin_scene(bool fog) override { log("begin_scene {}", fog); }
  void clear(float r, float g, float b) override { log("clear {:g} {:g} {:g}", r, g, b); }
  void present() override { log("present"); }
  std::optional<qel_render::CapturedFrame> capture_frame(bool back) override {
    // The request is logged although there is no picture to return, so callers must cope with an
    // empty result.
    log("capture_frame {}", back);
    return std::nullopt;
  }
  void clear_depth() override { log("clear_depth"); }
  void resize(std::uint32_t w, std::uint32_t h) override { log("resize {} {}", w, h); }
  void set_camera(const qel_render::camera::Camera& c) override {
    // Only position, yaw and pitch reach the log.
    log("set_camera ({:g},{:g},{:g}) yaw {:g} pitch {:g}", c.position[0], c.position[1], c.position[2], c.yaw,
        c.pitch);
  }
  void set_projection_effect(std::optional<std::uint32_t> phase) override {
    // The test is whether a phase is present, not its value: phase 0 is logged as "0" and no phase
    // as "off".
    log("set_projection_effect {}", phase ? fmt::format("{}", *phase) : "off");
  }
  void set_scene_projection_authority(const qel_render::SceneProjectionAuthority& a) override {
    authority = a;
    log("set_scene_projection_authority {} {}", a.tag, a.word);
  }
  qel_render::SceneProjectionAuthority scene_projection_authority() const override { return authority; }
  void set_fog(bool on, float near, float far, std::array<float, 3> c) override {
    log("set_fog {} {:g} {:g} ({:g},{:g},{:g})", on, near, far, c[0], c[1], c[2]);
  }
  void set_world_model_fog(const qel_render::WorldModelFog& f) override {
    // Both fog getters below return this one value, so the current and the retained fog cannot
    // differ in this renderer. set_fog leaves it alone.
    model_fog = f;
    log("set_world_model_fog {} {} {}", f.enabled, f.near_raw, f.far_raw);
  }
  qel_render::WorldModelFog world_model_fog() const override { return model_fog; }
  qel_render::WorldModelFog retained_world_model_fog() const override { return model_fog; }
  std::optional<qel_render::FogPlanes> world_fog_planes() const override { return fog_planes; }
  void draw_terrain(const qel_formats::terrain::TerrainGrid&, std::span<const std::uint8_t> colours,
                    const qel_render::TerrainFrames* frames, const qel_render::TerrainLightWindow* light,
                    std::uint32_t elapsed) override {
    // The grid itself is not logged. Frames and light are reduced to true or false, because a
    // pointer's address would change from run to run.
    log("draw_terrain colours={} frames={} light={} elapsed={}", colours.size(), frames != nullptr, light != nullptr,
        elapsed);
  }
  void draw_water(const qel_formats::terrain::TerrainGrid&, float sea, std::array<float, 3> c, std::uint64_t clock,
                  const qel_render::WaterFrames* frames) override {
    log("draw_water {:g} ({:g},{:g},{:g}) {} frames={}", sea, c[0], c[1], c[2], clock, frames != nullptr);
  }
  void invalidate_terrain_cache() override { log("invalidate_terrain_cache"); }
  void set_overlay_depth_policy(qel_render::OverlayDepthPolicy p) override {
    log("set_overlay_depth_policy {}", static_cast<int>(p));
  }
  // The finished text goes straight into the list, since log expects a format string and
  // arguments.
  void draw_model_body(const qel_render::ModelBodySubmission& body) override { calls.push_back(describe(body)); }
  void draw_model_billboards(const qel_render::ModelBillboardSubmission& b) override { calls.push_back(describe(b)); }
  void end_model_node() override { log("end_model_node"); }
  void draw_world_sprites(std::span<const qel_render::WorldSprite> sprites) override {
    // Only the number of sprites is kept, not their places or textures.
    log("draw_world_sprites {}", sprites.size());
  }
  std::optional<qel_render::TextureId> create_texture(std::span<const std::uint8_t> rgba, std::uint32_t w,
                                                      std::uint32_t h) override {
    // The qualified name is needed: a plain call would reach this override again and never end.
    // When the base class returns no id, the line ends in "-> none" and the caller receives the
    // same empty result.
    const auto id = CountingRenderer::create_texture(rgba, w, h);
    log("create_texture {}x{} -> {}", w, h, id ? fmt::format("{}", *id) : "none");
    return id;
  }
  std::optional<qel_render::TextureId> create_texture_nearest(std::span<const std::uint8_t> rgba, std::uint32_t w,
                                                              std::uint32_t h) override {
    const auto id = CountingRenderer::create_texture_nearest(rgba, w, h);
    log("create_texture_nearest {}x{} -> {}", w, h, id ? fmt::format("{}", *id) : "none");
    return id;
  }
  std::optional<qel_render::TextureId> create_indexed_model_texture(
      const qel_render::IndexedModelTextureDescription& d) override {
    const auto id = CountingRenderer::create_indexed_model_texture(d);
    // The palette is given by its size and key is mask_zero, so textures that differ only in their
    // pixels or palette colours differ in the log at most by id.
    log("create_indexed_model_texture {}x{} palette={} key={} -> {}", d.width, d.height, d.palette.size(), d.mask_zero,
        id ? fmt::format("{}", *id) : "none");
    return id;
  }
  void destroy_texture(qel_render::TextureId id) override {
    // Also qualified, so that the base class handles the id instead of this override calling
    // itself.
    CountingRenderer::destroy_texture(id);
    log("destroy_texture {}", id);
  }
  void draw_sprite(std::span<const std::uint8_t>, std::uint32_t w, std::uint32_t h, std::int32_t x,
                   std::int32_t y) override {
    // The pixel bytes are left out, here and in the other sprite calls, so two images of one size
    // at one place log alike.
    log("draw_sprite {}x{} at {} {}", w, h, x, y);
  }
  void draw_material_sprite(std::span<const std::uint8_t>, std::uint32_t w, std::uint32_t h, std::int32_t x,
                            std::int32_t y, std::uint8_t kind) override {
    log("draw_material_sprite {}x{} at {} {} kind {}", w, h, x, y, kind);
  }
  void draw_material_sprite_quad(std::span<const std::uint8_t>, std::uint32_t w, std::uint32_t h,
                                 const qel_render::ScreenQuad& q, std::uint8_t kind) override {
    // Only the first corner of the quad is written; a change to the other three does not show.
    log("draw_material_sprite_quad {}x{} ({},{}) kind {}", w, h, q[0][0], q[0][1], kind);
  }
  void set_sprite_clip(std::optional<qel_render::ClipRect> c) override {
    log("set_sprite_clip {}", c ? fmt::format("{} {} {} {}", c->x, c->y, c->width, c->height) : "off");
  }
  void draw_additive_sprite_at_depth(std::span<const std::uint8_t>, std::uint32_t w, std::uint32_t h, std::int32_t x,
                                     std::int32_t y, float depth, float near, float far) override {
    log("draw_additive_sprite_at_depth {}x{} at {} {} depth {:g} {:g} {:g}", w, h, x, y, depth, near, far);
  }
  void draw_fullscreen(std::span<const std::uint8_t>, std::uint32_t w, std::uint32_t h) override {
    log("draw_fullscreen {}x{}", w, h);
  }
  void draw_color_overlay(float r, float g, float b, float a) override {
    log("draw_color_overlay {:g} {:g} {:g} {:g}", r, g, b, a);
  }

  // These are public, so a test can preset what the getters answer without adding a line to calls.
  qel_render::SceneProjectionAuthority authority;
  qel_render::WorldModelFog model_fog;
  // No setter here fills this, set_fog included: world_fog_planes returns an empty value until a
  // test assigns one.
  std::optional<qel_render::FogPlanes> fog_planes;

 private:
  // With C++20, fmt::format_string checks the text against the argument types at compile time. The
  // entry owns its characters, so arguments need to live only for the call.
  template <class... Args>
  void log(fmt::format_string<Args...> format, Args&&... args) {
    calls.push_back(fmt::format(format, std::forward<Args>(args)...));
  }
};

}  // namespace testkit
