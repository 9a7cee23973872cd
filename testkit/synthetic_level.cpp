/*
 * Turns the settings of a SyntheticLevel into the binary sections of one overlay, each section
 * method filling a writer or a list and returning finished bytes. The methods are const and share
 * only the level's fields; those that need pseudo-random values start their own Mix from the seed,
 * so sections can be written alone or in any order. Several sections must agree all the same:
 * landscape cells hold indices of animation records, made-up spawn records hold indices of entity
 * types, and the descriptor tests for land on the landscape the terrain section starts from.
 * Made-up content comes first, and the given overrides are laid over it in a fixed order. writer()
 * gathers everything under the section numbers.
 */
#include "testkit/synthetic_level.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_game/actors/entity_behavior.hpp"
#include "testkit/anim_frames_writer.hpp"
#include "testkit/anim_sound_writer.hpp"
#include "testkit/byte_writer.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/levels_writer.hpp"
#include "testkit/linkage_writer.hpp"
#include "testkit/model_program_writer.hpp"
#include "testkit/models_writer.hpp"
#include "testkit/params_writer.hpp"
#include "testkit/sample_models.hpp"
#include "testkit/sprites_writer.hpp"
#include "testkit/strings_writer.hpp"
#include "testkit/terrain_writer.hpp"
#include "testkit/type38_family_types.hpp"

