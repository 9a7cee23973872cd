#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_production.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "qel_game/families/ordinary_type9/ordinary_type9_wander_production.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_current_task.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_units.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "testkit/attract_person.hpp"
#include "testkit/person_tail_models.hpp"
#include "testkit/fatal_stop_text.hpp"
#include "testkit/refusing_root_setups.hpp"

namespace qel_game::ordinary_type9_attract_attention_production {
namespace {

using Block = OrdinaryType9AttractAttentionProductionBlock;
using Drop = OrdinaryType9AttractAttentionDropReason;
using Outcome = OrdinaryType9AttractAttentionProductionOutcome;
using Phase = OrdinaryType9AttractAttentionOwnerPhase;
using Owner = OrdinaryType9AttractAttentionProductionOwner;

// The first world's Attract Attention person in a store of its own, with the
// player near it, and its owner as the scheduler adopts it; `candidate`: its
// graph has a Candidate looking for someone to call to.
struct AttractWorld {
  testkit::AttractPerson person;
  entity::EntityManager store;
  Owner owner;
  qel_formats::world_random::WorldRandom random{77};
  // The level's records the frame's tail reads: the person's model and its terrain.
  resource_cache::ResourceCache cache{testkit::person_tail_models()};
  world_fx::WorldFx fx;
  // The refusals the person's setups meet (none: the game's own).
  std::optional<AttractRootSetupChecks> checks;
  // The guard candidates the pass lists for the person's tick (none lent: the
  // list of the store as it stands).
  std::optional<std::vector<guard_location_owner::acquisition::GuardLocationEntityRef>> lent_candidates;
  std::vector<guard_location_owner::acquisition::GuardLocationEntityRef> candidate_storage;
  std::optional<selected_root_adapter::StoreGuardCandidates> store_candidates;
  struct Lent final : selected_root_adapter::GuardCandidateSource {
    std::span<const guard_location_owner::acquisition::GuardLocationEntityRef> list;
    std::span<const guard_location_owner::acquisition::GuardLocationEntityRef> guard_candidates() override {
      return list;
    }
  } lent;

