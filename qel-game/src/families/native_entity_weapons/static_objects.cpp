/*
 * Resolves a weapon touching a static terrain object. A run first checks the weapon against the
 * retained body, its owner, metadata, style and tasks, then scans for a contact. On a touch it may
 * set off the explosion, applies the contact response to position and velocity, and shares out
 * damage when the impact is hard enough. Results fall into two groups: an outcome, which includes
 * having nothing to do, and an error, which also says whether the world had already been changed.
 */
#include "qel_game/families/native_entity_weapons/static_objects.hpp"

#include <fmt/format.h>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/shared_actor_impact/native_weapon_hit.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"

namespace qel_game::native_entity_weapons::contact::static_objects {

namespace {

namespace ngc = native_ground_actor::contact;
namespace dc = death_continuations;
using Outcome = EntityWeaponStaticOutcome;

constexpr std::uint32_t bit(unsigned n) { return 1u << n; }
constexpr std::uint32_t MODEL_SELECTOR = bit(13) | bit(14);
// Bit 15 must be set and the other three clear, so the masked state has to equal exactly 0x8000.
constexpr std::uint32_t STATIC_GATE = bit(31) | bit(27) | bit(15) | bit(12);
constexpr std::uint32_t REMOTE_OWNER = bit(31);

// The routine a weapon shows once its explosion has begun.
std::uint32_t exploding_style(EntityWeaponKind kind) {
  // Grenades, depth charges and mines use explosion policy 1, and the other kinds use policy 0.
  const bool fused = kind == EntityWeaponKind::Grenade || kind == EntityWeaponKind::DepthCharge ||
                     kind == EntityWeaponKind::ProximityMine;
  return *shared_actor_impact::explosion_policy_frame(fused ? 1 : 0);
}

// Built for one call and run once. It keeps references to the caller's objects, so those must
// outlive it, and committed_ turns true at the first lasting change and never goes back.
class WeaponStaticRun {
 public:
  WeaponStaticRun(WeaponStaticWorld& world, const NativeEntityWeaponOwner& request,
                  const active_pair::ActivePairBody& body, const WeaponContactChecks& checks)
      : w_(world.world), publishers_(world.publishers), request_(request), body_(body), checks_(checks),
        id_(request.entity_id) {}

  // Nothing is changed before a contact is found. State that is missing or contradictory is
  // refused, while a weapon that simply does not take part returns a plain outcome; the order of
  // the checks decides which of the two a caller sees.
  EntityWeaponStaticResult run() {
    const entity::Entity* e = w_.manager.find_entity(id_);
    if (e == nullptr) return refuse("static allocation");
    if (e->live != 1) return Outcome{};
    // Known bits are tested before values are used, since an unknown bit must not pass for a clear
    // one.
    if ((body_.state.known_mask & MODEL_SELECTOR) != MODEL_SELECTOR) return refuse("static model selector");
    if (body_.id != id_) return refuse("retained static allocation");
    if (!body_.model.resolved) return refuse("retained static active model");
    const qel_formats::models::ModelEntry* model =
        w_.cache.global_model(static_cast<std::uint16_t>(body_.model.global_id));
    if (model == nullptr) return refuse("static active model resource");
    // A model with radius 0 has no extent to collide with, which is an ordinary case and no error.
    if (model->collision_radius == 0) return Outcome{};
    const std::uint32_t* gate = body_.runtime.subject_scan_gate.known_value();
    if ((body_.state.known_mask & STATIC_GATE) != STATIC_GATE || gate == nullptr) return refuse("static eligibility");
    if ((body_.state.value & STATIC_GATE) != bit(15) || *gate != 0) return Outcome{};

    const std::optional<EntityWeaponKind> kind = entity_weapon_kind(request_.weapon_kind);
    if (!kind || e->entity_type != entity_weapon_type(*kind)) return refuse("static weapon type");
    const bool exploded = checks_.explosion_begun(w_.manager, id_);
    const bool live = checks_.owner_authenticates(request_, w_.manager);
    // A weapon that has begun to explode may have lost its owner's authentication; one still in
    // flight may not.
    if (!live && !exploded) return refuse("static weapon owner");
    // The size test must come first, because the entity type indexes the table in the same
    // condition.
    if (e->entity_type >= w_.manager.type_metadata.size() ||
        !checks_.metadata_authenticates(*kind, std::as_const(w_.manager.type_metadata)[e->entity_type])) {
      return refuse("static weapon metadata");
    }
    // An exploded weapon shows its explosion's routine and holds no tasks of its flight.
    if (exploded ? weapon_style(*e) != exploding_style(*kind) : !shows_live_style(*e, *kind)) {
      return refuse("static weapon style");
    }
    // Tasks are compared for a weapon still in flight; an exploded one no longer has them to
    // match.
    if (!exploded && !tasks_match(*e, request_)) return refuse("static weapon tasks");
    // Our type records carry no capability exclusion: only the flags are compared.
    if (std::as_const(w_.manager.type_metadata)[e->entity_type].capability_flags != e->capability_flags) {
      return refuse("427E20 capability exclusion");
    }
    // The scan needs the orientation from the basis, so a matrix that is not 0 or a missing basis
    // stops the run here.
    if (e->physical_body_matrix != 0 || !e->body_basis) return refuse("static physical basis");
    const resource_cache::CacheLayer* level = w_.cache.level_layer();
    if (level == nullptr || !level->level.terrain) return refuse("static terrain");
    const auto* objects = static_terrain_burn::newest_object_records(w_.cache);
    if (objects == nullptr) return refuse("static terrain objects");

    // The scan answers in two layers: an outer error, and inside it an optional contact whose
    // absence is a miss.
    const auto scanned = ngc::scan_actor_static_contact(w_, *e, *model, *level->level.terrain, *objects);
    if (!scanned) return fail(fmt::format("Scan({})", scanned.error().debug()));
    if (!*scanned) return Outcome{.kind = Outcome::Kind::Miss};
    return contact(**scanned, *kind, exploded);
  }

