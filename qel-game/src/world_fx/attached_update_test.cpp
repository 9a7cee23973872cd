/*
 * Tests attached blobs at three levels. The first calls the owner query on a hand-filled entity
 * store, the second applies hand-made follow states to a single particle, and the rest run whole
 * traversal passes in BlobWorld. In those passes the owner is no real entity: its answers come
 * from follow_states and, where needed, from entity_script, and the requests the pass made are
 * read back afterwards. Tests that depend on a random draw first set the generator's state so that
 * the next draw is known.
 */
#include "qel_game/world_fx/attached_update.hpp"

#include <gtest/gtest.h>

#include <bit>

#include "qel_game/hits/playing_particle_host.hpp"
#include "testkit/std_capture.hpp"
#include "testkit/traversal_world.hpp"

namespace qel_game::world_fx::attached_update_test {
namespace {

namespace host = playing_particle_host;
using testkit::TraversalWorld;

// In hex 0x2A, which is how it shows up in the low half of the expected lease handle.
constexpr std::uint32_t OWNER = 42;
// The largest Q31 value, just under 1, which is why offsets carried through a basis come out one
// raw unit short.
constexpr std::int32_t Q31_ONE = 0x7fffffff;

// --- the owner's side ------------------------------------------------------------------

entity::Entity owner_entity(std::uint32_t value, std::uint32_t known) {
  // The values are chosen so that packing mistakes show. The type does not fit in a byte, the
  // position and velocity have exact raw forms, and the mass starts above 0 so that a replaced sum
  // differs from an added one.
  entity::Entity e;
  e.id = OWNER;
  e.entity_type = 0x113;
  e.position = {10.5f, 2.0f, 20.25f};
  e.velocity = {1.0f, -0.5f, 0.0f};
  e.state_flags = {value, known};
  e.attached_particles = {.attached_mass = 100, .owner_word = 0xABCD, .damage_flags = 0x1'00000000};
  return e;
}

TEST(AttachedOwnerUpdate, ReadsHowTheBlobFollowsItsOwner) {
  entity::EntityManager store;
  store.lease_high_word = 0x55;
  // Bits 25 and 15 are set in both the value and the known word, so follow, the basis flag and the
  // admission all read as 1 or set.
  store.append_live_entity(owner_entity(0x2008000, 0x2008000));
  const AttachedFollowState state = begin_attached_particle_owner_update(store, OWNER, 40);
  EXPECT_EQ(state.tag, AttachedFollowState::FOLLOW);
  EXPECT_EQ(state.owner_handle, 0x55'0000002Aull);
  EXPECT_EQ(state.owner_id, OWNER);
  EXPECT_EQ(state.follow, 1u);
  EXPECT_EQ(state.basis_flags, AttachedFollowState::BASIS_FLAG);
  EXPECT_EQ(state.basis_kind, 2u) << "no body basis";
  EXPECT_EQ(state.admission, 1);
  EXPECT_EQ(state.owner_word, 0xABCDu);
  EXPECT_EQ(state.owner_type, 0x13);
  EXPECT_EQ(state.damage_flags, 0x1'00000000u);
  // In raw units of 1/256, y is 2 × 256 = 0x0200 in the high half and x is 10.5 × 256 = 0x0A80 in
  // the low half.
  EXPECT_EQ(state.position_xy, 0x0200'0A80u);
  EXPECT_EQ(state.position_z, 20 * 256 + 64);
  // The vertical speed of -0.5 is -128 raw, 0xFF80 as 16 bits, and the x speed of 1 is 0x0100.
  EXPECT_EQ(state.velocity_xy, 0xFF80'0100u);
  // The blob's share of the owner's mass: (256 - 40) / 4.
  EXPECT_EQ(store.find_entity(OWNER)->attached_particles.attached_mass, 154u);

  struct Case {
    const char* what;
    std::uint32_t value, known;
    bool basis;
    std::uint8_t update_flag;
    AttachedFollowState expected;
  };
  // The first row sets the admission bit in the value word but leaves it unknown, so 2 must win
  // over 1. The second knows the bit and finds it clear, which gives 0. The third knows only bit
  // 25, so the blob follows while the admission stays unknown.
  const Case cases[] = {
      {"admission unknown", 0x8000, 0, false, 0, {.follow = 0, .basis_flags = 0, .admission = 2}},
      {"admission known clear", 0, 0x8000, false, 0, {.admission = 0}},
      {"with a body basis", 0x2000000, 0x2000000, true, 0, {.follow = 1, .basis_kind = 0, .admission = 2}},
  };
  for (const Case& c : cases) {
    entity::EntityManager s;
    entity::Entity e = owner_entity(c.value, c.known);
    // With an identity basis the first stored value is the x part of the lateral vector.
    if (c.basis) e.body_basis = hover::HoverBasis{{Q31_ONE, 0, 0}, {0, Q31_ONE, 0}, {0, 0, Q31_ONE}};
    s.append_live_entity(e);
    const AttachedFollowState got = begin_attached_particle_owner_update(s, OWNER, 0);
    EXPECT_EQ(got.follow, c.expected.follow) << c.what;
    EXPECT_EQ(got.admission, c.expected.admission) << c.what;
    EXPECT_EQ(got.basis_kind, c.basis ? 0u : 2u) << c.what;
    if (c.basis) {
      EXPECT_EQ(got.basis[0], Q31_ONE) << c.what;
    }
  }

  // A gone owner, and one whose mass is unavailable this frame.
  entity::EntityManager empty;
  EXPECT_EQ(begin_attached_particle_owner_update(empty, OWNER, 0).tag, AttachedFollowState::OWNER_GONE);
  entity::EntityManager busy;
  entity::Entity e = owner_entity(0, 0);
  e.attached_particles.update_flag = 1;
  busy.append_live_entity(e);
  const AttachedFollowState blocked = begin_attached_particle_owner_update(busy, OWNER, 0);
  EXPECT_EQ(blocked.tag, AttachedFollowState::BLOCKED);
  // Takes the reason through the same number the blocked state carries, so the writing and the
  // reading side must agree on the tags.
  EXPECT_EQ(AttachedParticleUpdateBlock::from_tag(blocked.owner_handle).kind,
            AttachedParticleUpdateBlock::Kind::MassUnavailable);
  EXPECT_EQ(busy.find_entity(OWNER)->attached_particles.attached_mass, 100u) << "a blocked owner is not charged";
}

// Each case starts the blob at a position that no carried result equals, so a position still at
// `start` proves that the follow did nothing. The states differ in tag, basis flag and basis kind,
// the three values that select a branch.
TEST(AttachedOwnerFollow, CarriesTheBlobWithItsOwner) {
  // The owner at raw (0x1000, 0x0200, 0x2000); the blob 256 raw units along
  // x and 128 along y of the owner's own axes.
  const auto follow_state = [](std::uint32_t tag, std::uint32_t basis_flags, std::uint32_t kind,
                               std::array<std::int32_t, 9> basis = {}) {
    AttachedFollowState s{.tag = tag, .basis_flags = basis_flags, .basis_kind = kind, .basis = basis};
    s.position_xy = 0x0200'1000;
    s.position_z = 0x2000;
    return s;
  };
  // The owner turned a quarter: its x axis points along world z, its y axis stays up.
  const std::array<std::int32_t, 9> quarter{0, 0, Q31_ONE, 0, Q31_ONE, 0, -Q31_ONE, 0, 0};
  const auto bits = [](float v) { return std::bit_cast<std::int32_t>(v); };
  // Read as rows of float bits, a plain scaling by 2. The offset of 1 unit in x and half a unit in
  // y becomes 2 and 1, which takes the owner's (16, 2, 32) to (18, 3, 32).
  const std::array<std::int32_t, 9> doubled{bits(2), 0, 0, 0, bits(2), 0, 0, 0, bits(2)};
  const WorldPoint start{1, 1, 1};
  struct Case {
    const char* what;
    AttachedFollowState state;
    WorldPoint position;
    std::uint8_t retired;
  };
  const Case cases[] = {
      {"carried without the basis", follow_state(1, 0, 0), {16, 2, 32}, 0},
      {"through a fixed-point basis",
       follow_state(1, AttachedFollowState::BASIS_FLAG, 0, quarter),
       {16, 2.5f - 1 / 256.0f, 32 + 255 / 256.0f},
       0},
      {"through a float basis", follow_state(1, AttachedFollowState::BASIS_FLAG, 1, doubled), {18, 3, 32}, 0},
      {"no basis at all", follow_state(1, AttachedFollowState::BASIS_FLAG, 2), start, 0},
      {"the owner is gone", follow_state(2, 0, 0), start, 1},
      {"tag 3", follow_state(3, 0, 0), start, 0},
      {"an even tag", follow_state(6, 0, 0), start, 0},
  };
  for (const Case& c : cases) {
    WorldParticle p;
    // The attachment must be set, since a particle attached to nothing is passed over before the
    // state is looked at.
    p.owner = {1, OWNER, 1, OWNER};
    p.position = start;
    p.spawn_word = 0x0080'0100;  // x 256, y 128
    p.spawn_half = 0;
    apply_attached_owner_follow(p, c.state);
    // Exact comparison works because the expected coordinates are multiples of 1/256, which a
    // float of this size holds without rounding.
    EXPECT_EQ(p.position, c.position) << c.what;
    EXPECT_EQ(p.state_a, c.retired) << c.what;
  }
  WorldParticle loose;
  loose.position = start;
  apply_attached_owner_follow(loose, follow_state(2, 0, 0));
  EXPECT_EQ(loose.state_a, 0) << "a particle attached to nothing is left alone";
}

// --- the update in the pass -------------------------------------------------------------

struct BlobWorld : TraversalWorld {
  explicit BlobWorld(std::int8_t ground = 10, std::int16_t sea_raw = 0) : TraversalWorld(ground, sea_raw) {
    // The tests count on the first pass measuring its ticks from 0: a pass at tick 3 ages a blob
    // from 0.5 to 3.5.
    fx.traversal_clock = {1, 0};
  }
  // A blob of class 83 stuck to OWNER at `position`, of whole age `age`.
  SlotIndex blob(const WorldPoint& position = {30, 5, 30}, float age = 0.5f) {
    const SlotIndex slot = add(83, position);
    WorldParticle& p = particle(slot);
    p.owner = {1, OWNER, 1, OWNER};
    p.age = age;
    return slot;
  }
  // `follow` stays 0, so the blob keeps its place and a test sees only damage and drips. The
  // velocity matters for the drips alone, and the damage flags and admission choose the damage
  // path.
  static AttachedFollowState following(std::uint8_t admission, std::uint64_t damage_flags = 0) {
    return {.tag = AttachedFollowState::FOLLOW,
            .owner_handle = OWNER,
            .owner_id = OWNER,
            .damage_flags = damage_flags,
            .velocity_xy = 0xFF00'0064,  // vx 100, vy -256
            .velocity_z = -50,
            .admission = admission};
  }
  // entity_requests mixes the kinds of question the pass asked its host; this keeps the damage
  // requests, in the order they were made.
  std::vector<AttachedParticleDamageRequest> damage_requests() const {
    std::vector<AttachedParticleDamageRequest> out;
    for (const auto& r : entity_requests) {
      if (const auto* d = std::get_if<AttachedParticleDamageRequest>(&r)) out.push_back(*d);
    }
    return out;
  }
};

// One pass of 3 ticks asks for 3/255 of the class's damage. The age byte is 3 by then, so the mass
// share is 253 / 4, rounded down to 63.
TEST(AttachedUpdate, DamagesTheOwnerForTheTimeThatPassed) {
  BlobWorld w;
  const SlotIndex slot = w.blob();
  w.follow_states[OWNER] = BlobWorld::following(1);
  const ParticleTraversalReport report = w.pass(20000, 3);
  ASSERT_EQ(w.damage_requests().size(), 1u);
  const AttachedParticleDamageRequest request = w.damage_requests()[0];
  EXPECT_EQ(request.target_handle, OWNER);
  EXPECT_EQ(request.packet_va, 0x4CC0F0u);
  EXPECT_EQ(request.source_entity_type_raw, -5);
  EXPECT_EQ(request.ratio_numerator, 3) << "the ticks since the last pass";
  EXPECT_EQ(request.ratio_denominator, 255) << "the class's life";
  ASSERT_EQ(report.attached_damage_deliveries.size(), 1u);
  EXPECT_EQ(report.attached_damage_deliveries[0].mass, (256 - 3) / 4);
  EXPECT_EQ(report.attached_damage_deliveries[0].age_byte, 3);
  EXPECT_TRUE(report.attached_diagnostics.empty());
  EXPECT_NE(w.fx.pool.live(slot), nullptr);
}

TEST(AttachedUpdate, AWholeLifeDeliveryEndsTheBlob) {
  BlobWorld w;
  const SlotIndex slot = w.blob({30, 5, 30}, 9.5f);
  // The 1 in the high half of the damage flags asks for the rest of the blob's life in one
  // delivery. The age reaches 10.5 in the pass, so 255 - 10 = 245 ticks are left to pay out.
  w.follow_states[OWNER] = BlobWorld::following(1, 0x1'00000000);
  const ParticleTraversalReport report = w.pass(20000, 1);
  ASSERT_EQ(w.damage_requests().size(), 1u);
  EXPECT_EQ(w.damage_requests()[0].ratio_numerator, 255 - 10);
  EXPECT_EQ(w.damage_requests()[0].ratio_denominator, 255);
  EXPECT_EQ(report.attached_damage_deliveries[0].age_byte, 255);
  // The delivery sets the age byte to 255 but does not free the slot; the blob goes when the next
  // pass steps it.
  w.pass(20000, 2);
  EXPECT_EQ(w.fx.pool.live(slot), nullptr) << "expired at its next step";
}

// follow_states has no entry for the owner here, and the pass treats that as an owner that is
// gone. Retirement takes two passes: the first only sets state_a and the second frees the slot.
TEST(AttachedUpdate, AGoneOwnerRetiresTheBlobWithoutABlock) {
  BlobWorld w;
  const SlotIndex slot = w.blob();
  const ParticleTraversalReport report = w.pass(20000, 1);
  EXPECT_TRUE(report.attached_diagnostics.empty());
  ASSERT_NE(w.fx.pool.live(slot), nullptr);
  EXPECT_EQ(w.particle(slot).state_a, 1);
  w.pass(20000, 2);
  EXPECT_EQ(w.fx.pool.live(slot), nullptr);
}

// The blob at height 0.5 lies under the sea at 2. It still delivers its damage in the pass that
// retires it, and the unchanged request count after the second pass shows that a retired blob
// delivers nothing more.
TEST(AttachedUpdate, ASubmergedBlobStillDamagesItsOwnerOnce) {
  BlobWorld w(-10, 512);  // the sea at height 2 over the ground at -1.25
  const SlotIndex slot = w.blob({30, 0.5f, 30});
  w.follow_states[OWNER] = BlobWorld::following(1);
  w.pass(20000, 1);
  EXPECT_EQ(w.damage_requests().size(), 1u);
  EXPECT_EQ(w.particle(slot).state_a, 1);
  w.pass(20000, 2);
  EXPECT_EQ(w.damage_requests().size(), 1u);
  EXPECT_EQ(w.fx.pool.live(slot), nullptr);
}

TEST(AttachedUpdate, BlocksReleaseTheBlobAndAreReported) {
  using Kind = AttachedParticleUpdateBlock::Kind;
  struct Case {
    const char* what;
    AttachedFollowState state;
    std::optional<AttachedDamageResult> damage;
    AttachedParticleUpdateBlock reason;
    bool committed;
  };
  // Asks to be carried through a basis while basis_kind keeps its default of 2, so there is none
  // to use.
  AttachedFollowState basis_missing = BlobWorld::following(1);
  basis_missing.follow = 1;
  basis_missing.basis_flags = AttachedFollowState::BASIS_FLAG;
  // The number 12 in owner_handle is the reason's tag, which the update must turn back into
  // CachedOwnerAllocationRebound.
  AttachedFollowState blocked{.tag = AttachedFollowState::BLOCKED, .owner_handle = 12};
  const AttachedParticleDamageBlock refusal{AttachedParticleDamageBlock::Kind::Fish, 3};
  // `committed` is false only for the handler's own block, which arrives before the update has
  // changed anything. The other four stop later, with part of the update already done.
  const Case cases[] = {
      {"no basis to carry the blob", basis_missing, std::nullopt, {Kind::BodyBasisUnavailable}, true},
      {"the handler's block", blocked, std::nullopt, {Kind::CachedOwnerAllocationRebound}, false},
      {"pre-health buffer", BlobWorld::following(1, 1), std::nullopt, {Kind::PreHealthBufferUnavailable}, true},
      {"admission unknown", BlobWorld::following(2), std::nullopt, {Kind::CheckedDamageAdmissionUnavailable}, true},
      {"damage refused", BlobWorld::following(1), AttachedDamageResult{refusal, 0}, {Kind::Damage, refusal}, true},
  };
  for (const Case& c : cases) {
    BlobWorld w;
    const SlotIndex slot = w.blob();
    w.follow_states[OWNER] = c.state;
    if (c.damage) {
      // Answers only the damage request. Returning nullopt leaves other requests, such as the one
      // for the follow state, to the world's usual answers.
      w.entity_script = [&](const TraversalWorld::EntityRequest& r) -> std::optional<TraversalWorld::EntityAnswer> {
        if (std::holds_alternative<AttachedParticleDamageRequest>(r)) return host::AttachedDamageAnswer{{}, *c.damage};
        return std::nullopt;
      };
    }
    testkit::StdCapture capture;
    const ParticleTraversalReport report = w.pass(20000, 1);
    // Capturing ends before the checks, so that failure messages do not end up in the captured
    // text.
    capture.stop();
    const std::string& log = capture.err();
    ASSERT_EQ(report.attached_diagnostics.size(), 1u) << c.what;
    const AttachedParticleUpdateDiagnostic& d = report.attached_diagnostics[0];
    EXPECT_EQ(d.reason, c.reason) << c.what;
    EXPECT_EQ(d.committed_prefix, c.committed) << c.what;
    EXPECT_EQ(d.physical_slot, slot) << c.what;
    EXPECT_EQ(d.owner_handle, (std::array<std::uint32_t, 2>{1, OWNER})) << c.what;
    EXPECT_EQ(w.fx.pool.live(slot), nullptr) << c.what << ": released in the same pass";
    // Comparing the whole text also proves that the pass wrote nothing else to stderr, and only
    // one line per block.
    EXPECT_EQ(log, "FUN_004425D0 attached particle blocked and retired: " + debug_text(d) + "\n") << c.what;
  }
}

// The admission is 0, so no damage is asked for and the test sees only the carrying and the smoke.
TEST(AttachedUpdate, ABlobCarriedThroughItsOwnersBodyFollowsAndSmokes) {
  BlobWorld w;
  const SlotIndex slot = w.blob();
  w.particle(slot).spawn_word = 0x0000'0100;  // 256 raw units along the owner's x axis
  AttachedFollowState carried = BlobWorld::following(0);
  carried.follow = 1;
  carried.basis_flags = AttachedFollowState::BASIS_FLAG;
  carried.basis_kind = 0;
  carried.basis = {Q31_ONE, 0, 0, 0, Q31_ONE, 0, 0, 0, Q31_ONE};
  carried.position_xy = 0x0800'2000;  // x 32, y 8
  carried.position_z = 0x3000;
  w.follow_states[OWNER] = carried;
  // The smoke's draw must fall below the frame's time: (draw >> 16) × 2 < 20000.
  while (((w.fx.random.state * 214013u + 2531011u) >> 16) * 2 >= 20000) ++w.fx.random.state;
  w.pass(20000, 1);
  // The owner stands at (32, 8, 48). The offset of 256 raw units comes out as 255 through the Q31
  // basis, hence the 255/256 added to x.
  EXPECT_EQ(w.particle(slot).position, (WorldPoint{32 + 255 / 256.0f, 8, 48}));
  const auto smoke =
      std::ranges::find_if(w.fx.pool.particles, [](const auto& p) { return p && p->particle_class == 31; });
  // Must stop the test on failure, because the next check reads through the iterator.
  ASSERT_NE(smoke, w.fx.pool.particles.end()) << "smoke in the air";
  // Holds only if the blob is moved before it smokes; smoke released first would appear at the old
  // place.
  EXPECT_EQ((*smoke)->position, w.particle(slot).position);
}

// The blob's age goes from 14.5 to 16.5 and then to 18.5. Crossing a multiple of 16 only gives the
// chance of a drip, and one random bit decides, so both outcomes are forced in turn.
TEST(AttachedUpdate, DripsOnceEverySixteenTicksOnHalfTheCrossings) {
  // Age bytes 14 → 16 cross a multiple of 16; 16 → 18 does not.
  for (const bool drip_draw : {true, false}) {
    BlobWorld w;
    const SlotIndex slot = w.blob({30, 5, 30}, 14.5f);
    w.follow_states[OWNER] = BlobWorld::following(0);
    // The update's only draw is the drip's: bit 16 decides.
    while ((((w.fx.random.state * 214013u + 2531011u) >> 16) & 1) != (drip_draw ? 1u : 0u)) ++w.fx.random.state;
    w.pass(20000, 2);
    // Returns pointers into the pool, so the list is gathered anew after each pass rather than
    // kept across one.
    const auto drips = [&] {
      std::vector<const WorldParticle*> out;
      for (const auto& p : w.fx.pool.particles) {
        if (p && p->particle_class == 53) out.push_back(&*p);
      }
      return out;
    };
    ASSERT_EQ(drips().size(), drip_draw ? 1u : 0u);
    if (drip_draw) {
      const WorldParticle& d = *drips()[0];
      EXPECT_EQ(d.owner.tag, 1u);
      EXPECT_EQ(d.owner.id, OWNER) << "the blob's own owner";
      // Half the owner's sideways speed, its downward speed whole.
      EXPECT_EQ(particle_raw_velocity(d)[0], 50);
      EXPECT_EQ(particle_raw_velocity(d)[2], -25);
    }
    const std::size_t before = drips().size();
    w.pass(20000, 4);
    // The first drip must still be in the air for the counts to match, so this checks both that
    // none was added and that none has ended.
    EXPECT_EQ(drips().size(), before) << "no crossing from age 16 to 18";
    EXPECT_NE(w.fx.pool.live(slot), nullptr);
  }
}

}  // namespace
}  // namespace qel_game::world_fx::attached_update_test
