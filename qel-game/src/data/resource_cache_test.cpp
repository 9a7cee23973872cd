/*
 * Builds small overlays in memory, stacks them into a resource cache as preload, auxiliary and
 * level layers, and checks what the cache answers as layers come and go. Lookups by global number
 * are tested at the borders between systems, and where a newer layer with the same system id hides
 * an older one. Values worked out of the models (walk verdicts, decoded programs, the stamp) are
 * checked after each change of layers and on copies. The later cases cover the all-or-nothing
 * layout refresh, the status text, edits of terrain cells with their journal, and the radar that
 * is taken out of the cache while a step runs. An overlay builder gives its state away once, so
 * each builder serves for one layer.
 */
#include "qel_game/data/resource_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#include "qel_formats/models/collision_variables.hpp"
#include "qel_formats/models/collision_walk.hpp"
#include "testkit/cache_models.hpp"
#include "testkit/collision_program_writer.hpp"

namespace qel_game::resource_cache::resource_cache_test {
namespace {

using qel_formats::system::FixupTable;
using system_layout::HighSystemLayoutTier;
using system_layout::IntrinsicSectionReceipt;
using system_layout::PreparedHighSystemLayouts;
using system_layout::PreparedSystemLayout;

// A loaded overlay built in memory, with just the sections a case needs.
struct Overlay {
  // Left open to the tests, which reach in for what the builder methods do not cover, such as
  // replacing one model's entry or giving the overlay animation frames.
  LevelState s;

