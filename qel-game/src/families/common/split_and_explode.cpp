/*
 * Carries out a dying actor's split as a fixed run of phases: the burst effect, clearing the
 * source's tasks, the ownership test, the population count, then one launch per planned child.
 * Progress is written into the execution as it goes, and nothing is rolled back, so after a stop
 * the counters show which effects already happened. The world random generator is shared with the
 * burst, so the order of draws decides the launch values. Queuing the source for destruction comes
 * last, since the children read its position, heading and state.
 */
#include "qel_game/families/common/split_and_explode.hpp"

#include <algorithm>

#include "qel_core/overloaded.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::split_and_explode {

namespace {

constexpr std::uint32_t ALL_STATE_BITS = 0xFFFFFFFF;
constexpr std::uint32_t REMOTE_OWNED_BIT = 0x80000000;
constexpr std::uint32_t PLAYER_KILL_BIT = 0x1000000;
constexpr std::uint32_t SPLIT_DRAWS_PER_CHILD = 9;

// Adds a draw, cut to its top 32 - `shift` bits and centred, to a raw word. Shift 22 with centre
// 512 gives offsets -512 to 511; shift 20 with centre 2048 gives -2048 to 2047. The sum wraps
// modulo 65536, as the cast keeps the low 16 bits.
std::int16_t spread_word(std::uint16_t base, std::uint32_t state, unsigned shift, std::int32_t centre) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(base + static_cast<std::int32_t>(state >> shift) - centre));
}

// The level layer's terrain flag and sea level, as every exploding burst reads them.
std::pair<std::uint16_t, std::int16_t> burst_water(const resource_cache::ResourceCache& cache) {
  const resource_cache::CacheLayer* level = cache.level_layer();
  // A missing level layer and a level without terrain give the same zero pair, so the flag, not
  // the height, tells whether there is water data: a sea level of 0 is a valid height.
  if (level == nullptr || !level->level.terrain) return {0, 0};
  return {1, level->level.terrain->sea_level()};
}

}  // namespace

std::string_view debug_name(SplitAndExplodePhase phase) {
  // Indexed by the enum's value with no range check, so the names must stay in the enum's order
  // and grow with it.
  constexpr std::string_view NAMES[] = {"Burst",        "TaskClear",         "SourceOwnership", "GlobalCount",
                                        "LaunchSource", "ChildConstruction", "ErrorDisposal",   "DeferredDestroy"};
  return NAMES[static_cast<std::size_t>(phase)];
}

std::string debug_text(const SplitAndExplodeBlock& block) {
  // The visit has no catch-all, so a new alternative of the block does not compile until it gets
  // its own text here.
  return std::visit(qel_core::Overloaded{
                        [](const split_block::MissingSource& b) { return "MissingSource(" + std::string(b.context) + ")"; },
                        [](const split_block::ModelUnavailable& b) {
                          return "ModelUnavailable(" + std::string(b.context) + ")";
                        },
                        [](const split_block::State& b) { return "State(" + std::string(b.message) + ")"; },
                        [](const split_block::ChildConstruction& b) { return "ChildConstruction(" + b.block + ")"; },
                        [](const split_block::Custody& b) { return "Custody(" + b.message + ")"; },
                        [](const split_block::Host& b) { return "Host(" + b.block + ")"; },
                    },
                    block);
}

std::uint64_t planned_split_children(std::size_t count, std::uint64_t max_children) {
  // The count includes the source. With 73 entities and at most 8 children, 81 passes the cap and
  // 80 - 73 = 7 are planned; with 11 entities all 8 fit.
  if (count + max_children <= SPLIT_POPULATION_CAP) return max_children;
  // A store already above the cap must be caught before the subtraction, which is unsigned and
  // would wrap to a huge number of children.
  return count >= SPLIT_POPULATION_CAP ? 0 : SPLIT_POPULATION_CAP - count;
}

std::optional<SplitAndExplodeBlock> mark_source_deferred_destroy(entity::EntityManager& store, std::uint32_t source_id) {
  entity::Entity* source = store.find_entity(source_id);
  if (source == nullptr) return split_block::MissingSource{BURST_STATE};
  auto& state = source->state_flags;
  // The known mask grows first because the new value is masked with it on the next line.
  state.known_mask |= entity::state_bit::DESTRUCTION_MARK_MASK;
  // Clears bits 17, 18 and 20 before setting the pending bit, so no earlier destruction mark
  // survives beside it. The last AND keeps value bits zero wherever the mask calls them unknown.
  state.value = ((state.value & 0xFFE9FFFFu) | entity::state_bit::DESTRUCTION_PENDING) & state.known_mask;
  store.queue_actor_deferred_destroy(source_id);
  return std::nullopt;
}

