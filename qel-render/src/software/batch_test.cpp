/*
 * Checks that drawing through DrawBatch leaves the same pixels as drawing each record straight
 * away. The scene builders turn a seeded generator into materials and records, draw_both_ways
 * plays a list of records over two copies of one backdrop with a raster apiece, and the tests
 * compare the resulting frames. One test goes through PrimitiveQueue instead, dispatching one
 * queue and flushing another that was filled alike. The last exercises Coverage by itself against
 * runs written out in a table. Where a batch is used directly, finish has to come before the
 * comparison, or polygons still held would be missing.
 */
#include "qel_render/software/batch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "qel_render/software/queue.hpp"
#include "qel_render/software/test_frame.hpp"

namespace qel_render::software::batch_test {
namespace {

using testkit::Corners;
using testkit::PrimitiveRecord;
namespace prim = testkit::primitive;

// Materials of every kind a record can bind: palette ones opaque, keyed,
// translucent and additive, one on the second bank, 16-bit ones opaque, keyed,
// translucent and additive.
void add_materials(MaterialStore& store, std::mt19937& random) {
  std::vector<std::uint16_t> colours(1024);
  for (auto& c : colours) c = static_cast<std::uint16_t>(random());
  const auto palette = std::make_shared<const std::vector<std::uint16_t>>(colours);
  const auto texels = [&](std::size_t n) {
    std::vector<std::uint8_t> t(n);
    // About one texel in five is 0 and the rest are 1 to 15.
    for (auto& b : t) b = random() % 5 == 0 ? 0 : static_cast<std::uint8_t>(1 + random() % 15);
    return t;
  };
  // The order matters: ground() asks for materials 0 and 4 as its opaque ones, the first and the
  // fifth inserted here.
  for (const int flags : {0, int{MATERIAL_COLOUR_KEY}, int{MATERIAL_TRANSLUCENT}, int{MATERIAL_ADDITIVE},
                          int{MATERIAL_SECOND_BANK}, MATERIAL_COLOUR_KEY | MATERIAL_TRANSLUCENT}) {
    store.insert(OwnedMaterial::indexed(texels(32 * 24), 32, 24, palette, static_cast<std::uint16_t>(flags)));
  }
  std::vector<std::uint8_t> rgba(32 * 32 * 4);
  for (auto& b : rgba) b = static_cast<std::uint8_t>(random());
  // Alpha is the fourth byte of a texel, so a step of 8 bytes sets it in every second texel; the
  // ones between keep a random alpha.
  for (std::size_t i = 3; i < rgba.size(); i += 8) rgba[i] = 255;  // half the texels opaque
  for (const std::uint16_t flags : {std::uint16_t{0}, MATERIAL_TRANSLUCENT, MATERIAL_ADDITIVE}) {
    store.insert(OwnedMaterial::raw_from_rgba(rgba, 32, 32, flags));
  }
  // Now every texel has alpha 255, so the last material has no texel that differs from the rest in
  // opacity.
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  store.insert(OwnedMaterial::raw_from_rgba(rgba, 32, 32, 0));
}
// Six palette materials, three 16-bit ones and the fully opaque one. It has to match what
// add_materials inserts, since records pick from 0 to MATERIALS - 1.
constexpr std::uint32_t MATERIALS = 10;

// Random records of every slot over a `width` x `height` frame: polygons of
// all sizes, many overlapping, some reaching past the frame or concave, and
// now and then a line, a sprite, rows of colour or a clip change.
std::vector<PrimitiveRecord> random_scene(std::mt19937& random, int count, int width, int height) {
  // Both ends are included, so pick(0, 3) == 0 holds one time in four.
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const auto byte = [&] { return static_cast<std::uint8_t>(random()); };
  const auto bytes = [&](std::size_t n) {
    std::vector<std::uint8_t> b(n);
    for (auto& v : b) v = byte();
    return b;
  };
  const auto words = [&](std::size_t n) {
    std::vector<std::uint32_t> w(n);
    for (auto& v : w) v = static_cast<std::uint32_t>(random());
    return w;
  };
  const auto corners = [&](std::size_t n) {
    // One polygon in four may be as wide as the frame, the others measure 2 to 40. The first range
    // needs a width of at least 20.
    const int size = pick(0, 3) == 0 ? pick(20, width) : pick(2, 40);
    const int cx = pick(-20, width + 20), cy = pick(-20, height + 20);
    Corners c;
    if (n == 4 && pick(0, 2) != 0) {  // mostly rectangles and parallelograms, like ground cells
      // The lean shifts the bottom two corners sideways. With cx and cy 10, size 20 and lean 5 the
      // corners are (10, 10), (30, 10), (35, 30) and (15, 30); a lean of 0 gives a square.
      const int lean = pick(-size / 2, size / 2);
      c = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (auto& k : c) {
        k.x = static_cast<std::int16_t>(cx + k.x * size + k.y * lean);
        k.y = static_cast<std::int16_t>(cy + k.y * size);
      }
      return c;
    }
    // Each corner is drawn on its own around the centre, so the winding is arbitrary and four
    // corners may come out concave or crossed.
    for (std::size_t i = 0; i < n; ++i) {
      c.push_back(
          {static_cast<std::int16_t>(cx + pick(-size, size)), static_cast<std::int16_t>(cy + pick(-size, size))});
    }
    return c;
  };
  const auto material = [&] { return static_cast<std::uint32_t>(pick(0, MATERIALS - 1)); };
  std::vector<PrimitiveRecord> records;
  for (int i = 0; i < count; ++i) {
    const std::size_t n = pick(0, 1) == 0 ? 3 : 4;
    const std::uint32_t fog_colour = pick(0, 1) == 0 ? 0x8C5F : static_cast<std::uint32_t>(random() & 0xFFFF);
    // A quarter of the records that take flags are translucent, which makes them depend on the
    // pixels already under them.
    const std::uint8_t flags = pick(0, 3) == 0 ? prim::TRANSLUCENT : 0;
    // Mostly the opaque kinds that can be held back; the rest break the runs.
    switch (pick(0, 21)) {
      case 0:
        records.push_back(prim::flat(corners(n), random() & 0xFFFF, flags));
        break;
      case 1:
        records.push_back(prim::tint(corners(n), random() & 0xFFFF, static_cast<std::uint32_t>(random()), flags));
        break;
      case 2:
        records.push_back(prim::fog(corners(n), random() & 0xFFFF, flags, fog_colour, bytes(n)));
        break;
      case 3:
        records.push_back(prim::gouraud(corners(n), static_cast<std::uint32_t>(random()), words(n), flags));
        break;
      case 4:
        records.push_back(prim::vertex_lit_fog(corners(n), random() & 0xFFFF,
                                               std::vector<testkit::Light>(n, {byte(), byte(), byte()}), flags,
                                               fog_colour, bytes(n)));
        break;
      case 5:
      case 6:
        records.push_back(prim::textured(corners(n), material()));
        break;
      case 7:
        // The row sits in the top byte and runs from 0 to 40.
        records.push_back(prim::textured_row(corners(n), material(), static_cast<std::uint32_t>(pick(0, 40)) << 24));
        break;
      case 8:
        records.push_back(prim::textured_fog(corners(n), material(), fog_colour, bytes(n)));
        break;
      case 9:
      case 10:
      case 11:
        records.push_back(prim::shaded_fog(corners(n), material(), bytes(n), fog_colour, bytes(n)));
        break;
      case 12:
      case 13:
      case 14: {
        std::vector<std::uint32_t> shades = words(n);
        // Keeps the random low three bytes and replaces the top one with a value from 0 to 40.
        for (auto& s : shades) s = (s & 0x00FFFFFF) | (static_cast<std::uint32_t>(pick(0, 40)) << 24);
        if (pick(0, 3) == 0) shades.assign(n, shades[0]);  // the row form
        records.push_back(prim::shaded(corners(n), material(), shades));
        break;
      }
      case 15: {
        // This form is built with four corners whatever n says, so the corner bytes and the
        // coordinates are four as well.
        std::vector<std::array<std::int32_t, 2>> uvs(4);
        // Whole texels in 16.16, from -4 to 40 across and -4 to 30 down. The materials are 32 wide
        // and 24 or 32 high, so some corners fall outside them.
        for (auto& uv : uvs) uv = {pick(-4, 40) * 65536, pick(-4, 30) * 65536};
        records.push_back(prim::mapped_shaded_fog(corners(4), material(), bytes(4), uvs, fog_colour, bytes(4)));
        break;
      }
      case 16:
        records.push_back(prim::textured_shade_fog(corners(n), material(), byte(), fog_colour, bytes(n)));
        break;
      case 17:
        records.push_back(prim::line(static_cast<std::int16_t>(pick(-10, width + 10)),
                                     static_cast<std::int16_t>(pick(-10, height + 10)),
                                     static_cast<std::int16_t>(pick(-10, width + 10)),
                                     static_cast<std::int16_t>(pick(-10, height + 10)), random() & 0xFFFF));
        break;
      case 18:
        records.push_back(prim::sprite(material(), static_cast<std::int16_t>(pick(-20, width)),
                                       static_cast<std::int16_t>(pick(-20, height))));
        break;
      case 19:
        records.push_back(prim::fill_rows(static_cast<std::int16_t>(pick(0, 2 * width)),
                                          static_cast<std::int16_t>(pick(0, height - 1)), random() & 0xFFFF,
                                          static_cast<std::int16_t>(pick(1, 3))));
        break;
      case 20: {
        // The far side can lie up to 5 before the near one, so empty clips turn up too. A clip
        // stays in force for the records after it until the next clip change.
        const int x0 = pick(-10, width), y0 = pick(-10, height);
        records.push_back(prim::set_clip(static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0),
                                         static_cast<std::int16_t>(x0 + pick(-5, width)),
                                         static_cast<std::int16_t>(y0 + pick(-5, height))));
        break;
      }
      // The switch draws from 22 values and 0 to 20 have cases of their own, so only 21 gets here.
      default:
        records.push_back(
            prim::lit_fog(corners(n), random() & 0xFFFF, {byte(), byte(), byte()}, flags, fog_colour, bytes(n)));
        break;
    }
  }
  return records;
}

// A 16-bit pixel buffer with the raster that draws into it, so that each way of drawing keeps its
// own state.
struct Frame {
  std::vector<std::uint16_t> pixels;
  SoftwareRaster raster;
  FrameTarget target(std::uint32_t width, std::uint32_t height) {
    // The pitch is in bytes, two to a pixel: a width of 160 gives 320. The buffer is not resized
    // between calls, so DrawBatch sees the same data pointer each time and does not take it for a
    // new frame.
    return FrameTarget{pixels, width * 2, width, height};
  }
};

// Ground cells: many small opaque quads, shaded and fogged through the
// dithers that carry from row to row, most of them partly hidden by later ones.
std::vector<PrimitiveRecord> ground(std::mt19937& random, int count, int width, int height) {
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const auto bytes = [&] {
    return testkit::CornerBytes{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                                static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
  };
  std::vector<PrimitiveRecord> records;
  for (int i = 0; i < count; ++i) {
    const int x = pick(-8, width), y = pick(-8, height), w = pick(1, 30), h = pick(1, 30), lean = pick(-6, 6);
    // The left and right sides are upright and the lean tilts the top and bottom. With x and y 10,
    // w 20, h 15 and lean 4 the corners are (10, 10), (30, 14), (30, 29) and (10, 25).
    const Corners c = {{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)},
                       {static_cast<std::int16_t>(x + w), static_cast<std::int16_t>(y + lean)},
                       {static_cast<std::int16_t>(x + w), static_cast<std::int16_t>(y + h + lean)},
                       {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y + h)}};
    const std::uint32_t material = pick(0, 1) == 0 ? 0 : 4;  // opaque, on either palette bank
    switch (pick(0, 2)) {
      case 0:
        records.push_back(prim::shaded_fog(c, material, bytes(), 0x8C5F, bytes()));
        break;
      case 1: {
        testkit::CornerWords shades;
        // The mask leaves 0 to 31 in the top byte and the lower three bytes fully random.
        for (int k = 0; k < 4; ++k) shades.push_back(static_cast<std::uint32_t>(random()) & 0x1FFFFFFF);
        records.push_back(prim::shaded(c, material, shades));
        break;
      }
      default:
        records.push_back(prim::fog(c, random() & 0xFFFF, 0, 0x8C5F, bytes()));
        break;
    }
  }
  return records;
}

