#include "qel_game/families/common/native_actor_capture.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/oriented_model_contact.hpp"
#include "qel_game/families/intro2_gun_turret/profile.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"

namespace qel_game::native_actor_capture {

namespace omc = oriented_model_contact;
using Outcome = NativeCaptorPairOutcome;
using Hold = NativeCaptorPairHold;

namespace {

// The pair's player code when the resolution could not take a pair it was
// handed: recorded without resolving (mode 1), or held by the player state.
constexpr std::uint8_t RECORDED_PLAYER_PAIR = 16;
constexpr std::uint8_t HELD_PLAYER_PAIR = 23;
constexpr std::uint32_t SHARK_TYPE = 25;
constexpr std::uint32_t SMALL_SHARK_TYPE = 21;
constexpr std::uint32_t MOBBER_TYPE = 29;
// The style a turret runs once its exploding death has finished.
constexpr std::uint32_t TURRET_FINISHED_STYLE = 0x4C71E0;
constexpr std::string_view UNAUDITED_TURRET_STYLE = "unaudited turret pair style";

Outcome blocked(std::string_view text, std::vector<NativeCaptorPairVisit> visits = {}) {
  return {.kind = Outcome::Kind::Blocked,
          .visits = std::move(visits),
          .reason = NativeCaptorPairBlock{.kind = NativeCaptorPairBlock::Kind::Runtime, .text = std::string(text)}};
}

// Whether some family's owner keeps the entity's body: its families' runtimes
// and the records their constructions leave.
bool body_has_family(const entity::Entity& e) {
  return e.entity_weapon || e.factory_production || e.flyer || e.type10_family || e.type57 ||
         e.intro2_type17_allocation || e.gun_turret || e.type13_gunner || shared_fish::carries_fish_record(e) || e.type9_body || e.hive ||
         e.main_base_runtime || e.queen || e.type30_runtime || e.native_type47_construction || e.type66_allocation ||
         e.type9_native_receipt || e.type9_selected_runtime_kind || e.intro2_type9_birth;
}

NativeCaptorPairVisit held_visit(const entity::Entity& s, const entity::Entity& c, Hold hold,
                                 std::optional<active_pair::ActivePairContact> contact) {
  return {.stages = {{.kind = NativeCaptorPairStage::Kind::Held, .hold = std::move(hold)}},
          .general_types = std::array<std::uint32_t, 2>{s.entity_type, c.entity_type},
          .candidate_id = c.id,
          .contact = contact,
          .physical_suppressed = true};
}

// `a` touching the player `b`, in either order.
bool either_order_with_player(const entity::EntityManager& store, const entity::Entity& a, const entity::Entity& b,
                              bool (*is_toucher)(const entity::Entity&)) {
  if (!store.player_id || store.find_entity(*store.player_id) == nullptr) return false;
  const std::uint32_t player = *store.player_id;
  return (is_toucher(a) && b.id == player) || (is_toucher(b) && a.id == player);
}

}  // namespace

bool is_native_shark_player_pair(const entity::EntityManager& store, const entity::Entity& a, const entity::Entity& b) {
  return either_order_with_player(store, a, b, [](const entity::Entity& e) {
    return (e.entity_type == SHARK_TYPE || e.entity_type == SMALL_SHARK_TYPE) && shared_fish::carries_fish_record(e);
  });
}

bool is_native_type29_player_pair(const entity::EntityManager& store, const entity::Entity& a,
                                  const entity::Entity& b) {
  return either_order_with_player(
      store, a, b, [](const entity::Entity& e) { return e.entity_type == MOBBER_TYPE && e.type10_family.has_value(); });
}

std::string NativeCaptorPairHold::debug() const {
  switch (kind) {
    case Kind::Geometry: return fmt::format("Geometry({})", geometry ? geometry->debug() : std::string{});
    case Kind::RemoteBody: return "RemoteBody";
    case Kind::UnresolvedBehavior: return "UnresolvedBehavior";
    case Kind::UnportedBehavior: return "UnportedBehavior";
    case Kind::NoTaskOwner: return "NoTaskOwner";
    case Kind::NoBodyOwner: return fmt::format("NoBodyOwner({})", entity_type);
    case Kind::UnportedDamage: return fmt::format("UnportedDamage({}, {:#x})", entity_type, style);
    case Kind::PlayerPair: return fmt::format("PlayerPair({})", code);
    case Kind::PassivePlayer: return "PassivePlayer";
    case Kind::PossessedPickup: return "PossessedPickup";
  }
  return "Hold";
}

std::string NativeCaptorPairStage::debug() const { return fmt::format("Held({})", hold.debug()); }

std::string NativeCaptorPairBlock::debug() const {
  if (kind == Kind::Geometry) return fmt::format("Geometry({})", geometry ? geometry->debug() : std::string{});
  if (kind == Kind::UnresolvedBehavior) return fmt::format("UnresolvedBehavior({}, {})", entity_id, entity_type);
  return fmt::format("Runtime(\"{}\")", text);
}

std::expected<std::optional<std::string_view>, NativeCaptorPairBlock> turret_pair_damage_block(
    const entity::EntityManager& store, std::uint32_t target_id) {
  const entity::Entity* turret = store.find_entity(target_id);
  if (turret == nullptr) {
    return std::unexpected(
        NativeCaptorPairBlock{.kind = NativeCaptorPairBlock::Kind::Runtime, .text = "pair allocation"});
  }
  if (!turret->gun_turret_allocation || !intro2_gun_turret::intro2_gun_turret_allocation_authenticates(*turret)) {
    return "turret pair origin";
  }
  if (turret->gun_turret_allocation->entity_id != target_id || !intro2_gun_turret::binding_matches(store, *turret)) {
    return "native turret pair allocation";
  }
  const auto* context = turret->behavior_context.known_value();
  if (context == nullptr) {
    return std::unexpected(NativeCaptorPairBlock{.kind = NativeCaptorPairBlock::Kind::UnresolvedBehavior,
                                                 .entity_id = target_id,
                                                 .entity_type = turret->entity_type});
  }
  const auto* style = *context ? (*context)->active_style.audited() : nullptr;
  if (style == nullptr) return UNAUDITED_TURRET_STYLE;
  // A turret takes pair damage while it aims, or once its exploding death has
  // finished; the last three turrets also while they stand idle.
  const bool finished = class49_death::finished_terminal_hit_authenticates(store, target_id);
  const std::uint32_t identity = style->frame_address;
  const std::uint8_t variant = turret->gun_turret_allocation->profile;
  if ((identity == intro2_gun_turret::TURRET_PROGRAM_STYLE && !finished) ||
      (identity == TURRET_FINISHED_STYLE && finished) ||
      (variant >= 8 && variant <= 10 && identity == intro2_gun_turret::IDLE_PROGRAM_STYLE && !finished)) {
    return std::nullopt;
  }
  return UNAUDITED_TURRET_STYLE;
}

diagnostic_reports::CaptorPairOutcome Outcome::report() const {
  std::vector<diagnostic_reports::CaptorPairVisit> out;
  for (const auto& v : visits) {
    diagnostic_reports::CaptorPairVisit r{.types = v.general_types, .stages = {}};
    // A hold ends a visit quietly: it is no block of the visit.
    r.stages.resize(v.stages.size());
    out.push_back(std::move(r));
  }
  switch (kind) {
    case Kind::Ineligible: return {diagnostic_reports::CaptorPairOutcome::IneligibleFilteredOut{}};
    case Kind::Resolved: return {diagnostic_reports::CaptorPairOutcome::Resolved{std::move(out)}};
    case Kind::Blocked:
      return {diagnostic_reports::CaptorPairOutcome::Blocked{reason ? reason->debug() : std::string{},
                                                              committed_prefix ? 1u : 0u, std::move(out)}};
  }
  return {};
}

std::string Outcome::debug() const {
  std::string listed;
  for (const auto& v : visits) {
    listed += fmt::format(" [{}", v.candidate_id);
    for (const auto& stage : v.stages) listed += " " + stage.debug();
    listed += "]";
  }
  switch (kind) {
    case Kind::Ineligible: return "Ineligible";
    case Kind::Resolved: return fmt::format("Resolved({} visits{})", visits.size(), listed);
    case Kind::Blocked:
      return fmt::format("Blocked({}, {} visits{}, committed {})", reason ? reason->debug() : std::string{},
                         visits.size(), listed, committed_prefix);
  }
  return "Outcome";
}

Outcome resolve_native_actor_active_contacts_at_entry(NativeCaptorPairContext& context,
                                                      const NativeCaptorPairEntry& entry) {
  entity::EntityManager& store = context.store;
  const entity::Entity* subject = store.find_entity(entry.subject);
  if (subject == nullptr) return blocked("pair allocation");
  if (subject->live != 1) return {.kind = Outcome::Kind::Ineligible};
  if (!entry.subject_body || entry.subject_body->id != entry.subject) return blocked("subject entry admission");
  const auto position = static_cast<std::size_t>(subject - store.entities().data());
  if (position + 1 >= store.entities().size()) return {};
  const bool player_present = store.player_id && store.find_entity(*store.player_id) != nullptr;

  std::vector<NativeCaptorPairVisit> visits;
  std::optional<std::uint32_t> cursor = store.entities()[position + 1].id;
  // The pairs resolved here all have the player as one member: an actor's
  // walk meets only the craft, when it stands after the actor; the craft's
  // walk meets every entity after it. The pairs keep their order.
  const bool subject_is_craft = player_present && *store.player_id == entry.subject;
  if (!subject_is_craft) {
    const entity::Entity* craft = player_present ? store.find_entity(*store.player_id) : nullptr;
    const bool craft_after = craft != nullptr && static_cast<std::size_t>(craft - store.entities().data()) > position;
    cursor = craft_after ? std::optional(craft->id) : std::nullopt;
  }
  while (cursor) {
    const entity::Entity* at = store.find_entity(*cursor);
    if (at == nullptr) return blocked("candidate intrusive cursor", std::move(visits));
    const auto at_position = static_cast<std::size_t>(at - store.entities().data());
    cursor = subject_is_craft && at_position + 1 < store.entities().size()
                 ? std::optional(store.entities()[at_position + 1].id)
                 : std::nullopt;
    const std::uint32_t candidate_id = at->id;
    const entity::Entity* s = store.find_entity(entry.subject);
    const entity::Entity* c = store.find_entity(candidate_id);
    if (s == nullptr || c == nullptr) return blocked("pair allocation", std::move(visits));

    const auto classify = [&]() {
      return omc::classify_oriented_active_pair_contact(
          {*s, *c, *entry.subject_body, static_cast<std::uint16_t>(context.tick)}, context.cache);
    };
    // While the player drives another body, the craft it left is passive: a
    // weapon, a shark or a type-29 actor touching it is held. Its other pairs
    // are the possessed body's own.
    if (context.scheduler.possession &&
        (context.scheduler.possession->controller == s->id || context.scheduler.possession->controller == c->id)) {
      const bool weapon_pair = s->entity_weapon || c->entity_weapon;
      if (weapon_pair || is_native_shark_player_pair(store, *s, *c) || is_native_type29_player_pair(store, *s, *c)) {
        const auto touch = classify();
        if (touch && *touch) visits.push_back(held_visit(*s, *c, {.kind = Hold::Kind::PassivePlayer}, *touch));
      }
      continue;
    }
    const bool subject_is_player = player_present && *store.player_id == s->id;
    const bool candidate_is_player = player_present && *store.player_id == c->id;
    if (subject_is_player == candidate_is_player) continue;  // pairs without the player come with their families
    const entity::Entity& x = subject_is_player ? *c : *s;

    if (omc::player_adapter_visits(store, x) != nullptr) {
      if (entry.player_mode == 2) continue;
      if (entry.pair_hold) {
        const auto touch = classify();
        if (touch && *touch) {
          visits.push_back(held_visit(*s, *c, {.kind = Hold::Kind::PlayerPair, .code = HELD_PLAYER_PAIR}, std::nullopt));
        }
        continue;
      }
      if (entry.playing == nullptr) continue;
      if (entry.player_mode == 1) {
        visits.push_back(held_visit(*s, *c, {.kind = Hold::Kind::PlayerPair, .code = RECORDED_PLAYER_PAIR}, std::nullopt));
        continue;
      }
      // A pair out of reach of a craft that passes its checks resolves to
      // nothing: its pass only skips the candidate.
      const entity::Entity& craft = subject_is_player ? *s : *c;
      if (player_active_contact::check_player_pair_craft(store, *entry.playing) &&
          !player_active_contact::player_pair_within_reach(context.cache, craft, x)) {
        continue;
      }
      const std::array<std::uint32_t, 2> types{s->entity_type, c->entity_type};
      const auto resolved = player_active_contact::resolve_player_active_pair(store, *entry.playing, x.id);
      if (!resolved) {
        NativeCaptorPairVisit v{.stages = {{.kind = NativeCaptorPairStage::Kind::Held,
                                            .hold = {.kind = Hold::Kind::PlayerPair, .code = resolved.error().code()}}},
                                .general_types = types,
                                .candidate_id = candidate_id,
                                .physical_suppressed = true};
        visits.push_back(std::move(v));
      }
      continue;
    }
    const auto owned = [&] {
      return std::ranges::any_of(context.scheduler.owners, [&](const auto& o) { return o.entity_id() == x.id; });
    };
    const entity::Entity& craft_side = subject_is_player ? *s : *c;
    const bool materialising =
        std::ranges::any_of(store.materialiser_links, [&](const auto& link) { return link.cargo_id == x.id; });
    if (!body_has_family(x) && x.carrier_id == std::nullopt && !materialising && !omc::player_adapter_admits(x) &&
        player_active_contact::player_pair_within_reach(context.cache, craft_side, x) && !owned()) {
      const auto touch = classify();
      if (touch && *touch) {
        visits.push_back(held_visit(*s, *c, {.kind = Hold::Kind::NoBodyOwner, .entity_type = x.entity_type}, *touch));
      }
    }
  }
  return {.kind = Outcome::Kind::Resolved, .visits = std::move(visits)};
}

Outcome resolve_native_captor_active_contacts_with_playing(NativeCaptorPairContext& context, std::uint32_t subject,
                                                           player_active_contact::PlayerPairWorld* playing,
                                                           std::uint8_t player_mode) {
  NativeCaptorPairEntry entry{.playing = playing, .player_mode = player_mode, .subject = subject};
  if (const entity::Entity* e = context.store.find_entity(subject)) {
    entry.subject_body = omc::active_pair_body_from_entity(*e, context.cache);
  }
  return resolve_native_actor_active_contacts_at_entry(context, entry);
}

}  // namespace qel_game::native_actor_capture
