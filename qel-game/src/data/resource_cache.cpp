/*
 * Keeps the loaded overlays as a stack of layers, with preload and auxiliary layers below the
 * current level, and answers lookups across them. Lookups by system id or by section take the
 * newest matching layer, while global numbers are mapped through fixed bases or by counting on
 * from one id to the next. Every change to the stack ends in reindex(), which rebuilds the id
 * table and the model ranges that later lookups index without further checks. Edits to terrain
 * cells go to the level layer only, and may be recorded in a journal for the network.
 */
#include "qel_game/data/resource_cache.hpp"

#include <atomic>

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "qel_core/fatal.hpp"
#include "qel_formats/models/collision_variables.hpp"

namespace qel_game::resource_cache {

namespace {

// Global numbering of models and palette entries: fixed bases per system overlay
// id, tried in this order. A number in an overlapping range goes to the id tried first.
struct RangeBase {
  std::uint32_t id;
  std::uint64_t base;
};
// Where ranges overlap, the count decides: if id 2 does not reach that far, number 320 is entry
// 307 of id 3 when that layer has more than 307 models, and otherwise entry 5 of id 5. A new row
// also needs a larger kModelBaseCount.
constexpr RangeBase kModelBases[] = {{2, 0},   {3, 13},  {5, 315},   {6, 324},  {7, 563},
                                     {8, 693}, {9, 973}, {10, 1108}, {11, 1186}};
constexpr RangeBase kPaletteBases[] = {{2, 0}, {4, 86}, {6, 87}, {7, 135}, {8, 183}, {9, 231}, {10, 279}, {11, 327}};
// Strings and entity types are numbered on from one id to the next.
constexpr std::uint32_t kStringIds[] = {2, 3, 4, 5};
// The order matters, since the entries of id 3 are numbered from where those of id 2 end.
constexpr std::uint32_t kEntityTypeIds[] = {2, 3};
constexpr std::uint32_t kSoundIds[] = {2, 3};

constexpr std::size_t kSectionCount = 15;
// Indexed by section number, so the order must follow the sections.
constexpr const char* kStatusLabels[kSectionCount] = {
    "    fixup_data:     ", "    fixup_code:     ", "    strings:        ", "    sprites:        ",
    "    params:         ", "    display_modes:  ", "    fog_gradient:   ", "    color_palettes: ",
    "    models:         ", "    anim_frames:    ", "    terrain:        ", "    anim_sound:     ",
    "    collision:      ", "    level_desc:     ", "    linkage:        ",
};

// Bit 3 of a cell's flag byte: set while its object burns.
constexpr std::uint8_t kBurnBit = 0x08;

}  // namespace

// Stamps start at 1 and are shared by layers and model indexes. Relaxed order is enough because
// callers need distinct numbers, not any ordering of other memory.
std::uint64_t next_layer_stamp() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// The given order is kept, and later layers count as newer: of two with the same system id, the
// last one answers.
ResourceCache::ResourceCache(std::vector<LevelState> preload, std::vector<std::vector<std::int32_t>> preload_tables)
    : preload_tables_(std::move(preload_tables)) {
  layers_.reserve(preload.size());
  for (LevelState& level : preload)
    layers_.push_back(CacheLayer{std::move(level), std::nullopt, CacheLayerKind::Preload});
  reindex();
}

// Must run after every insertion or removal in layers_, because newest_ and the model ranges hold
// positions in that vector. The new stamp lets holders of the old one notice that the models may
// have changed.
void ResourceCache::reindex() {
  models_stamp_ = next_layer_stamp();
  // -1 stands for an id without a layer. The loop goes from oldest to newest, so a later layer
  // overwrites an earlier one with the same id.
  newest_.fill(-1);
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    const auto& id = layers_[i].level.system_id;
    if (id && *id < kIndexedIds) newest_[*id] = static_cast<int>(i);
  }
  static_assert(std::size(kModelBases) == kModelBaseCount);
  // A base still answered by the layer it was worked out of keeps what was
  // worked out; any other is worked out of its layer's models afresh.
  std::array<ModelRange, kModelBaseCount> earlier = std::move(model_ranges_);
  // The old count is needed as well, since only that many elements of the saved array were in use.
  const std::size_t earlier_count = model_range_count_;
  model_ranges_ = {};
  model_range_count_ = 0;
  for (const auto [id, base] : kModelBases) {
    const CacheLayer* layer = newest_with_id(id);
    // Ids without models take no slot, so the used ranges stay packed at the front and keep the
    // order of kModelBases.
    if (!layer || !layer->level.models) continue;
    ModelRange& range = model_ranges_[model_range_count_++];
    const auto& entries = layer->level.models->entries;
    // The position is set for kept ranges too: the layer may have moved in the vector although its
    // models are the same.
    range.layer = static_cast<std::size_t>(layer - layers_.data());
    const auto kept = std::find_if(earlier.begin(), earlier.begin() + static_cast<std::ptrdiff_t>(earlier_count),
                                   [&](const ModelRange& r) { return r.base == base && r.layer_stamp == layer->stamp; });
    // Both per-model lists are indexed by entry number, so a kept range is of use only when its
    // length still matches the entries.
    if (kept != earlier.begin() + static_cast<std::ptrdiff_t>(earlier_count) && kept->count == entries.size()) {
      range.base = base;
      range.count = kept->count;
      range.layer_stamp = kept->layer_stamp;
      range.walk_reads_no_variables = std::move(kept->walk_reads_no_variables);
      range.programs = std::move(kept->programs);
#ifndef NDEBUG
      // Checked builds stop unless what goes over is what the models give now.
      for (std::size_t k = 0; k < entries.size(); ++k) {
        if ((range.walk_reads_no_variables[k] != 0) != qel_formats::models::collision_walk_reads_no_variables(entries[k]) ||
            !qel_formats::models::is_kept_decoded_collision_program(range.programs[k].get(),
                                                                    entries[k].collision_program)) {
          qel_core::fatal_stop("a model range kept over a reindex is the one its layer's models give");
        }
      }
#endif
      continue;
    }
    range.base = base;
    range.count = entries.size();
    range.layer_stamp = layer->stamp;
    // Works out two facts for each model once, so that a lookup can hand them out without
    // examining the collision program again.
    range.walk_reads_no_variables.resize(entries.size());
    range.programs.resize(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
      range.walk_reads_no_variables[k] = qel_formats::models::collision_walk_reads_no_variables(entries[k]) ? 1 : 0;
      range.programs[k] = qel_formats::models::keep_decoded_collision_program(entries[k].collision_program);
    }
  }
}

