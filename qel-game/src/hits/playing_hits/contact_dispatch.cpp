/*
 * Takes the bodies of one walk in the order of their ids and sends each down one contact route,
 * collecting the lines to print. Entity weapons are settled first, then bodies that carry a peer,
 * then type 64; the rest take the flyer or the surface route and, unless that blocks, go on to the
 * pair contact of a possessed body or to the family resolvers and the late contact. The resolvers
 * do the work and may change the bodies, so the order of the steps matters and facts about a body
 * are asked for again after them.
 */
#include "qel_game/hits/playing_hits/contact_dispatch.hpp"

#include "qel_game/actors/entity.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qel_game::playing_hits {

namespace {

constexpr std::uint32_t AUTOBOT_TYPE = 64;
constexpr std::array<std::uint32_t, 14> FLYER_TYPES = {5, 10, 13, 14, 15, 29, 39, 41, 55, 80, 81, 87, 108, 126};

// Good for one run: the lines are moved out at its end. It keeps references to the inputs and
// resolvers, which must outlive it.
class Walk {
 public:
  explicit Walk(const ContactDispatchInputs& inputs) : in_(inputs), r_(inputs.resolvers) {}

  std::vector<ContactLine> run() {
    // Cleared so that a stop left by an earlier walk does not end this one. It is read between
    // bodies, so a stop raised during a visit lets that visit finish and skips the ids after it.
    in_.walk_stop = false;
    for (const std::uint32_t id : in_.ids) {
      if (in_.walk_stop) break;
      visit(id);
    }
    return std::move(lines_);
  }

 private:
  // A line printed only under verbose is not even written without it: the walk
  // visits every body every frame.
  template <typename... Args>
  void say(bool always, fmt::format_string<Args...> format, Args&&... args) {
    if (!always && !in_.verbose) return;
    lines_.push_back({always, fmt::format(format, std::forward<Args>(args)...)});
  }

  void visit(std::uint32_t id) {
    // An entity weapon is never routed by type.
    if (r_.has_weapon_owner(id)) {
      // A stopped weapon is reported even without verbose; either way the weapon takes no further
      // route.
      const WeaponContact weapon = r_.resolve_entity_weapon(id);
      if (weapon.stopped) {
        say(true, "Native weapon {} contact stopped: {}", id, weapon.text);
      } else if (!weapon.text.empty()) {
        // A weapon whose contact had nothing to tell says nothing.
        say(false, "Native weapon {} contact: {}", id, weapon.text);
      }
      return;
    }
    // A body without a type takes the surface route, and later the branch for those that are not
    // type PERSON.
    const std::optional<std::uint32_t> type = r_.entity_type(id);
    if (type && r_.carries_peer_body(id)) {
      const PairContact pair = pair_contact(id);
      if (!pair.quiet()) say(false, "Shared contacts at peer body {}: {}", id, pair.text);
      return;
    }
    if (type == AUTOBOT_TYPE) {
      const StaticContact tumble = r_.resolve_tumble(id);
      if (tumble.blocked()) {
        say(true, "Zezuvuv {} tumble contact blocked: {}", id, tumble.text);
      } else if (tumble.kind == StaticContact::Kind::Applied) {
        say(false, "Zezuvuv {} tumble contact: {}", id, tumble.text);
      }
      return;
    }
    // A route that answers false has blocked, which ends the visit before the pair, family and
    // late contacts.
    if (!(type && takes_flyer_route(*type) ? flyer_route(id) : surface_route(id))) return;
    // The possessed body gets its pair contact here and skips the families and the late contact. A
    // failed pair ends the possession.
    if (r_.possessed_id() == id) {
      const PairContact pair = pair_contact(id);
      if (pair.kind == PairContact::Kind::Failed) {
        r_.possession_stop();
        say(false, "Possessed body {} contacts stopped: {}", id, pair.text);
      }
      return;
    }
    bool spider_blocked = false;
    // A resolver that cannot take the body answers Ineligible, which tells
    // nothing and blocks nothing: only the others are asked (most bodies are
    // of no family). A resolver that ran may have changed the body, so the
    // candidates are asked for again.
    std::uint32_t candidates = r_.family_candidates(id);
    // Bit n of the mask stands for resolver n. If the mask is 0b101 and resolver 0 changes it to
    // 0b110, resolvers 1 and 2 are asked; a bit that appears at or below the current order is not
    // gone back to.
    for (std::size_t order = 0; order < FAMILY_RESOLVERS; ++order) {
      if ((candidates >> order & 1u) == 0) continue;
      const StaticContact contact = r_.resolve_family(order, id);
      candidates = r_.family_candidates(id);
      if (contact.reported()) {
        say(false, "{} {} static contact: {}", FAMILY_LABELS[order], id, contact.text);
      }
      // The spider's block ends nothing here: it only keeps the pair contact
      // of the last step from running.
      if (order == 0) {
        spider_blocked = contact.blocked();
      } else if (contact.blocked()) {
        // Ends the whole visit, so the late contact is skipped along with the remaining families.
        return;
      }
    }
    late_contact(id, spider_blocked);
  }

