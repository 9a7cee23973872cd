/*
 * Creates an exploding ring from one packed 64-bit word, both as a live entity and as a world
 * effect record that carries the same entity id. The word holds the position and, in its top 16
 * bits, the provenance, which decides the models. The constructor gates first, then takes a
 * handle, draws the behaviour, fills the body, appends it and adds the effect record. It returns a
 * receipt with the lease, the task id and the drawn word, and the helpers render receipts and
 * selection errors as text.
 */
#include "qel_game/population/type60_exploding_ring_live.hpp"

#include <fmt/format.h>

#include <array>
#include <variant>

#include "qel_core/fatal.hpp"
#include "qel_game/population/instance_body.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/level.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::entity::type60_exploding_ring_live {

namespace {

using entity_behavior::BehaviorSelectionError;
using qel_core::DebugStruct;

constexpr std::uint32_t RING_TYPE = 60;
// The starting frame word. The task state, the effect record and the receipt all receive this same
// value, so the three agree at birth.
constexpr std::uint16_t FRESH_FRAME_WORD = 0xFFFF;
constexpr std::uint16_t MODERATE_RING_MODEL = 132;
constexpr std::uint16_t SEVERE_RING_MODEL = 130;
constexpr std::uint16_t EXPLOSION_RING_MODEL = 243;

constexpr std::string_view ROW_IS_VALID = "exact Type-60 behavior row is valid";
constexpr std::string_view RETAINS_INITIALIZER = "exact Type-60 metadata retains its initializer";
constexpr std::string_view ONE_ALWAYS_CHOICE =
    "internal error: entered unreachable code: exact Type-60 metadata has one Always choice";
constexpr std::string_view CHOICE_IS_SELECTED = "the singleton positive Type-60 choice is selected";
constexpr std::string_view FRESH_CONTEXT = "exact class-48 selection constructs a fresh context";

// The last branch takes every alternative not named above it and labels it UnknownBehaviorClass. A
// new error alternative with a raw field would compile and be printed under that name, so give it
// its own branch.
std::string selection_error_text(const BehaviorSelectionError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, entity_behavior::TooManyChoices>) {
          return DebugStruct("TooManyChoices").field("count", e.count).finish();
        } else if constexpr (std::is_same_v<E, entity_behavior::UnknownWeightRule>) {
          return DebugStruct("UnknownWeightRule").field("raw", e.raw).finish();
        } else {
          return DebugStruct("UnknownBehaviorClass").field("raw", e.raw).finish();
        }
      },
      error);
}

[[noreturn]] void stop_on_invalid_row(const BehaviorSelectionError& error) {
  qel_core::fatal_stop(fmt::format("{}: {}", ROW_IS_VALID, selection_error_text(error)));
}

// The signed lane of a packed position, in world units.
float signed_lane(std::uint64_t packed, unsigned shift) {
  // Narrowing to 16 bits drops the higher lanes, and the signed cast then makes the top bit a
  // sign. A lane of 0xFF80 becomes -128 / 256 = -0.5.
  return static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(packed >> shift))) / 256.0f;
}
// Reads the same 8.8 lane without a sign, so 0xFF80 becomes 65408 / 256 = 255.5. The two readings
// agree below 0x8000 and differ by 256 from there up.
float unsigned_lane(std::uint64_t packed, unsigned shift) {
  return static_cast<float>(static_cast<std::uint16_t>(packed >> shift)) / 256.0f;
}

}  // namespace

std::string_view debug_name(Type60ConstructionProvenance provenance) {
  switch (provenance) {
    case Type60ConstructionProvenance::Class49ExplosionTail:
      return "Class49ExplosionTail";
    case Type60ConstructionProvenance::HardWaterModerate:
      return "HardWaterModerate";
    case Type60ConstructionProvenance::HardWaterSevere:
      return "HardWaterSevere";
  }
  // Reached only by a value that matches no enumerator, which is shown as the explosion tail;
  // ring_model falls back the same way.
  return "Class49ExplosionTail";
}