  // Level overlays pass nullopt for the id. Preload and auxiliary overlays carry the system number
  // by which the cache's lookups find them.
  explicit Overlay(std::optional<std::uint32_t> id, std::string name = "overlay") {
    s.name = std::move(name);
    s.system_id = id;
  }
  // Names run from the prefix and the local index, so "two" gives two0, two1 and so on. A
  // looked-up name therefore tells both the layer that answered and the index inside it.
  Overlay& models(std::size_t n, const std::string& prefix) {
    s.models = testkit::named_models(n, prefix);
    return *this;
  }
  // Raw values count up from first_raw, so a raw value identifies its layer and local index: with
  // first_raw 2000, local entry 2 holds 2002.
  Overlay& palette(std::size_t n, std::uint16_t first_raw) {
    s.color_palettes.emplace();
    // The section is emplaced before the loop, so a count of zero would still leave a palette
    // section that is present but empty.
    for (std::size_t i = 0; i < n; ++i)
      s.color_palettes->push_back({static_cast<std::uint16_t>(first_raw + i), 0, 0, 0, 0});
    return *this;
  }
  Overlay& strings(std::vector<std::string> texts) {
    s.strings = std::move(texts);
    return *this;
  }
  // One entity type per model word.
  Overlay& entity_types(std::vector<std::uint16_t> models) {
    // The second word is 100 plus the local index, not the global number. That lets a test of the
    // merged table see where each system's own records start.
    s.collision.emplace();
    for (std::size_t i = 0; i < models.size(); ++i) {
      qel_formats::collision::CollisionEntry e;
      e.index = i;
      e.u16_at_0x0c = models[i];
      e.u16_at_0x0e = static_cast<std::uint16_t>(100 + i);
      s.collision->entries.push_back(e);
    }
    return *this;
  }
  Overlay& sounds(std::size_t slots) {
    s.anim_sound.emplace();
    s.anim_sound->slots.resize(slots);
    return *this;
  }
  // Both tables become present even when a list is empty, so one call adds two sections. The
  // Status test relies on this: fixup_code shows "yes" there for an overlay given no code values.
  Overlay& fixups(std::vector<std::uint32_t> data, std::vector<std::uint32_t> code) {
    s.fixup_data = FixupTable{std::move(data)};
    s.fixup_code = FixupTable{std::move(code)};
    return *this;
  }
  // Gives the full number of cells, each value-initialized, so every byte of a fresh cell reads
  // zero.
  Overlay& terrain() {
    s.terrain.emplace();
    s.terrain->cells.resize(qel_formats::terrain::CELL_COUNT);
    return *this;
  }
  // Moves the state out and leaves the builder spent; a second call would hand over a moved-from
  // state. The result is a value of its own, so calling this on a temporary builder is fine.
  LevelState get() { return std::move(s); }
};

// Takes pointers because the elements of an initializer_list are const and could not be moved
// from. Each builder named in the list is spent afterwards, and the list's order becomes the
// preload order.
std::vector<LevelState> overlays(std::initializer_list<Overlay*> list) {
  std::vector<LevelState> out;
  for (Overlay* o : list) out.push_back(o->get());
  return out;
}

// Lists the layers from the bottom of the stack to the top, so one comparison checks both which
// layers are present and their order.
std::vector<std::string> names(const ResourceCache& cache) {
  std::vector<std::string> out;
  for (const CacheLayer& l : cache.layers()) out.push_back(l.level.name);
  return out;
}

TEST(ResourceCache, LayerOrder) {
  Overlay a(0, "pre0"), b(2, "pre1");
  ResourceCache cache(overlays({&a, &b}));
  EXPECT_EQ(cache.preload().size(), 2u);

  // The level goes in before the auxiliary layers on purpose: they must still end up beneath it,
  // after the preload layers, in the order they were added.
  cache.append_level(Overlay(std::nullopt, "level A").get());
  cache.add_auxiliary(Overlay(3, "menus").get(), std::nullopt);
  cache.add_auxiliary(Overlay(8, "companion").get(), std::nullopt);
  EXPECT_EQ(names(cache), (std::vector<std::string>{"pre0", "pre1", "menus", "companion", "level A"}));
  EXPECT_EQ(cache.layers()[2].kind, CacheLayerKind::Auxiliary);
  EXPECT_EQ(cache.level_layer()->level.name, "level A");

  // The bounds are system ids, both inclusive. Id 8 falls within 6 to 11 and goes, while id 3
  // stays.
  cache.remove_auxiliary_layers(6, 11);
  // Appending while a level is loaded replaces it: "level A" is gone from the list below, not
  // pushed down.
  cache.append_level(Overlay(std::nullopt, "level B").get());
  EXPECT_EQ(names(cache), (std::vector<std::string>{"pre0", "pre1", "menus", "level B"}));

  // With no preload layers the auxiliary layer must still slip in under a level that is already
  // there.
  ResourceCache empty({});
  empty.append_level(Overlay(std::nullopt, "level").get());
  empty.add_auxiliary(Overlay(3, "first").get(), std::nullopt);
  EXPECT_EQ(names(empty), (std::vector<std::string>{"first", "level"}));
}

TEST(ResourceCache, UnloadLevelDropsThePerLevelState) {
  Overlay a(2);
  ResourceCache cache(overlays({&a}));
  // The second pass unloads with no level in the cache. The per-level state must be cleared then
  // too, so the clearing may not depend on finding a level layer.
  for (bool with_level : {true, false}) {
    if (with_level) cache.append_level(Overlay(std::nullopt, "level").terrain().get());
    cache.terrain_radar.emplace();
    cache.terrain_darkness_applied = cache.terrain_changed = true;
    // A journal holding one entry, so that the size check after the unload tells a journal that
    // was kept from one that was emptied or replaced.
    cache.network_cell_journal.emplace(1);
    cache.sea_refresh_header = 7;
    cache.sea_refresh_row = 9;
    cache.unload_level();
    EXPECT_EQ(cache.level_layer(), nullptr);
    EXPECT_EQ(cache.layers().size(), 1u);
    EXPECT_FALSE(cache.terrain_radar);
    EXPECT_FALSE(cache.terrain_darkness_applied);
    EXPECT_FALSE(cache.terrain_changed);
    EXPECT_EQ(cache.network_cell_journal->size(), 1u);  // kept
    EXPECT_EQ(cache.sea_refresh_header, 7u);
    EXPECT_EQ(cache.sea_refresh_row, 9u);
  }
}

// What the cache says of a model's collision walks follows the layer that
// answers for its number, as layers come and go.
TEST(ResourceCache, GlobalCollisionModelVerdicts) {
  // Three plain models first; the middle one is then replaced, so models 0 and 2 act as controls
  // on either side of the one whose verdict differs.
  Overlay sys2(2);
  sys2.models(3, "two");
  // Model 1 mounts a child: its walks may read variables.
  sys2.s.models->entries[1] = testkit::collision_model(
      testkit::CollisionProgramWriter().mount_child(0, 0, testkit::slot_id(0)).end().bytes(),
      {testkit::slots::point(0, 0, 0)});
  ResourceCache cache(overlays({&sys2}));
  const auto reads_none = [&](std::uint64_t number) { return cache.global_collision_model(number).walk_reads_no_variables; };
  EXPECT_TRUE(reads_none(0));
  EXPECT_FALSE(reads_none(1));
  EXPECT_TRUE(reads_none(2));
  // The collision lookup must hand out the very entry the plain lookup does, compared by address
  // and not by content.
  EXPECT_EQ(cache.global_collision_model(1).entry, cache.global_model(1));
  EXPECT_EQ(cache.global_collision_model(3).entry, nullptr);
  // With no model behind the number the verdict is false, the cautious answer: a caller may not
  // assume that a walk reads no variables.
  EXPECT_FALSE(reads_none(3));

  // A newer system 2 without the mount hides the old one, and goes again.
  Overlay newer2(2);
  // One model fewer than the old system 2, so number 2 must find nothing while this layer is there
  // instead of falling through to the older layer's third model.
  newer2.models(2, "newer");
  cache.add_auxiliary(newer2.get(), std::nullopt);
  EXPECT_TRUE(reads_none(1));
  EXPECT_EQ(cache.global_collision_model(2).entry, nullptr);
  // The preload layer also has id 2 but stays, since only auxiliary layers are removed. Its
  // verdicts must come back, the false one for model 1 included.
  cache.remove_auxiliary_layers(2, 2);
  EXPECT_FALSE(reads_none(1));
  EXPECT_TRUE(reads_none(2));
}

// The cache keeps each model's collision program decoded, the one its bytes
// decode to, and follows the layers that come and go; a copy answers alike.
TEST(ResourceCache, GlobalCollisionModelsKeepTheirProgramsDecoded) {
  namespace cw = qel_formats::models::collision_walk;
  using testkit::CollisionProgramWriter;
  // A program of a single sphere, which decodes, so the radius read back from its first
  // instruction identifies the model the program came from.
  const auto sphere = [](std::uint32_t radius) {
    return testkit::collision_model(CollisionProgramWriter().sphere(radius, testkit::slot_id(0)).end().bytes(),
                                    {testkit::slots::point(0, 0, 0)});
  };
  Overlay sys2(2);
  sys2.models(3, "two");
  sys2.s.models->entries[0] = sphere(60);
  sys2.s.models->entries[1] = testkit::collision_model(
      CollisionProgramWriter().mount_child(0, 0, testkit::slot_id(0)).end().bytes(), {testkit::slots::point(0, 0, 0)});
  ResourceCache cache(overlays({&sys2}));
  // Gives the radius of the model's first decoded instruction, or nullopt if no program is kept,
  // which covers both a missing model and a program that does not decode. On the way it checks
  // that the kept program belongs to the entry found.
  const auto radius_of = [](const ResourceCache& in, std::uint64_t number) -> std::optional<std::uint32_t> {
    const ResourceCache::CollisionModel found = in.global_collision_model(number);
    if (found.program == nullptr) return std::nullopt;
    // Kept for the model's very bytes, as they decode.
    EXPECT_EQ(found.program->bytes.data(), found.entry->collision_program.data()) << number;
    // Decoding again from the entry's bytes guards against a kept program that has the right
    // address but stale contents.
    const std::optional<cw::DecodedProgram> fresh = cw::decode_collision_program(found.entry->collision_program);
    EXPECT_TRUE(fresh && *fresh == found.program->decoded) << number;
    return found.program->decoded.instructions.at(0).radius;
  };
  EXPECT_EQ(radius_of(cache, 0), 60u);
  EXPECT_EQ(radius_of(cache, 1), std::nullopt) << "a mounted child does not decode";
  EXPECT_EQ(radius_of(cache, 3), std::nullopt) << "no model";

  // A newer system 2 with another model 0 hides the old one, and goes again.
  Overlay newer2(2);
  newer2.models(1, "newer");
  newer2.s.models->entries[0] = sphere(30);
  cache.add_auxiliary(newer2.get(), std::nullopt);
  EXPECT_EQ(radius_of(cache, 0), 30u);
  // Taken while the newer layer is in place, so it must go on answering 30 after the original has
  // dropped that layer and returned to 60.
  const ResourceCache copy = cache;
  EXPECT_EQ(radius_of(copy, 0), 30u);
  cache.remove_auxiliary_layers(2, 2);
  EXPECT_EQ(radius_of(cache, 0), 60u);
  EXPECT_EQ(radius_of(copy, 0), 30u);
  // A cache built again with another model keeps that model's program.
  testkit::replace_cache_models(cache, {{2, sphere(45)}});
  // Model 2 was a plain named model before, so 45 can only come from the replacement. Model 0 was
  // not replaced and keeps its 60.
  EXPECT_EQ(radius_of(cache, 2), 45u);
  EXPECT_EQ(radius_of(cache, 0), 60u);
}

// What the cache works out of a layer's models goes over to the next index
// only while that very layer answers for the base: a layer taking its place,
// though it holds as many models, is worked out afresh.
TEST(ResourceCache, ModelVerdictsAndProgramsFollowTheLayerThatAnswers) {
  using testkit::CollisionProgramWriter;
  const auto sphere = [](std::uint32_t radius) {
    return testkit::collision_model(CollisionProgramWriter().sphere(radius, testkit::slot_id(0)).end().bytes(),
                                    {testkit::slots::point(0, 0, 0)});
  };
  const auto mounting = [] {
    return testkit::collision_model(CollisionProgramWriter().mount_child(0, 0, testkit::slot_id(0)).end().bytes(),
                                    {testkit::slots::point(0, 0, 0)});
  };
  // Makes an overlay holding exactly these entries. The named models only size the list; each is
  // then overwritten in order, so entry k becomes local model k.
  const auto with_models = [](std::uint32_t id, std::vector<qel_formats::models::ModelEntry> entries) {
    Overlay o(id);
    o.models(entries.size(), "m");
    for (std::size_t k = 0; k < entries.size(); ++k) o.s.models->entries[k] = std::move(entries[k]);
    return o.get();
  };
  // Every model the cache answers for, as its models give it now.
  const auto as_fresh = [](const ResourceCache& cache, const std::string& step) {
    // The bound reaches past 315, where system 5's models start, so the layer added by the first
    // step is covered as well. Numbers without a model are skipped.
    for (std::uint64_t number = 0; number < 330; ++number) {
      const ResourceCache::CollisionModel found = cache.global_collision_model(number);
      if (found.entry == nullptr) continue;
      EXPECT_EQ(found.walk_reads_no_variables, qel_formats::models::collision_walk_reads_no_variables(*found.entry))
          << step << ", model " << number;
      EXPECT_TRUE(qel_formats::models::is_kept_decoded_collision_program(found.program, found.entry->collision_program))
          << step << ", model " << number;
    }
  };
  std::vector<LevelState> preload;
  preload.push_back(with_models(2, {sphere(60), mounting(), sphere(10)}));
  preload.push_back(with_models(3, {sphere(20), mounting()}));
  ResourceCache cache(std::move(preload));
  as_fresh(cache, "preload");
  // Model 13 is system 3's first. Its program's address is remembered because comparing addresses,
  // not contents, is what shows that the program was carried over and not decoded again.
  const auto* system3_program = cache.global_collision_model(13).program;
  ASSERT_NE(system3_program, nullptr);

  // One change to the layers and what models 0 and 1 must answer after it. The steps run in order
  // on the same cache, so each expectation depends on all the steps before it.
  struct Step {
    std::string what;
    std::function<void(ResourceCache&)> apply;
    std::optional<std::uint32_t> radius_0;  // model 0's sphere, if it has one
    bool reads_none_1;
  };
  // Each system 2 in the list has three models, as the first one has. A cache that compared only
  // the model count would keep the wrong results at the second step, where a mount and a sphere
  // change places.
  const std::vector<Step> steps = {
      {"an unrelated layer comes", [&](ResourceCache& c) { c.add_auxiliary(with_models(5, {sphere(5)}), std::nullopt); },
       60, false},
      {"a newer system 2 of as many models",
       [&](ResourceCache& c) { c.add_auxiliary(with_models(2, {mounting(), sphere(30), sphere(40)}), std::nullopt); },
       std::nullopt, true},
      {"a level comes", [&](ResourceCache& c) { c.append_level(Overlay(std::nullopt).get()); }, std::nullopt, true},
      {"the newer system 2 goes", [&](ResourceCache& c) { c.remove_auxiliary_layers(2, 2); }, 60, false},
      {"a system 2 equal to the first, newer",
       [&](ResourceCache& c) { c.add_auxiliary(with_models(2, {sphere(60), mounting(), sphere(10)}), std::nullopt); },
       60, false},
      {"the level goes", [&](ResourceCache& c) { c.unload_level(); }, 60, false},
  };
  for (const Step& step : steps) {
    // The change must come before the checks, as the entries and programs found earlier may belong
    // to a layer that is now gone.
    step.apply(cache);
    as_fresh(cache, step.what);
    const ResourceCache::CollisionModel model_0 = cache.global_collision_model(0);
    const std::optional<std::uint32_t> radius_0 =
        model_0.program ? std::optional(model_0.program->decoded.instructions.at(0).radius) : std::nullopt;
    EXPECT_EQ(radius_0, step.radius_0) << step.what;
    EXPECT_EQ(cache.global_collision_model(1).walk_reads_no_variables, step.reads_none_1) << step.what;
    // System 3 stays through every step: what was worked out of it stays too.
    EXPECT_EQ(cache.global_collision_model(13).program, system3_program) << step.what;
  }
  const ResourceCache copy = cache;
  as_fresh(copy, "a copy");
  // Copying must not decode again: the copy hands out the same program object as the original,
  // although it has model entries of its own.
  EXPECT_EQ(copy.global_collision_model(13).program, system3_program);
}

// A test's cache built again with other models: each stands under its
// number in its layer's place, keeping its index there, with the verdicts
// worked out of it; every other layer and the per-level state stay.
TEST(ResourceCache, ACacheBuiltAgainWithOtherModels) {
  Overlay sys2(2), sys3(3), level(std::nullopt);
  sys2.models(3, "two");
  sys3.models(2, "three");
  level.s.name = "level";
  ResourceCache cache(overlays({&sys2}));
  cache.add_auxiliary(sys3.get(), std::nullopt);
  cache.append_level(level.get());
  cache.terrain_changed = true;
  cache.sea_refresh_row = 7;
  // Kept to show that replacing models counts as a change of the models, even though the number
  // and order of the layers stay the same.
  const std::uint64_t stamp = cache.models_stamp();
  // Fixes the starting point: model 1 reads no variables before the swap, so the opposite verdict
  // afterwards must come from the new model.
  ASSERT_TRUE(cache.global_collision_model(1).walk_reads_no_variables);

  qel_formats::models::ModelEntry mounting = testkit::collision_model(
      testkit::CollisionProgramWriter().mount_child(0, 0, testkit::slot_id(0)).end().bytes(),
      {testkit::slots::point(0, 0, 0)});
  mounting.name = "mounting";
  // Number 14 is local index 1 of system 3, whose numbers start at 13.
  qel_formats::models::ModelEntry renamed = *cache.global_model(14);
  renamed.name = "renamed";
  // Set wrong on purpose. The replacement must write the index of the place the model takes, 14 -
  // 13 = 1, and not keep the one it arrived with.
  renamed.index = 0;
  testkit::replace_cache_models(cache, {{1, mounting}, {14, renamed}});

  EXPECT_EQ(cache.global_model(1)->name, "mounting");
  EXPECT_EQ(cache.global_model(1)->index, 1u);
  EXPECT_FALSE(cache.global_collision_model(1).walk_reads_no_variables) << "the verdict follows the new model";
  EXPECT_EQ(cache.global_model(14)->name, "renamed");
  EXPECT_EQ(cache.global_model(14)->index, 1u);
  // The neighbours of the replaced models, in both layers, must still be the ones they were.
  for (const auto& [number, name] : {std::pair<std::uint64_t, const char*>{0, "two0"}, {2, "two2"}, {13, "three0"}}) {
    EXPECT_EQ(cache.global_model(number)->name, name) << number;
  }
  EXPECT_NE(cache.models_stamp(), stamp);
  ASSERT_EQ(cache.layers().size(), 3u);
  EXPECT_EQ(cache.layers()[0].kind, CacheLayerKind::Preload);
  EXPECT_EQ(cache.layers()[1].kind, CacheLayerKind::Auxiliary);
  EXPECT_EQ(cache.layers()[1].level.system_id, 3u);
  ASSERT_NE(cache.level_layer(), nullptr);
  EXPECT_EQ(cache.level_layer()->level.name, "level");
  EXPECT_TRUE(cache.terrain_changed);
  EXPECT_EQ(cache.sea_refresh_row, 7u);
  // System 2 holds numbers 0 to 2 here and system 3 starts at 13, so number 3 falls in the gap. A
  // replacement needs an existing model to take the place of.
  EXPECT_THROW(testkit::replace_cache_models(cache, {{3, mounting}}), std::invalid_argument) << "no model 3";
}

// The models' stamp is taken afresh as layers come and go, never repeats,
// and stays with a copy, whose lookups answer alike.
TEST(ResourceCache, ModelsStampFollowsTheLayers) {
  Overlay sys2(2), same2(2), newer2(2), level(std::nullopt);
  sys2.models(3, "two");
  same2.models(3, "two");
  newer2.models(2, "newer");
  ResourceCache cache(overlays({&sys2}));
  const ResourceCache other(overlays({&same2}));
  // The two caches are built from equal overlays and still differ, so equal contents do not give
  // equal stamps. Only a copy shares the stamp of its source.
  EXPECT_NE(cache.models_stamp(), other.models_stamp());
  std::vector<std::uint64_t> seen{cache.models_stamp(), other.models_stamp()};
  // Checks the current stamp against all those seen so far, not just the last one, and then
  // records it. Returning to an earlier set of layers must therefore give a new stamp as well.
  const auto changed = [&](const char* step) {
    EXPECT_EQ(std::ranges::count(seen, cache.models_stamp()), 0) << step;
    seen.push_back(cache.models_stamp());
  };
  cache.add_auxiliary(newer2.get(), std::nullopt);
  changed("an auxiliary layer added");
  const ResourceCache copy = cache;
  EXPECT_EQ(copy.models_stamp(), cache.models_stamp());
  cache.remove_auxiliary_layers(2, 2);
  changed("the auxiliary layer removed");
  cache.append_level(level.get());
  changed("a level appended");
  cache.unload_level();
  changed("the level unloaded");
  // The original has since dropped "newer"; the copy still holds that layer and answers from it.
  ASSERT_NE(copy.global_model(1), nullptr);
  EXPECT_EQ(copy.global_model(1)->name, "newer1");
}

TEST(ResourceCache, GlobalModelNumbering) {
  Overlay sys2(2), sys3(3), sys5(5), other(12);
  // Thirteen models fill system 2's range exactly, 0 to 12, so 12 and 13 in the cases below lie on
  // either side of the border with system 3.
  sys2.models(13, "two");
  sys3.models(5, "three");
  sys5.models(2, "five");
  // Models of system 12 have no place in the global numbering. Neither the numbers nor the names
  // may reach them, however many there are.
  other.models(40, "unused");
  ResourceCache cache(overlays({&sys2, &sys3, &other}));
  struct Case {
    std::uint64_t number;
    const char* name;  // nullptr: nothing
  };
  // 18 is just past system 3's five models (13 to 17). 314 and 315 lie around the start of system
  // 5's range while that system is not loaded. The largest 64-bit number must find nothing instead
  // of wrapping round into a valid index.
  const Case cases[] = {{0, "two0"},   {12, "two12"},  {13, "three0"}, {17, "three4"},
                        {18, nullptr}, {314, nullptr}, {315, nullptr}, {~0ull, nullptr}};
  for (auto [number, name] : cases) {
    const auto* m = cache.global_model(number);
    if (!name) {
      EXPECT_EQ(m, nullptr) << number;
    } else {
      ASSERT_NE(m, nullptr) << number;
      EXPECT_EQ(*m->name, name);
    }
  }
  // System 5's numbers start at 315, so 316 is its second model, five1.
  cache.add_auxiliary(sys5.get(), std::nullopt);
  EXPECT_EQ(*cache.global_model(316)->name, "five1");

  // The newest layer with an id hides the older one, also for numbers it lacks.
  Overlay small3(3);
  small3.models(1, "small");
  cache.add_auxiliary(small3.get(), std::nullopt);
  EXPECT_EQ(*cache.global_model(13)->name, "small0");
  EXPECT_EQ(cache.global_model(14), nullptr);
  // The search by name goes back through the same numbering: small0 is local index 0 of system 3
  // and so is reported as number 13.
  auto named = cache.global_model_by_name("small0");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->number, 13u);
  EXPECT_EQ(*named->entry->name, "small0");

