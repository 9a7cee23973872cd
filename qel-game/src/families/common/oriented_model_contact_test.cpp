#include "qel_game/families/common/oriented_model_contact.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string_view>
#include <vector>

#include "testkit/cache_models.hpp"
#include "testkit/active_pair_world.hpp"

namespace qel_game::oriented_model_contact::oriented_model_contact_test {

TEST(OrientedModelContact, OrientationAtZeroAngles) {
  // Level, then a quarter turn of pitch alone and of roll alone.
  struct Case {
    std::uint16_t pitch;
    std::uint16_t roll;
    PairOrientation expected;
  };
  const Case cases[] = {
      {0, 0, {{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}}},
      {0x4000, 0, {{{0, 1, 0}, {0, 0, -1}, {-1, 0, 0}}}},
      {0, 0x4000, {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}}},
  };
  for (const Case& k : cases) {
    const PairOrientation m = pair_orientation_from_angles(0.0f, k.pitch, k.roll);
    for (std::size_t r = 0; r < 3; ++r)
      for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(m[r][c], k.expected[r][c], 1e-6f) << k.pitch << " " << k.roll << " " << r << c;
  }
  entity::Entity e;
  e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
  e.physical_body_matrix = 1;  // not yet published
  EXPECT_FALSE(entity_pair_to_world(e));
}

TEST(OrientedModelContact, BodyFromEntity) {
  testkit::ActivePairWorld w;
  entity::Entity& e = w.admitted_actor(7, 65000);
  e.velocity = {-1.0f, 0.0f, 0.0f};
  e.state_flags = {1u << 13 | 1u << 15, 0xFFFFFFFFu};  // infected: slot 2
  e.model_slots[2] = testkit::ActivePairWorld::CRAFT_MODEL;
  const ActivePairBody body = active_pair_body_from_entity(e, w.cache);
  EXPECT_EQ(body.model, (active_pair::ActivePairModel{.resolved = true, .active_slot = 2, .global_id = 41, .radius_raw = 256}));
  EXPECT_EQ(static_cast<std::uint16_t>(body.position_raw[0]), 65000);
  EXPECT_EQ(body.velocity_raw[0], -256);
  EXPECT_EQ(body.mass_raw, 100);
  e.model_slots[2] = 9999;
  EXPECT_FALSE(active_pair_body_from_entity(e, w.cache).model.resolved);
  e.state_flags.known_mask &= ~(1u << 13);  // slot unknown: slot 0
  EXPECT_EQ(active_pair_body_from_entity(e, w.cache).model.active_slot, 0u);
}

TEST(OrientedModelContact, ClassificationAcrossTheWrap) {
  testkit::ActivePairWorld w;
  // 200 units apart in raw terms, 56 units across the wrap: far apart.
  w.craft(static_cast<std::uint16_t>(28 * 256), 0);
  entity::Entity& b = w.admitted_actor(7, static_cast<std::uint16_t>(228 * 256));
  // Adding the actor may move the store's entities: the craft is found afterwards.
  entity::Entity& a = *w.store.find_entity(testkit::ActivePairWorld::CRAFT);
  const ActivePairBody prepared = active_pair_body_from_entity(a, w.cache);
  EXPECT_EQ(*classify_oriented_active_pair_contact({a, b, prepared, 40}, w.cache), std::nullopt);
  // Across the wrap by 1.5 units, radii 1 unit each: they touch.
  b.position.set(0, 256.0f - 0.5f);
  a.position.set(0, 1.0f);
  const auto contact = classify_oriented_active_pair_contact({a, b, active_pair_body_from_entity(a, w.cache), 40}, w.cache);
  ASSERT_TRUE(contact) << contact.error().debug();
  ASSERT_TRUE(*contact);
  EXPECT_GT((*contact)->penetration_raw, 0);
  EXPECT_GT((*contact)->normal_q12[0], 0);  // pushes A, the craft, along +x
  // An ineligible subject gives no contact, not an error.
  ActivePairBody ineligible = active_pair_body_from_entity(a, w.cache);
  ineligible.state.value &= ~active_pair::pair_bit::CHECKED_DAMAGE;
  EXPECT_EQ(*classify_oriented_active_pair_contact({a, b, ineligible, 40}, w.cache), std::nullopt);
}