  explicit AttractWorld(bool candidate = false) : person(testkit::attract_person(candidate)) {
    level::LevelState level;
    level.name = "attract level";
    level.terrain = person.world.terrain;
    cache.append_level(std::move(level));
    testkit::stand_attract_person_in(store, person);
    owner.entity_id = testkit::ATTRACT_PERSON;
    owner.frame_token = store.actor_lease(testkit::ATTRACT_PERSON);
    owner.lease_word = 1;
    owner.held = fresh_level1_attract_attention_held(person.built.owner);
  }
  entity::Entity& live() { return *store.find_entity(testkit::ATTRACT_PERSON); }
  AttractAttentionTickContext context() {
    selected_root_adapter::GuardCandidateSource* candidates = &lent;
    if (lent_candidates) {
      lent.list = *lent_candidates;
    } else {
      store_candidates.reset();
      if (auto built = attract_candidates_before_tick(store, testkit::ATTRACT_PERSON, candidate_storage)) {
        store_candidates.emplace(std::move(*built));
      }
      candidates = store_candidates ? &*store_candidates : nullptr;
    }
    return {20000, 3, &person.world.terrain, nullptr, &fx, &cache, checks ? &*checks : nullptr, candidates};
  }
  OrdinaryType9AttractAttentionOwnerTick tick() {
    auto ticked = tick_ordinary_type9_attract_attention_owner_with_random_and_all_allocators(owner, store, context(),
                                                                                             random);
    if (ticked.owner) owner = *ticked.owner;
    return ticked;
  }
};

TEST(AttractAttentionProduction, TransactionIdsAreNeverZero) {
  struct Case {
    std::uint64_t counter, taken, next;
  };
  for (const Case c : {Case{UINT64_MAX, UINT64_MAX, 1}, Case{0, 1, 2}, Case{41, 41, 42}}) {
    std::uint64_t counter = c.counter;
    EXPECT_EQ(take_transaction_id(counter), c.taken) << c.counter;
    EXPECT_EQ(counter, c.next) << c.counter;
  }
}

TEST(AttractAttentionProduction, AMoverFailureIsTheAdaptersOwnKindWithItsPayload) {
  using W = ordinary_type9_wander_production::OrdinaryType9WanderAdapterErrorKind;
  using K = OrdinaryType9AttractAttentionAdapterErrorKind;
  struct Case {
    W from;
    std::uint32_t detail;
    K kind;
    std::uint8_t tag;
  };
  const Case cases[] = {
      {W::RuntimeMetadataUnavailable, 0, K::RuntimeMetadataUnavailable, 11},
      {W::CurrentTerrainUnavailable, 0, K::CurrentTerrainUnavailable, 13},
      {W::SubATargetSpeedUnresolved, 0, K::SubATargetSpeedUnresolved, 16},
      {W::PhysicalBodyBasisUnavailable, 0, K::PhysicalBodyBasisUnavailable, 18},
      {W::CommonMoverFrameBlocked, 4, K::CommonMoverFrameBlocked, 19},
      {W::CommonMoverCommitBlocked, 1, K::CommonMoverCommitBlocked, 20},
      {W::TargetStateUnresolved, 42, K::TargetStateUnresolved, 6},
      {W::TargetPositionUnavailable, 43, K::TargetPositionUnavailable, 7},
      {W::ActorCommonAxisDescriptorMismatch, 0x201, K::ActorCommonAxisDescriptorMismatch, 9},
      {W::TransitionGateUnresolved, 0, K::TransitionGateUnresolved, 5},
  };
  for (const Case& c : cases) {
    const auto error = attract_adapter_error_of({c.from, c.detail});
    EXPECT_EQ(error.kind, c.kind) << static_cast<unsigned>(c.from);
    EXPECT_EQ(error.tag(), c.tag) << static_cast<unsigned>(c.from);
    EXPECT_EQ(error.detail(), c.detail) << static_cast<unsigned>(c.from) << ": the payload is kept";
  }
  const auto frame = attract_adapter_error_of({W::CommonMoverFrameBlocked, 4});
  EXPECT_EQ(frame.mover_block, 4u);
  const auto target = attract_adapter_error_of({W::TargetStateUnresolved, 42});
  EXPECT_EQ(target.target_id, 42u);
  EXPECT_EQ(target.mover_block, 0u);
}

TEST(AttractAttentionProduction, TooFewTypeRecordsBlockEveryFrameWithoutDrawing) {
  AttractWorld w;
  w.store.type_metadata.resize(9);
  const std::uint32_t state = w.random.state;
  for (int frame = 0; frame < 3; ++frame) {
    const auto ticked = w.tick();
    ASSERT_TRUE(ticked.owner);
    EXPECT_EQ(ticked.outcome, Outcome::blocked(testkit::ATTRACT_PERSON, Block::RuntimeMetadataUnavailable));
    EXPECT_EQ(static_cast<unsigned>(ticked.outcome.tag), 9u);
  }
  EXPECT_EQ(w.random.state, state);
}

TEST(AttractAttentionProduction, AMissingPersonOrAnotherLeaseDropsTheOwner) {
  AttractWorld w;
  w.owner.frame_token ^= std::uint64_t{1} << 40;
  auto ticked = w.tick();
  EXPECT_FALSE(ticked.owner);
  EXPECT_EQ(ticked.outcome, Outcome::dropped(testkit::ATTRACT_PERSON, Drop::ActorLeaseChanged));

  AttractWorld gone;
  gone.owner.entity_id = 99;
  ticked = gone.tick();
  EXPECT_FALSE(ticked.owner);
  EXPECT_EQ(ticked.outcome, Outcome::dropped(99, Drop::EntityUnavailable));
}

TEST(AttractAttentionProduction, ASchedulerThatStartsOverTakesTheFreshPair) {
  AttractWorld w;
  w.live().scheduler_reset_pending = 1;
  w.tick();
  // The fresh pair, then the frame's basis flag.
  EXPECT_EQ(w.live().state_flags.known_mask, 0xFFFF'FFFFu);
  EXPECT_EQ(w.live().state_flags.value & ~0x4u, 0x00468805u & ~0x4u);
  EXPECT_EQ(w.live().scheduler_reset_pending, 0);
}

TEST(AttractAttentionProduction, AnImmediateCallbackFiresEveryFrameWithoutADraw) {
  // With the mode bit known and set the scheduler's prefix fires every frame
  // and draws nothing; with it known and clear the same frames draw.
  constexpr std::uint32_t IMMEDIATE = 1u << 25;
  for (const bool immediate : {true, false}) {
    AttractWorld w;
    entity::Entity& e = w.live();
    e.state_flags.known_mask |= IMMEDIATE;
    e.state_flags.value = immediate ? e.state_flags.value | IMMEDIATE : e.state_flags.value & ~IMMEDIATE;
    bool drew = false;
    for (int frame = 0; frame < 3; ++frame) {
      const std::uint32_t state = w.random.state;
      bool park = false;
      const auto gate =
          ordinary_type9_wander_production::run_person_scheduler_gate(e.id, e, 20000, w.random, park);
      EXPECT_FALSE(park) << immediate;
      if (immediate) {
        ASSERT_TRUE(gate) << frame;
        EXPECT_EQ(w.random.state, state) << frame;
      }
      drew = drew || w.random.state != state;
    }
    EXPECT_EQ(drew, !immediate);
  }
}

TEST(AttractAttentionProduction, ThePersonCallsForAttentionUntilItsCueEndsAndTheSameFramesGiveTheSameCall) {
  const auto walk = [] {
    AttractWorld w;
    const std::array<float, 3> start = w.live().position;
    std::vector<std::uint8_t> tags;
    bool handed_on = false;
    for (int frame = 0; frame < 80; ++frame) {
      const auto ticked = w.tick();
      tags.push_back(ticked.outcome.tag);
      handed_on = ticked.successor.has_value();
      if (!ticked.owner || (ticked.outcome.tag >= Outcome::ROOT_WANDER_PUBLISHED &&
                            ticked.outcome.tag <= Outcome::ROOT_INITIALIZER_FALLBACK_PUBLISHED)) {
        break;
      }
    }
    const std::array<float, 3> end = w.live().position;
    return std::tuple{tags, handed_on, start, end, w.random.state, w.live().type9_selected_runtime_kind};
  };
  const auto first = walk();
  const auto& [tags, handed_on, start, end, state, kind] = first;
  ASSERT_FALSE(tags.empty());
  // Every frame completes its outer tail or hands the person to its route;
  // nothing blocks before the graph ends.
  for (std::size_t i = 0; i + 1 < tags.size(); ++i) {
    EXPECT_TRUE(tags[i] == Outcome::OUTER_TAIL_COMPLETE || tags[i] == Outcome::TARGET_ROUTE_PUBLISHED ||
                tags[i] == Outcome::SCHEDULER_WAITING)
        << "frame " << i << " tag " << static_cast<unsigned>(tags[i]);
  }
  // The one-second Cue ends the graph, and in that frame the person's next
  // root is chosen and applied: another root hands the person on to its own
  // owner, Attract Attention again stays with this one.
  ASSERT_GE(tags.back(), Outcome::ROOT_WANDER_PUBLISHED) << static_cast<unsigned>(tags.back());
  ASSERT_LE(tags.back(), Outcome::ROOT_INITIALIZER_FALLBACK_PUBLISHED);
  EXPECT_EQ(handed_on, tags.back() != Outcome::ROOT_ATTRACT_ATTENTION_PUBLISHED);
  EXPECT_NE(kind, entity::OrdinaryType9SelectedRuntimeKind::AttractAttentionTargetRoutePublished);
  EXPECT_GE(tags.size(), 40u);
  EXPECT_LE(tags.size(), 60u);
  // It keeps to the spot while it calls: its local wander, not a walk away.
  for (std::size_t axis = 0; axis < 3; ++axis) EXPECT_LT(std::abs(end[axis] - start[axis]), 1.0f) << axis;
  EXPECT_NE(state, 77u);
  EXPECT_EQ(walk(), first);
}

// The largest distance between the person and `other` on the ground, in raw units.
std::uint32_t ground_distance(const entity::Entity& person, const entity::Entity& other) {
  std::uint32_t d = 0;
  for (const std::size_t axis : {std::size_t{0}, std::size_t{2}}) {
    const auto delta = static_cast<std::int16_t>(ordinary_type9_units::raw_coordinate_word(person.position[axis]) -
                                                 ordinary_type9_units::raw_coordinate_word(other.position[axis]));
    d = std::max(d, static_cast<std::uint32_t>(std::abs(static_cast<int>(delta))));
  }
  return d;
}

// Someone the person calls to stands beside it: its Candidate accepts them,
// the call is retired with the Candidate, and the person walks to them on
// its Target Route frame after frame, in the walking pose the retired call
// left it (not the calling pose it no longer holds).
// Someone (`called`) stands beside the person, where its Candidate's search
// (its own filter, 0x201) finds them; the person's frames run, each keeping
// the owner and blocking nowhere, until one is answered with `tag`: that
// answer, or none after 300 frames.
// Someone the person's Candidate may call, standing beside the person.
entity::Entity one_beside(AttractWorld& w, std::uint32_t id) {
  testkit::PersonWorld near;
  entity::Entity one = near.add_other(id, 0x201, testkit::ATTRACT_X + 0x0600, testkit::ATTRACT_Z);
  one.position.set(1, w.live().position[1]);
  return one;
}

// The first outcome tagged `tag` in `frames` frames, each of which must keep
// the owner and not block.
std::optional<Outcome> first_outcome(AttractWorld& w, std::uint8_t tag, int frames = 300) {
  for (int frame = 0; frame < frames; ++frame) {
    const auto ticked = w.tick();
    if (!ticked.owner || ticked.outcome.is_blocked()) {
      ADD_FAILURE() << "frame " << frame << " tag " << static_cast<unsigned>(ticked.outcome.tag) << " ("
                    << ticked.outcome.detail << ")";
      return std::nullopt;
    }
    if (ticked.outcome.tag == tag) return ticked.outcome;
  }
  return std::nullopt;
}

std::optional<Outcome> call_until(AttractWorld& w, std::uint32_t called, std::uint8_t tag) {
  w.store.append_live_entity(one_beside(w, called));
  auto outcome = first_outcome(w, tag);
  if (!outcome) ADD_FAILURE() << "the Candidate never accepted the one beside the person";
  return outcome;
}

TEST(AttractAttentionProduction, TheCandidateCallsOnlyThoseThePassListedForItsTick) {
  // Person 7 stands beside the person in the store; the pass's list holds
  // the person and either no one else or person 9 in 7's place.
  for (const std::optional<std::uint32_t> listed : {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{9}}) {
    AttractWorld w(true);
    const entity::Entity beside = one_beside(w, 7);
    w.store.append_live_entity(beside);
    std::vector<guard_location_owner::acquisition::GuardLocationEntityRef> list{
        guard_location_owner::acquisition::guard_location_entity_ref(w.live())};
    if (listed) {
      entity::Entity other = beside;
      other.id = *listed;
      list.push_back(guard_location_owner::acquisition::guard_location_entity_ref(other));
    }
    w.lent_candidates = list;
    // Within the call's second, before the Cue ends.
    const auto published = first_outcome(w, Outcome::TARGET_ROUTE_PUBLISHED, 40);
    EXPECT_EQ(published ? std::optional<std::uint32_t>{published->target_id} : std::nullopt, listed)
        << "listed " << listed.value_or(0);
  }
}

TEST(AttractAttentionProduction, APersonWhoseCandidateAcceptsSomeoneWalksToThemOnItsRoute) {
  constexpr std::uint32_t CALLED = 7;
  AttractWorld w(true);
  const auto published = call_until(w, CALLED, Outcome::TARGET_ROUTE_PUBLISHED);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->target_id, CALLED);
  EXPECT_EQ(published->constructor_speed_raw, 333);
  ASSERT_TRUE(w.owner.target_route);
  EXPECT_EQ(w.live().type9_selected_runtime_kind,
            entity::OrdinaryType9SelectedRuntimeKind::AttractAttentionTargetRoutePublished);
  const auto* pose = w.live().actor_animation_runtime.known_value();
  ASSERT_TRUE(pose != nullptr && *pose);
  EXPECT_FALSE((*pose)->forced_stop) << "the retired call let the person out of its calling pose";

  const std::uint32_t start = ground_distance(w.live(), *w.store.find_entity(CALLED));
  for (int step = 0; step < 10; ++step) {
    const auto ticked = w.tick();
    ASSERT_TRUE(ticked.owner) << "step " << step;
    ASSERT_FALSE(ticked.outcome.is_blocked())
        << "step " << step << " block " << static_cast<unsigned>(ticked.outcome.tag) << " (" << ticked.outcome.detail
        << ")";
    ASSERT_TRUE(w.owner.target_route) << "step " << step << " the route ended";
  }
  EXPECT_LT(ground_distance(w.live(), *w.store.find_entity(CALLED)), start) << "the person walks to the one it called";
}

TEST(AttractAttentionProduction, AHeadingTurnedSinceTheStepDropsTheOwnerBeforeAnyBasisIsWritten) {
  AttractWorld w;
  entity::Entity& p = w.live();
  const auto snapshot = ordinary_type9_wander_production::post_task_basis_input(p, 20000, 3);
  p.heading += 0.5f;
  const auto basis = p.body_basis;
  const auto flags = p.state_flags;
  const auto ticked = publish_post_task_basis(w.store, w.owner, snapshot, Outcome::of(Outcome::OUTER_TAIL_COMPLETE, 40), w.context());
  EXPECT_FALSE(ticked.owner);
  EXPECT_EQ(ticked.outcome, Outcome::dropped(testkit::ATTRACT_PERSON, Drop::PostTaskFrameMismatch));
  EXPECT_EQ(w.live().body_basis, basis);
  EXPECT_EQ(w.live().state_flags, flags);

  // An owner that no longer speaks for the person writes nothing either.
  AttractWorld other;
  const auto before = ordinary_type9_wander_production::post_task_basis_input(other.live(), 20000, 3);
  other.live().actor_tasks.clear_slot_with_retirement(actor_task_owner::ActorTaskSlot::Tertiary);
  const auto flags_before = other.live().state_flags;
  const auto refused = publish_post_task_basis(other.store, other.owner, before, Outcome::of(Outcome::OUTER_TAIL_COMPLETE, 40), other.context());
  EXPECT_EQ(refused.outcome, Outcome::dropped(testkit::ATTRACT_PERSON, Drop::InitialOwnerMismatch));
  EXPECT_EQ(other.live().state_flags, flags_before);
}

TEST(AttractAttentionProduction, AForkEqualsItsSourceSharesNoRouteAndKeepsTheCounter) {
  AttractWorld w;
  for (const Phase phase : {Phase::GraphDispatch, Phase::TargetRouteActive, Phase::PublishedWithTargetRoute,
                            Phase::PublishedWithoutTargetRoute, Phase::RootTransitionRetained,
                            Phase::CallbackFailurePending}) {
    Owner source = w.owner;
    source.phase = phase;
    source.next_transaction_id = UINT64_MAX;
    if (phase != Phase::GraphDispatch) {
      attract_attention::OrdinaryType9AttractAttentionTargetRouteOwner route;
      route.entity_id = testkit::ATTRACT_PERSON;
      route.target_id = 4;
      source.target_route =
          OrdinaryType9TargetRoute{std::make_shared<const attract_attention::OrdinaryType9AttractAttentionTargetRouteOwner>(route)};
    }
    if (phase != Phase::GraphDispatch) {
      // What the owner holds between frames: a retained plan with its list,
      // a tail under way, the outcome held back.
      change_held_parts(source, [&](OrdinaryType9AttractAttentionHeldParts& h) {
        const entity::Entity& p = w.live();
        h.reselection_plan = ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan{
            intro2_type9::candidate(p), p.behavior_context, **p.behavior_context.known_value(),
            {ordinary_type9_root_reselection::OrdinaryType9RootSelection::Alternate{}}, {}};
        h.reselection_plan->candidates.resize(2);
        h.reselection_plan->candidates[1].id = 4;
        h.outer_tail.emplace();
        h.outer_tail->tag = ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody::Tag::LifecyclePending;
        h.pending_outcome = Outcome::of(Outcome::TARGET_ROUTE_PUBLISHED, testkit::ATTRACT_PERSON);
        h.basis = ordinary_type9_wander_production::PostTaskBasisInput{};
      });
    }
    const Owner fork = fork_for_main_base_abort_transaction(source);
    EXPECT_EQ(fork, source) << static_cast<unsigned>(phase);
    EXPECT_EQ(fork.next_transaction_id, UINT64_MAX);
    if (source.target_route) {
      EXPECT_NE(fork.target_route->owner.get(), source.target_route->owner.get());
    }
    if (source.held.parts != nullptr) {
      ASSERT_NE(fork.held.parts, nullptr);
      EXPECT_NE(fork.held.parts.get(), source.held.parts.get());
      EXPECT_EQ(held_parts(fork).graph, held_parts(source).graph);
    }
    if (held_parts(source).reselection_plan) {
      EXPECT_NE(held_parts(fork).reselection_plan->candidates.data(), held_parts(source).reselection_plan->candidates.data());
      // A change to the copy leaves the source as it was.
      Owner changed = fork;
      change_held_parts(changed, [](OrdinaryType9AttractAttentionHeldParts& h) { h.reselection_plan->candidates[1].id = 5; });
      EXPECT_FALSE(changed == source);
      EXPECT_EQ(held_parts(source).reselection_plan->candidates[1].id, 4u);
    }
  }
}

// The owner of the person's frame with its basis just published: the basis
// from its angles, every state bit known, some speed and a mass, the frame's
// outcome held back; the level's terrain under it (`with_level`) and the
// system models with a bubble extent `extent`.
struct PublishedFrame {
  AttractWorld w;
  resource_cache::ResourceCache cache;
  world_fx::WorldFx fx;
  Outcome held = Outcome::of(Outcome::OUTER_TAIL_COMPLETE, testkit::ATTRACT_PERSON, 20000);

