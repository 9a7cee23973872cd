#pragma once

// Stand-ins for the actor families behind the scheduler's family table, for
// tests and benchmarks of the scheduler before (and besides) the real
// families: for any family an owner record, an owner adoption that takes the
// live entities of given types, a tick that plays a script (the successor to
// keep, the outcome, Dropped, Blocked), scripted completed-boundary answers,
// and block values with a debug form. A double of the people's lifecycle
// services accepts everything unless told otherwise. Header only: the test
// kit itself does not link the game component.

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qel_core/debug_form.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace testkit {

namespace sched = qel_game::specialized_actor_task_production;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;

namespace stub_detail {

template <std::size_t... F>
SpecializedActorTaskOwner make_owner(SpecializedActorTaskFamily family, std::uint32_t entity_id,
                                     std::uint64_t frame_token, std::index_sequence<F...>) {
  using Maker = SpecializedActorTaskOwner (*)(std::uint32_t, std::uint64_t);
  static constexpr std::array<Maker, sizeof...(F)> MAKERS = {+[](std::uint32_t id, std::uint64_t token) {
    constexpr auto FAMILY = static_cast<SpecializedActorTaskFamily>(F);
    sched::OwnerRecord<FAMILY> record{};
    record.entity_id = id;
    if constexpr (requires { record.frame_token; }) record.frame_token = token;
    return SpecializedActorTaskOwner::make<FAMILY>(std::move(record));
  }...};
  return MAKERS[sched::family_index(family)](entity_id, frame_token);
}

// A stub's common-shape outcome in the form of the family's own result: the
// meteor's record without a death; a weapon's outcome of the same kind, a
// block standing as its terminal block and a pending tick as waiting.
template <SpecializedActorTaskFamily F>
sched::FamilyResult<F> family_result(sched::CommonFamilyOutcome o) {
  using Result = sched::FamilyResult<F>;
  if constexpr (std::is_same_v<Result, sched::Intro2MeteorProductionOutcome>) {
    return {std::move(o), std::nullopt};
  } else if constexpr (std::is_same_v<Result, sched::NativeWeaponProductionOutcome>) {
    using Common = sched::CommonFamilyOutcome::Kind;
    using Weapon = sched::NativeWeaponProductionOutcome::Kind;
    switch (o.kind) {
      case Common::Advanced:
        return {Weapon::Advanced, o.entity_id};
      case Common::Blocked:
        return Result::blocked(o.entity_id, sched::EntityWeaponKind::Grenade,
                               sched::NativeWeaponProductionBlock::terminal({std::move(o.reason)}), o.prefix_committed);
      case Common::Dropped:
        return Result::dropped(o.entity_id);
      default:
        return {Weapon::Waiting, o.entity_id};
    }
  } else {
    return o;
  }
}

template <std::size_t... F>
auto outcome_makers(std::index_sequence<F...>) {
  using Maker = sched::SpecializedActorTaskProductionOutcome (*)(sched::CommonFamilyOutcome);
  return std::array<Maker, sizeof...(F)>{+[](sched::CommonFamilyOutcome o) {
    constexpr auto FAMILY = static_cast<SpecializedActorTaskFamily>(F);
    return sched::SpecializedActorTaskProductionOutcome::make<FAMILY>(family_result<FAMILY>(std::move(o)));
  }...};
}

// The family's outcome variant holding `outcome`.
inline sched::SpecializedActorTaskProductionOutcome family_outcome(SpecializedActorTaskFamily family,
                                                                   sched::CommonFamilyOutcome outcome) {
  static const auto MAKERS = outcome_makers(std::make_index_sequence<sched::SPECIALIZED_ACTOR_TASK_FAMILY_COUNT>{});
  return MAKERS[sched::family_index(family)](std::move(outcome));
}

}  // namespace stub_detail

// An owner of `family` for `entity_id`: the family's record as built blank,
// with the entity id and, where the record keeps one, the frame token.
inline SpecializedActorTaskOwner stub_owner(SpecializedActorTaskFamily family, std::uint32_t entity_id,
                                            std::uint64_t frame_token = 0) {
  return stub_detail::make_owner(family, entity_id, frame_token,
                                 std::make_index_sequence<sched::SPECIALIZED_ACTOR_TASK_FAMILY_COUNT>{});
}

// The owners' debug forms in list order, separated by "; ".
inline std::string owner_list(std::span<const SpecializedActorTaskOwner> owners) {
  std::string text;
  for (const auto& owner : owners) text += (text.empty() ? "" : "; ") + debug_text(owner);
  return text;
}

// The entity types each family serves, as far as a type tells them apart.
// Families that serve no type of their own (the class-0 actors, the common
// dying owners) serve none: tests name their types.
inline std::vector<std::uint32_t> family_entity_types(SpecializedActorTaskFamily family) {
  using enum SpecializedActorTaskFamily;
  if (sched::carries_type9_lease(family)) return {9};
  switch (family) {
    case MainBaseType54SeaLevel:
      return {54};
    case MainBaseType66Production:
    case LevelOneFactoryArrival:
      return {66};
    case Type17CommonDying:
    case Type17FollowBeacons:
    case Intro2Type17:
      return {17};
    case Type8GoToJob:
    case Intro2Type8:
      return {8, 79, 90, 91, 116};
    case Type47CommonDying:
    case OrdinaryType47Scheduler:
    case Intro2Type47Scheduler:
      return {47, 71};
    case Intro2Type13SearchAttack:
      return {13};
    case Intro2Type26:
      return {26};
    case Intro2FlyerScheduler:
      return {14, 15, 39, 41, 87, 108, 46, 51};
    case Intro2Meteor:
      return {34};
    case Intro2Type53:
      return {53};
    case NativeType122:
      return {122};
    case NativeType18:
      return {18};
    case NativeType28:
      return {28};
    case NativeType76Family:
      return {76, 77};
    case NativeType30:
      return {30, 33};
    case RollingBoulder:
      return {3, 27};
    case NativeType40:
      return {40};
    case NativeType56:
      return {56};
    case NativeType43:
      return {43, 35};
    case NativeType38Family:
      return {2, 32, 38, 107, 119, 121, 129};
    case NativeType12Family:
      return {12, 127};
    case NativeType31Family:
      return {31, 73, 105, 109};
    case NativeType69:
      return {69};
    case NativeType123:
      return {123};
    case NativeType86:
      return {78, 86, 95, 7};
    case SharedFish:
      return {19, 20, 21, 22, 23, 24, 25, 37, 62, 117, 124};
    case CleansingVehicle:
      return {49};
    case Intro2Type16:
      return {16, 128};
    case Intro2Type58:
      return {58};
    case Intro2Type94:
      return {94};
    case Intro2Type66:
      return {66, 82, 125};
    case MainBase:
      return {6};
    case PortableRadar:
      return {83};
    case Intro2Type10:
    case Intro2Type10Tumble:
      return {10, 5, 80, 126, 55, 81, 29};
    case Intro2Type57:
    case Intro2Type57Tumble:
      return {57};
    case Intro2GunTurret:
      return {92, 96, 97, 99, 100, 102, 103, 104, 112, 113, 115};
    case Type60ExplodingRing:
      return {60};
    case NativeWeapon:
      return {59, 42, 34, 48, 45};
    default:
      return {};  // the people, the common dying owners, the class-0 actors
  }
}

// A family's block value as a stub reports it: `StubBlock { code: 3 }`.
struct StubBlock {
  std::uint32_t code = 0;
};
inline std::string debug_text(const StubBlock& block) {
  return qel_core::DebugStruct("StubBlock").field("code", block.code).finish();
}

// One scripted tick: what becomes of the owner, and the outcome reported.
struct StubStep {
  enum class Successor : std::uint8_t { Keep, None, Replace };

  Successor successor = Successor::Keep;
  std::optional<SpecializedActorTaskOwner> replacement;  // Replace
  sched::CommonFamilyOutcome::Kind outcome = sched::CommonFamilyOutcome::Kind::Advanced;
  StubBlock block;  // Blocked
  bool prefix_committed = false;
  sched::FamilyTickRequests requests{};  // what the tick asks of the pass
  // Run inside the tick, before it answers (to change the world as a tick would).
  std::function<void(qel_game::entity::EntityManager&, sched::FamilyTickContext&)> during{};

  static StubStep advanced() { return {}; }
  static StubStep waiting() { return reporting(sched::CommonFamilyOutcome::Kind::Waiting); }
  static StubStep pending() { return reporting(sched::CommonFamilyOutcome::Kind::Pending); }
  // The owner is gone and the family reports it dropped.
  static StubStep dropped() {
    StubStep step = reporting(sched::CommonFamilyOutcome::Kind::Dropped);
    step.successor = Successor::None;
    return step;
  }
  // The owner stays; the family reports a block.
  static StubStep blocked(std::uint32_t code, bool prefix_committed = false) {
    StubStep step = reporting(sched::CommonFamilyOutcome::Kind::Blocked);
    step.block.code = code;
    step.prefix_committed = prefix_committed;
    return step;
  }
  // The tick hands back `owner` in place of the one it was given.
  static StubStep succeeded_by(SpecializedActorTaskOwner owner) {
    StubStep step;
    step.successor = Successor::Replace;
    step.replacement = std::move(owner);
    return step;
  }
  // The tick keeps its owner and asks `requests` of the pass.
  static StubStep asking(sched::FamilyTickRequests requests) {
    StubStep step;
    step.requests = std::move(requests);
    return step;
  }
  // The tick runs `action` and keeps its owner.
  static StubStep doing(std::function<void(qel_game::entity::EntityManager&, sched::FamilyTickContext&)> action) {
    StubStep step;
    step.during = std::move(action);
    return step;
  }
  StubStep&& without_successor() && {
    successor = Successor::None;
    return std::move(*this);
  }

 private:
  static StubStep reporting(sched::CommonFamilyOutcome::Kind kind) {
    StubStep step;
    step.outcome = kind;
    return step;
  }
};

// A family entry that plays a script. It adopts the live entities of its
// types (an owner with the entity's id and current frame token), answers the
// allocation check the same way, ticks by the script queued for the owner's
// entity (advancing and keeping the owner when none is queued), and answers
// the completed-boundary test as told (true when not told). It notes what it
// was asked.
class StubFamily final : public sched::SpecializedActorTaskFamilyOperations {
 public:
  explicit StubFamily(SpecializedActorTaskFamily family) : types(family_entity_types(family)), family_(family) {}
  StubFamily(SpecializedActorTaskFamily family, std::vector<std::uint32_t> entity_types)
      : types(std::move(entity_types)), family_(family) {}

  SpecializedActorTaskFamily family() const override { return family_; }

  bool takes(const qel_game::entity::Entity& e) const {
    return e.live == 1 && std::ranges::find(types, e.entity_type) != types.end();
  }

  std::optional<SpecializedActorTaskOwner> adopt(const qel_game::entity::EntityManager& store,
                                                 const qel_game::entity::Entity& e) const override {
    asked.push_back(e.id);
    if (!takes(e)) return std::nullopt;
    return stub_owner(family_, e.id, store.actor_lease(e.id));
  }
  std::optional<SpecializedActorTaskOwner> adopt_published(const qel_game::entity::Entity& e) const override {
    asked.push_back(e.id);
    if (!takes(e)) return std::nullopt;
    return stub_owner(family_, e.id);
  }
  bool manager_allocation_authenticates(const qel_game::entity::EntityManager&,
                                        const qel_game::entity::Entity& e) const override {
    asked.push_back(e.id);
    return takes(e);
  }

  // An entity of the family's types carries the family's state.
  bool carries_state(const qel_game::entity::Entity& e) const override {
    return std::ranges::find(types, e.entity_type) != types.end();
  }

  sched::FamilyTickResult tick(qel_game::entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                               sched::FamilyTickContext& context) const override {
    const std::uint32_t id = owner.entity_id();
    ticked.push_back(id);
    contexts.push_back(context);
    StubStep step;
    if (auto queued = script.find(id); queued != script.end() && !queued->second.empty()) {
      step = std::move(queued->second.front());
      queued->second.pop_front();
    }
    if (step.during) step.during(store, context);
    sched::CommonFamilyOutcome outcome{step.outcome, id, {}, false};
    if (step.outcome == sched::CommonFamilyOutcome::Kind::Blocked) {
      outcome.reason = {debug_text(step.block)};
      outcome.prefix_committed = step.prefix_committed;
    }
    std::optional<SpecializedActorTaskOwner> successor;
    if (step.successor == StubStep::Successor::Keep) successor = std::move(owner);
    if (step.successor == StubStep::Successor::Replace) successor = std::move(step.replacement);
    return {std::move(successor), stub_detail::family_outcome(family_, std::move(outcome)), std::move(step.requests)};
  }

  bool lends_owners(const qel_game::entity::Entity& e) const override { return lending.contains(e.id); }

  bool completed_boundary(const SpecializedActorTaskOwner& owner,
                          const qel_game::entity::EntityManager&) const override {
    const auto told = boundary.find(owner.entity_id());
    return told == boundary.end() || told->second;
  }

  // Accepts a person's hit at its boundary when told the boundary holds (or
  // not told) and a current task graph is queued for the person.
  std::expected<sched::CompletedNativeHit, SpecializedActorTaskOwner> into_completed_native_hit(
      SpecializedActorTaskOwner owner, const qel_game::entity::EntityManager& store) const override {
    const auto queued = native_hit.find(owner.entity_id());
    if (queued == native_hit.end() || !completed_boundary(owner, store)) return std::unexpected(std::move(owner));
    return queued->second;
  }

  // The entity's owner with its pending flag set, for the live entities of
  // the family's types named in `blocked_prefix`.
  std::optional<SpecializedActorTaskOwner> adopt_blocked_prefix(const qel_game::entity::EntityManager& store,
                                                                std::uint32_t entity_id) const override {
    const qel_game::entity::Entity* e = store.find_entity(entity_id);
    if (e == nullptr || !takes(*e) || !blocked_prefix.contains(entity_id)) return std::nullopt;
    SpecializedActorTaskOwner owner = stub_owner(family_, entity_id, store.actor_lease(entity_id));
    sched::set_record_pending(owner);
    return owner;
  }

  SpecializedActorTaskOwner fork(const SpecializedActorTaskOwner& owner) const override {
    forked.push_back(owner.entity_id());
    return owner;
  }

  // What the Main-Base abort is told of the entity's owner; an owner not
  // named is compatible and at its initial state.
  sched::MainBaseAbortOwnerState main_base_abort_state(const SpecializedActorTaskOwner& owner) const override {
    const auto told = abort_state.find(owner.entity_id());
    return told != abort_state.end() ? told->second : sched::MainBaseAbortOwnerState{.compatible = true};
  }

  // Queues ticks for the entity's owner, played in order.
  void script_ticks(std::uint32_t entity_id, std::vector<StubStep> steps) {
    for (auto& s : steps) script[entity_id].push_back(std::move(s));
  }

  std::vector<std::uint32_t> types;                               // the entity types adopted
  std::map<std::uint32_t, bool> boundary;                         // completed-boundary answers by entity id
  std::map<std::uint32_t, sched::CompletedNativeHit> native_hit;  // current task graphs a hit hands over, by person
  std::set<std::uint32_t> blocked_prefix;                         // entities with a blocked-prefix owner
  std::set<std::uint32_t> lending;                                // entities whose ticks borrow every owner
  std::map<std::uint32_t, sched::MainBaseAbortOwnerState> abort_state;  // the abort's answers by entity id
  mutable std::map<std::uint32_t, std::deque<StubStep>> script;
  mutable std::vector<std::uint32_t> asked;                // entity ids the adoption was asked about, in order
  mutable std::vector<std::uint32_t> ticked;               // entity ids, in tick order
  mutable std::vector<sched::FamilyTickContext> contexts;  // what each tick was handed, in tick order
  mutable std::vector<std::uint32_t> forked;

 private:
  SpecializedActorTaskFamily family_;
};

// The people's lifecycle as tests script it: every check passes unless the
// person's id is in the check's refusal set; a publication yields the
// authority queued for its person, if any. It notes the publications it was
// handed.
class Type9ServicesDouble final : public sched::OrdinaryType9Services {
 public:
  std::set<std::uint32_t> refuse_retained, refuse_wander, refuse_attract_attention, refuse_receipt, refuse_graph,
      refuse_outer_tail, refuse_root_publication, refuse_target_route;
  std::map<std::uint32_t, qel_game::OrdinaryType9CurrentTaskAuthority> next_authority;  // by person
  mutable std::vector<std::pair<std::uint32_t, qel_game::OrdinaryType9CurrentTaskPublication>> publications;

  bool authenticates_retained_entity(const qel_game::entity::FreshLevel1Type9InitialProductionOwner&,
                                     const qel_game::entity::Entity& person) const override {
    return !refuse_retained.contains(person.id);
  }
  bool selected_wander_holds(const qel_game::entity::FreshLevel1Type9InitialProductionOwner&,
                             const qel_game::entity::Entity& person,
                             const qel_game::entity::EntityTypeRuntimeMetadata&) const override {
    return !refuse_wander.contains(person.id);
  }
  bool selected_attract_attention_graph_holds(const qel_game::entity::FreshLevel1Type9InitialProductionOwner&,
                                              const qel_game::entity::Entity& person,
                                              const qel_game::entity::EntityTypeRuntimeMetadata&) const override {
    return !refuse_attract_attention.contains(person.id);
  }
  bool native_receipt_authenticates(const qel_game::entity::OrdinaryType9NativeReceipt&,
                                    const qel_game::entity::Entity& person) const override {
    return !refuse_receipt.contains(person.id);
  }
  bool authenticates_graph(const qel_game::OrdinaryType9CurrentTaskAuthority&,
                           const qel_game::entity::Entity& person) const override {
    return !refuse_graph.contains(person.id);
  }
  std::optional<qel_game::OrdinaryType9CurrentTaskAuthority> from_publication(
      const qel_game::entity::Entity& person,
      qel_game::OrdinaryType9CurrentTaskPublication publication) const override {
    publications.emplace_back(person.id, std::move(publication));
    const auto next = next_authority.find(person.id);
    if (next == next_authority.end()) return std::nullopt;
    return next->second;
  }
  bool outer_tail_observation_authenticates(
      const qel_game::entity::EntityManager&, std::uint64_t, std::uint32_t entity_id, qel_game::OrdinaryType9OuterTail,
      const std::optional<qel_game::OrdinaryType9TailObservation>&) const override {
    return !refuse_outer_tail.contains(entity_id);
  }
  bool root_publication_authenticates(const qel_game::OrdinaryType9RootPublication&,
                                      const qel_game::entity::Entity& person) const override {
    return !refuse_root_publication.contains(person.id);
  }
  bool target_publication_valid(const qel_game::OrdinaryType9TargetRoute&,
                                const qel_game::entity::Entity& person) const override {
    return !refuse_target_route.contains(person.id);
  }
};

// A family table of stub families with the people's services double.
class StubFamilies {
 public:
  StubFamilies() { table.set_type9(type9); }
  StubFamilies(const StubFamilies&) = delete;
  StubFamilies& operator=(const StubFamilies&) = delete;

  // Installs a stub for `family` (adopting its usual types), replacing any.
  StubFamily& add(SpecializedActorTaskFamily family) { return install(std::make_unique<StubFamily>(family)); }
  StubFamily& add(SpecializedActorTaskFamily family, std::vector<std::uint32_t> types) {
    return install(std::make_unique<StubFamily>(family, std::move(types)));
  }
  void add_all(std::span<const SpecializedActorTaskFamily> families) {
    for (const auto f : families) add(f);
  }
  StubFamily& operator[](SpecializedActorTaskFamily family) { return *stubs_[sched::family_index(family)]; }

  sched::SpecializedActorTaskFamilyTable table;
  Type9ServicesDouble type9;

 private:
  StubFamily& install(std::unique_ptr<StubFamily> stub) {
    auto& slot = stubs_[sched::family_index(stub->family())];
    slot = std::move(stub);
    table.install(*slot);
    return *slot;
  }

  std::array<std::unique_ptr<StubFamily>, sched::SPECIALIZED_ACTOR_TASK_FAMILY_COUNT> stubs_;
};

// A live entity of `entity_type` with id `id`, as built blank; with a
// behaviour class, its behaviour context runs that class's catalogued program.
inline qel_game::entity::Entity stub_entity(std::uint32_t id, std::uint32_t entity_type,
                                            std::optional<std::uint32_t> behavior_class = std::nullopt) {
  qel_game::entity::Entity e = qel_game::entity::Entity::unresolved_port_entity(id, 5, entity_type, entity_type);
  if (behavior_class) {
    const auto* program = qel_game::entity_behavior::behavior_program(*behavior_class);
    if (program != nullptr) {
      e.behavior_context = qel_game::entity::RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(
          qel_game::entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program));
    }
  }
  return e;
}

