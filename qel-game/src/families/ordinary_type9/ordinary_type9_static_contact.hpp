#pragma once

// A walking person against the static scenery, once a frame in the late
// contact pass. A local person standing by in a walking root (Wander, Run
// Away, Go To Job, Attract Attention) whose active model takes part in static
// scans looks for its deepest contact with the objects on the terrain. A
// contact points the person's running tasks at a spot near it and turns it
// by an eighth of a turn, bounces or damps it, and a hard impact damages the
// object and, through checked damage, the person, which may kill it: then it
// dies its standard death and its exploding owner is registered, as after a
// lethal shot. Whatever the static part did (unless a check refused the
// person outright) the person's active contacts with the actors around it are
// resolved afterwards, from its body as it was when the pass reached it.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_game/families/common/native_actor_capture.hpp"
#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"
#include "qel_game/families/player_craft/static_contact.hpp"

namespace qel_game::specialized_actor_task_production {
class SpecializedActorTaskFamilyTable;
const SpecializedActorTaskFamilyTable& shipped_family_table();
}  // namespace qel_game::specialized_actor_task_production

namespace qel_game::ordinary_type9_static_contact {

// The behaviour styles a contact may interrupt: Run Away and its style 1,
// Wander Near Location, Attract Attention and its style 1, Go to job.
bool contact_style_audited(std::uint32_t identity);

// What the main loop lends the pass: the static world (store, cache, world
// effects, static damage, scheduler, the stamp as `presentation_time`), the
// actors' pair contacts and the player's side of them.
struct LateContactContext {
  native_ground_actor::contact::NativeContactWorld& world;
  native_actor_capture::NativeCaptorPairContext& pairs;
  player_active_contact::PlayerPairWorld* playing = nullptr;
  std::uint8_t player_mode = 2;  // as the pair contacts take it
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families =
      specialized_actor_task_production::shipped_family_table();
};

// What an applied contact did. Raw words x, y, z; the attitude after the turns.
struct PersonContactApplied {
  static_contact::StaticModelContact contact{};
  std::array<std::uint16_t, 3> position_after_raw{};
  std::array<std::uint16_t, 3> velocity_after_raw{};
  std::int32_t heading_word = 0;  // 16-bit
  std::uint32_t attitude_words = 0;
  std::uint8_t retargeted_tasks = 0;
  std::int64_t impact_energy = 0;      // E
  std::int32_t impact_damage_raw = 0;  // D = E >> 10
  std::optional<static_damage::StaticDamageOutcome> static_damage{};
  std::optional<std::int32_t> person_damage_raw{};  // the checked damage's filtered figure
  bool death_registered = false;                    // a class-14 owner now runs the dying person
  friend bool operator==(const PersonContactApplied&, const PersonContactApplied&) = default;
};

struct LateStaticContactOutcome {
  enum class Kind : std::uint8_t {
    NotAWalker,         // not a person, not scanning this frame, or its owner is busy
    NoStaticContact,
    Applied,
    UnsupportedPolicy,  // `word`: the type record's static-contact policy
    UnauditedStyle,     // `word`: the style identity
    Rejected,           // a check of the pass; `text` names it
    ScanFailed,         // `text`: the scan's error
    ApplicationFailed,  // `text`: the application's failure
  };
  Kind kind = Kind::NotAWalker;
  std::uint32_t word = 0;
  std::string text{};
  std::optional<PersonContactApplied> applied{};
  bool parked = false;  // ApplicationFailed: the person's contact prefix was parked

  // Whether the main loop's diagnostics pass it by.
  bool quiet() const { return kind == Kind::NotAWalker || kind == Kind::NoStaticContact; }
  // Whether the pass ended here: the actor's active contacts are not resolved.
  bool ends_call() const {
    return kind == Kind::Rejected || kind == Kind::ScanFailed || kind == Kind::ApplicationFailed;
  }
  std::string debug() const;
};

struct LateContactResult {
  LateStaticContactOutcome static_contact{};
  // None when the static part ended the call.
  std::optional<native_actor_capture::NativeCaptorPairOutcome> active_contacts{};
};

// The person's contact with `contact`, applied. `park` turns true once a task
// has been retargeted (the caller parks the contact prefix when a later step
// fails). What is changed before a failure stays.
std::expected<PersonContactApplied, std::string> apply_contact(entity::EntityManager& manager, std::uint32_t id,
                                                               LateContactContext& context,
                                                               const static_contact::StaticModelContact& contact,
                                                               bool& park);

LateContactResult resolve_ordinary_type9_late_contact(LateContactContext& context, std::uint32_t id);

}  // namespace qel_game::ordinary_type9_static_contact
