#include "qel_game/families/intro2_type47/tick.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <ranges>
#include <vector>

#include <gtest/gtest.h>

#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/families/intro2_type47/family.hpp"
#include "qel_game/families/intro2_type47/tail.hpp"
#include "qel_game/families/intro2_type47/world.hpp"
#include "qel_game/families/ordinary_type47/test_gunner.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/scripted_frame_machine.hpp"
#include "testkit/type47_type.hpp"

namespace qel_game::intro2_type47 {
namespace {

namespace s47 = shared_type47;
namespace ecs = entity_collision_state;
namespace eb = entity_behavior;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using PubErr = s47::Intro2Type47PublicationError;

constexpr std::uint32_t GUNNER = 7;
constexpr std::uint32_t CRAFT = 2;
constexpr std::uint16_t GUNNER_X = 0x4D80;
constexpr std::uint16_t GUNNER_Z = 0x3A80;
constexpr std::uint8_t COHORT = 3;
// The lift's clearance above flat ground at height 0.
constexpr std::uint16_t STANDING_HEIGHT = 50;

// The generator state whose next step is `wanted`.
constexpr std::uint32_t state_before(std::uint32_t wanted) {
  std::uint32_t inverse = 214013u;  // Newton's iteration for the inverse modulo 2^32
  for (int i = 0; i < 5; ++i) inverse *= 2u - 214013u * inverse;
  return (wanted - 2531011u) * inverse;
}
static_assert(qel_formats::world_random::WorldRandom{state_before(0xE6670000u)}.next() == 0xE6670000u);

// A level with flat land and the gunner's type, into which an authored
// gunner is born; the craft waits where the tests put it.
struct GunnerWorld {
  entity::EntityManager store;
  qel_formats::terrain::TerrainGrid terrain;
  world_fx::WorldFx fx{};
  ecs::EntityTypeRuntimeMetadata metadata = testkit::type47_metadata();

  GunnerWorld() {
    store.lease_high_word = 3;
    terrain.cells.assign(qel_formats::terrain::CELL_COUNT, {0, 0, 0});
    store.type_metadata.resize(72);
    store.type_metadata[47] = metadata;
    store.type_metadata[71] = testkit::type47_metadata(true);
  }

  // The body the level's construction hands the publication.
  static Entity body(std::uint32_t type = 47) {
    Entity e;
    e.id = GUNNER;
    e.entity_type = type;
    e.authored_spawn_index = 4;
    e.capability_flags = s47::TYPE47_GUNNER_KIND;
    const std::uint16_t model = s47::type47_form(type == 71).model;
    e.model_slots = {model, model, model, model};
    e.sub_d_allocation = entity::SubDAllocation{COHORT, 64, 512, 256, 0};
    e.set_position_raw(GUNNER_X | std::uint64_t{GUNNER_Z} << 32);
    return e;
  }

  s47::Type47PublicationInput input(Entity& e, const ecs::EntityTypeRuntimeMetadata& m) const {
    return {.entity = e,
            .entity_id = GUNNER,
            .record = {.entity_type = e.entity_type,
                       .spawn_index = 4,
                       .flags = 0,
                       .secondary_flags = 0,
                       .orientation = 0,
                       .position_raw = GUNNER_X | std::uint64_t{GUNNER_Z} << 32,
                       .cell = static_cast<std::uint16_t>((GUNNER_X >> 8) << 8 | (GUNNER_Z >> 8))},
            .terrain = &terrain,
            .metadata = m,
            .allocation_stamp = store.actor_lease(GUNNER),
            .cohort = {COHORT, COHORT},
            .steering = chase_target::TYPE47_SUB_D,
            .steering_extras = {}};
  }

  // A published gunner in the store, from the generator state `seed`.
  Entity& publish(std::uint32_t seed) {
    Entity e = body();
    s47::prepare_type47_construction(e, metadata);
    fx.random.state = seed;
    EXPECT_TRUE(s47::publish_authored_type47(input(e, metadata), fx.random));
    store.append_live_entity(std::move(e));
    return *store.find_entity(GUNNER);
  }

  // The gunner's type with the death sound its standard death plays, and
  // a gunner published from it that carries that sound.
  Entity& publish_dying_aloud(std::uint32_t seed) {
    metadata = ordinary_type47::test_gunner::dying_type();
    store.type_metadata[47] = metadata;
    Entity& e = publish(seed);
    e.checked_hit.death_sound = decltype(e.checked_hit.death_sound)::known(ordinary_type47::TYPE47_DEATH_SOUND);
    return e;
  }

  void add_craft(std::uint16_t x, std::uint16_t z) {
    Entity craft;
    craft.id = CRAFT;
    craft.entity_type = 46;
    craft.capability_flags = 0x5;
    craft.state_flags = {0x1, 0xFFFFFFFFu};
    craft.set_position_raw(x | std::uint64_t{STANDING_HEIGHT} << 16 | std::uint64_t{z} << 32);
    store.append_live_entity(std::move(craft));
  }
};

TEST(Type47AuthoredPublication, BornWithItsRecordAnchorRuntimeAndFirstBehaviour) {
  GunnerWorld w;
  const Entity& e = w.publish(0x1234);
  ASSERT_TRUE(e.native_type47_construction);
  const s47::NativeType47Construction& record = *e.native_type47_construction;
  const std::uint64_t placed = GUNNER_X | std::uint64_t{STANDING_HEIGHT} << 16 | std::uint64_t{GUNNER_Z} << 32;
  EXPECT_EQ(record.anchor_raw, placed) << "on the ground, lifted by its clearance";
  EXPECT_EQ(e.position_raw() & s47::RAW_POSITION_48, placed);
  EXPECT_EQ(e.type47_anchor, (s47::Type47ImmutableAnchor{0, placed}));
  EXPECT_EQ(record.allocation_stamp, w.store.actor_lease(GUNNER));
  EXPECT_EQ(record.cohort, COHORT);
  EXPECT_FALSE(record.variant);
  EXPECT_TRUE(s47::entity_authenticates(record, e));
  EXPECT_EQ(s47::live_type47_cohort(e), s47::Type47Cohort::Native);
  EXPECT_TRUE(s47::intro2_type47_cohort_runtime_authenticates(e));
  EXPECT_TRUE(s47::type47_manager_allocation_authenticates(w.store, GUNNER));
  EXPECT_EQ(e.active_model, s47::TYPE47_MODEL);
  EXPECT_EQ(e.state_flags.known_mask, 0xFFFFFFFFu);
  EXPECT_EQ(e.state_flags.value & 0x06068805u, 0x06068805u) << "the gunner's base bits (less what its state policy clears) and the published bit";
  EXPECT_TRUE(s47::type47_live_graph_is_initial_guard(e) || s47::type47_live_graph_is_initial_wander(e));
  const std::int32_t speed = *(*e.propulsion_runtime.known_value())->target_speed_raw.known_value();
  EXPECT_GE(speed, 300);
  EXPECT_LE(speed, 329);
  EXPECT_TRUE(adopt_intro2_type47(w.store, e)) << "a freshly born gunner is adopted";
}

TEST(Type47AuthoredPublication, GuardLocationTakesTwoDrawsAndKeepsTheSecondSpeed) {
  // Guard Location is drawn nine times in ten: find a seed that draws it.
  for (std::uint32_t seed = 1; seed < 64; ++seed) {
    GunnerWorld w;
    const Entity& e = w.publish(seed);
    if (!s47::type47_live_graph_is_initial_guard(e)) continue;
    // The draws after the publication's own and the choice: the two speeds.
    qel_formats::world_random::WorldRandom replay{seed};
    replay.next();  // the publication's drive
    replay.next();  // the behaviour choice
    replay.next();  // the first guard speed
    const std::uint32_t second = replay.next();
    EXPECT_EQ(*(*e.propulsion_runtime.known_value())->target_speed_raw.known_value(), 300 + 300 * std::int32_t(second >> 24) / 2560);
    EXPECT_EQ(w.fx.random.state, replay.state);
    return;
  }
  FAIL() << "no seed below 64 draws Guard Location";
}

TEST(Type47AuthoredPublication, RefusalsLeaveTheBodyAsItWas) {
  struct Case {
    const char* what;
    void (*change)(s47::Type47PublicationInput&, ecs::EntityTypeRuntimeMetadata&, bool& no_terrain);
    PubErr error;
  };
  const Case cases[] = {
      {"a type-13 record", [](auto& in, auto&, bool&) { in.record.entity_type = 13; }, PubErr::EntityIdentityMismatch},
      {"another spawn index", [](auto& in, auto&, bool&) { in.record.spawn_index = 5; }, PubErr::EntityIdentityMismatch},
      {"another heading", [](auto& in, auto&, bool&) { in.record.orientation = 0x4000; }, PubErr::EntityIdentityMismatch},
      {"another health", [](auto&, auto& m, bool&) { m.initial_health = 2999; }, PubErr::MetadataMismatch},
      {"another guard radius", [](auto&, auto& m, bool&) { m.initializer->raw_dword_at_0xc8 = 1793; }, PubErr::MetadataMismatch},
      {"flags outside the surface bits", [](auto& in, auto&, bool&) { in.record.flags = 0x1; }, PubErr::MetadataMismatch},
      {"other steering", [](auto& in, auto&, bool&) { in.steering.forward_probe_raw = 511; }, PubErr::MetadataMismatch},
      {"two cohort bytes", [](auto& in, auto&, bool&) { in.cohort[1] = 4; }, PubErr::MetadataMismatch},
      {"no terrain", [](auto&, auto&, bool& none) { none = true; }, PubErr::Setup},
  };
  for (const Case& c : cases) {
    GunnerWorld w;
    ecs::EntityTypeRuntimeMetadata m = w.metadata;
    Entity e = GunnerWorld::body();
    s47::prepare_type47_construction(e, m);
    const Entity before = e;
    s47::Type47PublicationInput in = w.input(e, m);
    bool no_terrain = false;
    c.change(in, m, no_terrain);
    if (no_terrain) in.terrain = nullptr;
    const std::uint32_t state = w.fx.random.state;
    const auto published = s47::publish_authored_type47(in, w.fx.random);
    ASSERT_FALSE(published) << c.what;
    EXPECT_EQ(published.error(), c.error) << c.what;
    EXPECT_EQ(w.fx.random.state, state) << c.what << ": nothing drawn";
    EXPECT_TRUE(e.native_type47_construction == before.native_type47_construction && !e.type47_aim &&
                e.behavior_context == before.behavior_context)
        << c.what;
  }
}

TEST(Type47AuthoredPublication, ASecondPublicationIsRefused) {
  GunnerWorld w;
  Entity e = GunnerWorld::body();
  s47::prepare_type47_construction(e, w.metadata);
  ASSERT_TRUE(s47::publish_authored_type47(w.input(e, w.metadata), w.fx.random));
  const Entity first = e;
  const auto again = s47::publish_authored_type47(w.input(e, w.metadata), w.fx.random);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), PubErr::AlreadyPublished);
  EXPECT_EQ(e.native_type47_construction, first.native_type47_construction);
}