  // A system holding more than its range: the id tried first answers.
  Overlay big2(2);
  // Twenty models overrun the 13 numbers before system 3. System 2 is tried first, so it answers
  // 13 to 19 as well and hides small0 at 13. At 20 it has run out, and system 3, now with a single
  // model, has nothing there either.
  big2.models(20, "big");
  cache.add_auxiliary(big2.get(), std::nullopt);
  EXPECT_EQ(*cache.global_model(13)->name, "big13");
  EXPECT_EQ(*cache.global_model(19)->name, "big19");
  EXPECT_EQ(cache.global_model(20), nullptr);
  EXPECT_EQ(cache.global_model_by_name("five1")->number, 316u);
  EXPECT_FALSE(cache.global_model_by_name("two0"));  // hidden by the newer system 2
  EXPECT_FALSE(cache.global_model_by_name("unused0"));

  // Removing a layer moves the newer ones down; each copy answers from its own layers.
  cache.remove_auxiliary_layers(3, 3);
  EXPECT_EQ(*cache.global_model(13)->name, "big13");
  EXPECT_EQ(*cache.global_model(316)->name, "five1");
  const ResourceCache copy = cache;
  ASSERT_NE(copy.global_model(19), nullptr);
  // Equal names at different addresses: the copy owns its entries, so changes to the original's
  // layers cannot pull them away.
  EXPECT_NE(copy.global_model(19), cache.global_model(19));
  EXPECT_EQ(*copy.global_model(19)->name, "big19");
  cache.remove_auxiliary_layers(2, 2);
  EXPECT_EQ(*cache.global_model(0)->name, "two0");
  EXPECT_EQ(*cache.global_model(13)->name, "three0");
  // System 2 is back to 13 models and system 3 has five, ending at 17, so nothing is left to
  // answer for 19.
  EXPECT_EQ(cache.global_model(19), nullptr);
  EXPECT_EQ(*copy.global_model(0)->name, "big0");
}

// Unlike models, entity types have no fixed ranges: system 3's records follow directly after
// however many system 2 holds. With two in system 2, type 2 is system 3's first and type 4 its
// last.
TEST(ResourceCache, GlobalEntityTypes) {
  Overlay sys2(2), sys3(3);
  sys2.entity_types({5, 6});
  sys3.entity_types({7, 8, 9});
  ResourceCache cache(overlays({&sys2, &sys3}));
  EXPECT_EQ(cache.global_entity_type(0)->u16_at_0x0c, 5);
  EXPECT_EQ(cache.global_entity_type(2)->u16_at_0x0c, 7);
  EXPECT_EQ(cache.global_entity_type(4)->u16_at_0x0c, 9);
  EXPECT_EQ(cache.global_entity_type(5), nullptr);
  const auto table = cache.global_entity_model_table();
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(table[0], (std::array<std::uint16_t, 4>{5, 100, 0, 0}));
  // Type 3 is system 3's second record, so its second word is 100 + 1. The two remaining words are
  // zero.
  EXPECT_EQ(table[3], (std::array<std::uint16_t, 4>{8, 101, 0, 0}));

  Overlay only3(3);
  only3.entity_types({7, 8, 9});
  // Without a system 2 the count before system 3 is zero, and its first record becomes type 0.
  ResourceCache without2(overlays({&only3}));
  EXPECT_EQ(without2.global_entity_type(0)->u16_at_0x0c, 7);
  EXPECT_EQ(without2.global_entity_model_table().size(), 3u);

  // Ten records in each system: type 16 is the seventh of system 3's; with
  // sixteen in system 3 and none in system 2, record 16 lies past the end.
  const auto numbered = [](std::uint16_t first, std::uint16_t count) {
    // Makes consecutive words from first, so the thousands tell the system and the rest the local
    // index: 3006 is system 3's record 6, reached as type 16 - 10.
    std::vector<std::uint16_t> words(count);
    for (std::uint16_t i = 0; i < count; ++i) words[i] = static_cast<std::uint16_t>(first + i);
    return words;
  };
  Overlay ten2(2), ten3(3);
  ten2.entity_types(numbered(1000, 10));
  ten3.entity_types(numbered(3000, 10));
  ResourceCache twenty(overlays({&ten2, &ten3}));
  ASSERT_NE(twenty.global_entity_type(16), nullptr);
  EXPECT_EQ(twenty.global_entity_type(16)->u16_at_0x0c, 3006);
  EXPECT_EQ(twenty.global_entity_type(9)->u16_at_0x0c, 1009);
  EXPECT_EQ(twenty.global_entity_type(20), nullptr);
  Overlay sixteen3(3);
  sixteen3.entity_types(numbered(3000, 16));
  ResourceCache sixteen(overlays({&sixteen3}));
  EXPECT_EQ(sixteen.global_entity_type(15)->u16_at_0x0c, 3015);
  EXPECT_EQ(sixteen.global_entity_type(16), nullptr);
}

// Palettes use fixed ranges: system 2 starts at 0, system 4 at 86 and system 7 at 135. The local
// index is the number less that start, so 137 gives entry 2 of system 7, whose raw value is 2002.
TEST(ResourceCache, GlobalPaletteEntries) {
  Overlay sys2(2), sys3(3), sys4(4), sys7(7);
  // Fills the numbers 0 to 85 completely, so that 85 and 86 test both sides of the border with
  // system 4.
  sys2.palette(86, 0);
  sys3.palette(10, 500);  // system 3 takes no part in palettes
  sys4.palette(1, 1000);
  sys7.palette(3, 2000);
  ResourceCache cache(overlays({&sys2, &sys3, &sys4, &sys7}));
  struct Case {
    std::uint64_t number;
    std::optional<std::pair<std::size_t, std::uint32_t>> where;  // local index, source
    std::uint16_t raw;
  };
  // 87 lies past system 4's single entry and 138 past system 7's three. Both must give nothing and
  // not run on into another system.
  const Case cases[] = {{0, {{0, 2}}, 0},      {85, {{85, 2}}, 85},   {86, {{0, 4}}, 1000},  {87, std::nullopt, 0},
                        {135, {{0, 7}}, 2000}, {137, {{2, 7}}, 2002}, {138, std::nullopt, 0}};
  for (const Case& c : cases) {
    auto e = cache.global_palette_entry_with_source(c.number);
    ASSERT_EQ(e.has_value(), c.where.has_value()) << c.number;
    if (!e) continue;
    EXPECT_EQ(e->local_index, c.where->first) << c.number;
    EXPECT_EQ(e->source, c.where->second) << c.number;
    EXPECT_EQ(e->entry->raw, c.raw) << c.number;
  }
}

TEST(ResourceCache, GlobalStringsAndSoundTables) {
  Overlay sys2(2), sys4(4), sys5(5), sys6(6);
  sys2.strings({"a", "b"}).sounds(3);
  sys4.strings({"c"});
  sys5.strings({"d", "e"});
  // System 6's strings are not part of the global list, so this text must not appear in any
  // lookup.
  sys6.strings({"never"});
  ResourceCache cache(overlays({&sys2, &sys4, &sys5}));
  cache.add_auxiliary(sys6.get(), std::nullopt);
  // Strings are joined without gaps in the order of system ids, so a string's number depends on
  // how many the lower systems hold.
  EXPECT_EQ(cache.global_strings(), (std::vector<std::string_view>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(cache.global_string(2), "c");
  EXPECT_EQ(cache.global_string(4), "e");
  EXPECT_FALSE(cache.global_string(5));
  EXPECT_EQ(cache.global_sound_tables().size(), 1u);

  Overlay sys3(3);
  sys3.strings({"x"}).sounds(2);
  // Added last but numbered by its id, system 3 goes between 2 and 4. Number 2 therefore changes
  // from "c" to "x", and the later strings move up by one.
  cache.add_auxiliary(sys3.get(), std::nullopt);
  EXPECT_EQ(cache.global_string(2), "x");
  const auto tables = cache.global_sound_tables();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0]->slots.size(), 3u);
  EXPECT_EQ(tables[1]->slots.size(), 2u);

  // A system 3 without a system 2 gives a list of one table, with no placeholder for the absent
  // system.
  Overlay only3(3);
  only3.sounds(4);
  EXPECT_EQ(ResourceCache(overlays({&only3})).global_sound_tables().size(), 1u);
}

TEST(ResourceCache, SystemLayoutValues) {
  Overlay sys0(0), sys3(3);
  sys0.fixups({10, 11}, {});
  // Each code value packs a point, with the first coordinate in the low 16 bits and the second in
  // the high ones: 0x00200010 gives 0x10 and 0x20. The halves are unsigned, so 0xfffe stays as it
  // is.
  sys3.fixups({30}, {0x00200010, 0xfffe0001});
  ResourceCache cache(overlays({&sys0, &sys3}));
  EXPECT_EQ(cache.system_data_value(0, 1), 11u);
  EXPECT_FALSE(cache.system_data_value(0, 2));
  EXPECT_FALSE(cache.system_data_value(1, 0));
  EXPECT_EQ(cache.system_data_value(3, 0), 30u);
  EXPECT_EQ(cache.system_layout_point(0), (LayoutPoint{0x10, 0x20}));
  EXPECT_EQ(cache.system_layout_point(1), (LayoutPoint{0x0001, 0xfffe}));
  EXPECT_FALSE(cache.system_layout_point(2));
  Overlay sys51(51);
  sys51.fixups({5100}, {});
  cache.add_auxiliary(sys51.get(), std::nullopt);
  EXPECT_EQ(cache.system_data_value(51, 0), 5100u);
  EXPECT_FALSE(ResourceCache({}).system_layout_point(0));
}

// A cache whose systems 2 and 3 were loaded for the 640 tier, and a refresh
// prepared against them.
struct HighTierFixture {
  // Each system has a list of its own, held by shared pointer. The refresh compares the pointers,
  // so the fixture keeps them to hand out the very lists the layers were loaded with.
  system_layout::IntrinsicSectionReceipts receipts2 =
      std::make_shared<std::vector<IntrinsicSectionReceipt>>(13, IntrinsicSectionReceipt{});
  system_layout::IntrinsicSectionReceipts receipts3 =
      std::make_shared<std::vector<IntrinsicSectionReceipt>>(13, IntrinsicSectionReceipt{});
  ResourceCache cache{{}};

