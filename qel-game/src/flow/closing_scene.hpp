#pragma once

// The scene after the last world, played on the live engine and scripted by
// cue lines of the level's texts: from given times the camera follows a
// tagged actor, actors' behaviours are switched on or off, and a final cue
// ends the scene. The cues are parsed once; every frame the active ones are
// applied again (behaviour cues are idempotent, camera cues act once per
// change of subject).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_game/flow/attract_demo.hpp"
#include "qel_game/flow/opening/intro_camera.hpp"

namespace qel_game::entity {
class EntityManager;
struct Entity;
}  // namespace qel_game::entity

namespace qel_game::closing_scene {

// The subject number of the cue that ends the scene.
inline constexpr std::int32_t END_SUBJECT = 64;

struct Cue {
  bool has_end = false;
  std::int32_t end_ms = 0;
  std::int32_t start_ms = 0;
  std::int32_t kind = 0;  // 2 switch behaviours on, 3 off, anything else a camera cue
  std::int32_t subject = 0;

  friend bool operator==(const Cue&, const Cue&) = default;
};

// The entity fields the cues match and switch, which the actor code keeps:
// an actor's subject tag and its exclusion from cues, and the enable state
// of its type's owner record.
class CueActors {
 public:
  virtual ~CueActors() = default;
  // The actor's subject tag; none when it is excluded from cues.
  virtual std::optional<std::int16_t> cue_tag(const entity::Entity& actor) const = 0;
  // When the actor's type owner record is present: sets its enable byte to
  // 1 (on) or 0 (off); switching off also clears the record's run word.
  virtual void switch_owner(entity::Entity& actor, bool on) = 0;
};

struct CueSubject {
  std::uint32_t kind = 0;  // 1: an entity
  std::uint32_t entity_id = 0;

  friend bool operator==(const CueSubject&, const CueSubject&) = default;
};

struct ClosingScene {
  std::vector<Cue> cues;
  CueSubject cue_subject;
  std::optional<attract_demo::AttractCamera> attract_camera;
  opening::IntroCameraController camera;
  std::int32_t current_tag = 0;

  // The cues of `texts` (the level's text section): from the second text up
  // to the first that starts with "#", each text whose subject is above 63.
  static ClosingScene create(std::span<const std::string> texts, const opening::IntroCameraController& camera);

  // Applies the cues active at `tick` (20 ms each); true when the end cue is active.
  bool present(entity::EntityManager& entities, std::uint32_t tick, CueActors& actors);

  // What the camera follows: the attract camera's entity when it names one,
  // else the last camera cue's; invalid when that entity does not exist.
  opening::IntroCameraSubject camera_subject(const entity::EntityManager& entities) const;

  friend bool operator==(const ClosingScene&, const ClosingScene&) = default;
};

}  // namespace qel_game::closing_scene
