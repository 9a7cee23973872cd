/*
 * Draws a power-up's behaviour row by weight and writes the resulting state, behaviour and context
 * into the entity. Level-placed power-ups pass an identity check first and receive their kind,
 * lease and record only after the draw has succeeded. The two predicates at the end read that
 * record back, the second also comparing its stamp with the store's lease.
 */
#include "qel_game/families/native_type61/power_up_publication.hpp"

#include <algorithm>

#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/families/main_base_abort/main_base_type61_abort.hpp"

namespace qel_game::native_type61 {

namespace {

constexpr std::size_t MAX_ROWS = 8;
constexpr std::uint32_t ACCEPTED_KINDS = 0x1FF3;  // kinds 1, 2 and 5 to 13
constexpr std::uint32_t MAX_ROLL_WEIGHT = 0x7FFF;
constexpr std::uint32_t MAX_PROGRAM_ID = 255;
constexpr std::uint32_t POWER_UP_TYPE_FLAGS = 64;

// Kind k is tested at bit k - 1: kind 5 shifts 0x1FF3 right by 4 to 0x1FF, whose low bit is set,
// while kind 3 gives 0x7FC and is refused. The range test comes first to keep the shift within 0
// to 31.
bool t61_accepted(std::uint32_t kind) { return kind >= 1 && kind <= 32 && ((ACCEPTED_KINDS >> (kind - 1)) & 1u) != 0; }

// Rows of the other accepted kinds stay in the table with weight 0, so they keep their index but
// cannot be drawn.
std::uint32_t t61_weight(const entity_behavior::BehaviorChoice& row) {
  return row.weight_rule == entity_behavior::WEIGHT_RULE_ALWAYS ? static_cast<std::uint32_t>(row.weight) : 0;
}

// Not yet published: no kind, no lease, no task in any slot.
bool t61_fresh(const entity::Entity& e) {
  return !e.power_up_kind && !e.power_up_owner && !e.power_up_record &&
         std::ranges::none_of(actor_task_owner::ACTOR_TASK_SLOTS, [&](actor_task_owner::ActorTaskSlot slot) {
           return e.actor_tasks.task_in_slot(slot).has_value();
         });
}

}  // namespace

std::expected<std::size_t, std::string> choose_power_up_row(std::span<const entity_behavior::BehaviorChoice> rows,
                                                            qel_formats::world_random::WorldRandom& random) {
  if (rows.size() > MAX_ROWS) return std::unexpected(std::string(SELECTOR));
  std::uint64_t total = 0;
  for (const auto& row : rows) {
    if (!t61_accepted(row.weight_rule)) return std::unexpected(std::string(SELECTOR));
    total += t61_weight(row);
  }
  // The step comes before the empty test, so an empty table still advances the generator; swapping
  // the two would shift later draws.
  const std::uint32_t state = random.next();
  if (rows.empty()) return std::unexpected(std::string(EMPTY_SELECTOR));
  // The high 16 bits of the state scale the total down to a roll below it. With weights 30, 0 and
  // 70 and high bits 0x8000, the roll is 100 * 32768 >> 16 = 50; the running sum goes 30, 30, 100
  // and row 2 is taken.
  const std::uint64_t roll = (std::min<std::uint64_t>(total, MAX_ROLL_WEIGHT) * (state >> 16)) >> 16;
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    running += t61_weight(rows[i]);
    if (running > roll) return i;
  }
  // Reached when no row carries weight: the roll is then 0 and the running sum never exceeds it.
  return std::unexpected(std::string(EMPTY_SELECTOR));
}