  HighTierFixture() {
    Overlay sys2(2), sys3(3);
    sys2.fixups({1, 2}, {3});
    sys3.fixups({4}, {5, 6});
    cache.add_auxiliary(sys2.get(), LayoutPart{{"data/Overlay/1X2XX.OVL", HighSystemLayoutTier::High640}, receipts2});
    cache.add_auxiliary(sys3.get(), LayoutPart{{"data/Overlay/1X3XX.OVL", HighSystemLayoutTier::High640}, receipts3});
  }

  // Makes a refresh that fits the cache as loaded: for each system the new data, points and
  // origin, then the receipts, origin, data and points the layer must still have. Tests of a stale
  // refresh spoil one of these.
  PreparedHighSystemLayouts prepared() const {
    PreparedHighSystemLayouts p;
    // The expected path for system 2 has a doubled slash that the loaded path lacks. The commit
    // still succeeds, so paths are not compared character by character.
    p.system2 = {2,         {21, 22},
                 {23},      {"data/Overlay/2X2XX.OVL", HighSystemLayoutTier::High800},
                 receipts2, {"data//Overlay/1X2XX.OVL", HighSystemLayoutTier::High640},
                 {1, 2},    {3}};
    p.system3 = {3,         {24},
                 {25, 26},  {"data/Overlay/2X3XX.OVL", HighSystemLayoutTier::High800},
                 receipts3, {"data/Overlay/1X3XX.OVL", HighSystemLayoutTier::High640},
                 {4},       {5, 6}};
    p.origins = {p.system2.origin, p.system3.origin};
    return p;
  }