// Small ids are answered from the table that reindex() fills, and larger ones by a search from the
// newest layer down. The pointer leads into layers_ and does not outlast a change to the stack.
const CacheLayer* ResourceCache::newest_with_id(std::uint32_t id) const {
  if (id < kIndexedIds) return newest_[id] < 0 ? nullptr : &layers_[static_cast<std::size_t>(newest_[id])];
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
    if (it->level.system_id == id) return &*it;
  return nullptr;
}

CacheLayer* ResourceCache::mutable_newest_with_id(std::uint32_t id) {
  // Casting const away is allowed here because this method is called on a cache that is not const.
  return const_cast<CacheLayer*>(std::as_const(*this).newest_with_id(id));
}

// The level is the last layer, so its section hides the same section of the preload and auxiliary
// layers.
const CacheLayer* ResourceCache::newest_with_section(std::size_t section) const {
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
    if (it->level.has_section(section)) return &*it;
  return nullptr;
}

const CacheLayer* ResourceCache::level_layer() const {
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
    if (it->kind == CacheLayerKind::Level) return &*it;
  return nullptr;
}

std::vector<const CacheLayer*> ResourceCache::preload() const {
  std::vector<const CacheLayer*> out;
  for (const CacheLayer& layer : layers_)
    if (layer.kind == CacheLayerKind::Preload) out.push_back(&layer);
  return out;
}

