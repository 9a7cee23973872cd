/*
 * Drives the network menu functions against a real menu shell, with recording doubles in place of
 * the network and the sound. The fixture opens the front end once per test, and its helpers type
 * keys, run frames and read back the screen stack and row labels. The doubles write their calls to
 * one shared log, which the tests compare as text to prove both what was called and in which
 * order. Failures and errors are scripted by setting fields on the session double before the call
 * under test.
 */
#include "qel_game/main/network_menus.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "qel_core/verbose.hpp"
#include "testkit/menu_test_tree.hpp"
#include "qel_game/main/menu_frame.hpp"
#include "testkit/doubles/network.hpp"

namespace qel_game::network_menus::network_menus_test {
namespace {

using game_state::MenuShell;
using game_state::MenuShellPhase;
using game_state::test_tree::SoundRecorder;
using testkit::RecordingGame;
using testkit::RecordingSearch;
using testkit::RecordingSessions;
using Log = std::vector<std::string>;
namespace keys = menu_frame::keys;

class NetworkMenusTest : public ::testing::Test {
 protected:
  NetworkMenusTest() : shell_(open_frontend()), world_{sessions_, shell_, ctx_, sound_, "texts"} {}
  // The verbose flag is global, so a test that sets it must not leave it on for the next one.
  ~NetworkMenusTest() override { qel_core::VERBOSE = false; }

  MenuShell open_frontend() {
    MenuShell shell = MenuShell::new_frontend(ctx_, false, game_state::test_tree::engine());
    // The shell opens over several updates; the bound of 20 keeps a shell that never opens from
    // hanging the test.
    for (int frame = 0; frame < 20 && shell.phase != MenuShellPhase::Open; ++frame) shell.update(125000, sound_);
    return shell;
  }

  // Screen ids from the bottom of the stack to the top.
  std::vector<std::uint32_t> stack() const {
    std::vector<std::uint32_t> out;
    for (const auto& entry : shell_.engine->stack()) out.push_back(entry.screen);
    return out;
  }
  // The labels of a screen's rows after its heading.
  std::vector<std::string> rows(std::uint32_t screen, std::size_t count) const {
    std::vector<std::string> out;
    const auto* def = shell_.engine->tree().find(screen);
    for (std::size_t i = 1; i <= count; ++i) out.push_back(def->items[i].label.value_or("<none>"));
    return out;
  }
  void type(std::string_view names) {
    for (char c : names) {
      const std::string name(1, c);
      // The key code is that of the lower-case letter while the name keeps its case, so the
      // lowering seen in the address comes from address_key.
      address_key(state_, world_, c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c, name);
    }
  }
  // One tick stands for 20000 microseconds, so a refresh at tick 100 is logged as "refresh
  // 2000000".
  std::optional<NetworkLoad> frame(std::uint64_t tick) { return frontend_frame(state_, world_, tick, tick * 20000); }
  // Fills the list by the same route as a user: address screen, Enter, then a frame that enters
  // the list and refreshes it. Afterwards the list screen is on top and the last refresh is at
  // tick 100.
  void list_sessions(std::vector<SessionInfo> found) {
    sessions_.found = std::move(found);
    edit_address(state_, world_);
    address_key(state_, world_, keys::RETURN, "Return");
    frame(100);
  }

