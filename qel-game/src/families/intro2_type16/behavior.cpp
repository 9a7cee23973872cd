/*
 * Chooses a walking actor's next behaviour by weighted chance, and takes checked snapshots of
 * actors for callers. The generic functions get a family's checks and tables through a rule, and
 * the type 16/128 functions only supply theirs. A reselection runs its checks in a fixed order,
 * turns evidence into row weights, draws a row, rebuilds the behaviour context from a copy and
 * then writes to the actor. The snapshot functions only read the store.
 */
#include "qel_game/families/intro2_type16/behavior.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/intro2_type16/native.hpp"

namespace qel_game::intro2_type16 {

std::string debug_text(const WalkerBlock& block) {
  switch (block.kind) {
    case WalkerBlock::Kind::Allocation: return "Allocation";
    case WalkerBlock::Kind::Graph: return "Graph";
    case WalkerBlock::Kind::Metadata: return "Metadata";
    case WalkerBlock::Kind::Runtime: return fmt::format("Runtime(\"{}\")", block.text);
    case WalkerBlock::Kind::Behavior: break;
  }
  // Behavior leaves the switch to end here, which gives the function a return after the switch.
  return fmt::format("Behavior(\"{}\")", block.text);
}

namespace walkers {

namespace {

namespace gla = guard_location_owner::acquisition;
using K = WalkerBlock::Kind;

constexpr std::uint32_t CARGO_BIT = 0x1000;
constexpr std::uint32_t DYING_BIT = 0x4000;

// True only if all the bits asked for are known, whatever their values.
bool known(const ecs::RetailStateWord& w, std::uint32_t bits) { return (w.known_mask & bits) == bits; }
// An unknown bit reads as off, so callers test known() first. With mask 0x4000 and value 0x5000,
// the cargo bit gives 0 here although the value has it set.
bool on(const ecs::RetailStateWord& w, std::uint32_t bit) { return (w.known_mask & w.value & bit) != 0; }

}  // namespace

// Success does not always mean a new behaviour: an unforced call on a held actor also succeeds,
// with no draw and no change. Refusals up to the evidence step leave the random stream untouched,
// while later ones have already spent the draw.
std::expected<void, WalkerBlock> reselect(entity::EntityManager& manager, std::uint32_t id, std::uint32_t tick,
                                          const ReselectionRule& rule, const ground_family_birth::FurnitureSearch* furniture,
                                          qel_formats::world_random::WorldRandom& random, bool forced) {
  // 1. and 2. The actor, proved.
  const entity::Entity* found = manager.find_entity(id);
  if (found == nullptr || !rule.identity(manager, *found)) return std::unexpected(WalkerBlock::of(K::Allocation));
  const entity::Entity& e = *found;
  // 3. Its state bits: a held actor keeps its behaviour, a dying one is
  // common dying's.
  if (forced) {
    // A forced call ignores the cargo bit altogether, so only the dying bit has to be known.
    if (!known(e.state_flags, DYING_BIT)) return std::unexpected(WalkerBlock::behavior("reselection state bits"));
  } else {
    if (!known(e.state_flags, CARGO_BIT | DYING_BIT)) {
      return std::unexpected(WalkerBlock::behavior("reselection state bits"));
    }
    // This comes before the dying test, so an unforced call on an actor that is both held and
    // dying succeeds quietly instead of refusing.
    if (on(e.state_flags, CARGO_BIT)) return {};
  }
  if (on(e.state_flags, DYING_BIT)) return std::unexpected(WalkerBlock::behavior("dying reentry belongs to class12"));
  // 4. and 5. Its context, and the tick of its last hit.
  const auto* context = e.behavior_context.known_value();
  if (context == nullptr || !context->has_value()) return std::unexpected(WalkerBlock::of(K::Graph));
  // Taken by value, since the rebuilt context is derived from it and later replaces the one in the
  // actor.
  const entity_behavior::BehaviorContextRuntime kept = **context;
  const std::uint32_t last_hit = e.checked_hit.last_hit_tick;
  // 6. Its type.
  if (e.entity_type >= manager.type_metadata.size() ||
      !rule.metadata(e, std::as_const(manager.type_metadata)[e.entity_type])) {
    // The type number is compared with the table's size before it is used as an index, so a type
    // outside the table ends here too.
    return std::unexpected(WalkerBlock::of(K::Metadata));
  }
  // Read in place: nothing here changes the store's type table.
  const ecs::EntityTypeRuntimeMetadata& metadata = std::as_const(manager.type_metadata)[e.entity_type];
  // 7. Its components.
  const auto* drive = e.propulsion_runtime.known_value();
  const auto* chain = e.sub_h_runtime.known_value();
  if (drive == nullptr || !*drive || chain == nullptr || !*chain || (*chain)->nodes.size() != rule.limb_frames) {
    // Each component can be unknown (null pointer) or known but absent, and both refuse. The chain
    // must also have exactly the rule's number of nodes, 8 for types 16/128.
    return std::unexpected(WalkerBlock::behavior("initializer component storage"));
  }
  // 8. to 10. The evidence, afresh: each search reads the store's live
  // entities as they stand, through the capability words of the kinds it
  // looks for, without a list of them.
  const gla::GuardLocationEntityRef own = gla::guard_location_entity_ref(e);
  // Stands in for a query range of 0; a type without an initializer gives 0.
  const std::uint32_t own_radius = metadata.initializer ? metadata.initializer->raw_dword_at_0xc8 : 0;
  std::array<bool, 3> evidence{};
  std::size_t next = 0;
  // Slots fill in order, and the rows' evidence numbers depend on it: with this one counted, the
  // queries land in slots 1 and 2, otherwise they start at 0. The three slots leave room for two
  // queries beside it. At tick 1000 a hit at 800 counts (200 ago), one at 750 does not (250 ago).
  if (rule.under_attack_counts) evidence[next++] = under_attack(tick, last_hit);
  for (std::size_t q = 0; q < rule.evidence.size(); ++q, ++next) {
    const std::uint32_t range = rule.ranges[q] != 0 ? rule.ranges[q] : own_radius;
    if (rule.evidence[q] == Evidence::Furniture) {
      // A rule that asks for furniture needs the search passed in; without it the call refuses
      // rather than counting the evidence as false.
      if (furniture == nullptr) return std::unexpected(WalkerBlock::runtime("terrain"));
      // The furniture search gets a quarter of the range, in whole numbers: 3584 would become 896.
      evidence[next] = furniture->furniture_near(e.position_raw(), range / 4, -1);
      continue;
    }
    const std::uint32_t kinds = rule.evidence[q] == Evidence::People ? PEOPLE_KINDS : PLAYER_KINDS;
    const gla::GuardLocationSelection seen = gla::select_guard_location_candidate_in_store(
        manager, own, {range, kinds}, gla::GuardLocationStoreWalk::LiveOnly);
    // A query that fails refuses the reselection, whereas one that works but finds nobody is
    // simply false evidence.
    if (!seen) return std::unexpected(WalkerBlock::behavior("weighted evaluator evidence"));
    evidence[next] = seen->has_value();
  }
  // 11. One draw over the rows.
  std::array<std::int32_t, 5> weights{};
  for (std::size_t i = 0; i < rule.rows.size() && i < weights.size(); ++i) {
    const std::optional<std::uint8_t> needs = rule.row_evidence[i];
    // A row whose evidence is missing keeps its place with weight 0, so the drawn index still
    // points into the rule's rows. For types 16/128 with no evidence at all, only the last two
    // rows keep a weight, 1 each.
    weights[i] = !needs || evidence[*needs] ? rule.rows[i].weight : 0;
  }
  // The draw is bits 16 to 31 of the random value: 0x12345678 gives 0x1234.
  const auto draw = static_cast<std::uint16_t>(random.next() >> 16);
  const std::optional<std::size_t> row = weighted_row(std::span(weights).first(rule.rows.size()), draw);
  const entity_behavior::BehaviorProgram* program =
      row ? entity_behavior::behavior_program(rule.rows[*row].behavior_class_id) : nullptr;
  // Covers both a draw that gave no row and a class that has no program.
  if (program == nullptr) return std::unexpected(WalkerBlock::behavior("weighted selection"));
  // 12. to 14. The new context, published.
  const std::optional<entity_behavior::BehaviorContextRuntime> rebuilt =
      entity_behavior::BehaviorContextRuntime::reselect_named_type_default(
          kept, *program, program->initial_style_table_index_raw, program->initial_style);
  // The rebuild works on the copy, so a refusal here leaves the actor as it was.
  if (!rebuilt) return std::unexpected(WalkerBlock::of(K::Graph));
  // Looked up again because the earlier pointer is read-only; an actor gone by now stops the
  // program.
  entity::Entity* actor = manager.find_entity(id);
  if (actor == nullptr) qel_core::fatal_stop("called `Option::unwrap()` on a `None` value");
  // The first write to the actor: the drawn row's index is stored with its program.
  actor->initial_behavior = ecs::RetailOptional<entity_behavior::BehaviorSelection>::known(
      entity_behavior::BehaviorSelection{*row, program});
  if (!publish_initial_style(*actor, metadata, *program, *rebuilt, rule.acquisition_filter, random)) {
    return std::unexpected(WalkerBlock::behavior("initializer fallback"));
  }
  return {};
}

namespace {

// Never refuses, although its type allows it; callers do the checks beforehand. An unknown or
// absent context leaves the view's copy empty.
std::expected<WalkerOwnerView, WalkerBlock> view_of(const entity::EntityManager& manager, const entity::Entity& e,
                                                    bool blocked_prefix) {
  const auto* context = e.behavior_context.known_value();
  WalkerOwnerView view;
  for (std::size_t i = 0; i < 3; ++i) view.task_slots[i] = e.actor_tasks.task_in_slot(static_cast<actor_task_owner::ActorTaskSlot>(i));
  if (context != nullptr && context->has_value()) view.behavior_context = **context;
  view.lease_stamp = manager.actor_lease(e.id);
  view.entity_id = e.id;
  view.blocked_prefix = blocked_prefix;
  return view;
}

}  // namespace

std::expected<WalkerOwnerView, WalkerBlock> adopt(const entity::EntityManager& manager, std::uint32_t id,
                                                  const OwnerRule& rule) {
  const entity::Entity* e = manager.find_entity(id);
  if (e == nullptr || !rule.manager_lookup(manager, id)) return std::unexpected(WalkerBlock::of(K::Allocation));
  const auto* context = e->behavior_context.known_value();
  const entity_behavior::BehaviorProgram* program =
      context != nullptr && context->has_value() ? (*context)->descriptor.program() : nullptr;
  // No context, no program and a class outside the rule's list are all the same refusal.
  if (program == nullptr || std::ranges::find(rule.classes, program->class_id) == rule.classes.end()) {
    return std::unexpected(WalkerBlock::of(K::Graph));
  }
  return view_of(manager, *e, false);
}

std::expected<WalkerOwnerView, WalkerBlock> adopt_blocked_prefix(const entity::EntityManager& manager,
                                                                 std::uint32_t id, const OwnerRule& rule) {
  // An actor that passes the ordinary check is accepted as well and its view flagged too, so the
  // flag alone does not prove that the birth stopped early.
  if (auto view = adopt(manager, id, rule)) {
    view->blocked_prefix = true;
    return view;
  }
  const entity::Entity* e = manager.find_entity(id);
  // The fallback asks for the allocation check alone, not the manager lookup that adopt insists
  // on.
  if (e == nullptr || !rule.allocation(manager, *e)) return std::unexpected(WalkerBlock::of(K::Allocation));
  // A birth that stopped before its first behaviour: a context without a
  // program or a style, and no task.
  const auto* context = e->behavior_context.known_value();
  // The null and empty tests must stay first, as the later ones read through the context.
  if (context == nullptr || !context->has_value() || (*context)->descriptor.program() != nullptr ||
      (*context)->active_style.audited() != nullptr ||
      std::ranges::any_of(std::array{0, 1, 2}, [&](int i) {
        return e->actor_tasks.task_in_slot(static_cast<actor_task_owner::ActorTaskSlot>(i)).has_value();
      })) {
    return std::unexpected(WalkerBlock::of(K::Graph));
  }
  return view_of(manager, *e, true);
}

}  // namespace walkers

namespace {

// These are the classes the reselection rows can choose. A row added with another class would
// leave its actors refused by adopt.
constexpr std::uint32_t TYPE16_CLASSES[] = {4, 5, 7, 9};
bool type16_lookup(const entity::EntityManager& manager, std::uint32_t id) {
  return type16_manager_allocation_authenticates(manager, id).first;
}
bool type16_allocation(const entity::EntityManager&, const entity::Entity& e) {
  return intro2_type16_allocation_authenticates(e);
}
const walkers::OwnerRule TYPE16_OWNER{type16_lookup, type16_allocation, TYPE16_CLASSES};

}  // namespace

std::expected<WalkerOwnerView, WalkerBlock> Intro2Type16Owner::adopt(const entity::EntityManager& manager,
                                                                          std::uint32_t id) {
  return walkers::adopt(manager, id, TYPE16_OWNER);
}
std::expected<WalkerOwnerView, WalkerBlock> Intro2Type16Owner::adopt_blocked_prefix(
    const entity::EntityManager& manager, std::uint32_t id) {
  return walkers::adopt_blocked_prefix(manager, id, TYPE16_OWNER);
}

namespace behavior {

namespace {

namespace ecs = entity_collision_state;

// The rows pair by index with ROW_EVIDENCE, so both change together. The reselection weighs at
// most five rows, which these fill. The last two need no evidence, so there is something to draw
// even when nothing is near.
constexpr entity_behavior::BehaviorChoice ROWS[] = {{2, 50, 7}, {10, 10, 9}, {6, 10, 7}, {1, 1, 5}, {1, 1, 4}};
constexpr walkers::Evidence EVIDENCE[] = {walkers::Evidence::People, walkers::Evidence::Player};
// Paired by index with EVIDENCE. Neither is 0, so the type's own radius goes unused here.
constexpr std::uint32_t RANGES[] = {3584, 3584};
// Evidence 0 under attack, 1 people, 2 player.
constexpr std::optional<std::uint8_t> ROW_EVIDENCE[] = {0, 1, 2, std::nullopt, std::nullopt};

bool identity(const entity::EntityManager&, const entity::Entity& e) { return intro2_type16_allocation_authenticates(e); }
bool metadata(const entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& m) {
  // The actor's row decides which of the two types' metadata is expected.
  return native::authenticate_metadata(type16_row(e) == 1, m).has_value();
}

const walkers::ReselectionRule RULE{.identity = identity,
                                    .metadata = metadata,
                                    .limb_frames = 8,
                                    .under_attack_counts = true,
                                    .evidence = EVIDENCE,
                                    .ranges = RANGES,
                                    .rows = ROWS,
                                    .row_evidence = ROW_EVIDENCE,
                                    .acquisition_filter = 3109};

}  // namespace

std::expected<void, WalkerBlock> reselect(entity::EntityManager& manager, std::uint32_t id, std::uint32_t tick,
                                                qel_formats::world_random::WorldRandom& random, bool forced) {
  // No furniture search is passed because EVIDENCE has no furniture entry; adding one would make
  // the call refuse with the terrain block.
  return walkers::reselect(manager, id, tick, RULE, nullptr, random, forced);
}

}  // namespace behavior

}  // namespace qel_game::intro2_type16