TEST(Type47AuthoredPublication, TheVariantIsType71) {
  GunnerWorld w;
  const ecs::EntityTypeRuntimeMetadata m = testkit::type47_metadata(true);
  Entity e = GunnerWorld::body(71);
  s47::prepare_type47_construction(e, m);
  ASSERT_TRUE(s47::publish_authored_type47(w.input(e, m), w.fx.random));
  EXPECT_TRUE(e.native_type47_construction->variant);
  EXPECT_EQ(e.active_model, s47::TYPE71_MODEL);
  EXPECT_EQ(*e.health_state.known_value(), 10000u);
  const auto* axis = e.actor_common_axis.known_value();
  EXPECT_EQ(axis->strict_axis_limit_raw, 3072);
  EXPECT_EQ(axis->raw_word_at_0x04, 3);
  EXPECT_EQ(e.type47_aim->parameters, s47::TYPE71_AIM_PARAMETERS);
}

TEST(Type47PublicationSurface, SpawnIndexByMode) {
  GunnerWorld w;
  Entity& e = w.publish(0x1234);
  EXPECT_TRUE(s47::validate_common_publication_surface_identity(e, w.metadata, 2));
  EXPECT_FALSE(s47::validate_common_publication_surface(e, w.metadata, 2)) << "its tasks hold states";
  // The same body as a level-one gunner: spawns 11 to 13 only.
  for (const std::uint64_t index : {10u, 11u, 12u, 13u, 14u}) {
    Entity level_one = e;
    level_one.native_type47_construction.reset();
    level_one.authored_spawn_index = index;
    level_one.active_model = s47::TYPE47_MODEL;
    EXPECT_EQ(s47::validate_common_publication_surface_identity(level_one, w.metadata, 0).has_value(),
              index >= 11 && index <= 13)
        << index;
  }
}

TEST(Type47GuardHandoff, PursuesTheCandidateAtFourThirdsOfTheDriveScale) {
  for (std::uint32_t seed = 1; seed < 64; ++seed) {
    GunnerWorld w;
    Entity& e = w.publish(seed);
    if (!s47::type47_live_graph_is_initial_guard(e)) continue;
    w.add_craft(GUNNER_X + 0x300, GUNNER_Z);
    Entity& gunner = *w.store.find_entity(GUNNER);
    ASSERT_EQ(apply_type47_guard_pursuing_handoff(gunner, w.metadata, CRAFT), HANDOFF_PUBLISHED);
    EXPECT_EQ(*(*gunner.propulsion_runtime.known_value())->target_speed_raw.known_value(), 400);
    EXPECT_TRUE(s47::type47_guard_pursuing_graph_contract_authenticates(gunner));
    EXPECT_EQ(s47::task_family(gunner, ActorTaskSlot::Secondary), ActorTaskRuntimeFamily::None);
    EXPECT_EQ(apply_type47_guard_pursuing_handoff(gunner, w.metadata, CRAFT), HANDOFF_REFUSED)
        << "a pursuing gunner is not handed over again";
    // Without a topology the hand-off is refused and the gunner keeps guarding.
    GunnerWorld v;
    Entity& guard = v.publish(seed);
    ecs::EntityTypeRuntimeMetadata bare = v.metadata;
    bare.topology = {};
    EXPECT_EQ(apply_type47_guard_pursuing_handoff(guard, bare, CRAFT), HANDOFF_REFUSED);
    EXPECT_TRUE(s47::type47_live_graph_is_initial_guard(guard));
    return;
  }
  FAIL() << "no seed below 64 draws Guard Location";
}

TEST(Type47PursuingC690, DrawsTheNextBehaviourOrDeclines) {
  struct Case {
    const char* what;
    std::uint32_t next_state;  // the generator's state after the C690's draw
    std::uint32_t set_bits;
    std::uint8_t slot;
    std::optional<Type47SchedulerC690Transition::Kind> kind;
    std::uint32_t detail;
  };
  using K = Type47SchedulerC690Transition::Kind;
  const Case cases[] = {
      {"exactly the Wander Near mark", 0xE6670000u, 0, 0, K::WanderPublished, 0},
      {"just below it", 0xE666FFFFu, 0, 0, K::GuardPublished, 0},
      {"held by its state", 0xE6670000u, 0x1000, 0, K::SuppressedByEntityState, 0},
  };
  for (const Case& c : cases) {
    GunnerWorld w;
    Entity& e = w.publish(0x1234);
    e.state_flags.value |= c.set_bits;
    w.fx.random.state = state_before(c.next_state);
    const std::uint32_t before = w.fx.random.state;
    const auto t = apply_intro2_type47_pursuing_c690(w.store, GUNNER, w.fx.random, c.slot);
    ASSERT_TRUE(t) << c.what;
    EXPECT_EQ(t->kind, *c.kind) << c.what;
    if (c.kind == K::SuppressedByEntityState) {
      EXPECT_EQ(w.fx.random.state, before) << c.what << ": nothing drawn";
    }
    const Entity& after = *w.store.find_entity(GUNNER);
    if (c.kind == K::WanderPublished) {
      EXPECT_TRUE(s47::type47_live_graph_is_initial_wander(after)) << c.what;
    }
    if (c.kind == K::GuardPublished) {
      EXPECT_TRUE(s47::type47_live_graph_is_initial_guard(after)) << c.what;
    }
  }
  // An initial Guard Location accepts the C690 for slot 0 only.
  for (std::uint32_t seed = 1; seed < 64; ++seed) {
    GunnerWorld w;
    if (!s47::type47_live_graph_is_initial_guard(w.publish(seed))) continue;
    const auto refused = apply_intro2_type47_pursuing_c690(w.store, GUNNER, w.fx.random, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().block, Intro2Type47ProductionBlock::C690);
    EXPECT_EQ(refused.error().code, 10u);
    return;
  }
  FAIL() << "no seed below 64 draws Guard Location";
}

// A dying gunner's C690 publishes its alternate death in place of a next
// behaviour, for its common dying to take it over; with no world to publish
// it into the death is refused and the gunner is left as it was.
TEST(Type47PursuingC690, ADyingGunnersNextBehaviourIsItsDeath) {
  for (const bool with_world : {true, false}) {
    SCOPED_TRACE(with_world ? "into the world" : "no world");
    GunnerWorld w;
    Entity& e = w.publish_dying_aloud(0x1234);
    e.state_flags.known_mask |= 0x4000u;
    e.state_flags.value |= 0x4000u;
    e.mass = 100;  // as a frame's callbacks leave it
    const Entity before = e;
    const auto t = apply_intro2_type47_pursuing_c690(w.store, GUNNER, w.fx.random, 0, with_world ? &w.fx : nullptr);
    if (!with_world) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().block, Intro2Type47ProductionBlock::C690AlternateClass12);
      EXPECT_TRUE(w.store.find_entity(GUNNER)->behavior_context == before.behavior_context);
      continue;
    }
    ASSERT_TRUE(t) << debug_name(t.error().block);
    EXPECT_EQ(t->kind, Type47SchedulerC690Transition::Kind::Class12Published);
    ASSERT_TRUE(t->death);
    EXPECT_EQ(t->death->owner.entity_id, GUNNER);
  }
}

TEST(Type47BoundAim, VisitIdsSkipZeroAndTheLargestValue) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t sequence, first, second, after;
  };
  const Case cases[] = {{0, 1, 2, 3}, {1, 1, 2, 3}, {3, 3, 4, 5}, {MAX - 2, MAX - 2, MAX - 1, 1}, {MAX - 1, MAX - 1, 1, 2}};
  for (const Case& c : cases) {
    std::uint64_t sequence = c.sequence;
    const auto [first, second] = take_visit_ids(sequence);
    EXPECT_EQ(first, c.first) << c.sequence;
    EXPECT_EQ(second, c.second) << c.sequence;
    EXPECT_EQ(sequence, c.after) << c.sequence;
  }
}


// The frames the world owner gives a gunner on flat land, each of 20 ms;
// the gunner's pose after each.
struct Walked {
  std::vector<entity::RawPosition> at;
  std::vector<Intro2Type47WorldOutcome::Kind> kinds;
};
Walked walk(GunnerWorld& w, int frames) {
  Walked walked;
  const Entity& e = *w.store.find_entity(GUNNER);
  std::optional<Intro2Type47WorldOwner> owner = adopt_intro2_type47(w.store, e);
  EXPECT_TRUE(owner);
  const Intro2Type47WorldFrame frame{20000, 0, &w.fx, &w.terrain};
  for (int i = 0; i < frames && owner; ++i) {
    Intro2Type47WorldTick t = tick_intro2_type47_world_owner(w.store, *owner, w.fx.random, frame);
    walked.kinds.push_back(t.outcome.kind);
    owner = t.owner;
    const Entity* now = w.store.find_entity(GUNNER);
    if (now == nullptr) break;
    walked.at.push_back(entity::raw_position(*now));
    // The basis the next frame drives along is the one the gunner faces.
    EXPECT_EQ(now->body_basis, hover::HoverBasis::from_angle_words(intro2_common_mover::wrapping_heading_word(now->heading),
                                                                  static_cast<std::uint16_t>(now->attitude),
                                                                  static_cast<std::uint16_t>(now->attitude >> 16)))
        << "frame " << i;
  }
  return walked;
}