// A store under lease word `lease_high_word` holding `entities` in order.
inline qel_game::entity::EntityManager stub_store(std::uint32_t lease_high_word,
                                                  std::vector<qel_game::entity::Entity> entities) {
  qel_game::entity::EntityManager store;
  store.lease_high_word = lease_high_word;
  std::uint32_t next = 1;
  for (auto& e : entities) {
    next = std::max(next, e.id + 1);
    store.append_live_entity(std::move(e));
  }
  store.next_entity_id = next;
  return store;
}

// A person's current task graph of a Run Away root that is acquiring.
inline qel_game::OrdinaryType9CurrentTaskAuthority run_away_current_task(std::uint32_t person_id) {
  qel_game::OrdinaryType9CurrentTaskAuthority a;
  a.entity_id = person_id;
  a.kind = qel_game::entity::OrdinaryType9SelectedRuntimeKind::RunAwayAcquiringPublished;
  a.root_publication = qel_game::OrdinaryType9RootPublication{};
  return a;
}

// Delivers a person: queued for its deferred destruction and marked for it.
inline void deliver_person(qel_game::entity::EntityManager& store, std::uint32_t person_id) {
  store.actor_terminal_queue.push_back(person_id);
  store.find_entity(person_id)->state_flags.commit(qel_game::entity::state_bit::DESTRUCTION_PENDING,
                                                   qel_game::entity::state_bit::DESTRUCTION_PENDING);
}