  explicit PublishedFrame(std::optional<std::uint16_t> extent = ordinary_type9_outer_tail::OUTER_TAIL_BUBBLE_EXTENT_RAW,
                          bool with_level = true)
      : cache(testkit::person_tail_models(extent)) {
    if (with_level) {
      level::LevelState level;
      level.name = "attract level";
      level.terrain = w.person.world.terrain;
      cache.append_level(std::move(level));
    }
    entity::Entity& p = w.live();
    p.state_flags.known_mask = 0xFFFFFFFF;
    p.state_flags.value = (p.state_flags.value & ~0x80000000u) | 0x4 | 0x40000;
    p.body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(p.heading),
                                                       static_cast<std::uint16_t>(p.attitude),
                                                       static_cast<std::uint16_t>(p.attitude >> 16));
    p.surface_timer = entity::RetailRuntimeValue<std::uint32_t>::known(0);
    p.set_motion_raw(p.position_raw(), std::uint64_t{0x0300} | std::uint64_t{0xFF00} << 32);
    p.mass = 10;
    w.owner.phase = Phase::PublishedWithoutTargetRoute;
    w.owner.next_transaction_id = 41;
    change_held_parts(w.owner, [&](OrdinaryType9AttractAttentionHeldParts& h) {
      h.basis = ordinary_type9_wander_production::post_task_basis_input(p, 20000, 3);
      h.pending_outcome = held;
    });
  }
  OrdinaryType9AttractAttentionOwnerTick start() {
    return start_outer_tail_after_published_basis(w.store, w.owner, &cache, &fx);
  }
  // The owner holds a tail waiting with `tag` and its last snapshot of the person.
  void hold_waiting_tail(ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody::Tag tag) {
    change_held_parts(w.owner, [&](OrdinaryType9AttractAttentionHeldParts& h) {
      h.outer_tail.emplace();
      h.outer_tail->tag = tag;
      h.outer_tail->state =
          *ordinary_type9_outer_tail::snapshot_outer_tail_state(w.store, w.owner.frame_token, testkit::ATTRACT_PERSON);
      h.outer_tail->animation_offset = *ordinary_type9_outer_tail::snapshot_outer_tail_animation_offset(
          w.store, w.owner.frame_token, testkit::ATTRACT_PERSON);
    });
  }
};

TEST(AttractAttentionProduction, ARefusedTailStartKeepsTheOwnerPublishedOrDropsItOnARefusedBasis) {
  struct Case {
    const char* name;
    std::optional<std::uint16_t> extent;
    bool with_level;
    void (*spoil)(entity::Entity&);
    std::optional<Block> block;  // none: dropped
  };
  const Case cases[] = {
      {"no level terrain", ordinary_type9_outer_tail::OUTER_TAIL_BUBBLE_EXTENT_RAW, false, [](entity::Entity&) {},
       Block::CurrentTerrainUnavailable},
      {"a bubble not of the people's model", 100, true, [](entity::Entity&) {}, Block::ActiveModelUnavailable},
      {"a state bit not known", ordinary_type9_outer_tail::OUTER_TAIL_BUBBLE_EXTENT_RAW, true,
       [](entity::Entity& p) { p.state_flags.known_mask &= ~0x8u; }, Block::OuterOwnerStateUnavailable},
      {"a basis the transaction refuses", ordinary_type9_outer_tail::OUTER_TAIL_BUBBLE_EXTENT_RAW, true,
       [](entity::Entity& p) { p.state_flags.value &= ~0x4u; }, std::nullopt},
  };
  for (const Case& c : cases) {
    PublishedFrame f(c.extent, c.with_level);
    c.spoil(f.w.live());
    const entity::Entity untouched = f.w.live();
    const std::uint32_t state = f.fx.random.state;
    const auto started = f.start();
    EXPECT_EQ(f.w.live(), untouched) << c.name;
    EXPECT_EQ(f.fx.random.state, state) << c.name;
    if (!c.block) {
      EXPECT_FALSE(started.owner) << c.name;
      EXPECT_EQ(started.outcome, Outcome::dropped(testkit::ATTRACT_PERSON, Drop::PostBasisPublicationMismatch)) << c.name;
      continue;
    }
    EXPECT_EQ(started.outcome, Outcome::blocked(testkit::ATTRACT_PERSON, *c.block)) << c.name;
    ASSERT_TRUE(started.owner) << c.name;
    // Kept as it was, its id taken: published, no tail, the outcome still held.
    EXPECT_EQ(started.owner->phase, Phase::PublishedWithoutTargetRoute) << c.name;
    EXPECT_EQ(started.owner->next_transaction_id, 42u) << c.name;
    EXPECT_FALSE(held_parts(*started.owner).outer_tail) << c.name;
    EXPECT_EQ(held_parts(*started.owner).pending_outcome, f.held) << c.name;
    EXPECT_EQ(started.owner->outer_tail, OrdinaryType9OuterTail::Idle) << c.name;
  }
}

TEST(AttractAttentionProduction, AStartedTailThatCompletesShowsTheHeldOutcome) {
  PublishedFrame f;
  const std::uint64_t before = f.w.live().position_raw();
  const auto done = f.start();
  ASSERT_TRUE(done.owner);
  EXPECT_EQ(done.outcome, f.held);
  EXPECT_EQ(done.owner->next_transaction_id, 42u);
  EXPECT_EQ(done.owner->outer_tail, OrdinaryType9OuterTail::Observed);
  const auto& tail = held_parts(*done.owner).outer_tail;
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->tag, ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody::Tag::Completed);
  EXPECT_EQ(ordinary_type9_outer_tail::snapshot_outer_tail_state(f.w.store, f.w.owner.frame_token, testkit::ATTRACT_PERSON),
            tail->state);
  EXPECT_FALSE(held_parts(*done.owner).pending_outcome);
  // The tail moved the person by its speed.
  EXPECT_NE(f.w.live().position_raw(), before);
}

TEST(AttractAttentionProduction, AFrameWhoseTailCannotStartStaysPublishedAndStartsItOnALaterFrame) {
  // The first frame that fires has no level terrain for its tail: the basis
  // is published, the outcome held back, the owner kept published. The next
  // frame, with the terrain, starts the same frame's tail and shows the
  // outcome; a person turned since instead drops the owner.
  for (const bool turned : {false, true}) {
    AttractWorld w;
    resource_cache::ResourceCache bare{testkit::person_tail_models()};
    AttractAttentionTickContext without = w.context();
    without.cache = &bare;
    OrdinaryType9AttractAttentionOwnerTick first;
    for (int frame = 0; frame < 20; ++frame) {
      first = tick_ordinary_type9_attract_attention_owner_with_random_and_all_allocators(w.owner, w.store, without,
                                                                                          w.random);
      ASSERT_TRUE(first.owner) << frame;
      w.owner = *first.owner;
      if (first.outcome.tag != Outcome::SCHEDULER_WAITING) break;
    }
    ASSERT_EQ(first.outcome, Outcome::blocked(testkit::ATTRACT_PERSON, Block::CurrentTerrainUnavailable)) << turned;
    EXPECT_EQ(w.owner.phase, Phase::PublishedWithoutTargetRoute);
    EXPECT_FALSE(held_parts(w.owner).outer_tail);
    ASSERT_TRUE(held_parts(w.owner).pending_outcome);
    const Outcome held = *held_parts(w.owner).pending_outcome;
    EXPECT_EQ(held.tag, Outcome::OUTER_TAIL_COMPLETE);
    EXPECT_NE(w.live().state_flags.value & 0x4u, 0u);  // the basis is published

    const std::uint64_t counter = w.owner.next_transaction_id;
    if (turned) w.live().heading += 0.5f;
    const auto next = w.tick();
    if (turned) {
      EXPECT_FALSE(next.owner);
      EXPECT_EQ(next.outcome, Outcome::dropped(testkit::ATTRACT_PERSON, Drop::PostBasisPublicationMismatch));
      continue;
    }
    EXPECT_EQ(next.outcome, held);
    ASSERT_TRUE(next.owner);
    EXPECT_EQ(w.owner.outer_tail, OrdinaryType9OuterTail::Observed);
    EXPECT_EQ(w.owner.next_transaction_id, counter + 1);
    ASSERT_TRUE(held_parts(w.owner).outer_tail);
    EXPECT_EQ(held_parts(w.owner).outer_tail->tag, ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody::Tag::Completed);
    // The frame after runs the person's own frame again.
    const auto after = w.tick();
    ASSERT_TRUE(after.owner);
    EXPECT_FALSE(after.outcome.is_blocked()) << static_cast<unsigned>(after.outcome.tag);
  }
}

TEST(AttractAttentionProduction, APublishedOwnerWhoseTailWaitsReportsTheWaitEachFrame) {
  using Tag = ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody::Tag;
  struct Case {
    Tag tag;
    Block block;
  };
  for (const Case c : {Case{Tag::LifecyclePending, Block::OuterLifecyclePending}, Case{Tag::Failed, Block::OuterOwner}}) {
    PublishedFrame f;
    f.hold_waiting_tail(c.tag);
    for (int frame = 0; frame < 2; ++frame) {
      const std::uint32_t state = f.w.random.state;
      const auto ticked = f.w.tick();
      ASSERT_TRUE(ticked.owner) << frame;
      EXPECT_EQ(ticked.outcome, Outcome::blocked(testkit::ATTRACT_PERSON, c.block)) << frame;
      EXPECT_EQ(f.w.owner.phase, Phase::PublishedWithoutTargetRoute);
      EXPECT_EQ(f.w.random.state, state);
    }
  }
}

TEST(AttractAttentionProduction, ATailThatNoLongerMatchesItsPersonDropsTheOwner) {
  // A tail that completed, or one waiting on its lifecycle, recorded the
  // person; a later frame finds it changed by something else. The view bits
  // the frame's draw sets and clears are no change of the tail's.
  using Tag = ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody::Tag;
  struct Case {
    const char* name;
    bool waiting;
    void (*change)(entity::Entity&);
    bool kept;
  };
  const Case cases[] = {
      {"completed, pushed aside", false, [](entity::Entity& p) { p.set_position_raw(p.position_raw() + 0x40); }, false},
      {"completed, turned", false, [](entity::Entity& p) { p.heading += 0.25f; }, false},
      {"completed, out of view", false, [](entity::Entity& p) { p.state_flags.value ^= 0x06000000u; }, true},
      {"waiting, its state word changed", true, [](entity::Entity& p) { p.state_flags.value ^= 0x10u; }, false},
      {"waiting, in view", true, [](entity::Entity& p) { p.state_flags.value ^= 0x02000000u; }, true},
      {"waiting, unchanged", true, nullptr, true},
  };
  for (const Case& c : cases) {
    PublishedFrame f;
    if (c.waiting) {
      f.hold_waiting_tail(Tag::LifecyclePending);
    } else {
      const auto done = f.start();
      ASSERT_TRUE(done.owner) << c.name;
      f.w.owner = *done.owner;
      ASSERT_EQ(held_parts(f.w.owner).outer_tail->tag, Tag::Completed) << c.name;
    }
    if (c.change != nullptr) c.change(f.w.live());
    const auto ticked = f.w.tick();
    if (c.kept) {
      ASSERT_TRUE(ticked.owner) << c.name;
      if (c.waiting) {
        EXPECT_EQ(ticked.outcome, Outcome::blocked(testkit::ATTRACT_PERSON, Block::OuterLifecyclePending)) << c.name;
      } else {
        EXPECT_FALSE(ticked.outcome.is_blocked()) << c.name << " " << static_cast<unsigned>(ticked.outcome.tag);
      }
      continue;
    }
    EXPECT_FALSE(ticked.owner) << c.name;
    EXPECT_EQ(ticked.outcome, Outcome::dropped(testkit::ATTRACT_PERSON, Drop::OuterTailStateMismatch)) << c.name;
  }
}

TEST(AttractAttentionProduction, WhatTheOwnerKeepsOfADrivenTail) {
  using Tag = ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody::Tag;
  struct Case {
    const char* name;
    Tag tag;
    std::optional<Block> block;  // none: dropped
    std::uint32_t detail;
  };
  const Case cases[] = {
      {"refused", Tag::Blocked, std::nullopt, 0},
      {"a bubble waits for terrain", Tag::AwaitingBubbleAllocator, Block::CurrentTerrainUnavailable, 0},
      {"the death waits", Tag::LifecyclePending, Block::OuterLifecyclePending, 0},
      {"stopped on its transaction's block", Tag::Failed, Block::OuterOwner,
       static_cast<std::uint32_t>(common_mover::type9_owner::OrdinaryType9OwnerExternalBlock::StateCommitUnavailable)},
  };
  for (const Case& c : cases) {
    PublishedFrame f;
    ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody drive;
    drive.tag = c.tag;
    if (c.tag == Tag::Failed) drive.failure = common_mover::type9_owner::OrdinaryType9OwnerBlock{};
    const auto kept = retain_outer_tail_drive(f.w.store, f.w.owner, drive);
    if (!c.block) {
      EXPECT_FALSE(kept.owner) << c.name;
      EXPECT_EQ(kept.outcome, Outcome::dropped(testkit::ATTRACT_PERSON, Drop::OuterTailStateMismatch)) << c.name;
      continue;
    }
    ASSERT_TRUE(kept.owner) << c.name;
    EXPECT_EQ(kept.outcome, Outcome::blocked(testkit::ATTRACT_PERSON, *c.block, c.detail)) << c.name;
    ASSERT_TRUE(held_parts(*kept.owner).outer_tail) << c.name;
    EXPECT_EQ(held_parts(*kept.owner).outer_tail->tag, c.tag) << c.name;
    EXPECT_EQ(held_parts(*kept.owner).pending_outcome, f.held) << c.name;  // shown once the tail completes
  }

  // A tail that completed on a person that has moved since, or is gone.
  PublishedFrame moved;
  auto ended = moved.start();
  ASSERT_TRUE(ended.owner);
  const auto completed = *held_parts(*ended.owner).outer_tail;
  change_held_parts(moved.w.owner, [&](OrdinaryType9AttractAttentionHeldParts& h) { h.pending_outcome = moved.held; });
  moved.w.live().set_position_raw(moved.w.live().position_raw() + 1);
  EXPECT_EQ(retain_outer_tail_drive(moved.w.store, moved.w.owner, completed).outcome,
            Outcome::dropped(testkit::ATTRACT_PERSON, Drop::OuterTailStateMismatch));
  const std::uint32_t ids[] = {testkit::ATTRACT_PERSON};
  moved.w.store.remove_live_entity_ids(ids);
  EXPECT_EQ(retain_outer_tail_drive(moved.w.store, moved.w.owner, completed).outcome,
            Outcome::dropped(testkit::ATTRACT_PERSON, Drop::EntityUnavailable));
}