std::expected<void, std::string> publish_power_up(entity::Entity& power_up,
                                                  std::span<const entity_behavior::BehaviorChoice> rows,
                                                  const entity_initializer::EntityInitializerInput& initializer,
                                                  std::uint32_t flags, qel_formats::world_random::WorldRandom& random) {
  // Every failure returns before the first write to the entity, though the generator may already
  // have stepped.
  const auto chosen = choose_power_up_row(rows, random);
  if (!chosen) return std::unexpected(chosen.error());
  const std::uint32_t program_id = rows[*chosen].behavior_class_id;
  const entity_behavior::BehaviorProgram* program =
      program_id <= MAX_PROGRAM_ID ? entity_behavior::behavior_program(program_id) : nullptr;
  if (program == nullptr) return std::unexpected(std::string(SELECTOR));
  auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program);
  if (!context) return std::unexpected(std::string(SELECTOR));
  entity_initializer::ResolvedEntityInitializer init = entity_initializer::resolve_entity_initializer_inner(
      initializer, entity_initializer::ExplicitBehaviorSelection{program, *chosen});
  const std::uint32_t known = init.state.known_mask | SURFACE_BITS;
  // Surface bits come from `flags` and always count as known; other bits outside the known mask
  // are cleared. An initial value of 0x200005 with mask 0xF and flags 0x400000 gives value
  // 0x400005 and mask 0x60000F.
  power_up.state_flags = {((init.state.value & ~SURFACE_BITS) | (flags & SURFACE_BITS)) & known, known};
  power_up.initial_behavior = std::move(init.initial_behavior);
  power_up.behavior_context =
      entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*context));
  return {};
}

std::expected<void, std::string> publish_authored_power_up(const AuthoredPowerUp& authored,
                                                           qel_formats::world_random::WorldRandom& random) {
  entity::Entity& e = authored.entity;
  // The id must match on both sides, the flags may hold surface bits only, and the metadata is
  // checked before its initializer is dereferenced below.
  const bool holds = main_base_type61_abort::exact_level_one_type61_metadata(authored.metadata) && e.live == 1 &&
                     e.entity_type == entity::entity_type::POWER_UP && e.id == authored.entity_id &&
                     authored.record_type == entity::entity_type::POWER_UP && e.allocation_handle.has_value() &&
                     (authored.flags & ~SURFACE_BITS) == 0 && t61_fresh(e);
  if (!holds) return std::unexpected(std::string(AUTHORED_IDENTITY));
  if (auto published = publish_power_up(e, authored.metadata.initializer->behavior_choices, authored.initializer,
                                        authored.flags, random);
      !published) {
    return published;
  }
  // Written after the draw, so a failed one leaves the entity fresh; once set, these fields make a
  // second publication fail the identity check.
  e.power_up_kind = authored.record_subtype;
  e.power_up_owner = ActorLease{authored.stamp, authored.entity_id};
  e.power_up_record = entity::PowerUpRecord{.state = entity::PowerUpRecord::PLACED_BY_LEVEL,
                                            .spawn_index = authored.spawn_index,
                                            .stamp = authored.stamp,
                                            .entity_id = authored.entity_id,
                                            .source_allocation = 0,
                                            .source_id = 0,
                                            .source_type = 0,
                                            .payload_word = 0,
                                            .position_raw = 0};
  return {};
}

bool published_power_up_describes(const entity::Entity& e) {
  if (e.live != 1 || e.entity_type != entity::entity_type::POWER_UP || e.capability_flags != POWER_UP_TYPE_FLAGS) {
    return false;
  }
  const std::optional<entity::PowerUpRecord>& record = e.power_up_record;
  if (!record || record->entity_id != e.id) return false;
  // Creation kind and record must tell the same story: a level-placed record needs kind 1 and the
  // same spawn index, and any other record state needs a kind other than 1.
  const bool authored = e.creation_kind == 1;
  if (record->state == entity::PowerUpRecord::PLACED_BY_LEVEL) {
    return authored && record->spawn_index == std::optional<std::uint64_t>(e.authored_spawn_index);
  }
  return !authored;
}

bool allocation_authenticates(const entity::EntityManager& store, std::uint32_t entity_id) {
  const entity::Entity* e = store.find_entity(entity_id);
  // The order matters: the description check proves the record exists before its stamp is read. A
  // stamp that differs from the current lease gives false.
  return e != nullptr && published_power_up_describes(*e) && e->power_up_record->stamp == store.actor_lease(entity_id);
}

}  // namespace qel_game::native_type61