std::uint16_t ring_model(Type60ConstructionProvenance provenance) {
  switch (provenance) {
    case Type60ConstructionProvenance::HardWaterModerate:
      return MODERATE_RING_MODEL;
    case Type60ConstructionProvenance::HardWaterSevere:
      return SEVERE_RING_MODEL;
    case Type60ConstructionProvenance::Class49ExplosionTail:
      break;
  }
  return EXPLOSION_RING_MODEL;
}

// Gives null when the effect holds some other kind of record, so callers must test the result. The
// pointer is borrowed and lasts only as long as the ring's record.
const Type60ExplodingRingRecord* ring_record(const world_fx::ExplodingRing& ring) {
  return dynamic_cast<const Type60ExplodingRingRecord*>(&ring.record());
}

std::string debug_text(const Type60ExplodingRingReceipt& receipt) {
  const auto lease = [](const ActorLease& l) {
    return DebugStruct("ActorLease").field("frame_token", l.frame_token).field("entity_id", l.entity_id).finish();
  };
  // The selector word is printed only when a draw took place; NoDraw carries no number.
  const std::string rng = receipt.rng.kind == Type60ConstructorRngDisposition::Kind::NoDraw
                              ? std::string("NoDraw")
                              : qel_core::DebugTuple("SelectorWord").item(receipt.rng.selector_word).finish();
  return DebugStruct("Type60ExplodingRingReceipt")
      .field("frame_word", receipt.frame_word)
      .field("lease", qel_core::DebugVerbatim{DebugStruct("Type60ExplodingRingTaskLease")
                                                  .field("actor", qel_core::DebugVerbatim{lease(receipt.lease.actor)})
                                                  .field("task_id", receipt.lease.task_id)
                                                  .finish()})
      .field("allocation", qel_core::DebugVerbatim{lease(receipt.allocation)})
      .field("rng", qel_core::DebugVerbatim{rng})
      .field("provenance", receipt.provenance)
      .finish();
}