// The owner of a person whose call has ended, its root change retained;
// `dying` sets the dying flag in both state words.
void retain(AttractWorld& w, bool dying) {
  entity::Entity& p = w.live();
  w.owner.phase = Phase::RootTransitionRetained;
  w.owner.retained_continue_slot = 3;
  if (dying) {
    p.state_flags.known_mask |= 0x4000;
    p.state_flags.value |= 0x4000;
  }
}

// A baddie near the person whose root change is retained, the type's cry
// authored as sound 85 with `period`, the generator at `seed`. The people's
// look-out (filter 0x84) sees it only with `capability` bit 0x80.
void threatened(AttractWorld& w, std::uint32_t seed, std::uint32_t period, std::uint32_t capability = 8) {
  entity::EntityTypeRuntimeMetadata& type = w.store.type_metadata[9];
  type.run_away_sound_id = entity_collision_state::RetailOptional<std::uint16_t>::known(std::uint16_t{85});
  type.run_away_sound_period_raw = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(period);
  entity::Entity baddie = w.person.world.live.front();
  baddie.id = 3;
  baddie.capability_flags = capability;
  baddie.set_position_raw(std::uint64_t{testkit::ATTRACT_X + 0x0E00u} | std::uint64_t{testkit::ATTRACT_Z - 0x0A00u} << 32);
  w.store.append_live_entity(std::move(baddie));
  w.random.state = seed;
  retain(w, false);
}

TEST(AttractAttentionProduction, ARetainedRootChangeThatCannotBeMadeIsTriedAgainWithoutDrawing) {
  struct Case {
    const char* name;
    bool dying;
    std::uint32_t clear_known;  // bits taken out of the known mask
    Block block;
    std::uint32_t detail;
  };
  const Case cases[] = {
      {"the dying flag not in force", false, 0x4000, Block::RootReselection,
       static_cast<std::uint32_t>(ordinary_type9_root_reselection::OrdinaryType9RootReselectionErrorCode::RootStateBitUnresolved)},
      // A dying person keeps its program's class: the exploding person's 14, no root.
      {"a dying person", true, 0, Block::UnsupportedRootSelection, 14},
  };
  for (const Case& c : cases) {
    AttractWorld w;
    retain(w, c.dying);
    w.live().state_flags.known_mask &= ~c.clear_known;
    for (int frame = 0; frame < 2; ++frame) {
      const std::uint32_t state = w.random.state;
      const auto ticked = w.tick();
      ASSERT_TRUE(ticked.owner) << c.name;
      EXPECT_FALSE(ticked.successor) << c.name;
      EXPECT_EQ(ticked.outcome, Outcome::blocked(testkit::ATTRACT_PERSON, c.block, c.detail)) << c.name;
      EXPECT_EQ(w.owner.phase, Phase::RootTransitionRetained) << c.name;
      EXPECT_EQ(w.random.state, state) << c.name;
    }
  }
}

TEST(AttractAttentionProduction, ARetainedRootChangeGoesOnFromTheFrameItWasRetainedIn) {
  using ActorTaskSlot = actor_task_owner::ActorTaskSlot;
  constexpr std::uint32_t IMMEDIATE = 1u << 25;
  for (const bool turned : {false, true}) {
    AttractWorld w;
    // The callback fires every frame; the Cue ends in the next one, with the
    // dying flag not in force, so the root change must wait.
    entity::Entity& p = w.live();
    p.state_flags.known_mask |= IMMEDIATE;
    p.state_flags.value |= IMMEDIATE;
    const auto cue = *p.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
    p.actor_tasks.state_mut(cue)->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::AttractAttentionCue>()->elapsed_ms =
        990;
    const auto before = ordinary_type9_wander_production::post_task_basis_input(p, 20000, 3);
    p.state_flags.known_mask &= ~0x4000u;
    const auto retained = w.tick();
    ASSERT_TRUE(retained.owner) << turned;
    EXPECT_EQ(retained.outcome.tag, static_cast<std::uint8_t>(Block::RootReselection)) << turned;
    EXPECT_EQ(w.owner.phase, Phase::RootTransitionRetained) << turned;
    // The frame's inputs are kept: what was near the person, and the basis
    // its task step began with under the angles the step left.
    const auto& kept = held_parts(w.owner).continuation;
    ASSERT_TRUE(kept) << turned;
    EXPECT_EQ(kept->snapshots.size(), w.store.entities().size()) << turned;
    EXPECT_EQ(kept->basis.basis, before.basis) << turned;
    EXPECT_EQ(kept->basis.angle_words, ordinary_type9_wander_production::post_task_basis_input(w.live(), 0, 0).angle_words)
        << turned;

    w.live().state_flags.known_mask |= 0x4000u;
    // A person turned since then no longer stands on that frame's basis.
    if (turned) w.live().heading += 0.5f;
    const auto again = w.tick();
    if (turned) {
      ASSERT_TRUE(again.owner);
      EXPECT_EQ(again.outcome, Outcome::blocked(testkit::ATTRACT_PERSON, Block::RootTransitionRequestChanged));
      EXPECT_EQ(w.owner.phase, Phase::RootTransitionRetained);
      continue;
    }
    EXPECT_FALSE(again.outcome.is_blocked()) << static_cast<unsigned>(again.outcome.tag);
    EXPECT_NE(again.outcome.tag, Outcome::DROPPED);
    if (again.owner) {
      EXPECT_FALSE(held_parts(*again.owner).continuation);
    }
  }
}

TEST(AttractAttentionProduction, AnAttractRootChosenAgainInstallsAFreshCallAndPublishesTheFrameUnderTheSameOwner) {
  // The Cue's end (3) and the Target Route's end (1) alike: the change's
  // frame publishes the person's basis and runs its outer tail.
  for (const std::uint8_t source : {std::uint8_t{3}, std::uint8_t{1}}) {
    AttractWorld w;
    retain(w, false);
    w.owner.retained_continue_slot = source;
    w.live().state_flags.value &= ~0x4u;
    const auto cue_before = w.live().actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Tertiary);
    const auto ticked = w.tick();
    ASSERT_TRUE(ticked.owner) << int{source};
    EXPECT_FALSE(ticked.successor) << int{source};
    EXPECT_EQ(ticked.outcome.tag, Outcome::ROOT_ATTRACT_ATTENTION_PUBLISHED) << int{source};
    // What the new call's transaction did: the Candidate only after an odd
    // parity word, the Cue and the local wander, the calling pose.
    ASSERT_TRUE(ticked.outcome.committed) << int{source};
    const auto& committed = *ticked.outcome.committed;
    EXPECT_EQ(committed.constructors_by_phase[0].has_value(), (committed.parity_random_sample_low16 & 1u) != 0)
        << int{source};
    EXPECT_TRUE(committed.constructors_by_phase[1] && committed.constructors_by_phase[2]) << int{source};
    EXPECT_TRUE(committed.resource_text) << int{source};
    EXPECT_TRUE(committed.forced_stop_applied) << int{source};
    EXPECT_EQ(w.owner.phase, Phase::PublishedWithoutTargetRoute) << int{source};
    EXPECT_TRUE(visit_complete(w.owner)) << int{source};
    EXPECT_NE(w.live().state_flags.value & 0x4u, 0u) << int{source};
    const auto cue_after = w.live().actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Tertiary);
    ASSERT_TRUE(cue_after) << int{source};
    EXPECT_NE(cue_after, cue_before) << int{source};
    EXPECT_TRUE(post_task_owner_authority_authenticates(w.owner, w.live(), w.store.type_metadata[9])) << int{source};
    // The new call runs from the next frame on.
    const auto next = w.tick();
    ASSERT_TRUE(next.owner) << int{source};
    EXPECT_EQ(next.outcome.tag, Outcome::OUTER_TAIL_COMPLETE) << int{source};
  }
}

TEST(AttractAttentionProduction, AnAttractRootChosenAgainIsProvedByItsPublicationFromThenOn) {
  using ActorTaskSlot = actor_task_owner::ActorTaskSlot;
  for (const std::uint8_t source : {std::uint8_t{3}, std::uint8_t{1}}) {
    AttractWorld w;
    retain(w, false);
    w.owner.retained_continue_slot = source;
    ASSERT_EQ(w.tick().outcome.tag, Outcome::ROOT_ATTRACT_ATTENTION_PUBLISHED) << int{source};
    // The owner holds the new root's publication and the owners of the graph
    // it issued; the publication was taken in after the frame's dispatch and
    // tail, so it stands on the person as the frame left it.
    for (int frame = 0; frame < 2; ++frame) {
      const OrdinaryType9AttractAttentionHeldParts& held = held_parts(w.owner);
      ASSERT_TRUE(held.attract_publication && held.graph) << int{source};
      EXPECT_TRUE(held.attract_publication->authenticates_publication(w.live())) << int{source} << " frame " << frame;
      EXPECT_TRUE(attract_attention::validate_cue_owner(held.graph->cue, w.live(), w.store.type_metadata[9]))
          << int{source};
      EXPECT_EQ(held.graph->candidate.has_value(), w.live().actor_tasks.task_in_slot(ActorTaskSlot::Secondary).has_value())
          << int{source};
      if (frame == 0) {
        ASSERT_EQ(w.tick().outcome.tag, Outcome::OUTER_TAIL_COMPLETE) << int{source};
      }
    }
  }
  // What the publication holds, changed between two frames by anything but
  // the owner, ends the owner, though the graph still has its shape.
  struct Change {
    const char* name;
    void (*apply)(entity::Entity&);
  };
  for (const Change& c : {Change{"pushed one raw unit", [](entity::Entity& e) { e.set_position_raw(e.position_raw() + 1); }},
                          Change{"another active model", [](entity::Entity& e) { e.active_model = std::uint16_t{77}; }},
                          Change{"other capability flags", [](entity::Entity& e) { e.capability_flags ^= 0x10; }}}) {
    AttractWorld w;
    retain(w, false);
    ASSERT_EQ(w.tick().outcome.tag, Outcome::ROOT_ATTRACT_ATTENTION_PUBLISHED) << c.name;
    c.apply(w.live());
    const auto ticked = w.tick();
    EXPECT_FALSE(ticked.owner) << c.name;
    EXPECT_EQ(ticked.outcome, Outcome::dropped(testkit::ATTRACT_PERSON, Drop::RootPublicationMismatch)) << c.name;
  }
}

TEST(AttractAttentionProduction, AnAttractRootsTailTakesInWhereThePersonNowStandsOrDropsTheOwner) {
  using Tag = ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody::Tag;
  struct Case {
    const char* name;
    void (*apply)(entity::Entity&);
    bool kept;
  };
  for (const Case& c : {Case{"moved", [](entity::Entity& e) { e.set_position_raw(e.position_raw() + 1); }, true},
                        Case{"another active model", [](entity::Entity& e) { e.active_model = std::uint16_t{77}; }, false}}) {
    AttractWorld w;
    w.owner.phase = Phase::PublishedWithoutTargetRoute;
    change_held_parts(w.owner, [&](OrdinaryType9AttractAttentionHeldParts& h) {
      h.attract_publication = ordinary_type9_attract_attention_predecessor::OrdinaryType9RootAttractAttentionPublicationAuth::of(w.live());
    });
    c.apply(w.live());
    // A tail stopped on its transaction's block: the owner waits with it.
    ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody drive;
    drive.tag = Tag::Failed;
    const auto ticked = retain_outer_tail_drive(w.store, w.owner, drive);
    if (!c.kept) {
      EXPECT_FALSE(ticked.owner) << c.name;
      EXPECT_EQ(ticked.outcome, Outcome::dropped(testkit::ATTRACT_PERSON, Drop::RootPublicationMismatch)) << c.name;
      continue;
    }
    ASSERT_TRUE(ticked.owner) << c.name;
    EXPECT_EQ(ticked.outcome, Outcome::blocked(testkit::ATTRACT_PERSON, Block::OuterOwner)) << c.name;
    EXPECT_TRUE(held_parts(*ticked.owner).attract_publication->authenticates_publication(w.live())) << c.name;
  }
}

