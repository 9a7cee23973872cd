#include "qel_game/presentation/entity_view_detail.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/doubles/entity_view_detail.hpp"
#include "qel_game/presentation/static_objects.hpp"

namespace qel_game::entity_view_detail::entity_view_detail_test {
namespace {

using entity::Entity;
using entity::EntityManager;
using enum SpecializedActorTaskFamily;

constexpr std::uint32_t BOTH = IN_VIEW_AND_DETAILED;
constexpr std::uint32_t IN_VIEW = IN_VIEW_ONLY;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The camera over (128, 10, 128), level, with the widest view box.
const RetailViewDetailContext LEVEL = RetailViewDetailContext::from_world({128.0f, 10.0f, 128.0f}, 0.0f, 52, 30);

// A position `dx`, `dy` and `dz` raw units from LEVEL's camera.
std::array<float, 3> from_camera(std::int32_t dx, std::int32_t dy, std::int32_t dz) {
  return {128.0f + static_cast<float>(dx) / 256.0f, 10.0f + static_cast<float>(dy) / 256.0f,
          128.0f + static_cast<float>(dz) / 256.0f};
}

TEST(ViewDetail, ClassificationBoxes) {
  struct Case {
    const char* what;
    RetailViewDetailContext context;
    std::array<float, 3> position;
    std::uint32_t result;
  };
  const RetailViewDetailContext narrow = RetailViewDetailContext::from_world({0.5f, 0.0f, 0.5f}, 0.0f, 2, 30);
  const RetailViewDetailContext looking_down =
      RetailViewDetailContext::from_world({128.0f, 10.0f, 128.0f}, -0.5f, 52, 30);
  const Case cases[] = {
      {"at the camera", LEVEL, from_camera(0, 0, 0), BOTH},
      {"30 cells ahead", LEVEL, from_camera(0, 0, 7680), BOTH},
      {"one raw unit further", LEVEL, from_camera(0, 0, 7681), IN_VIEW},
      {"the outer box's far edge", LEVEL, from_camera(0, 0, 8448), IN_VIEW},
      {"beyond it", LEVEL, from_camera(0, 0, 8449), 0},
      {"right edge of the inner box", LEVEL, from_camera(26 * 256, 0, 100), BOTH},
      {"just past it", LEVEL, from_camera(26 * 256 + 1, 0, 100), IN_VIEW},
      {"right edge of the outer box", LEVEL, from_camera(26 * 256 + 768, 0, 100), IN_VIEW},
      {"left edge of the outer box", LEVEL, from_camera(-26 * 256 - 768, 0, 100), IN_VIEW},
      {"past the left edge", LEVEL, from_camera(-26 * 256 - 769, 0, 100), 0},
      // Behind a level camera: only within the outer margin, never detailed.
      {"just behind", LEVEL, from_camera(0, 0, -1), IN_VIEW},
      {"768 behind", LEVEL, from_camera(0, 0, -768), IN_VIEW},
      {"769 behind", LEVEL, from_camera(0, 0, -769), 0},
      // Heights count only when the view tilts. Looking down (factor -0.5),
      // an actor 2560 above the camera weighs dy = -1280, so one 1000 behind
      // still counts as detailed; one as far below weighs +1280 and does not.
      {"behind, above a camera looking down", looking_down, from_camera(0, 2560, -1000), BOTH},
      {"behind, below it", looking_down, from_camera(0, -2560, -1000), 0},
      // 512 below weighs +256: 500 behind is within the outer margin.
      {"behind, a little below, within the margin", looking_down, from_camera(0, -512, -500), IN_VIEW},
      // The world wraps at the camera: x 255.5 against the camera at 0.5 is one unit to the left.
      {"across the wrap", narrow, {255.5f, 0.0f, 1.0f}, BOTH},
      {"two units left across the wrap", narrow, {254.5f, 0.0f, 1.0f}, IN_VIEW},
      {"depth wraps too", narrow, {0.5f, 0.0f, 255.0f}, IN_VIEW},  // dz -384
      // A position that is not a number counts as 0: dx and dz -128.
      {"not a number", narrow, {NaN, 0.0f, NaN}, IN_VIEW},
  };
  for (const Case& c : cases) EXPECT_EQ(c.context.classify(c.position), c.result) << c.what;
}

TEST(ViewDetail, SteepTiltKeepsTheFirstReleasesWrap) {
  // The camera 98,304 raw above an actor at height 0, looking straight down:
  // (0 - 98304) × -65536 is 2^31 past 32 bits and wraps to -2^31, so dy =
  // -32768 and an actor 1000 behind counts as detailed. (Exact arithmetic
  // would give dy = 98304 and leave it out.)
  const auto steep = RetailViewDetailContext::from_world({128.0f, 384.0f, 128.0f}, -1.0f, 52, 30);
  EXPECT_EQ(steep.pitch_factor_q16(), -0x10000);
  EXPECT_EQ(steep.classify({128.0f, 0.0f, 128.0f - 1000.0f / 256.0f}), BOTH);
  // Extreme camera heights and positions stay defined.
  const auto far = RetailViewDetailContext::from_world({128.0f, 1e30f, 128.0f}, -1.0f, 52, 30);
  EXPECT_EQ(far.camera_y, std::numeric_limits<std::int32_t>::max());
  (void)far.classify({128.0f, -1e30f, 128.0f});
}

TEST(ViewDetail, PitchFactor) {
  struct Case {
    float yaw;
    float pitch;
    float factor;
  };
  const float half_pi = std::numbers::pi_v<float> / 2;
  const Case cases[] = {
      {0.0f, 0.5f, std::sin(0.5f)},
      {1.0f, -0.3f, std::sin(-0.3f) * std::cos(1.0f)},
      {0.0f, 2.0f, -std::sin(2.0f)},  // cos(pitch) < 0: the sign turns
      // At ±90° the yaw does not count.
      {0.7f, half_pi, std::sin(half_pi)},
      {2.5f, -half_pi, std::sin(-half_pi)},
  };
  for (const Case& c : cases) EXPECT_EQ(pitch_factor(c.yaw, c.pitch), c.factor) << c.yaw << " " << c.pitch;
  EXPECT_EQ(pitch_factor(0.7f, half_pi), 1.0f);
}

TEST(ViewDetail, ContextFromWorld) {
  struct Case {
    std::array<float, 3> camera;
    float pitch;
    std::uint32_t width;
    std::uint32_t depth;
    RetailViewDetailContext context;
    std::int32_t q16;
  };
  constexpr std::int32_t MAX = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t MIN = std::numeric_limits<std::int32_t>::min();
  const Case cases[] = {
      {{0.5f, -1.5f, 255.99f}, 0.0f, 52, 30, {128, -384, 65533, 0, 26, 30}, 0},
      {{1e10f, -1e10f, NaN}, 0.5f, 100, 40, {MAX, MIN, 0, 1 << 30, 26, 30}, 0x8000},
      {{0.0f, 0.0f, 0.0f}, 1.0f, 33, 20, {0, 0, 0, MAX, 16, 20}, 0xFFFF},
      {{0.0f, 0.0f, 0.0f}, 1.5f, 32, 20, {0, 0, 0, MAX, 16, 20}, 0xFFFF},
      {{0.0f, 0.0f, 0.0f}, -1.0f, 0, 0, {0, 0, 0, MIN, 0, 0}, -0x10000},
      {{0.0f, 0.0f, 0.0f}, -0.25f, 7, 5, {0, 0, 0, -(1 << 29), 3, 5}, -0x4000},
      {{0.0f, 0.0f, 0.0f}, NaN, 52, 30, {0, 0, 0, 0, 26, 30}, 0},
  };
  for (const Case& c : cases) {
    const auto context = RetailViewDetailContext::from_world(c.camera, c.pitch, c.width, c.depth);
    EXPECT_EQ(context, c.context) << c.camera[0] << " " << c.pitch << " " << c.width;
    EXPECT_EQ(context.pitch_factor_q16(), c.q16) << c.pitch;
  }
}

TEST(ViewDetail, ViewSize) {
  struct Case {
    std::optional<ViewSize> frames;
    std::optional<std::uint32_t> distance;
    ViewSize size;
  };
  const Case cases[] = {
      {ViewSize{60, 40}, 20, {60, 40}},  // the prepared frame's, not capped
      {std::nullopt, 20, {32, 20}},
      {std::nullopt, 33, {52, 30}},  // 52.8 rounds down to 52
      {std::nullopt, 3, {4, 3}},     // 4.8 → 4
      {std::nullopt, 2, {2, 2}},     // 3.2 → 3 → even 2
      {std::nullopt, 0, {0, 0}},
      {std::nullopt, 0x3FFFFFFF, {52, 30}},
      {std::nullopt, 0x40000000, {52, 30}},
      {std::nullopt, std::nullopt, {52, 30}},
  };
  for (const Case& c : cases) EXPECT_EQ(view_size(c.frames, c.distance), c.size) << c.distance.value_or(0);
  // View distance 20: width 32, depth 20, half width 16.
  const ViewSize twenty = view_size(std::nullopt, 20);
  const auto context = RetailViewDetailContext::from_world({0, 0, 0}, 0.0f, twenty.width, twenty.depth);
  EXPECT_EQ(context.half_width, 16);
  EXPECT_EQ(context.depth, 20);
}

TEST(ViewDetail, ApplyOnlyToActorsThatTakePart) {
  struct Case {
    const char* what;
    RetailStateWord before;
    std::uint32_t classification;
    RetailStateWord after;
  };
  const Case cases[] = {
      {"takes part", {0x800, 0x800}, BOTH, {0x6000800, 0x6000800}},
      {"in view only", {0x6000800, 0x6000800}, IN_VIEW, {0x2000800, 0x6000800}},
      {"out of view", {0x6000801, 0xFFFFFFFF}, 0, {0x801, 0xFFFFFFFF}},
      {"bit 11 unknown", {0x800, 0x0}, BOTH, {0x800, 0x0}},
      {"bit 11 clear", {0x0, 0x800}, BOTH, {0x0, 0x800}},
      {"other bits stay", {0x80000801, 0x80000F01}, IN_VIEW, {0x82000801, 0x86000F01}},
  };
  for (const Case& c : cases) {
    Entity e = Entity::unresolved_port_entity(1, 5, 9, 9);
    e.state_flags = c.before;
    apply_view_detail(e, c.classification);
    EXPECT_EQ(e.state_flags, c.after) << c.what;
  }
}

TEST(ViewDetail, PublicationAdmitted) {
  for (std::uint32_t kind = 0; kind <= 12; ++kind) {
    const bool never = kind >= 2 && kind <= 9 && kind != 5;
    EXPECT_EQ(publication_admitted(OrdinaryType9Wander, kind), !never && kind != 10) << kind;
    EXPECT_EQ(publication_admitted(OrdinaryType9GoToJob, kind), !never && kind != 10) << kind;
    EXPECT_EQ(publication_admitted(OrdinaryType9AttractAttention, kind), !never) << kind;
  }
}

// --- the world pass's refresh ---------------------------------------------------

constexpr std::uint32_t EPOCH = 7;
constexpr RetailStateWord TAKES_PART{0x800, 0x800};

std::uint64_t lease_of(std::uint32_t id, std::uint32_t epoch = EPOCH) { return std::uint64_t{epoch} << 32 | id; }

// Entities 1, 2, ... each two cells ahead of the camera, so each one a refresh
// classifies ends up in view and detailed.
class Refresh : public ::testing::Test {
 protected:
  Refresh() { store.lease_high_word = EPOCH; }

