/*
 * Runs one frame of a hive: it checks the component and the level's objective, advances the radial
 * emitter, then visits the birth rows and the slots of children still being ejected. A failed
 * check skips the work that depends on it and becomes a diagnostic line in the result, while a
 * broken invariant stops the program. Building a child can change the entity store, so the birth
 * runtime is moved out of the component for that time and put back afterwards, and the hive is
 * looked up again by id instead of being held by reference. The scheduler's own method prints each
 * distinct diagnostic line once.
 */
#include "qel_game/scheduler/hive.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::specialized_actor_task_production {

// A hive blocked for the same reason frame after frame would flood stderr, so a line is printed
// only the first time its exact text appears. Remembering it at once also catches repeats within
// one call. The list only grows here and is searched from the front, so lines should not contain
// values that change every frame.
void SpecializedActorTaskScheduler::record_hive_diagnostics(std::span<const std::string> lines) {
  for (const std::string& line : lines) {
    if (std::ranges::find(reported_hive_diagnostics, line) != reported_hive_diagnostics.end()) continue;
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    reported_hive_diagnostics.push_back(line);
  }
}

namespace hive {

namespace fm = qel_formats::fixed_math;
using entity::Entity;
using entity_emitters::AuthoredRadialEmitterController;
using entity_emitters::HiveBirthRowRuntime;
using entity_emitters::HiveBirthRuntime;

std::string debug_text(const AuthoredHiveInfectionBlock& block) {
  using Kind = AuthoredHiveInfectionBlock::Kind;
  // The starting name only matters for a value outside the enum; the listed kinds return or set
  // their own.
  const char* name = "MissingTerrain";
  switch (block.kind) {
    case Kind::MissingTerrain:
      // Printed without an id, because missing terrain concerns the level and not an entity; the
      // tick passes 0 for it.
      return name;
    case Kind::UnresolvedObjectiveState:
      name = "UnresolvedObjectiveState";
      break;
    case Kind::UnauthenticatedHiveComponent:
      name = "UnauthenticatedHiveComponent";
      break;
    case Kind::UnsupportedHiveComponent:
      name = "UnsupportedHiveComponent";
      break;
    case Kind::UnresolvedHiveHealth:
      name = "UnresolvedHiveHealth";
      break;
    case Kind::MissingAuthoredHiveHealth:
      name = "MissingAuthoredHiveHealth";
      break;
    case Kind::HiveDeathContinuationRequired:
      name = "HiveDeathContinuationRequired";
      break;
  }
  return qel_core::DebugStruct(name).field("entity_id", block.entity_id).finish();
}

// `index` means something different for each kind: the row's number, the child's id or the slot's
// number. The field name in the text tells which.
std::string debug_text(const HiveBirthBlock& block) {
  switch (block.kind) {
    case HiveBirthBlock::Kind::Row:
      return qel_core::DebugStruct("Row").field("row_index", block.index).field("block", block.block).finish();
    case HiveBirthBlock::Kind::Ejection:
      return qel_core::DebugStruct("Ejection").field("child_handle", block.index).field("block", block.block).finish();
    case HiveBirthBlock::Kind::EjectionTimer:
      return qel_core::DebugStruct("EjectionTimer")
          .field("slot_index", block.index)
          .field("block", block.block)
          .finish();
  }
  return {};
}

std::string debug_text(const entity_emitters::HiveBirthDecodeError& error) {
  return qel_core::DebugStruct("HiveBirthDecodeError")
      .field("authored_count", error.authored_count)
      .field("decoded_count", error.decoded_count)
      .finish();
}

// The position packs three 16-bit lanes, and each difference is cut back to 16 signed bits, so a
// hive across the wrap comes out near: lane 0x0010 against origin 0xFFF0 gives 32, not -65504.
bool hive_out_of_view(const HiveViewDetail& view, std::uint64_t position_raw) {
  const auto lane = [](std::uint64_t word, int shift, std::int32_t origin) {
    return std::int32_t{static_cast<std::int16_t>(static_cast<std::uint16_t>(word >> shift) - origin)};
  };
  const std::int32_t dx = lane(position_raw, 0, view.origin_x);
  const std::int32_t dy = lane(position_raw, 16, view.origin_y);
  const std::int32_t dz = lane(position_raw, 32, view.origin_z);
  // The near edge moves with height. With a slope word of 0x20000000 the first shift leaves 16384;
  // times a dy of -1024 and shifted by 16, that makes a limit of -256.
  const std::int32_t limit = fm::floor_shr(fm::wrap_mul(fm::floor_shr(view.slope_word, 15), dy), 16);
  const std::int32_t width = fm::wrap_mul(view.half_width, 256);
  const std::int32_t depth = fm::wrap_mul(view.depth, 256);
  // Inside the box, a hive at or beyond dz 0 is in view, and one nearer only down to the limit:
  // with -256, dz -200 passes and -300 goes on to the margin test.
  if (dz <= depth && -width <= dx && dx <= width && (dz >= 0 || dz >= limit)) return false;
  // Just outside the box only what lies behind the near slope counts as out
  // of view, so that hives at its edge do not flicker.
  constexpr std::int32_t MARGIN = 768;
  // With a limit of -256, dz -300 still counts as in view, because -300 + 768 is not below it;
  // only dz under -1024 is out. A hive 500 past the side with dz 10 is in view too, while one 800
  // past it is out.
  if (dz <= depth + MARGIN && -MARGIN - width <= dx && dx <= width + MARGIN) return dz < 0 && dz + MARGIN < limit;
  return true;
}

namespace {

using Block = AuthoredHiveInfectionBlock;
using BlockKind = AuthoredHiveInfectionBlock::Kind;

constexpr std::uint32_t DEAD = entity::state_bit::DEAD;  // bit 14
constexpr std::uint32_t UNDAMAGEABLE_RELEASE = 0x8000;   // bit 15: given back when the hive lets a child go
constexpr std::uint32_t OBJECTIVE_BITS = 0x1004000;      // bits 24 and 14
constexpr std::uint32_t OBJECTIVE_ACTIVE = 0x1000000;    // bit 24
constexpr std::uint8_t OBJECTIVE_FLAG = 0x8;             // bit 3 of the objective byte

// An entity without an emitter, or one that is not live, counts as not found even if its id
// matches.
Entity* find_hive(entity::EntityManager& store, std::uint32_t id) {
  for (Entity& e : store.entities()) {
    if (e.id == id && e.live == 1 && e.radial_emitter) return &e;
  }
  return nullptr;
}

// The hive again after the store may have changed; it cannot vanish during its own frame.
Entity& hive_again(entity::EntityManager& store, std::uint32_t id) {
  Entity* hive = find_hive(store, id);
  if (hive == nullptr) qel_core::fatal_stop("the ticked hive keeps its component for its whole frame");
  return *hive;
}

// Null when the table is too short to have a row for the type; callers must test for it.
const entity::EntityTypeRuntimeMetadata* metadata_row(const entity::EntityManager& store, const Entity& e) {
  return e.entity_type < store.type_metadata.size() ? &store.type_metadata[e.entity_type] : nullptr;
}

// Unresolved health also reads as 0, so a caller that must tell it from death has to check for
// that first. The word is read as signed: 0xFFFFFFFF is -1 and counts as dead.
std::int32_t health_of(const Entity& e) {
  const std::uint32_t* health = e.health_state.known_value();
  return health != nullptr ? static_cast<std::int32_t>(*health) : 0;
}

// The checks a live hive's component must pass before it may run its frame.
std::optional<Block> live_component_block(const entity::EntityManager& store, const Entity& hive,
                                          const HiveServices& services) {
  const entity::EntityTypeRuntimeMetadata* row = metadata_row(store, hive);
  if (!services.live_component_authenticates(hive, row)) return Block{BlockKind::UnauthenticatedHiveComponent, hive.id};
  // Has to come before the health test below, or unknown health would be reported as a death.
  if (hive.health_state.is_unresolved()) return Block{BlockKind::UnresolvedHiveHealth, hive.id};
  const std::int32_t health = health_of(hive);
  // Death is reported ahead of a missing row when both hold. Once this and the next check pass,
  // the row and its initial health exist, and the tick relies on that when it reads them without a
  // test.
  if (row == nullptr || health <= 0) {
    return Block{health <= 0 ? BlockKind::HiveDeathContinuationRequired : BlockKind::MissingAuthoredHiveHealth,
                 hive.id};
  }
  if (!row->initial_health) return Block{BlockKind::MissingAuthoredHiveHealth, hive.id};
  return std::nullopt;
}

std::optional<Block> component_prefix_block(const entity::EntityManager& store, const Entity& hive,
                                            const HiveServices& services) {
  // Applies to authored and live components alike; the checks after it are for live ones only.
  if (hive.sub_n.selector <= 1 && hive.sub_n.flag != 0) return Block{BlockKind::UnsupportedHiveComponent, hive.id};
  if (hive.radial_emitter->authored == 0) return live_component_block(store, hive, services);
  return std::nullopt;
}

// Whether the level's objective is still being pursued: decided by the first
// objective entity whose state tells either way.
std::expected<bool, Block> objective_active(const entity::EntityManager& store) {
  for (const Entity& e : store.entities()) {
    if (e.live != 1 || (e.objective_flags & OBJECTIVE_FLAG) == 0) continue;
    // Both bits must be known before the value means anything. An unresolved entity ends the walk
    // with its own id, even if an active one follows later in the store.
    if ((e.state_flags.known_mask & OBJECTIVE_BITS) != OBJECTIVE_BITS) {
      return std::unexpected(Block{BlockKind::UnresolvedObjectiveState, e.id});
    }
    // Only an active, living entity ends the walk with true: 0x1000000 does, 0x1004000 does not.
    // An inactive or dead one settles nothing and the walk goes on, so false means that none was
    // found.
    if ((e.state_flags.value & OBJECTIVE_ACTIVE) != 0 && (e.state_flags.value & DEAD) == 0) return true;
  }
  return false;
}

std::string line(std::uint32_t hive_id, std::string_view what, std::string_view detail) {
  return fmt::format("Hive{}: {}{}", hive_id, what, detail);
}

// The refusal of a child that still counts as one of the hive's.
qel_core::DebugVerbatim child_state(std::uint32_t child_id) {
  return {qel_core::DebugStruct("ChildState").field("child_handle", child_id).finish()};
}

// One row's visit this frame; its blocks go to `blocks`.
void visit_row(HiveBirthRowRuntime& row, std::uint32_t row_index, const HiveTickInputs& inputs,
               std::uint64_t hive_position_raw, HiveBirthRuntime& runtime, HiveBirthManagerHost& host,
               std::vector<HiveBirthBlock>& blocks) {
  if (row.disabled != 0) return;
  // Bit 1 of the flags chooses which selector parity serves the row: flags 2 and 3 need an odd
  // selector, 0 and 1 an even one. A row that is passed over does not run its timer either.
  if (((row.flags >> 1) & 1) != (inputs.birth_row_selector & 1)) return;
  const auto frame = static_cast<std::int32_t>(inputs.frame_micros);
  // A timer equal to the frame still waits: it drops to 0 and the row acts on a later visit. With
  // 20000 left and frames of 16000, the first visit leaves 4000 and the second acts; what is left
  // is not carried into the next delay.
  if (row.timer_micros >= frame) {
    row.timer_micros -= frame;
    return;
  }
  // A maximum of zero or less sets no limit on total births.
  if (row.maximum_total_births > 0 && row.births >= row.maximum_total_births) return;

  entity::EntityManager& store = inputs.store;
  const auto full = [&row] {
    // A negative maximum is raised to 0 first, since the cast would turn it into a huge size. At 0
    // the row is always full and bears nothing.
    return row.living_children.size() >= static_cast<std::size_t>(std::max(row.maximum_living_children, 0));
  };
  // Children that are gone or dead are cleared out only when room is needed, so until then the
  // list may still contain them.
  if (full()) {
    std::vector<std::uint32_t> kept;
    for (std::size_t i = 0; i < row.living_children.size(); ++i) {
      const std::uint32_t child_id = row.living_children[i];
      const Entity* child = store.find_entity(child_id);
      if (child == nullptr) continue;
      if ((child->state_flags.known_mask & DEAD) == 0) {
        blocks.push_back({HiveBirthBlock::Kind::Row, row_index, child_state(child_id)});
        // It cannot be told whether this child still lives, so it and everything after it are kept
        // in order, and the row waits. From 3 dead, 5 unknown, 8 the list becomes 5, 8, and no
        // child is born this frame even though a place came free.
        kept.insert(kept.end(), row.living_children.begin() + static_cast<std::ptrdiff_t>(i),
                    row.living_children.end());
        row.living_children = std::move(kept);
        return;
      }
      if ((child->state_flags.value & DEAD) != 0) continue;
      kept.push_back(child_id);
    }
    row.living_children = std::move(kept);
    if (full()) return;
  }

  auto built =
      inputs.services.construct_hive_child(host, row.birth_kind, hive_position_raw, row.flags & 1, inputs.hive_id);
  if (!built) {
    blocks.push_back({HiveBirthBlock::Kind::Row, row_index, std::move(built.error())});
    return;  // the timer stays expired: the row tries again next frame
  }
  // A refusal that comes with a result is final: nothing here clears `disabled` again. The error
  // above, by contrast, leaves the row to retry.
  if (built->code != HiveChildOutcome::CHILD_CREATED && built->code != HiveChildOutcome::NO_CHILD) {
    blocks.push_back({HiveBirthBlock::Kind::Row, row_index, std::move(built->refusal)});
    row.disabled = 1;
    return;
  }
  // `NO_CHILD` skips this block: nothing is counted, but the row still gets a new delay below.
  if (built->code == HiveChildOutcome::CHILD_CREATED) {
    const std::uint32_t child_id = built->child_id;
    // Looked up by id because the construction returns only that.
    Entity* child = store.find_entity(child_id);
    if (child == nullptr) qel_core::fatal_stop("Created native Hive child retains its allocation");
    child->parent_flag = 1;
    child->parent_id = inputs.hive_id;
    row.living_children.push_back(child_id);
    // Counted before the ejection is tried, so a refused ejection does not take back the birth or
    // the child's place among the living.
    ++row.births;
    if (auto ejected = inputs.services.eject(host, runtime, inputs.hive_id, child_id); !ejected) {
      blocks.push_back({HiveBirthBlock::Kind::Ejection, child_id, std::move(ejected.error())});
    }
  }
  // Delay ranges run to seconds: the product needs 64 bits.
  const std::uint32_t draw = inputs.world_fx.random.next() >> 16;
  const std::int64_t spread = std::int64_t{draw} * row.delay_range_micros;
  // The draw acts as a fraction of 65536: 32768 with a range of 2000000 adds 1000000, so a minimum
  // of 500000 gives 1500000. Rows that were refused above do not reach this draw.
  row.timer_micros = static_cast<std::int32_t>(fm::floor_shr(spread, 16) + row.minimum_delay_micros);
}

void serve_ejections(HiveBirthRuntime& runtime, const HiveTickInputs& inputs, std::vector<HiveBirthBlock>& blocks) {
  const auto frame = static_cast<std::int32_t>(inputs.frame_micros);
  for (std::uint32_t slot_index = 0; slot_index < runtime.ejection_slots.size(); ++slot_index) {
    entity_emitters::HiveEjectionSlot& slot = runtime.ejection_slots[slot_index];
    // No time left marks a free slot.
    if (slot.remaining_micros == 0) continue;
    if (slot.holds_child != 1) qel_core::fatal_stop("active ejection owns a handle");
    Entity* child = inputs.store.find_entity(slot.child_id);
    if (child == nullptr) {
      // The child is gone from the store, so its slot is freed without a release note.
      slot = {};
      continue;
    }
    if ((child->state_flags.known_mask & DEAD) == 0) {
      blocks.push_back({HiveBirthBlock::Kind::EjectionTimer, slot_index, child_state(slot.child_id)});
      // The time left stays as it is, so the ejection resumes where it stood once the child's
      // state is known.
      continue;
    }
    // Unlike a row's timer, a slot with exactly one frame left finishes now.
    if (frame < slot.remaining_micros) {
      slot.remaining_micros -= frame;
      continue;
    }
    // Out of the mouth: the child can be hurt again.
    const std::uint32_t old_mask = child->state_flags.known_mask;
    child->state_flags.known_mask = old_mask | UNDAMAGEABLE_RELEASE;
    // Masking with the old mask clears bits that were not known, so no stray value passes for a
    // known one. Mask 0x4000 and value 0x4001 become 0xC000 and 0x8000 | 0x4000, which is 0xC000
    // too.
    child->state_flags.value = (old_mask & child->state_flags.value) | UNDAMAGEABLE_RELEASE;
    // Notes share the slots' index. This one must be written before the slot is cleared, because
    // it takes the child's id from it.
    runtime.release_notes[slot_index] = {1, slot.child_id};
    slot = {};
  }
}

}  // namespace

HiveTickResult tick_hive_component(const HiveTickInputs& inputs) {
  HiveTickResult result;
  entity::EntityManager& store = inputs.store;
  const std::uint32_t id = inputs.hive_id;
  Entity* found = find_hive(store, id);
  // A hive that is gone gives an empty result, without a diagnostic and without the finishing call
  // at the end.
  if (found == nullptr) return result;
  if (inputs.hive_context.hive_word == nullptr) qel_core::fatal_stop("a hive frame is given the host's hive word");

  // Position and view are settled once, before anything moves; the emitter, the births and the
  // finishing call all use these same values.
  const std::uint64_t position_raw = found->position_raw();
  const bool out_of_view = hive_out_of_view(inputs.hive_context.view, position_raw);

  std::optional<infection_listeners::InfectionTerrainSnapshot> snapshot;
  if (const resource_cache::CacheLayer* level = inputs.resource_cache.level_layer(); level && level->level.terrain) {
    snapshot.emplace(*level->level.terrain);
  }

  Entity& hive = hive_again(store, id);
  const std::optional<Block> prefix_block = component_prefix_block(store, hive, inputs.services);
  std::expected<bool, Block> objective = false;
  // Left at false when the component is already blocked, so `objective` contains an error only if
  // the walk really ran.
  if (!prefix_block) objective = objective_active(store);

  const entity_emitters::EmitterFrame frame{inputs.frame_micros,       id,          position_raw, out_of_view,
                                            objective.value_or(false), inputs.tick, inputs.quiet};
  infection_listeners::InfectionListeners listeners{inputs.infection_writer, std::nullopt};
  // Infection needs all three: a component that passed, terrain and a settled objective. Births
  // depend on this flag as well.
  const bool full_advance = !prefix_block && snapshot && objective.has_value();
  if (!prefix_block) {
    AuthoredRadialEmitterController& component = *hive.radial_emitter;
    const bool live = component.authored == 0;
    std::optional<entity_emitters::LiveHiveWake> wake;
    if (full_advance) {
      if (live) {
        // The same checks already passed in the prefix and only reads came between, so a failure
        // here means a broken invariant and not a state to report.
        if (const auto block = live_component_block(store, hive, inputs.services)) {
          qel_core::fatal_stop(
              fmt::format("live inputs preflighted before the shared component pass: {}", debug_text(*block)));
        }
        if (hive.sub_n.selector >= 2) qel_core::fatal_stop("internal error: entered unreachable code: validated Sub-N");
        const entity::EntityTypeRuntimeMetadata* row = metadata_row(store, hive);
        // Carries health and alarm timer into the advance and back out; both are written to the
        // hive after it.
        wake = entity_emitters::LiveHiveWake{health_of(hive), hive.sub_n.alarm_timer_micros,
                                             static_cast<std::int32_t>(*row->initial_health)};
      }
      entity_emitters::EmitterWorld world{*snapshot, listeners, inputs.world_fx, inputs.notifications,
                                          *inputs.hive_context.hive_word};
      component.advance_component(frame, wake ? &*wake : nullptr, world);
    } else {
      // With terrain or objective missing, the emitter still moves on in time but infects nothing.
      component.advance_without_infection(frame, inputs.world_fx);
    }
    if (live) {
      // Without a wake the hive's own health is written back unchanged. It is known here, since a
      // live component with unresolved health was blocked earlier.
      const std::int32_t health = wake ? wake->health : health_of(hive);
      if (wake) hive.sub_n.alarm_timer_micros = wake->alarm_timer_micros;
      hive.health_state = decltype(hive.health_state)::known(static_cast<std::uint32_t>(health));
    }
  }

  if (listeners.first_error)
    result.diagnostics.push_back(line(id, "infection write blocked: ", *listeners.first_error));
  // Only the first reason is reported, in the order component, terrain, objective. The component
  // comes first because the objective was not examined if it was blocked.
  std::optional<Block> reported = prefix_block;
  if (!reported && !snapshot) reported = Block{BlockKind::MissingTerrain, 0};
  if (!reported && !objective) reported = objective.error();
  if (reported) {
    result.diagnostics.push_back(line(id, "component prefix blocked: ", debug_text(*reported)));
  } else {
    // Nothing to report means that the full advance ran, so the snapshot exists and has this
    // frame's changes.
    result.infection_changed = !snapshot->changes().empty();
  }

  AuthoredRadialEmitterController& component = *hive_again(store, id).radial_emitter;
  if (component.enabled()) {
    if (component.birth_decode_error) {
      result.diagnostics.push_back(
          line(id, "authored creature rows blocked: ", debug_text(*component.birth_decode_error)));
    }
    // Detached so that the row and slot references used below stay valid whatever the construction
    // of children does to the store and the hive in it.
    std::optional<HiveBirthRuntime> runtime = std::exchange(component.birth_runtime, std::nullopt);
    if (runtime) {
      HiveBirthManagerHost host{store, inputs.resource_cache, inputs.tick, inputs.world_fx, {}};
      std::vector<HiveBirthBlock> blocks;
      // The mode is read after the advance, so a change made there already counts this frame. The
      // ejections below are served even when births are held back, so children on their way out
      // are not stuck.
      if (full_advance && component.mode == entity_emitters::MODE_DORMANT) {
        for (std::size_t r = 0; r < runtime->rows.size(); ++r) {
          visit_row(runtime->rows[r], static_cast<std::uint32_t>(r), inputs, position_raw, *runtime, host, blocks);
        }
      }
      serve_ejections(*runtime, inputs, blocks);
      for (const HiveBirthBlock& block : blocks) {
        result.diagnostics.push_back(line(id, "creature feature blocked: ", debug_text(block)));
      }
      AuthoredRadialEmitterController& again = *hive_again(store, id).radial_emitter;
      // The component's place must still be empty when the runtime returns; anything found there
      // would be overwritten.
      if (again.birth_runtime || again.birth_decode_error) {
        qel_core::fatal_stop("Hive birth restore requires the same detached loader-owned lane");
      }
      again.birth_runtime = std::move(runtime);
      result.births = std::move(host.births);
    }
  }

  // Runs for every hive that was found, even when its component was blocked or is not enabled.
  inputs.services.finish_authored_hive_component(store, id, inputs.frame_micros, out_of_view, inputs.world_fx);
  return result;
}

}  // namespace hive

}  // namespace qel_game::specialized_actor_task_production