TEST(AttractAttentionProduction, AnAttractRootChosenAgainAfterTheTargetRouteVisitsItsNewCallInTheSameFrame) {
  // The same change after the Cue's end (3) and after the Target Route's
  // end (1): only the latter goes on to the new graph's later slots in that
  // frame, so only its fresh Cue has had its first visit.
  using ActorTaskSlot = actor_task_owner::ActorTaskSlot;
  const auto cue_after_change = [](std::uint8_t source) {
    AttractWorld w;
    retain(w, false);
    w.owner.retained_continue_slot = source;
    const auto ticked = w.tick();
    EXPECT_TRUE(ticked.owner) << int{source};
    EXPECT_EQ(ticked.outcome.tag, Outcome::ROOT_ATTRACT_ATTENTION_PUBLISHED) << int{source};
    const auto cue = w.live().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
    const auto* wrapper = cue ? w.live().actor_tasks.wrappers().find(*cue) : nullptr;
    EXPECT_NE(wrapper, nullptr) << int{source};
    return wrapper != nullptr ? std::optional{*wrapper} : std::nullopt;
  };
  const auto after_cue_end = cue_after_change(3);
  const auto after_route_end = cue_after_change(1);
  ASSERT_TRUE(after_cue_end && after_route_end);
  EXPECT_NE(*after_cue_end, *after_route_end);
}

// The outcome a new root's publication reports for the person as it went
// on: a Wander or Go To Job root names the speed its task set the person's
// drive to, a Go To Job root the walk's `target`.
// A Run Away root's outcome carries the words its two setups drew
// (`drawn`), the person going at the second's speed.
Outcome root_published(std::uint8_t tag, const entity::Entity& person, std::uint32_t target = 0,
                       const ordinary_type9_run_away_initializer::ConstructorsByPhase& drawn = {}) {
  Outcome published = Outcome::of(tag, person.id);
  const auto* drive = person.propulsion_runtime.known_value();
  const auto* speed = drive != nullptr && *drive ? (**drive).target_speed_raw.known_value() : nullptr;
  if (tag == Outcome::ROOT_RUN_AWAY_PUBLISHED) {
    if (!drawn[0] || !drawn[1] || speed == nullptr || drawn[1]->sub_a_target_speed_raw != *speed) {
      ADD_FAILURE() << "the Run Away root's outcome does not carry the setups it drew";
    }
    published.constructors_by_phase = drawn;
  }
  if (tag != Outcome::ROOT_WANDER_PUBLISHED && tag != Outcome::ROOT_GO_TO_JOB_PUBLISHED) return published;
  published.target_id = target;
  if (speed == nullptr) ADD_FAILURE() << "the root left the person no speed";
  published.constructor_speed_raw = speed != nullptr ? *speed : 0;
  return published;
}

TEST(AttractAttentionProduction, AWanderRootChosenHandsThePersonOnWithNoCallLeft) {
  AttractWorld w;
  retain(w, false);
  // Nobody near: the reselection's word chooses Wander.
  for (entity::Entity& e : w.store.entities()) {
    if (e.id == testkit::ATTRACT_PERSON) continue;
    e.position.set(0, e.position[0] + 40.0f);
    e.position.set(2, e.position[2] + 40.0f);
  }
  const std::uint32_t state = w.random.state;
  const auto ticked = w.tick();
  ASSERT_FALSE(ticked.owner) << static_cast<unsigned>(ticked.outcome.tag) << " " << ticked.outcome.detail;
  ASSERT_TRUE(ticked.successor);
  EXPECT_NE(w.random.state, state);
  EXPECT_EQ(ticked.outcome, root_published(Outcome::ROOT_WANDER_PUBLISHED, w.live()));
  EXPECT_EQ(ticked.successor->kind, entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished);
  EXPECT_FALSE(w.live().actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Secondary));
  EXPECT_FALSE(w.live().actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Tertiary));
  // The scheduler builds the person's Wander owner from it.
  const auto next = specialized_actor_task_production::SpecializedActorTaskOwner::from_current_type9(
      *ticked.successor, w.owner.frame_token, testkit::ATTRACT_PERSON, 1);
  EXPECT_EQ(next.bare_family(), specialized_actor_task_production::SpecializedActorTaskFamily::OrdinaryType9Wander);
}

TEST(AttractAttentionProduction, ARunAwayRootWaitsForItsAuthoredSoundThenLeavesNoCallBehind) {
  // Seeds are tried until the reselection's word chooses Run Away.
  using ActorTaskSlot = actor_task_owner::ActorTaskSlot;
  bool chosen = false;
  for (std::uint32_t seed = 1; seed < 400 && !chosen; ++seed) {
    AttractWorld w;
    threatened(w, seed, 3);
    const auto refused = w.tick();
    if (refused.outcome.tag != static_cast<std::uint8_t>(Block::AuthoredRunAwayAudioMismatch)) continue;
    chosen = true;
    // The sound and the period the type authored, the person's call kept.
    EXPECT_EQ(refused.outcome, Outcome::blocked(testkit::ATTRACT_PERSON, Block::AuthoredRunAwayAudioMismatch, 85u | 3u << 16));
    ASSERT_TRUE(refused.owner);
    EXPECT_EQ(w.owner.phase, Phase::RootTransitionRetained);
    EXPECT_TRUE(w.live().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));

    // The same frame with the sound as authored: the person runs away, its
    // call gone.
    AttractWorld again;
    threatened(again, seed, 0);
    const auto applied = again.tick();
    ASSERT_FALSE(applied.owner) << static_cast<unsigned>(applied.outcome.tag);
    ASSERT_TRUE(applied.successor);
    EXPECT_TRUE(applied.outcome.tag == Outcome::ROOT_RUN_AWAY_PUBLISHED ||
                applied.outcome.tag == Outcome::ROOT_RUN_AWAY_INITIALIZER_FALLBACK_PUBLISHED)
        << static_cast<unsigned>(applied.outcome.tag);
    // Its acquisition, not the call's Candidate, in Secondary; no Cue.
    const auto* secondary = again.live().actor_tasks.state_in_slot(ActorTaskSlot::Secondary);
    ASSERT_NE(secondary, nullptr);
    EXPECT_EQ(secondary->family(), actor_task_dispatcher::ActorTaskRuntimeFamily::TargetAcquisition);
    EXPECT_FALSE(again.live().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
  }
  EXPECT_TRUE(chosen) << "no seed chose Run Away";
}