// The records drawn one by one, and through a batch, each over `backdrop`.
struct BothWays {
  Frame each;
  Frame batched;
};
std::unique_ptr<BothWays> draw_both_ways(const std::vector<PrimitiveRecord>& records,
                                         const std::vector<std::uint16_t>& backdrop, std::uint32_t width,
                                         std::uint32_t height, const MaterialStore& store) {
  auto both = std::make_unique<BothWays>(BothWays{Frame{backdrop, {}}, Frame{backdrop, {}}});
  Frame& each = both->each;
  Frame& batched = both->batched;
  NoWordImages word_images;
  for (Frame* f : {&each, &batched}) {
    // Both rasters start with the whole frame as their clip, until a set_clip record changes it.
    f->raster.clip = ClipRect{0, 0, static_cast<std::int16_t>(width), static_cast<std::int16_t>(height)};
  }
  for (const auto& r : records) {
    each.raster.draw(static_cast<FillSlot>(r.slot), r.bytes, each.target(width, height), store, word_images);
  }
  DrawBatch batch;
  batch.begin();
  for (const auto& r : records) {
    batch.draw(batched.raster, static_cast<FillSlot>(r.slot), r.bytes, batched.target(width, height), store,
               word_images);
  }
  // Draws the polygons still held after the last record; without it the end of the scene would be
  // missing from the batched frame.
  batch.finish(batched.raster);
  return both;
}