TEST(Type47WorldFrame, AGunnerTurnsTowardItsTargetsAndStaysOnTheGround) {
  for (const std::uint32_t seed : {0x1234u, state_before(0xE6670000u)}) {
    GunnerWorld w;
    w.publish(seed);
    const Walked walked = walk(w, 400);
    ASSERT_EQ(walked.at.size(), 400u) << "seed " << seed;
    EXPECT_TRUE(std::ranges::all_of(walked.kinds, [](auto k) { return k != Intro2Type47WorldOutcome::Kind::WorldBlocked; }));
    const auto [x_low, x_high] = std::ranges::minmax(walked.at | std::views::transform(&entity::RawPosition::x));
    const auto [z_low, z_high] = std::ranges::minmax(walked.at | std::views::transform(&entity::RawPosition::z));
    // It walks about its post in both directions, not along one line.
    EXPECT_GT(x_high - x_low, 64) << "seed " << seed;
    EXPECT_GT(z_high - z_low, 64) << "seed " << seed;
    // On flat ground at height 0 its lift keeps it about its clearance, its
    // spring swinging a little above.
    for (const entity::RawPosition& p : walked.at) {
      EXPECT_GE(p.y, 0) << "seed " << seed;
      EXPECT_LE(p.y, 3 * STANDING_HEIGHT) << "seed " << seed;
    }
  }
}

TEST(Type47WorldFrame, TheTailsGravityIsCappedAtAnEighthOfASecond) {
  for (const auto& [step, lost] : {std::pair{20000u, 29}, {125000u, 183}, {500000u, 183}}) {
    GunnerWorld w;
    Entity& e = w.publish(0x1234);
    entity::set_velocity_raw(e, {0, 0, 0});
    const auto flags = effective_flags(e);
    ASSERT_TRUE(flags);
    // Motion frozen: the velocity the drift leaves stays in the body.
    e.state_flags.value |= 0x8000000;
    ASSERT_TRUE(commit_tail(w.store, GUNNER, {.terrain = &w.terrain, .step_micros = step, .effective_flags = *flags}));
    EXPECT_EQ(entity::raw_velocity(e)[1], -lost) << step;
  }
}


// An authored gunner's frame that asks for answer after answer stops on its
// twenty-fourth accepted answer with the text of a frame that did not end;
// one that ends on its twenty-third runs whole.
TEST(Type47AuthoredMover, AFrameStopsOnItsTwentyFourthAcceptedAnswer) {
  namespace fm = common_mover::frame_machine;
  using End = testkit::ScriptedFrameMachine::End;
  const auto pushes = [](std::size_t count) {
    std::vector<fm::CommonMoverFrameAction> list;
    for (std::size_t i = 0; i < count; ++i) {
      const auto step = static_cast<std::int16_t>(256 * (i % 8));
      list.push_back(fm::action::CommitSubB{{step, 0, static_cast<std::int16_t>(-step)}});
    }
    return list;
  };
  struct Case {
    std::size_t actions;
    End end;
    bool ends;
    std::size_t answered;
  };
  const Case cases[] = {
      {23, End::Complete, true, 23},
      {24, End::Complete, false, 24},
      {3, End::Endless, false, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.actions << " actions");
    GunnerWorld w;
    Entity& e = w.publish(0x1234);
    testkit::ScriptedFrameMachine script(pushes(c.actions), c.end);
    wander_near_location::WanderNearPrivateState target;
    const auto moved = evaluate_intro2_type47_entity_common_mover(
        e, &w.metadata, w.terrain, {.prefix_step = 20000, .frame_word = 1, .same_pass = 0, .script = &script}, target,
        {}, w.fx.random);
    EXPECT_EQ(script.results().size(), c.answered);
    if (c.ends) {
      EXPECT_TRUE(moved);
      continue;
    }
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), Intro2Type47CommonMoverBlock::missing("01430 did not terminate"));
  }
}

// Each of the mover's own checks stops the frame before the gunner moves:
// path B's (an authored gunner) and path A's (the same gunner as a slot
// gunner of spawn 6, without its construction record).
TEST(Type47AuthoredMover, EachCheckNamesItsBlockAndMovesNothing) {
  using Block = Intro2Type47CommonMoverBlock;
  using Metadata = ecs::EntityTypeRuntimeMetadata;
  struct Case {
    const char* name;
    bool slot;
    void (*change)(Entity&, Metadata&);
    bool no_metadata;
    Block block;
  };
  const auto none = [](Entity&, Metadata&) {};
  const Case cases[] = {
      {"no type record", false, none, true, Block::of(14)},
      {"a record of another gunner", false,
       [](Entity& e, Metadata&) { e.native_type47_construction->entity_id = 99; }, false, Block::missing("allocation")},
      {"no Sub-D records", false, [](Entity& e, Metadata&) { e.type47_sub_d.reset(); }, false, Block::of(22)},
      {"no Sub-H allocation", false,
       [](Entity& e, Metadata&) { e.sub_h_runtime = decltype(e.sub_h_runtime)::known(std::nullopt); }, false,
       Block::missing("Sub-H allocation")},
      {"a slot gunner without a type record", true, none, true, Block::of(14)},
      {"a slot gunner of spawn 5", true, [](Entity& e, Metadata&) { e.authored_spawn_index = 5; }, false, Block::of(22)},
      {"a slot gunner of the variant type", true, [](Entity& e, Metadata&) { e.entity_type = 71; }, false,
       Block::of(13, 0, 71)},
      {"a slot gunner's type without its topology", true,
       [](Entity&, Metadata& m) { m.topology = decltype(m.topology){}; }, false, Block::of(13, 1, 47)},
      {"a slot gunner's type with another topology", true,
       [](Entity&, Metadata& m) {
         auto t = *m.topology.known_value();
         t.sub_o = !t.sub_o;
         m.topology = decltype(m.topology)::known(t);
       },
       false, Block::of(13, 2, 47)},
      {"a slot gunner's type without steering", true,
       [](Entity&, Metadata& m) { m.steering = decltype(m.steering)::known(std::nullopt); }, false, Block::of(15)},
      {"a slot gunner's steering probing other ground", true,
       [](Entity&, Metadata& m) {
         auto steering = **m.steering.known_value();
         steering.classifier_flags = 0x11;
         m.steering = decltype(m.steering)::known(steering);
       },
       false, Block::of(16)},
      {"a slot gunner's type without its drive", true,
       [](Entity&, Metadata& m) { m.propulsion = decltype(m.propulsion)::known(std::nullopt); }, false, Block::of(17)},
      {"a slot gunner's drive of another speed", true,
       [](Entity&, Metadata& m) {
         auto drive = **m.propulsion.known_value();
         drive.target_speed_base_raw = static_cast<std::uint16_t>(drive.target_speed_base_raw + 1);
         m.propulsion = decltype(m.propulsion)::known(drive);
       },
       false, Block::of(17)},
      {"a slot gunner's type without its lateral correction", true,
       [](Entity&, Metadata& m) { m.lateral_correction = decltype(m.lateral_correction)::known(std::nullopt); }, false,
       Block::of(18)},
      {"a slot gunner's lift of another strength", true,
       [](Entity&, Metadata& m) {
         auto lift = **m.lift.known_value();
         lift.strength_raw += 1;
         m.lift = decltype(m.lift)::known(lift);
       },
       false, Block::of(19)},
      {"a slot gunner's type without its limbs", true,
       [](Entity&, Metadata& m) { m.sub_h_descriptor = decltype(m.sub_h_descriptor)::known(std::nullopt); }, false,
       Block::of(20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GunnerWorld w;
    Entity& e = w.publish(0x1234);
    if (c.slot) {
      e.native_type47_construction.reset();
      e.authored_spawn_index = 6;
    }
    Metadata m = w.metadata;
    c.change(e, m);
    const std::uint64_t at = e.position_raw();
    const std::uint64_t velocity = e.velocity_raw();
    wander_near_location::WanderNearPrivateState target;
    const auto moved = evaluate_intro2_type47_entity_common_mover(
        e, c.no_metadata ? nullptr : &m, w.terrain, {.prefix_step = 20000, .frame_word = 1, .same_pass = 0}, target, {},
        w.fx.random);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), c.block) << int{moved.error().tag} << " " << moved.error().detail << " "
                                      << moved.error().text;
    EXPECT_EQ(e.position_raw(), at);
    EXPECT_EQ(e.velocity_raw(), velocity);
  }
}

// The scheduler's line names a stopped mover by its tag and, where the tag
// carries them, the machine's 8 bytes.
TEST(Type47AuthoredMover, TheSchedulersLineGivesTheMachinesBytesWhereTheTagCarriesThem) {
  using Block = Intro2Type47CommonMoverBlock;
  struct Case {
    Block block;
    std::string text;
  };
  const Case cases[] = {
      {{21, 0x100, 0, {}, false, {0x100, 0x4321}}, "CommonMover(21, 256, [0x100, 0x4321])"},
      {{32, 1, 0, {}, false, {6, 0x100}}, "CommonMover(32, 1, [0x6, 0x100])"},
      {Block::of(27, 1), "CommonMover(27, 1)"},
      {Block::unserved(4), "CommonMover(action 4, 0)"},
      {Block::missing("physical basis"), "CommonMover(30, \"physical basis\")"},
  };
  for (const Case& c : cases) {
    Intro2Type47SchedulerProductionOutcome o;
    o.kind = Intro2Type47SchedulerProductionOutcome::Kind::Primary;
    o.mover_block = c.block;
    EXPECT_EQ(debug_text(o), c.text);
  }
}