TEST(AttractAttentionProduction, AGoToJobRootChosenHandsThePersonToItsWalkWithNoCallOrRouteLeft) {
  // A base offering work beside a person whose call (Candidate and Cue) has
  // ended; seeds are tried until the reselection's word chooses Go To Job.
  using ActorTaskSlot = actor_task_owner::ActorTaskSlot;
  using actor_task_dispatcher::ActorTaskRuntimeFamily;
  constexpr std::uint32_t BASE = 3;
  bool chosen = false;
  for (std::uint32_t seed = 1; seed < 400 && !chosen; ++seed) {
    AttractWorld w(true);
    testkit::PersonWorld near;
    w.store.append_live_entity(near.add_other(BASE, 32, testkit::ATTRACT_X + 0x0300, testkit::ATTRACT_Z + 0x0300));
    w.random.state = seed;
    retain(w, false);
    ASSERT_TRUE(w.live().actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
    ASSERT_TRUE(w.live().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
    const auto applied = w.tick();
    if (applied.outcome.tag != Outcome::ROOT_GO_TO_JOB_PUBLISHED) continue;
    chosen = true;
    EXPECT_EQ(applied.outcome, root_published(Outcome::ROOT_GO_TO_JOB_PUBLISHED, w.live(), BASE));
    ASSERT_FALSE(applied.owner);
    ASSERT_TRUE(applied.successor);
    EXPECT_EQ(applied.successor->kind, entity::OrdinaryType9SelectedRuntimeKind::GoToJobPublished);
    // The walk to the base in Primary, where no Target Route is left; the
    // call's Candidate and Cue are gone.
    const entity::Entity& p = w.live();
    const auto* primary = p.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
    ASSERT_NE(primary, nullptr);
    const auto* walk = primary->get_if<ActorTaskRuntimeFamily::GoToJob>();
    ASSERT_NE(walk, nullptr) << static_cast<unsigned>(primary->family());
    EXPECT_EQ(walk->shared_target_route.private_state.tracked_entity_handle, BASE);
    EXPECT_FALSE(p.actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
    EXPECT_FALSE(p.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
    // The scheduler builds the person's Go To Job owner from it.
    const auto next = specialized_actor_task_production::SpecializedActorTaskOwner::from_current_type9(
        *applied.successor, w.owner.frame_token, testkit::ATTRACT_PERSON, 1);
    EXPECT_EQ(next.bare_family(), specialized_actor_task_production::SpecializedActorTaskFamily::OrdinaryType9GoToJob);
  }
  EXPECT_TRUE(chosen) << "no seed chose Go To Job";
}

// A person whose call has ended with nobody near: the reselection chooses Wander.
void alone(AttractWorld& w, std::uint32_t seed) {
  for (entity::Entity& e : w.store.entities()) {
    if (e.id == testkit::ATTRACT_PERSON) continue;
    e.position.set(0, e.position[0] + 40.0f);
    e.position.set(2, e.position[2] + 40.0f);
  }
  w.random.state = seed;
  retain(w, false);
}

// A base offering work beside a person whose call has ended.
void beside_work(AttractWorld& w, std::uint32_t seed) {
  testkit::PersonWorld near;
  w.store.append_live_entity(near.add_other(3, 32, testkit::ATTRACT_X + 0x0300, testkit::ATTRACT_Z + 0x0300));
  w.random.state = seed;
  retain(w, false);
}

void threatened_as_authored(AttractWorld& w, std::uint32_t seed) { threatened(w, seed, 0); }

TEST(AttractAttentionProduction, AnotherRootChosenPublishesTheChangesFrameAndHandsThePersonOnOnceItsTailHasRun) {
  // Seeds are tried until the reselection chooses the row's root. The
  // change's frame publishes the person's basis under the Attract Attention
  // owner and runs its tail there: with the level's records the tail
  // completes and the person is handed on in that frame; without them the
  // owner stays published with the new root's outcome held and hands the
  // person on in the frame its tail completes.
  using Family = specialized_actor_task_production::SpecializedActorTaskFamily;
  struct Row {
    const char* name;
    bool candidate;
    void (*set)(AttractWorld&, std::uint32_t);
    std::uint8_t tag;
    Family family;
    std::uint32_t target_id;
  };
  const Row rows[] = {
      {"Wander", false, alone, Outcome::ROOT_WANDER_PUBLISHED, Family::OrdinaryType9Wander, 0},
      {"Go To Job", true, beside_work, Outcome::ROOT_GO_TO_JOB_PUBLISHED, Family::OrdinaryType9GoToJob, 3},
      {"Run Away", false, threatened_as_authored, Outcome::ROOT_RUN_AWAY_PUBLISHED, Family::OrdinaryType9RunAway, 0},
  };
  for (const Row& row : rows) {
    bool chosen = false;
    for (std::uint32_t seed = 1; seed < 400 && !chosen; ++seed) {
      AttractWorld w(row.candidate);
      row.set(w, seed);
      w.live().state_flags.value &= ~0x4u;
      AttractAttentionTickContext no_level = w.context();
      no_level.cache = nullptr;
      auto waiting = tick_ordinary_type9_attract_attention_owner_with_random_and_all_allocators(w.owner, w.store,
                                                                                                no_level, w.random);
      const bool this_root = waiting.outcome.tag == row.tag ||
                             (waiting.owner && held_parts(*waiting.owner).pending_outcome.value_or(Outcome{}).tag == row.tag);
      if (!this_root) continue;
      chosen = true;
      if (!waiting.owner) {
        ADD_FAILURE() << row.name << ": handed on before its frame's tail ran";
        continue;
      }
      EXPECT_FALSE(waiting.successor) << row.name;
      EXPECT_EQ(waiting.outcome, Outcome::blocked(testkit::ATTRACT_PERSON, Block::CurrentTerrainUnavailable)) << row.name;
      EXPECT_EQ(waiting.owner->phase, Phase::PublishedWithoutTargetRoute) << row.name;
      EXPECT_NE(w.live().state_flags.value & 0x4u, 0u) << row.name;
      EXPECT_TRUE(post_task_owner_authority_authenticates(*waiting.owner, w.live(), w.store.type_metadata[9])) << row.name;
      EXPECT_FALSE(main_base_abort_compatible(*waiting.owner)) << row.name;

      // The next frame has the level: the tail runs and the person goes on.
      w.owner = *waiting.owner;
      const auto handed = w.tick();
      EXPECT_FALSE(handed.owner) << row.name;
      ASSERT_TRUE(handed.successor) << row.name;
      EXPECT_EQ(handed.outcome,
                root_published(row.tag, w.live(), row.target_id, handed.outcome.constructors_by_phase))
          << row.name;
      const auto next = specialized_actor_task_production::SpecializedActorTaskOwner::from_current_type9(
          *handed.successor, w.owner.frame_token, testkit::ATTRACT_PERSON, 1);
      EXPECT_EQ(next.bare_family(), row.family) << row.name;

      // The same change with the level from the start: published, its tail
      // run and the person handed on in the one frame.
      AttractWorld at_once(row.candidate);
      row.set(at_once, seed);
      at_once.live().state_flags.value &= ~0x4u;
      const auto ticked = at_once.tick();
      EXPECT_FALSE(ticked.owner) << row.name;
      ASSERT_TRUE(ticked.successor) << row.name;
      EXPECT_EQ(ticked.outcome,
                root_published(row.tag, at_once.live(), row.target_id, ticked.outcome.constructors_by_phase))
          << row.name;
      EXPECT_NE(at_once.live().state_flags.value & 0x4u, 0u) << row.name;
      EXPECT_EQ(at_once.live(), w.live()) << row.name;
    }
    EXPECT_TRUE(chosen) << "no seed chose " << row.name;
  }
}

void called_again(AttractWorld& w, std::uint32_t seed) {
  w.random.state = seed;
  retain(w, false);
}

// The person runs no task, under its fallback's bits and kind, and the owner
// that published the fallback has nothing left to run or hand on: each
// later frame waits, drawing nothing.
void expect_fallback_left_to_wait(AttractWorld& w, const char* name) {
  const entity::Entity& p = w.live();
  for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    EXPECT_FALSE(p.actor_tasks.task_in_slot(slot)) << name << " slot " << static_cast<int>(slot);
  }
  EXPECT_EQ(p.state_flags.known_mask & 0x68000u, 0x68000u) << name;
  EXPECT_EQ(p.state_flags.value & 0x68000u, 0u) << name;
  EXPECT_EQ(w.owner.phase, Phase::PublishedWithoutTargetRoute) << name;
  EXPECT_TRUE(visit_complete(w.owner)) << name;
  EXPECT_TRUE(held_parts(w.owner).fallback) << name;
  EXPECT_TRUE(post_task_owner_authority_authenticates(w.owner, p, w.store.type_metadata[9])) << name;
  EXPECT_FALSE(main_base_abort_compatible(w.owner)) << name;
  for (int frame = 0; frame < 3; ++frame) {
    const std::uint32_t state = w.random.state;
    const auto later = w.tick();
    ASSERT_TRUE(later.owner) << name << " frame " << frame;
    EXPECT_FALSE(later.successor) << name << " frame " << frame;
    EXPECT_EQ(later.outcome, Outcome::blocked(testkit::ATTRACT_PERSON, Block::PostBasisTailPending))
        << name << " frame " << frame;
    EXPECT_EQ(w.random.state, state) << name << " frame " << frame;
  }
}

// Tries seeds until the root change of a world `set` readies (with the
// person's setups meeting `checks`) is answered with `tag`, and hands that
// world and its tick to `check`; false when no seed is. With `after_route`
// the change comes at the end of a Target Route the owner holds.
template <class Check>
bool on_first_seed_answering(bool candidate, void (*set)(AttractWorld&, std::uint32_t), AttractRootSetupChecks checks,
                             bool after_route, std::uint8_t tag, Check&& check) {
  for (std::uint32_t seed = 1; seed < 400; ++seed) {
    AttractWorld w(candidate);
    set(w, seed);
    w.checks = checks;
    if (after_route) {
      attract_attention::OrdinaryType9AttractAttentionTargetRouteOwner route;
      route.entity_id = testkit::ATTRACT_PERSON;
      route.target_id = 4;
      w.owner.target_route = OrdinaryType9TargetRoute{
          std::make_shared<const attract_attention::OrdinaryType9AttractAttentionTargetRouteOwner>(route)};
      w.owner.retained_continue_slot = 1;
    }
    const auto ticked = w.tick();
    if (ticked.outcome.tag != tag) continue;
    check(w, ticked);
    return true;
  }
  return false;
}

TEST(AttractAttentionProduction, ANextRootWhoseSetupIsRefusedLeavesThePersonItsFallbackUnderTheSameOwner) {
  // The reselection chooses the row's root, whose last setup refuses: the
  // change's frame publishes the fallback, its tail runs, and the person
  // stays with this owner, with no route left whether the change came at
  // the call's end or the route's.
  using Root = testkit::RefusedRootSetup;
  struct Refused {
    Root root;
    const char* name;
    void (*set)(AttractWorld&, std::uint32_t);
    bool candidate;
    std::uint8_t tag;
    std::uint32_t failure;  // the refused setup's place in its root's list
    std::uint32_t target_id;
  };
  const Refused rows[] = {
      {Root::Wander, "Wander", alone, false, Outcome::ROOT_INITIALIZER_FALLBACK_PUBLISHED, 2, 0},
      {Root::GoToJob, "Go To Job", beside_work, true, Outcome::ROOT_GO_TO_JOB_INITIALIZER_FALLBACK_PUBLISHED, 2, 3},
      {Root::RunAway, "Run Away", threatened_as_authored, false, Outcome::ROOT_RUN_AWAY_INITIALIZER_FALLBACK_PUBLISHED,
       1, 0},
      {Root::AttractAttention, "Attract Attention", called_again, false,
       Outcome::ROOT_ATTRACT_ATTENTION_INITIALIZER_FALLBACK_PUBLISHED, 2, 0},
  };
  for (const Refused& row : rows) {
    for (const bool after_route : {false, true}) {
      const bool chosen = on_first_seed_answering(
          row.candidate, row.set, testkit::refusing(row.root), after_route, row.tag,
          [&](AttractWorld& w, const OrdinaryType9AttractAttentionOwnerTick& ticked) {
            ASSERT_TRUE(ticked.owner) << row.name << " dropped "
                                      << static_cast<int>(ticked.outcome.drop.value_or(Drop{}));
            EXPECT_FALSE(ticked.successor) << row.name;
            EXPECT_EQ(ticked.outcome.entity_id, testkit::ATTRACT_PERSON) << row.name;
            EXPECT_EQ(ticked.outcome.detail, row.failure) << row.name;
            EXPECT_EQ(ticked.outcome.target_id, row.target_id) << row.name;
            // What the refused root's transaction did before its refusal.
            const auto& committed = ticked.outcome.committed;
            EXPECT_EQ(committed.has_value(), row.root == Root::AttractAttention) << row.name;
            if (committed) {
              EXPECT_TRUE(committed->constructors_by_phase[1]) << row.name << ": the Cue was set up";
            }
            const auto& phases = ticked.outcome.constructors_by_phase;
            EXPECT_EQ(phases[0].has_value(), row.root == Root::RunAway) << row.name;
            EXPECT_FALSE(phases[1]) << row.name << ": the refused setup drew nothing for it";
            EXPECT_EQ(w.live().type9_selected_runtime_kind,
                      entity::OrdinaryType9SelectedRuntimeKind::InitializerFailureFallbackPublished)
                << row.name;
            EXPECT_EQ(held_parts(w.owner).fallback.value_or(OrdinaryType9AttractAttentionFallbackPublication{}).kind,
                      static_cast<OrdinaryType9AttractAttentionFallbackPublication::Kind>(row.root))
                << row.name;
            EXPECT_FALSE(w.owner.target_route) << row.name;
            expect_fallback_left_to_wait(w, row.name);
          });
      EXPECT_TRUE(chosen) << "no seed chose " << row.name << (after_route ? " after the route" : "");
    }
  }
}

TEST(AttractAttentionProduction, ACandidateWhoseRouteIsRefusedLeavesThePersonTheTargetFallbackUnderTheSameOwner) {
  constexpr std::uint32_t CALLED = 7;
  AttractWorld w(true);
  w.checks = testkit::refusing(testkit::RefusedRootSetup::TargetRoute);
  const auto published = call_until(w, CALLED, Outcome::TARGET_INITIALIZER_FALLBACK_PUBLISHED);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->target_id, CALLED);
  EXPECT_FALSE(w.owner.target_route);
  // The route's context, its target gone and no style.
  const auto* context = w.live().behavior_context.known_value();
  ASSERT_TRUE(context != nullptr && *context);
  EXPECT_TRUE(std::holds_alternative<entity_behavior::InitializerFailureFallback>((*context)->active_style.style))
      << "the person kept a style";
  expect_fallback_left_to_wait(w, "target");
}

TEST(AttractAttentionProduction, AFallbacksPublicationHoldsWhileNothingItRecordsChanges) {
  using Kind = OrdinaryType9AttractAttentionFallbackPublication::Kind;
  using actor_task_owner::ActorTaskSlot;
  // The first world's person as a fallback leaves it: no task, the
  // behaviour bits known and clear.
  AttractWorld w;
  entity::Entity& p = w.live();
  for (const auto slot : {ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary, ActorTaskSlot::Primary}) {
    p.actor_tasks.clear_slot_with_retirement(slot);
  }
  p.state_flags.known_mask |= 0x68000u;
  p.state_flags.value &= ~0x68000u;
  p.type9_selected_runtime_kind = entity::OrdinaryType9SelectedRuntimeKind::InitializerFailureFallbackPublished;
  const entity::Entity fallen = p;
  struct Case {
    const char* name;
    Kind kind;
    void (*change)(entity::Entity&);
    bool holds;
  };
  const Case cases[] = {
      {"as published", Kind::GoToJob, [](entity::Entity&) {}, true},
      {"moved and turned", Kind::GoToJob,
       [](entity::Entity& e) {
         e.position.set(0, e.position[0] + 3.0f);
         e.heading += 1.0f;
       },
       true},
      {"another id", Kind::Wander, [](entity::Entity& e) { e.id += 1; }, false},
      {"not live", Kind::Wander, [](entity::Entity& e) { e.live = 0; }, false},
      {"a death component", Kind::Wander, [](entity::Entity& e) { e.type9_death_components = e.type9_pending_initial_selection; }, false},
      {"another program", Kind::Wander, [](entity::Entity& e) { e.initial_behavior = {}; }, false},
      {"another context", Kind::Wander,
       [](entity::Entity& e) { (**e.behavior_context.known_value()).style_table_index_raw_at_0x10 += 1; }, false},
      {"another selected kind", Kind::Wander,
       [](entity::Entity& e) { e.type9_selected_runtime_kind = entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished; },
       false},
      {"another drive", Kind::Wander,
       [](entity::Entity& e) { (**e.propulsion_runtime.known_value()).drive_scale_percent += 1; }, false},
      {"a behaviour bit set", Kind::Wander, [](entity::Entity& e) { e.state_flags.value |= 0x8000u; }, false},
      {"a behaviour bit no longer known", Kind::Wander, [](entity::Entity& e) { e.state_flags.known_mask &= ~0x40000u; },
       false},
      {"a task again", Kind::Wander,
       [](entity::Entity& e) {
         e.actor_tasks.replace_prepared_with_retirement(
             ActorTaskSlot::Tertiary, actor_task_dispatcher::ActorTaskRuntime::make<
                                          actor_task_dispatcher::ActorTaskRuntimeFamily::AttractAttentionCue>());
       },
       false},
      // Only a Go To Job fallback records the axis words.
      {"other axis words, Wander", Kind::Wander,
       [](entity::Entity& e) { e.actor_common_axis.known_value()->raw_word_at_0x04 += 1; }, true},
      {"other axis words, Go To Job", Kind::GoToJob,
       [](entity::Entity& e) { e.actor_common_axis.known_value()->raw_word_at_0x04 += 1; }, false},
  };
  for (const Case& c : cases) {
    const auto published = OrdinaryType9AttractAttentionFallbackPublication::of(fallen, c.kind);
    entity::Entity now = fallen;
    c.change(now);
    EXPECT_EQ(published.authenticates(now), c.holds) << c.name;
  }
}

TEST(AttractAttentionProduction, AFallbackThatLostWhatItPublishesStopsTheProgramNamingItsRoot) {
  using Kind = OrdinaryType9AttractAttentionFallbackPublication::Kind;
  struct Case {
    Kind kind;
    void (*change)(entity::Entity&);
    const char* message;
  };
  const auto no_context = [](entity::Entity& e) { e.behavior_context = {}; };
  const auto no_selection = [](entity::Entity& e) { e.type9_pending_initial_selection.reset(); };
  const auto no_axis = [](entity::Entity& e) { e.actor_common_axis = {}; };
  const auto no_drive = [](entity::Entity& e) { e.propulsion_runtime = {}; };
  const auto neither = [](entity::Entity& e) {
    e.behavior_context = {};
    e.type9_pending_initial_selection.reset();
  };
  const Case cases[] = {
      {Kind::Wander, no_context, "internal error: entered unreachable code: fallback publishes context"},
      {Kind::Wander, no_selection, "fallback retains selected runtime"},
      {Kind::Wander, no_drive, "internal error: entered unreachable code: fallback retains Sub-A"},
      {Kind::GoToJob, neither, "internal error: entered unreachable code: Go-To-Job fallback publishes context"},
      {Kind::GoToJob, no_selection, "Go-To-Job fallback retains selected runtime"},
      {Kind::GoToJob, no_axis, "internal error: entered unreachable code: Go-To-Job fallback retains actor-axis custody"},
      {Kind::GoToJob, no_drive, "internal error: entered unreachable code: Go-To-Job fallback retains Sub-A"},
      {Kind::RunAway, neither, "class-10 fallback retains selected runtime"},
      {Kind::RunAway, no_context, "internal error: entered unreachable code: class-10 fallback publishes context"},
      {Kind::RunAway, no_axis, "internal error: entered unreachable code: class-10 fallback retains actor-axis custody"},
      {Kind::RunAway, no_drive, "internal error: entered unreachable code: class-10 fallback retains Sub-A"},
      {Kind::AttractAttention, neither, "class-45 fallback retains selected runtime"},
      {Kind::AttractAttention, no_context, "internal error: entered unreachable code: class-45 fallback publishes context"},
      // An Attract Attention fallback keeps no axis words.
      {Kind::AttractAttention,
       [](entity::Entity& e) {
         e.actor_common_axis = {};
         e.propulsion_runtime = {};
       },
       "internal error: entered unreachable code: class-45 fallback retains Sub-A"},
  };
  AttractWorld w;
  for (const Case& c : cases) {
    entity::Entity person = w.live();
    c.change(person);
    testkit::expect_fatal_stop_text([&] { (void)OrdinaryType9AttractAttentionFallbackPublication::of(person, c.kind); },
                                    c.message);
  }
}

TEST(AttractAttentionProduction, ARunAwayRootChosenAfterTheTargetRouteSearchesAtOnceAndFleesInTheSameFrame) {
  // Seeds are tried until the reselection chooses Run Away. After the Cue's
  // end (3) the new root first runs on the next frame, still acquiring; after
  // the Target Route's end (1) its acquiring task runs in the change's frame,
  // finds the baddie (one of the kinds it looks out for) and hands the person
  // over to fleeing, and the person goes on under its Run Away owner in that
  // state.
  using ActorTaskSlot = actor_task_owner::ActorTaskSlot;
  using Kind = entity::OrdinaryType9SelectedRuntimeKind;
  bool chosen = false;
  for (std::uint32_t seed = 1; seed < 400 && !chosen; ++seed) {
    const auto change = [&](std::uint8_t source) {
      AttractWorld w;
      threatened(w, seed, 0, 8 | 0x80);
      w.owner.retained_continue_slot = source;
      const auto ticked = w.tick();
      return std::pair{ticked, w.live()};
    };
    const auto [after_cue, cue_person] = change(3);
    if (after_cue.outcome.tag != Outcome::ROOT_RUN_AWAY_PUBLISHED) continue;
    chosen = true;
    ASSERT_TRUE(after_cue.successor);
    EXPECT_EQ(after_cue.successor->kind, Kind::RunAwayAcquiringPublished);
    EXPECT_EQ(cue_person.type9_selected_runtime_kind, Kind::RunAwayAcquiringPublished);

    const auto [after_route, route_person] = change(1);
    EXPECT_FALSE(after_route.owner) << static_cast<unsigned>(after_route.outcome.tag) << " " << after_route.outcome.detail;
    Outcome run_away = Outcome::of(Outcome::ROOT_RUN_AWAY_PUBLISHED, testkit::ATTRACT_PERSON);
    run_away.constructors_by_phase = after_cue.outcome.constructors_by_phase;
    EXPECT_EQ(after_route.outcome, run_away) << "the same seed draws the same setups";
    // Both setups' words, the person going at the second's speed.
    ASSERT_TRUE(run_away.constructors_by_phase[0] && run_away.constructors_by_phase[1]);
    const auto* drive = cue_person.propulsion_runtime.known_value();
    ASSERT_TRUE(drive != nullptr && *drive);
    EXPECT_EQ((*drive)->target_speed_raw.known_value() ? *(*drive)->target_speed_raw.known_value() : -1,
              run_away.constructors_by_phase[1]->sub_a_target_speed_raw);
    ASSERT_TRUE(after_route.successor);
    EXPECT_EQ(after_route.successor->kind, Kind::RunAwayFleeingPublished);
    EXPECT_EQ(route_person.type9_selected_runtime_kind, Kind::RunAwayFleeingPublished);
    // One fleeing task in Primary, away from the baddie; nothing else.
    const auto* primary = route_person.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
    ASSERT_NE(primary, nullptr);
    const auto* fleeing = primary->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::RunAway>();
    ASSERT_NE(fleeing, nullptr) << static_cast<unsigned>(primary->family());
    EXPECT_EQ(fleeing->private_state.tracked_entity_handle, 3u);
    EXPECT_FALSE(route_person.actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
    EXPECT_FALSE(route_person.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
    const auto next = specialized_actor_task_production::SpecializedActorTaskOwner::from_current_type9(
        *after_route.successor, 0, testkit::ATTRACT_PERSON, 1);
    EXPECT_EQ(next.bare_family(), specialized_actor_task_production::SpecializedActorTaskFamily::OrdinaryType9RunAway);
  }
  EXPECT_TRUE(chosen) << "no seed chose Run Away";
}

TEST(AttractAttentionProduction, ARetainedRunAwayPlanIsRetriedWithoutANewDrawUntilItsSoundResolves) {
  // Seeds are tried until the reselection's word chooses Run Away while the
  // type's cry is authored with period 3.
  using ActorTaskSlot = actor_task_owner::ActorTaskSlot;
  bool chosen = false;
  for (std::uint32_t seed = 1; seed < 400 && !chosen; ++seed) {
    AttractWorld w;
    threatened(w, seed, 3);
    entity::EntityTypeRuntimeMetadata& type = w.store.type_metadata[9];
    const std::uint32_t before_plan = w.random.state;
    if (w.tick().outcome.tag != static_cast<std::uint8_t>(Block::AuthoredRunAwayAudioMismatch)) continue;
    chosen = true;
    ASSERT_NE(w.random.state, before_plan);  // the plan drew its word
    ASSERT_TRUE(held_parts(w.owner).reselection_plan);
    const auto plan_kept = held_parts(w.owner).reselection_plan->selection;

    // The frames that follow retry the same plan: the cry is still wrong,
    // nothing is drawn, the call stays.
    for (int frame = 0; frame < 2; ++frame) {
      const std::uint32_t state = w.random.state;
      const auto again = w.tick();
      EXPECT_EQ(again.outcome, Outcome::blocked(testkit::ATTRACT_PERSON, Block::AuthoredRunAwayAudioMismatch, 85u | 3u << 16));
      EXPECT_EQ(w.random.state, state) << frame;
      EXPECT_EQ(w.owner.phase, Phase::RootTransitionRetained);
      ASSERT_TRUE(held_parts(w.owner).reselection_plan);
      EXPECT_EQ(held_parts(w.owner).reselection_plan->selection, plan_kept);
      EXPECT_TRUE(w.live().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
    }

    // Once the cry is as authored, the plan drawn first is applied, whatever
    // the generator would choose now: the person runs away.
    type.run_away_sound_period_raw = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0u);
    w.random.state = seed ^ 0x5A5A5A5Au;
    const auto applied = w.tick();
    ASSERT_FALSE(applied.owner) << static_cast<unsigned>(applied.outcome.tag);
    ASSERT_TRUE(applied.successor);
    EXPECT_TRUE(applied.outcome.tag == Outcome::ROOT_RUN_AWAY_PUBLISHED ||
                applied.outcome.tag == Outcome::ROOT_RUN_AWAY_INITIALIZER_FALLBACK_PUBLISHED)
        << static_cast<unsigned>(applied.outcome.tag);
    EXPECT_FALSE(w.live().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
  }
  EXPECT_TRUE(chosen) << "no seed chose Run Away";
}

TEST(AttractAttentionProduction, ARetainedChangeWhoseDriveIsGoneWaitsWithItsPlan) {
  // A plan kept from an earlier attempt (a Run Away whose cry has period 3),
  // and the person's drive taken away since: the change no longer holds;
  // nothing is drawn and the plan stays.
  bool kept = false;
  for (std::uint32_t seed = 1; seed < 400 && !kept; ++seed) {
    AttractWorld w;
    threatened(w, seed, 3);
    w.tick();
    if (!held_parts(w.owner).reselection_plan || w.owner.phase != Phase::RootTransitionRetained) continue;
    kept = true;
    w.live().propulsion_runtime = {};
    const std::uint32_t state = w.random.state;
    const auto ticked = w.tick();
    EXPECT_EQ(ticked.outcome, Outcome::blocked(testkit::ATTRACT_PERSON, Block::RootTransitionRequestChanged));
    EXPECT_EQ(w.random.state, state);
    EXPECT_TRUE(held_parts(w.owner).reselection_plan);
    EXPECT_EQ(w.owner.phase, Phase::RootTransitionRetained);
  }
  EXPECT_TRUE(kept) << "no seed kept a plan";
}

TEST(AttractAttentionProduction, ARetainedChangeGoesOnOnlyForThePersonAsItFirstFoundIt) {
  // A change retained on its first try (a Run Away whose cry has period 3);
  // before the next try, one part of the person the change recorded differs.
  using ActorTaskSlot = actor_task_owner::ActorTaskSlot;
  struct Case {
    const char* name;
    void (*change)(entity::Entity&);
  };
  const Case cases[] = {
      {"its behaviour context gone", [](entity::Entity& p) { p.behavior_context = {}; }},
      {"its behaviour program gone", [](entity::Entity& p) { p.initial_behavior = {}; }},
      {"its selection another kind",
       [](entity::Entity& p) { p.type9_selected_runtime_kind = entity::OrdinaryType9SelectedRuntimeKind::WanderNearPublished; }},
      {"its selected components moved", [](entity::Entity& p) { p.type9_pending_initial_selection->anchor_raw[0] ^= 1; }},
      {"its guard words changed", [](entity::Entity& p) { p.actor_common_axis.known_value()->raw_word_at_0x04 ^= 0x200; }},
      {"its animation advanced", [](entity::Entity& p) { p.actor_animation_runtime.known_value()->value().phase ^= 1; }},
      {"its Cue retired", [](entity::Entity& p) { p.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary); }},
      {"dying components taken", [](entity::Entity& p) { p.type9_death_components = p.type9_pending_initial_selection; }},
  };
  bool retained = false;
  for (std::uint32_t seed = 1; seed < 400 && !retained; ++seed) {
    AttractWorld first;
    threatened(first, seed, 3);
    if (first.tick().outcome.tag != static_cast<std::uint8_t>(Block::AuthoredRunAwayAudioMismatch)) continue;
    retained = true;
    ASSERT_TRUE(held_parts(first.owner).retained_person);
    for (const Case& c : cases) {
      AttractWorld w;
      threatened(w, seed, 3);
      w.tick();
      c.change(w.live());
      const Owner before = w.owner;
      const std::uint32_t state = w.random.state;
      const auto ticked = w.tick();
      EXPECT_EQ(ticked.outcome, Outcome::blocked(testkit::ATTRACT_PERSON, Block::RootTransitionRequestChanged)) << c.name;
      ASSERT_TRUE(ticked.owner) << c.name;
      EXPECT_EQ(w.owner, before) << c.name;  // plan, record and phase kept
      EXPECT_EQ(w.random.state, state) << c.name;
    }
    // Unchanged, the retry goes on to its plan, which still waits for the cry.
    const auto again = first.tick();
    EXPECT_EQ(again.outcome, Outcome::blocked(testkit::ATTRACT_PERSON, Block::AuthoredRunAwayAudioMismatch, 85u | 3u << 16));
  }
  EXPECT_TRUE(retained) << "no seed retained a change";
}

TEST(AttractAttentionProduction, AHitTakesACompletedVisitAndNothingElse) {
  AttractWorld w;
  auto ticked = w.tick();
  while (ticked.outcome.tag == Outcome::SCHEDULER_WAITING) ticked = w.tick();
  ASSERT_EQ(ticked.outcome.tag, Outcome::OUTER_TAIL_COMPLETE);
  ASSERT_TRUE(visit_complete(w.owner));
  EXPECT_EQ(completed_visit_lease(w.owner, w.store), w.owner.lease());
  w.owner.next_transaction_id = 9;

  // Not at a completed visit, or under another lease: the owner comes back as it was.
  for (const auto& [name, change] : std::initializer_list<std::pair<const char*, void (*)(Owner&)>>{
           {"retained", [](Owner& o) { o.phase = Phase::RootTransitionRetained; }},
           {"tail under way", [](Owner& o) { o.outer_tail = OrdinaryType9OuterTail::Idle; }},
           {"another lease", [](Owner& o) { o.frame_token ^= 1; }}}) {
    Owner other = w.owner;
    change(other);
    const auto refused = into_completed_native_hit(other, w.store);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), other) << name;
  }

  const auto taken = into_completed_native_hit(w.owner, w.store);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->lease_word, 9u);
  EXPECT_EQ(taken->authority.kind, entity::OrdinaryType9SelectedRuntimeKind::AttractAttentionPublished);
  EXPECT_EQ(taken->authority.task_visits, ordinary_type9_current_task::task_visits_of(w.live()));
  // The graph goes on under an Attract Attention owner.
  const auto owner = specialized_actor_task_production::SpecializedActorTaskOwner::from_current_type9(
      taken->authority, w.owner.frame_token, testkit::ATTRACT_PERSON, taken->lease_word);
  EXPECT_EQ(owner.bare_family(), specialized_actor_task_production::SpecializedActorTaskFamily::OrdinaryType9AttractAttention);
}

TEST(AttractAttentionProduction, AnOwnerAdoptedFromTheFreshProductionHoldsTheGraphItIssued) {
  for (const bool odd : {false, true}) {
    const testkit::AttractPerson p = testkit::attract_person(odd);
    ASSERT_TRUE(p.built.attract_owners) << odd;
    EXPECT_EQ(held_parts_of(fresh_level1_attract_attention_held(p.built.owner)).graph, p.built.attract_owners) << odd;
  }
  entity::FreshLevel1Type9InitialProductionOwner wander = testkit::attract_person(false).built.owner;
  wander.branch = entity::FreshLevel1Type9InitialProductionBranch::Wander;
  EXPECT_FALSE(held_parts_of(fresh_level1_attract_attention_held(wander)).graph);
}

TEST(AttractAttentionProduction, AGraphWhoseCandidateOrCueOwnerNoLongerValidatesDropsTheOwner) {
  using Owners = ordinary_type9_attract_attention_initializer::AttractAttentionInitialOwners;
  struct Case {
    const char* name;
    void (*apply)(Owners&);
  };
  // The person's graph keeps its shape; only what the owner holds of it differs.
  const Case cases[] = {
      {"the Cue owner names another Cue", [](Owners& o) { o.cue.visit.task_id += 100; }},
      {"the Cue owner was issued without the Candidate", [](Owners& o) { o.cue.secondary_task_id.reset(); }},
      {"the Cue owner names another local wander", [](Owners& o) { o.cue.primary_task_id += 100; }},
      {"the Candidate owner names another task", [](Owners& o) { o.candidate->visit.task_id += 100; }},
      {"the Candidate owner was issued under another target", [](Owners& o) { o.candidate->context_target_at_issuance = 7; }},
  };
  {
    AttractWorld w(true);
    ASSERT_TRUE(held_parts(w.owner).graph && held_parts(w.owner).graph->candidate);
    EXPECT_TRUE(initial_graph_authenticates(w.owner, w.live(), w.store.type_metadata[9]));
  }
  for (const Case& c : cases) {
    AttractWorld w(true);
    change_held_parts(w.owner, [&](OrdinaryType9AttractAttentionHeldParts& h) { c.apply(*h.graph); });
    EXPECT_FALSE(initial_graph_authenticates(w.owner, w.live(), w.store.type_metadata[9])) << c.name;
    const auto ticked = w.tick();
    EXPECT_FALSE(ticked.owner) << c.name;
    EXPECT_EQ(ticked.outcome, Outcome::dropped(testkit::ATTRACT_PERSON, Drop::InitialOwnerMismatch)) << c.name;
  }
}

TEST(AttractAttentionProduction, OnlyAnOwnerHoldingItsInitialGraphMayBeTakenByTheMainBaseAbort) {
  AttractWorld w;
  EXPECT_TRUE(main_base_abort_compatible(w.owner));
  EXPECT_TRUE(initial_graph_authenticates(w.owner, w.live(), w.store.type_metadata[9]));
  for (const auto& [name, change] : std::initializer_list<std::pair<const char*, void (*)(Owner&)>>{
           {"published", [](Owner& o) { o.phase = Phase::PublishedWithoutTargetRoute; }},
           {"retained", [](Owner& o) { o.phase = Phase::RootTransitionRetained; }},
           {"tail observed", [](Owner& o) { o.outer_tail = OrdinaryType9OuterTail::Observed; }},
           {"a route", [](Owner& o) { o.target_route = OrdinaryType9TargetRoute{}; }},
           {"a current task", [](Owner& o) { o.authority = OrdinaryType9CurrentTaskAuthority{}; }},
           {"no graph", [](Owner& o) { change_held_parts(o, [](OrdinaryType9AttractAttentionHeldParts& h) { h.graph.reset(); }); }},
           {"an Attract root applied again",
            [](Owner& o) {
              change_held_parts(o, [](OrdinaryType9AttractAttentionHeldParts& h) {
                h.attract_publication.emplace();
              });
            }}}) {
    Owner other = w.owner;
    change(other);
    EXPECT_FALSE(main_base_abort_compatible(other)) << name;
  }
  // The snapshot of the person's slots: the local wander, the Candidate or
  // nothing, the Cue.
  const auto snapshot = live_task_snapshot(w.live().actor_tasks);
  ASSERT_TRUE(snapshot[0] && snapshot[2]);
  EXPECT_EQ(snapshot[2]->family(), actor_task_dispatcher::ActorTaskRuntimeFamily::AttractAttentionCue);
  EXPECT_EQ(snapshot[1].has_value(), w.live().actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Secondary).has_value());
}