// The families that the load-time adoptions built so far take, one per
// adoption, in the order the adoptions run after the fresh people.
inline constexpr std::array LOAD_ORDER_FAMILIES = {
    SpecializedActorTaskFamily::Intro2Type26,       SpecializedActorTaskFamily::Intro2Type53,
    SpecializedActorTaskFamily::NativeType122,      SpecializedActorTaskFamily::NativeType18,
    SpecializedActorTaskFamily::NativeType28,       SpecializedActorTaskFamily::NativeType76Family,
    SpecializedActorTaskFamily::NativeType30,       SpecializedActorTaskFamily::RollingBoulder,
    SpecializedActorTaskFamily::NativeType40,       SpecializedActorTaskFamily::NativeType56,
    SpecializedActorTaskFamily::NativeType43,       SpecializedActorTaskFamily::NativeType38Family,
    SpecializedActorTaskFamily::NativeType12Family, SpecializedActorTaskFamily::NativeType31Family,
    SpecializedActorTaskFamily::SharedFish,         SpecializedActorTaskFamily::CleansingVehicle,
    SpecializedActorTaskFamily::Intro2Type16,       SpecializedActorTaskFamily::Intro2Type58,
    SpecializedActorTaskFamily::Intro2Type94,       SpecializedActorTaskFamily::Intro2Type66,
    SpecializedActorTaskFamily::Class0Actor,        SpecializedActorTaskFamily::PortableRadar,
    SpecializedActorTaskFamily::MainBase,           SpecializedActorTaskFamily::Intro2Type10,
    SpecializedActorTaskFamily::Intro2Type57,       SpecializedActorTaskFamily::Intro2GunTurret,
    SpecializedActorTaskFamily::Intro2Type17,       SpecializedActorTaskFamily::Intro2Meteor,
};