  // The stops of active pairs are reported for each outcome, quiet or not, before the caller
  // decides on a line.
  PairContact pair_contact(std::uint32_t id) {
    PairContact pair = r_.resolve_captor_pair(id);
    r_.report_active_pair_stops(pair);
    return pair;
  }

  // False when a part of the flyer's contact blocked.
  bool flyer_route(std::uint32_t id) {
    // One call resolves all parts, so each is reported even if the surface blocked. An absent part
    // blocks nothing.
    const FlyerContact flyer = r_.resolve_flyer(id);
    if (flyer.surface.reported())
      say(false, "Native flyer {} surface contact: {}", id, flyer.surface.text);
    if (flyer.static_part && flyer.static_part->reported()) {
      say(false, "Native flyer {} static contact: {}", id, flyer.static_part->text);
    }
    if (flyer.tumble && flyer.tumble->reported()) {
      say(false, "Native flyer {} Tumble contact: {}", id, flyer.tumble->text);
    }
    return flyer.surface.kind != StaticContact::Kind::Blocked && !(flyer.static_part && flyer.static_part->blocked()) &&
           !(flyer.tumble && flyer.tumble->blocked());
  }

  bool surface_route(std::uint32_t id) {
    const SurfaceContact surface = r_.resolve_surface(id);
    if (surface.reported()) say(false, "Native actor {} surface contact: {}", id, surface.text);
    // Unlike the flyer's parts, the insect contact is not even asked for once the surface has
    // blocked.
    if (surface.kind == StaticContact::Kind::Blocked) return false;
    const StaticContact insect = r_.resolve_insect_static(id);
    if (insect.reported()) say(false, "Native insect {} static contact: {}", id, insect.text);
    return !insect.blocked();
  }

  void late_contact(std::uint32_t id, bool spider_blocked) {
    // The type is read afresh, since the resolvers before this may have changed the body.
    if (r_.entity_type(id) != entity::entity_type::PERSON) {
      if (!spider_blocked) {
        const PairContact pair = pair_contact(id);
        if (!pair.quiet()) say(false, "Shared spider contacts at subject {}: {}", id, pair.text);
      }
      if (r_.has_type_metadata(id)) {
        const StaticContact newant = r_.resolve_type47(id);
        if (newant.reported()) say(false, "Ordinary newant {} static contact: {}", id, newant.text);
      }
      return;
    }
    if (!in_.type9_metadata) {
      say(false, "Ordinary peasant {} contact blocked: missing Type9 metadata", id);
      return;
    }
    const Type9LateContact late = r_.resolve_type9_late(id);
    if (!late.quiet) say(false, "Ordinary peasant {} static contact: {}", id, late.text);
    // The pair has its own quiet test: it can be reported when the static part has nothing to
    // tell. It did not come through pair_contact, so its stops are passed on here.
    if (late.pair) {
      r_.report_active_pair_stops(*late.pair);
      if (!late.pair->quiet()) say(false, "Shared actor contacts at peasant {}: {}", id, late.pair->text);
    }
  }

  const ContactDispatchInputs& in_;
  ContactResolvers& r_;
  std::vector<ContactLine> lines_;
};

}  // namespace

// Type 64 is not in the table; the walk settles it before asking.
bool takes_flyer_route(std::uint32_t type) {
  return std::find(FLYER_TYPES.begin(), FLYER_TYPES.end(), type) != FLYER_TYPES.end();
}

std::vector<ContactLine> dispatch_entity_contacts(const ContactDispatchInputs& inputs) { return Walk(inputs).run(); }

}  // namespace qel_game::playing_hits