  // Reads the values from the layer itself, so a test sees what a commit really wrote. Only for
  // ids the fixture has loaded, since neither the layer nor the table is checked for being there.
  std::vector<std::uint32_t> data(std::uint32_t id) const {
    return cache.newest_with_id(id)->level.fixup_data->entries;
  }
};

TEST(ResourceCache, HighSystemLayoutRefreshCommitsBothLayers) {
  HighTierFixture f;
  auto p = f.prepared();
  // Copied first, because the prepared refresh is moved into the commit and cannot be read
  // afterwards.
  const auto origins = p.origins;
  auto r = f.cache.commit_high_system_layout_refresh(std::move(p));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, origins);
  EXPECT_EQ(f.data(2), (std::vector<std::uint32_t>{21, 22}));
  // Points are read from system 3. The new value 26 fits in the low half, which leaves the second
  // coordinate at 0.
  EXPECT_EQ(f.cache.system_layout_point(1), (LayoutPoint{26, 0}));
  const LayoutPart& part = *f.cache.newest_with_id(3)->origin;
  EXPECT_EQ(part.origin.tier, HighSystemLayoutTier::High800);
  EXPECT_EQ(part.origin.source_path, "data/Overlay/2X3XX.OVL");
  EXPECT_EQ(part.receipts, f.receipts3);  // the layer keeps its receipts
}

