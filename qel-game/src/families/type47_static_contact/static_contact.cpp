/*
 * Takes one gunner through a frame's contact with the terrain's static objects and answers with
 * one of four outcomes. Control starts in `resolve`, which reads the gunner, its model, the level
 * and the scan without writing anything, then hands the contact it found to `apply_contact`. That
 * moves the gunner first, measures the damage from the change of velocity, and lets the shared
 * delivery strike the object and then the gunner, with `publish_gunner_death` lent to it for a
 * lethal hit. An unknown state bit or an absent resource ends in Blocked with a label; a known
 * state that rules the contact out ends in Ineligible.
 */
#include "qel_game/families/type47_static_contact/static_contact.hpp"

#include <fmt/format.h>

#include <variant>

#include "qel_core/debug_form.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_game/families/intro2_type47/publication.hpp"
#include "qel_game/families/ordinary_type47/death.hpp"
#include "qel_game/families/ordinary_type47/hit_rules.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::type47_static_contact {

namespace {

using qel_core::DebugStruct;
using qel_core::DebugVerbatim;

constexpr std::uint32_t PEER_OWNED_BIT = 1u << 31;
// The least energy that still gives a damage of 1, since damage is the energy >> 10: 1023 gives 0.
constexpr std::int64_t IMPACT_THRESHOLD = 1024;

// The casts keep the 16 bits as they are, so -1 goes into the delivery record as 65535.
std::array<std::uint16_t, 3> unsigned_words(const std::array<std::int16_t, 3>& w) {
  return {static_cast<std::uint16_t>(w[0]), static_cast<std::uint16_t>(w[1]), static_cast<std::uint16_t>(w[2])};
}

std::string words_text(const std::array<std::int16_t, 3>& w) { return fmt::format("[{}, {}, {}]", w[0], w[1], w[2]); }

using qel_core::DebugTuple;

// The state bits that pick the active model, and those a scan needs known:
// remote owner, the contact bits and checked damage.
constexpr std::uint32_t MODEL_SELECTOR_BITS = 0x6000;
// Bits 31, 27, 15 and 12. `resolve` needs all four known, then compares the masked word with
// SCAN_STATE_READY for equality, so one more set bit is enough to rule the gunner out: 0x80008000
// fails on bit 31.
constexpr std::uint32_t SCAN_STATE_BITS = 0x88009000;
constexpr std::uint32_t SCAN_STATE_READY = 0x8000;  // eligible for checked damage, nothing else
constexpr std::uint32_t DYING_BIT = 0x4000;

// The gunner's standard death, its owner registered at once.
ngc::GroundDeathResult publish_gunner_death(ngc::StaticContactDeathWorld& world, entity::EntityManager& manager,
                                            std::uint32_t entity_id) {
  using Block = ngc::NativeStaticActorDeathBlock;
  using Kind = ordinary_type47::Type47DeathRegistration::Kind;
  // Publishing and registering are one call, so on success the scheduler already holds the dying
  // owner; `apply_contact` has no registration step of its own and must not gain one.
  const ordinary_type47::Type47DeathRegistration death =
      ordinary_type47::publish_and_register_type47_death(manager, entity_id, world.fx, world.scheduler);
  switch (death.kind) {
    case Kind::Registered:
      return ngc::lacd::LiveActorDeathResult<ngc::GroundDeath>{.death_published = true};
    // A dying or a peer's gunner never reaches the lethal step: no death then.
    case Kind::NoDeath:
      // An answer, not an error: the contact goes on as a success.
      return ngc::lacd::LiveActorDeathResult<ngc::GroundDeath>{};
    case Kind::MissingMetadata:
      return std::unexpected(Block::metadata(death.label));
    case Kind::DeathRefused:
      return std::unexpected(Block::runtime(death.label));
    // Breaks to the return after the switch, which also covers a kind outside the enumeration.
    case Kind::RegistrationRefused:
      break;
  }
  return std::unexpected(Block::runtime("type-47 common-dying registration"));
}

// Health is stored unsigned but judged signed: 0xFFFFFFFF reads as -1, so damage beyond what was
// left counts as spent. A null gunner or an unknown health answers false, which lets
// `apply_contact` call this ahead of its own null check.
bool health_spent(const entity::Entity* gunner) {
  const std::uint32_t* health = gunner != nullptr ? gunner->health_state.known_value() : nullptr;
  return health != nullptr && static_cast<std::int32_t>(*health) <= 0;
}

// The cohort the contact checks: the opening level's slot gunners, or a
// gunner proved by its construction record or by its cohort runtime.
bool checked_cohort(const entity::EntityManager& manager, const entity::Entity& gunner,
                    const entity::EntityTypeRuntimeMetadata* metadata, bool opening_level) {
  namespace s47 = shared_type47;
  // The opening level cannot prove a gunner without metadata, so a null pointer makes it
  // Ineligible there. On other levels metadata is not read at all.
  if (opening_level) return metadata != nullptr && intro2_type47::authenticate_intro2_type47(gunner, *metadata).has_value();
  if (!gunner.native_type47_construction) return s47::intro2_type47_cohort_runtime_authenticates(gunner);
  const s47::NativeType47Construction& record = *gunner.native_type47_construction;
  // The stamp is compared with the lease the manager holds for this id now, so a record left from
  // an earlier allocation of the same id proves nothing.
  return s47::entity_authenticates(record, gunner) && record.entity_id == gunner.id &&
         record.allocation_stamp == manager.actor_lease(gunner.id);
}

}  // namespace