  Entity& add(std::uint32_t id) {
    Entity e = Entity::unresolved_port_entity(id, 5, 9, 9);
    e.position = from_camera(0, 0, 512);
    e.state_flags = TAKES_PART;
    store.append_live_entity(std::move(e));
    return store.entities().back();
  }

  OwnerDouble& own(SpecializedActorTaskFamily family, std::optional<std::uint32_t> entity_id) {
    OwnerDouble o;
    o.owner.family = family;
    o.owner.entity_id = entity_id;
    owners.owners.push_back(o);
    return owners.owners.back();
  }

  void refresh() { refresh_presented_view_detail(store, owners, LEVEL); }

  bool classified(std::uint32_t id) {
    const Entity& e = *store.find_entity(id);
    return (e.state_flags.known_mask & BOTH) == BOTH;
  }

  EntityManager store;
  ViewDetailOwnersDouble owners;
};

TEST_F(Refresh, WasInViewFollowsTheInViewBitOfBothWords) {
  add(1).state_flags = {0x2000000, 0x2000000};
  add(2).state_flags = {0x2000000, 0x0};
  add(3).state_flags = {0x0, 0x2000000};
  add(4).state_flags = {0x2000800, 0x2000800};  // takes part: the byte keeps last frame's bit
  store.find_entity(2)->was_in_view = 1;
  store.entities()[3].position = from_camera(0, 0, 9000);  // out of view now
  refresh();
  EXPECT_EQ(store.find_entity(1)->was_in_view, 1);
  EXPECT_EQ(store.find_entity(2)->was_in_view, 0);
  EXPECT_EQ(store.find_entity(3)->was_in_view, 0);
  EXPECT_EQ(store.find_entity(4)->was_in_view, 1);
  EXPECT_EQ(store.find_entity(4)->state_flags, (RetailStateWord{0x800, 0x6000800}));
}

TEST_F(Refresh, FreePassClassifiesEveryLiveActorNoOwnerClaims) {
  for (std::uint32_t id = 1; id <= 24; ++id) add(id);
  store.find_entity(2)->live = 0;
  store.find_entity(3)->carried_flag_byte = 1;
  store.find_entity(4)->carried_flag_byte = 2;  // only bit 0 means carried
  owners.pending_prefix_ids = {5};
  own(NativeType38Family, 6).owner.parked_contact_prefix = true;
  own(OrdinaryType9RunAway, 7);  // no lease: the family pass leaves it too
  own(OrdinaryType9Carried, 8).owner.delivered_contact_wrapper = true;
  own(MainBaseType9Exploding, 9);
  // Owners whose families decline their actor keep it out of the free pass.
  for (auto family : {Intro2Meteor, SharedFish, CleansingVehicle, Class0Actor}) own(family, 10);
  // The same families inside a delivered-contact wrapper do not count.
  own(Type17CommonDying, 11).owner.delivered_contact_wrapper = true;
  own(NativeType18, 12);  // other families' actors stay in the free pass
  own(Intro2Type13SearchAttack, 13).owner.held_entity = 14;
  own(Intro2Type16, 15).owner.held_entity = 16;
  own(Intro2Type58, std::nullopt).owner.held_entity = 17;
  own(Intro2Type94, std::nullopt).owner.held_entity = 18;
  own(Intro2Type66, std::nullopt).owner.held_entity = 19;
  own(MainBase, std::nullopt).owner.held_entity = 20;
  own(Intro2GunTurret, std::nullopt).owner.held_entity = 21;
  own(NativeType18, std::nullopt).owner.held_entity = 22;  // holding means nothing for other families
  refresh();
  const std::vector<std::uint32_t> left_alone = {2, 3, 5, 6, 7, 8, 9, 10, 14, 16, 17, 18, 19, 20, 21};
  for (std::uint32_t id = 1; id <= 24; ++id) {
    const bool expected = std::ranges::find(left_alone, id) == left_alone.end();
    EXPECT_EQ(classified(id), expected) << id;
    if (expected) {
      EXPECT_EQ(store.find_entity(id)->state_flags, (RetailStateWord{0x6000800, 0x6000800})) << id;
    }
  }
}

TEST_F(Refresh, FamilyPassClassifiesWhatTheFamiliesVouchFor) {
  for (std::uint32_t id = 1; id <= 10; ++id) add(id).live = 0;  // the family pass needs no live byte...
  own(Class0Actor, 1).class0_readopts = true;
  own(Class0Actor, 2).class0_readopts = false;
  own(Intro2Meteor, 3).meteor_adopts = true;
  own(Intro2Meteor, 4).meteor_adopts = false;
  own(SharedFish, 5).mutation_boundary = true;
  own(CleansingVehicle, 6).mutation_boundary = true;
  own(CleansingVehicle, 7).mutation_boundary = false;
  own(Type17CommonDying, 8);  // ...except for dying type 17
  store.find_entity(9)->live = 1;
  own(Type17CommonDying, 9);
  own(Class0Actor, 10).owner.parked_contact_prefix = true;  // parked owners are passed over
  owners.owners.back().class0_readopts = true;
  own(Class0Actor, 99).class0_readopts = true;  // no such entity
  refresh();
  const bool expected[] = {true, false, true, false, true, true, false, false, true, false};
  for (std::uint32_t id = 1; id <= 10; ++id) EXPECT_EQ(classified(id), expected[id - 1]) << id;
}

TEST_F(Refresh, PeopleByTheirLease) {
  for (std::uint32_t id = 1; id <= 8; ++id) add(id);
  store.find_entity(3)->live = 0;
  store.find_entity(2)->carried_flag_byte = 1;  // left out of the free pass
  own(OrdinaryType9RunAway, 1).lease = lease_of(1);
  own(OrdinaryType9Class14, std::nullopt).lease = lease_of(2);  // the lease names the entity
  own(OrdinaryType9Carried, 3).lease = lease_of(3);             // not live
  own(Intro2Type9Class14, 4).lease = lease_of(4, EPOCH + 1);    // another store's lease
  own(MainBaseType9Exploding, 5).lease = lease_of(5);           // bare: nothing
  auto& wrapped = own(MainBaseType9Exploding, 6);               // wrapped: its stored lease
  wrapped.owner.delivered_contact_wrapper = true;
  wrapped.lease = lease_of(6);
  own(OrdinaryType9Wander, 7);  // no lease given
  own(OrdinaryType9GoToJob, 8).lease = lease_of(99);
  refresh();
  const bool expected[] = {true, true, false, false, false, true, false, false};
  for (std::uint32_t id = 1; id <= 8; ++id) EXPECT_EQ(classified(id), expected[id - 1]) << id;
  EXPECT_TRUE(owners.republished.empty());
}

TEST_F(Refresh, AdmittedRootTasksRepublishTheirCopy) {
  for (std::uint32_t id = 1; id <= 5; ++id) add(id);
  store.find_entity(2)->state_flags = {0x6000800, 0x6000800};  // unchanged by the refresh
  const auto person = [&](SpecializedActorTaskFamily family, std::uint32_t id, std::uint32_t kind) -> OwnerDouble& {
    OwnerDouble& o = own(family, id);
    o.lease = lease_of(id);
    o.published = Type9PublishedViewWords{kind, store.find_entity(id)->state_flags};
    return o;
  };
  person(OrdinaryType9Wander, 1, 0);
  person(OrdinaryType9GoToJob, 2, 5);
  person(OrdinaryType9AttractAttention, 3, 10);
  person(OrdinaryType9Wander, 4, 10).published->words = {0, 0};  // not admitted: its copy is not looked at
  person(OrdinaryType9AttractAttention, 5, 1).owner.delivered_contact_wrapper = true;  // wrapped: no publication
  owners.owners.back().published->words = {0, 0};
  refresh();
  for (std::uint32_t id = 1; id <= 5; ++id) EXPECT_TRUE(classified(id)) << id;
  const RetailStateWord now{0x6000800, 0x6000800};
  ASSERT_EQ(owners.republished.size(), 2u);
  EXPECT_EQ(owners.republished[0], (std::pair<std::size_t, RetailStateWord>{0, now}));
  EXPECT_EQ(owners.republished[1], (std::pair<std::size_t, RetailStateWord>{2, now}));
  EXPECT_EQ(owners.owners[0].published->words, now);
  EXPECT_EQ(owners.owners[2].published->words, now);
}

TEST_F(Refresh, APublicationThatDisagreesStopsTheProgram) {
  add(1);
  OwnerDouble& o = own(OrdinaryType9GoToJob, 1);
  o.lease = lease_of(1);
  o.published = Type9PublishedViewWords{0, {0x800, 0xFFFFFFFF}};  // not the actor's words
  try {
    refresh();
    FAIL() << "no stop";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "presented view detail preserves the admitted Type-9 publication");
  }