void SplitAndExplodeExecution::execute(SplitAndExplodeResult& out, SplitAndExplodeMember& member,
                                       const SplitAndExplodeHostContext& host) {
  if (started != 0) {
    if (stopped) {
      out = *stopped;
    } else {
      out = split_result::AlreadyExecuted{};
    }
    return;
  }
  // Set before any phase runs, so a split that stops halfway cannot be entered again and burst or
  // spawn twice.
  started = 1;
  const SplitMemberRow row = member.row();
  // Keeps the block in the execution as well as in `out`, because a repeated call answers from the
  // kept copy.
  auto stop = [&](SplitAndExplodeBlock block, SplitAndExplodePhase phase) {
    stopped = split_result::Blocked{std::move(block), phase};
    out = *stopped;
  };
  // Shared ending of both successful paths. The source can still turn out to be gone here, and
  // then the result is a block although the burst, and perhaps the children, are already out.
  auto finish = [&](std::uint8_t disposition) {
    if (auto block = mark_source_deferred_destroy(host.store, source_id)) {
      stop(std::move(*block), SplitAndExplodePhase::DeferredDestroy);
      return;
    }
    source_destroy_marked = 1;
    out = split_result::Executed{disposition};
  };

  // Burst.
  {
    const entity::Entity* source = host.store.find_entity(source_id);
    if (source == nullptr) return stop(split_block::MissingSource{BURST_STATE}, SplitAndExplodePhase::Burst);
    // The burst wants the whole state word known, while the later phases check just the one bit
    // they read.
    if (source->state_flags.known_mask != ALL_STATE_BITS) {
      return stop(split_block::State{BURST_STATE}, SplitAndExplodePhase::Burst);
    }
    const std::uint32_t value = source->state_flags.value;
    // Bit 14 is the low and bit 13 the high bit of the model slot: with both clear the slot is 0,
    // with bit 14 alone 1, with bit 13 alone 2.
    const std::size_t slot = ((value >> 14) & 1) + 2 * ((value >> 13) & 1);
    const std::optional<std::uint16_t> model_id = source->model_slots[slot];
    const qel_formats::models::ModelEntry* model = model_id ? host.cache.global_model(*model_id) : nullptr;
    if (model == nullptr) return stop(split_block::ModelUnavailable{BURST_STATE}, SplitAndExplodePhase::Burst);
    const auto [water_present, sea_level] = burst_water(host.cache);
    // The upper half of the model's plane word travels in the top 16 bits of the burst position,
    // above the three 16-bit coordinates.
    const std::uint64_t spread = static_cast<std::uint16_t>(model->plane_info >> 16);
    host.world_fx.emit_explode_with_ring_burst_raw({
        .water_present = water_present,
        .water_height = sea_level,
        .owner_payload = source_id,
        .count = SPLIT_BURST_DEBRIS,
        .position = (source->position_raw() & 0xFFFF'FFFF'FFFFull) | spread << 48,
        .even_class = row.debris_class,
        .odd_class = row.debris_class,
        .remote = static_cast<std::uint8_t>(value >> 31),
        .tag = row.burst_owner_type,
    });
    burst_done = 1;
  }

  // TaskClear.
  {
    // The source is looked up again in each phase instead of holding a pointer across calls that
    // work on the world or the store.
    entity::Entity* source = host.store.find_entity(source_id);
    if (source == nullptr) return stop(split_block::MissingSource{BURST_STATE}, SplitAndExplodePhase::TaskClear);
    for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) source->actor_tasks.clear_slot_with_retirement(slot);
    task_slots_cleared = 1;
  }

  // SourceOwnership.
  {
    const entity::Entity* source = host.store.find_entity(source_id);
    if (source == nullptr) {
      return stop(split_block::MissingSource{POST_CLEAR_OWNERSHIP}, SplitAndExplodePhase::SourceOwnership);
    }
    if ((source->state_flags.known_mask & REMOTE_OWNED_BIT) == 0) {
      return stop(split_block::State{POST_CLEAR_OWNERSHIP}, SplitAndExplodePhase::SourceOwnership);
    }
    // A remote-owned source ends here with disposition 1: it has burst and lost its tasks, but
    // nothing is counted or drawn for children.
    if ((source->state_flags.value & REMOTE_OWNED_BIT) != 0) return finish(1);
  }

  // GlobalCount.
  population_counted = 1;
  const std::size_t count = host.store.entities().size();
  entity_count_seen = static_cast<std::uint32_t>(std::min<std::size_t>(count, UINT32_MAX));
  // Fixed once before the loop. The source still counts, as it is queued for destruction only
  // after the children.
  children_planned = planned_split_children(count, row.max_children);

  for (std::uint64_t child = 0; child < children_planned; ++child) {
    // LaunchSource.
    const entity::Entity* source = host.store.find_entity(source_id);
    if (source == nullptr) {
      return stop(split_block::MissingSource{BIRTH_OBJECTIVE}, SplitAndExplodePhase::LaunchSource);
    }
    // Checked before the draws, so a stop here leaves the random generator where the previous
    // child left it.
    if ((source->state_flags.known_mask & PLAYER_KILL_BIT) == 0) {
      return stop(split_block::State{BIRTH_OBJECTIVE}, SplitAndExplodePhase::LaunchSource);
    }
    std::array<std::uint32_t, SPLIT_DRAWS_PER_CHILD> s{};
    // All nine draws are taken up front, and their order is part of the result: 0 to 2 place the
    // child, 3 to 5 give its velocity, 6 to 8 its angles. A child that is then declined has used
    // them too.
    for (std::uint32_t& draw : s) draw = host.world_fx.random.next();
    const std::uint64_t raw = source->position_raw();
    const auto x = static_cast<std::uint16_t>(raw);
    const auto y = static_cast<std::uint16_t>(raw >> 16);
    const auto z = static_cast<std::uint16_t>(raw >> 32);
    const std::uint16_t heading = hover::heading_word_from_radians(source->heading);
    // The x word goes through an unsigned 16-bit cast before it is joined with y; a negative value
    // would otherwise sign-extend over the y half. Horizontal velocities run from -1024 to 1023,
    // but velocity_y has no centre taken off and runs from 0 to 1023.
    const ChildCreationRecord record{
        .zero = 0,
        .child_type = row.child_type,
        .position_xy = static_cast<std::uint16_t>(spread_word(x, s[0], 22, 512)) |
                       std::uint32_t{static_cast<std::uint16_t>(spread_word(y, s[1], 22, 512))} << 16,
        .position_z = static_cast<std::uint16_t>(spread_word(z, s[2], 22, 512)),
        .velocity_x = static_cast<std::int16_t>(static_cast<std::int32_t>(s[3] >> 21) - 1024),
        .velocity_y = static_cast<std::int16_t>(s[4] >> 22),
        .velocity_z = static_cast<std::int16_t>(static_cast<std::int32_t>(s[5] >> 21) - 1024),
        .heading = static_cast<std::uint16_t>(spread_word(heading, s[6], 20, 2048)),
        .second_angle = static_cast<std::int16_t>(static_cast<std::int32_t>(s[7] >> 20) - 2048),
        .third_angle = static_cast<std::int16_t>(static_cast<std::int32_t>(s[8] >> 20) - 2048),
        .player_kill = static_cast<std::uint8_t>((source->state_flags.value & PLAYER_KILL_BIT) != 0 ? 1 : 0),
    };
    // Raised before the constructor runs, so a child that fails still counts as attempted and its
    // draws as consumed.
    ++children_attempted;
    random_draws_consumed += SPLIT_DRAWS_PER_CHILD;

    // ChildConstruction.
    ChildConstructionOutcome built = member.construct_child(host.store, record, host.cache, host.world_fx, host.stamp);
    if (auto* failed = std::get_if<ChildFailed>(&built)) {
      // A failure leaves the children built so far in the store and the source unmarked, since
      // `finish` is not reached.
      return stop(split_block::ChildConstruction{std::move(failed->block)}, SplitAndExplodePhase::ChildConstruction);
    }
    // Only a built child is registered. A declined one skips this and still counts as processed
    // below.
    if (const auto* child_built = std::get_if<ChildBuilt>(&built)) {
      if (auto message = member.register_child(host.custody, host.store, child_built->entity_id)) {
        return stop(split_block::Custody{std::move(*message)}, SplitAndExplodePhase::ChildConstruction);
      }
    }
    ++children_processed;
  }
  // Reached with no children planned as well, so disposition 2 does not promise that a child
  // exists.
  finish(2);
}

}  // namespace qel_game::split_and_explode