std::int32_t impact_damage(const std::array<std::int16_t, 3>& before, const std::array<std::int16_t, 3>& after,
                           std::uint16_t mass) {
  // A change of 1280 along x on a mass of 8 has the energy (1638400 >> 7) × 8 = 102400, well over
  // the threshold, and comes to a damage of 100.
  if (ngc::impact_energy_raw(before, after, mass) < IMPACT_THRESHOLD) return 0;
  return ngc::impact_damage_raw(before, after, mass);
}

std::uint8_t static_result_code(const std::optional<ngc::StaticDamageOutcome>& outcome) {
  namespace so = static_damage::static_outcome;
  if (!outcome) return static_code::NONE;
  // Each alternative is named and there is no catch-all, so a new outcome does not compile until
  // it gets a code here. An unsupported kind shares NONE with the case of no target; the
  // `static_damage` field still tells the two apart.
  return std::visit(qel_core::Overloaded{
                        [](const so::UnsupportedKind&) { return static_code::NONE; },
                        [](const so::NoDamage&) { return static_code::NO_DAMAGE; },
                        [](const so::ImmediateBurn&) { return static_code::BURNED; },
                        [](const so::ChanceRejected&) { return static_code::RESISTED; },
                        [](const so::BurnedIgnored&) { return static_code::FLAGGED; },
                        [](const so::BurnedKind10Transition&) { return static_code::KIND10_BURNED; },
                        [](const so::Duplicate&) { return static_code::REFUSED; },
                        [](const so::Started&) { return static_code::STARTED; },
                    },
                    *outcome);
}

std::string debug_text(const Type47StaticContactApplied& a) {
  std::string gunner = "None";
  // Doubled braces print as single ones, so a delivered damage reads `Some({ filtered_damage_raw:
  // 100, damage_after_buffer_raw: 70 })`.
  if (a.gunner_damage) {
    gunner = fmt::format("Some({{ filtered_damage_raw: {}, damage_after_buffer_raw: {} }})",
                         a.gunner_damage->filtered_damage_raw, a.gunner_damage->damage_after_buffer_raw);
  }
  return DebugStruct("Type47StaticContactApplied")
      .field("cell", a.contact.cell_key())
      .field("damage", a.damage)
      .field("static_result", a.static_result)
      .field("static_damage", DebugVerbatim{a.static_damage ? static_damage::describe(*a.static_damage) : "None"})
      .field("gunner_result", a.gunner_result)
      .field("gunner_damage", DebugVerbatim{gunner})
      .field("position_before_raw", DebugVerbatim{words_text(a.position_before_raw)})
      .field("position_after_raw", DebugVerbatim{words_text(a.position_after_raw)})
      .field("velocity_before_raw", DebugVerbatim{words_text(a.velocity_before_raw)})
      .field("velocity_after_raw", DebugVerbatim{words_text(a.velocity_after_raw)})
      .finish();
}

