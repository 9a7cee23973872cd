#pragma once

// A complete overlay with plausible content in every section, built with the
// section writers: a landscape of hills and sea, models, entity types, spawn
// records, sounds, sprites and the radar tables. Used by tests, the sample
// installation, benchmarks and fuzz seeds. It is no copy of any real game data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testkit/collision_writer.hpp"
#include "testkit/levels_writer.hpp"
#include "testkit/ovl_writer.hpp"
#include "testkit/terrain_art.hpp"

namespace testkit {

struct SyntheticLevel {
  std::string name = "Synthetic World";
  std::uint32_t seed = 1;
  std::size_t strings = 12;
  std::size_t sprites = 6;
  std::size_t sprite_size = 16;  // rows of each sprite; 15-bit sprites are 2 × this wide in bytes
  std::size_t models = 8;
  std::size_t model_slots = 8;           // vertex slots per model (a box needs 8)
  std::vector<std::string> model_names;  // names of the first models; the rest are made up
  // Made-up models (by index) that collide as one sphere of the given radius
  // about their origin instead of their box's six planes: bodies that meet
  // the landscape.
  std::map<std::size_t, std::uint16_t> sphere_collision_models;
  // Of those, the ones whose sphere stands on the origin (its centre its
  // radius above it): walkers whose feet are their origin.
  std::set<std::size_t> standing_sphere_models;
  // Made-up models (by index) that collide as a sphere as wide as their box
  // (its half-width the radius) standing on the origin, with four half as
  // wide filling out the box's foot: walkers whose body shots meet where
  // they met the box, and whose dying body rests on the ground under its
  // feet.
  std::set<std::size_t> box_sized_sphere_models;
  // Made-up models (by index) whose collision program is the given number of
  // effect spheres, one slot each, 64 model units apart along x about the
  // origin in two rows: the body shots meet and the points a dying base's
  // staged explosions go off at.
  std::map<std::size_t, std::size_t> effect_point_models;
  // Made-up models (by index) whose extent word (entry bytes 8-9, the
  // model's half-height) is the given value instead of 0.
  std::map<std::size_t, std::uint16_t> model_extents;
  std::size_t collision_entries = 12;
  // How many of the first entity types the made-up spawn records take in
  // turn; 0: all of them.
  std::size_t made_up_spawn_types = 0;
  // Made-up spawn records (by index) that take the given entity type in
  // place of their turn's; they keep their made-up model, place and heading.
  std::map<std::size_t, std::uint32_t> made_up_spawn_type_overrides;
  // Made-up spawn records (by index) that stand at the given raw height
  // instead of 0, everything else about them made up.
  std::map<std::size_t, std::int16_t> made_up_spawn_heights;
  // The entity type a made-up spawn record takes: its override's, else its turn's.
  std::uint32_t made_up_spawn_type(std::size_t record) const;
  std::size_t spawns = 16;
  std::size_t campaign_records = 2;  // routes to the following worlds
  std::size_t sounds = 6;
  std::size_t sound_samples = 200;  // length of the first sound; later ones grow by half of it each
  bool terrain = true;
  // Made-up spawn records stand on land: a record whose cell lies below the
  // sea of the level's landscape is placed again (people are never built
  // over the sea). Records that stand on land keep their places.
  bool spawns_on_land = false;
  // Given spawn records stand on land: the landscape is raised to a low
  // shore (height 1) at every cell below the sea within one cell of one.
  bool land_under_given_spawns = false;
  // Given spawn records (by index) that stand on the sea floor: no shore is
  // raised under them.
  std::set<std::size_t> sea_floor_spawns;
  // Entity types and spawn records written as given instead of made up, by
  // their index in the section.
  std::map<std::size_t, CollisionSpec> collision_overrides;
  std::map<std::size_t, LevelDescWriter::Spawn> spawn_overrides;
  // Given spawn records (by index) that stand where the made-up record would
  // have stood: their x and z are the made-up ones, the rest as given.
  std::set<std::size_t> spawns_at_made_up_places;
  // Heights of given landscape cells, by cell (x × 256 + z), set over the
  // made-up landscape before its objects are placed.
  std::map<std::size_t, std::int8_t> cell_heights;
  // Static objects on given landscape cells, by cell (x × 256 + z): the index
  // of the object (its animation record, whose value is its kind; 0 clears
  // the cell), placed after the made-up ones.
  std::map<std::size_t, std::uint8_t> cell_objects;
  // Bits set in the flag byte of given landscape cells, by cell (x × 256 + z),
  // after the objects are placed.
  std::map<std::size_t, std::uint8_t> cell_flags;
  // The descriptor's sea kind word (5: a sea that harms the bodies in it); 0 leaves it clear.
  std::uint32_t sea_kind = 0;
  // The air's drag, which slows every body that flies in the level; 0 leaves
  // the air without drag.
  std::uint32_t air_drag = 0;
  // The landscape's sea level in raw units, which its submerged shading
  // follows; 0 keeps the made-up landscape's sea.
  std::int16_t sea_level_raw = 0;
  // The level's wind: an oscillating one swings between its amplitude and
  // its negation (each axis, raw units); the height cap bounds how much of a
  // body's height above the ground upwind it feels; `above_sea` makes it blow
  // on bodies above the sea level. Its drag is `air_drag`.
  struct Wind {
    std::uint32_t mode = 2;
    std::int32_t height_cap = 0;
    std::array<std::int16_t, 3> amplitude{};
    bool above_sea = true;
  };
  std::optional<Wind> wind;
  // Made-up entity types of an odd index that steer all the same: they carry
  // the steering component without the drive the even ones have.
  std::set<std::size_t> steering_entries;
  // Made-up entity types of an odd index that carry the even ones' drive
  // (component A) alone.
  std::set<std::size_t> drive_entries;
  // Made-up entity types that move as K/L ground movers (`make_kl_ground_mover`).
  std::set<std::size_t> kl_mover_entries;
  // Made-up entity types that die through the ground actors' common dying:
  // the class-12 capability word (8) and the mass those families fix (100).
  std::set<std::size_t> common_dying_entries;
  // Made-up entity types that wear the given model in all four model slots.
  std::map<std::size_t, std::uint16_t> collision_models;
  // Made-up entity types that choose their first behaviour from the given
  // (rule, weight, class) list instead of the made-up one.
  std::map<std::size_t, std::vector<std::array<std::uint32_t, 3>>> collision_choices;
  // When given, made-up choices that name a class it does not know as a birth
  // behaviour (a death such as "Explode", or a number the catalogue lacks)
  // name "Move About Aimlessly" instead, so that every body is born with a
  // state word the game can read, as every first-release body is.
  std::function<bool(std::uint32_t)> birth_class_known;
  // The companion overlay the level's descriptor names: 1 to 6 for overlays 6 to 11.
  std::uint32_t companion = 1;
  // The time trophy's limit in seconds, at 0xcc of the descriptor; 0: none.
  std::uint32_t trophy_deadline_s = 0;
  std::uint32_t radar_width = 64;
  std::uint32_t radar_height = 64;
  // With terrain art, the atlas also holds the level's terrain sprites behind
  // the others, the fog gradient names their fog rows, and the descriptor names
  // their base, the draw depth and the sky colour.
  std::optional<TerrainArt> terrain_art;
  std::uint32_t draw_depth = 32;
  std::uint16_t sky_colour_index = 45;
  // Pictures of one 15-bit colour each, in the atlas behind the others.
  struct FlatSprite {
    std::uint16_t id = 0;
    std::uint16_t width = 1;  // pixels
    std::uint16_t height = 1;
    std::uint16_t rgb555 = 0;
    // Written as 8-bit palette indices (all index 1) with a 16-colour palette
    // whose colour 1 is `rgb555`, for pictures read as indices.
    bool indexed = false;
  };
  std::vector<FlatSprite> flat_sprites;
  // Texts written as given behind the made-up ones.
  std::vector<std::string> given_texts;

  // Every section written: the overlay's 15 sections.
  OvlWriter writer() const;
  std::vector<std::uint8_t> bytes() const { return writer().bytes(); }

  // Sections one by one, for overlays that carry only some of them.
  SectionBytes strings_section() const;
  SectionBytes fixup_data_section() const;
  SectionBytes fixup_code_section() const;
  SectionBytes sprites_section() const;
  SectionBytes params_section() const;
  SectionBytes display_modes_section() const;
  SectionBytes fog_gradient_section() const;
  SectionBytes palettes_section() const;
  SectionBytes models_section() const;
  SectionBytes anim_frames_section() const;
  SectionBytes terrain_section() const;
  SectionBytes anim_sound_section() const;
  SectionBytes collision_section() const;
  SectionBytes level_desc_section() const;
  // The radar's three grid records and a sprite dependency list: 4 records.
  SectionBytes linkage_section() const;
  static constexpr std::size_t kLinkageRecords = 4;
  // The sprite dependency list alone: 1 record.
  SectionBytes sprite_dependencies_section() const;
};

}  // namespace testkit
