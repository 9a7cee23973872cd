/*
 * Runs the closing scene against a small entity store, with ActorsDouble supplying the subject
 * tags and logging every owner switch. The cue and scene_of helpers build scenes from the same
 * text format that the level uses, so parsing is exercised in every test. The cases cover which
 * texts become cues, when cues are active, which actor the camera picks, what the behaviour cues
 * change and where the camera subject comes from.
 */
#include "qel_game/flow/closing_scene.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::closing_scene::closing_scene_test {
namespace {

using entity::Entity;

// Tags by entity id (absent: excluded from cues); records every switch.
class ActorsDouble final : public CueActors {
 public:
  std::map<std::uint32_t, std::int16_t> tags;
  std::vector<std::pair<std::uint32_t, bool>> switches;

  std::optional<std::int16_t> cue_tag(const Entity& actor) const override {
    // An id without a tag gives nullopt, which is how a test excludes an actor from cues.
    const auto found = tags.find(actor.id);
    if (found == tags.end()) return std::nullopt;
    return found->second;
  }
  void switch_owner(Entity& actor, bool on) override { switches.emplace_back(actor.id, on); }
};

entity::EntityManager store_of(std::initializer_list<std::uint32_t> ids) {
  entity::EntityManager m;
  for (std::uint32_t id : ids) {
    auto e = Entity::unresolved_port_entity(id, 5, 12, 12);
    // The x position equals the id, so a camera subject's x tells which entity was picked.
    e.position = {static_cast<float>(id), 2.0f, 3.0f};
    e.state_flags = {0x800, 0x800};
    m.append_live_entity(std::move(e));
  }
  return m;
}

// A cue text: start, end, style 0, then kind and subject in fields 6 and 7.
std::string cue(std::int32_t start, std::int32_t end, std::int32_t kind, std::int32_t subject) {
  return "<" + std::to_string(start) + "," + std::to_string(end) + ",0,0,0,0," + std::to_string(kind) + "," +
         std::to_string(subject) + ">";
}

ClosingScene scene_of(std::vector<std::string> texts) {
  return ClosingScene::create(texts, opening::IntroCameraController{});
}

TEST(ClosingScene, CueListStartsAfterTheFirstTextAndStopsAtAHash) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::size_t cues;
  };
  const Case cases[] = {
      {"first text is never a cue", {cue(0, 0, 1, 70), cue(0, 0, 1, 71)}, 1},
      {"a hash as the second text: no cues", {"title", "#", cue(0, 0, 1, 70)}, 0},
      {"a hash after cues ends the list", {"title", cue(0, 0, 1, 70), "#end", cue(0, 0, 1, 71)}, 1},
      {"subjects up to 63 are no cues", {"title", cue(0, 0, 1, 63), "", "plain text", cue(0, 0, 1, 64)}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(scene_of(c.texts).cues.size(), c.cues) << c.name;
  const auto s = scene_of({"t", "<1000,2000,0,0,0,0,3,65>"});
  ASSERT_EQ(s.cues.size(), 1u);
  // In the text the start comes before the end, while Cue holds the end first: 1000,2000 becomes
  // end 2000, start 1000.
  EXPECT_EQ(s.cues[0], (Cue{true, 2000, 1000, 3, 65}));
  EXPECT_EQ(s.current_tag, 0);
  EXPECT_EQ(s.cue_subject, CueSubject{});
  EXPECT_FALSE(s.attract_camera);
}

TEST(ClosingScene, EndCueEndsTheSceneWhileActive) {
  auto scene = scene_of({"t", cue(1000, 0, 1, END_SUBJECT), cue(200, 400, 1, END_SUBJECT)});
  // The store is empty, which shows that the end cue needs no actor.
  auto m = store_of({});
  ActorsDouble actors;
  struct Step {
    std::uint32_t tick;
    bool ended;
  };
  // Tick t is t × 20 ms; an end time of 0 means no end.
  for (const Step s : {Step{5, false}, Step{10, true}, Step{20, true}, Step{21, false}, Step{49, false}, Step{50, true},
                       Step{100000, true}})
    EXPECT_EQ(scene.present(m, s.tick, actors), s.ended) << s.tick;
}

TEST(ClosingScene, CameraCuesPickTheFirstTaggedActorAndTheLaterCueWins) {
  auto m = store_of({1, 2, 3, 4});
  ActorsDouble actors;
  // Entities 2 and 3 share tag 70, and the one earlier in the store, 2, has to win.
  actors.tags = {{2, 70}, {3, 70}, {4, 71}};  // 1 is excluded
  auto scene = scene_of({"t", cue(0, 0, 1, 70), cue(100, 0, 1, 71), cue(0, 0, 1, 72)});
  // Tick 1 is 20 ms, before the cue for tag 71 starts at 100 ms, which is tick 5.
  scene.present(m, 1, actors);
  EXPECT_EQ(scene.cue_subject, (CueSubject{1, 2}));
  EXPECT_EQ(scene.current_tag, 70);
  // From 100 ms both are active; the later one gives the subject every frame.
  for (std::uint32_t tick : {5u, 6u, 7u}) {
    scene.present(m, tick, actors);
    EXPECT_EQ(scene.cue_subject, (CueSubject{1, 4})) << tick;
    EXPECT_EQ(scene.current_tag, 71);
  }
  // Tag 72 is carried by nobody: nothing changes.
  EXPECT_TRUE(actors.switches.empty());

  const auto subject = scene.camera_subject(m);
  EXPECT_TRUE(subject.valid);
  // Raw positions have 256 units to one world unit, so x = 4.0 reads 1024.
  EXPECT_EQ(subject.x, 4 * 256);
  EXPECT_EQ(subject.y, 2 * 256);
  EXPECT_EQ(subject.z, 3 * 256);
}

TEST(ClosingScene, BehaviourCuesSwitchOwnersAndEnableBits) {
  auto m = store_of({1, 2});
  ActorsDouble actors;
  actors.tags = {{1, 80}, {2, 81}};
  // The pair is the value and then its known mask. Entity 1 starts with only part of the enable
  // bits known and set, entity 2 with all of them.
  m.find_entity(1)->state_flags = {0x800 | 0x8000, 0x800 | 0x8000};
  m.find_entity(2)->state_flags = {0x68800, 0x68800};
  auto scene = scene_of({"t", cue(0, 0, 2, 80), cue(0, 0, 3, 81), cue(0, 0, 2, 99)});
  for (int frame = 0; frame < 2; ++frame) scene.present(m, 1, actors);  // idempotent
  // Switching on adds 0x60000 to 0x8800 in both words. Switching off takes 0x68000 out of the
  // value only, since a cleared bit is still a known one.
  EXPECT_EQ(m.find_entity(1)->state_flags, (entity::RetailStateWord{0x68800, 0x68800}));
  EXPECT_EQ(m.find_entity(2)->state_flags, (entity::RetailStateWord{0x800, 0x68800}));
  // The owners are switched again on each frame, so two frames log four calls. Tag 99 belongs to
  // nobody and logs none.
  EXPECT_EQ(actors.switches,
            (std::vector<std::pair<std::uint32_t, bool>>{{1, true}, {2, false}, {1, true}, {2, false}}));
  // Behaviour cues do not move the camera.
  EXPECT_EQ(scene.current_tag, 0);
  EXPECT_FALSE(scene.camera_subject(m).valid);
}

TEST(ClosingScene, CameraSubjectPrefersTheAttractCameraAndNeedsALiveEntity) {
  auto m = store_of({5, 6});
  m.find_entity(6)->velocity = {1.5f, -0.5f, 0.00390625f};
  auto scene = scene_of({"t"});
  scene.cue_subject = {1, 5};
  EXPECT_EQ(scene.camera_subject(m).x, 5 * 256);

  scene.attract_camera.emplace();
  scene.attract_camera->subject_kind = 1;
  scene.attract_camera->subject_id = 6;
  const auto s = scene.camera_subject(m);
  // Velocity uses the same scale and keeps its sign: 1.5 gives 384, -0.5 gives -128, and 1/256 is
  // the smallest step, 1.
  EXPECT_EQ(s, (opening::IntroCameraSubject{true, 6 * 256, 2 * 256, 3 * 256, 384, -128, 1}));

  scene.attract_camera->subject_kind = 0;  // names nothing: the cue's subject
  EXPECT_EQ(scene.camera_subject(m).x, 5 * 256);
  scene.cue_subject = {1, 77};  // gone from the store
  EXPECT_FALSE(scene.camera_subject(m).valid);
  // Entity 5 exists, but kind 0 means that the id is not to be read.
  scene.cue_subject = {0, 5};
  EXPECT_FALSE(scene.camera_subject(m).valid);
}

}  // namespace
}  // namespace qel_game::closing_scene::closing_scene_test
