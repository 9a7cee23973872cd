/*
 * Runs a type-10 actor's flight from a threat on top of the shared run-away code. The look-out,
 * `acquire`, lends that code a blank planner state and then moves the results into the actor's own
 * body record, putting the common search axis back as it was. The flee frame, `tick_primary`,
 * later reads its range from that body record and steers through the family's mover. Failures from
 * either path are converted to the family's block type. A separate pass over the type metadata
 * settles the run-away sound fields of the fleeing types.
 */
#include "qel_game/families/intro2_type10/flee.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include "qel_game/families/common/native_ground_actor/run_away.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/families/intro2_type10/mover.hpp"

namespace qel_game::intro2_type10::flee {

namespace {

namespace run_away = native_ground_actor::run_away;
namespace rab = run_away::run_away_block;
using Kind = Intro2Type10Block::Kind;

// The flight planner's base height, the timer a new flee starts from.
constexpr std::int16_t F10_SUB_G_TIMER_BASE = 700;

// A run-away failure in the family's terms, the family's own passed on.
struct F10BlockOf {
  // Blocks raised by the mover come back through the shared code and pass unchanged; the other
  // overloads keep what detail there is, the runtime message or the acquisition code. `std::visit`
  // needs an overload for each alternative of the error.
  Intro2Type10Block operator()(const Intro2Type10Block& own) const { return own; }
  Intro2Type10Block operator()(const rab::Allocation&) const { return Intro2Type10Block::of(Kind::Allocation); }
  Intro2Type10Block operator()(const rab::Graph&) const { return Intro2Type10Block::of(Kind::Graph); }
  Intro2Type10Block operator()(const rab::Runtime& r) const { return Intro2Type10Block::runtime(r.message); }
  Intro2Type10Block operator()(const rab::Acquisition& a) const {
    return Intro2Type10Block::with_code(Kind::Acquisition, a.code);
  }
};

}  // namespace

Type10Step<void> acquire(entity::EntityManager& manager, std::uint32_t id, const ecs::EntityTypeRuntimeMetadata& metadata,
                         world_fx::WorldFx& world) {
  entity::Entity* e = manager.find_entity(id);
  if (e == nullptr || !e->type10_body || !e->type10_body->sub_g) {
    return std::unexpected(Intro2Type10Block::of(Kind::Allocation));
  }
  // The flee's flight planner starts over from the family's base height; the
  // planner state is lent to the publication in its words and taken back.
  run_away::RunAwaySubGRuntime lent{.state_word = 0, .descriptor_word = 0, .timer = 0, .phase_counter = 0, .step_counter = 0};
  // `parts` points at `lent`, a local, so the results must be copied out before this function
  // returns.
  const run_away::RunAwaySubGParts parts{run_away::RunAwaySubGDescriptor{0, F10_SUB_G_TIMER_BASE}, &lent};
  // The look-out sets the search record from its task: the family keeps that
  // record beside the common one, which stays as it was.
  const auto common_axis = e->actor_common_axis;
  const run_away::RunAwayAcquisitionOutcome outcome = run_away::acquire(manager, id, metadata, world, parts);
  // Looked up again because the call above had the manager to change; the earlier pointer is not
  // relied on.
  e = manager.find_entity(id);
  if (e == nullptr || !e->type10_body) return std::unexpected(Intro2Type10Block::of(Kind::Allocation));
  // An axis that is unknown, or equal to the one saved before the call, leaves the family's search
  // record untouched.
  if (const auto* axis = e->actor_common_axis.known_value(); axis != nullptr && e->actor_common_axis != common_axis) {
    e->type10_body->search = {0, static_cast<std::uint32_t>(axis->strict_axis_limit_raw), axis->raw_word_at_0x04};
  }
  // Restored before the outcome is examined, so a failed look-out leaves the common axis unchanged
  // too.
  e->actor_common_axis = common_axis;
  // `lent` began with a timer of 0, so a nonzero one shows that the planner was started; otherwise
  // the actor's old state stays. The words cross over: descriptor goes to `first`, state to
  // `second`. The cast keeps the low 16 bits, so -1 would be stored as 65535.
  if (lent.timer != 0 && e->type10_body->sub_g) {
    using ecs::RetailRuntimeValue;
    Type10SubGState& taken = *e->type10_body->sub_g;
    taken.first = RetailRuntimeValue<std::uint32_t>::known(lent.descriptor_word);
    taken.second = RetailRuntimeValue<std::uint32_t>::known(lent.state_word);
    taken.timer = RetailRuntimeValue<std::uint16_t>::known(static_cast<std::uint16_t>(lent.timer));
    taken.third = RetailRuntimeValue<std::uint32_t>::known(lent.phase_counter);
    taken.fourth = RetailRuntimeValue<std::uint32_t>::known(lent.step_counter);
  }
  if (!outcome) return std::unexpected(std::visit(F10BlockOf{}, outcome.error()));
  return {};
}

// The shared transition drives the frame and calls back twice into the family, for the search
// range and for the movement.
Type10Step<bool> tick_primary(entity::EntityManager& manager, std::uint32_t id, const Intro2Type10FrameContext& frame,
                              world_fx::WorldFx& world, WorldRandom& random) {
  const auto flown = run_away::tick_flee_transition_over<Intro2Type10Block>(
      manager, id, frame.callback_elapsed_micros, frame.elapsed_only, world,
      [](const entity::Entity& actor) -> std::optional<std::uint32_t> {
        // No range is given without a body or with a nonzero axis flag. With flag 0 and a range of
        // 500, the transition receives 500.
        if (!actor.type10_body || actor.type10_body->search.axis_flag != 0) return std::nullopt;
        return actor.type10_body->search.range;
      },
      [&](entity::Entity& actor, run_away::RunAwayWorldCell&, wander_near_location::WanderNearPrivateState& route,
          const run_away::RunAwayThreatRecord& threat, bool direct) -> Type10Step<bool> {
        std::optional<mover::ChaseTarget> chased;
        // The mover gets a target when the flight is direct and the threat was found; otherwise
        // `chased` stays empty and it has the route alone.
        if (direct && threat.live != run_away::RunAwayThreatRecord::NOT_FOUND) {
          chased = mover::ChaseTarget{threat.state_word, threat.position_raw, threat.velocity_raw};
        }
        return mover::run(actor, frame, route, chased, random);
      });
  if (!flown) return std::unexpected(std::visit(F10BlockOf{}, flown.error().value));
  // A frame that succeeds with an empty result means the flee goes on; a value inside asks for
  // reselection.
  return flown->has_value();
}

void state_fleeing_types(std::vector<ecs::EntityTypeRuntimeMetadata>& rows) {
  for (Intro2Type10Slot slot = 0; slot < SLOT_COUNT; ++slot) {
    const SlotRecord* r = slot_record(slot);
    // The bound check must precede the indexing below, as the table may be shorter than the type
    // number.
    if (r == nullptr || r->type >= rows.size()) continue;
    const bool flees = std::ranges::any_of(r->rows, [](const EvaluatorRow& row) { return row.behavior_class == FLEE_CLASS; });
    ecs::EntityTypeRuntimeMetadata& row = rows[r->type];
    // Sound ids already resolved are left alone, so repeating the pass changes nothing further.
    if (!flees || !native::authenticate_metadata(slot, row) || !row.run_away_sound_id.is_unresolved()) continue;
    // Known to be absent, which is distinct from unresolved: the record now states that there is
    // no sound.
    row.run_away_sound_id = ecs::RetailOptional<std::uint16_t>::known(std::nullopt);
    row.run_away_sound_period_raw = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
  }
}

}  // namespace qel_game::intro2_type10::flee
