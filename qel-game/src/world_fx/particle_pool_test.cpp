/*
 * Checks the particle pool by making births through a WorldFx, or by calling the pool directly,
 * and then walking its lists. Most expected slot numbers follow from one rule: a fresh pool hands
 * out slot 199 first and counts down, while the newest particle sits at the head of its list. A
 * shared check compares links, list numbers, occupied slots and live count after most of the
 * changes. The last two tests take single particles and check the frame and the terrain light
 * derived from class, age and height.
 */
#include "qel_game/world_fx/particle_pool.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::world_fx::particle_pool_test {
namespace {

// Each constant is named after the list its class is born into. The pairing comes from the class
// table, so a class moved to another list there also changes the slots expected here.
constexpr std::uint8_t LIST1_CLASS = 14;
constexpr std::uint8_t LIST2_CLASS = 7;
constexpr std::uint8_t LIST3_CLASS = 17;
constexpr std::uint8_t LIST4_CLASS = 16;

// The particle is born at rest at a fixed place. The result is empty when the birth is refused, so
// a caller that dereferences it must know that a slot is available.
Birth born(WorldFx& fx, std::uint8_t particle_class) {
  std::array<std::int32_t, 3> still{};
  return fx.materialize_particle_spawn_with_birth_context(
      {1.0f, 2.0f, 3.0f}, class_spawn_record(particle_class, still, 0, 0), BirthContext::none());
}

std::vector<SlotIndex> from_head(const ParticlePool& pool, std::uint8_t list) {
  std::vector<SlotIndex> slots;
  // The links are optional, so the walk ends at the first empty one; a ring of links would keep it
  // from ending.
  for (auto at = pool.list_ends[list].head; at; at = pool.slot_links[*at].next) slots.push_back(*at);
  return slots;
}

// Every slot sits on exactly one list, walked the same both ways; a slot is
// occupied exactly when it sits on a live list, and the live count agrees.
void expect_consistent(const ParticlePool& pool) {
  std::set<SlotIndex> seen;
  for (std::uint8_t list = 0; list < LIST_COUNT; ++list) {
    const auto forward = from_head(pool, list);
    std::vector<SlotIndex> backward;
    // Inserting at the front turns the walk from the tail into head-to-tail order, so a wrong prev
    // link makes it differ from the forward walk.
    for (auto at = pool.list_ends[list].tail; at; at = pool.slot_links[*at].prev)
      backward.insert(backward.begin(), *at);
    EXPECT_EQ(forward, backward) << "list " << int(list);
    for (SlotIndex s : forward) {
      EXPECT_TRUE(seen.insert(s).second) << "slot " << s << " on two lists";
      EXPECT_EQ(pool.slot_links[s].list, list);
      EXPECT_EQ(pool.particles[s].has_value(), list != FREE_LIST) << "slot " << s;
    }
  }
  // The set counts a slot once, so a size of 200 means that no slot has dropped off the lists.
  EXPECT_EQ(seen.size(), POOL_SIZE);
  std::uint64_t live = 0;
  for (const auto& p : pool.particles) live += p ? 1 : 0;
  EXPECT_EQ(pool.live_count, live);
}

TEST(ParticlePool, StartsWithEverySlotFreeInIndexOrder) {
  const ParticlePool pool;
  std::vector<SlotIndex> all(POOL_SIZE);
  for (SlotIndex i = 0; i < POOL_SIZE; ++i) all[i] = i;
  EXPECT_EQ(from_head(pool, FREE_LIST), all);
  EXPECT_EQ(pool.live_count, 0u);
  expect_consistent(pool);
}

TEST(ParticlePool, BirthsTakeFreeSlotsFrom199Down) {
  WorldFx fx;
  for (SlotIndex i = 0; i < POOL_SIZE; ++i) EXPECT_EQ(born(fx, LIST1_CLASS), POOL_SIZE - 1 - i);
  EXPECT_EQ(fx.pool.live_count, POOL_SIZE);
  EXPECT_FALSE(fx.pool.list_ends[FREE_LIST].head);
  // Slot 199 was born first, and the 199 later births at the head have pushed it to the tail.
  EXPECT_EQ(fx.pool.list_ends[1].tail, 199);
  expect_consistent(fx.pool);
}

// With the pool full of its own list, a birth overwrites the oldest particle
// only when that one's whole age has a non-zero low byte.
TEST(ParticlePool, OwnListOldestGivesWayByTheLowByteOfItsAge) {
  struct Case {
    float age;
    bool overwritten;
  };
  // The age is floored and its low 8 bits are tested: 255.9 becomes 255 and gives way, 256.5
  // becomes 256 with a low byte of 0 and stays, 257 leaves 1 and gives way again.
  const Case cases[] = {{0.0f, false},   {0.5f, false},  {1.0f, true},    {255.9f, true},
                        {256.5f, false}, {257.0f, true}, {512.25f, false}};
  for (const Case& c : cases) {
    WorldFx fx;
    for (SlotIndex i = 0; i < POOL_SIZE; ++i) born(fx, LIST1_CLASS);
    fx.pool.particles[199]->age = c.age;
    EXPECT_EQ(born(fx, LIST1_CLASS), c.overwritten ? Birth{199} : Birth{}) << c.age;
    EXPECT_EQ(fx.pool.particles[199]->age, c.overwritten ? 0.0f : c.age);
    EXPECT_EQ(fx.pool.live_count, POOL_SIZE);
    expect_consistent(fx.pool);
  }
}

TEST(ParticlePool, HigherPriorityBirthsTakeTheOldestOfTheLowestList) {
  WorldFx fx;
  for (int i = 0; i < 100; ++i) born(fx, LIST2_CLASS);  // slots 199..100
  for (int i = 0; i < 100; ++i) born(fx, LIST1_CLASS);  // slots 99..0
  EXPECT_EQ(born(fx, LIST3_CLASS), 99u);                // the oldest of list 1, though list 2 is older
  EXPECT_EQ(fx.pool.slot_links[99].list, 3);
  expect_consistent(fx.pool);

  // With list 1 empty the search moves up to list 2. Its oldest particle gives way although its
  // age is 0, since the age test applies to a victim from the newcomer's own list.
  WorldFx only_list_two;
  for (SlotIndex i = 0; i < POOL_SIZE; ++i) born(only_list_two, LIST2_CLASS);
  EXPECT_EQ(born(only_list_two, LIST3_CLASS), 199u);

  // No slot is free, lists 1 to 3 are empty and list 4 ranks above the newcomer, so the birth is
  // refused.
  WorldFx only_list_four;
  for (SlotIndex i = 0; i < POOL_SIZE; ++i) born(only_list_four, LIST4_CLASS);
  EXPECT_EQ(born(only_list_four, LIST3_CLASS), Birth{});
  expect_consistent(only_list_four.pool);
}

TEST(ParticlePool, BombClassesFreedDuringThePassAreNotedOnce) {
  WorldFx fx;
  const SlotIndex bomb = *born(fx, 54);
  const SlotIndex spark = *born(fx, LIST1_CLASS);
  fx.pool.defer_frees = true;
  fx.pool.free(bomb);
  // The bomb still occupies its slot after the first call, so the second must recognise the slot
  // as already noted, or it would be listed twice.
  fx.pool.free(bomb);
  fx.pool.free(spark);  // other classes go at once
  EXPECT_EQ(fx.pool.deferred_frees, (std::vector<std::uint64_t>{bomb}));
  EXPECT_TRUE(fx.pool.particles[bomb]);
  EXPECT_FALSE(fx.pool.particles[spark]);
  EXPECT_EQ(fx.pool.list_ends[FREE_LIST].head, spark);  // released slots are used last
  fx.pool.defer_frees = false;
  fx.pool.free(bomb);
  EXPECT_FALSE(fx.pool.particles[bomb]);
  EXPECT_EQ(fx.pool.live_count, 0u);
  fx.pool.free(bomb);  // an empty slot is left alone
  expect_consistent(fx.pool);
  // 200 is one past the last slot. Unlike an empty slot, an index out of range stops the program,
  // seen here as a thrown FatalStop.
  EXPECT_THROW(fx.pool.free(POOL_SIZE), qel_core::FatalStop);
}

TEST(ParticlePool, RemoveUnlinksFromHeadMiddleOrTail) {
  // The rounds take the head, the middle and the tail in turn, which covers both list ends and the
  // links of two neighbours. The full consistency check would fail after remove, because the slot
  // is then on no list.
  for (SlotIndex removed : {197u, 198u, 199u}) {
    WorldFx fx;
    for (int i = 0; i < 3; ++i) born(fx, LIST1_CLASS);  // list 1 from its head: 197, 198, 199
    fx.pool.remove(removed);
    std::vector<SlotIndex> rest{197, 198, 199};
    std::erase(rest, removed);
    EXPECT_EQ(from_head(fx.pool, 1), rest) << removed;
    EXPECT_FALSE(fx.pool.slot_links[removed].prev);
    EXPECT_FALSE(fx.pool.slot_links[removed].next);
    EXPECT_EQ(fx.pool.slot_links[removed].list, 1);  // contents and list number stay
    EXPECT_TRUE(fx.pool.particles[removed]);
  }
}

TEST(ParticlePool, ClassChangeInPlace) {
  WorldFx fx;
  born(fx, LIST1_CLASS);
  // This is slot 198, between 197 and 199, so the class change must also close a gap in the middle
  // of list 1.
  const SlotIndex slot = *born(fx, LIST1_CLASS);
  born(fx, LIST1_CLASS);
  // The copy is made to differ from the stored particle, so the checks below can tell which of the
  // two was kept.
  WorldParticle copy = *fx.pool.particles[slot];
  copy.position = {9.0f, 8.0f, 7.0f};
  copy.velocity = {1.0f, 1.0f, 1.0f};
  copy.age = 12.5f;
  copy.owner.id = 77;

  for (std::uint8_t refused : {std::uint8_t{19}, std::uint8_t{0}, std::uint8_t{96}}) {
    EXPECT_FALSE(fx.pool.transition_class_in_place(slot, copy, refused)) << int(refused);
    EXPECT_EQ(fx.pool.particles[slot]->particle_class, LIST1_CLASS);
  }
  ASSERT_TRUE(fx.pool.transition_class_in_place(slot, copy, 73));
  const WorldParticle& p = *fx.pool.particles[slot];
  EXPECT_EQ(p.particle_class, 73);
  EXPECT_EQ(p.sprite, 750);
  EXPECT_EQ(p.life, 15);
  EXPECT_EQ(p.radius_raw, 20);
  EXPECT_EQ(p.frame_rate, 16);
  EXPECT_EQ(p.class_word, 768);
  EXPECT_EQ(p.class_byte, 32);
  // Velocity and age start afresh with the new class although the copy held other values; position
  // and owner carry over.
  EXPECT_EQ(p.velocity, (std::array<float, 3>{}));
  EXPECT_EQ(p.age, 0.0f);
  EXPECT_EQ(p.position, copy.position);  // the caller's copy is what is kept
  EXPECT_EQ(p.owner.id, 77u);
  EXPECT_EQ(from_head(fx.pool, 2), (std::vector<SlotIndex>{slot}));
  EXPECT_EQ(from_head(fx.pool, 1), (std::vector<SlotIndex>{197, 199}));
  EXPECT_EQ(fx.pool.live_count, 3u);
  expect_consistent(fx.pool);
}

TEST(WorldParticle, AnimationRepeatsEvery256Ages) {
  WorldFx fx;
  WorldParticle p = *fx.pool.particles[*born(fx, 4)];  // eleven frames from 1265, rate 96
  const auto sprite_at = [&p](float age) {
    p.age = age;
    return p.current_frame().sprite;
  };
  EXPECT_EQ(sprite_at(0.7f), 1265);
  EXPECT_EQ(sprite_at(256.7f), 1265);
  EXPECT_EQ(sprite_at(2.0f), 1268);  // 2 × 96 / 64 = frame 3
  // Wrapped into the cycle, −5 would be 251 and give 251 × 96 / 64 = 376, then 376 % 11 = 2 and
  // sprite 1267. The first frame is expected instead, so a negative age counts as the start.
  EXPECT_EQ(sprite_at(-5.0f), 1265);
  EXPECT_EQ(sprite_at(8.0f), 1265 + 12 % 11);

  WorldParticle own = p;  // a class without frames draws its own sprite
  own.particle_class = 19;
  own.sprite = 4242;
  // The field is unsigned but is read back as signed: −3 is stored as 65533.
  own.frame_size = static_cast<std::uint16_t>(-3);
  own.frame_scale = 300;
  EXPECT_EQ(own.current_frame(), (particle_descriptors::ParticleFrame{4242, -3, 300}));
}

TEST(WorldParticle, TerrainLightFallsOffWithHeightOrFadesWithAge) {
  std::vector<qel_formats::terrain::TerrainCell> cells(qel_formats::terrain::CELL_COUNT);
  cells[0x1234] = {2, 0, 0};  // ground at 64 raw under x 0x12.., z 0x34..
  struct Case {
    std::uint8_t particle_class;
    float y;
    float age;
    std::optional<std::int32_t> strength;
  };
  // For class 3 at age 228, 256 − 228 = 28 ages of the cycle are left, which gives 2048 × 28 / 56
  // = 1024. Age 484 is 228 again after one cycle of 256.
  const Case cases[] = {
      {18, 1.0f, 0.0f, 600},                 // 256 - 64 = 192 above the ground counts as 256
      {18, 2.25f, 0.0f, 600 * 256 / 512},    // 576 - 64 = 512
      {18, 2.25f, 200.0f, 600 * 256 / 512},  // age picks the frame: 200 × 16 / 64 = 50 % 14 = frame 8
      {3, 5.0f, 0.0f, 8 * 256},              // a fixed light
      {3, 5.0f, 228.0f, 8 * 256 * 28 / 56},  // fading over the last ages
      {3, 5.0f, 484.0f, 8 * 256 * 28 / 56},  // ... of every cycle
      {14, 1.0f, 0.0f, std::nullopt},        // frames without light
      {19, 1.0f, 0.0f, std::nullopt},        // no frame list
  };
  for (const Case& c : cases) {
    WorldParticle p;
    p.particle_class = c.particle_class;
    // These particles are not born through the pool, so the rate has to be copied from the class
    // row. The pointer is used unchecked, so each class in the cases must be in the table.
    p.frame_rate = particle_descriptors::find_class(c.particle_class)->rate;
    p.position = {0x12 + 0.5f, c.y, 0x34 + 0.25f};
    p.age = c.age;
    const auto light = p.terrain_light_emission(cells);
    EXPECT_EQ(light ? std::optional(light->strength) : std::nullopt, c.strength)
        << int(c.particle_class) << " " << c.age;
    if (light) {
      EXPECT_EQ(light->x_raw, 0x1280);
      EXPECT_EQ(light->z_raw, 0x3440);
    }
  }
  // Class 18 casts a light at age 0, as the first case shows, so the call does reach the ground
  // lookup and its bounds check.
  WorldParticle lit;
  lit.particle_class = 18;
  lit.position = {1.0f, 0.0f, 0.0f};  // cell 0x100 of a grid cut short
  EXPECT_THROW(lit.terrain_light_emission(std::span(cells).first(10)), qel_core::FatalStop);
}

}  // namespace
}  // namespace qel_game::world_fx::particle_pool_test
