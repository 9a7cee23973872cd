#pragma once

// The new root task of a person that a particle hit disturbed: the same
// evidence and weighted choice as the root reselection when a root task
// ends, but the current program is never kept and the chosen root is applied
// from its predecessor (the root family the person ran before). A dying
// person is never reselected. Only the world generator moves here (and an
// Attract Attention application may queue its sound); the person is changed
// by the root application the choice names.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/player_feedback.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_reselection.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_current_task.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::ordinary_type9_impact::reselection {

// The root a hit's choice applies, by the class of the chosen program.
enum class HitRoot : std::uint8_t { Wander, RunAway, AttractAttention, GoToJob };

// What a root application is handed: the person, the behaviour context the
// choice moved to, the predecessor kind (none for Wander), the person's two
// continuation words, the job candidates, the hit's stamp and the feedback
// slot, with the plan the choice made and the metadata it was made with.
struct RootApplicationRequest {
  std::uint32_t person_id = 0;
  entity_behavior::BehaviorContextRuntime context;
  std::optional<std::uint8_t> predecessor_kind;
  std::array<std::uint32_t, 2> continuation_words{};
  std::span<const ordinary_type9_root_reselection::Candidate> candidates;
  std::uint32_t stamp = 0;
  player_feedback::PlayerFeedbackRecord* feedback = nullptr;
  ordinary_type9_root_reselection::OrdinaryType9RootReselectionPlan* plan = nullptr;  // the application takes it over
  const entity::EntityTypeRuntimeMetadata* metadata = nullptr;
};

// A root application's answer: the publication of the new root, or its
// refusal (the predecessor did not fit, or the root's tasks could not be
// allocated), with the sound an Attract Attention asks for even when it
// fails; `NotBuilt` while the root's application is not part of the game.
struct RootApplicationFailure {
  enum class Kind : std::uint8_t { Predecessor, Allocation, NotBuilt };
  Kind kind = Kind::Predecessor;
  friend constexpr bool operator==(const RootApplicationFailure&, const RootApplicationFailure&) = default;
};
struct RootApplicationSound {
  std::uint16_t sound_id = 0;
  std::uint64_t position_raw = 0;
  friend constexpr bool operator==(const RootApplicationSound&, const RootApplicationSound&) = default;
};
struct RootApplicationAnswer {
  std::expected<OrdinaryType9CurrentTaskPublication, RootApplicationFailure> publication =
      std::unexpected(RootApplicationFailure{RootApplicationFailure::Kind::NotBuilt});
  std::optional<RootApplicationSound> sound;
};

// The four root applications of the people, with their job candidates.
class HitRootApplications {
 public:
  virtual ~HitRootApplications() = default;
  virtual RootApplicationAnswer apply(HitRoot root, entity::EntityManager& store, world_fx::WorldFx& fx,
                                      const RootApplicationRequest& request) = 0;
};

// The game's own applications: each root through its application from the
// person's predecessor root, applied to the person in the store; the
// Attract Attention text goes to the store's receipt queue.
HitRootApplications& shipped_hit_root_applications();

// The predecessor kind the Run Away and Go To Job applications take for a
// root family 0 to 5, and the one the Attract Attention application takes.
std::uint8_t predecessor_kind(std::uint8_t root_family);
std::uint8_t attract_attention_predecessor_kind(std::uint8_t root_family);
// The person's root family: the selected runtime kind it runs (6 and 7, a
// carried person and the fallback, are no native root).
std::uint8_t root_family_of(const entity::Entity& person);

inline constexpr std::string_view DYING_WITHOUT_CLASS14 = "dying selected graph without class14 publication";

// Why the choice did not come to a publication: a label, the choice's own
// error (its code and details), or an application's refusal with its label.
struct ReselectionBlocked {
  std::variant<std::string_view, ordinary_type9_root_reselection::OrdinaryType9RootReselectionError> reason;
  std::optional<RootApplicationFailure> application;
  friend bool operator==(const ReselectionBlocked&, const ReselectionBlocked&) = default;
};

struct HitReselection {
  HitRoot root = HitRoot::Wander;
  OrdinaryType9CurrentTaskPublication publication;
};

// `NotBuilt` comes back as the root (and no publication): the choice was
// made, its application is not part of the game yet.
struct HitReselectionNotBuilt {
  HitRoot root = HitRoot::Wander;
  friend constexpr bool operator==(const HitReselectionNotBuilt&, const HitReselectionNotBuilt&) = default;
};

using HitReselectionOutcome = std::variant<HitReselection, HitReselectionNotBuilt, ReselectionBlocked>;

HitReselectionOutcome reselect(entity::EntityManager& store, std::uint32_t id,
                               const entity::EntityTypeRuntimeMetadata& metadata, world_fx::WorldFx& fx,
                               player_feedback::PlayerFeedbackRecord* feedback, std::uint32_t stamp,
                               HitRootApplications& applications = shipped_hit_root_applications());

}  // namespace qel_game::ordinary_type9_impact::reselection