TEST(ResourceCache, StaleHighSystemLayoutRefreshChangesNothing) {
  // One way for the layers to differ from what was prepared, and the system the error must then
  // name.
  struct Case {
    const char* what;
    void (*spoil)(PreparedHighSystemLayouts&);
    std::uint32_t stale;
  };
  // Several cases spoil only the second system while the first still fits. System 2 must stay
  // unchanged even then, so both have to be checked before either is written.
  const Case cases[] = {
      {"second layout's data changed", [](auto& p) { p.system3.expected_data = {99}; }, 3},
      {"first layout's points changed",
       [](auto& p) {
         // The first value still agrees and only the length differs, which a comparison over the
         // shorter list would miss.
         p.system2.expected_points = {3, 0};
       },
       2},
      {"equal receipts, other list",
       [](auto& p) { p.system3.expected_intrinsic = std::make_shared<std::vector<IntrinsicSectionReceipt>>(13); }, 3},
      {"other tier", [](auto& p) { p.system2.expected_origin.tier = HighSystemLayoutTier::High1024; }, 2},
      {"other path", [](auto& p) { p.system3.expected_origin.source_path = "data/Overlay/0X3XX.OVL"; }, 3},
      {"no such layer", [](auto& p) { p.system3.system_level = 9; }, 9},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, so that a wrongly committed refresh cannot affect the cases
    // after it.
    HighTierFixture f;
    auto p = f.prepared();
    c.spoil(p);
    auto r = f.cache.commit_high_system_layout_refresh(std::move(p));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().system_level, c.stale) << c.what;
    EXPECT_EQ(f.data(2), (std::vector<std::uint32_t>{1, 2})) << c.what;
    EXPECT_EQ(f.data(3), (std::vector<std::uint32_t>{4})) << c.what;
    EXPECT_EQ(f.cache.newest_with_id(2)->origin->origin.tier, HighSystemLayoutTier::High640) << c.what;
  }
  HighTierFixture f;
  auto p = f.prepared();
  p.system3.expected_data = {};
  EXPECT_EQ(f.cache.commit_high_system_layout_refresh(std::move(p)).error().to_string(),
            "System3 changed after layout preparation");
}