// A batch draws every scene exactly as drawing its records one by one does,
// and leaves the raster's state as that does.
TEST(DrawBatch, DrawsWhatDrawingEachRecordInTurnDraws) {
  for (const auto& [width, height] : {std::pair<std::uint32_t, std::uint32_t>{160, 120}, {200, 64}, {64, 40}}) {
    for (std::uint32_t seed = 0; seed < 12; ++seed) {
      SCOPED_TRACE(fmt::format("{} x {}, scene {}", width, height, seed));
      // One generator, seeded with the scene number, feeds the materials, the records and the
      // backdrop in that order. Taking an extra number anywhere changes everything drawn from it
      // afterwards.
      std::mt19937 random(seed);
      MaterialStore store;
      add_materials(store, random);
      const int w = static_cast<int>(width), h = static_cast<int>(height);
      // Scenes 0, 3, 6 and 9 are ground of 150 to 330 records; the other eight are mixed scenes of
      // 90 to 390.
      const auto records = seed % 3 == 0 ? ground(random, 150 + static_cast<int>(seed) * 20, w, h)
                                         : random_scene(random, 60 + static_cast<int>(seed) * 30, w, h);
      std::vector<std::uint16_t> backdrop(std::size_t{width} * height);
      // A random backdrop makes it likely that a pixel wrongly left alone, or wrongly written,
      // shows up as a difference.
      for (auto& p : backdrop) p = static_cast<std::uint16_t>(random());

      const auto both = draw_both_ways(records, backdrop, width, height, store);
      const Frame& each = both->each;
      const Frame& batched = both->batched;
      ASSERT_EQ(batched.pixels, each.pixels);
      // The held polygons were scanned by another raster, so these check that the caller's own
      // raster still moved on with every record.
      EXPECT_EQ(batched.raster.clip, each.raster.clip);
      EXPECT_EQ(batched.raster.span_colour_flag, each.raster.span_colour_flag);
      EXPECT_EQ(batched.raster.span_mode, each.raster.span_mode);
      EXPECT_EQ(batched.raster.fog_ramp.entries, each.raster.fog_ramp.entries);
    }
  }
}