// What the frame machine refuses reaches the gunner's caller with its own
// tag: a start refused or a frame that polls blocked is 21 with the block's
// 8 bytes, a limb chain whose update fails 27 with its error's kind, on
// either kind of gunner. An answer refused is 32 with the error's kind and
// its 8 bytes for an authored gunner; a slot gunner's is 21 with the block,
// or, refused out of order, 23 after a commit. Either gunner keeps its Sub-D
// records. The block names a tracked target, so its second word is not 0.
TEST(Type47AuthoredMover, WhatTheMachineRefusesKeepsItsTagOnEitherGunner) {
  namespace fm = common_mover::frame_machine;
  using Block = Intro2Type47CommonMoverBlock;
  using End = testkit::ScriptedFrameMachine::End;
  const fm::CommonMoverFrameBlock no_drive = fm::CommonMoverFrameBlock::target_prelude(
      fm::CommonMoverTargetPreludeBlock::unresolved_tracked_target(0x4321));
  const fm::CommonMoverFrameBlock no_descriptor =
      fm::CommonMoverFrameBlock::of(fm::CommonMoverFrameBlock::Kind::MissingRequiredDescriptor);
  const fm::CommonMoverFrameAction limbs = fm::action::InvokeComponent{common_mover::component_dispatch::CommonMoverDispatchPhase::SubH, GUNNER, 20000};
  const fm::CommonMoverFrameAction push = fm::action::CommitSubB{{256, 0, -256}};
  struct Case {
    const char* name;
    std::vector<fm::CommonMoverFrameAction> actions;
    End end;
    void (*arrange)(testkit::ScriptedFrameMachine&, const fm::CommonMoverFrameBlock&);
    bool broken_chain;
    Block authored;
    Block slot;
  };
  const auto nothing = [](testkit::ScriptedFrameMachine&, const fm::CommonMoverFrameBlock&) {};
  const std::array<std::uint32_t, 2> block_words = {no_drive.words()[0], 0x4321};
  const Block machine_block = {21, block_words[0], 0, {}, false, block_words};
  const Case cases[] = {
      {"the start refused", {push}, End::Complete,
       [](testkit::ScriptedFrameMachine& m, const fm::CommonMoverFrameBlock& b) { m.refuse_start(b); }, false,
       machine_block, machine_block},
      {"a frame that polls blocked", {push}, End::Blocked,
       [](testkit::ScriptedFrameMachine& m, const fm::CommonMoverFrameBlock& b) { m.block_with(b); }, false,
       machine_block, machine_block},
      {"an answer refused with a block", {push, push}, End::Complete,
       [](testkit::ScriptedFrameMachine& m, const fm::CommonMoverFrameBlock& b) { m.refuse_answer(1, b); }, false,
       {32, 0, 0, {}, false, block_words}, machine_block},
      {"an answer refused as already complete", {push}, End::Complete,
       [](testkit::ScriptedFrameMachine& m, const fm::CommonMoverFrameBlock&) {
         m.refuse_answer(0, fm::CommonMoverFrameProtocolError{fm::protocol::AlreadyComplete{}});
       },
       false, {32, 1, 0, {}, false, {7, 0}}, Block::of(23)},
      {"an answer refused for another commit", {push}, End::Complete,
       [](testkit::ScriptedFrameMachine& m, const fm::CommonMoverFrameBlock&) {
         m.refuse_answer(0, fm::CommonMoverFrameProtocolError{fm::protocol::ExpectedCommitResult{
                                fm::CommonMoverFrameCommitPhase::TargetPrelude, std::nullopt}});
       },
       false, {32, 1, 0, {}, false, {0, 1}}, Block::of(23)},
      {"an answer refused by a blocked machine", {push}, End::Complete,
       [](testkit::ScriptedFrameMachine& m, const fm::CommonMoverFrameBlock& b) {
         m.refuse_answer(0, fm::CommonMoverFrameProtocolError{fm::protocol::MachineBlocked{b}});
       },
       false, {32, 1, 0, {}, false, {6, block_words[0]}}, Block::of(23)},
      {"a limb chain of five records for six", {limbs}, End::Complete, nothing, true, Block::of(27, 1),
       Block::of(27, 1)},
  };
  ASSERT_NE(no_drive.words()[0], no_descriptor.words()[0]);
  for (const bool slot : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (slot ? ", slot gunner" : ", authored gunner"));
      GunnerWorld w;
      Entity& e = w.publish(0x1234);
      if (slot) {
        e.native_type47_construction.reset();
        e.authored_spawn_index = 6;
      }
      if (c.broken_chain) {
        auto five = sub_h_external_frame::SubHRuntimeState::create(5);
        ASSERT_TRUE(five);
        e.sub_h_runtime = decltype(e.sub_h_runtime)::known(*five);
      }
      const auto records_before = *e.type47_sub_d;
      testkit::ScriptedFrameMachine script(c.actions, c.end);
      c.arrange(script, no_drive);
      wander_near_location::WanderNearPrivateState target;
      const auto moved = evaluate_intro2_type47_entity_common_mover(
          e, &w.metadata, w.terrain, {.prefix_step = 20000, .frame_word = 1, .same_pass = 0, .script = &script}, target,
          {}, w.fx.random);
      ASSERT_FALSE(moved);
      const Block& expected = slot ? c.slot : c.authored;
      EXPECT_EQ(moved.error(), expected) << int{moved.error().tag} << " " << moved.error().detail << " "
                                         << moved.error().machine_words[0] << " " << moved.error().machine_words[1]
                                         << " " << moved.error().text;
      ASSERT_TRUE(e.type47_sub_d);
      EXPECT_TRUE(e.type47_sub_d->runtime_set);
      EXPECT_EQ(e.type47_sub_d->owner, records_before.owner);
    }
  }
}

namespace slot_frame {
namespace fm = common_mover::frame_machine;
using Phase = common_mover::component_dispatch::CommonMoverDispatchPhase;

// The published gunner made a slot gunner of spawn 6, its Sub-D records of
// that spawn's cohort.
Entity& slot_gunner(GunnerWorld& w) {
  Entity& e = w.publish(0x1234);
  e.native_type47_construction.reset();
  e.authored_spawn_index = 6;
  e.type47_sub_d->cohort = 6;
  return e;
}

const fm::CommonMoverFrameAction steer = fm::action::InvokeSubD{GUNNER, {0x4D80, 0, 0x5000}, 20000};
const fm::CommonMoverFrameAction limbs = fm::action::InvokeComponent{Phase::SubH, GUNNER, 20000};
const fm::CommonMoverFrameAction ground = fm::action::SampleSubCSurface{{0x4D, 0x3A}, false};
const fm::CommonMoverFrameProtocolError out_of_order{fm::protocol::AlreadyComplete{}};
}  // namespace slot_frame

// A slot gunner's frame refuses what it cannot serve with its own tags, each
// raised where the action asks for the missing piece, and moves nothing of
// the gunner's motion however it ends.
TEST(Type47SlotMover, EachActionNamesWhatItLacks) {
  using namespace slot_frame;
  using Block = Intro2Type47CommonMoverBlock;
  using Metadata = ecs::EntityTypeRuntimeMetadata;
  struct Case {
    const char* name;
    fm::CommonMoverFrameAction action;
    void (*change)(Entity&, Metadata&);
    bool refuse_answer;
    Block block;
  };
  const auto none = [](Entity&, Metadata&) {};
  const Case cases[] = {
      {"post-steering writes", fm::action::CommitPostSubDWrites{}, none, false, Block::of(23)},
      {"a Sub-K dispatch", fm::action::InvokeComponent{Phase::SubK, GUNNER, 20000}, none, false, Block::of(23)},
      {"a secondary correction", fm::action::CommitSecondaryTargetCorrection{}, none, false, Block::of(23)},
      {"steering without Sub-D records", steer, [](Entity& e, Metadata&) { e.type47_sub_d.reset(); }, false,
       Block::of(22)},
      {"steering with the family byte 0", steer, [](Entity& e, Metadata&) { e.type47_sub_d->family = 0; }, false,
       Block::of(22)},
      {"steering of another spawn's cohort", steer, [](Entity& e, Metadata&) { e.type47_sub_d->cohort = 5; }, false,
       Block::of(22)},
      {"steering without a Sub-D runtime", steer, [](Entity& e, Metadata&) { e.type47_sub_d->runtime_set = false; },
       false, Block::of(23)},
      {"steering without a body basis", steer, [](Entity& e, Metadata&) { e.physical_body_matrix = 1; }, false,
       Block::of(24)},
      {"steering toward ground never classified", steer,
       [](Entity& e, Metadata&) {
         e.type47_sub_d->owner.cache.origin.kind = common_mover::sub_d::GenericSubDClassifierOrigin::Kind::Unresolved;
       },
       false,
       Block::of(25, static_cast<std::uint32_t>(common_mover::sub_d::Type9SubDOutcome::Code::UnresolvedClassifierCache))},
      {"limbs without a chain", limbs,
       [](Entity& e, Metadata&) { e.sub_h_runtime = decltype(e.sub_h_runtime)::known(std::nullopt); }, false,
       Block::of(26)},
      {"a limb step that ends and sounds", limbs,
       [](Entity& e, Metadata& m) {
         using namespace sub_h_external_frame::node_flags;
         (*m.sub_h_descriptor.known_value())->has_completion_sound = true;
         auto& chain = **e.sub_h_runtime.known_value();
         chain.nodes[0].step_progress = 0x7F00;
         chain.nodes[0].flags = LENGTHS_CACHED | ENDPOINT_SETTLED;
       },
       false, Block::of(28)},
      {"the water surface asked for", fm::action::SampleSubCSurface{{0x4D, 0x3A}, true}, none, false, Block::of(29)},
      {"the prelude's answer refused out of order", fm::action::CommitTargetPrelude{}, none, true, Block::of(22)},
      {"the limbs' answer refused out of order", limbs, none, true, Block::of(26)},
      {"the steering's answer refused out of order", steer, none, true, Block::of(23)},
      {"the ground's answer refused out of order", ground, none, true, Block::of(23)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GunnerWorld w;
    Entity& e = slot_gunner(w);
    Metadata m = w.metadata;
    c.change(e, m);
    const std::uint64_t at = e.position_raw();
    const std::uint64_t velocity = e.velocity_raw();
    const float heading = e.heading;
    testkit::ScriptedFrameMachine script({c.action});
    if (c.refuse_answer) script.refuse_answer(0, out_of_order);
    wander_near_location::WanderNearPrivateState target;
    const auto moved = evaluate_intro2_type47_entity_common_mover(
        e, &m, w.terrain, {.prefix_step = 20000, .frame_word = 1, .same_pass = 0, .script = &script}, target, {},
        w.fx.random);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), c.block) << int{moved.error().tag} << " " << moved.error().detail << " "
                                      << moved.error().text;
    EXPECT_EQ(script.results().size(), c.refuse_answer ? 1u : 0u);
    EXPECT_EQ(e.position_raw(), at);
    EXPECT_EQ(e.velocity_raw(), velocity);
    EXPECT_EQ(e.heading, heading);
  }
}