TEST(ResourceCache, Status) {
  Overlay a(0, "PRELOAD.DAT[0]"), b(1, "PRELOAD.DAT[1]");
  a.fixups({1}, {}).strings({"x", "y"});
  b.models(2, "m").terrain();
  ResourceCache cache(overlays({&a, &b}));
  // The first overlay counts three sections, namely its two fixup tables and the strings. The
  // second counts two, its models and terrain.
  const std::string head =
      "=== Resource Cache ===\n"
      "  Preload OVLs:  2\n"
      "    [0] PRELOAD.DAT[0] \u2014 3/15 sections\n"
      "    [1] PRELOAD.DAT[1] \u2014 2/15 sections\n";
  // The merged list says "yes" if any layer has the section. Only strings get a count, taken over
  // all the layers, so a marker stands there for each case to fill in.
  const std::string sections =
      "\n"
      "  Available sections (merged):\n"
      "    fixup_data:     yes\n"
      "    fixup_code:     yes\n"
      "    strings:        %STRINGS%\n"
      "    sprites:        --\n"
      "    params:         --\n"
      "    display_modes:  --\n"
      "    fog_gradient:   --\n"
      "    color_palettes: --\n"
      "    models:         yes\n"
      "    anim_frames:    --\n"
      "    terrain:        yes\n"
      "    anim_sound:     --\n"
      "    collision:      --\n"
      "    level_desc:     --\n"
      "    linkage:        --\n";
  auto with_strings = [&](const std::string& s) {
    std::string out = sections;
    // Nine is the length of the marker "%STRINGS%" itself, whatever the length of the text put in
    // its place.
    out.replace(out.find("%STRINGS%"), 9, s);
    return out;
  };
  EXPECT_EQ(cache.status(), head + "  Level:         (none)\n" + with_strings("2 entries"));

  cache.add_auxiliary(Overlay(3, "menus").strings({"z"}).get(), std::nullopt);
  cache.append_level(Overlay(std::nullopt, "Overlay/1X13XX.OVL").get());
  EXPECT_EQ(cache.status(), head +
                                "  Auxiliary OVLs: 1\n"
                                "    [0] menus \u2014 1/15 sections\n"
                                "  Level:         Overlay/1X13XX.OVL \u2014 0/15 sections\n" +
                                with_strings("3 entries"));

  Overlay bare(0, "bare");
  // With no strings in any layer the line shows "--" and not a count of zero.
  EXPECT_NE(ResourceCache(overlays({&bare})).status().find("    strings:        --\n"), std::string::npos);
}