// Every kind of record drawn over an opaque polygon and partly under another:
// one that reads the frame, or leaves pixels as they are (colour keys), must
// see the polygon under it, and must not hide it where it draws nothing.
TEST(DrawBatch, EveryKindOfRecordSeesWhatLiesUnderIt) {
  constexpr std::uint32_t WIDTH = 64, HEIGHT = 48;
  std::mt19937 random(7);
  MaterialStore store;
  add_materials(store, random);
  const Corners middle = {{6, 4}, {58, 8}, {54, 44}, {4, 40}};
  const Corners triangle = {{6, 4}, {58, 20}, {10, 44}};
  const Corners bow_tie = {{6, 4}, {58, 44}, {58, 4}, {6, 44}};  // crossed: drawn as two triangles
  const testkit::CornerBytes fog = {0, 90, 180, 255}, shades = {3, 9, 20, 30};
  // The top bytes are 31, 8, 2 and 20, so the corners differ in that byte as well as in the colour
  // below it.
  const testkit::CornerWords words = {0x1F102030, 0x08402010, 0x02103040, 0x14302008};
  // In 16.16, from the first texel to the last of a 32 x 24 material: 31 across and 23 down.
  const std::vector<std::array<std::int32_t, 2>> uvs = {{0, 0}, {31 << 16, 0}, {31 << 16, 23 << 16}, {0, 23 << 16}};
  std::vector<PrimitiveRecord> kinds;
  for (const Corners& c : {middle, triangle, bow_tie}) {
    for (const std::uint8_t flags : {std::uint8_t{0}, prim::TRANSLUCENT}) {
      kinds.push_back(prim::flat(c, 0xF81F, flags));
      kinds.push_back(prim::tint(c, 0x4208, 0x00F08040, flags));
      // A triangle takes the first three fog values and a quad all four, so the list is as long as
      // the corners.
      kinds.push_back(prim::fog(c, 0x07E0, flags, 0x8C5F, {fog.begin(), fog.begin() + c.size()}));
      kinds.push_back(prim::lit_fog(c, 0x07E0, {0x40, 0, 0x20}, flags, 0x8C5F, {fog.begin(), fog.begin() + c.size()}));
      kinds.push_back(prim::gouraud(c, 0, {words.begin(), words.begin() + c.size()}, flags));
    }
    for (std::uint32_t m = 0; m < MATERIALS; ++m) {
      const testkit::CornerBytes f(fog.begin(), fog.begin() + c.size()), s(shades.begin(), shades.begin() + c.size());
      kinds.push_back(prim::textured(c, m));
      kinds.push_back(prim::textured_row(c, m, 0x03000000));
      kinds.push_back(prim::textured_fog(c, m, 0x8C5F, f));
      kinds.push_back(prim::textured_shade_fog(c, m, 200, 0x8C5F, f));
      kinds.push_back(prim::shaded(c, m, {words.begin(), words.begin() + c.size()}));
      kinds.push_back(prim::shaded_fog(c, m, s, 0x8C5F, f));
      // The mapped forms are given four coordinates, so the triangle is left out.
      if (c.size() == 4) {
        kinds.push_back(prim::mapped_shaded(c, m, words, uvs));
        kinds.push_back(prim::mapped_shaded_fog(c, m, shades, uvs, 0x8C5F, fog));
      }
    }
  }
  for (std::uint32_t m = 0; m < MATERIALS; ++m) kinds.push_back(prim::sprite(m, 10, 6));
  kinds.push_back(prim::line(2, 3, 60, 40, 0xFFFF));
  kinds.push_back(prim::faded_line(2, 40, 60, 3, 0xF800, 0x001F, 0, 255));
  kinds.push_back(prim::fill_rows(20, 10, 0x7777, 3));
  // The polygon under this one is held with the full clip and must still be drawn with it,
  // although the raster's clip has narrowed by the time the batch finishes.
  kinds.push_back(prim::set_clip(8, 8, 40, 30));

  for (std::size_t k = 0; k < kinds.size(); ++k) {
    SCOPED_TRACE(fmt::format("kind {} (slot {})", k, kinds[k].slot));
    // The first record fills the 64 x 48 frame and the last covers the columns from 40 on. The
    // kind between them, reaching to x 58 in the polygon shapes, is therefore seen both in the
    // open and under a later polygon.
    const std::vector<PrimitiveRecord> records = {
        prim::flat({{0, 0}, {64, 0}, {64, 48}, {0, 48}}, 0x39E7),  // under everything
        kinds[k],                                                  //
        prim::gouraud({{40, 0}, {64, 0}, {64, 48}, {40, 48}}, 0, {0x00FF8040, 0x0000FF00, 0x00FF0000, 0x000000FF}),
    };
    // The backdrop differs from the 0x39E7 of the first record, so a bottom polygon that went
    // missing would show.
    const auto both = draw_both_ways(records, std::vector<std::uint16_t>(WIDTH * HEIGHT, 0x1111), WIDTH, HEIGHT, store);
    ASSERT_EQ(both->batched.pixels, both->each.pixels);
  }
}