// The new layer goes behind the last one that is not a level, which keeps the level on top. With
// two preload layers and a level the position is 2, and the level moves to 3.
void ResourceCache::add_auxiliary(LevelState level, std::optional<LayoutPart> origin) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < layers_.size(); ++i)
    if (layers_[i].kind != CacheLayerKind::Level) at = i + 1;
  layers_.insert(layers_.begin() + static_cast<std::ptrdiff_t>(at),
                 CacheLayer{std::move(level), std::move(origin), CacheLayerKind::Auxiliary});
  reindex();
}

// Both ends of the id range are included. Auxiliary layers without a system id stay, as do preload
// layers whose id lies in the range.
void ResourceCache::remove_auxiliary_layers(std::uint32_t first, std::uint32_t last) {
  std::erase_if(layers_, [&](const CacheLayer& l) {
    return l.kind == CacheLayerKind::Auxiliary && l.level.system_id && *l.level.system_id >= first &&
           *l.level.system_id <= last;
  });
  reindex();
}

void ResourceCache::unload_level() {
  std::erase_if(layers_, [](const CacheLayer& l) { return l.kind == CacheLayerKind::Level; });
  reindex();
  // The radar and both flags describe the terrain of the level that has just gone.
  terrain_radar.reset();
  terrain_darkness_applied = false;
  terrain_changed = false;
}

// Any earlier level is removed first, so there is at most one and it sits at the end.
void ResourceCache::append_level(LevelState level) {
  std::erase_if(layers_, [](const CacheLayer& l) { return l.kind == CacheLayerKind::Level; });
  layers_.push_back(CacheLayer{std::move(level), std::nullopt, CacheLayerKind::Level});
  reindex();
}

// --- global lookups ---------------------------------------------------------

const qel_formats::models::ModelEntry* ResourceCache::global_model(std::uint64_t number) const {
  return global_collision_model(number).entry;
}

// The first range that holds the number wins, which puts the order of kModelBases into effect.
// Testing number >= base first keeps the unsigned subtraction from wrapping. An unknown number
// gives an empty result, whose entry is null.
ResourceCache::CollisionModel ResourceCache::global_collision_model(std::uint64_t number) const {
  for (std::size_t k = 0; k < model_range_count_; ++k) {
    const ModelRange& range = model_ranges_[k];
    if (number >= range.base && number - range.base < range.count) {
      const std::size_t at = number - range.base;
      return {&layers_[range.layer].level.models->entries[at], range.walk_reads_no_variables[at] != 0,
              range.programs[at].get()};
    }
  }
  return {};
}

// Searches id by id and returns the first exact match together with its global number: entry 2 of
// id 3 gives 13 + 2 = 15. Entries without a name are passed over.
std::optional<NamedModel> ResourceCache::global_model_by_name(std::string_view name) const {
  for (const auto [id, base] : kModelBases) {
    const CacheLayer* layer = newest_with_id(id);
    if (!layer || !layer->level.models) continue;
    const auto& entries = layer->level.models->entries;
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].name && *entries[i].name == name) return NamedModel{base + i, &entries[i]};
  }
  return std::nullopt;
}

const qel_formats::collision::CollisionEntry* ResourceCache::global_entity_type(std::uint64_t number) const {
  std::uint64_t start = 0;
  for (std::uint32_t id : kEntityTypeIds) {
    const CacheLayer* layer = newest_with_id(id);
    if (!layer || !layer->level.collision) continue;
    const auto& entries = layer->level.collision->entries;
    if (number >= start && number - start < entries.size()) return &entries[number - start];
    // Only layers that are present and have collision data advance the start. If id 2 has 40
    // entries, number 45 is entry 5 of id 3; without id 2 it would be entry 45.
    start += entries.size();
  }
  return nullptr;
}

// Walks the same ids under the same conditions as global_entity_type, so row n belongs to entity
// type n.
std::vector<std::array<std::uint16_t, 4>> ResourceCache::global_entity_model_table() const {
  std::vector<std::array<std::uint16_t, 4>> table;
  for (std::uint32_t id : kEntityTypeIds) {
    const CacheLayer* layer = newest_with_id(id);
    if (!layer || !layer->level.collision) continue;
    for (const auto& e : layer->level.collision->entries)
      table.push_back({e.u16_at_0x0c, e.u16_at_0x0e, e.u16_at_0x10, e.u16_at_0x12});
  }
  return table;
}