// Returns nothing when the gate turns the ring away, and stops the program when metadata that
// passed the gate breaks an expectation. All the empty returns come before the handle, the random
// draw and the entity id are taken, so a refused call uses up none of them.
std::optional<Type60ExplodingRingReceipt> construct_type60_exploding_ring_with_allocator(
    EntityManager& manager, std::uint64_t packed, const level::LevelState* level_record, world_fx::WorldFx& world_fx,
    LevelFamilyServices& families) {
  // Bits 48-63 carry the provenance. The range check must precede the cast, and it relies on
  // HardWaterSevere being the highest enumerator; a later value would be refused here.
  const std::uint16_t provenance_word = static_cast<std::uint16_t>(packed >> 48);
  if (provenance_word > static_cast<std::uint8_t>(Type60ConstructionProvenance::HardWaterSevere)) return std::nullopt;
  const auto provenance = static_cast<Type60ConstructionProvenance>(provenance_word);

  // The gate: a ring needs the exact ring record, and an id nobody holds.
  if (manager.type_metadata.size() <= RING_TYPE ||
      !families.exact_type60_ring_metadata(manager.type_metadata[RING_TYPE])) {
    return std::nullopt;
  }
  // The id is only read here, with 0 mapped to 1, and is taken further down just before the
  // append. Nothing in between may create another entity, or the id could be taken by the time the
  // ring uses it.
  const std::uint32_t id = manager.next_entity_id == 0 ? 1 : manager.next_entity_id;
  if (manager.find_entity(id) != nullptr) return std::nullopt;
  const EntityTypeRuntimeMetadata metadata = manager.type_metadata[RING_TYPE];

  const std::optional<std::uint16_t> handle = manager.take_allocation_handle();

  if (!metadata.initializer) qel_core::fatal_stop(RETAINS_INITIALIZER);
  // The draw uses the world's random source, so it advances shared state, and its word is kept for
  // the receipt.
  const auto drawn = entity_behavior::select_initial_behavior(
      metadata.initializer->behavior_choices, entity_behavior::BehaviorRuleContext::impossible(ONE_ALWAYS_CHOICE),
      entity_behavior::world_draw(world_fx.random));
  if (!drawn) stop_on_invalid_row(drawn.error());
  if (!drawn->selection) qel_core::fatal_stop(CHOICE_IS_SELECTED);
  const entity_behavior::BehaviorSelection selection = *drawn->selection;
  auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*selection.program);
  if (!context) qel_core::fatal_stop(FRESH_CONTEXT);

  const RawPosition raw = RawPosition::from_packed(packed);
  // A missing level, or a level without terrain, gives a null pointer here and does not refuse the
  // ring.
  const qel_formats::terrain::TerrainGrid* terrain =
      level_record != nullptr && level_record->terrain ? &*level_record->terrain : nullptr;
  Entity ring;
  native_instance_body(ring, id, handle, metadata, terrain, {RING_TYPE, raw, 0});
  // The choice drawn above is handed over explicitly, so the entity's initial behaviour and its
  // behaviour context come from the same selection.
  entity_initializer::ResolvedEntityInitializer init = entity_initializer::resolve_entity_initializer_inner(
      native_initializer_input(&metadata, terrain, raw),
      entity_initializer::ExplicitBehaviorSelection{selection.program, selection.choice_index});
  ring.state_flags = init.state;
  // Its health comes from its type, as every construction fills it.
  if (metadata.initial_health) ring.health_state = RetailRuntimeValue<std::uint32_t>::known(*metadata.initial_health);
  ring.initial_behavior = std::move(init.initial_behavior);
  ring.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*context));

  // This model always goes into the effect record. In the entity's four slots it is used only for
  // the two hard water cases, where a moderate ring has 132 in each slot; an explosion tail keeps
  // the slots of its type while its record shows 243.
  const std::uint16_t model = ring_model(provenance);
  for (std::size_t i = 0; i < 4; ++i) {
    ring.model_slots[i] =
        provenance == Type60ConstructionProvenance::Class49ExplosionTail ? metadata.model_slots[i] : model;
  }
  // Needs both the state word and the filled slots from above. A state that selects no slot falls
  // back to slot 0.
  ring.active_model = ring.model_slots[state_selected_model_slot(ring.state_flags).value_or(0)];

  ring.position = {signed_lane(packed, 0), signed_lane(packed, 16), signed_lane(packed, 32)};
  ring.velocity = {};
  ring.heading = 0.0f;
  ring.attitude = 0;
  ring.type60_provenance = static_cast<std::uint8_t>(provenance);
  // The task is installed while the ring is still a local object, and the returned id is kept
  // because the receipt needs it after the ring has been moved.
  const actor_task_owner::ActorTaskId task_id = ring.actor_tasks.replace_prepared_with_retirement(
      actor_task_owner::ActorTaskSlot::Primary,
      ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::ExplodingRing>(
          Type60ExplodingRingTaskState{1, FRESH_FRAME_WORD}));
  // Copied out now because the ring is moved into the manager below and must not be read
  // afterwards.
  const float ring_y = ring.position[1];

  manager.take_next_entity_id();
  manager.append_live_entity(std::move(ring));

  auto record = std::make_unique<Type60ExplodingRingRecord>();
  record->model = model;
  // The record takes x and z unsigned, unlike the entity, whose lanes are signed. With x = 0xFF80
  // the entity stands at -0.5 and the record at 255.5. Only y is shared between them.
  record->x = unsigned_lane(packed, 0);
  record->y = ring_y;
  record->z = unsigned_lane(packed, 32);
  record->entity_id = id;
  record->frame_word = FRESH_FRAME_WORD;
  world_fx.exploding_rings.emplace_back(std::move(record));

  // The lease is requested after the append, when the id already belongs to a live entity. The
  // same lease serves as the receipt's allocation and as the actor half of its task lease.
  const ActorLease allocation{manager.actor_lease(id), id};
  return Type60ExplodingRingReceipt{
      .frame_word = FRESH_FRAME_WORD,
      .lease = {allocation, task_id},
      .allocation = allocation,
      .rng = {Type60ConstructorRngDisposition::Kind::SelectorWord, drawn->r},
      .provenance = provenance,
  };
}

}  // namespace qel_game::entity::type60_exploding_ring_live
