#pragma once

// The opening scene's contact pass: once a frame, after the effects update,
// every actor of the scene meets what its family meets (terrain and water,
// the objects on the terrain, the tumbles of falling flyers, a meteor's blow
// on the ground) and last the other actors. The resolvers are the families'
// own; this pass decides which run, in which order, when an actor's turn
// ends early, and keeps what each answered.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel_game/families/intro2_meteors/ground_contact.hpp"

namespace qel_game::specialized_actor_task_production {
class SpecializedActorTaskScheduler;
}

namespace qel_game::intro2_contacts {

// What the pass reads of a resolver's answer. A blocked answer carries its
// reason in the family's own words.
enum class ContactClass : std::uint8_t { Ineligible, Miss, Applied, Blocked };
struct ContactAnswer {
  ContactClass kind = ContactClass::Ineligible;
  std::string reason;
  static ContactAnswer ineligible() { return {}; }
  friend bool operator==(const ContactAnswer&, const ContactAnswer&) = default;
};

// The type-57 answer: empty when its tumble found nothing to resolve; a
// terminal contact report with its terminal flag; complete once a static
// phase ended without a stop; or the stop.
struct Type57ContactAnswer {
  bool empty = true;
  bool has_terminal = false;
  bool terminal_flag = false;
  bool complete = false;
  std::optional<std::string> stop;
  // The static phase asked for every type-57 owner of the actor to be marked.
  bool mark_requested = false;
  friend bool operator==(const Type57ContactAnswer&, const Type57ContactAnswer&) = default;
};

// A flyer's three contact parts; the static part runs only after the others.
struct FlyerContactAnswer {
  ContactAnswer surface;
  ContactAnswer tumble;
  std::optional<ContactAnswer> static_part;
};

enum class Intro2ContactKind : std::uint8_t {
  Meteor,
  Type58,
  Flyer,
  NativeFlyingSurface,
  Type10,
  Type57,
  Type17,
  NativeSurface,
  Type17Pair,
  Type47,
  Type53,
  Type122,
  Type30,
  Type40,
  Type56,
  InsectStatic,
};
std::string_view debug_name(Intro2ContactKind kind);

struct Intro2ContactReport {
  Intro2ContactKind kind = Intro2ContactKind::Type17Pair;
  std::uint32_t entity_id = 0;
  // Only the surface and insect-static reports name the actor's type.
  std::optional<std::uint32_t> entity_type;
  std::variant<ContactAnswer, intro2_meteors::MeteorGroundContactResult, Type57ContactAnswer> result;
};

// The whole frame's context, as the main loop builds it.
struct Intro2ContactContext {
  entity::EntityManager& store;
  resource_cache::ResourceCache& cache;
  world_fx::WorldFx& fx;
  static_damage::StaticDamageScheduler& static_damage;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  std::uint32_t tick = 0;
};

// The families' resolvers. A family this program does not hold yet answers
// Ineligible (its runtime record absent, its checks failing), which sends the
// actor on to its active contacts.
class Intro2ContactResolvers {
 public:
  virtual ~Intro2ContactResolvers() = default;
  virtual ContactAnswer flying_surface(const Intro2ContactContext&, std::uint32_t) { return {}; }
  virtual ContactAnswer actor_surface(const Intro2ContactContext&, std::uint32_t) { return {}; }
  virtual ContactAnswer insect_static(const Intro2ContactContext&, std::uint32_t) { return {}; }
  // `continuation`: after an applied flying surface contact, with the model admitted before it.
  virtual ContactAnswer flying_static_entry(const Intro2ContactContext&, std::uint32_t, bool /*continuation*/,
                                            std::optional<std::uint16_t> /*admitted_model*/) {
    return {};
  }
  virtual FlyerContactAnswer flyer(const Intro2ContactContext&, std::uint32_t) { return {}; }
  virtual ContactAnswer type10_tumble(const Intro2ContactContext&, std::uint32_t) { return {}; }
  virtual ContactAnswer type10_tumble_continuation(const Intro2ContactContext&, std::uint32_t, std::uint16_t) {
    return {};
  }
  virtual Type57ContactAnswer type57_tumble(const Intro2ContactContext&, std::uint32_t) { return {}; }
  // The type-57 static phase with its allocation and owner checks.
  virtual Type57ContactAnswer type57_static_phase(const Intro2ContactContext&, std::uint32_t, std::uint16_t) {
    return {.empty = false, .stop = "static continuation native allocation"};
  }
  // Types 17, 30 (and 33), 40, 53, 56, 58 and 122.
  virtual ContactAnswer family_static(const Intro2ContactContext&, std::uint32_t /*type*/, std::uint32_t) { return {}; }
  virtual ContactAnswer type47_static(const Intro2ContactContext&, std::uint32_t) { return {}; }
  virtual ContactAnswer active_contacts(const Intro2ContactContext&, std::uint32_t) { return {}; }
  // The family of `type` keeps its runtime record for the actor.
  virtual bool family_runtime_present(const Intro2ContactContext&, std::uint32_t /*type*/, std::uint32_t) {
    return false;
  }
  virtual bool type94_allocation_authenticates(const Intro2ContactContext&, std::uint32_t) { return false; }
};

// The resolvers of the shipped program.
Intro2ContactResolvers& shipped_intro2_contact_resolvers();

// The model a flying actor's surface contact admits it with: the model slot
// that state bits 0x2000 (2) and 0x4000 (1) select, when both are known.
std::optional<std::uint16_t> admitted_surface_entry_model(const entity::Entity& e);

// One pass over the scene's live actors, in store order; the reports in the
// order the resolvers ran. Actors born during the pass wait for the next.
std::vector<Intro2ContactReport> resolve_intro2_contacts(const Intro2ContactContext& context,
                                                         Intro2ContactResolvers& resolvers);

// The same pass into lists kept from frame to frame, so that a frame of the
// scene allocates nothing once they have grown; the reports are `pass.reports`.
struct Intro2ContactPass {
  std::vector<std::uint32_t> ids;
  std::vector<Intro2ContactReport> reports;
};
const std::vector<Intro2ContactReport>& resolve_intro2_contacts(const Intro2ContactContext& context,
                                                                Intro2ContactResolvers& resolvers,
                                                                Intro2ContactPass& pass);

// A report worth a line in the verbose log: anything but an ineligible
// answer or a meteor that did not die.
bool noteworthy(const Intro2ContactReport& report);

// One line for a report, for the verbose log.
std::string debug_line(const Intro2ContactReport& report);

}  // namespace qel_game::intro2_contacts