// The classification as the pair pass reads it over whole bodies: the
// subject's with the prepared model, state word value and scan gate, the
// candidate's as the entity stands, each admitted, screened and taken
// through the narrow phase with its orientation and model variables.
std::expected<std::optional<ActivePairContact>, ActivePairError> classified_over_whole_bodies(
    const entity::Entity& a, const entity::Entity& b, const ActivePairBody& prepared,
    const resource_cache::ResourceCache& cache) {
  ActivePairBody subject = active_pair_body_from_entity(a, cache);
  subject.model = prepared.model;
  subject.state.value = prepared.state.value;
  subject.runtime.subject_scan_gate = prepared.runtime.subject_scan_gate;
  const ActivePairBody candidate = active_pair_body_from_entity(b, cache);
  const auto admitted = active_pair::admit_active_pair_subject(subject);
  if (!admitted) return std::unexpected(admitted.error());
  if (*admitted) return std::nullopt;
  const auto screened = active_pair::screen_active_pair_candidate(subject, candidate);
  if (!screened) return std::unexpected(screened.error());
  if (*screened) return std::nullopt;
  const auto narrow =
      oriented_model_pair_narrow_phase(cache, {subject, entity_pair_to_world(a), a.presentation_anim_vars(40)},
                                       {candidate, entity_pair_to_world(b), b.presentation_anim_vars(40)});
  switch (narrow.kind) {
    case active_pair::NarrowPhaseResult::Kind::NoContact: return std::nullopt;
    case active_pair::NarrowPhaseResult::Kind::Contact: return narrow.contact;
    case active_pair::NarrowPhaseResult::Kind::MissingRuntimeState:
      return std::unexpected(ActivePairError::missing(candidate.id, narrow.field));
    case active_pair::NarrowPhaseResult::Kind::WalkFailure:
      return std::unexpected(ActivePairError{.kind = ActivePairError::Kind::NarrowPhase,
                                             .entity_id = subject.id,
                                             .other_id = candidate.id,
                                             .source = narrow.walk});
  }
  return std::nullopt;
}