std::expected<Type47StaticContactApplied, Type47StaticContactBlock> apply_contact(
    ngc::NativeContactWorld& world, std::uint32_t entity_id, bool variant, const ngc::StaticModelContact& contact,
    bool& committed) {
  // A missing gunner refuses without touching `committed`, so the caller has to pass it in as
  // false.
  entity::Entity* gunner = world.manager.find_entity(entity_id);
  if (gunner == nullptr) return std::unexpected(Type47StaticContactBlock::runtime("allocation"));

  // The response, written back on the raw grid: the first change.
  const ngc::StaticContactResponse moved = ngc::respond_to_static_contact(*gunner, contact);
  // Set before any refusal that can follow the write. `resolve` copies it into `committed_prefix`,
  // which tells its caller that the gunner has moved although the contact was refused.
  committed = true;
  Type47StaticContactApplied applied{.contact = contact,
                                     .position_before_raw = moved.position_before,
                                     .position_after_raw = moved.position_after,
                                     .velocity_before_raw = moved.velocity_before,
                                     .velocity_after_raw = moved.velocity_after};

  // `resolve` lets through only gunners whose bit 31 is known and clear, so this check and the
  // next matter to callers that come here directly. An unknown owner refuses, yet the push stays
  // written.
  if ((gunner->state_flags.known_mask & PEER_OWNED_BIT) == 0) {
    return std::unexpected(Type47StaticContactBlock::runtime("post-response remote state"));
  }
  // A peer's gunner is pushed out, and neither damages nor is damaged here.
  if ((gunner->state_flags.value & PEER_OWNED_BIT) != 0) return applied;

  applied.damage = impact_damage(moved.velocity_before, moved.velocity_after, gunner->mass);
  // Leaves `gunner_result` at NO_IMPACT, which sets a soft touch apart from a hit the gunner
  // survived (NO_DEATH).
  if (applied.damage == 0) return applied;

  // The object first, then the gunner; a death the damage published is
  // registered either way.
  const ngc::NativeStaticContactHooks hooks{.publish_death = publish_gunner_death,
                                            .entity_type = variant ? GUNNER_VARIANT_TYPE : GUNNER_TYPE};
  // Carries the contact and both velocities in, and brings the outcomes for the object and the
  // gunner back.
  ngc::NativeGroundContactApplied delivered{.contact = contact,
                                            .velocity_before_raw = unsigned_words(moved.velocity_before),
                                            .velocity_after_raw = unsigned_words(moved.velocity_after)};
  std::optional<Type47StaticContactBlock> refused = ngc::deliver_contact_impact(world, entity_id, hooks, nullptr, delivered);
  applied.static_damage = delivered.static_damage;
  applied.static_result = static_result_code(delivered.static_damage);
  // The block is returned alone: the object's outcome gathered so far is dropped with `applied`,
  // but what the delivery wrote to the world stays.
  if (refused) return std::unexpected(std::move(*refused));
  applied.gunner_damage = std::move(delivered.actor_damage);
  // A lethal contact left the gunner to its own common-dying owner.
  const entity::Entity* after = world.manager.find_entity(entity_id);
  // All the conditions must hold: spent health without the dying bit counts as NO_DEATH, and so
  // does the bit on a gunner with health left.
  const bool died = applied.gunner_damage && health_spent(after) && after != nullptr &&
                    (after->state_flags.value & DYING_BIT) != 0;
  applied.gunner_result = died ? Type47DeathLease::TYPE47_COMMON_DYING : gunner_code::NO_DEATH;
  return applied;
}

std::optional<std::string> adopt_death_lease(ngc::Scheduler& scheduler, const Type47DeathLease& lease) {
  // An empty result means that nothing was refused, so it also answers a lease that names no owner
  // or carries no record for its kind.
  if (lease.kind == Type47DeathLease::NONE) return std::nullopt;
  if (lease.kind == Type47DeathLease::TYPE47_COMMON_DYING) {
    if (!lease.type47) return std::nullopt;
    auto registered = scheduler.register_type47_common_dying(*lease.type47);
    if (!registered) return specialized_actor_task_production::debug_text(registered.error());
    return std::nullopt;
  }
  // Every kind but 2 and 3 ends up here, 0 included.
  if (lease.intro2) scheduler.register_intro2_common_dying(*lease.intro2);
  return std::nullopt;
}

std::string Type47StaticContactOutcome::debug() const {
  // Reads `applied` unchecked, so whoever sets Kind::Applied must fill it too.
  if (kind == Kind::Applied) return DebugTuple("Applied").item(DebugVerbatim{debug_text(*applied)}).finish();
  // The other forms are the ground contacts' own.
  using Shared = ngc::NativeGroundContactOutcome;
  // The kind crosses over by its number, so the enumerators of the two outcome types must keep the
  // same values.
  const Shared shared{.kind = static_cast<Shared::Kind>(kind), .reason = reason, .committed_prefix = committed_prefix};
  return shared.debug();
}