// An authored gunner without its body basis is refused before its frame
// starts; a slot gunner in the same state starts, and is refused only where
// its steering needs the basis.
TEST(Type47SlotMover, AMissingBasisStopsTheSlotGunnerOnlyAtItsSteering) {
  using namespace slot_frame;
  using Block = Intro2Type47CommonMoverBlock;
  for (const bool slot : {false, true}) {
    SCOPED_TRACE(slot ? "slot gunner" : "authored gunner");
    GunnerWorld w;
    Entity& e = slot ? slot_gunner(w) : w.publish(0x1234);
    e.physical_body_matrix = 1;
    testkit::ScriptedFrameMachine script({fm::action::CommitTargetPrelude{}, steer});
    wander_near_location::WanderNearPrivateState target;
    const auto moved = evaluate_intro2_type47_entity_common_mover(
        e, &w.metadata, w.terrain, {.prefix_step = 20000, .frame_word = 1, .same_pass = 0, .script = &script}, target,
        {}, w.fx.random);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), slot ? Block::of(24) : Block::missing("physical basis"));
    EXPECT_EQ(script.started(), slot);
    EXPECT_EQ(script.results().size(), slot ? 1u : 0u);
  }
}

// A slot gunner's whole frame: the machine starts without the body's basis;
// the prelude gives the drive, heading and roll but not the wander target;
// the steering turns the heading by its yaw step and the body with it,
// upright about the gunner's roll; the lift and drive commits move the
// frame's own copy. The gunner moves only when its pose is committed, its
// drive with it; its target is as it was.
TEST(Type47SlotMover, TheFrameMovesItsOwnCopyUntilThePoseIsCommitted) {
  using namespace slot_frame;
  namespace state = common_mover::target_prelude::sub_a_state;
  using End = testkit::ScriptedFrameMachine::End;
  for (const End end : {End::Complete, End::EndedAtPrelude}) {
    SCOPED_TRACE(end == End::Complete ? "complete" : "ended at its start");
    GunnerWorld w;
    Entity& e = slot_gunner(w);
    e.attitude = 0x12340000u;
    const std::uint64_t at = e.position_raw();
    const std::uint64_t velocity = e.velocity_raw();
    const float heading = e.heading;
    fm::action::CommitTargetPrelude prelude{};
    prelude.plan.sub_a_runtime = {state::RESOLVED, 700, -1, 40};
    prelude.plan.target_state.target_position_raw = {0x1000, 5, 0x2000};
    prelude.plan.sub_d_reversal_write = common_mover::target_prelude::CommonMoverSubDReversalWrite{77};
    prelude.plan.heading_raw = 0x1000;
    prelude.plan.roll_raw = 0x0200;
    const hover::RawVelocity lifted{12, -34, 56}, pushed{-7, -34, 9};
    const fm::CommonMoverFrameAction actions[] = {
        prelude, steer, limbs, ground, fm::action::CommitSubC{{}, {0x4E00, 50, 0x3B00}, lifted},
        fm::action::CommitSubA{lifted, true}, fm::action::CommitSubB{pushed}};
    testkit::ScriptedFrameMachine script({std::begin(actions), std::end(actions)}, end);
    wander_near_location::WanderNearPrivateState target;
    // Off to the gunner's side: its steering turns it.
    target.target_position_raw = {0x4D80, 0, 0x5000};
    const wander_near_location::WanderNearPrivateState target_before = target;
    const auto runtime_before = e.type47_sub_d->runtime;
    const auto moved = evaluate_intro2_type47_entity_common_mover(
        e, &w.metadata, w.terrain, {.prefix_step = 20000, .frame_word = 1, .same_pass = 0, .script = &script}, target,
        {}, w.fx.random);
    ASSERT_TRUE(moved) << int{moved.error().tag} << " " << moved.error().detail;
    ASSERT_TRUE(script.request());
    const auto& started = script.request()->snapshot;
    EXPECT_EQ(started.lateral_axis_q31, (hover::Q31Axis{}));
    EXPECT_EQ(started.drive_axis_q31, (hover::Q31Axis{}));
    ASSERT_EQ(script.results().size(), 7u);
    const auto* steered = std::get_if<fm::result::SubDResult>(&script.results()[1]);
    ASSERT_NE(steered, nullptr);
    EXPECT_NE(steered->value, 0);
    const auto turned = static_cast<std::uint16_t>(0x1000 - steered->value);
    const hover::HoverBasis upright = hover::HoverBasis::from_angle_words(turned, 0, 0x1234);
    const auto& after_steering = script.answered_states()[1];
    ASSERT_TRUE(after_steering);
    EXPECT_EQ(after_steering->heading_raw, turned);
    EXPECT_EQ(after_steering->drive_axis_q31, upright.forward);
    EXPECT_EQ(after_steering->lateral_axis_q31, upright.lateral);
    EXPECT_EQ(after_steering->support_axis_q31, upright.up);
    EXPECT_EQ(script.answered_states()[0]->drive_axis_q31, (hover::Q31Axis{}));
    EXPECT_NE(e.type47_sub_d->runtime, runtime_before);

    EXPECT_EQ(moved->moving, end == End::Complete);
    EXPECT_EQ(moved->position_raw, (entity::RawPosition{0x4E00, 50, 0x3B00}.packed()));
    EXPECT_EQ(moved->velocity_raw, entity::pack_raw_velocity(pushed));
    EXPECT_EQ(moved->heading_word, turned);
    EXPECT_EQ(moved->sub_a, (common_mover::target_prelude::CommonMoverSubARuntime{state::RESOLVED, 700, -1, 40}));
    EXPECT_EQ(target, target_before);
    EXPECT_EQ(e.position_raw(), at);
    EXPECT_EQ(e.velocity_raw(), velocity);
    EXPECT_EQ(e.heading, heading);

    commit_intro2_type47_mover_pose(e, *moved);
    EXPECT_EQ(e.position_raw(), moved->position_raw);
    EXPECT_EQ(e.velocity_raw(), moved->velocity_raw);
    EXPECT_EQ(intro2_common_mover::wrapping_heading_word(e.heading), turned);
    const auto& drive = **e.propulsion_runtime.known_value();
    EXPECT_EQ(drive.target_speed_raw.known_value() ? *drive.target_speed_raw.known_value() : -1, 700);
    EXPECT_LT(drive.direction_multiplier, 0.0f);
  }
}

// A slot gunner's frames on the real machine, its pose committed after each
// as its caller commits it and its master motion run as the world owner's
// tail runs it (without the tail's gravity): with its drive it walks toward
// its wander target, turning as an authored gunner toward the same target
// turns, and each frame leaves the gunner where it was until its pose is
// committed.
TEST(Type47SlotMover, OnTheMachineItWalksTowardItsTarget) {
  const std::array<std::int16_t, 3> goal{static_cast<std::int16_t>(GUNNER_X + 0x800), 0,
                                         static_cast<std::int16_t>(GUNNER_Z + 0x800)};
  const auto distance = [&](const Entity& e) {
    const entity::RawPosition at = entity::raw_position(e);
    return std::abs(at.x - goal[0]) + std::abs(at.z - goal[2]);
  };
  GunnerWorld slot_world, authored_world;
  Entity& slot = slot_frame::slot_gunner(slot_world);
  Entity& authored = authored_world.publish(0x1234);
  wander_near_location::WanderNearPrivateState slot_target, authored_target;
  slot_target.target_position_raw = authored_target.target_position_raw = goal;
  const int start = distance(slot);
  for (int frame = 0; frame < 100; ++frame) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    const std::uint64_t at = slot.position_raw();
    const auto moved = evaluate_intro2_type47_entity_common_mover(
        slot, &slot_world.metadata, slot_world.terrain, {.prefix_step = 20000, .frame_word = 1, .same_pass = 0},
        slot_target, {}, slot_world.fx.random);
    ASSERT_TRUE(moved) << int{moved.error().tag} << " " << moved.error().detail;
    EXPECT_TRUE(moved->moving);
    EXPECT_EQ(slot.position_raw(), at);
    commit_intro2_type47_mover_pose(slot, *moved);
    ASSERT_TRUE(commit_master(slot, 20000));

    const auto walked = evaluate_intro2_type47_entity_common_mover(
        authored, &authored_world.metadata, authored_world.terrain,
        {.prefix_step = 20000, .frame_word = 1, .same_pass = 0}, authored_target, {}, authored_world.fx.random);
    ASSERT_TRUE(walked);
    commit_intro2_type47_mover_pose(authored, *walked);
    ASSERT_TRUE(commit_master(authored, 20000));
    EXPECT_EQ(moved->heading_word, walked->heading_word);
  }
  EXPECT_LT(distance(slot), start - 0x100);
}