  qel_render::config::GameConfig config_{};
  game_state::DisplayModes modes_{};
  game_state::MenuCtx ctx_{nullptr, config_, modes_, nullptr};
  SoundRecorder sound_;
  RecordingSessions sessions_;
  // open_frontend already uses ctx_ and sound_, and members are initialised in declaration order,
  // so both must stay declared above the shell.
  MenuShell shell_;
  NetworkMenuWorld world_;
  NetworkMenuState state_;
  std::uint8_t digit_ = 0;
  bool typed_ = false;
};

TEST_F(NetworkMenusTest, AddressEntryKeepsAddressCharactersInLowerCase) {
  edit_address(state_, world_);
  EXPECT_EQ(shell_.top_screen(), ADDRESS_SCREEN);
  struct Case {
    std::int32_t key;
    std::string_view name;
    std::string_view address;
  };
  // Each case continues from the text the one before it left, so their order matters. "/" is a
  // single character outside the allowed set, while "Keypad 1" and "Space" are dropped because
  // their names are longer than one character.
  const Case cases[] = {
      {'h', "H", "h"},
      {'1', "1", "h1"},  // a digit goes into the text, not into the host world
      {'-', "-", "h1-"},
      {'.', ".", "h1-."},
      {'/', "/", "h1-."},
      {0x40000059, "Keypad 1", "h1-."},
      {' ', "Space", "h1-."},
      {keys::SEMICOLON, ";", "h1-.:"},
      {keys::BACKSPACE, "Backspace", "h1-."},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(address_key(state_, world_, c.key, c.name)) << c.name;
    EXPECT_EQ(state_.address, c.address) << c.name;
    EXPECT_EQ(rows(ADDRESS_SCREEN, 1), std::vector<std::string>{std::string(c.address)}) << c.name;
  }
  // Backspace on an empty address is still consumed and changes nothing.
  state_.address.clear();
  EXPECT_TRUE(address_key(state_, world_, keys::BACKSPACE, "Backspace"));
  EXPECT_EQ(state_.address, "");
  // Escape goes on to the key mapping, which backs out of the screen.
  EXPECT_FALSE(address_key(state_, world_, keys::ESCAPE, "Escape"));
}

TEST_F(NetworkMenusTest, AddressIsCutToFortyBytes) {
  edit_address(state_, world_);
  type(std::string(40, 'a'));
  // The 41st character is different from the others, so the comparison would also show a cut at
  // the front.
  type("b");
  EXPECT_EQ(state_.address, std::string(40, 'a'));
  EXPECT_EQ(rows(ADDRESS_SCREEN, 1)[0].size(), MAX_ADDRESS_BYTES);
}

TEST_F(NetworkMenusTest, EnterSearchesTheTypedHostAndPortAndListTakesTheAddressScreensPlace) {
  // An extra screen below the address screen shows that the search removes one stack entry and not
  // everything above the root.
  shell_.open_screen(game_state::test_tree::DISPLAY, ctx_);
  edit_address(state_, world_);
  type("Ring.Example");
  address_key(state_, world_, keys::SEMICOLON, ";");
  type("47629");
  address_key(state_, world_, keys::KEYPAD_ENTER, "Keypad Enter");
  EXPECT_EQ(sessions_.log, Log{"search ring.example:47629"});
  ASSERT_NE(state_.search, nullptr);
  EXPECT_EQ(stack(), (std::vector<std::uint32_t>{game_state::screens::FRONTEND_ROOT, game_state::test_tree::DISPLAY,
                                                 SESSION_LIST_SCREEN}));
}

TEST_F(NetworkMenusTest, RefusedSearchKeepsTheAddressScreen) {
  sessions_.search_error = "bad port";
  edit_address(state_, world_);
  type("x");
  testing::internal::CaptureStderr();
  address_key(state_, world_, keys::RETURN, "Return");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Network: bad port\n");
  // Exactly one refusal sound; an equal list also rules out a second one.
  EXPECT_EQ(sound_.played, std::vector<std::uint64_t>{REFUSED_SOUND});
  EXPECT_EQ(shell_.top_screen(), ADDRESS_SCREEN);
  EXPECT_EQ(state_.search, nullptr);
}

TEST_F(NetworkMenusTest, HostChoosesTheTypedWorldOrDrawsOneOfTheFirstFive) {
  struct Case {
    bool typed;
    std::uint8_t digit;
    std::uint32_t random_state;  // before the host's step
    std::uint32_t level;
  };
  // Without a digit the entry is ((state × 214013 + 2531011) >> 16) mod 5 of 13, 15, 16, 17, 29.
  const Case cases[] = {
      {true, 4, 0, 29},  {true, 6, 0, 44},     {true, 1, 5, 25},  // typed: world 17, 32, 13
      {false, 4, 2, 25}, {false, 0, 1, 27},    {false, 0, 12345, 28},
      {false, 0, 0, 29}, {false, 0, 5, 41},     // drawn: entries 0, 1, 2, 3, 4
      {true, 7, 1, 27},  {true, 0, 12345, 28},  // out of range: drawn
  };
  // A fresh state per case is needed, since host_session refuses as soon as a game is held.
  for (const Case& c : cases) {
    NetworkMenuState state;
    // Put there so that the null check below proves that hosting ends a running search.
    state.search = std::make_unique<RecordingSearch>(sessions_.log, sessions_.found);
    sound_.random.state = c.random_state;
    std::uint8_t digit = c.digit;
    bool typed = c.typed;
    const auto load = host_session(state, world_, {digit, typed});
    const std::string label = fmt::format("typed {} digit {} state {}", c.typed, c.digit, c.random_state);
    EXPECT_EQ(load, (NetworkLoad{true, c.level})) << label;
    // Holds for typed digits as well: the generator moves one step whichever way the world is
    // chosen. The product wraps at 32 bits.
    EXPECT_EQ(sound_.random.state, c.random_state * 214013u + 2531011u) << label;
    EXPECT_FALSE(typed) << label;
    EXPECT_EQ(digit, c.level) << label;  // the digit no longer names a world
    EXPECT_NE(state.game, nullptr) << label;
    EXPECT_EQ(state.search, nullptr) << label;
  }
  // The default port and the fixture's text folder must reach the session double unchanged.
  EXPECT_EQ(sessions_.log.front(), "host ring pilot 47629 texts");
  EXPECT_TRUE(sound_.played.empty());
}

TEST_F(NetworkMenusTest, HostAndJoinFailuresPrintTheReasonAndPlaySoundTwo) {
  struct Case {
    std::string_view what;
    bool game_open;
    std::uint64_t row;
    std::string_view line;
  };
  const Case cases[] = {
      {"host", true, 0, "Network: hosting failed: a session is already open\n"},
      {"host", false, 0, "Network: hosting failed: port in use\n"},
      {"join", true, 0, "Network: joining failed: a session is already open\n"},
      {"join", false, 3, "Network: joining failed: no session in row 3\n"},
      {"join", false, 0, "Network: joining failed: the session is full\n"},
  };
  // Both errors stay set for all cases, so the lines about an open session or a missing row also
  // prove that those checks come before the call that would fail with these texts.
  sessions_.host_error = "port in use";
  sessions_.join_error = "the session is full";
  for (const Case& c : cases) {
    NetworkMenuState state;
    // One listed session makes row 0 valid and row 3 out of range.
    state.sessions = {{"arena", "10.0.0.2:47629"}};
    if (c.game_open) state.game = std::make_unique<RecordingGame>(sessions_.log, sessions_.script);
    sound_.played.clear();
    typed_ = true;
    testing::internal::CaptureStderr();
    if (c.what == "host") {
      EXPECT_EQ(host_session(state, world_, {digit_, typed_}), std::nullopt);
      EXPECT_TRUE(typed_);  // no load was chosen
    } else {
      join_session(state, world_, c.row);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(sound_.played, std::vector<std::uint64_t>{REFUSED_SOUND}) << c.line;
    // A refusal leaves an open game in place, and a failed attempt leaves none behind.
    EXPECT_EQ(state.game != nullptr, c.game_open) << c.line;
    EXPECT_EQ(shell_.top_screen(), game_state::screens::FRONTEND_ROOT) << c.line;
  }
}

TEST_F(NetworkMenusTest, ListIsClearedOnEntryAndRefreshedEvery51Ticks) {
  std::vector<SessionInfo> found;
  // Nine sessions, one more than the list holds, so the last one, "s8", has to be cut.
  for (int i = 0; i < 9; ++i) found.push_back({fmt::format("s{}", i), "host"});
  sessions_.found = {found[0]};
  edit_address(state_, world_);
  address_key(state_, world_, keys::RETURN, "Return");
  // Drops the search entry, so that the log below counts refreshes alone.
  sessions_.log.clear();

  // Entered: the list is shown at once, with the label (no strings loaded: empty) before each name.
  frame(100);
  EXPECT_EQ(sessions_.log, Log{"refresh 2000000"});
  EXPECT_EQ(rows(SESSION_LIST_SCREEN, 2), (std::vector<std::string>{"s0", "<none>"}));

  sessions_.found = found;
  frame(150);
  EXPECT_EQ(sessions_.log.size(), 1u);  // 50 ticks: not yet
  frame(151);
  EXPECT_EQ(sessions_.log.back(), "refresh 3020000");
  EXPECT_EQ(state_.sessions.size(), MAX_LISTED_SESSIONS);
  EXPECT_EQ(rows(SESSION_LIST_SCREEN, 8).back(), "s7");
  // A clock that went back counts by its distance.
  frame(100);
  // The last refresh was at tick 151, so tick 100 lies exactly 51 away and is due again.
  EXPECT_EQ(sessions_.log.back(), "refresh 2000000");

  // Leaving and coming back clears the list and refreshes it in the same frame.
  shell_.open_screen(FIRST_WAITING_SCREEN, ctx_);
  // This frame records the waiting screen as the last one on top. Without it the list would not
  // count as newly entered at tick 102.
  frame(101);
  sessions_.found = {found[3]};
  shell_.engine->truncate_stack(shell_.engine->stack().size() - 1);
  frame(102);
  // Two ticks after the refresh at 100 the interval cannot be the cause, so this refresh comes
  // from entering the screen.
  EXPECT_EQ(sessions_.log.back(), "refresh 2040000");
  EXPECT_EQ(rows(SESSION_LIST_SCREEN, 2), (std::vector<std::string>{"s3", "<none>"}));
}

TEST_F(NetworkMenusTest, JoinedCopyWaitsThenLoadsTheHostsWorld) {
  list_sessions({{"arena", "10.0.0.2:47629"}});
  // The joined and host-world messages are printed in verbose mode only.
  qel_core::VERBOSE = true;
  testing::internal::CaptureStderr();
  join_session(state_, world_, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Network: joined Kalto arena\n");
  EXPECT_EQ(sessions_.log.back(), "join arena 10.0.0.2:47629 pilot");
  EXPECT_EQ(shell_.top_screen(), FIRST_WAITING_SCREEN);

  // The host's profile is not known yet: the copy keeps waiting on the first screen.
  frame(200);
  EXPECT_EQ(sessions_.log.back(), "exchange host0,guest");
  EXPECT_EQ(shell_.top_screen(), FIRST_WAITING_SCREEN);
  // A non-zero profile is what moves the copy on to the second waiting screen.
  sessions_.script.profile = 2;
  frame(201);
  EXPECT_EQ(shell_.top_screen(), SECOND_WAITING_SCREEN);

  // A world no host of this game offers is not loaded.
  sessions_.script.world_on_frame = 25;
  testing::internal::CaptureStderr();
  EXPECT_EQ(frame(202), std::nullopt);
  EXPECT_EQ(frame(203), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Network: the host plays world 25, which no host of this game offers; staying in the menu\n");
  EXPECT_EQ(shell_.top_screen(), SECOND_WAITING_SCREEN);

  // World 32 is never drawn at random, but a host can pick it with digit 6, so a joining copy must
  // accept it: 32 + 12 = 44.
  sessions_.script.world_on_frame = 32;
  testing::internal::CaptureStderr();
  EXPECT_EQ(frame(204), (NetworkLoad{false, 44}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Network: the host plays world 32\n");
}

TEST_F(NetworkMenusTest, BackAtTheRootClosesTheGameUnlessJoinedAtStart) {
  for (const bool at_start : {false, true}) {
    NetworkMenuState state;
    // The shell rests on the root screen and the state is new, so the single frame below counts as
    // arriving at the root.
    state.joined_at_start = at_start;
    state.game = std::make_unique<RecordingGame>(sessions_.log, sessions_.script);
    state.search = std::make_unique<RecordingSearch>(sessions_.log, sessions_.found);
    sessions_.log.clear();
    sessions_.script.world_on_frame = 16;
    // Joined at start, the waiting goes on on any screen, and the host's start ends it.
    const auto load = frontend_frame(state, world_, 10, 0);
    EXPECT_EQ(state.game != nullptr, at_start);
    EXPECT_EQ(state.search != nullptr, at_start);
    if (at_start) {
      EXPECT_EQ(sessions_.log, Log{"exchange host0,guest"});
      EXPECT_EQ(load, (NetworkLoad{false, 28}));
      EXPECT_FALSE(state.joined_at_start);
    } else {
      // The game is gone before the waiting step is reached, so no exchange follows the close.
      EXPECT_EQ(sessions_.log, Log{"close"});
      EXPECT_EQ(load, std::nullopt);
    }
  }
}

// 25 and 44 are levels of offered worlds and 14 lies between two of them, so neither a level nor a
// plain range check would pass for a world number.
TEST(NetworkMenus, JoiningCopyLoadsOnlyTheWorldsAHostOffers) {
  const std::pair<std::uint16_t, std::optional<std::uint32_t>> cases[] = {
      {13, 25},           {15, 27},           {16, 28},           {17, 29},
      {29, 41},           {32, 44},           {1, std::nullopt},  {14, std::nullopt},
      {25, std::nullopt}, {44, std::nullopt}, {49, std::nullopt}, {0xFFFF, std::nullopt}};
  for (auto [world, level] : cases) EXPECT_EQ(joined_world_level(world), level) << world;
}

}  // namespace
}  // namespace qel_game::network_menus::network_menus_test