  // A copy that agrees but whose republication does not authenticate.
  store.find_entity(1)->state_flags = TAKES_PART;
  o.published->words = TAKES_PART;
  o.authenticates = false;
  EXPECT_THROW(refresh(), qel_core::FatalStop);
}

TEST_F(Refresh, DuplicateIdsFollowTheFirstMatch) {
  // Ids out of order, one of them twice: the lookups go by the first entity
  // with an id, as the store's scan does.
  add(5);
  add(3);
  add(5).position = from_camera(0, 0, 20000);  // never looked at
  add(1).live = 0;
  own(Type17CommonDying, 1);
  refresh();
  EXPECT_EQ(store.entities()[0].state_flags.value & BOTH, BOTH);
  EXPECT_EQ(store.entities()[1].state_flags.value & BOTH, BOTH);
  EXPECT_EQ(store.entities()[2].state_flags, TAKES_PART);
  EXPECT_EQ(store.entities()[3].state_flags, TAKES_PART);

  // An owner's claim on an id keeps every entity with that id out of the free pass.
  for (Entity& e : store.entities()) e.state_flags = TAKES_PART;
  own(NativeType38Family, 5).owner.parked_contact_prefix = true;
  refresh();
  EXPECT_EQ(store.entities()[0].state_flags, TAKES_PART);
  EXPECT_EQ(store.entities()[1].state_flags.value & BOTH, BOTH);
  EXPECT_EQ(store.entities()[2].state_flags, TAKES_PART);
}

TEST(FreeCamera, ViewBox) {
  struct Case {
    const char* what;
    std::array<float, 2> direction;
    std::array<float, 2> position;
    bool contained;
  };
  // Camera at (100, 100), view 10 wide and 20 deep.
  const Case cases[] = {
      {"straight ahead (north is -z)", {0.0f, -1.0f}, {100.0f, 85.0f}, true},
      {"at the far edge", {0.0f, -1.0f}, {100.0f, 80.0f}, true},
      {"past it", {0.0f, -1.0f}, {100.0f, 79.9f}, false},
      {"at the side edge", {0.0f, -1.0f}, {105.0f, 90.0f}, true},
      {"past the side", {0.0f, -1.0f}, {105.1f, 90.0f}, false},
      {"far behind: no limit that way", {0.0f, -1.0f}, {100.0f, 400.0f}, true},
      {"direction length does not matter", {0.0f, -7.0f}, {104.0f, 81.0f}, true},
      {"looking east", {3.0f, 0.0f}, {119.0f, 96.0f}, true},
      {"looking east, too far", {3.0f, 0.0f}, {121.0f, 100.0f}, false},
      {"no direction: looks north", {0.0f, 1e-6f}, {100.0f, 85.0f}, true},
      {"no direction, south", {0.0f, 1e-6f}, {100.0f, 121.0f}, true},
      {"no direction, too far north", {0.0f, 1e-6f}, {100.0f, 79.0f}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_objects::free_camera_entity_view_contains_position(100.0f, 100.0f, c.direction[0], c.direction[1],
                                                                        10, 20, c.position[0], c.position[1]),
              c.contained)
        << c.what;
  }
}

}  // namespace
}  // namespace qel_game::entity_view_detail::entity_view_detail_test