Type47StaticContactOutcome resolve(ngc::NativeContactWorld& world, std::uint32_t entity_id,
                                   const entity::EntityTypeRuntimeMetadata* metadata, bool opening_level) {
  using Outcome = Type47StaticContactOutcome;
  // For refusals made before the response, so `committed_prefix` keeps its default of false.
  const auto refused = [](std::string_view label) {
    return Outcome{.kind = Outcome::Kind::Blocked, .reason = Type47StaticContactBlock::runtime(label)};
  };
  // 1-2: the gunner and its cohort.
  const entity::Entity* gunner = world.manager.find_entity(entity_id);
  if (gunner == nullptr) return refused("allocation");
  // An empty outcome means Ineligible, the default kind.
  if (gunner->entity_type != GUNNER_TYPE && gunner->entity_type != GUNNER_VARIANT_TYPE) return {};
  const bool variant = gunner->entity_type == GUNNER_VARIANT_TYPE;
  if (!checked_cohort(world.manager, *gunner, metadata, opening_level)) return {};

  // 3-5: the active model, and whether the gunner takes contacts now.
  const entity::RetailStateWord state = gunner->state_flags;
  if ((state.known_mask & MODEL_SELECTOR_BITS) != MODEL_SELECTOR_BITS) return refused("active model selector");
  // 0x4000 adds 1 and 0x2000 adds 2: 0x2000 alone picks slot 2, both together slot 3. Both bits
  // had to be known first, or the slot would rest on a guess.
  const std::size_t slot = ((state.value & 0x4000) != 0 ? 1 : 0) + ((state.value & 0x2000) != 0 ? 2 : 0);
  const std::optional<std::uint16_t> model_number = gunner->model_slots[slot];
  if (!model_number) return refused("active model");
  const qel_formats::models::ModelEntry* model = world.cache.global_model(*model_number);
  if (model == nullptr) return refused("active model resource");
  if (model->collision_radius == 0) return {};
  const std::uint32_t* carried = gunner->subject_scan_gate.known_value();
  if ((state.known_mask & SCAN_STATE_BITS) != SCAN_STATE_BITS || carried == nullptr) {
    return refused("static scan eligibility");
  }
  // Tested only once the bits and the gate are known, so that an unknown value blocks instead of
  // passing for a plain no. A gate of 3, say, keeps the gunner out.
  if ((state.value & SCAN_STATE_BITS) != SCAN_STATE_READY || *carried != 0) return {};

  // 6-7: the body, the level's terrain and objects, and the scan.
  if (!gunner->body_basis) return refused("physical body basis");
  const resource_cache::CacheLayer* level = world.cache.level_layer();
  if (level == nullptr || !level->level.terrain) return refused("terrain");
  const auto* objects = static_terrain_burn::newest_object_records(world.cache);
  if (objects == nullptr) return refused("terrain objects");
  const auto scanned = ngc::scan_actor_static_contact(world, *gunner, *model, *level->level.terrain, *objects);
  if (!scanned) {
    return Outcome{.kind = Outcome::Kind::Blocked, .reason = Type47StaticContactBlock{ngc::contact_block::Scan{scanned.error()}}};
  }
  // The scan answers in two layers: an error, handled above, or an optional that is empty when
  // nothing is in reach. Past this line `**scanned` is a real contact.
  if (!*scanned) return Outcome{.kind = Outcome::Kind::Miss};

  // 8-9: the type's record (it carries no contact sound, so none is played)
  // and a scheduler owner at rest.
  if (world.cache.global_entity_type(GUNNER_TYPE) == nullptr) return refused("type record");
  // Asked after the scan, so a gunner that touches nothing answers Miss whether or not the
  // scheduler holds its owner at rest.
  if (!world.scheduler.type47_completed_scheduler_owner(world.manager, entity_id)) return {};

  // 10: the contact.
  bool committed = false;
  auto applied = apply_contact(world, entity_id, variant, **scanned, committed);
  if (applied) return Outcome{.kind = Outcome::Kind::Applied, .applied = std::move(*applied)};
  // `apply_contact` can refuse on either side of the response, and `committed` says which it was.
  return Outcome{.kind = Outcome::Kind::Blocked, .reason = std::move(applied.error()), .committed_prefix = committed};
}

}  // namespace qel_game::type47_static_contact