 private:
  std::unexpected<EntityWeaponContactError> refuse(std::string_view text) { return fail(runtime_reason(text)); }
  std::unexpected<EntityWeaponContactError> fail(std::string reason) {
    // The flag travels with the error so that the caller can tell a clean refusal from a run that
    // stopped halfway.
    return std::unexpected(EntityWeaponContactError{std::move(reason), committed_});
  }

  // The explosion comes first, then the response, then the damage. Each later step works on what
  // the earlier ones left in the store.
  EntityWeaponStaticResult contact(const static_contact::StaticModelContact& touch, EntityWeaponKind kind,
                                   bool exploded) {
    // A meteor is not exploded by this contact, and a weapon already exploding does not begin a
    // second time; both still get the contact response.
    Outcome outcome{.kind = Outcome::Kind::Applied, .contact = touch};
    // Our type records carry no static-hit sound.
    if (kind != EntityWeaponKind::Meteor && !exploded) {
      auto died = publishers_.run_standard_exploding_death(w_.manager, w_.fx, id_, dc::FramePiecesTag::Absent,
                                                           nullptr, dc::TerminalFrameForm::Reborrowed);
      if (!died) return fail(fmt::format("Death({})", died.error()));
      committed_ = true;
      outcome.exploded = true;
    }
    // The death may have altered the store, so the entity is looked up again and the pointer from
    // before the contact is not reused.
    entity::Entity* e = w_.manager.find_entity(id_);
    if (e == nullptr) return refuse("post-static-callback allocation");
    const entity::RawPosition at = entity::raw_position(*e);
    // Positions before and after are both kept; the response then changes just the second pair,
    // and the difference feeds the impact.
    outcome.position_before_raw = {static_cast<std::int16_t>(at.x), at.y, static_cast<std::int16_t>(at.z)};
    outcome.velocity_before_raw = entity::raw_velocity(*e);
    outcome.position_after_raw = outcome.position_before_raw;
    outcome.velocity_after_raw = outcome.velocity_before_raw;
    static_contact::apply_contact_response_raw(outcome.position_after_raw, outcome.velocity_after_raw, touch);
    const auto& p = outcome.position_after_raw;
    e->set_position_raw(entity::RawPosition{static_cast<std::uint16_t>(p[0]), p[1], static_cast<std::uint16_t>(p[2])}
                            .packed());
    entity::set_velocity_raw(*e, outcome.velocity_after_raw);
    // Set here as well because no explosion need have happened, yet the position and velocity are
    // now written.
    committed_ = true;

    // This reads the entity's present flags, not the retained state checked on entry, which the
    // explosion may have left behind.
    if ((e->state_flags.known_mask & REMOTE_OWNER) == 0) return refuse("11760 remote owner");
    if ((e->state_flags.value & REMOTE_OWNER) != 0) return outcome;
    // The impact comes from the change in velocity and the mass, so it must be worked out after
    // the response.
    outcome.impact_raw = impact_of(outcome.velocity_before_raw, outcome.velocity_after_raw, e->mass);
    if (outcome.impact_raw < DAMAGING_IMPACT) return outcome;
    // Each 1024 of impact is one point of damage: 5119 gives 4 and 5120 gives 5.
    const auto damage = static_cast<std::int32_t>(outcome.impact_raw >> 10);
    // The object that was hit takes its damage before the weapon does; if this fails, the weapon
    // has already moved and the error says so.
    auto delivered = ngc::deliver_static(w_, touch.cell_key(), damage);
    if (!delivered) return fail(ngc::debug_text(delivered.error()));
    outcome.static_damage = std::move(*delivered);

    // The weapon takes the same amount as the object, and its own id is passed as the last
    // argument too.
    auto damaged = damage_weapon(w_.manager, w_.fx, publishers_, id_, damage, entity_weapon_type(kind), id_);
    if (!damaged) return fail(std::move(damaged.error()));
    outcome.actor_damage = *damaged;
    return outcome;
  }

  ngc::NativeContactWorld& w_;
  dc::DeathPublishers& publishers_;
  const NativeEntityWeaponOwner& request_;
  const active_pair::ActivePairBody& body_;
  const WeaponContactChecks& checks_;
  std::uint32_t id_;
  bool committed_ = false;
};

}  // namespace

// The first two kinds print as bare names; an applied contact goes on to the full line, where
// missing static damage shows as None. Positions and velocities are left out.
std::string EntityWeaponStaticOutcome::debug() const {
  switch (kind) {
    case Kind::Ineligible: return "Ineligible";
    case Kind::Miss: return "Miss";
    case Kind::Applied: break;
  }
  return fmt::format("Applied {{ cell: [{}, {}], impact_raw: {}, exploded: {}, static_damage: {}, actor_damage: {} }}",
                     contact.cell[0], contact.cell[1], impact_raw, exploded,
                     static_damage ? static_damage::describe(*static_damage) : std::string("None"), actor_damage);
}

EntityWeaponStaticResult resolve_entity_weapon_static_contact_at_entry(WeaponStaticWorld& world,
                                                                       const NativeEntityWeaponOwner& request,
                                                                       const active_pair::ActivePairBody& body,
                                                                       const WeaponContactChecks& checks) {
  // A fresh run per call means the committed flag starts out false each time.
  return WeaponStaticRun(world, request, body, checks).run();
}

}  // namespace qel_game::native_entity_weapons::contact::static_objects