namespace testkit {

namespace {

// A small deterministic generator, so that every machine writes the same bytes.
struct Mix {
  std::uint32_t state;
  std::uint32_t next() {
    // The arithmetic is unsigned, so overflow wraps modulo 2^32 by definition.
    state = state * 1664525u + 1013904223u;
    // Drops the low eight bits, which repeat with short periods in a generator of this form. The
    // 24 bits left are still enough for the widest range asked for here, 65536.
    return state >> 8;
  }
  // n must not be 0, since it is the divisor. The result runs from 0 to n - 1.
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

// The radius of each effect sphere of a model, which is also the spread of
// the explosion bundle it fires, and the heights of its two rows.
constexpr std::uint16_t kEffectPointKind = 192;
constexpr std::int32_t kEffectPointLow = 192;
constexpr std::int32_t kEffectPointHigh = 448;
constexpr const char* kWords[] = {"Hover", "Ridge", "Harbour", "Beacon", "Reef",   "Tower",
                                  "Grove", "Delta", "Signal",  "Mesa",   "Lagoon", "Spire"};

// Builds model n as a box standing on y = 0, from -size to size in x and z and from 0 to size in
// y. The faces name slots 0 to 7, so slots must be at least 8. One number is drawn from mix per
// call whatever the slot count, so more slots leave the sizes of later models alone.
ModelSpec model(std::size_t n, std::size_t slots, Mix& mix) {
  ModelSpec m;
  m.name = fmt::format("{}{}", kWords[n % std::size(kWords)], n);
  // 40 to 239, small enough that twice the size still fits the 16-bit collision radius below.
  const auto size = static_cast<std::uint16_t>(40 + mix.below(200));
  // A box of eight literal corners, then further points on its faces.
  for (std::size_t i = 0; i < slots; ++i) {
    // The bits of the slot number choose the corner: bit 0 the x side, bit 1 the top, bit 2 the z
    // side. Slot 5 (binary 101) is (+size, 0, +size). Negative coordinates are stored as 16-bit
    // two's complement, so -100 becomes 65436.
    const auto sx = static_cast<std::uint16_t>((i & 1) ? size : static_cast<std::uint16_t>(-size));
    const auto sy = static_cast<std::uint16_t>((i & 2) ? size : 0);
    const auto sz = static_cast<std::uint16_t>((i & 4) ? size : static_cast<std::uint16_t>(-size));
    if (i < 8) {
      m.slots.push_back({0, sx, sy, sz});
    } else {
      // The two corners are named by twice their slot number: slot 8 joins corners 0 and 3,
      // written as 0 and 6.
      m.slots.push_back({5, static_cast<std::uint16_t>(0), static_cast<std::uint16_t>(2 * (i % 8)),
                         static_cast<std::uint16_t>(2 * ((i + 3) % 8))});  // midpoints of two corners
    }
  }
  const std::int16_t unit = 0x4000;
  m.planes = {{0, 0, unit, 0}, {4, 0, static_cast<std::int16_t>(-unit), 0},
              {2, unit, 0, 0}, {0, static_cast<std::int16_t>(-unit), 0, 0},
              {8, 0, 0, unit}, {0, 0, 0, static_cast<std::int16_t>(-unit)}};
  // The box's six faces, one colour each; planes 0 to 5 face +y, -y, +x, -x, +z, -z.
  ModelProgramWriter p;
  // The four corners of a face share one bit of their slot number: 2, 3, 7 and 6 all have bit 1
  // set, which puts them at the top. Changing the corner numbering above means changing these
  // lists too.
  p.quad(1, plane_ref(0), {slot_id(2), slot_id(3), slot_id(7), slot_id(6)})
      .quad(2, plane_ref(1), {slot_id(0), slot_id(4), slot_id(5), slot_id(1)})
      .quad(3, plane_ref(2), {slot_id(1), slot_id(5), slot_id(7), slot_id(3)})
      .quad(4, plane_ref(3), {slot_id(0), slot_id(2), slot_id(6), slot_id(4)})
      .quad(5, plane_ref(4), {slot_id(4), slot_id(6), slot_id(7), slot_id(5)})
      .quad(6, plane_ref(5), {slot_id(0), slot_id(1), slot_id(3), slot_id(2)})
      .end();
  m.draw_program = p.words();
  // It collides as the same box: six planes through its corners, counter-clockwise seen from outside.
  m.collision_program = box_planes_program();
  // The farthest corner lies about 1.73 times the size from the origin, so twice the size encloses
  // the box: for size 100, 174 against 200.
  m.collision_radius = static_cast<std::uint16_t>(size * 2);
  return m;
}

// Makes a repeating ramp of 32 values; the largest possible is 31 + 31 = 62. It serves for sprite
// rows and also for the raw bytes of a palette.
std::vector<std::uint8_t> pixels(std::size_t n, std::uint8_t base) {
  std::vector<std::uint8_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(base % 32 + i % 32);  // stays below 0x61
  return p;
}

}  // namespace

// The level's name is text 0 and is written even when strings is 0. The made-up texts start at 1,
// so with strings at 12 the first given text has index 12.
SectionBytes SyntheticLevel::strings_section() const {
  std::vector<std::string> texts = {name};
  for (std::size_t i = 1; i < strings; ++i)
    texts.push_back(fmt::format("{} {} is under attack", kWords[i % std::size(kWords)], i));
  texts.insert(texts.end(), given_texts.begin(), given_texts.end());
  return testkit::strings_section(texts);
}

SectionBytes SyntheticLevel::fixup_data_section() const {
  std::vector<std::uint32_t> values;
  // The seed shifts all the values, so levels of different seeds differ here; 7 apart, no two
  // values of one level are equal.
  for (std::uint32_t i = 0; i < 16; ++i) values.push_back(seed * 100 + i * 7);
  return fixup_section(values);
}

SectionBytes SyntheticLevel::fixup_code_section() const {
  std::vector<std::uint32_t> points;  // layout points: x in the low half, y in the high half
  // The shift binds tighter than the bitwise or. Point 1 is x = 56, y = 32, stored as 0x00200038;
  // the largest x, 456, stays clear of the upper half.
  for (std::uint32_t i = 0; i < 12; ++i) points.push_back((i * 40 + 16) | (i * 24 + 8) << 16);
  return fixup_section(points);
}

SectionBytes SyntheticLevel::sprites_section() const {
  // Sprites side by side in cells of 2s bytes by s rows; 15-bit sprites fill
  // their cell, paletted ones half of it.
  const std::size_t side = sprite_size;
  // The atlas is 2048 bytes wide. For the default size of 16 a cell takes 32 bytes, giving 64
  // cells a row. sprite_size must lie between 1 and 1024, or this division or the next would be by
  // zero.
  const std::size_t per_row = 2048 / (2 * side);
  // Rounds up, so a partly filled row counts in full: 6 sprites need one row of 64, 65 need two,
  // none need none.
  const std::size_t rows = (sprites + per_row - 1) / per_row;
  const std::size_t art_rows = terrain_art ? terrain_art->atlas_rows() : 0;
  // Flat sprites on shelves below the rest: left to right, a new shelf when a row is full.
  struct Shelf {
    std::uint16_t x = 0, y = 0;
  };
  // Runs parallel to flat_sprites: the place at index i belongs to flat sprite i. The y kept here
  // counts from the top of the shelves, because their start in the atlas is not yet worked out.
  std::vector<Shelf> flat_at;
  std::size_t flat_rows = 0;
  {
    std::size_t x = 0, top = 0, shelf_height = 0;
    for (const FlatSprite& f : flat_sprites) {
      // Reserves two bytes a pixel for indexed sprites too, though those fill only half of it.
      const std::size_t bytes = 2 * std::size_t{f.width};
      // top must move down by the height of the finished shelf before that height is reset. Two
      // sprites 600 pixels wide take 1200 bytes each, so the second starts a new shelf at x = 0.
      if (x + bytes > 2048) top += shelf_height, x = 0, shelf_height = 0;
      flat_at.push_back({static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(top)});
      x += bytes;
      shelf_height = std::max<std::size_t>(shelf_height, f.height);
    }
    flat_rows = top + shelf_height;
  }
  const std::size_t flat_top = rows * side + art_rows;
  // The writer is given its size at construction, which is why all places are worked out first:
  // the made-up grid on top, then the terrain art, then the shelves. The atlas has at least 64
  // rows.
  SpritesWriter w(static_cast<std::uint32_t>(2048 * std::max<std::size_t>(64, flat_top + flat_rows)));
  for (std::size_t i = 0; i < sprites; ++i) {
    SpritesWriter::Entry e;
    // Sprites 2, 5, 8 and so on are 15-bit, the rest paletted, so three sprites are enough to
    // cover both kinds.
    const bool rgb = i % 3 == 2;
    const auto x = static_cast<std::uint16_t>((i % per_row) * 2 * side);
    const auto y = static_cast<std::uint16_t>((i / per_row) * side);
    const auto width = static_cast<std::uint16_t>(rgb ? 2 * side : side);
    e.header_word = static_cast<std::uint16_t>(i);
    e.flags = rgb ? 2 : 0;
    // Byte offset into the atlas, 2048 bytes to the row. With 16-row sprites, sprite 65 sits at x
    // = 32, y = 16, which gives 32800.
    e.tex_offset = static_cast<std::uint32_t>(y * 2048 + x);
    if (!rgb) {
      e.palette_count = 16;
      // Sixteen colours of two bytes each.
      e.palette = pixels(32, 0x10);
    }
    w.entry(std::move(e));
    w.rect(x, y, width, static_cast<std::uint16_t>(side),
           pixels(std::size_t{width} * side, static_cast<std::uint8_t>(i)));
  }
  // Gets the first row after the grid; the rows it takes were counted in art_rows above, so the
  // shelves start just behind it.
  if (terrain_art) terrain_art->add_to(w, rows * side);
  for (std::size_t i = 0; i < flat_sprites.size(); ++i) {
    const FlatSprite& f = flat_sprites[i];
    const auto x = flat_at[i].x;
    const auto y = static_cast<std::uint16_t>(flat_top + flat_at[i].y);
    SpritesWriter::Entry e;
    e.header_word = f.id;
    e.flags = f.indexed ? 0 : 2;  // 2: 15-bit colour
    e.tex_offset = std::uint32_t{y} * 2048 + x;
    if (f.indexed) {
      e.palette_count = 16;
      // Two bytes a colour, low byte first, so colour 1 is bytes 2 and 3: 0x7c1f is stored as
      // 0x1f, 0x7c. The other colours stay 0.
      e.palette.assign(32, 0);
      e.palette[2] = static_cast<std::uint8_t>(f.rgb555);
      e.palette[3] = static_cast<std::uint8_t>(f.rgb555 >> 8);
    }
    w.entry(std::move(e));
    // This local hides the pixels() function for the rest of the loop body.
    std::vector<std::uint8_t> pixels;
    if (f.indexed) {
      pixels.assign(std::size_t{f.width} * f.height, 1);
      w.rect(x, y, f.width, f.height, std::move(pixels));
      continue;
    }
    for (std::size_t p = 0; p < std::size_t{f.width} * f.height; ++p)
      pixels.insert(pixels.end(), {static_cast<std::uint8_t>(f.rgb555), static_cast<std::uint8_t>(f.rgb555 >> 8)});
    // Rect widths are in bytes, hence twice the pixel width here and the plain width for the
    // indexed case.
    w.rect(x, y, static_cast<std::uint16_t>(2 * f.width), f.height, std::move(pixels));
  }
  return w.section();
}

SectionBytes SyntheticLevel::params_section() const {
  ParamsWriter w;
  for (std::uint32_t r = 0; r < 3; ++r) {
    ParamsWriter::Record rec;
    rec.words[0] = r;
    rec.words[1] = 0x100 + r;
    for (std::uint16_t k = 0; k < 4; ++k) {
      rec.palette.push_back({static_cast<std::uint16_t>(k * 8), static_cast<std::uint16_t>(r), 31, 0});
      // The value tells its own origin: 2003 is entry 3 of record 2.
      rec.values.push_back(1000 * r + k);
    }
    w.record(std::move(rec));
  }
  return w.section();
}

SectionBytes SyntheticLevel::display_modes_section() const {
  return testkit::display_modes_section({{640, 480, 16, 0, 1}, {800, 600, 16, 1, 1}, {1024, 768, 16, 2, 1}});
}

SectionBytes SyntheticLevel::fog_gradient_section() const {
  std::vector<std::uint32_t> fog;
  // Two ramps packed in one word, i * 8 in the low byte and i * 4 in the next: entry 3 is 24 and
  // 12, or 0x0c18. The highest, 248 and 124, still fit their bytes.
  for (std::uint32_t i = 0; i < 32; ++i) fog.push_back(i * 8 | (i * 4) << 8);
  // Overwrites the start of the list in place, so the art's gradient must have no more than 32
  // entries; a shorter one keeps the made-up tail.
  if (terrain_art) std::ranges::copy(TerrainArt::fog_gradient(), fog.begin());
  return u32_section(fog);
}

SectionBytes SyntheticLevel::palettes_section() const {
  std::vector<std::uint32_t> colours;
  // Three five-bit fields in one word. Colour 5 has 5, 26 and 2, giving 0x1742. From colour 32 on
  // the upper two fields repeat, but the lowest runs on from 16, so no colour occurs twice.
  for (std::uint32_t i = 0; i < 48; ++i) colours.push_back(((i % 32) << 10) | ((31 - i % 32) << 5) | (i / 2 % 32));
  return u32_section(colours);
}

SectionBytes SyntheticLevel::models_section() const {
  Mix mix{seed * 31 + 7};
  ModelsWriter w;
  std::vector<ModelSpec> block;
  std::size_t block_bytes = 0;
  for (std::size_t n = 0; n < models; ++n) {
    // Called for the first three models too, although their result is thrown away: it moves the
    // generator on, so the later models keep the sizes they would have had.
    ModelSpec m = model(n, model_slots, mix);
    // The first models are solids drawn by hand: a craft-like wedge, a cube and a pyramid.
    if (n == 0) m = wedge_model();
    if (n == 1) m = cube_model();
    if (n == 2) m = pyramid_model();
    if (n < model_names.size()) m.name = model_names[n];
    // Set after the hand-drawn solids have replaced the made-up model, so that an extent applies
    // to those as well.
    if (const auto extent = model_extents.find(n); extent != model_extents.end()) m.plane_extra = extent->second;
    // The origin (or the point the radius above it), a slot of its own.
    const auto collide_as_sphere = [&m](std::uint16_t radius, bool standing) {
      // Appending keeps the existing slot numbers valid for the draw program; the sphere then
      // names the last slot.
      m.slots.push_back({0, 0, standing ? radius : std::uint16_t{0}, 0});
      m.collision_program = CollisionProgramWriter()
                                .sphere(radius, slot_id(static_cast<std::uint16_t>(m.slots.size() - 1)))
                                .end()
                                .bytes();
      // The bound is raised where needed and never lowered, so the drawn shape's own radius is
      // kept.
      m.collision_radius = std::max(m.collision_radius, radius);
    };
    if (const auto sphere = sphere_collision_models.find(n); sphere != sphere_collision_models.end())
      collide_as_sphere(sphere->second, standing_sphere_models.contains(n));
    // Corner 1 of the box is (+half-width, 0, -half-width). Four spheres half
    // as wide, one under each quarter of the box's top, fill out its foot.
    if (box_sized_sphere_models.contains(n)) {
      // Relies on the corner order of model(), where the first coordinate of slot 1 is the box's
      // half-width. at() throws if the model has fewer than two slots.
      const std::uint16_t half = m.slots.at(1).a;
      // Used for its centre slot and the radius bound; the one-sphere program it stores is
      // replaced below.
      collide_as_sphere(half, true);
      CollisionProgramWriter program;
      program.sphere(half, slot_id(static_cast<std::uint16_t>(m.slots.size() - 1)));
      // For a half-width of 100 the small spheres have radius 50 and centres at (±50, 50, ±50):
      // they touch the ground and reach out to the box's sides at 100.
      const auto quarter = static_cast<std::uint16_t>(half / 2);
      for (const bool east : {false, true}) {
        for (const bool north : {false, true}) {
          m.slots.push_back({0, east ? quarter : static_cast<std::uint16_t>(-quarter), quarter,
                             north ? quarter : static_cast<std::uint16_t>(-quarter)});
          program.sphere(quarter, slot_id(static_cast<std::uint16_t>(m.slots.size() - 1)));
        }
      }
      m.collision_program = program.end().bytes();
    }
    // Comes last, so for a model named in several of these sets the effect spheres are the
    // collision program that stays. Slots added by the earlier cases remain but are no longer
    // named by it.
    if (const auto effects = effect_point_models.find(n); effects != effect_point_models.end()) {
      CollisionProgramWriter program;
      const auto count = static_cast<std::int32_t>(effects->second);
      for (std::int32_t i = 0; i < count; ++i) {
        const auto y = static_cast<std::uint16_t>(i % 2 == 0 ? kEffectPointLow : kEffectPointHigh);
        // Centres the row on the origin: with four spheres x is -96, -32, 32 and 96, while y
        // alternates between 192 and 448.
        m.slots.push_back({0, static_cast<std::uint16_t>(32 * (2 * i - count + 1)), y, 0});
        program.sphere(kEffectPointKind, slot_id(static_cast<std::uint16_t>(m.slots.size() - 1)));
      }
      m.collision_program = program.end().bytes();
      // The spheres are the body shots meet: the bounds reach round all of them.
      const auto reach = static_cast<std::uint16_t>(32 * count + kEffectPointHigh + kEffectPointKind);
      // Adding the reach along x, the upper height and the sphere radius gives at least the true
      // distance: 768 for four spheres, where the farthest point is about 650 away.
      m.collision_radius = std::max(m.collision_radius, reach);
    }
    // Measured after all changes to slots, name and programs, since those decide the size of the
    // entry.
    const std::size_t size = model_entry_bytes(m).size() + 3;
    if (block_bytes + size > 60000) {  // blocks stay below 64 KiB
      w.block(std::move(block));
      // The vector has been moved from; clearing it puts it in a known empty state before it is
      // filled again.
      block.clear();
      block_bytes = 0;
    }
    block_bytes += size;
    block.push_back(std::move(m));
  }
  // The loop writes a block only when the next model would overfill it, so the last one is still
  // pending here. With no models nothing is pending.
  if (!block.empty()) w.block(std::move(block));
  return w.section();
}

SectionBytes SyntheticLevel::anim_frames_section() const {
  // Record 0 is all zeros because object index 0 in a landscape cell means no object. Records 1 to
  // 31 cover the indices terrain_section() scatters.
  std::vector<AnimFrameSpec> records = {{{0, 0, 0, 0}, 0}};
  for (std::uint16_t i = 1; i < 32; ++i) {
    // Record 5 takes the second case below: frames 5, 6, 5, 6 with kind 2.
    const auto f = static_cast<std::uint16_t>(i % 8);
    // Trees hold still, beacons blink, radar stations are radar sources.
    records.push_back(
        i % 4 == 0   ? AnimFrameSpec{{f, f, f, f}, 1}
        : i % 4 == 1 ? AnimFrameSpec{{f, static_cast<std::uint16_t>(f + 1), f, static_cast<std::uint16_t>(f + 1)}, 2}
                     : AnimFrameSpec{{f, static_cast<std::uint16_t>(f + 1), static_cast<std::uint16_t>(f + 2),
                                      static_cast<std::uint16_t>(f + 3)},
                                     8});
  }
  return testkit::anim_frames_section(records);
}

SectionBytes SyntheticLevel::terrain_section() const {
  TerrainSpec t = hills_and_sea(seed);
  if (sea_level_raw != 0) t.water_word(sea_level_raw).water_shading(sea_level_raw, 0);
  // Must come before the objects are scattered, because the test for land reads these heights. An
  // index outside the grid makes at() throw.
  for (const auto& [index, height] : cell_heights) t.cells.at(index)[0] = static_cast<std::uint8_t>(height);
  Mix mix{seed};
  for (int i = 0; i < 400; ++i) {
    auto& cell = t.cell(mix.below(256), mix.below(256));
    // The height byte is signed: 0xfe is -2, under the sea, and would pass for high land if read
    // as 254. The object number is drawn only on land, so a changed height can shift the objects
    // placed after it.
    if (static_cast<std::int8_t>(cell[0]) > 4)
      cell[1] = static_cast<std::uint8_t>(1 + mix.below(31));  // objects on land
  }
  // Lifts the low cells of the 3 by 3 square around (x, z) and leaves cells of height 1 or more as
  // they are.
  const auto raise_shore = [&](std::size_t x, std::size_t z) {
    for (std::size_t dx = 0; dx < 3; ++dx) {
      for (std::size_t dz = 0; dz < 3; ++dz) {
        // Adding 255 modulo 256 is a step back by one without going below zero. For x = 0 the
        // columns are 255, 0 and 1, so the square wraps round the edge.
        auto& cell = t.cell((x + 255 + dx) % 256, (z + 255 + dz) % 256);
        if (static_cast<std::int8_t>(cell[0]) >= 1) continue;
        cell[0] = 1;
        // Replaces the low two bits and keeps the upper six.
        cell[2] = static_cast<std::uint8_t>((cell[2] & ~3u) | 1u);  // the shore's material
      }
    }
  };
  if (land_under_given_spawns) {
    for (const auto& [index, spawn] : spawn_overrides) {
      // A record at a made-up place stands on whatever ground is there.
      if (sea_floor_spawns.contains(index) || spawns_at_made_up_places.contains(index)) continue;
      raise_shore(spawn.record[0x21], spawn.record[0x25]);  // the cell: the coordinates' high bytes
    }
  }
  for (const auto& [index, object] : cell_objects) t.cells.at(index)[1] = object;
  // Bits are added to what is there, the material bits included; a given value can set bits but
  // not clear them.
  for (const auto& [index, bits] : cell_flags) t.cells.at(index)[2] |= bits;
  return testkit::terrain_section(t);
}

// An override wins and is returned as given, not limited to the existing entries. Otherwise the
// types go round in turn: with 5 types allowed and 12 entries, record 7 gets type 2. With no
// entries the answer is 0, which also avoids a division by zero.
std::uint32_t SyntheticLevel::made_up_spawn_type(std::size_t record) const {
  const auto retyped = made_up_spawn_type_overrides.find(record);
  if (retyped != made_up_spawn_type_overrides.end()) return retyped->second;
  const std::size_t kinds = made_up_spawn_types != 0 ? std::min(made_up_spawn_types, collision_entries) : collision_entries;
  return static_cast<std::uint32_t>(kinds == 0 ? 0 : record % kinds);
}

SectionBytes SyntheticLevel::anim_sound_section() const {
  AnimSoundWriter w;
  // Takes the first record, so made-up sound i is record i + 1. That is why the alias below,
  // naming record i, means the sound just before it.
  w.unused();
  for (std::size_t i = 0; i < sounds; ++i) {
    if (i % 3 == 2) {
      w.alias(static_cast<std::uint32_t>(i), 0x800, 0x18000, 0xc000);  // the sample before, higher and softer
    } else {
      // With 200 samples for the first sound, sound 1 has 300 and sound 3 has 500. The halving is
      // done first, in whole numbers.
      w.sample(tone(sound_samples + sound_samples / 2 * i, static_cast<unsigned>(20 + 6 * i)));
    }
  }
  return w.section();
}

// Builds each entity type from its index, then applies the special sets. The conditions on n
// overlap to give varied mixes of components: type 10 gets A to E and J, type 3 only H, and type 5
// none, unless a set adds some.
SectionBytes SyntheticLevel::collision_section() const {
  CollisionWriter w;
  for (std::size_t n = 0; n < collision_entries; ++n) {
    CollisionSpec e;
    // Model numbers run from 1 to models and then start again: with 8 models, type 8 wears model
    // 1. Without models the number is 0.
    e.model_number(static_cast<std::uint16_t>(models == 0 ? 0 : 1 + n % models));
    if (const auto worn = collision_models.find(n); worn != collision_models.end()) {
      e.u16_at(12, worn->second).u16_at(14, worn->second).u16_at(16, worn->second).u16_at(18, worn->second);
    }
    e.u16_at(4, static_cast<std::uint16_t>(50 + 10 * n));             // mass
    e.u32_at(8, static_cast<std::uint32_t>(n % 4 == 0 ? 0x9 : 0x1));  // capability flags
    e.u32_at(20, static_cast<std::uint32_t>(100 + 25 * n));           // initial health
    e.u32_at(192, n % 2 == 0 ? 0x20 : 0x40);                          // state policy
    if (n % 2 == 0 || drive_entries.contains(n)) {
      e.component('A', propulsion_component(static_cast<std::int16_t>(200 + n), 40,
                                            static_cast<std::uint16_t>(3000 + 100 * n)));
    }
    if (n % 2 == 0) {
      e.component('B', ByteWriter().i32(0x800).i32(0x400).bytes());
      e.component('C', ByteWriter().i16(256).i16(512).i32(0x1000).i16(128).i16(64).u8(1).u8(0).zeros(2).bytes());
    }
    if (n % 2 == 0 || steering_entries.contains(n)) {
      e.component('D', ByteWriter().i32(8).u8(1).u8(0).i16(300).i16(150).u8(0).u8(0).bytes());
    }
    if (n % 3 == 1)
      e.component('E', ByteWriter()
                           .u32(1)
                           .u32(250000)
                           .u16(0)
                           .u16(0)
                           .u16(6000)
                           .u16(0)
                           .u16(12)
                           .u16(0)
                           .u16(0)
                           .u8(0)
                           .u8(0)
                           .u32(0)
                           .bytes());
    if (n % 5 == 3) {
      std::array<std::uint8_t, 20> link{};
      link[0] = static_cast<std::uint8_t>(n);
      link[18] = link[19] = 2;
      e.component('H', frame_chain_component(static_cast<std::uint16_t>(n), {link, link}));
    }
    if (n % 4 == 2) e.component('J', attachment_component(0, {std::array<std::uint8_t, 8>{1, 0, 0, 0, 0, 0, 0, 0}}));
    // Two choices of weight 60 and 40. The differing divisors vary the pairs of classes: type 3
    // names 4 and 5, type 17 names 18 and 2.
    e.trailer = {{1, 60, static_cast<std::uint32_t>(1 + n % 20)}, {1, 40, static_cast<std::uint32_t>(2 + n % 17)}};
    if (birth_class_known) {
      // The reference matters: the class is replaced inside e.trailer, not in a copy.
      for (auto& [rule, weight, class_id] : e.trailer) {
        if (!birth_class_known(class_id)) class_id = qel_game::entity_behavior::behavior_class::MOVE_ABOUT_AIMLESSLY;
      }
    }
    // Comes after the class check, so a given list is written unchanged even where
    // birth_class_known would reject a class.
    if (const auto chosen = collision_choices.find(n); chosen != collision_choices.end()) e.trailer = chosen->second;
    if (kl_mover_entries.contains(n)) make_kl_ground_mover(e);
    // Stands after the made-up values and the mover set, so this mass and capability word are the
    // ones written.
    if (common_dying_entries.contains(n)) e.u16_at(4, 100).u32_at(8, 8);
    // A given entry replaces the made-up one whole; none of the sets above has an effect on it.
    const auto given = collision_overrides.find(n);
    w.entry(given != collision_overrides.end() ? given->second : std::move(e));
  }
  return w.section();
}

SectionBytes SyntheticLevel::level_desc_section() const {
  Mix mix{seed * 7 + 3};
  LevelDescWriter w(name);
  w.header_u32(0x48, seed).header_u32(0x88, companion).selectors({2, 3, 4, 5, 6, 7, 3, 1});
  if (terrain_art) w.draw_settings(terrain_art->sprite_base, draw_depth, 0, sky_colour_index, 0);
  if (sea_kind != 0) w.header_u32(0x6c, sea_kind);
  if (air_drag != 0) w.header_u32(0x70, air_drag);
  if (trophy_deadline_s != 0) w.header_u32(0xcc, trophy_deadline_s);
  if (wind) {
    std::array<std::uint16_t, 3> amplitude{};
    // Keeps the bit pattern of the signed amplitude: -5 is written as 65531.
    for (std::size_t i = 0; i < 3; ++i) amplitude[i] = static_cast<std::uint16_t>(wind->amplitude[i]);
    w.sea(wind->mode, {air_drag, static_cast<std::uint32_t>(wind->height_cap)}, amplitude,
          {wind->above_sea ? 1u : 0u, 0u});
  }
  std::optional<TerrainSpec> land;
  // The same landscape terrain_section() begins with, before cell_heights are applied. Left empty
  // when spawns_on_land is off, and then below_sea answers false for each cell.
  if (spawns_on_land) land = hills_and_sea(seed);
  const auto below_sea = [&](std::size_t x, std::size_t z) {
    return land && static_cast<std::int8_t>(land->cell(x, z)[0]) < 0;
  };
  for (std::size_t i = 0; i < spawns; ++i) {
    LevelDescWriter::Spawn s;
    const std::uint32_t type = made_up_spawn_type(i);
    s.u32_at(0x04, type);
    // A record's model is its number, but a person wears the people's own
    // model (558 in every slot), as the people's construction requires, and
    // an actor of the type-38 family, a flyer, a type-10-family actor or a
    // rolling boulder its type's, as their births require.
    constexpr std::uint32_t PERSON_TYPE = 9;
    constexpr std::uint32_t BOULDER_TYPES[] = {3, 27};
    constexpr std::uint32_t FLYER_TYPES[] = {15, 39, 87, 108};
    constexpr std::uint32_t TYPE10_FAMILY_TYPES[] = {5, 80, 126, 55, 81, 29};  // the authored ones
    const bool own_model = type == PERSON_TYPE ||
                           std::ranges::find(TYPE38_FAMILY_MEMBER_TYPES, type) != std::end(TYPE38_FAMILY_MEMBER_TYPES) ||
                           std::ranges::find(FLYER_TYPES, type) != std::end(FLYER_TYPES) ||
                           std::ranges::find(TYPE10_FAMILY_TYPES, type) != std::end(TYPE10_FAMILY_TYPES) ||
                           std::ranges::find(BOULDER_TYPES, type) != std::end(BOULDER_TYPES);
    // Decided by the final type, so a record retyped to 9 by an override gets 0 here too.
    s.u32_at(0x10, own_model ? 0 : static_cast<std::uint32_t>(i));
    // Positions on the island (raw 8.8 units), spread around its middle.
    std::size_t x = 64 + mix.below(128);
    // Both coordinates fall between 64 and 191, the middle half of the 256-cell grid.
    std::size_t z = 64 + mix.below(128);
    // Draws both coordinates again until the cell is at height 0 or more. It ends only if the
    // middle square has such a cell.
    while (below_sea(x, z)) {
      x = 64 + mix.below(128);
      z = 64 + mix.below(128);
    }
    // Puts the cell number in the high byte: cell 100 becomes 0x6400, the corner of that cell.
    s.u16_at(0x20, static_cast<std::uint16_t>(x << 8));
    const auto height = made_up_spawn_heights.find(i);
    s.u16_at(0x22, static_cast<std::uint16_t>(height != made_up_spawn_heights.end() ? height->second : 0));
    s.u16_at(0x24, static_cast<std::uint16_t>(z << 8));
    s.u16_at(0x26, static_cast<std::uint16_t>(mix.below(65536)));  // heading
    if (i % 5 == 4) s.items = std::vector<std::array<std::uint8_t, 28>>(2, std::array<std::uint8_t, 28>{3, 0, 0, 0, 1});
    if (i % 7 == 6) s.block = std::array<std::uint8_t, 88>{31};
    s.spawn_index(i);  // authored levels number their records in file order
    // Looked up only after all the draws for this record, so giving a record does not move the
    // made-up ones that follow.
    const auto given = spawn_overrides.find(i);
    if (given != spawn_overrides.end() && spawns_at_made_up_places.contains(i)) {
      // Works on a copy, because the given record belongs to the level and this method is const.
      LevelDescWriter::Spawn placed = given->second;
      placed.u16_at(0x20, static_cast<std::uint16_t>(x << 8));
      placed.u16_at(0x24, static_cast<std::uint16_t>(z << 8));
      w.spawn(std::move(placed));
      continue;
    }
    w.spawn(given != spawn_overrides.end() ? given->second : std::move(s));
  }
  // Routes from the markers of subtypes 1, 2, ... to the following worlds,
  // arriving in the middle of their island.
  for (std::size_t i = 0; i < campaign_records; ++i)
    w.campaign_record(campaign_route(static_cast<std::uint32_t>(2 + i % 35), {0x8080, 0x0400, 0x8080},
                                     static_cast<std::uint8_t>(1 + i % 5)));
  return w.section();
}

namespace {

std::vector<std::uint32_t> dependencies(std::size_t sprites) {
  std::vector<std::uint32_t> deps;
  // Lists sprites 0 to sprites - 1, or sprite 0 alone when there are none, so the list is never
  // empty.
  for (std::uint32_t i = 0; i < std::max<std::size_t>(sprites, 1); ++i) deps.push_back(i);
  return deps;
}

}  // namespace

SectionBytes SyntheticLevel::linkage_section() const {
  return LinkageWriter()
      .radar_projection(radar_width, radar_height)
      .sprite_dependencies(dependencies(sprites))
      .section();
}

SectionBytes SyntheticLevel::sprite_dependencies_section() const {
  return LinkageWriter().sprite_dependencies(dependencies(sprites)).section();
}

OvlWriter SyntheticLevel::writer() const {
  OvlWriter w;
  w.section(0, fixup_data_section())
      .section(1, fixup_code_section())
      .section(2, strings_section())
      .section(3, sprites_section())
      .section(4, params_section())
      .section(5, display_modes_section())
      .section(6, fog_gradient_section())
      .section(7, palettes_section())
      .section(8, models_section())
      .section(9, anim_frames_section())
      .section(11, anim_sound_section())
      .section(12, collision_section())
      .section(13, level_desc_section())
      .section(14, linkage_section());
  // Section 10 is left out altogether when terrain is off; the overlay then carries 14 sections.
  if (terrain) w.section(10, terrain_section());
  return w;
}

}  // namespace testkit