// Returns the position within the layer and the system id along with the entry. Number 90, if id 2
// does not reach it, is entry 4 of id 4 when that exists, and otherwise entry 3 of id 6.
std::optional<PaletteEntryWithSource> ResourceCache::global_palette_entry_with_source(std::uint64_t number) const {
  for (const auto [id, base] : kPaletteBases) {
    const CacheLayer* layer = newest_with_id(id);
    if (!layer || !layer->level.color_palettes) continue;
    const auto& entries = *layer->level.color_palettes;
    if (number >= base && number - base < entries.size()) {
      const std::size_t local = number - base;
      return PaletteEntryWithSource{local, id, &entries[local]};
    }
  }
  return std::nullopt;
}

// The views point into the strings of the layers, so they must not be kept across a change to the
// stack. Position n matches global_string(n).
std::vector<std::string_view> ResourceCache::global_strings() const {
  std::vector<std::string_view> out;
  for (std::uint32_t id : kStringIds)
    if (const CacheLayer* layer = newest_with_id(id))
      out.insert(out.end(), layer->level.strings.begin(), layer->level.strings.end());
  return out;
}

std::optional<std::string_view> ResourceCache::global_string(std::uint64_t number) const {
  for (std::uint32_t id : kStringIds) {
    const CacheLayer* layer = newest_with_id(id);
    if (!layer) continue;
    const auto& strings = layer->level.strings;
    if (number < strings.size()) return strings[number];
    // What is left is the number relative to the next id: with 10 strings in id 2, number 12
    // becomes string 2 of id 3.
    number -= strings.size();
  }
  return std::nullopt;
}

// Absent tables are skipped and leave no gap, so a position in the result does not tell the system
// id.
std::vector<const qel_formats::anim_sound::AnimSoundTable*> ResourceCache::global_sound_tables() const {
  std::vector<const qel_formats::anim_sound::AnimSoundTable*> out;
  for (std::uint32_t id : kSoundIds) {
    const CacheLayer* layer = newest_with_id(id);
    if (layer && layer->level.anim_sound) out.push_back(&*layer->level.anim_sound);
  }
  return out;
}

// --- status -----------------------------------------------------------------

std::string ResourceCache::status() const {
  std::string out = "=== Resource Cache ===\n";
  auto it = std::back_inserter(out);
  // The number in brackets starts again at 0 for each kind of layer.
  auto layer_lines = [&](CacheLayerKind kind) {
    std::size_t n = 0;
    for (const CacheLayer& l : layers_)
      if (l.kind == kind)
        fmt::format_to(it, "    [{}] {} \u2014 {}/15 sections\n", n++, l.level.name, l.level.sections_present());
  };
  auto count = [&](CacheLayerKind kind) { return std::ranges::count(layers_, kind, &CacheLayer::kind); };

  fmt::format_to(it, "  Preload OVLs:  {}\n", count(CacheLayerKind::Preload));
  layer_lines(CacheLayerKind::Preload);
  if (const auto aux = count(CacheLayerKind::Auxiliary); aux > 0) {
    fmt::format_to(it, "  Auxiliary OVLs: {}\n", aux);
    layer_lines(CacheLayerKind::Auxiliary);
  }
  if (const CacheLayer* level = level_layer()) {
    fmt::format_to(it, "  Level:         {} \u2014 {}/15 sections\n", level->level.name,
                   level->level.sections_present());
  } else {
    out += "  Level:         (none)\n";
  }

  out += "\n  Available sections (merged):\n";
  for (std::size_t s = 0; s < kSectionCount; ++s) {
    out += kStatusLabels[s];
    if (s == 2) {
      std::size_t total = 0;
      // Strings are summed over all layers, hidden ones included, while the other sections only
      // say whether some layer has them.
      for (const CacheLayer& l : layers_) total += l.level.strings.size();
      out += total == 0 ? std::string("--") : fmt::format("{} entries", total);
    } else {
      out += newest_with_section(s) ? "yes" : "--";
    }
    out += '\n';
  }
  return out;
}

// --- terrain cell edits -----------------------------------------------------

