#pragma once

// Once per gameplay frame, after the harmful sea, every entity of the level is
// routed through the contact resolvers that may apply to it: entity weapons,
// peer bodies, tumbling autobots, flyers or surface actors, then the static
// contacts of every ground family in a fixed order, ending with the late
// contact of the people or the type-47 contact. The possessed body takes a
// path of its own. The resolvers belong to their families; this walk fixes
// the routing, the order, which outcomes end an entity's chain, and the lines
// it reports.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel_game::playing_hits {

// A family resolver's answer.
struct StaticContact {
  enum class Kind : std::uint8_t { Ineligible, Miss, Applied, Blocked };
  Kind kind = Kind::Ineligible;
  std::string text{};  // what was done, or why it blocked
  bool reported() const { return kind == Kind::Applied || kind == Kind::Blocked; }
  bool blocked() const { return kind == Kind::Blocked; }
};

// The captor-pair resolver's answer.
struct PairContact {
  enum class Kind : std::uint8_t { NoPair, Resolved, Failed };
  Kind kind = Kind::NoPair;
  std::uint32_t visits = 0;
  std::string text{};
  bool quiet() const { return kind == Kind::NoPair || (kind == Kind::Resolved && visits == 0); }
};

// A surface contact: Ineligible, Applied (with its two contact flags) or Blocked.
struct SurfaceContact {
  StaticContact::Kind kind = StaticContact::Kind::Ineligible;
  std::array<bool, 2> contact_flags{};
  std::string text{};
  bool reported() const {
    return kind == StaticContact::Kind::Blocked ||
           (kind == StaticContact::Kind::Applied && (contact_flags[0] || contact_flags[1]));
  }
};

struct FlyerContact {
  SurfaceContact surface{};
  std::optional<StaticContact> static_part{};
  std::optional<StaticContact> tumble{};  // Miss stands for a quiet tumble
};

struct WeaponContact {
  bool stopped = false;  // the resolver gave an error
  std::string text{};
};

struct Type9LateContact {
  bool quiet = true;
  std::string text{};
  std::optional<PairContact> pair{};
};

// The family static-contact resolvers, in the order they run.
inline constexpr std::size_t FAMILY_RESOLVERS = 13;
inline constexpr std::array<std::string_view, FAMILY_RESOLVERS> FAMILY_LABELS = {
    "Shared spider",         "Ordinary Type58",        "Ordinary Type53",        "Ordinary Type122",
    "Ordinary Type18",       "Ordinary Type28",        "Ordinary Type76-family", "Ordinary Type30",
    "Ordinary Type40",       "Ordinary Type38-family", "Ordinary Type12-family", "Ordinary Type56",
    "Ordinary Type31-family"};
// Every family resolver, one bit each by its order.
inline constexpr std::uint32_t ALL_FAMILY_RESOLVERS = (1u << FAMILY_RESOLVERS) - 1;

// What the walk needs of the world and of the families' resolvers. Every
// resolver receives the frame's contact context through the implementation.
class ContactResolvers {
 public:
  virtual ~ContactResolvers() = default;
  // The entity's type, or nothing when no entity has the id.
  virtual std::optional<std::uint32_t> entity_type(std::uint32_t id) const = 0;
  virtual bool carries_peer_body(std::uint32_t id) const = 0;
  virtual bool has_weapon_owner(std::uint32_t id) const = 0;
  // The id of the possessed body while a possession is on.
  virtual std::optional<std::uint32_t> possessed_id() const = 0;
  // Whether the entity's type has a global record and metadata (for the type-47 contact).
  virtual bool has_type_metadata(std::uint32_t id) const = 0;

  virtual WeaponContact resolve_entity_weapon(std::uint32_t id) = 0;
  virtual PairContact resolve_captor_pair(std::uint32_t id) = 0;
  virtual void report_active_pair_stops(const PairContact& outcome) = 0;
  virtual StaticContact resolve_tumble(std::uint32_t id) = 0;
  virtual FlyerContact resolve_flyer(std::uint32_t id) = 0;
  virtual SurfaceContact resolve_surface(std::uint32_t id) = 0;
  virtual StaticContact resolve_insect_static(std::uint32_t id) = 0;
  virtual void possession_stop() = 0;
  virtual StaticContact resolve_family(std::size_t order, std::uint32_t id) = 0;
  // The family resolvers (bit `order`) that may take the entity as it stands:
  // each of the others would answer Ineligible having changed nothing, until
  // a resolver runs. Every one unless the world knows better.
  virtual std::uint32_t family_candidates(std::uint32_t id) {
    (void)id;
    return ALL_FAMILY_RESOLVERS;
  }
  virtual StaticContact resolve_type47(std::uint32_t id) = 0;
  virtual Type9LateContact resolve_type9_late(std::uint32_t id) = 0;
};

struct ContactLine {
  bool always = false;  // printed whatever the verbose setting
  std::string text;
  friend bool operator==(const ContactLine&, const ContactLine&) = default;
};

// What the caller supplies: the resolvers, the ids of the store taken before
// the walk, the walk-stop flag of the scheduler's possession record (cleared
// here, set by resolvers), whether the global type-9 metadata exists, and
// whether the verbose lines are wanted.
struct ContactDispatchInputs {
  ContactResolvers& resolvers;
  std::span<const std::uint32_t> ids;
  bool& walk_stop;
  bool type9_metadata = false;
  // Whether the lines printed only under verbose are kept.
  bool verbose = true;
};

// Runs the walk; the lines in the order they arose.
std::vector<ContactLine> dispatch_entity_contacts(const ContactDispatchInputs& inputs);

// Whether entity type `type` takes the flyer route.
bool takes_flyer_route(std::uint32_t type);

}  // namespace qel_game::playing_hits