// Through the queue: a flush holds records back while they are still in its
// arena, in the order its groups give; `dispatch` on its own draws at once.
TEST(DrawBatch, QueueFlushDrawsAsDispatchingInOrder) {
  constexpr std::uint32_t WIDTH = 160, HEIGHT = 120;
  std::mt19937 random(99);
  MaterialStore store;
  add_materials(store, random);
  NoWordImages word_images;
  const auto records = random_scene(random, 400, WIDTH, HEIGHT);
  std::vector<std::int32_t> keys;
  // Keys run from -10 to 39, so 400 records share 50 of them, about eight to a key. The order
  // among equal keys therefore counts as well.
  for (std::size_t i = 0; i < records.size(); ++i) keys.push_back(static_cast<std::int32_t>(random() % 50) - 10);

  // Fills both queues with the same records, keys and groups. An ASSERT in here leaves only the
  // lambda, so after a failed one the drawing below still runs.
  const auto fill = [&](PrimitiveQueue& queue) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      // Groups open at records 5, 102, 199, 296 and 393 and close at 60, 157, 254 and 351. The
      // fifth is still open when the records run out: for queue a it is closed before dispatching,
      // while b is flushed as it stands.
      if (i % 97 == 5) {
        ASSERT_TRUE(queue.begin_group(keys[i], ARRIVAL_GROUP_HANDLER, false));
      }
      if (i % 97 == 60) {
        ASSERT_TRUE(queue.end_group());
      }
      const auto& r = records[i];
      auto payload = queue.push(static_cast<FillSlot>(r.slot), keys[i], static_cast<std::uint32_t>(r.bytes.size()));
      ASSERT_TRUE(payload);
      std::copy(r.bytes.begin(), r.bytes.end(), payload->begin());
    }
  };
  // The second frame is a copy of the first, so both start from the same pixels and raster state.
  Frame each{std::vector<std::uint16_t>(WIDTH * HEIGHT, 0x1234), {}}, flushed = each;
  for (Frame* f : {&each, &flushed}) f->raster.clip = ClipRect{0, 0, WIDTH, HEIGHT};
  PrimitiveQueue a, b;
  fill(a);
  fill(b);
  while (!a.at_root()) ASSERT_TRUE(a.end_group());
  const FrameTarget each_target = each.target(WIDTH, HEIGHT);
  a.sort_and_dispatch(QUEUE_BASE, DispatchContext{each.raster, each_target, store, word_images});
  const FrameTarget flushed_target = flushed.target(WIDTH, HEIGHT);
  b.flush(DispatchContext{flushed.raster, flushed_target, store, word_images});
  EXPECT_EQ(flushed.pixels, each.pixels);
  // A flush also has to leave the queue with nothing in it.
  EXPECT_TRUE(b.empty());
}