qel_formats::terrain::TerrainGrid* ResourceCache::level_terrain() {
  // Stops at the level layer even when it has no terrain, so an edit never reaches the terrain of
  // a preload or auxiliary layer.
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
    if (it->kind == CacheLayerKind::Level) return it->level.terrain ? &*it->level.terrain : nullptr;
  return nullptr;
}

qel_formats::terrain::TerrainCell* ResourceCache::level_cell(CellKey cell) {
  auto* terrain = level_terrain();
  if (!terrain) return nullptr;
  // Cells are stored in rows of 256, so {3, 4} is cell 772. Null means no level terrain or a cell
  // beyond its end, and the edits below then do nothing.
  const std::size_t index = std::size_t{cell[0]} * 256 + cell[1];
  return index < terrain->cells.size() ? &terrain->cells[index] : nullptr;
}

void ResourceCache::journal(NetworkCellChange change) {
  // Changes are recorded only while a journal is set; the edit itself takes place either way.
  if (network_cell_journal) network_cell_journal->push_back(change);
}

void ResourceCache::set_level_terrain_object_attribute(CellKey cell, std::uint8_t value) {
  auto* c = level_cell(cell);
  if (!c) return;
  (*c)[1] = value;
  terrain_changed = true;
  journal({2, cell, static_cast<std::uint8_t>((*c)[2] & kBurnBit), (*c)[2], value});
}

void ResourceCache::clear_level_terrain_object_attribute(CellKey cell) {
  auto* c = level_cell(cell);
  if (!c) return;
  const std::uint8_t before = (*c)[1];
  (*c)[1] = 0;
  journal({2, cell, before, (*c)[2], 0});
}

bool ResourceCache::apply_burned_kind_10_transition(CellKey cell) {
  auto* c = level_cell(cell);
  if (!c) return false;
  // Both old values are read before the cell is written, because the record needs them. With
  // object 7 and flags 0x0A the cell ends as object 8 and flags 0x02, and the record carries flags
  // 0x02 with object 7.
  const std::uint8_t object_before = (*c)[1];
  const bool was_burning = ((*c)[2] & kBurnBit) != 0;
  (*c)[2] = static_cast<std::uint8_t>((*c)[2] & ~kBurnBit);
  (*c)[1] = static_cast<std::uint8_t>(object_before + 1);  // on to the burned form
  terrain_changed = true;
  // The record reports the end of a fire, so a cell that was not burning changes without one.
  if (was_burning) journal({1, cell, 0, (*c)[2], object_before});
  return true;
}

// Sets a cell alight. A cell that already burns returns false and is not recorded again, so the
// result tells the caller whether anything changed.
bool ResourceCache::or_level_terrain_type_bits(CellKey cell) {
  auto* c = level_cell(cell);
  if (!c || ((*c)[2] & kBurnBit) != 0) return false;
  (*c)[2] = static_cast<std::uint8_t>((*c)[2] | kBurnBit);
  terrain_changed = true;
  journal({1, cell, 1, (*c)[2], (*c)[1]});
  return true;
}

// The counterpart that puts the fire out: only a burning cell is changed and recorded, and the
// object byte stays as it is.
bool ResourceCache::clear_level_terrain_type_bits(CellKey cell) {
  auto* c = level_cell(cell);
  if (!c || ((*c)[2] & kBurnBit) == 0) return false;
  (*c)[2] = static_cast<std::uint8_t>((*c)[2] & ~kBurnBit);
  terrain_changed = true;
  journal({1, cell, 0, (*c)[2], (*c)[1]});
  return true;
}

// --- detached radar ---------------------------------------------------------

bool DetachedRadarCoverage::raster_resident() const {
  if (!radar || !cache) return false;
  const CacheLayer* terrain = cache->newest_with_section(10);
  // The terrain can be dereferenced because the layer was chosen for having section 10. Coverage
  // also needs the full number of cells and some layer with section 9, which need not be the same
  // layer.
  return terrain && terrain->level.terrain->cells.size() == qel_formats::terrain::CELL_COUNT &&
         cache->newest_with_section(9) != nullptr;
}

}  // namespace qel_game::resource_cache
