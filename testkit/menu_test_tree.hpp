/*
 * Builds a MenuTree by hand from small factory functions and wraps it in a menu engine double. One
 * group of factories says how a row is drawn, another what selecting it does; item() joins the
 * two, screen() gathers the rows, and menu_tree() stores each screen under its va. A row opens
 * another screen by carrying that va in its action, so the target must be added to the tree as
 * well. Several screens, such as the save feedback ones, are named by no row and must be opened by
 * other code.
 */
#pragma once

// A small menu tree for the menu shell's tests and benchmark: the front-end
// root with its option ring, the save/load slot screen and its feedback
// screens, the in-game menus, "Suspended", option screens with every kind of
// setting row, and the network screens. Text ids from 1000 on are past
// every string table, so those rows show their labels.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qel_game/flow/game_state/menu_views.hpp"
#include "qel_game/flow/game_state/orvan_card.hpp"
#include "qel_game/flow/menu_data.hpp"
#include "testkit/doubles/menu_engine.hpp"

namespace qel_game::game_state::test_tree {

using menu_data::ItemDef;
using menu_data::ItemDraw;
using menu_data::MenuTree;
using menu_data::RowGroup;
using menu_data::ScreenDef;
using menu_data::SelectAction;
using menu_data::SettingId;
using DrawKind = ItemDraw::Kind;
using ActionKind = SelectAction::Kind;

// These values are the keys of screens added in menu_tree() and the targets rows carry, so each
// must differ from the others and from the screens:: constants used there.
inline constexpr std::uint32_t DISPLAY = 0x4c1400;
inline constexpr std::uint32_t SOUNDS = 0x4c1500;
inline constexpr std::uint32_t CONTROLS = 0x4c1600;
inline constexpr std::uint32_t QUIT = 0x4c4dd0;
inline constexpr std::uint32_t WAITING_FOR_HOST = 0x4c10f0;
inline constexpr std::uint32_t WAITING_FOR_START = 0x4c1160;

// Row flags: shown in every mode, only in game, only at the front end, in no mode.
inline constexpr std::uint32_t ALL = 7;
// The values are bit sets: ALL is IN_GAME (1 + 2) plus FRONT (4).
inline constexpr std::uint32_t IN_GAME = 3;
inline constexpr std::uint32_t FRONT = 4;
// 8 + 4 + 1, so it shares bits with both FRONT and IN_GAME; a single-bit test against either does
// not tell a heading from an ordinary row.
inline constexpr std::uint32_t HEADING = 13;

inline ItemDraw draw(DrawKind kind, std::uint32_t text_id = 1000) {
  ItemDraw d;
  d.kind = kind;
  d.text_id = text_id;
  return d;
}
// A row drawn as a prop; its item label carries the prop's name in the form <prop:name>.
inline ItemDraw prop(std::uint32_t text_id = 1000) {
  ItemDraw d = draw(DrawKind::Prop, text_id);
  d.shows_string = true;
  d.aux = 2;
  return d;
}
// The setting named here is the one the row displays. The action names its setting separately, so
// both must be given the same one for a row to show what it changes.
inline ItemDraw setting_draw(DrawKind kind, SettingId setting, std::uint32_t text_id = 1000, std::uint32_t steps = 0) {
  ItemDraw d = draw(kind, text_id);
  d.setting = setting;
  d.steps = steps;
  return d;
}

// What first and second mean depends on the kind: a target screen's va for the open actions, a
// slot number for JoinSession, a number and a maximum for Setting. Kinds that need neither leave
// them at zero.
inline SelectAction act(ActionKind kind, std::uint32_t first = 0, std::uint32_t second = 0) {
  SelectAction a;
  a.kind = kind;
  a.first = first;
  a.second = second;
  return a;
}
// first is derived from the enum's numeric value, four apart per setting: a setting numbered 3
// gives 5026776 + 12 = 5026788. Reordering SettingId therefore changes these numbers.
inline SelectAction setting_act(SettingId setting, std::uint32_t maximum) {
  SelectAction a = act(ActionKind::Setting, 5026776 + 4 * static_cast<std::uint32_t>(setting), maximum);
  a.setting = setting;
  return a;
}
// Unlike setting_act(), this identifies the setting through the setting field alone; first and
// second stay zero.
inline SelectAction toggle(SettingId setting) {
  SelectAction a = act(ActionKind::ToggleSetting);
  a.setting = setting;
  return a;
}

inline ItemDef item(std::string label, ItemDraw d, SelectAction a, std::uint32_t flags) {
  ItemDef i;
  i.label = std::move(label);
  i.draw = std::move(d);
  i.action = a;
  i.flags = flags;
  return i;
}
// A text row with no action. With an empty label it serves as a blank line between a question and
// its answers.
inline ItemDef heading(std::string label) {
  return item(std::move(label), draw(DrawKind::Text), act(ActionKind::None), HEADING);
}

// The flags here belong to the screen and are separate from the row flags above. default_row is an
// index into items, so inserting a row before the default one means raising it.
inline ScreenDef screen(std::uint32_t va, std::uint32_t flags, std::vector<ItemDef> items,
                        std::uint64_t default_row = 0, std::vector<RowGroup> groups = {}) {
  ScreenDef s;
  s.va = va;
  s.flags = flags;
  s.items = std::move(items);
  s.default_row = default_row;
  s.groups = std::move(groups);
  return s;
}

inline MenuTree menu_tree() {
  MenuTree tree;
  // The screen's own va becomes the key, so a screen cannot be filed under a different value than
  // the one it holds.
  auto add = [&](ScreenDef s) { tree.screens.emplace(s.va, std::move(s)); };
  // Ring rows carry FRONT alone, which keeps them out of the in-game modes.
  auto ring = [](std::string name, SelectAction a) { return item("<prop:" + name + ">", prop(), a, FRONT); };
  add(screen(screens::FRONTEND_ROOT, 0xC4,
             {ring("player4", act(ActionKind::StartGame)),
              ring("slopt", act(ActionKind::OpenPropScreen, screens::SLOT_SCREEN)),
              ring("screenop", act(ActionKind::OpenPropScreen, DISPLAY)),
              ring("sfxopt", act(ActionKind::OpenPropScreen, SOUNDS)),
              ring("psjoypad", act(ActionKind::OpenPropScreen, CONTROLS)), ring("optexit", act(ActionKind::ExitGame)),
              ring("multipc", act(ActionKind::OpenPropScreen, screens::NETWORK_SESSIONS))}));
  add(screen(screens::SLOT_SCREEN, 0x11,
             {item("<prop:slots>", prop(), act(ActionKind::None), HEADING),
              item("Accessing Memory Card slot 1", draw(DrawKind::BusyText), act(ActionKind::None), HEADING)}));
  add(screen(screens::OVERWRITE_QUESTION, 0x11,
             {heading("Overwrite game?"), heading(""),
              item("Yes", draw(DrawKind::Text), act(ActionKind::ConfirmOverwrite), ALL),
              item("No", draw(DrawKind::Text), act(ActionKind::Back), ALL)},
             3));
  // The only row has no action, so no selection leads away from this screen, whereas the two
  // result screens below offer Continue, which goes back.
  add(screen(screens::SAVING, 0x11, {item("Saving game", draw(DrawKind::BusyText), act(ActionKind::None), HEADING)}));
  add(screen(screens::SAVED, 0x11,
             {heading("Game Saved"), item("Continue", draw(DrawKind::Text), act(ActionKind::Back), ALL)}));
  add(screen(screens::ACCESS_FAILED, 0x11,
             {heading("Access Failed"), item("Continue", draw(DrawKind::Text), act(ActionKind::Back), ALL)}));

  // Shared by both pause screens so that they differ in the save row alone.
  const auto in_game_menu = [](bool with_save) {
    std::vector<ItemDef> items{item("<prop:pause>", prop(), act(ActionKind::None), HEADING),
                               item("Continue", draw(DrawKind::Text), act(ActionKind::Resume), IN_GAME),
                               item("Options", draw(DrawKind::Text), act(ActionKind::OpenScreen, DISPLAY), IN_GAME)};
    // The row goes in before Quit, moving Quit from index 3 to 4. Its flag is 2, just one of the
    // two IN_GAME bits, so it is shown more narrowly than its neighbours.
    if (with_save) items.push_back(item("Save Game", draw(DrawKind::SaveGameRow), act(ActionKind::SaveGame), 2));
    items.push_back(item("Quit", draw(DrawKind::Text), act(ActionKind::OpenScreen, QUIT), IN_GAME));
    return items;
  };
  add(screen(screens::SINGLE_PLAYER_WITH_SAVE, 0x39, in_game_menu(true)));
  add(screen(screens::PAUSE, 0x39, in_game_menu(false)));
  add(screen(screens::SUSPENDED, 0x11, {heading("Suspended")}));
  // As in the overwrite question, default row 3 is No.
  add(screen(QUIT, 0x39,
             {heading("Quit Game?"), heading(""), item("Yes", draw(DrawKind::Text), act(ActionKind::QuitGame), IN_GAME),
              item("No", draw(DrawKind::Text), act(ActionKind::Back), IN_GAME)},
             3));

  // Reached from the front-end ring and from the in-game Options row, which is why its rows carry
  // ALL. The rows cover three ways to change a value: cycling, toggling, and a setting with a
  // maximum of 2. The group's 6 matches Done, the sixth row counted from 1.
  add(screen(
      DISPLAY, 0x71,
      {item("Resolution", setting_draw(DrawKind::SettingChoice, SettingId::Resolution),
            act(ActionKind::CycleResolution), ALL),
       item("Rendering", setting_draw(DrawKind::SettingChoice, SettingId::Renderer), toggle(SettingId::Renderer), ALL),
       item("Bilinear Filtering", setting_draw(DrawKind::SettingChoice, SettingId::BilinearFiltering),
            toggle(SettingId::BilinearFiltering), ALL),
       item("Display", setting_draw(DrawKind::SettingChoice, SettingId::Display), setting_act(SettingId::Display, 2),
            ALL),
       item("Scaling", setting_draw(DrawKind::SettingChoice, SettingId::Scaling), setting_act(SettingId::Scaling, 2),
            ALL),
       item("Done", draw(DrawKind::Text), act(ActionKind::Back), ALL)},
      0, {RowGroup{8, 6, 6}}));
  // For gauges the action's maximum is one more than the steps drawn, 15 against 14. The aux
  // figure in each label repeats the steps, so change them together. Vibration has flags 0 and so
  // carries no mode bit, yet it still occupies a place: Done is the fourth row, as in the second
  // group.
  add(screen(SOUNDS, 0x71,
             {item("Sound [aux=14]", setting_draw(DrawKind::SettingGauge, SettingId::Sound, 1000, 14),
                   setting_act(SettingId::Sound, 15), ALL),
              item("Ambient [aux=14]", setting_draw(DrawKind::SettingGauge, SettingId::Ambient, 1000, 14),
                   setting_act(SettingId::Ambient, 15), ALL),
              item("Vibration function [aux=14]", setting_draw(DrawKind::SettingGauge, SettingId::Vibration, 1000, 14),
                   setting_act(SettingId::Vibration, 15), 0),
              item("Done", draw(DrawKind::Text), act(ActionKind::Back), ALL)},
             0, {RowGroup{3, 1, 1}, RowGroup{8, 4, 4}}));
  // Both stepped rows use a maximum equal to their steps, 15 and 10, while the Self Righting gauge
  // keeps 14 against 15. The group's 5 to 7 match the last three rows counted from 1, Absolute
  // Mode to Done.
  add(screen(CONTROLS, 0x71,
             {item("Sensitivity [aux=15]", setting_draw(DrawKind::SettingSteps, SettingId::Sensitivity, 1000, 15),
                   setting_act(SettingId::Sensitivity, 15), ALL),
              item("Active Camera [aux=10]", setting_draw(DrawKind::SettingSteps, SettingId::ActiveCamera, 1000, 10),
                   setting_act(SettingId::ActiveCamera, 10), ALL),
              item("Self Righting [aux=14]", setting_draw(DrawKind::SettingGauge, SettingId::SelfRighting, 1000, 14),
                   setting_act(SettingId::SelfRighting, 15), ALL),
              item("Joystick", setting_draw(DrawKind::SettingChoice, SettingId::JoystickMode),
                   setting_act(SettingId::JoystickMode, 1), ALL),
              item("Absolute Mode", setting_draw(DrawKind::SettingChoice, SettingId::AbsoluteMode),
                   setting_act(SettingId::AbsoluteMode, 1), ALL),
              item("Targetter", setting_draw(DrawKind::SettingChoice, SettingId::Targetter),
                   setting_act(SettingId::Targetter, 1), ALL),
              item("Done", draw(DrawKind::Text), act(ActionKind::Back), ALL)},
             0, {RowGroup{24, 5, 7}}));

  std::vector<ItemDef> sessions{
      item("Host session on this machine", draw(DrawKind::Unknown), act(ActionKind::HostSession), ALL)};
  // The slot number travels in the action, so slot 0 is the row right after the host row. One host
  // row and eight slots make the 9 that ends the group below; changing the slot count means
  // changing that number too.
  for (std::uint32_t slot = 0; slot < 8; ++slot)
    sessions.push_back(item("", draw(DrawKind::DynamicRow), act(ActionKind::JoinSession, slot), 8));
  add(screen(screens::NETWORK_SESSIONS, 0x11, std::move(sessions), 0, {RowGroup{8, 5, 9}}));
  // 17 is the same value as the 0x11 of the neighbouring screens. The second row has an empty
  // label and no action, and is the one its group's 2 matches.
  add(screen(screens::HOST_ADDRESS, 17,
             {item("Host address (blank: local network)", draw(DrawKind::StaticText), act(ActionKind::None), HEADING),
              item("", draw(DrawKind::DynamicRow), act(ActionKind::None), 8)},
             0, {RowGroup{8, 2, 2}}));
  // Both waiting screens consist of headings only, so no row on them can be selected to leave.
  add(screen(WAITING_FOR_HOST, 0x11, {heading("Waiting for host to start game"), heading("Please Wait")}));
  add(screen(WAITING_FOR_START, 0x11, {heading("Waiting for host to start game")}));
  return tree;
}

// Each call builds a fresh tree and engine, so one test's changes cannot reach another's.
inline std::unique_ptr<menu_engine::MenuEngineDouble> engine() {
  return std::make_unique<menu_engine::MenuEngineDouble>(menu_tree());
}

// The front end's sound runtime: records the sounds played.
struct SoundRecorder final : MenuSoundRuntime {
  // Numbers are kept in playing order, repeats included, so a test can check both sequence and
  // count.
  std::vector<std::uint64_t> played;
  qel_formats::world_random::WorldRandom random{};

  void play_global_sound(std::uint64_t number) override { played.push_back(number); }
  // Returns the recorder's own generator by reference: callers share one state across calls, and
  // the recorder must outlive any reference they keep.
  qel_formats::world_random::WorldRandom& world_random() override { return random; }
};

// Loaded overlays whose game strings are `strings`, all in system overlay 2.
inline resource_cache::ResourceCache string_tables(std::vector<std::string> strings) {
  // One overlay holds all the strings, in the order given. It is moved into the vector, since a
  // braced list would copy it.
  level::LevelState system;
  system.strings = std::move(strings);
  system.system_id = 2;
  std::vector<level::LevelState> preload;
  preload.push_back(std::move(system));
  return resource_cache::ResourceCache(std::move(preload));
}

}  // namespace qel_game::game_state::test_tree