// The classification reads of each body only what its admission, screen and
// narrow phase read, and so answers as the pass over whole bodies does, a
// body's health, damage and motion whatever they are.
TEST(OrientedModelContact, TheClassificationAnswersAsThePassOverWholeBodies) {
  using RV32 = entity_collision_state::RetailRuntimeValue<std::uint32_t>;
  using Relation = entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>;
  struct Case {
    std::string_view name;
    void (*change)(entity::Entity& a, entity::Entity& b, ActivePairBody& prepared);
  };
  const Case cases[] = {
      {"touching", [](entity::Entity&, entity::Entity&, ActivePairBody&) {}},
      {"out of reach", [](entity::Entity&, entity::Entity& b, ActivePairBody&) {
         b.set_position_raw(std::uint64_t{4000} | std::uint64_t{320} << 16 | std::uint64_t{5000} << 32);
       }},
      {"the candidate recently related",
       [](entity::Entity&, entity::Entity& b, ActivePairBody&) {
         b.attached_entity_handle = Relation::known(7);
         b.attachment_age_micros = RV32::known(0);
       }},
      {"the subject recently related",
       [](entity::Entity& a, entity::Entity&, ActivePairBody&) {
         a.attached_entity_handle = Relation::known(8);
         a.attachment_age_micros = RV32::known(0);
       }},
      {"a relation not known", [](entity::Entity&, entity::Entity& b, ActivePairBody&) { b.attached_entity_handle = {}; }},
      {"the candidate ineligible",
       [](entity::Entity&, entity::Entity& b, ActivePairBody&) { b.state_flags.value &= ~active_pair::pair_bit::CHECKED_DAMAGE; }},
      {"the candidate's eligibility not known",
       [](entity::Entity&, entity::Entity& b, ActivePairBody&) { b.state_flags.known_mask = 0; }},
      {"the candidate dying on a model not held",
       [](entity::Entity&, entity::Entity& b, ActivePairBody&) {
         b.state_flags.value |= active_pair::pair_bit::DYING;
         b.model_slots[1] = 9999;
       }},
      {"the candidate dying on a small model",
       [](entity::Entity&, entity::Entity& b, ActivePairBody&) {
         b.state_flags.value |= active_pair::pair_bit::DYING;
         b.model_slots[1] = 3;
       }},
      {"the subject's scan gated",
       [](entity::Entity&, entity::Entity&, ActivePairBody& prepared) { prepared.runtime.subject_scan_gate = RV32::known(1); }},
      {"health, damage and motion unknown",
       [](entity::Entity& a, entity::Entity& b, ActivePairBody&) {
         for (entity::Entity* e : {&a, &b}) {
           e->health_state = {};
           e->shield_state = {};
           e->damage_profile.reset();
           e->mass = 0;
         }
         b.set_motion_raw(b.position_raw(), 0x7FFF);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::ActivePairWorld w;
    w.sphere_model(3, 20);
    w.admitted_actor(7, 1000);
    w.admitted_actor(8, 1300);
    entity::Entity& a = *w.store.find_entity(7);
    entity::Entity& b = *w.store.find_entity(8);
    ActivePairBody prepared = active_pair_body_from_entity(a, w.cache);
    c.change(a, b, prepared);
    const auto classified = classify_oriented_active_pair_contact({a, b, prepared, 40}, w.cache);
    EXPECT_EQ(classified, classified_over_whole_bodies(a, b, prepared, w.cache));
    // A subject prepared as far as a classification reads it is classified the same.
    ActivePairBody screen = active_pair_screen_body(a, w.cache);
    screen.runtime.subject_scan_gate = prepared.runtime.subject_scan_gate;
    EXPECT_EQ(classify_oriented_active_pair_contact({a, b, screen, 40}, w.cache), classified);
    // The subject's body holds what the whole body holds of it, but for what
    // the classification never reads.
    ActivePairBody whole = active_pair_body_from_entity(a, w.cache);
    whole.model = prepared.model;
    whole.state.value = prepared.state.value;
    const ActivePairBody subject = pair_subject_body(a, prepared);
    EXPECT_EQ(subject.state, whole.state);
    EXPECT_EQ(subject.model, whole.model);
    EXPECT_EQ(subject.position_raw, whole.position_raw);
    EXPECT_EQ(subject.runtime.recent_relation, whole.runtime.recent_relation);
    EXPECT_EQ(subject.runtime.relation_age_micros, whole.runtime.relation_age_micros);
    EXPECT_EQ(subject.runtime.subject_scan_gate, prepared.runtime.subject_scan_gate);
  }
  // The cases reach each of the classification's answers.
  testkit::ActivePairWorld w;
  w.admitted_actor(7, 1000);
  w.admitted_actor(8, 1300);
  const entity::Entity& a = *w.store.find_entity(7);
  const auto touch = classify_oriented_active_pair_contact(
      {a, *w.store.find_entity(8), active_pair_body_from_entity(a, w.cache), 40}, w.cache);
  ASSERT_TRUE(touch && *touch);
}

// A pair asked again after one of its inputs changed, in the same frame or
// the next, answers as a pair asked for the first time: an answer kept for
// the pair as it stood before is not taken for it.
TEST(OrientedModelContact, APairAskedAgainAnswersAsItStandsNow) {
  // Models 5 and 6: a sphere of 100 standing 200 ahead of the body; model 3
  // a sphere of 20 at its middle.
  const auto ahead = [] {
    return testkit::collision_model(testkit::CollisionProgramWriter().sphere(100, testkit::slot_id(0)).end().bytes(),
                                    {testkit::slots::point(0, 0, 200)}, 300);
  };
  const auto place_model = [](testkit::ActivePairWorld& w, std::uint16_t model, qel_formats::models::ModelEntry entry) {
    testkit::replace_cache_models(w.cache, {{model, std::move(entry)}});
  };
  struct Case {
    std::string_view name;
    void (*change)(testkit::ActivePairWorld& w, entity::Entity& a, entity::Entity& b);
  };
  const Case cases[] = {
      {"B out of reach", [](testkit::ActivePairWorld&, entity::Entity&, entity::Entity& b) {
         b.set_position_raw(std::uint64_t{1800} | std::uint64_t{320} << 16 | std::uint64_t{5000} << 32);
       }},
      {"B one raw unit nearer", [](testkit::ActivePairWorld&, entity::Entity&, entity::Entity& b) {
         b.set_position_raw(std::uint64_t{1299} | std::uint64_t{320} << 16 | std::uint64_t{5000} << 32);
       }},
      {"A turned about",
       [](testkit::ActivePairWorld&, entity::Entity& a, entity::Entity&) { a.heading = std::numbers::pi_v<float>; }},
      {"B turned about", [](testkit::ActivePairWorld&, entity::Entity&, entity::Entity& b) { b.heading = 0.0f; }},
      {"A pitched a quarter turn",
       [](testkit::ActivePairWorld&, entity::Entity& a, entity::Entity&) { a.attitude = 0x4000; }},
      {"B following a stored basis turned about, its angles kept",
       [](testkit::ActivePairWorld&, entity::Entity&, entity::Entity& b) {
         const PairOrientation away = pair_orientation_from_angles(0.0f, 0, 0);
         hover::HoverBasis basis;
         const std::array<hover::Q31Axis*, 3> rows{&basis.lateral, &basis.up, &basis.forward};
         for (std::size_t r = 0; r < 3; ++r)
           for (std::size_t c = 0; c < 3; ++c)
             (*rows[r])[c] = static_cast<std::int32_t>(std::lround(static_cast<double>(away[r][c]) * 2147483647.0));
         b.body_basis = basis;
         b.pair_callbacks.marker_word = 1;
       }},
      {"A on another model", [](testkit::ActivePairWorld&, entity::Entity& a, entity::Entity&) { a.model_slots.fill(3); }},
      {"B on another model", [](testkit::ActivePairWorld&, entity::Entity&, entity::Entity& b) { b.model_slots.fill(3); }},
      {"B's model number answered by a newer layer",
       [](testkit::ActivePairWorld& w, entity::Entity&, entity::Entity&) {
         level::LevelState newer = w.cache.newest_with_id(2)->level;
         newer.models->entries[6] = newer.models->entries[3];
         w.cache.add_auxiliary(std::move(newer), std::nullopt);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::ActivePairWorld w;
    w.sphere_model(3, 20);
    place_model(w, 5, ahead());
    place_model(w, 6, ahead());
    w.admitted_actor(7, 1000);
    w.admitted_actor(8, 1300);
    entity::Entity& a = *w.store.find_entity(7);
    entity::Entity& b = *w.store.find_entity(8);
    // A's sphere stands at 1200, B's at 1100, turned towards A.
    a.model_slots.fill(5);
    b.model_slots.fill(6);
    a.heading = 0.0f;
    b.heading = std::numbers::pi_v<float>;
    const auto before = classify_oriented_active_pair_contact({a, b, active_pair_body_from_entity(a, w.cache), 40}, w.cache);
    ASSERT_TRUE(before && *before);
    EXPECT_EQ(classify_oriented_active_pair_contact({a, b, active_pair_body_from_entity(a, w.cache), 41}, w.cache),
              before);
    c.change(w, a, b);
    for (const std::uint16_t frame : {41, 41, 42}) {
      const ActivePairBody prepared = active_pair_body_from_entity(a, w.cache);
      const auto now = classify_oriented_active_pair_contact({a, b, prepared, frame}, w.cache);
      EXPECT_EQ(now, classified_over_whole_bodies(a, b, prepared, w.cache)) << frame;
      EXPECT_NE(now, before) << frame;
    }
  }
}

// Admitted actors 20, 21, … wearing `model`, at raw `places`; looked up once
// all are in the store, which moves them as it grows.
std::vector<const entity::Entity*> admitted_actors_of_model(testkit::ActivePairWorld& w, std::uint16_t model,
                                                            const std::vector<std::array<std::uint16_t, 3>>& places) {
  std::uint32_t id = 20;
  for (const auto& p : places) {
    entity::Entity& e = w.admitted_actor(id++, p[0]);
    e.model_slots.fill(model);
    e.set_position_raw(std::uint64_t{p[0]} | std::uint64_t{p[1]} << 16 | std::uint64_t{p[2]} << 32);
  }
  std::vector<const entity::Entity*> found;
  for (std::uint32_t k = 20; k < id; ++k) found.push_back(w.store.find_entity(k));
  return found;
}

// A body met by several pairs in one frame, and again in the frames after,
// answers each of them as a body met for the first time: what one pair's
// walks worked out of it serves the next pair only while the body stands
// turned as it was.
TEST(OrientedModelContact, ABodyMetByManyPairsInAFrame) {
  // Model 6: a box of six planes through its corners, 120 wide; model 5 a
  // sphere of 30 at its middle.
  const qel_formats::models::ModelEntry box = testkit::plane_box_model(60, 110);
  testkit::ActivePairWorld w;
  w.sphere_model(5, 30);
  testkit::replace_cache_models(w.cache, {{6, box}});
  w.admitted_actor(8, 1300).model_slots.fill(6);
  // Subjects all round B: inside, touching a face, beside an edge, apart.
  const std::vector<const entity::Entity*> subjects = admitted_actors_of_model(
      w, 5, {{{1300, 320, 5000}, {1210, 320, 5000}, {1300, 410, 5000}, {1370, 320, 5070}, {1300, 320, 4890},
              {1390, 390, 5000}}});
  entity::Entity& b = *w.store.find_entity(8);
  std::size_t touching = 0;
  std::size_t apart = 0;
  struct Turn {
    float heading;
    std::uint16_t frame;
  };
  for (const Turn turn : {Turn{0.0f, 60}, Turn{0.7f, 60}, Turn{0.0f, 60}, Turn{0.0f, 61}, Turn{0.7f, 61},
                          Turn{0.7f, 62}, Turn{0.0f, 63}, Turn{0.0f, 64}}) {
    SCOPED_TRACE(testing::Message() << turn.heading << " in frame " << turn.frame);
    b.heading = turn.heading;
    for (const entity::Entity* a : subjects) {
      const ActivePairBody prepared = active_pair_body_from_entity(*a, w.cache);
      const auto now = classify_oriented_active_pair_contact({*a, b, prepared, turn.frame}, w.cache);
      ASSERT_EQ(now, classified_over_whole_bodies(*a, b, prepared, w.cache)) << a->id;
      (now && *now ? touching : apart) += 1;
    }
  }
  EXPECT_GT(touching, 0u);
  EXPECT_GT(apart, 0u);
}

// A subject met by one candidate after another turns its model's slots once
// for them: they serve the next pair only while the subject is the same
// model turned as it was, in this frame or a later one, and the cache's
// models are the same.
TEST(OrientedModelContact, ASubjectMeetingManyCandidates) {
  // Model 6: a sphere of 60 standing 150 ahead of its body, beside a sphere
  // of 20 at its middle; model 5 a sphere of 30 at its middle.
  const auto ahead = [](std::int16_t reach) {
    return testkit::collision_model(testkit::CollisionProgramWriter()
                                        .sphere(60, testkit::slot_id(0))
                                        .sphere(20, testkit::slot_id(1))
                                        .end()
                                        .bytes(),
                                    {testkit::slots::point(0, 0, reach), testkit::slots::point(0, 0, 0)}, 300);
  };
  testkit::ActivePairWorld w;
  w.sphere_model(5, 30);
  testkit::replace_cache_models(w.cache, {{6, ahead(150)}});
  w.admitted_actor(8, 1300).model_slots.fill(6);
  // Candidates all round the subject: ahead of it either way, beside it, apart.
  const std::vector<const entity::Entity*> candidates = admitted_actors_of_model(
      w, 5, {{{1300, 320, 5150}, {1300, 320, 4850}, {1450, 320, 5000}, {1150, 320, 5000}, {1340, 320, 5000},
              {1300, 320, 5400}}});
  entity::Entity& a = *w.store.find_entity(8);
  std::size_t touching = 0;
  std::size_t apart = 0;
  std::int16_t reach = 150;
  struct Step {
    float heading;
    std::uint16_t frame;
    std::int16_t reach;  // of model 6's first sphere
  };
  for (const Step step : {Step{0.0f, 60, 150}, Step{1.5707964f, 60, 150}, Step{3.1415927f, 60, 150},
                          Step{0.0f, 60, 150}, Step{3.1415927f, 61, 150}, Step{3.1415927f, 61, -150},
                          Step{0.0f, 62, -150}, Step{0.0f, 62, 150}}) {
    SCOPED_TRACE(testing::Message() << step.heading << " in frame " << step.frame << " reaching " << step.reach);
    if (step.reach != reach) {
      reach = step.reach;
      testkit::replace_cache_models(w.cache, {{6, ahead(reach)}});
    }
    a.heading = step.heading;
    for (const entity::Entity* b : candidates) {
      const ActivePairBody prepared = active_pair_body_from_entity(a, w.cache);
      const auto now = classify_oriented_active_pair_contact({a, *b, prepared, step.frame}, w.cache);
      ASSERT_EQ(now, classified_over_whole_bodies(a, *b, prepared, w.cache)) << b->id;
      (now && *now ? touching : apart) += 1;
    }
  }
  EXPECT_GT(touching, 0u);
  EXPECT_GT(apart, 0u);
}

TEST(OrientedModelContact, PlayerAdapter) {
  testkit::ActivePairWorld w;
  entity::Entity& settled = w.admitted_actor(7, 1000);
  EXPECT_TRUE(player_adapter_admits(settled));
  EXPECT_EQ(player_adapter_visits(w.store, settled), &settled);
  entity::Entity unsettled = settled;
  unsettled.pair_callbacks.tagged_words = {};
  EXPECT_FALSE(player_adapter_admits(unsettled));
  settled.carrier_id = 3;  // carried as cargo
  EXPECT_EQ(player_adapter_visits(w.store, settled), nullptr);
}

}  // namespace qel_game::oriented_model_contact::oriented_model_contact_test