TEST(ResourceCache, TerrainCellEdits) {
  ResourceCache cache({});
  cache.append_level(Overlay(std::nullopt).terrain().get());
  // Cells are stored by x, then z, so {3, 200} is index 3 * 256 + 200 = 968. The two coordinates
  // differ, so swapping them would reach another cell. The lookup goes through the level layer on
  // each call and holds no reference between edits.
  auto cell = [&](std::uint8_t x, std::uint8_t z) -> const qel_formats::terrain::TerrainCell& {
    return cache.level_layer()->level.terrain->cells[std::size_t{x} * 256 + z];
  };
  // Puts the cell into a known state. The setter itself marks the terrain as changed and may add
  // to the journal, so the flag is cleared and an empty journal put in only after it; otherwise
  // each check would also see the setup.
  auto reset = [&](std::uint8_t object, std::uint8_t flags) {
    cache.set_level_terrain_object_attribute({3, 200}, object);
    cache.level_terrain()->cells[3 * 256 + 200][2] = flags;
    cache.terrain_changed = false;
    cache.set_network_cell_journal(std::vector<NetworkCellChange>{});
  };
  const CellKey at{3, 200};

  reset(9, 0x48);
  cache.set_level_terrain_object_attribute(at, 17);
  EXPECT_EQ(cell(3, 200)[1], 17);
  EXPECT_TRUE(cache.terrain_changed);
  // The last two fields are the cell's whole flag byte and its object after the edit, here 0x48
  // and 17.
  EXPECT_EQ(*cache.network_cell_journal, (std::vector<NetworkCellChange>{{2, at, 0x08, 0x48, 17}}));

  reset(9, 0x41);
  cache.clear_level_terrain_object_attribute(at);
  EXPECT_EQ(cell(3, 200)[1], 0);
  // Clearing the object is journaled but does not mark the terrain as changed, unlike setting one.
  EXPECT_FALSE(cache.terrain_changed);
  EXPECT_EQ(*cache.network_cell_journal, (std::vector<NetworkCellChange>{{2, at, 9, 0x41, 0}}));

  reset(255, 0x4f);  // burning: the object moves on to its burned form
  EXPECT_TRUE(cache.apply_burned_kind_10_transition(at));
  EXPECT_EQ(cell(3, 200)[1], 0);  // wraps
  // Only the bit 0x08, which means burning, is dropped: 0x4f becomes 0x47 and the other flags
  // stay.
  EXPECT_EQ(cell(3, 200)[2], 0x47);
  EXPECT_TRUE(cache.terrain_changed);
  // The entry carries the flags after the change but the object from before it, 255, and not the 0
  // it wrapped to.
  EXPECT_EQ(*cache.network_cell_journal, (std::vector<NetworkCellChange>{{1, at, 0, 0x47, 255}}));

  reset(4, 0x01);  // not burning: still advances, journals nothing
  EXPECT_TRUE(cache.apply_burned_kind_10_transition(at));
  EXPECT_EQ(cell(3, 200)[1], 5);
  EXPECT_TRUE(cache.terrain_changed);
  EXPECT_TRUE(cache.network_cell_journal->empty());

  reset(4, 0x02);
  // Sets the burning bit, 0x02 | 0x08 = 0x0a, and returns whether the cell changed. A repeat must
  // return false and leave both the changed mark and the journal alone.
  EXPECT_TRUE(cache.or_level_terrain_type_bits(at));
  EXPECT_EQ(cell(3, 200)[2], 0x0a);
  EXPECT_TRUE(cache.terrain_changed);
  EXPECT_EQ(*cache.network_cell_journal, (std::vector<NetworkCellChange>{{1, at, 1, 0x0a, 4}}));

  reset(4, 0x0a);  // already burning
  EXPECT_FALSE(cache.or_level_terrain_type_bits(at));
  EXPECT_FALSE(cache.terrain_changed);
  EXPECT_TRUE(cache.network_cell_journal->empty());

  reset(4, 0x0a);  // a peer's unburn
  EXPECT_TRUE(cache.clear_level_terrain_type_bits(at));
  EXPECT_EQ(cell(3, 200)[2], 0x02);
  EXPECT_TRUE(cache.terrain_changed);
  EXPECT_EQ(*cache.network_cell_journal, (std::vector<NetworkCellChange>{{1, at, 0, 0x02, 4}}));

  reset(4, 0x02);  // not burning
  EXPECT_FALSE(cache.clear_level_terrain_type_bits(at));
  EXPECT_FALSE(cache.terrain_changed);
  EXPECT_TRUE(cache.network_cell_journal->empty());

  // Without a journal nothing is recorded; the cell still changes.
  reset(4, 0);
  // Must come after the reset, which puts an empty journal in.
  cache.set_network_cell_journal(std::nullopt);
  cache.or_level_terrain_type_bits(at);
  EXPECT_EQ(cell(3, 200)[2], 0x08);
  EXPECT_FALSE(cache.network_cell_journal);
}

TEST(ResourceCache, TerrainCellEditsWithoutLevelTerrain) {
  Overlay pre(2);
  pre.terrain();  // a preload layer's terrain is not the level's
  ResourceCache cache(overlays({&pre}));
  cache.set_network_cell_journal(std::vector<NetworkCellChange>{});
  // The three passes are no level at all, a level without terrain, and a level with too few cells.
  // In each one the edits must do nothing, report false where they report, and journal nothing.
  for (int with_level = 0; with_level < 3; ++with_level) {
    if (with_level == 1) cache.append_level(Overlay(std::nullopt).get());
    if (with_level == 2) {
      LevelState partial = Overlay(std::nullopt).get();
      partial.terrain.emplace();
      // Cell {0, 200} is index 200, well past these ten cells, so the edits have to check the
      // index against the actual size and not only that terrain is present.
      partial.terrain->cells.resize(10);
      cache.append_level(std::move(partial));
    }
    cache.set_level_terrain_object_attribute({0, 200}, 1);
    cache.clear_level_terrain_object_attribute({0, 200});
    EXPECT_FALSE(cache.apply_burned_kind_10_transition({0, 200}));
    EXPECT_FALSE(cache.or_level_terrain_type_bits({0, 200}));
    EXPECT_FALSE(cache.clear_level_terrain_type_bits({0, 200}));
    EXPECT_FALSE(cache.terrain_changed);
    EXPECT_TRUE(cache.network_cell_journal->empty());
  }
  // The preload layer's cell at the same index is still zero, so no edit fell back to it when the
  // level had no terrain.
  EXPECT_EQ(cache.layers()[0].level.terrain->cells[200][2], 0);
}

TEST(ResourceCache, DetachedTerrainRadar) {
  Overlay objects(2);
  // The raster counts as resident only if system 2 has its animation frames, the level has terrain
  // and a radar is present. This supplies the first; the cases below take each away in turn.
  objects.s.anim_frames.emplace(256);
  ResourceCache cache(overlays({&objects}));
  cache.append_level(Overlay(std::nullopt).terrain().get());
  cache.terrain_radar.emplace();
  cache.terrain_radar->generation = 5;

  // The radar is moved into the view for the length of the call and put back afterwards with the
  // step's changes. The step's return value is passed through.
  const int answer = cache.with_detached_terrain_radar([](ResourceCache& c, DetachedRadarCoverage& view) {
    EXPECT_FALSE(c.terrain_radar);  // out of the cache while the step runs
    EXPECT_EQ(view.radar->generation, 5u);
    EXPECT_TRUE(view.raster_resident());
    view.radar->generation = 6;
    return 42;
  });
  EXPECT_EQ(answer, 42);
  ASSERT_TRUE(cache.terrain_radar);
  EXPECT_EQ(cache.terrain_radar->generation, 6u);

  cache.terrain_radar.reset();
  cache.with_detached_terrain_radar([](ResourceCache&, DetachedRadarCoverage& view) {
    EXPECT_FALSE(view.raster_resident());  // no radar
  });
  // With no radar to begin with, the step still runs, and putting back the empty view must not
  // create one.
  EXPECT_FALSE(cache.terrain_radar);

  DetachedRadarCoverage view{&cache, gameplay_radar::TerrainRadar{}};
  EXPECT_TRUE(view.raster_resident());
  // The view refers to the cache instead of remembering an earlier answer, so unloading the level
  // changes the result of the next call on the same view.
  cache.unload_level();  // no terrain left
  EXPECT_FALSE(view.raster_resident());
  ResourceCache no_objects({});
  no_objects.append_level(Overlay(std::nullopt).terrain().get());
  EXPECT_FALSE((DetachedRadarCoverage{&no_objects, gameplay_radar::TerrainRadar{}}.raster_resident()));
}

}  // namespace
}  // namespace qel_game::resource_cache::resource_cache_test
