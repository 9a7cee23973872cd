/*
 * Turns the B6C0 table into running tasks. Each row in turn passes the allocation check and the
 * metadata checks, takes one random number for the target speed, and then replaces the task in its
 * slot. The rows share one random stream and one Sub-A runtime, so their order decides which draw
 * each gets, and the last row's speed is the one that stays. A refused row ends the walk with a
 * partial result, whereas metadata that cannot prepare a row is a fatal stop.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_run_away_initializer.hpp"

#include <string>

#include "qel_core/fatal.hpp"
#include "qel_game/scheduler/task_states/shared_retarget_task_state.hpp"
#include "qel_game/scheduler/task_states/target_acquisition_task_state.hpp"

namespace qel_game::ordinary_type9_run_away_initializer {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using PrepError = SharedAcquiringRuntimePreparationError;

const char* preparation_name(PrepError e) {
  switch (e) {
    case PrepError::TaskContractMismatch: return "TaskContractMismatch";
    case PrepError::MissingInitializer: return "MissingInitializer";
    case PrepError::UnresolvedComponentTopology: return "UnresolvedComponentTopology";
    case PrepError::UnsupportedSharedConstructorTopology: return "UnsupportedSharedConstructorTopology";
    case PrepError::UnresolvedSubADescriptor: return "UnresolvedSubADescriptor";
    case PrepError::MissingSubADescriptor: return "MissingSubADescriptor";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "";
}

// It must not return: ra_rows reads the topology and the Sub-A descriptor without further tests
// once preparation has passed.
[[noreturn]] void must_prepare(PrepError e) {
  qel_core::fatal_stop(std::string("exact Type-9 metadata and B6C0 phase must prepare: ") + preparation_name(e));
}

// The row's contract, then the type's mover: a Sub-A drive and neither of
// the two other shared constructors' components.
std::optional<PrepError> ra_prepare(std::size_t phase, const B6C0SuffixRow& row,
                                    const entity::EntityTypeRuntimeMetadata& metadata) {
  const auto& c = row.contract;
  // The acquisition row's second word is not compared. The wander row's must equal
  // RUN_AWAY_WANDER_LIFETIME_MS, so the 500 in the table and that constant have to change
  // together.
  const bool contract =
      phase == 0 ? c[0] == 0 && c[2] == 0x402050 && c[3] == 0x402080 && row.slot == ActorTaskSlot::Secondary &&
                       row.role == OrdinaryType9RunAwayTaskRole::AcquireTarget
                 : c[0] != 0 && c[1] == RUN_AWAY_WANDER_LIFETIME_MS && c[2] == 0x402b10 && c[3] == 0x402ba0 &&
                       row.slot == ActorTaskSlot::Primary && row.role == OrdinaryType9RunAwayTaskRole::Wander;
  if (!contract) return PrepError::TaskContractMismatch;
  const auto* topology = metadata.topology.known_value();
  if (topology == nullptr) return PrepError::UnresolvedComponentTopology;
  if (!topology->sub_a || topology->sub_f || topology->sub_g) return PrepError::UnsupportedSharedConstructorTopology;
  // There are two levels of absence: a null pointer means the descriptor is unresolved, an empty
  // optional behind it means the type is known to have none.
  const auto* descriptor = metadata.propulsion.known_value();
  if (descriptor == nullptr) return PrepError::UnresolvedSubADescriptor;
  if (!*descriptor) return PrepError::MissingSubADescriptor;
  return std::nullopt;
}

template <class Observer>
B6C0SetupResult ra_rows(std::uint64_t position_raw, entity::ActorTasks& tasks, entity::SubAPropulsionRuntime& sub_a,
                        const entity::EntityTypeRuntimeMetadata& metadata,
                        qel_formats::world_random::WorldRandom& random, B6C0AllocationCheck check,
                        bool per_row_initializer_check, Observer retire) {
  // The metadata's words are read once, before the rows.
  const std::uint32_t range = metadata.initializer ? metadata.initializer->raw_dword_at_0xc8 : 0;
  // Without an initializer both words become 0. They reach the acquisition task only when
  // per_row_initializer_check is off; otherwise the first row stops before using them.
  const std::uint32_t filter = metadata.initializer ? metadata.initializer->raw_dword_at_0xcc : 0;
  B6C0SetupResult result;
  for (std::size_t phase = 0; phase < B6C0_SUFFIXES.size(); ++phase) {
    const B6C0SuffixRow& row = B6C0_SUFFIXES[phase];
    // Asked before any draw or write, so a refused row costs no random number and leaves its slot
    // alone. Refusing the second row still leaves the first one's task and speed in place.
    if (check != nullptr && check(B6C0AllocationRequest{phase, row})) {
      result.refused = OrdinaryType9RunAwayInitializerFailure{phase, row.slot, row.role};
      return result;
    }
    // Tested ahead of ra_prepare, so a missing initializer is reported even if the topology is
    // unresolved as well.
    if (per_row_initializer_check && !metadata.initializer) must_prepare(PrepError::MissingInitializer);
    if (auto error = ra_prepare(phase, row, metadata)) must_prepare(*error);
    if (metadata.topology.known_value()->sub_h) {
      qel_core::fatal_stop("internal error: entered unreachable code: exact Type-9 topology has no Sub-H branch");
    }
    // The raw base is taken as a signed 16-bit word, so 0xFF06 counts as -250.
    const auto base = static_cast<std::int16_t>((*metadata.propulsion.known_value())->target_speed_base_raw);
    // One draw serves both the speed and the evidence. With base 250 and state 0x80123456 the top
    // byte is 128, the speed is 250 + 32000 / 2560 = 262, and the sample kept is 0x8012.
    const std::uint32_t state = random.next();
    const std::int32_t speed = b6c0_drawn_speed(base, state);
    sub_a.target_speed_raw = entity_collision_state::RetailRuntimeValue<std::int32_t>::known(speed);
    sub_a.direction_multiplier = 1.0f;
    // A filled entry marks its row as applied; require_both_suffixes relies on that.
    result.constructors[phase] = OrdinaryType9RunAwayConstructorEvidence{static_cast<std::uint16_t>(state >> 16), speed};
    ActorTaskRuntime task;
    if (phase == 0) {
      task = ActorTaskRuntime::make<ActorTaskRuntimeFamily::TargetAcquisition>(
          TargetAcquisitionTaskState{.radius = range, .filter = filter, .constructor_filter_override_raw = 0});
    } else {
      wander_near_location::WanderNearPrivateState wander;
      wander.tracked_entity_handle = 0;
      wander.direction = 1;
      wander.reversal_timer_ms = 0;
      // The position packs three signed 16-bit words, lowest first, and its top 16 bits are
      // ignored. The wander thus starts with the given position as its target.
      wander.target_position_raw = {static_cast<std::int16_t>(position_raw), static_cast<std::int16_t>(position_raw >> 16),
                                    static_cast<std::int16_t>(position_raw >> 32)};
      task = ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>(
          SharedRetargetTaskState{wander, 0, row.contract[1]});
    }
    // Installing comes last, so a row that fails a check leaves the earlier task in its slot.
    tasks.replace_prepared_with_retirement(row.slot, std::move(task), retire);
  }
  return result;
}

}  // namespace

B6C0SetupResult run_b6c0_setup(std::uint64_t position_raw, entity::ActorTasks& tasks, entity::SubAPropulsionRuntime& sub_a,
                               const entity::EntityTypeRuntimeMetadata& metadata,
                               qel_formats::world_random::WorldRandom& random, B6C0AllocationCheck check,
                               bool per_row_initializer_check,
                               const actor_task_dispatcher::ResetAnimationOnCueRetirement* retire) {
  // The observer is a template argument called by value, so a null pointer is replaced by an
  // observer type that stands for none.
  if (retire != nullptr) {
    return ra_rows(position_raw, tasks, sub_a, metadata, random, check, per_row_initializer_check, *retire);
  }
  return ra_rows(position_raw, tasks, sub_a, metadata, random, check, per_row_initializer_check,
                 actor_task_owner::NoRetirementObserver{});
}

// The reference points into the result passed in, which must outlive its use.
const ConstructorsByPhase& require_both_suffixes(const B6C0SetupResult& result) {
  if (!result.constructors[0] || !result.constructors[1]) {
    qel_core::fatal_stop("successful B6C0 setup applies both suffixes");
  }
  return result.constructors;
}

ConstructorsByPhase apply_ordinary_type9_run_away_acquiring_task_transaction_parts(
    std::uint64_t position_raw, entity::ActorTasks& tasks, entity::SubAPropulsionRuntime& sub_a,
    const entity::EntityTypeRuntimeMetadata& metadata, qel_formats::world_random::WorldRandom& random) {
  // Neither row fills Tertiary, so it stays empty after the set-up.
  tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  // With no allocation check a refusal cannot occur. Returning by value copies the evidence before
  // the temporary result is gone.
  return require_both_suffixes(run_b6c0_setup(position_raw, tasks, sub_a, metadata, random, nullptr, true, nullptr));
}

}  // namespace qel_game::ordinary_type9_run_away_initializer