TEST(AttractAttentionProduction, RootSoundsPlayUpToTheirEndMarker) {
  world_fx::WorldFx fx;
  // A record without a sound plays nothing; the sound's own gain and rate are
  // not read; nothing after the end marker plays.
  RootSounds sounds{RootSound{}, RootSound{{{70, 0x0001'0002'0003, 0x5000, 0x7000}}, false}, RootSound{{}, true},
                    RootSound{{{71, 0, 0x10000, 0x10000}}, false}};
  commit_attract_attention_root_sounds(fx, std::move(sounds));
  ASSERT_EQ(fx.events.size(), 1u);
  const auto* played = std::get_if<world_fx::PositionalSoundEvent>(&fx.events.front());
  ASSERT_NE(played, nullptr);
  EXPECT_EQ(played->sound_id, 70u);
  EXPECT_EQ(played->rate, 0x10000u);
  // A list that starts with its end plays nothing.
  world_fx::WorldFx quiet;
  commit_attract_attention_root_sounds(quiet, RootSounds{RootSound{{}, true}, RootSound{{{70, 0, 0, 0}}, false}});
  EXPECT_TRUE(quiet.events.empty());
}

TEST(AttractAttentionProduction, TheFramesWordsWrapAsTheMoverMakesThem) {
  // The basis snapshot's heading word: a full turn is 0 and a heading below
  // zero wraps round, never saturating to a wrong basis.
  struct Case {
    float heading;
    std::uint16_t word;
  };
  for (const Case c : {Case{6.2831855f, 0}, Case{-1.5707964f, 0xC000}, Case{3.1415927f, 0x8000}, Case{0.0f, 0}}) {
    entity::Entity p;
    p.heading = c.heading;
    const auto input = ordinary_type9_wander_production::post_task_basis_input(p, 0, 0);
    EXPECT_EQ(input.angle_words & 0xFFFFu, c.word) << c.heading;
  }
  // A coordinate of 128.0 world units is the raw word 0x8000, which reads back as -128.0.
  const auto raw = static_cast<std::int16_t>(ordinary_type9_units::raw_coordinate_word(128.0f));
  EXPECT_EQ(static_cast<float>(raw) / 256.0f, -128.0f);
}