// A slot gunner's frame has no bound of its own at 24 answers: only a frame
// that never ends is cut off, at 1,024.
TEST(Type47SlotMover, OnlyAFrameThatNeverEndsIsCutOff) {
  using namespace slot_frame;
  using End = testkit::ScriptedFrameMachine::End;
  struct Case {
    std::size_t actions;
    End end;
    std::size_t answered;
  };
  const Case cases[] = {{30, End::Complete, 30}, {3, End::Endless, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.actions << " actions");
    GunnerWorld w;
    Entity& e = slot_gunner(w);
    testkit::ScriptedFrameMachine script(
        std::vector<fm::CommonMoverFrameAction>(c.actions, fm::action::CommitSubB{{256, 0, -256}}), c.end);
    wander_near_location::WanderNearPrivateState target;
    const auto moved = evaluate_intro2_type47_entity_common_mover(
        e, &w.metadata, w.terrain, {.prefix_step = 20000, .frame_word = 1, .same_pass = 0, .script = &script}, target,
        {}, w.fx.random);
    EXPECT_EQ(script.results().size(), c.answered);
    if (c.end == End::Complete) {
      EXPECT_TRUE(moved);
    } else {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error(), Intro2Type47CommonMoverBlock::missing("01430 did not terminate"));
    }
  }
}

// The world owner's same-pass flag (set while the gunner is out of view)
// starts an authored gunner's frame with its dispatch restricted, so that no
// limbs run; a slot gunner's frame always starts unrestricted.
TEST(Type47AuthoredMover, OutOfViewAnAuthoredGunnersFrameStartsRestricted) {
  for (const bool slot : {false, true}) {
    for (const std::uint8_t same_pass : {std::uint8_t{0}, std::uint8_t{1}}) {
      SCOPED_TRACE(testing::Message() << (slot ? "slot gunner" : "authored gunner") << ", same pass " << int{same_pass});
      GunnerWorld w;
      Entity& e = slot ? slot_frame::slot_gunner(w) : w.publish(0x1234);
      testkit::ScriptedFrameMachine script;
      wander_near_location::WanderNearPrivateState target;
      const auto moved = evaluate_intro2_type47_entity_common_mover(
          e, &w.metadata, w.terrain, {.prefix_step = 20000, .frame_word = 1, .same_pass = same_pass, .script = &script},
          target, {}, w.fx.random);
      ASSERT_TRUE(moved);
      ASSERT_TRUE(script.request());
      EXPECT_EQ(script.request()->restricted_dispatch, !slot && same_pass != 0);
    }
  }
}

// Steering toward ground its owner has never classified is refused with the
// steering's own answer, as a slot gunner's is: its code for an unclassified
// cache and no yaw step.
TEST(Type47AuthoredMover, SteeringTowardUnclassifiedGroundIsRefusedAsTheSteeringRefusesIt) {
  using Code = common_mover::sub_d::Type9SubDOutcome::Code;
  GunnerWorld w;
  Entity& e = w.publish(0x1234);
  e.type47_sub_d->owner.cache.origin.kind = common_mover::sub_d::GenericSubDClassifierOrigin::Kind::Unresolved;
  testkit::ScriptedFrameMachine script({slot_frame::steer});
  wander_near_location::WanderNearPrivateState target;
  const auto moved = evaluate_intro2_type47_entity_common_mover(
      e, &w.metadata, w.terrain, {.prefix_step = 20000, .frame_word = 1, .same_pass = 0, .script = &script}, target,
      {}, w.fx.random);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), Intro2Type47CommonMoverBlock::of(25, static_cast<std::uint32_t>(Code::UnresolvedClassifierCache)));
  EXPECT_TRUE(script.results().empty());
}

// What one frame of the world owner does with a gunner in each state: with
// its behaviour switched off (as the opening story leaves its actors) or
// out of view under its inert style it only moves with its velocity and its
// graph is not visited; in view it runs its graph.
TEST(Type47WorldFrame, BehaviourOffOrInertOutOfViewOnlyMoves) {
  using K = Intro2Type47WorldOutcome::Kind;
  struct Case {
    const char* name;
    std::uint32_t cleared;
    K kind;
    bool motion_after;
  };
  for (const Case& c : {Case{"in view", 0, K::Visited, true},
                        Case{"behaviour off", entity::state_bit::BEHAVIOR_ENABLE, K::MasterMotionOnly, false},
                        Case{"out of view", 0x2000000, K::InertMasterMotion, false}}) {
    GunnerWorld w;
    Entity& e = w.publish(0x1234);
    e.state_flags.value &= ~c.cleared;
    const auto graph = CompletedTaskGraph::capture(e);
    const auto owner = adopt_intro2_type47(w.store, e);
    ASSERT_TRUE(owner) << c.name;
    const Intro2Type47WorldFrame frame{20000, 0, &w.fx, &w.terrain};
    // The scheduling prefix gives the first frames to no one.
    Intro2Type47WorldTick t = tick_intro2_type47_world_owner(w.store, *owner, w.fx.random, frame);
    for (int i = 0; i < 8 && t.outcome.kind == K::PrefixIdle; ++i) {
      t = tick_intro2_type47_world_owner(w.store, *owner, w.fx.random, frame);
    }
    EXPECT_EQ(t.outcome.kind, c.kind) << c.name;
    EXPECT_TRUE(t.owner) << c.name;
    EXPECT_EQ((e.state_flags.value & 0x40000) != 0, c.motion_after) << c.name;
    if (c.kind != K::Visited) {
      EXPECT_EQ(CompletedTaskGraph::capture(e), graph) << c.name;
    }
  }
}


