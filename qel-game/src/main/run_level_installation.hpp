#pragma once

// The run's side of a level's installation and of the seams around play: the
// services the installation stages, the load's completion, the frame end of a
// load and the head of every `Playing` frame ask of the run, over the run's
// own parts. The closing scene and an attract demo are held in the run's
// scene slot (built as the load completes, their camera record taken when the
// world is left), and a network world switches the run's network parts on.
// What the run does not carry yet, such as the campaign cargo, the player's
// hold and the time trophy's feedback, answers "nothing to do" here.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "qel_game/main/actor_adoption.hpp"
#include "qel_game/main/frame_clock.hpp"
#include "qel_game/main/level_installation.hpp"
#include "qel_game/main/load_completion.hpp"
#include "qel_game/main/loading/loading_memory.hpp"
#include "qel_game/main/player_camera_setup.hpp"
#include "qel_game/main/playing_head.hpp"
#include "qel_game/scheduler/birth_adoptions.hpp"
#include "qel_game/scheduler/fresh_level_one_adoptions.hpp"

namespace qel_game {

struct RunContext;

// The fresh level-one, factory-arrival, birth and published-graph adoptions
// through their families' checks.
class FamilyFreshLevelAdoptions final : public FreshLevelAdoptions {
 public:
  explicit FamilyFreshLevelAdoptions(specialized_actor_task_production::FreshLevelOneAdoptionServices& fresh =
                                         specialized_actor_task_production::shipped_fresh_level_one_adoption_services(),
                                     specialized_actor_task_production::BirthAdoptionServices& births =
                                         specialized_actor_task_production::shipped_birth_adoption_services(),
                                     const specialized_actor_task_production::SpecializedActorTaskFamilyTable&
                                         families = specialized_actor_task_production::shipped_family_table())
      : fresh_(fresh), births_(births), families_(families) {}

  AdoptionStep adopt(AdoptionOperation operation,
                     specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                     entity::EntityManager& store) override;

 private:
  specialized_actor_task_production::FreshLevelOneAdoptionServices& fresh_;
  specialized_actor_task_production::BirthAdoptionServices& births_;
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families_;
};

// The player craft's answers from what the run has of it: the body basis from
// the attitude words, a restored player's dead flag from its state word and
// the status record's type part from the global player type.
class RunPlayerCraftServices final : public PlayerCraftServices {
 public:
  hover::HoverBasis retail_body_basis_q31(float pitch, float roll, float yaw) const override;
  std::optional<std::uint8_t> saved_dead_flag(const entity::Entity& player) const override {
    return restored_dead_flag(player);
  }
  std::optional<PlayerStatusTypePart> player_type_status(const resource_cache::ResourceCache& cache) const override;
};

// The far plane and kind of the newest level record that carries a world
// descriptor; none without one.
std::optional<LoadedWorld> newest_loaded_world(const resource_cache::ResourceCache& cache);

// The seams around play over the run. `card` is the load's card while a load
// ends, none in a `Playing` frame.
class RunPlayingSeams final : public PlayingSeamServices {
 public:
  RunPlayingSeams(RunContext& run, FrameClock& clock, loading::LoadingCard* card = nullptr)
      : run_(run), clock_(clock), card_(card) {}

  void take_pending_card_shell() override;
  std::optional<std::uint32_t> wait_for_card_callback() override;
  void draw_last_card(std::uint32_t card_us, bool stage_hosts) override;
  // A network game exists, or a closing scene or an attract demo fills the scene slot.
  bool network_or_closing_scene() const override;
  std::optional<std::uint64_t> player_position_raw() const override;
  std::optional<LoadedWorld> last_loaded_world() const override;
  void start_eye_after_load(const SceneCameraProxy& proxy) override;
  bool visit_glide(std::uint64_t player_position_raw, std::uint32_t frame_step_us) override;
  void chase_from_glide_eye() override;
  void close_load() override;
  // The gameplay frame and the opening start the new level's reports afresh.
  void clear_load_flags() override;
  void resize(std::int32_t width, std::int32_t height) override;
  // The gameplay's held-key set, which the glide keeps for the play after it.
  void hold_key(std::int32_t key, bool pressed) override;
  void release_held_input() override;
  void advance_glide_world(const LoopValues& values) override;
  void present_glide_frame() override;
  // How a glide frame draws the world; without one it shows a cleared picture.
  void draw_glide_with(std::function<void()> draw) { draw_glide_ = std::move(draw); }
  void stop_sounds() override;
  // The scene's camera record, the scene slot emptied; none without a scene.
  std::optional<LastSceneCamera> take_closing_scene_camera() override;
  LastSceneCamera last_scene_camera() const override;
  void set_opening_camera_eye(const SceneCameraProxy& eye) override;
  game_state::MenuShell new_post_intro_shell() override;

 private:
  RunContext& run_;
  FrameClock& clock_;
  loading::LoadingCard* card_;
  std::function<void()> draw_glide_;
};

// The installation the run's loads hand their built level to. `fresh`: the
// adoptions the scheduler does not carry itself (the run's own when none).
std::unique_ptr<loading::LevelInstallation> run_level_installation(std::shared_ptr<FreshLevelAdoptions> fresh = {});

}  // namespace qel_game
