/*
 * Puts a body out at a hive's mouth and records it in one of two ejection slots. eject first looks
 * for the body in the slots, then for a free slot, then checks the hive, its model and the terrain
 * through hive_extent. Refusals come back as a block that debug_text can spell out. The slot is
 * written and random numbers are drawn once those checks have passed, so a refused call leaves the
 * runtime, the random sequence and the body as they were.
 */
#include "qel_game/actors/hive_birth.hpp"

#include <numbers>

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"

namespace qel_game::hive_birth {

namespace {

using Block = HiveEjectionBlock;
using entity::Entity;

constexpr std::uint32_t HIVE_TYPE = 67;
constexpr std::uint32_t EJECT_ALIVE = 0x4000;       // a held body counts as alive while its mask holds bit 14
constexpr std::uint32_t EJECT_PROTECTION = 0x8000;  // cleared while the slot holds the body
constexpr std::uint32_t EJECT_MODEL_BITS = 0x6000;
constexpr std::size_t EJECT_TERRAIN_CELLS = 65536;
// 400 / 256 = 1.5625 world units.
constexpr std::int32_t EJECT_LIFT = 400;  // raw units above the ground
// Equal to 850 raw units, as 850 / 256 = 3.3203125.
constexpr float EJECT_RISE = 3.3203125f;  // world units per 2^20 µs

// The body a slot holds this frame: the slot's own, else its release note's.
std::optional<std::uint32_t> held_body(const entity_emitters::HiveBirthRuntime& runtime, std::size_t slot) {
  // The slot wins over its note, so a note's body counts only while the slot itself holds none.
  if (runtime.ejection_slots[slot].holds_child != 0) return runtime.ejection_slots[slot].child_id;
  if (runtime.release_notes[slot].flag != 0) return runtime.release_notes[slot].child_id;
  return std::nullopt;
}

std::string host_block(std::string_view name, std::string_view field, std::uint32_t id) {
  return qel_core::DebugTuple("Host")
      .item(qel_core::DebugVerbatim{qel_core::DebugStruct(name).field(field, id).finish()})
      .finish();
}

// The slot the body goes into; none when both hold living bodies.
std::expected<std::optional<std::size_t>, Block> free_slot(const entity_emitters::HiveBirthRuntime& runtime,
                                                           const entity::EntityManager& store) {
  for (std::size_t slot = 0; slot < 2; ++slot) {
    const std::optional<std::uint32_t> held = held_body(runtime, slot);
    const Entity* body = held ? store.find_entity(*held) : nullptr;
    // An empty slot and one whose body has left the store are both free, so a stale id cannot
    // block a slot.
    if (body == nullptr) return slot;
    // Only the mask is tested. A body found in the store without a known bit 14 stops the search
    // with an error, even if the second slot is free.
    if ((body->state_flags.known_mask & EJECT_ALIVE) == 0)
      return std::unexpected(Block{Block::Kind::ChildState, *held});
  }
  return std::nullopt;
}

// The extent of the hive's own model, after the checks of its mouth and state.
std::expected<std::int16_t, Block> hive_extent(const Entity& hive, HiveEjectionHost& host) {
  const std::uint32_t id = hive.id;
  // The order decides which block is reported: a missing record or a mouth word above 1 gives
  // SourceSubN, a word of 1 gives SourceAnchor, and 0 goes on.
  if (!hive.hive || hive.hive->mouth_word > 1) return std::unexpected(Block{Block::Kind::SourceSubN, id});
  if (hive.hive->mouth_word != 0) return std::unexpected(Block{Block::Kind::SourceAnchor, id});
  const std::uint32_t mask = hive.state_flags.known_mask;
  const std::uint32_t state = hive.state_flags.value;
  // Bit 13 weighs 2 and bit 14 weighs 1, the reverse of their order in the word: state 0x2000
  // picks slot 2, 0x4000 slot 1, 0x6000 slot 3.
  const std::size_t by_state = ((state & 0x2000) != 0 ? 2 : 0) + ((state & 0x4000) != 0 ? 1 : 0);
  // The tests for presence stand before the comparison, which dereferences both optionals.
  if ((mask & EJECT_MODEL_BITS) != EJECT_MODEL_BITS || !hive.active_model || !hive.model_slots[by_state] ||
      *hive.model_slots[by_state] != *hive.active_model) {
    return std::unexpected(Block{Block::Kind::SourceModel, id});
  }
  const std::optional<std::int16_t> extent = host.model_extent ? host.model_extent(*hive.active_model) : std::nullopt;
  if (!extent) return std::unexpected(Block{Block::Kind::ModelExtent, *hive.active_model});
  if (host.terrain == nullptr || host.terrain->cells.size() != EJECT_TERRAIN_CELLS) {
    return std::unexpected(Block{Block::Kind::Terrain});
  }
  // eject takes a remainder by the extent, so zero must be refused here.
  if (*extent == 0) return std::unexpected(Block{Block::Kind::ZeroModelExtentRow});
  return *extent;
}

}  // namespace

std::string debug_text(const HiveEjectionBlock& block) {
  using Kind = HiveEjectionBlock::Kind;
  switch (block.kind) {
    case Kind::ZeroModelExtentRow:
      return "ZeroModelExtentRow";
    case Kind::ChildState:
      return host_block("ChildState", "child_handle", block.id);
    case Kind::SourceAllocation:
      return host_block("SourceAllocation", "source_id", block.id);
    case Kind::ChildAllocation:
      return host_block("ChildAllocation", "child_handle", block.id);
    case Kind::SourceSubN:
      return host_block("SourceSubN", "source_id", block.id);
    case Kind::SourceAnchor:
      return host_block("SourceAnchor", "source_id", block.id);
    case Kind::SourceModel:
      return host_block("SourceModel", "source_id", block.id);
    case Kind::ModelExtent:
      return host_block("ModelExtent", "model_index", block.id);
    case Kind::Terrain:
      return "Host(Terrain)";
  }
  return {};
}

std::expected<HiveEjection, HiveEjectionBlock> eject(entity_emitters::HiveBirthRuntime& runtime, std::uint32_t hive_id,
                                                     std::uint32_t body_id, HiveEjectionHost& host) {
  for (std::size_t slot = 0; slot < 2; ++slot) {
    // Checked before the search for a free slot, or a repeated call could put the same body into
    // the second slot as well.
    if (held_body(runtime, slot) == body_id) return HiveEjection{HiveEjection::Kind::AlreadyHeld, 0};
  }
  const auto slot = free_slot(runtime, host.store);
  // The outer layer carries an error, the inner one is empty when both slots are taken; the latter
  // is an ordinary result and not a block.
  if (!slot) return std::unexpected(slot.error());
  if (!*slot) return HiveEjection{HiveEjection::Kind::SlotsFull, 0};

  entity::EntityManager& store = host.store;
  const Entity* hive = store.find_entity(hive_id);
  if (hive == nullptr || hive->entity_type != HIVE_TYPE)
    return std::unexpected(Block{Block::Kind::SourceAllocation, hive_id});
  if (store.find_entity(body_id) == nullptr) return std::unexpected(Block{Block::Kind::ChildAllocation, body_id});
  const auto extent = hive_extent(*hive, host);
  if (!extent) return std::unexpected(extent.error());
  const std::array<std::int16_t, 3> mouth = hive->hive->mouth_raw;

  // First write of the call; the refusals all lie above it.
  runtime.ejection_slots[**slot] = {.remaining_micros = EJECTION_MICROS, .holds_child = 1, .child_id = body_id};

  // Three draws in a fixed order. Adding, dropping or swapping one would change this ejection and
  // what later users of the same generator get.
  const std::uint32_t r1 = host.random.next() >> 16;
  const std::uint32_t r2 = host.random.next();
  const std::uint32_t r3 = host.random.next();
  // Parity picks the side, and the sideways speed and heading follow it, so the body drifts away
  // on the side where it appeared.
  const bool odd = (r1 & 1) != 0;
  const std::int32_t spread = static_cast<std::int32_t>(r1) % std::int32_t{*extent};
  // With r1 = 1001 and extent 300 the offset is +101; with 1000 it is -100. The sum wraps at 16
  // bits: mouth x 65500 + 101 becomes 65.
  const auto ex = static_cast<std::uint16_t>(static_cast<std::uint16_t>(mouth[0]) + (odd ? spread : -spread));
  const auto ez = static_cast<std::uint16_t>(static_cast<std::uint16_t>(mouth[2]) + *extent + 100);
  // The ground is sampled at the wrapped coordinates, the same ones the body is placed at.
  const std::int32_t ground = host.terrain->bilinear_height_raw(ex, ez);
  const auto lateral = static_cast<std::int32_t>((r2 >> 16) & 0xFF);

  Entity* body = store.find_entity(body_id);
  if (body == nullptr) qel_core::fatal_stop("prepared ejection retains child allocation");
  const std::uint32_t old_mask = body->state_flags.known_mask;
  body->state_flags.known_mask = old_mask | EJECT_PROTECTION;
  // The old mask also drops value bits that were not known; bit 15 ends up known and clear.
  body->state_flags.value = old_mask & body->state_flags.value & ~EJECT_PROTECTION;
  body->position = {static_cast<float>(ex) / 256.0f, static_cast<float>(ground + EJECT_LIFT) / 256.0f,
                    static_cast<float>(ez) / 256.0f};
  // Sideways and forward speeds are 0 to 255 raw, below one world unit, and forward is never
  // negative.
  body->velocity = {static_cast<float>(odd ? lateral : -lateral) / 256.0f, EJECT_RISE,
                    static_cast<float>((r3 >> 16) & 0xFF) / 256.0f};
  body->heading = odd ? 0.0f : std::numbers::pi_v<float>;
  body->attitude &= 0xFFFF0000u;  // no pitch
  return HiveEjection{HiveEjection::Kind::Ejected, static_cast<std::uint32_t>(**slot)};
}

}  // namespace qel_game::hive_birth