// A store of `count` stub actors under `lease`, taken in turn by each family
// the load-time adoptions take, every 29th one a fresh level-one person with a
// selected Wander.
inline qel_game::entity::EntityManager load_order_level(std::size_t count, std::uint32_t lease) {
  std::vector<qel_game::entity::Entity> entities;
  std::vector<qel_game::entity::FreshLevel1Type9InitialProductionOwner> people;
  for (std::size_t i = 0; i < count; ++i) {
    const auto id = static_cast<std::uint32_t>(i + 1);
    const std::size_t turn = i % (LOAD_ORDER_FAMILIES.size() + 1);
    if (turn == LOAD_ORDER_FAMILIES.size()) {
      auto person = stub_entity(id, 9);
      person.type9_native_receipt = qel_game::entity::OrdinaryType9NativeReceipt{id, std::uint64_t{lease} << 32 | id};
      entities.push_back(std::move(person));
      people.push_back({id, qel_game::entity::FreshLevel1Type9InitialProductionBranch::Wander,
                        qel_game::entity::FreshLevel1Type9ProductionState::Published});
      continue;
    }
    const SpecializedActorTaskFamily family = LOAD_ORDER_FAMILIES[turn];
    const bool ground_view =
        family == SpecializedActorTaskFamily::NativeType43 || family == SpecializedActorTaskFamily::Intro2Type94;
    const std::uint32_t type =
        family == SpecializedActorTaskFamily::Class0Actor ? 64 : family_entity_types(family).front();
    entities.push_back(stub_entity(id, type, ground_view ? std::optional<std::uint32_t>(7) : std::nullopt));
  }
  auto store = stub_store(lease, std::move(entities));
  store.type_metadata.resize(10);
  store.initial_people_records = std::move(people);
  return store;
}

