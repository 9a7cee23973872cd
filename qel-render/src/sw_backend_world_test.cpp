// The software backend's world slots: when the ground is drawn, the scene
// models are seen through, additive sprites placed among the world, materials
// derived for faces, and what a full queue does to a frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "qel_render/sw_backend.hpp"
#include "qel_render/sw_world_test_support.hpp"
#include "testkit/terrain_frames.hpp"

namespace qel_render::sw_backend::sw_backend_world_test {
namespace {

using software::FillSlot;
using software::TracedRecord;
using sw_world_test::native_projection;
using sw_world_test::native_view;

// The search resumes one character after each match begins, so overlapping matches count too.
std::size_t occurrences(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// Each test queues draws on a 320 by 240 renderer, then reads back through flushed() the records
// that reached the fill slots, in drawing order. The renderer writes into the fixture's trace by
// pointer, so tests read a copy.
class SoftwareWorldSlots : public sw_world_test::SoftwareWorldTest {
 protected:
  // The base set-up and make() come first, since the trace and the sprites both need the renderer.
  // If the sprites can't be made, the fatal assertion ends the set-up and the test body is not
  // run.
  void SetUp() override {
    SoftwareWorldTest::SetUp();
    make(320, 240);
    renderer->trace_dispatch(&trace);
    // Every cell holds the same value, so a difference between two draws comes from the view, the
    // tiles or the row widths and not from the map.
    grid.cells.assign(qel_formats::terrain::CELL_COUNT, {2, 0, 1});
    auto sprites = testkit::native_terrain_sprites(*renderer);
    ASSERT_TRUE(sprites);
    // The frames take over the sprites, and frames.native_sprites then holds the texture handles
    // that the world sprite tests borrow as well.
    frames = testkit::native_terrain_frames(std::move(*sprites));
  }
  // A world frame seen natively from above the ground.
  void begin_native() {
    // The scene is begun first because a new scene drops state from the last one. The viewport and
    // the projection are then set on top of its camera.
    begin(sw_world_test::camera_at({0.0f, 0.0f, 0.0f}));
    renderer->set_native_world_viewport(native_view({80.5f, 4.0f, 60.0f}, 0.0f, 0.4f));
    renderer->set_scene_projection_authority(native_projection(320, 240));
  }
  std::vector<TracedRecord> flushed() {
    // Clearing before the capture leaves only what this flush dispatches; the return hands back a
    // copy that later flushes don't change.
    trace.clear();
    renderer->capture_frame(true);
    return trace;
  }
  static std::size_t count(const std::vector<TracedRecord>& records, FillSlot slot) {
    return static_cast<std::size_t>(
        std::count_if(records.begin(), records.end(), [&](const TracedRecord& r) { return r.slot == slot; }));
  }

  std::vector<TracedRecord> trace;
  qel_formats::terrain::TerrainGrid grid;
  TerrainFrames frames;
};

TEST_F(SoftwareWorldSlots, TheGroundNeedsNativeSpritesAViewportAndANativeProjection) {
  begin_native();
  renderer->draw_terrain(grid, {}, &frames, nullptr, 20000);
  // This shows that the full set-up does draw ground, so the empty results below can be put down
  // to the one thing each case takes away.
  EXPECT_GT(flushed().size(), 100u);

  // The sprites are dropped from a copy, which leaves the fixture's frames whole for the other
  // cases.
  TerrainFrames without = frames;
  without.native_sprites.reset();
  struct Case {
    const char* what;
    std::function<void()> set_up;
    const TerrainFrames* frames;
  };
  // The destroyed tile must stay last. The other cases are undone by begin_native() or touch
  // nothing shared, but a destroyed texture stays gone, and any case after it would come out empty
  // whatever it set up.
  const Case cases[] = {
      {"no frames", [] {}, nullptr},
      {"no native sprites", [] {}, &without},
      {"projected by the camera", [&] { renderer->set_scene_projection_authority({}); }, &frames},
      {"a tile destroyed", [&] { renderer->destroy_texture(static_cast<TextureId>((*frames.native_sprites)[7])); },
       &frames},
  };
  for (const Case& c : cases) {
    begin_native();
    // The change is made after begin_native(), which would otherwise set the projection again and
    // undo it.
    c.set_up();
    renderer->draw_terrain(grid, {}, c.frames, nullptr, 20000);
    // Water is asked for as well, so an empty flush shows that refused ground also leaves the
    // water undrawn.
    renderer->draw_water(grid, 0.5f, {}, 0, nullptr);
    EXPECT_TRUE(flushed().empty()) << c.what;
  }
}

TEST_F(SoftwareWorldSlots, WaterFollowsTheTerrainOfItsScene) {
  begin_native();
  renderer->draw_terrain(grid, {}, &frames, nullptr, 20000);
  renderer->draw_water(grid, 0.5f, {}, 0, nullptr);
  // The second scene draws the same ground without water, so any records beyond its count belong
  // to the water.
  const std::vector<TracedRecord> both = flushed();
  begin_native();
  renderer->draw_terrain(grid, {}, &frames, nullptr, 20000);
  const std::size_t ground = flushed().size();
  EXPECT_GT(both.size(), ground);
  // A new scene forgets the terrain the water would follow.
  begin_native();
  renderer->draw_water(grid, 0.5f, {}, 0, nullptr);
  EXPECT_TRUE(flushed().empty());
}

TEST_F(SoftwareWorldSlots, RowWidthsAreHeldBetweenThreeAndThirty) {
  // Draws one frame at the given view depth and counts its shaded quads, which stand for the uncut
  // cells. The check inside is an EXPECT because a fatal assertion can't be used in a function
  // that returns a value.
  const auto inner_cells = [&](std::uint32_t depth) {
    frames.view_depth = depth;
    begin_native();
    renderer->draw_terrain(grid, {}, &frames, nullptr, 20000);
    const auto records = flushed();
    EXPECT_FALSE(records.empty()) << depth;
    return count(records, FillSlot::ShadedQuad);
  };
  // Three points a row: only a first and a last cell, both cut.
  EXPECT_EQ(inner_cells(2), 0u);
  // A depth of 2 is raised to 3, so both give ground but no inner cell.
  EXPECT_EQ(inner_cells(3), 0u);
  EXPECT_GT(inner_cells(30), 0u);
  // A depth of 40 is held at 30, so the two counts must agree exactly.
  EXPECT_EQ(inner_cells(40), inner_cells(30));
}

TEST_F(SoftwareWorldSlots, TheCameraSceneTakesItsLensFromTheCamera) {
  camera::Camera c = sw_world_test::camera_at({1.0f, 2.0f, 3.0f});
  // The two offsets work with opposite signs: x is taken from one, 160 x 0.75 = 120, while y is
  // added to it, 120 x 0.5 = 60.
  c.projection_offset = {0.25f, -0.5f};
  renderer->begin_scene(true);
  renderer->set_world_model_fog({1, 256, 512, {1.0f, 1.0f, 1.0f}});
  EXPECT_FALSE(renderer->model_scene(1));  // no camera yet
  renderer->set_camera(c);
  auto scene = renderer->model_scene(2);
  ASSERT_TRUE(scene);
  EXPECT_FALSE(scene->authority);
  // Both scales come from half the height, 240 / 2 = 120, and not from the width: 120 / 0.5463 is
  // about 219.7, which rounds to 220.
  EXPECT_EQ(scene->projection.scale_x, 220);  // 120 / tan(0.5), rounded
  EXPECT_EQ(scene->projection.scale_y, 220);
  EXPECT_EQ(scene->projection.centre_x, 120);  // 160 x (1 - 0.25)
  EXPECT_EQ(scene->projection.centre_y, 60);   // 120 x (1 - 0.5)
  EXPECT_EQ(scene->point_scale, 100.0f);       // selector 2: hundredths
  EXPECT_EQ(scene->fog.enabled, 1u);
  // The camera is given again because a scene has none until it is set. The lens is the same; the
  // selector and the kind of scene are what change.
  renderer->begin_scene(false);
  renderer->set_camera(c);
  scene = renderer->model_scene(1);
  EXPECT_EQ(scene->point_scale, 256.0f);
  EXPECT_EQ(scene->fog.enabled, 0u);  // only world scenes see the fog
}

TEST_F(SoftwareWorldSlots, AdditiveSpritesAreKeyedByDepthAndTheirMaterialFreedAtTheFlush) {
  const std::vector<std::uint8_t> rgba(4 * 4 * 4, 200);
  for (const bool world : {true, false}) {
    renderer->begin_scene(world);
    renderer->set_camera(sw_world_test::camera_at({0.0f, 0.0f, 0.0f}));
    // World sprites keyed on each side of 640 (2.5 x 256) and of 250 (2.5 x 100).
    std::vector<WorldSprite> sprites(4);
    // Larger keys are drawn first. The additive sprite's depth of 2.5 becomes 640 in a world
    // scene, between 641 and 639, so it is record 1. In the other scene it becomes 250, between
    // 251 and 249, so it is record 3.
    const std::int32_t keys[] = {641, 639, 251, 249};
    for (std::size_t i = 0; i < 4; ++i) {
      sprites[i].texture = static_cast<TextureId>((*frames.native_sprites)[i]);
      sprites[i].position = {0.0f, 0.0f, -3.0f};
      sprites[i].width = sprites[i].height = 0.2f;
      sprites[i].depth_key = keys[i];
    }
    renderer->draw_world_sprites(sprites);
    renderer->draw_additive_sprite_at_depth(rgba, 4, 4, 10, 12, 2.5f, 0.0f, 0.0f);
    const std::vector<TracedRecord> records = flushed();
    ASSERT_EQ(records.size(), 5u);
    const std::size_t at = world ? 1 : 3;
    const TracedRecord& additive = records[at];
    // Each corner packs x in the low half and y in the high half. The sprite starts at 10, 12 and
    // is 4 by 4, so the opposite corner is 14, 16.
    EXPECT_EQ(sw_world_test::record_word(additive, 0), 10u | (12u << 16)) << world;
    EXPECT_EQ(sw_world_test::record_word(additive, 8), 14u | (16u << 16)) << world;
    // The record still names the material it was drawn with, but the lookup finds nothing because
    // the flush has already freed it.
    const std::uint32_t material = sw_world_test::record_word(additive, 16);
    EXPECT_EQ(renderer->materials().get(material), nullptr) << world;
  }
}

TEST_F(SoftwareWorldSlots, WorldSpritesInWorldUnits) {
  renderer->begin_scene(true);
  renderer->set_camera(sw_world_test::camera_at({0.0f, 0.0f, 0.0f}));
  renderer->set_world_model_fog({1, 0, 256, {1.0f, 0.0f, 0.0f}});
  const auto texture = static_cast<TextureId>((*frames.native_sprites)[3]);
  const auto sprite = [&](std::array<float, 3> at, float size, std::int32_t key) {
    WorldSprite s;
    s.texture = texture;
    s.position = at;
    s.width = s.height = size;
    s.depth_key = key;
    return s;
  };
  // The sprite with the smaller key is submitted first, so finding it second in the records proves
  // that they were sorted.
  std::vector<WorldSprite> sprites = {sprite({0.0f, 0.0f, -3.0f}, 0.2f, 10), sprite({0.5f, 0.0f, -3.0f}, 0.2f, 30)};
  sprites[0].fogged = 1;
  sprites[0].fog_amount = 77;
  // Not drawn: no size, a position that is not a number, behind the camera,
  // a texture that holds no material.
  sprites.push_back(sprite({0.0f, 0.0f, -3.0f}, 0.0f, 20));
  sprites.push_back(sprite({std::nanf(""), 0.0f, -3.0f}, 0.2f, 20));
  sprites.push_back(sprite({0.0f, 0.0f, 3.0f}, 0.2f, 20));
  sprites.push_back(sprite({0.0f, 0.0f, -3.0f}, 0.2f, 20));
  sprites.back().texture = 9999;
  renderer->draw_world_sprites(sprites);
  const std::vector<TracedRecord> records = flushed();
  ASSERT_EQ(records.size(), 2u);
  // Larger keys first.
  EXPECT_EQ(records[0].slot, FillSlot::TexturedQuad);
  EXPECT_EQ(records[1].slot, FillSlot::TexturedFogQuad);
  // Full red in five, six and five bits is 31 << 11, or 0xF800.
  EXPECT_EQ(sw_world_test::record_word(records[1], 24), 0xF800u);  // the world fog's colour
  // The fog amount of 77 is 0x4D, repeated in each of the four bytes.
  EXPECT_EQ(sw_world_test::record_word(records[1], 28), 0x4D4D4D4Du);
}

TEST_F(SoftwareWorldSlots, NativeWorldSpritesCastAShadowAndStopAtTheirFog) {
  begin_native();
  WorldSprite s;
  s.kind = 1;
  s.texture = static_cast<TextureId>((*frames.native_sprites)[3]);
  // Raw positions are 256 to the unit, so 80.5 becomes 20608, which still fits sixteen bits. The
  // sprite stands 8 units ahead of the view's z of 60.
  s.position_raw = {static_cast<std::int16_t>(80.5f * 256), 3 * 256, 68 * 256};
  s.scale = 400000;
  s.shadow_colour = 0x1234;
  s.shadow_ground_raw = 64;
  s.shadow_size = 64;
  s.shadow_half_length = 6000;
  // The near end lies far beyond the sprite, which is why it is drawn without fog at first.
  s.fog_near_raw = 1 << 20;
  std::vector<WorldSprite> sprites = {s};
  renderer->draw_world_sprites(sprites);
  std::vector<TracedRecord> records = flushed();
  ASSERT_EQ(records.size(), 2u);
  // The shadow, keyed one unit deeper, first: a translucent flat sliver.
  EXPECT_EQ(records[0].slot, FillSlot::FlatQuad);
  EXPECT_EQ(sw_world_test::record_word(records[0], 16), 0x1234u);
  EXPECT_EQ(sw_world_test::record_word(records[0], 20), software::MATERIAL_TRANSLUCENT);
  EXPECT_EQ(records[1].slot, FillSlot::TexturedQuad);
  // Beyond its own fog's far end it is not drawn; past its near end it is fogged.
  sprites[0].fog_far_raw = 1000;
  sprites[0].fog_near_raw = 0;
  begin_native();
  renderer->draw_world_sprites(sprites);
  EXPECT_TRUE(flushed().empty());
  sprites[0].fog_far_raw = 1 << 20;
  // Kind 0 casts no shadow here, though the shadow fields are still filled in, so one record
  // remains.
  sprites[0].kind = 0;
  begin_native();
  renderer->draw_world_sprites(sprites);
  records = flushed();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].slot, FillSlot::TexturedFogQuad);
}

TEST_F(SoftwareWorldSlots, DestroyingATextureFreesTheMaterialsDerivedFromIt) {
  const std::vector<std::uint8_t> rgba(4 * 4 * 4, 200);
  const TextureId texture = *renderer->create_texture(rgba, 4, 4);
  sw_world_test::Box box;
  ModelMaterial additive;
  additive.textured = MATERIAL_TEXTURED;
  additive.texture_key = texture;
  additive.blend = 1;
  // All faces share one additive material, so the whole box derives a single entry from the
  // texture.
  box.materials.assign(box.faces.size(), additive);
  begin(sw_world_test::camera_at({0.0f, 0.0f, 0.0f}));
  renderer->draw_model_body(box.body({0.0f, 0.0f, -6.0f}));
  renderer->end_model_node();
  EXPECT_FALSE(flushed().empty());
  // The derived material outlives the flush, unlike the one made for an additive sprite at a
  // depth, and goes only when its texture is destroyed.
  ASSERT_EQ(renderer->derived_materials().size(), 1u);
  renderer->destroy_texture(texture);
  EXPECT_EQ(renderer->derived_materials().size(), 0u);
  // Both handles are free again: the derived one, freed last, comes back first.
  EXPECT_EQ(renderer->create_texture(rgba, 4, 4), texture + 1);
  EXPECT_EQ(renderer->create_texture(rgba, 4, 4), texture);
}

TEST_F(SoftwareWorldSlots, AFullQueueIsReportedOnceAndTheFrameStillShows) {
  const sw_world_test::Box box({0x2108, 0x294A, 0x318C, 0x39CE, 0x4210, 0x4A52});
  // About 4,500 sides face a camera `distance` away along z: more than the queue holds.
  const auto crowd = [&](std::array<float, 3> centre, float distance) {
    // The boxes form a grid of 50 columns and 30 rows, half a unit apart, around the centre: x
    // runs from -12 to 12.5 and y from -7 to 7.5.
    for (int i = 0; i < 1500; ++i) {
      renderer->draw_model_body(box.body({centre[0] + static_cast<float>(i % 50) * 0.5f - 12.0f,
                                          centre[1] + static_cast<float>(i / 50) * 0.5f - 7.0f, centre[2] + distance},
                                         20.0f));
    }
  };
  ::testing::internal::CaptureStderr();
  // Every one of these frames overfills the queue, yet the message may appear only once across
  // them all.
  for (int frame = 0; frame < 4; ++frame) {
    begin(sw_world_test::camera_at({0.0f, 0.0f, 0.0f}));
    crowd({0.0f, 0.0f, 0.0f}, -30.0f);
    renderer->present();
  }
  // The ground after a crowd of models finds the queue full too.
  for (int frame = 0; frame < 3; ++frame) {
    begin_native();
    // The native view looks along positive z and the plain camera along negative z, hence 30 here
    // and -30 above.
    crowd({80.5f, 4.0f, 60.0f}, 30.0f);
    // The models must go first: they fill the queue, so it is the ground that finds no room and
    // reports it.
    renderer->draw_terrain(grid, {}, &frames, nullptr, 20000);
    renderer->present();
  }
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(occurrences(errors, "software models: PrimitiveOverflow; later primitives this frame are dropped\n"), 1u)
      << errors;
  EXPECT_EQ(occurrences(errors, "software ground: PrimitiveOverflow; the rest of the ground is not queued\n"), 1u)
      << errors;
  // What fitted was drawn.
  const auto pixels = renderer->back_buffer();
  // If every pixel matched the first, the frame would be one flat colour, so a smaller count means
  // something was drawn.
  EXPECT_NE(std::count(pixels.begin(), pixels.end(), pixels[0]), static_cast<std::ptrdiff_t>(pixels.size()));
  // Nodes whose end found the queue full are gone with their frame, not drawn into the next.
  begin(sw_world_test::camera_at({0.0f, 0.0f, 0.0f}));
  crowd({0.0f, 0.0f, 0.0f}, -30.0f);
  renderer->present();
  // What the overfull frame recorded is dropped here, so the last check sees only the empty frame
  // that follows.
  trace.clear();
  begin(sw_world_test::camera_at({0.0f, 0.0f, 0.0f}));
  renderer->capture_frame(true);
  EXPECT_TRUE(trace.empty());
}

// Views and sprites from anywhere, with any sizes: nothing overflows, nothing
// stops, every frame is drawn (the sanitizers watch the arithmetic).
TEST_F(SoftwareWorldSlots, AnyViewAndAnySpriteDraw) {
  // The fixed seed gives the same rounds on each run, so a failure can be repeated.
  std::mt19937 random(34);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
  const auto texture = static_cast<TextureId>((*frames.native_sprites)[11]);
  for (int round = 0; round < 40; ++round) {
    begin(sw_world_test::camera_at({0.0f, 0.0f, 0.0f}));
    // Positions reach outside the ground on the low side. The angles run up to 7, past a full turn
    // of about 6.28, and to 1.6 either way, just past a quarter turn.
    renderer->set_native_world_viewport(
        native_view({unit(random) * 300.0f - 20.0f, unit(random) * 40.0f - 10.0f, unit(random) * 300.0f - 20.0f},
                    unit(random) * 7.0f, unit(random) * 3.2f - 1.6f));
    // Adding one keeps the focal length from ever being zero.
    const auto focal = static_cast<std::int32_t>(unit(random) * 3000.0f) + 1;
    renderer->set_scene_projection_authority(native_authority(1, 0, {focal, focal, 320, 240, 160, 120}));
    renderer->set_projection_effect(round % 2 == 0 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(round))
                                                   : std::nullopt);
    renderer->draw_terrain(grid, {}, &frames, nullptr, 20000);
    renderer->draw_water(grid, 0.5f, {}, static_cast<std::uint64_t>(round), nullptr);
    std::vector<WorldSprite> sprites(24);
    for (std::size_t i = 0; i < sprites.size(); ++i) {
      WorldSprite& w = sprites[i];
      // The 24 sprites give each kind from 0 to 3 six times. As the fogged flag follows odd
      // indices, kinds 1 and 3 always carry it and kinds 0 and 2 never do.
      w.kind = static_cast<std::uint32_t>(i % 4);
      w.texture = texture;
      // The narrowing casts keep the low bits of a full-range number, so every field can take its
      // extremes, zero and negative values included.
      w.position_raw = {static_cast<std::int16_t>(any(random)), static_cast<std::int16_t>(any(random)),
                        static_cast<std::int16_t>(any(random))};
      w.scale = any(random);
      w.fog_near_raw = any(random);
      w.fog_far_raw = any(random);
      w.shadow_size = static_cast<std::uint8_t>(any(random));
      w.shadow_half_length = static_cast<std::int16_t>(any(random));
      w.shadow_ground_raw = static_cast<std::int16_t>(any(random));
      w.depth_bias = static_cast<std::int16_t>(any(random));
      w.flags = static_cast<std::uint8_t>(any(random));
      // The world-unit fields are filled beside the raw ones, so whichever set a sprite's path
      // reads holds random values.
      w.position = {unit(random) * 400.0f - 200.0f, unit(random) * 40.0f - 20.0f, unit(random) * 400.0f - 200.0f};
      w.width = w.height = unit(random) * 1000.0f;
      w.depth_key = any(random);
      w.fogged = static_cast<std::uint8_t>(i % 2);
    }
    renderer->draw_world_sprites(sprites);
    renderer->present();
  }
}

}  // namespace
}  // namespace qel_render::sw_backend::sw_backend_world_test