// The coverage's runs of uncovered pixels, across word boundaries.
TEST(Coverage, FindsTheUncoveredRunsAndStates) {
  Coverage c;
  c.reset(200, 3);
  // Runs include their start and not their end. This one crosses x 64, the next ends exactly at
  // 128, and the last is the single pixel 130.
  c.cover(1, 10, 70);
  c.cover(1, 100, 128);
  c.cover(1, 130, 131);
  // The open runs are listed from left to right and cut to x0 and x1. For 60 to 110, pixels 60 to
  // 69 and 100 to 109 are covered, which leaves 70 to 100 and the state Some.
  struct Case {
    std::int32_t x0, x1;
    Coverage::State state;
    std::vector<std::pair<std::int32_t, std::int32_t>> open;
  };
  const std::vector<Case> cases = {
      {0, 200, Coverage::State::Some, {{0, 10}, {70, 100}, {128, 130}, {131, 200}}},
      {10, 70, Coverage::State::All, {}},
      {64, 66, Coverage::State::All, {}},
      {60, 110, Coverage::State::Some, {{70, 100}}},
      {70, 100, Coverage::State::None, {{70, 100}}},
      {127, 132, Coverage::State::Some, {{128, 130}, {131, 132}}},
      {131, 199, Coverage::State::None, {{131, 199}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(fmt::format("{}..{}", k.x0, k.x1));
    EXPECT_EQ(c.state(1, k.x0, k.x1), k.state);
    std::vector<std::pair<std::int32_t, std::int32_t>> open;
    c.each_uncovered(1, k.x0, k.x1, [&](std::int32_t a, std::int32_t b) { open.emplace_back(a, b); });
    EXPECT_EQ(open, k.open);
  }
  // Row 0 was not covered, so covering row 1 must not have spilled into it.
  EXPECT_EQ(c.state(0, 0, 200), Coverage::State::None);
  // The rectangle is row 1 alone, pixels 10 to 69, all covered. A right side of 71 takes in the
  // open pixel 70, and a top of 0 takes in the empty row above; either is enough for false.
  EXPECT_TRUE(c.covers(ClipRect{10, 1, 70, 2}));
  EXPECT_FALSE(c.covers(ClipRect{10, 1, 71, 2}));
  EXPECT_FALSE(c.covers(ClipRect{10, 0, 70, 2}));
  // Held covering counts only from the commit on.
  c.hold();
  c.cover(2, 0, 200);
  EXPECT_EQ(c.state(2, 0, 200), Coverage::State::None);
  c.commit();
  EXPECT_EQ(c.state(2, 0, 200), Coverage::State::All);
  // A reset has to clear both the covering made directly on row 1 and that committed on row 2,
  // even when the size stays the same.
  c.reset(200, 3);
  EXPECT_EQ(c.state(1, 0, 200), Coverage::State::None);
  EXPECT_EQ(c.state(2, 0, 200), Coverage::State::None);
}

}  // namespace
}  // namespace qel_render::software::batch_test