// Runs the load-time adoptions built so far in their load order: the fresh
// people, then one adoption per family of LOAD_ORDER_FAMILIES. Stops at the
// fresh people's error.
inline std::expected<void, sched::OrdinaryType9SelectedLoadAdoptionError> adopt_in_load_order(
    sched::SpecializedActorTaskScheduler& scheduler, qel_game::entity::EntityManager& store,
    const sched::SpecializedActorTaskFamilyTable& families) {
  if (auto fresh = scheduler.adopt_fresh_level1_type9_selected(store, families); !fresh) {
    return std::unexpected(fresh.error());
  }
  scheduler.adopt_intro2_type26(store, families);
  scheduler.adopt_intro2_type53(store, families);
  scheduler.adopt_type122(store, families);
  scheduler.adopt_type18(store, families);
  scheduler.adopt_type28(store, families);
  scheduler.adopt_type76_family(store, families);
  scheduler.adopt_type30(store, families);
  scheduler.adopt_rolling_boulders(store, families);
  scheduler.adopt_type40(store, families);
  scheduler.adopt_type56(store, families);
  scheduler.adopt_type43(store, families);
  scheduler.adopt_type38_family(store, families);
  scheduler.adopt_type12_family(store, families);
  scheduler.adopt_type31_family(store, families);
  scheduler.adopt_shared_fish(store, families);
  scheduler.adopt_cleansing_vehicle(store, families);
  scheduler.adopt_intro2_type16(store, families);
  scheduler.adopt_intro2_type58(store, families);
  scheduler.adopt_intro2_type94(store, families);
  scheduler.adopt_intro2_type66(store, families);
  scheduler.adopt_class0_actors(store, families);
  scheduler.adopt_portable_radars(store, families);
  scheduler.adopt_main_base(store, families);
  scheduler.adopt_intro2_type10(store, families);
  scheduler.adopt_intro2_type57(store, families);
  scheduler.adopt_intro2_gun_turret(store, families);
  scheduler.adopt_intro2_type17(store, families);
  scheduler.adopt_intro2_meteors(store.entities(), families);
  return {};
}

}  // namespace testkit