TEST(AttractAttentionProduction, TheStoreKeepsOneAttentionReceiptAndStopsAtAnyOtherEvent) {
  entity::EntityManager store;
  StoreAttractAttentionReceiptSink sink(store);
  sink.post(16, 240, 7);
  sink.post(16, 240, 9);
  const std::uint64_t receipt = gameplay_notifications::AttractAttentionResourceTextRequest{16, 240}.word();
  EXPECT_EQ(store.attract_attention_receipts, std::vector<std::uint64_t>{receipt});
  struct Event {
    std::uint32_t kind, code;
  };
  for (const Event e : {Event{16, 241}, Event{15, 240}, Event{240, 16}, Event{0, 0}}) {
    testkit::expect_fatal_stop_text([&] { sink.post(e.kind, e.code, 0); }, "BA40 dispatches the canonical resource event");
    EXPECT_EQ(store.attract_attention_receipts, std::vector<std::uint64_t>{receipt}) << e.kind << " " << e.code;
  }
}

TEST(AttractAttentionProduction, TheShippedTableRunsTheFamily) {
  const auto* entry = specialized_actor_task_production::shipped_family_table().find(
      specialized_actor_task_production::SpecializedActorTaskFamily::OrdinaryType9AttractAttention);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry, &shipped_ordinary_type9_attract_attention_family());
}

}  // namespace
}  // namespace qel_game::ordinary_type9_attract_attention_production