// Each check of the tail, on a published gunner changed in one way; the
// preflight and the tail give the same block.
// The frame record and the gunner's state word are read before the frame
// does anything: each refusal keeps the owner as it was and moves nothing.
TEST(Type47WorldFrame, TheFrameAndTheStateWordAreCheckedBeforeAnythingMoves) {
  using B = Intro2Type47WorldBlock;
  struct Case {
    const char* name;
    bool frame_record;
    void (*change)(Entity&);
    B block;
  };
  const Case cases[] = {
      {"no frame record", false, [](Entity&) {}, B::FrameUnavailable},
      {"a scheduler bit unknown", true, [](Entity& e) { e.state_flags.known_mask &= ~0x80000u; },
       B::SchedulerStateUnavailable},
      {"a peer's gunner", true, [](Entity& e) { e.state_flags.value |= 0x80000000u; }, B::UnsupportedRemoteOwner},
      {"held in a relation", true, [](Entity& e) { e.state_flags.value |= 0x1000u; }, B::UnsupportedRelation},
      {"a looping sound attached", true, [](Entity& e) { e.looping_sound_attachment = 1; },
       B::UnsupportedSoundAttachment},
      {"its looping sound not known", true, [](Entity& e) { e.looping_sound_attachment = 2; },
       B::UnsupportedSoundAttachment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GunnerWorld w;
    Entity& e = w.publish(0x1234);
    const std::optional<Intro2Type47WorldOwner> owner = adopt_intro2_type47(w.store, e);
    ASSERT_TRUE(owner);
    c.change(e);
    const entity::RawPosition at = entity::raw_position(e);
    const std::uint64_t velocity = e.velocity_raw();
    const auto health = e.health_state;
    const std::uint32_t draws = w.fx.random.state;
    Intro2Type47WorldFrame frame{20000, 0, &w.fx, &w.terrain};
    if (!c.frame_record) frame.elapsed_micros.reset();
    const Intro2Type47WorldTick t = tick_intro2_type47_world_owner(w.store, *owner, w.fx.random, frame);
    EXPECT_EQ(t.outcome.kind, Intro2Type47WorldOutcome::Kind::WorldBlocked);
    EXPECT_EQ(t.outcome.block, c.block);
    ASSERT_TRUE(t.owner);
    EXPECT_EQ(*t.owner, *owner) << "the owner is kept as it was";
    const Entity& now = *w.store.find_entity(GUNNER);
    EXPECT_EQ(entity::raw_position(now), at);
    EXPECT_EQ(now.velocity_raw(), velocity);
    EXPECT_EQ(now.health_state, health);
    EXPECT_EQ(w.fx.random.state, draws) << "no draw";
  }
}

TEST(Type47WorldFrame, TheTailsChecksNameWhatIsMissing) {
  using B = Intro2Type47WorldBlock;
  struct Case {
    const char* name;
    void (*change)(Entity&, entity::EntityManager&);
    B block;
  };
  const Case cases[] = {
      {"a wind", [](Entity&, entity::EntityManager& m) { m.environment.mode = entity::LevelEnvironment::ConstantWind; },
       B::UnsupportedMetadata},
      {"no basis", [](Entity& e, entity::EntityManager&) { e.body_basis.reset(); }, B::BodyBasisUnavailable},
      {"carried", [](Entity& e, entity::EntityManager&) { e.carrier_id = CRAFT; }, B::UnsupportedRelation},
      {"surface bits unknown", [](Entity& e, entity::EntityManager&) { e.state_flags.known_mask &= ~0x20000000u; },
       B::SurfaceStateUnavailable},
      {"a surface lifetime running on the ground",
       [](Entity& e, entity::EntityManager&) {
         e.state_flags.value &= ~0x20000000u;
         e.surface_timer_word = 3;
       },
       B::SurfaceTimerUnavailable},
  };
  for (const Case& c : cases) {
    GunnerWorld w;
    Entity& e = w.publish(0x1234);
    c.change(e, w.store);
    EXPECT_EQ(preflight_tail(e, w.store.environment), c.block) << c.name;
    const auto tailed = commit_tail(w.store, GUNNER, {.terrain = &w.terrain, .step_micros = 20000, .effective_flags = 0x28});
    ASSERT_FALSE(tailed) << c.name;
    EXPECT_EQ(tailed.error(), c.block) << c.name;
  }
  GunnerWorld w;
  Entity& e = w.publish(0x1234);
  EXPECT_EQ(preflight_tail(e, w.store.environment), std::nullopt);
  e.effective_flags = ecs::RetailRuntimeValue<std::uint32_t>::known(0x2000);
  EXPECT_EQ(effective_flags(e), std::unexpected(B::UnsupportedStyle)) << "not one of the gunner's flag words";
  e.state_flags.known_mask &= ~0x40000u;
  EXPECT_EQ(commit_master(e, 20000), std::unexpected(B::MasterMotionStateUnavailable));
}

// The frames of one owner until the scheduling prefix first gives it one.
Intro2Type47WorldTick first_frame(GunnerWorld& w, const Intro2Type47WorldOwner& owner,
                                  const Intro2Type47WorldFrame& frame) {
  Intro2Type47WorldTick t = tick_intro2_type47_world_owner(w.store, owner, w.fx.random, frame);
  for (int i = 0; i < 8 && t.outcome.kind == Intro2Type47WorldOutcome::Kind::PrefixIdle; ++i) {
    t = tick_intro2_type47_world_owner(w.store, *t.owner, w.fx.random, frame);
  }
  return t;
}

// Under water the tail counts the gunner's time there against its two
// seconds: with most of it left nothing more happens, below three quarters
// it bubbles (the bubble's gate draws), and when it runs out the gunner
// drowns: its state and flags are a drowned gunner's and its standard death
// is published. Above the water the count runs back down.
TEST(Type47WorldTail, UnderWaterTheGunnerBubblesThenDrowns) {
  struct Case {
    const char* name;
    std::int16_t water;
    std::uint32_t timer;
    std::uint32_t timer_after;
    bool draws;
    bool drowns;
  };
  const Case cases[] = {
      {"just under", 1000, 0, 20, false, false},
      {"most of its time used: it bubbles", 1000, 600, 620, true, false},
      {"its time runs out", 1000, 1990, 2010, true, true},
      {"above the water the count runs down", 0, 300, 280, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GunnerWorld w;
    Entity& e = w.publish_dying_aloud(0x1234);
    e.state_flags.value &= ~0x20000000u;
    e.surface_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(c.timer);
    e.mass = 100;  // as the frame leaves it before its tail
    const std::uint32_t draws = w.fx.random.state;
    const auto tailed = commit_tail(w.store, GUNNER,
                                    {.terrain = &w.terrain, .step_micros = 20000, .effective_flags = 0x28, .effects = &w.fx,
                                     .water_height_raw = c.water});
    ASSERT_TRUE(tailed) << debug_name(tailed.error().block) << " "
                        << (tailed.error().death_failure ? ordinary_type47::debug_text(*tailed.error().death_failure) : "");
    const Entity& now = *w.store.find_entity(GUNNER);
    ASSERT_NE(now.surface_timer.known_value(), nullptr);
    EXPECT_EQ(*now.surface_timer.known_value(), c.timer_after);
    EXPECT_EQ(w.fx.random.state != draws, c.draws);
    EXPECT_EQ(tailed->death.has_value(), c.drowns);
    EXPECT_EQ((now.state_flags.value & 0x4000u) != 0, c.drowns) << "a drowned gunner is dying";
    if (c.drowns) {
      EXPECT_EQ(now.effective_flags, ecs::RetailRuntimeValue<std::uint32_t>::known(0x2039u));
      EXPECT_EQ(tailed->death->owner.entity_id, GUNNER);
    }
  }
}

// The idle sound: a gunner with the detailed bit utters its idle sound
// (with the idle leave, bit 11) or, below half its health, its hurt sound,
// when the frame's share of the sound's period reaches the generator's draw;
// an idle sound with an alternative draws once more for it. The rolls below
// sit one either side of the share 20000 x 64 / (period >> 10).
TEST(Type47WorldTail, TheIdleSoundPlaysByItsShareOfThePeriod) {
  constexpr std::uint16_t IDLE = 201, ALTERNATIVE = 202, HURT = 203;
  constexpr std::uint32_t DETAILED = 0x2000000, LEAVE = 0x800;
  struct Case {
    const char* name;
    std::uint32_t state_bits;
    std::uint32_t health;
    std::uint16_t alternative;
    std::int32_t period;
    std::uint32_t first_roll;   // the first draw's high half
    std::uint32_t second_draw;  // the alternative's draw, when there is one
    int draws;
    std::optional<std::uint16_t> sound;
  };
  const Case cases[] = {
      {"idle, its share reached", DETAILED | LEAVE, 100, 0, 1 << 20, 1250, 0, 1, IDLE},
      {"idle, one short of its share", DETAILED | LEAVE, 100, 0, 1 << 20, 1251, 0, 1, std::nullopt},
      {"idle without its leave", DETAILED, 100, 0, 1 << 20, 0, 0, 0, std::nullopt},
      {"hurt needs no leave", DETAILED, 49, 0, 1 << 20, 1250, 0, 1, HURT},
      {"a period below 1024 divides by one", DETAILED | LEAVE, 100, 0, 10, 0xFFFF, 0, 1, IDLE},
      {"the alternative on bit 16", DETAILED | LEAVE, 100, ALTERNATIVE, 10, 0, 0x10000, 2, ALTERNATIVE},
      {"the idle sound without bit 16", DETAILED | LEAVE, 100, ALTERNATIVE, 10, 0, 0xFFFEFFFF, 2, IDLE},
      {"no detailed bit, no sound", LEAVE, 100, 0, 1 << 20, 0, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GunnerWorld w;
    ecs::CommonDyingTypeRecord& sounds = w.store.type_metadata[47].common_dying;
    sounds.detailed_full_health = 100;
    sounds.detailed_healthy_sound = IDLE;
    sounds.detailed_healthy_alt_sound = c.alternative;
    sounds.detailed_damaged_sound = HURT;
    sounds.detailed_healthy_period = c.period;
    sounds.detailed_damaged_period = c.period;
    Entity& e = w.publish(0x1234);
    e.state_flags.known_mask |= DETAILED | LEAVE;
    e.state_flags.value = (e.state_flags.value & ~(DETAILED | LEAVE)) | c.state_bits;
    e.health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(c.health);
    e.mass = 100;  // as the frame leaves it before its tail
    const std::uint32_t first = c.first_roll << 16 | 0x1234;
    w.fx.random.state = state_before(first);
    // With the alternative the first draw always plays (its divisor is one)
    // and the second one picks.
    if (c.draws == 2) w.fx.random.state = state_before(state_before(c.second_draw));
    const std::uint32_t before = w.fx.random.state;
    const std::size_t events = w.fx.events.size();
    const auto tailed = commit_tail(w.store, GUNNER,
                                    {.terrain = &w.terrain, .step_micros = 20000, .effective_flags = 0x28, .effects = &w.fx});
    ASSERT_TRUE(tailed) << debug_name(tailed.error().block);
    qel_formats::world_random::WorldRandom replay{before};
    for (int i = 0; i < c.draws; ++i) replay.next();
    EXPECT_EQ(w.fx.random.state, replay.state) << "the sound draws " << c.draws << " time(s)";
    std::optional<std::uint16_t> played;
    for (std::size_t i = events; i < w.fx.events.size(); ++i) {
      if (const auto* sound = std::get_if<world_fx::PositionalSoundEvent>(&w.fx.events[i])) {
        EXPECT_EQ(sound->rate, 0x10000u);
        played = static_cast<std::uint16_t>(sound->sound_id);
      }
    }
    EXPECT_EQ(played, c.sound);
  }
}

// A drowned gunner whose death is refused (it is already queued for
// removal) holds its frame with the refusal;
// one whose death is published leaves its world owner for its common dying.
TEST(Type47WorldTail, ADrownedGunnersDeathEndsItsOwnerOrHoldsTheFrame) {
  using K = Intro2Type47WorldOutcome::Kind;
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "published");
    GunnerWorld w;
    w.terrain.header[1] = 0xE8;  // the sea at 1000 raw units, over the gunner
    w.terrain.header[2] = 0x03;
    Entity& e = w.publish_dying_aloud(0x1234);
    const auto owner = adopt_intro2_type47(w.store, e);
    ASSERT_TRUE(owner);
    // Already on its way out: its death is not published a second time.
    if (refused) w.store.actor_terminal_queue.push_back(GUNNER);
    Intro2Type47WorldTick t;
    std::optional<Intro2Type47WorldOwner> next = owner;
    for (int i = 0; i < 9; ++i) {
      Entity& now = *w.store.find_entity(GUNNER);
      now.state_flags.value &= ~0x20000000u;
      now.surface_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(1999);
      t = tick_intro2_type47_world_owner(w.store, *next, w.fx.random, {20000, 0, &w.fx, &w.terrain});
      if (t.outcome.kind != K::PrefixIdle) break;
      next = t.owner;
    }
    if (refused) {
      ASSERT_EQ(t.outcome.kind, K::WorldBlocked) << debug_name(t.outcome.block);
      EXPECT_EQ(t.outcome.block, Intro2Type47WorldBlock::SurfaceDeath);
      ASSERT_TRUE(t.outcome.death_failure);
      ASSERT_TRUE(t.owner && t.owner->pending_visit) << "the frame is held";
      continue;
    }
    ASSERT_EQ(t.outcome.kind, K::Visited)
        << debug_name(t.outcome.block) << " "
        << (t.outcome.death_failure ? ordinary_type47::debug_text(*t.outcome.death_failure) : "");
    ASSERT_TRUE(t.outcome.death);
    EXPECT_FALSE(t.owner) << "the common dying takes the gunner over";
  }
}

// The animation offset: an idle tick lets a pending one go; a frame that
// finds one still pending is held before its graph runs; otherwise the
// frame's mass is 100 moved by the offset, never 0, and the frame's tail
// takes the offset.
TEST(Type47WorldFrame, TheAnimationOffsetHoldsAFrameOrMovesItsMass) {
  using K = Intro2Type47WorldOutcome::Kind;
  struct Case {
    const char* name;
    std::uint8_t flag;
    std::uint16_t offset;
    K kind;
    std::uint16_t mass;
  };
  const Case cases[] = {
      {"none", 0, 0, K::Visited, 100},
      {"five more", 0, 5, K::Visited, 105},
      {"a hundred less", 0, static_cast<std::uint16_t>(-100), K::Visited, 1},
      {"a hundred and one less: the word wraps", 0, static_cast<std::uint16_t>(-101), K::Visited, 0xFFFF},
      {"still pending: the mass is not touched", 1, 5, K::WorldBlocked, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GunnerWorld w;
    Entity& e = w.publish(0x1234);
    const auto owner = adopt_intro2_type47(w.store, e);
    ASSERT_TRUE(owner);
    const Intro2Type47WorldFrame frame{20000, 0, &w.fx, &w.terrain};
    Intro2Type47WorldTick t;
    std::optional<Intro2Type47WorldOwner> next = owner;
    for (int i = 0; i < 9; ++i) {
      e.pending_callback_mass = {c.flag, c.offset};
      t = tick_intro2_type47_world_owner(w.store, *next, w.fx.random, frame);
      if (t.outcome.kind != K::PrefixIdle) break;
      EXPECT_EQ(e.pending_callback_mass, (entity::PendingCallbackMass{0, c.offset})) << "an idle tick lets it go";
      next = t.owner;
    }
    ASSERT_EQ(t.outcome.kind, c.kind);
    ASSERT_TRUE(t.owner);
    EXPECT_EQ(e.mass, c.mass);
    if (c.kind == K::WorldBlocked) {
      EXPECT_EQ(t.outcome.block, Intro2Type47WorldBlock::AnimationOffsetUnavailable);
      EXPECT_FALSE(t.outcome.production) << "the graph did not run";
      ASSERT_TRUE(t.owner->pending_visit) << "the frame is held";
      EXPECT_EQ(*t.owner->pending_visit, PendingVisit::capture(e));
    } else {
      EXPECT_FALSE(t.owner->pending_visit);
      EXPECT_EQ(e.pending_callback_mass, entity::PendingCallbackMass{}) << "the tail took the offset";
    }
  }
}

// A frame whose mover is refused (no terrain to move over) stops short: the
// owner holds it, and from then on does nothing while the gunner stays as
// the frame left it; only the view bits may change. One raw unit of
// movement drops the owner.
TEST(Type47WorldHeld, AHeldFrameWaitsUntilTheGunnerChanges) {
  using K = Intro2Type47WorldOutcome::Kind;
  struct Case {
    const char* name;
    void (*change)(Entity&);
    K kind;
    std::uint32_t reason;
  };
  const Case cases[] = {
      {"unchanged", [](Entity&) {}, K::Retained, 0},
      {"view bits", [](Entity& e) { e.state_flags.value ^= 0x06000000u; }, K::Retained, 0},
      {"a state bit the mask does not know", [](Entity& e) {
         e.state_flags.known_mask &= ~0x10u;
         e.state_flags.value |= 0x10u;
       }, K::OwnerDropped, 3},
      {"one raw unit along x",
       [](Entity& e) { e.set_position_raw(e.position_raw() + 1); }, K::OwnerDropped, 3},
      {"the velocity", [](Entity& e) { e.velocity[1] += 1.0f; }, K::OwnerDropped, 3},
      {"the scheduler's clock",
       [](Entity& e) { e.scheduler_clock = ecs::RetailRuntimeValue<std::uint32_t>::known(12345); }, K::OwnerDropped, 3},
      {"an animation offset asked for", [](Entity& e) { e.pending_callback_mass = {1, 5}; }, K::OwnerDropped, 3},
      {"the offset's value alone", [](Entity& e) { e.pending_callback_mass.adjustment += 1; }, K::OwnerDropped, 3},
      {"the frame's mass", [](Entity& e) { e.mass = static_cast<std::uint16_t>(e.mass + 1); }, K::OwnerDropped, 3},
  };
  for (const Case& c : cases) {
    GunnerWorld w;
    Entity& e = w.publish(0x1234);
    const auto adopted = adopt_intro2_type47(w.store, e);
    ASSERT_TRUE(adopted) << c.name;
    const Intro2Type47WorldTick held = first_frame(w, *adopted, {20000, 0, &w.fx, nullptr});
    ASSERT_EQ(held.outcome.kind, K::Visited) << c.name;
    ASSERT_TRUE(held.outcome.production && held.outcome.production->mover_block) << c.name;
    ASSERT_TRUE(held.owner && held.owner->pending_visit) << c.name;
    EXPECT_EQ(*held.owner->pending_visit, PendingVisit::capture(e)) << c.name;
    EXPECT_EQ(held.owner->completed_graph, adopted->completed_graph) << c.name << ": no frame completed";

    c.change(e);
    const std::uint64_t position = e.position_raw();
    // The held frame comes before the frame record: an unavailable one does not matter.
    const Intro2Type47WorldTick next = tick_intro2_type47_world_owner(w.store, *held.owner, w.fx.random, {});
    EXPECT_EQ(next.outcome.kind, c.kind) << c.name;
    EXPECT_EQ(next.outcome.reason, c.reason) << c.name;
    EXPECT_EQ(next.owner.has_value(), c.kind == K::Retained) << c.name;
    if (next.owner) {
      EXPECT_EQ(*next.owner, *held.owner) << c.name;
    }
    EXPECT_EQ(e.position_raw(), position) << c.name << ": nothing ran";
  }
}

// The hold an outside change puts on the owner comes first, even before a
// held frame whose gunner has changed.
TEST(Type47WorldHeld, TheHoldFlagComesBeforeTheHeldFrame) {
  GunnerWorld w;
  Entity& e = w.publish(0x1234);
  auto owner = adopt_intro2_type47(w.store, e);
  ASSERT_TRUE(owner);
  owner->pending_visit = PendingVisit::capture(e);
  owner->pending = true;
  e.set_position_raw(e.position_raw() + 1);
  const Intro2Type47WorldTick t = tick_intro2_type47_world_owner(w.store, *owner, w.fx.random, {20000, 0, &w.fx, &w.terrain});
  EXPECT_EQ(t.outcome.kind, Intro2Type47WorldOutcome::Kind::Retained);
  ASSERT_TRUE(t.owner);
  EXPECT_EQ(*t.owner, *owner);
}

// A completed frame keeps the graph it left; the scheduler lets an outside
// change act on the gunner only while that graph is still the gunner's and
// no frame is held.
TEST(Type47WorldCompleted, TheBoundaryIsTheGraphTheLastCompletedFrameLeft) {
  namespace sched = specialized_actor_task_production;
  constexpr auto FAMILY = sched::SpecializedActorTaskFamily::Intro2Type47Scheduler;
  GunnerWorld w;
  Entity& e = w.publish(0x1234);
  const auto adopted = adopt_intro2_type47(w.store, e);
  ASSERT_TRUE(adopted);
  ASSERT_TRUE(adopted->completed_graph);
  EXPECT_EQ(adopted->completed_graph, CompletedTaskGraph::capture(e)) << "adopted with the graph it holds";

  const Intro2Type47WorldTick t = first_frame(w, *adopted, {20000, 0, &w.fx, &w.terrain});
  ASSERT_EQ(t.outcome.kind, Intro2Type47WorldOutcome::Kind::Visited);
  ASSERT_TRUE(t.owner);
  EXPECT_FALSE(t.owner->pending_visit);
  EXPECT_EQ(t.owner->completed_graph, CompletedTaskGraph::capture(e)) << "recaptured after the tail";

  const Intro2Type47Family& family = shipped_intro2_type47_family();
  struct Case {
    const char* name;
    void (*change)(Intro2Type47WorldOwner&, const Entity&);
    bool boundary;
  };
  const Case cases[] = {
      {"as the frame left it", [](Intro2Type47WorldOwner&, const Entity&) {}, true},
      {"a frame held", [](Intro2Type47WorldOwner& o, const Entity& g) { o.pending_visit = PendingVisit::capture(g); },
       false},
      {"the capture failed", [](Intro2Type47WorldOwner& o, const Entity&) { o.completed_graph.reset(); }, false},
      {"the graph moved on", [](Intro2Type47WorldOwner& o, const Entity&) { o.completed_graph->states[0].reset(); },
       false},
  };
  for (const Case& c : cases) {
    Intro2Type47WorldOwner record = *t.owner;
    c.change(record, e);
    EXPECT_EQ(family.completed_boundary(*sched::held_owner<FAMILY>(std::optional<Intro2Type47WorldOwner>(std::move(record))), w.store), c.boundary) << c.name;
  }
}

// An owner handed over to the tick comes back as the same record: the frames
// run as the copying tick's do, and each completed frame refills the stored
// graph in the box it already has rather than building a new one.
TEST(Type47WorldCompleted, AnOwnerHandedOverIsRefilledInPlace) {
  using K = Intro2Type47WorldOutcome::Kind;
  GunnerWorld copied;
  GunnerWorld handed;
  const auto kept_owner = adopt_intro2_type47(copied.store, copied.publish(0x1234));
  auto moved_owner = adopt_intro2_type47(handed.store, handed.publish(0x1234));
  ASSERT_TRUE(kept_owner && moved_owner);
  ASSERT_TRUE(moved_owner->completed_graph);
  const CompletedTaskGraph* box = &*moved_owner->completed_graph;
  std::optional<Intro2Type47WorldOwner> by_copy = kept_owner;
  int completed = 0;
  for (int i = 0; i < 24; ++i) {
    const Intro2Type47WorldTick a = tick_intro2_type47_world_owner(copied.store, *by_copy, copied.fx.random,
                                                                   {20000, 0, &copied.fx, &copied.terrain});
    Intro2Type47WorldTick b = tick_intro2_type47_world_owner(handed.store, std::move(*moved_owner), handed.fx.random,
                                                             {20000, 0, &handed.fx, &handed.terrain});
    ASSERT_EQ(a.outcome.kind, b.outcome.kind) << "frame " << i;
    ASSERT_EQ(a.owner, b.owner) << "frame " << i;
    ASSERT_TRUE(b.owner && b.owner->completed_graph) << "frame " << i;
    EXPECT_EQ(b.owner->completed_graph, CompletedTaskGraph::capture(*handed.store.find_entity(b.owner->entity_id)))
        << "frame " << i;
    EXPECT_EQ(&*b.owner->completed_graph, box) << "frame " << i << ": the graph's box was replaced";
    EXPECT_EQ(handed.store.find_entity(b.owner->entity_id)->position_raw(),
              copied.store.find_entity(a.owner->entity_id)->position_raw())
        << "frame " << i;
    if (b.outcome.kind == K::Visited) ++completed;
    by_copy = a.owner;
    moved_owner = std::move(b.owner);
  }
  EXPECT_GT(completed, 0) << "no frame ran the graph";
}

}  // namespace
}  // namespace qel_game::intro2_type47
