/*
 * Runs the launcher's windows on SDL, with Dear ImGui drawing them through OpenGL. Windows and
 * controls are kept in maps and named by ids. One loop, pump(), takes SDL events, fires timers,
 * draws the shown windows and then delivers the commands that keys and clicks have queued.
 * Choosers and notices run the same loop again inside the caller's, so handlers are called outside
 * an ImGui frame and windows are looked up again after a handler has run. The windows share one
 * OpenGL context but have an ImGui context each.
 */
#include "qel_game/launcher/native/imgui_ui.hpp"

#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "qel_game/launcher/native/chooser_view.hpp"
#include "qel_render/gl_backend/gl_api.hpp"

namespace qel_game::launcher::native {

namespace {

// When AddFontFromFileTTF returns null for this file, set_up_context() takes ImGui's built-in font
// at the same size.
constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Latin, Greek and Cyrillic, general punctuation, currency and arrows: what
// paths and messages are likely to hold.
constexpr ImWchar kGlyphRanges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x2000, 0x206F,
                                    0x20A0, 0x20CF, 0x2100, 0x21FF, 0xFFFD, 0xFFFD, 0};

// The classic dialog colours.
constexpr ImU32 kFace = IM_COL32(240, 240, 240, 255);
constexpr ImU32 kShadow = IM_COL32(160, 160, 160, 255);
constexpr ImU32 kDarkShadow = IM_COL32(105, 105, 105, 255);
constexpr ImU32 kLight = IM_COL32(227, 227, 227, 255);
constexpr ImU32 kHighlight = IM_COL32(255, 255, 255, 255);
constexpr ImU32 kText = IM_COL32(0, 0, 0, 255);

// Whether SDL's video system was asked to run without a screen.
bool dummy_video() {
  // An unset variable and other drivers both count as having a screen.
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  return driver != nullptr && std::strcmp(driver, "dummy") == 0;
}

// A label with its Alt letter: "&Play" shows "Play" with "P" underlined.
struct Label {
  std::string text;
  std::size_t mnemonic = std::string::npos;  // byte of `text` that Alt presses
};

// Drops the marks while copying: "&&" gives a plain "&", and the first single "&" records where
// the next character will land. "Save && &Quit" becomes "Save & Quit" with mnemonic 7, the Q.
// Later single marks are dropped without effect, and an "&" at the very end stays as text, so a
// recorded mnemonic points at an existing character.
Label parse_label(std::string_view source) {
  Label label;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '&' && i + 1 < source.size()) {
      if (source[i + 1] == '&') {
        label.text += '&';
        ++i;
        continue;
      }
      if (label.mnemonic == std::string::npos) label.mnemonic = label.text.size();
      continue;
    }
    label.text += source[i];
  }
  return label;
}

// Plain ASCII and independent of the locale; other bytes come back unchanged.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Texts shown by ImGui break lines at line feeds alone.
std::string display_text(std::string_view text) {
  // A carriage return is left out only directly before a line feed; one standing alone is kept.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

bool is_button(ControlKind kind) { return kind == ControlKind::Button || kind == ControlKind::DefaultButton; }
// Labels whose "&" marks an Alt letter.
bool has_label(ControlKind kind) { return is_button(kind) || kind == ControlKind::CheckBox; }
// Controls that Tab visits and that can show the focus frame; groups and plain texts are passed
// over.
bool is_tab_stop(ControlKind kind) {
  return is_button(kind) || kind == ControlKind::PathField || kind == ControlKind::ReportField ||
         kind == ControlKind::DropList || kind == ControlKind::CheckBox || kind == ControlKind::Trackbar;
}

ImVec2 at(std::int32_t x, std::int32_t y) { return ImVec2(static_cast<float>(x), static_cast<float>(y)); }

// A sunken frame of two pixels just inside `r`.
void sunken_frame(ImDrawList& draw, const UiRect& r) {
  // x1 and y1 are the last pixel column and row inside r, not the edges beyond it: x 10 and width
  // 100 give 109.
  const float x0 = float(r.x), y0 = float(r.y), x1 = float(r.x + r.width) - 1, y1 = float(r.y + r.height) - 1;
  draw.AddLine(ImVec2(x0, y0 + 0.5f), ImVec2(x1, y0 + 0.5f), kShadow);
  draw.AddLine(ImVec2(x0 + 0.5f, y0), ImVec2(x0 + 0.5f, y1), kShadow);
  draw.AddLine(ImVec2(x0 + 1, y1 + 0.5f), ImVec2(x1 + 1, y1 + 0.5f), kHighlight);
  draw.AddLine(ImVec2(x1 + 0.5f, y0), ImVec2(x1 + 0.5f, y1 + 1), kHighlight);
  draw.AddLine(ImVec2(x0 + 1, y0 + 1.5f), ImVec2(x1 - 1, y0 + 1.5f), kDarkShadow);
  draw.AddLine(ImVec2(x0 + 1.5f, y0 + 1), ImVec2(x0 + 1.5f, y1 - 1), kDarkShadow);
  draw.AddLine(ImVec2(x0 + 1, y1 - 0.5f), ImVec2(x1, y1 - 0.5f), kLight);
  draw.AddLine(ImVec2(x1 - 0.5f, y0 + 1), ImVec2(x1 - 0.5f, y1), kLight);
}

// The dotted frame of the control that has the keyboard.
void focus_frame(ImDrawList& draw, ImVec2 min, ImVec2 max) {
  // A step of two with squares of one pixel leaves gaps the same size as the dots.
  for (float x = min.x; x < max.x; x += 2) {
    draw.AddRectFilled(ImVec2(x, min.y), ImVec2(x + 1, min.y + 1), kText);
    draw.AddRectFilled(ImVec2(x, max.y - 1), ImVec2(x + 1, max.y), kText);
  }
  for (float y = min.y; y < max.y; y += 2) {
    draw.AddRectFilled(ImVec2(min.x, y), ImVec2(min.x + 1, y + 1), kText);
    draw.AddRectFilled(ImVec2(max.x - 1, y), ImVec2(max.x, y + 1), kText);
  }
}

// One recorded drawing step. Fill alone uses the colour; an Image has no pixels here, as they live
// in the window's texture.
struct PaintOp {
  enum class Kind { Fill, Image, Edge };
  Kind kind = Kind::Fill;
  UiRect rect;
  UiColour colour;
};

// State of a control of whichever kind; each kind uses the fields it needs. ImGui keeps no list of
// controls, so draw_control() builds the item anew from this in each frame and writes the user's
// changes back.
struct UiControl {
  WindowId window = 0;
  ControlKind kind = ControlKind::Text;
  std::string text;  // as shown
  Label label;
  std::uint16_t command = 0;
  UiRect rect;
  bool enabled = true;
  bool visible = true;
  bool scroll_to_end = false;
  // A report field's text cut into lines at its width: it is drawn a line at
  // a time, only the lines in sight.
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  // The width for which the lines were computed; -1 matches no width and forces a new wrap.
  float wrapped_at = -1;
  // Drop lists, check boxes and trackbars.
  std::vector<std::string> items;
  // Empty or below items.size(): set_items() clears it and select_item() checks it, because the
  // drawing code indexes with it directly.
  std::optional<std::size_t> selected;
  bool checked = false;
  std::int32_t lowest = 0;
  std::int32_t highest = 0;
  std::int32_t position = 0;
};

// With a control, the area is ignored and the control's present rectangle counts.
struct UiTooltip {
  ControlId control = 0;  // or none: the area
  UiRect area;
  std::string text;
};

// Where `text` breaks into lines of at most `width` pixels: at its line
// feeds, and between words where a line would run longer.
std::vector<std::pair<std::size_t, std::size_t>> wrapped_lines(const std::string& text, float width) {
  // Holds byte offsets into text, end excluded. Empty lines are kept as empty pairs: "ab\n\ncd" at
  // a wide width gives (0,2), (3,3) and (4,6). An empty text gives the single pair (0,0).
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  ImFont* font = ImGui::GetFont();
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  const char* s = begin;
  // s may equal end here, so a text ending in a line feed still gets its last, empty line.
  while (s <= end) {
    const char* paragraph_end = std::find(s, end, '\n');
    if (s == paragraph_end) lines.emplace_back(s - begin, s - begin);
    while (s < paragraph_end) {
      const char* cut = font->CalcWordWrapPositionA(1.0f, s, paragraph_end, width);
      // Moves on by at least one byte even when not one character fits; without it a very small
      // width would loop forever.
      if (cut <= s) cut = s + 1;
      if (cut > paragraph_end) cut = paragraph_end;
      lines.emplace_back(s - begin, cut - begin);
      // Blanks at the break belong to neither line, so the next one does not start indented.
      s = cut;
      while (s < paragraph_end && (*s == ' ' || *s == '\t')) ++s;
    }
    s = paragraph_end + 1;
  }
  return lines;
}

// due is in SDL ticks, which are milliseconds; fire_timers() sets it anew each time the timer
// fires.
struct UiTimer {
  std::uint32_t id = 0;
  std::uint32_t interval = 0;
  std::uint64_t due = 0;
};

// What belongs to one native window. It refers to its controls by id, in creation order, which is
// also the order in which Tab visits them. The handler is not owned: nothing here deletes it.
struct UiWindow {
  SDL_Window* sdl = nullptr;
  ImGuiContext* imgui = nullptr;
  UiHandler* handler = nullptr;
  // 0 when no window owns it; such windows are the ones asked to close on SDL_QUIT.
  WindowId owner = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool enabled = true;
  std::vector<ControlId> controls;  // in creation order
  std::vector<UiTooltip> tooltips;
  ControlId focus = 0;
  std::vector<UiTimer> timers;
  std::vector<PaintOp> picture;  // what the handler painted last
  // Asks render() to have the handler paint again; the controls of a shown window are drawn in
  // each frame regardless.
  bool dirty = true;
  GLuint texture = 0;
  // Which version of the handler's image is in the texture; it counts once has_texture is set.
  std::uint64_t texture_version = 0;
  bool has_texture = false;
};

// One open notice. It lives on the stack of notice(), and notices_ holds just a pointer to it. An
// answer from a key is stored first and the popup closes in the next frame drawn; a clicked button
// does both at once.
struct ActiveNotice {
  WindowId owner = 0;
  std::string caption;
  std::string text;
  NoticeIcon icon = NoticeIcon::Information;
  NoticeButtons buttons = NoticeButtons::Ok;
  int focused = 0;  // the button the keyboard is on
  std::optional<NoticeAnswer> answer;
  bool opened = false;
  bool closed = false;
};

// One open chooser, held on the stack of choose() in the same way. closed ends its loop, and
// chosen is still empty then if the user cancelled.
struct ActiveChooser {
  WindowId owner = 0;
  chooser::Chooser model;
  chooser::ChooserView view;
  std::optional<std::filesystem::path> chosen;
  bool popup_opened = false;
  bool closed = false;
};

class ImguiUi;

// The canvas a window's handler paints on: its calls are kept as the
// window's picture, and an image is uploaded when its version changes.
class RecordingCanvas final : public UiCanvas {
 public:
  RecordingCanvas(UiWindow& window, const qel_render::gl_backend::GlApi& gl) : window_(window), gl_(gl) {}
  void fill(const UiRect& rect, UiColour colour) override { ops.push_back({PaintOp::Kind::Fill, rect, colour}); }
  void image(std::span<const std::uint32_t> pixels, std::int32_t width, std::int32_t height, const UiRect& target,
             std::uint64_t version) override {
    // With too few pixels the upload would read past the span, so such an image is left out.
    if (width <= 0 || height <= 0 || pixels.size() < std::size_t(width) * std::size_t(height)) return;
    // The version is what tells a new image from the one already in the texture, so a handler must
    // change it when the pixels change.
    if (!window_.has_texture || window_.texture_version != version) upload(pixels, width, height, version);
    ops.push_back({PaintOp::Kind::Image, target, {}});
  }
  void sunken_edge(const UiRect& rect) override { ops.push_back({PaintOp::Kind::Edge, rect, {}}); }

  std::vector<PaintOp> ops;

 private:
  // Needs the OpenGL context current, which render() sees to before it calls paint().
  void upload(std::span<const std::uint32_t> pixels, std::int32_t width, std::int32_t height, std::uint64_t version) {
    if (window_.texture == 0) gl_.GenTextures(1, &window_.texture);
    gl_.BindTexture(GL_TEXTURE_2D, window_.texture);
    // The default minifying filter expects mipmaps, and without them the texture would be
    // incomplete, so both filters are set to linear.
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are tightly packed 32-bit pixels. The unpack state belongs to the shared context and
    // may have been changed by other drawing code.
    gl_.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // With BGRA and bytes, a pixel 0xFF112233 on a little-endian machine is read as red 0x11,
    // green 0x22 and blue 0x33.
    gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    window_.has_texture = true;
    window_.texture_version = version;
  }

  UiWindow& window_;
  const qel_render::gl_backend::GlApi& gl_;
};

// Owns the SDL windows with their ImGui contexts and textures, and frees them through release().
// The constructor is private, so an instance comes from make() and has SDL's video system running.
class ImguiUi final : public LauncherUi {
 public:
  static std::expected<std::unique_ptr<LauncherUi>, std::string> make() {
    // The launcher ends its loop itself; closing its last window is a close
    // request like any other.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      // Copied before the next SDL call, which could replace the message.
      std::string error = SDL_GetError();
      SDL_ResetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE);
      return std::unexpected(std::move(error));
    }
    return std::unique_ptr<LauncherUi>(new ImguiUi());
  }

  ~ImguiUi() override {
    // release() erases from windows_, so the ids are gathered first. The OpenGL context goes after
    // the windows because release() makes it current to free their textures.
    std::vector<WindowId> ids;
    for (const auto& [id, window] : windows_) ids.push_back(id);
    for (WindowId id : ids) release(id);
    if (gl_ != nullptr) SDL_GL_DeleteContext(gl_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_ResetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE);
  }

  // The first display is read. A value SDL cannot give keeps ScreenInfo's default.
  ScreenInfo screen() override {
    ScreenInfo info;
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(0, &bounds) == 0) {
      info.width = bounds.w;
      info.height = bounds.h;
    }
    float diagonal = 0, horizontal = 0, vertical = 0;
    if (SDL_GetDisplayDPI(0, &diagonal, &horizontal, &vertical) == 0 && horizontal > 0) info.dpi = horizontal;
    return info;
  }

  // Takes effect for windows created afterwards: the font is loaded in set_up_context(), once per
  // window. Sizes below 6 become 6.
  void use_font(std::int32_t pixels) override { font_pixels_ = std::max(6, pixels); }

  // Creates the window hidden, with an ImGui context and backends of its own. show_window() must
  // follow before it is drawn or can hold a chooser or notice.
  std::expected<WindowId, std::string> create_window(const WindowPlan& plan) override {
    const ScreenInfo shown = screen();
    // Centres the client area on the first display: a screen 1920 wide and a client area 500 wide
    // give x 710.
    const int x = (shown.width - plan.client_width) / 2, y = (shown.height - plan.client_height) / 2;
    SDL_Window* sdl = SDL_CreateWindow(plan.title.c_str(), x, y, std::max(1, plan.client_width),
                                       std::max(1, plan.client_height), SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (sdl == nullptr) return std::unexpected(std::string(SDL_GetError()));
    if (gl_ == nullptr) {
      if (auto made = start_gl(sdl); !made) {
        SDL_DestroyWindow(sdl);
        return std::unexpected(std::move(made.error()));
      }
    }
    SDL_GL_MakeCurrent(sdl, gl_);

    // Ids start at 1 and count up, so 0 can mean no window and the id of a destroyed window finds
    // nothing.
    const WindowId id = next_window_++;
    UiWindow& window = windows_[id];
    window.sdl = sdl;
    window.handler = plan.handler;
    window.owner = plan.owner;
    window.width = plan.client_width;
    window.height = plan.client_height;
    window.imgui = ImGui::CreateContext();
    // The font, style and backend calls below work on the current ImGui context, so it is switched
    // first.
    ImGui::SetCurrentContext(window.imgui);
    set_up_context();
    ImGui_ImplSDL2_InitForOpenGL(sdl, gl_);
    ImGui_ImplOpenGL3_Init(glsl_version_.c_str());
    // Ties the new window to its owner for the display; whether the owner's controls take input is
    // up to enable_window().
    if (plan.owner != 0)
      if (UiWindow* owner = find(plan.owner)) SDL_SetWindowModalFor(sdl, owner->sdl);
    return id;
  }

  void show_window(WindowId id) override {
    if (UiWindow* window = find(id)) {
      SDL_ShowWindow(window->sdl);
      SDL_RaiseWindow(window->sdl);
      SDL_SetWindowInputFocus(window->sdl);
      window->dirty = true;
    }
  }

  void destroy_window(WindowId id) override {
    // The second test stops a handler that calls destroy_window() for the same window from within
    // destroyed().
    if (find(id) == nullptr || std::ranges::find(destroying_, id) != destroying_.end()) return;
    destroying_.push_back(id);
    // Owned windows go first, each with its own destroyed() call. The ids are copied because these
    // calls change windows_.
    std::vector<WindowId> owned;
    for (const auto& [other, window] : windows_)
      if (window.owner == id) owned.push_back(other);
    for (WindowId other : owned) destroy_window(other);
    // Looked up again, as the calls above ran handlers. The handler is told while the window still
    // exists; it is freed right after.
    if (UiWindow* window = find(id); window != nullptr && window->handler != nullptr) window->handler->destroyed(id);
    release(id);
    std::erase(destroying_, id);
  }

  bool window_exists(WindowId id) const override { return windows_.contains(id); }

  void resize_client(WindowId id, std::int32_t width, std::int32_t height) override {
    UiWindow* window = find(id);
    if (window == nullptr) return;
    window->width = width;
    window->height = height;
    // The size is kept as given above, while SDL gets at least one pixel each way.
    SDL_SetWindowSize(window->sdl, std::max(1, width), std::max(1, height));
    const ScreenInfo shown = screen();
    SDL_SetWindowPosition(window->sdl, (shown.width - width) / 2, (shown.height - height) / 2);
    window->dirty = true;
  }

  void enable_window(WindowId id, bool enabled) override {
    // Acts on the window's controls, keys and tooltips; nothing is passed to SDL.
    if (UiWindow* window = find(id)) window->enabled = enabled;
  }

  void focus_window(WindowId id) override {
    if (UiWindow* window = find(id)) {
      SDL_RaiseWindow(window->sdl);
      SDL_SetWindowInputFocus(window->sdl);
    }
  }

  // The rectangle is ignored: the whole window is painted again at the next render(), once,
  // however many calls came before it.
  void invalidate(WindowId id, const std::optional<UiRect>&) override {
    if (UiWindow* window = find(id)) window->dirty = true;
  }

  // The rectangle is in client pixels. The order of these calls sets the Tab order and which
  // control wins a shared Alt letter.
  ControlId add_control(WindowId id, const ControlPlan& plan) override {
    UiWindow* window = find(id);
    if (window == nullptr) return 0;
    const ControlId control = next_control_++;
    UiControl& c = controls_[control];
    c.window = id;
    c.kind = plan.kind;
    c.label = parse_label(plan.text);
    // Buttons and check boxes lose their "&" marks; in a path or report "&" is ordinary text.
    c.text = display_text(has_label(plan.kind) ? c.label.text : plan.text);
    c.command = plan.id;
    c.rect = plan.rect;
    window->controls.push_back(control);
    return control;
  }

  void set_text(ControlId id, std::string_view text) override {
    if (UiControl* c = find_control(id)) {
      c->label = parse_label(text);
      c->text = display_text(has_label(c->kind) ? c->label.text : text);
      // The line offsets point into the old text, so the next frame has to wrap anew.
      c->wrapped_at = -1;
    }
  }
  void set_enabled(ControlId id, bool enabled) override {
    if (UiControl* c = find_control(id)) c->enabled = enabled;
  }
  void set_visible(ControlId id, bool visible) override {
    if (UiControl* c = find_control(id)) c->visible = visible;
  }
  void move_control(ControlId id, const UiRect& rect) override {
    if (UiControl* c = find_control(id)) c->rect = rect;
  }
  // A hidden or disabled control can be given the focus too; key_down() then does not act on it
  // until it is usable.
  void focus(ControlId id) override {
    if (UiControl* c = find_control(id))
      if (UiWindow* window = find(c->window)) window->focus = id;
  }
  void scroll_to_end(ControlId id) override {
    // Kept as a wish, since ImGui can scroll the report only while its child window is being
    // drawn.
    if (UiControl* c = find_control(id)) c->scroll_to_end = true;
  }

  void set_items(ControlId id, const std::vector<std::string>& items) override {
    if (UiControl* c = find_control(id)) {
      c->items = items;
      c->selected.reset();
    }
  }
  void select_item(ControlId id, std::optional<std::size_t> item) override {
    // An index past the end selects nothing. No selection_changed() follows from here; that is for
    // choices made by the user.
    if (UiControl* c = find_control(id)) c->selected = item && *item < c->items.size() ? item : std::nullopt;
  }
  std::optional<std::size_t> selected_item(ControlId id) const override {
    auto it = controls_.find(id);
    return it == controls_.end() ? std::nullopt : it->second.selected;
  }
  void set_checked(ControlId id, bool checked) override {
    if (UiControl* c = find_control(id)) c->checked = checked;
  }
  bool checked(ControlId id) const override {
    auto it = controls_.find(id);
    return it != controls_.end() && it->second.checked;
  }
  void set_range(ControlId id, std::int32_t lowest, std::int32_t highest) override {
    if (UiControl* c = find_control(id)) {
      c->lowest = lowest;
      // std::clamp needs a lower bound no greater than the upper one, so a reversed range shrinks
      // to its first value: 10 to 5 becomes 10 to 10.
      c->highest = std::max(lowest, highest);
      c->position = std::clamp(c->position, c->lowest, c->highest);
    }
  }
  void set_position(ControlId id, std::int32_t position) override {
    // The range must be set first: it starts as 0 to 0, where a position of 7 would be held to 0.
    if (UiControl* c = find_control(id)) c->position = std::clamp(position, c->lowest, c->highest);
  }
  std::int32_t position(ControlId id) const override {
    auto it = controls_.find(id);
    return it == controls_.end() ? 0 : it->second.position;
  }
  void add_tooltip(WindowId id, ControlId control, const UiRect& area, std::string_view text) override {
    if (UiWindow* window = find(id)) window->tooltips.push_back({control, area, std::string(text)});
  }

  // Modes are listed as SDL gives them, so one size may appear several times, for example for
  // different refresh rates. A mode that SDL cannot read or that has no size is left out.
  UiDisplayReading display_modes() override {
    UiDisplayReading reading;
    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0 && desktop.w > 0 && desktop.h > 0)
      reading.desktop = qel_render::config::display::Resolution{std::uint32_t(desktop.w), std::uint32_t(desktop.h)};
    const int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; ++i) {
      SDL_DisplayMode mode{};
      if (SDL_GetDisplayMode(0, i, &mode) != 0 || mode.w <= 0 || mode.h <= 0) continue;
      reading.modes.push_back(
          {std::uint32_t(mode.w), std::uint32_t(mode.h), std::uint32_t(SDL_BITSPERPIXEL(mode.format))});
    }
    return reading;
  }

  // Blocks until the user is done, yet the launcher goes on running: pump() is entered again
  // inside the current handler. The result is empty on cancel and also when the owner is destroyed
  // meanwhile.
  std::optional<std::filesystem::path> choose(WindowId owner, const ChooserPlan& plan) override {
    UiWindow* window = find(owner);
    // Without a window to show it in there is no one to choose.
    if (window == nullptr || !(SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_SHOWN)) return std::nullopt;
    ActiveChooser active{owner, chooser::Chooser(plan), {}, std::nullopt, false, false};
    // The pointer is to a local, so it has to be taken out again before this returns.
    choosers_.push_back(&active);
    SDL_StartTextInput();
    window->dirty = true;
    // Destroying the owner has to end the loop too, as no popup would be left to set closed.
    pump([&] { return active.closed || !window_exists(owner); });
    std::erase(choosers_, &active);
    return active.chosen;
  }

  NoticeAnswer notice(WindowId owner, std::string_view caption, std::string_view text, NoticeIcon icon,
                      NoticeButtons buttons) override {
    // A yes or no question that ends without an answer counts as No, so it never passes for
    // consent.
    const NoticeAnswer fallback = buttons == NoticeButtons::YesNo ? NoticeAnswer::No : NoticeAnswer::Ok;
    UiWindow* window = find(owner);
    // A popup needs a shown window to be drawn in; otherwise the system's own message box asks.
    if (window == nullptr || !(SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_SHOWN))
      return system_notice(caption, text, icon, buttons);
    ActiveNotice active;
    active.owner = owner;
    active.caption = caption;
    active.text = display_text(text);
    active.icon = icon;
    active.buttons = buttons;
    notices_.push_back(&active);
    pump([&] { return active.closed || !window_exists(owner); });
    std::erase(notices_, &active);
    return active.answer.value_or(fallback);
  }

  void start_timer(WindowId id, std::uint32_t timer_id, std::uint32_t milliseconds) override {
    UiWindow* window = find(id);
    if (window == nullptr) return;
    // Starting a timer that already runs replaces it, so an id is in the list at most once.
    std::erase_if(window->timers, [&](const UiTimer& t) { return t.id == timer_id; });
    // An interval of 0 would be due again at once each time and keep pump() from ever waiting,
    // hence at least 1.
    window->timers.push_back({timer_id, std::max<std::uint32_t>(1, milliseconds), SDL_GetTicks64() + milliseconds});
  }

  void stop_timer(WindowId id, std::uint32_t timer_id) override {
    if (UiWindow* window = find(id)) std::erase_if(window->timers, [&](const UiTimer& t) { return t.id == timer_id; });
  }

  // Ends once quit() was called. The flag is cleared on the way out, so run() can be called again;
  // a quit() from before the start makes it return at once.
  std::expected<void, std::string> run() override {
    pump([this] { return quit_; });
    quit_ = false;
    return {};
  }

  // Just sets a flag. The loop of an open chooser or notice does not look at it, so run() returns
  // after that loop has ended.
  void quit() override { quit_ = true; }

 private:
  ImguiUi() = default;

  std::expected<void, std::string> start_gl(SDL_Window* sdl) {
    gl_ = SDL_GL_CreateContext(sdl);
    if (gl_ == nullptr) return std::unexpected(std::string(SDL_GetError()));
    auto api = qel_render::gl_backend::load_gl_api([](const char* name) { return SDL_GL_GetProcAddress(name); });
    if (!api) return std::unexpected(std::move(api.error()));
    gl_api_ = *api;
    // The drawing code needs vertex arrays and GLSL 1.30, both OpenGL 3.0.
    int major = 0;
    // atoi reads the leading number: a version starting with "4.6" gives 4, while a text that
    // starts with letters, as OpenGL ES has, gives 0 and is refused.
    if (const GLubyte* version = gl_api_.GetString(GL_VERSION)) major = std::atoi(reinterpret_cast<const char*>(version));
    if (major < 3) return std::unexpected(std::string("the launcher window needs OpenGL 3.0 or later"));
    glsl_version_ = "#version 130";
    SDL_GL_SetSwapInterval(0);  // the loop keeps its own pace
    return {};
  }

  void set_up_context() {
    ImGuiIO& io = ImGui::GetIO();
    // Null names keep ImGui from writing its settings and log files into the current folder.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImFontConfig config;
    config.OversampleH = 2;
    if (io.Fonts->AddFontFromFileTTF(kFontFile, float(font_pixels_), &config, kGlyphRanges) == nullptr) {
      ImFontConfig fallback;
      // The built-in font covers little beyond Latin, so other letters in paths show as a
      // substitute mark.
      fallback.SizePixels = float(font_pixels_);
      io.Fonts->AddFontDefault(&fallback);
    }
    ImGui::StyleColorsLight();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = style.FrameRounding = style.PopupRounding = style.ChildRounding = 0;
    style.GrabRounding = style.ScrollbarRounding = 0;
    style.WindowBorderSize = 1;
    style.FrameBorderSize = 1;
    // How far a disabled control fades; render() overrides it for a whole disabled window.
    style.DisabledAlpha = 0.45f;
    style.Colors[ImGuiCol_WindowBg] = ImColor(kFace);
    style.Colors[ImGuiCol_PopupBg] = ImColor(kFace);
    style.Colors[ImGuiCol_ChildBg] = ImColor(255, 255, 255);
    style.Colors[ImGuiCol_FrameBg] = ImColor(255, 255, 255);
    style.Colors[ImGuiCol_Border] = ImColor(173, 173, 173);
    style.Colors[ImGuiCol_Button] = ImColor(225, 225, 225);
    style.Colors[ImGuiCol_ButtonHovered] = ImColor(229, 241, 251);
    style.Colors[ImGuiCol_ButtonActive] = ImColor(204, 228, 247);
    style.Colors[ImGuiCol_Text] = ImColor(kText);
    style.Colors[ImGuiCol_TitleBgActive] = ImColor(0, 120, 215);
    style.Colors[ImGuiCol_ModalWindowDimBg] = ImColor(0, 0, 0, 40);
  }

  // The pointer stays good while other windows come and go, since std::map does not move its
  // elements, but not once this window is destroyed. After a handler has run it has to be fetched
  // again.
  UiWindow* find(WindowId id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
  }
  UiControl* find_control(ControlId id) {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : &it->second;
  }
  // 0 is returned for SDL windows not kept here.
  WindowId by_sdl_id(Uint32 sdl_id) const {
    for (const auto& [id, window] : windows_)
      if (SDL_GetWindowID(window.sdl) == sdl_id) return id;
    return 0;
  }
  // The window a key is for. When an owned window closes, the display may
  // leave the keyboard with its owner without telling SDL (no window manager
  // hands the focus on), and keys then name no window: they go to the newest
  // window that is shown and takes input.
  WindowId keyboard_window(Uint32 sdl_id) const {
    if (const WindowId id = by_sdl_id(sdl_id); id != 0) return id;
    // Ids rise with each new window, so walking the map backwards meets the newest first.
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
      if (it->second.enabled && (SDL_GetWindowFlags(it->second.sdl) & SDL_WINDOW_SHOWN)) return it->first;
    return 0;
  }

  ActiveChooser* chooser_of(WindowId id) {
    // Searched from the back, so the last one opened for this window is found.
    for (auto it = choosers_.rbegin(); it != choosers_.rend(); ++it)
      if ((*it)->owner == id) return *it;
    return nullptr;
  }
  ActiveNotice* notice_of(WindowId id) {
    for (auto it = notices_.rbegin(); it != notices_.rend(); ++it)
      if ((*it)->owner == id) return *it;
    return nullptr;
  }

  // Frees a window without telling its handler.
  void release(WindowId id) {
    UiWindow* window = find(id);
    if (window == nullptr) return;
    // The texture and the backend's drawing objects belong to the OpenGL context, and the backends
    // find their data through the current ImGui context, so both must be current before the
    // shutdown calls.
    SDL_GL_MakeCurrent(window->sdl, gl_);
    ImGui::SetCurrentContext(window->imgui);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(window->imgui);
    if (window->texture != 0) gl_api_.DeleteTextures(1, &window->texture);
    SDL_DestroyWindow(window->sdl);
    // The window's list is what leads to its controls; without this they would stay in controls_
    // after it is gone.
    for (ControlId control : window->controls) controls_.erase(control);
    windows_.erase(id);
  }

  // The message loop: events, due timers and a frame of every window, until
  // `done`. Handlers may open notices (a nested loop), destroy windows or
  // quit, so nothing is held across a call to one.
  void pump(const std::function<bool()>& done) {
    while (!done()) {
      // Waits for an event no longer than 16 ms or until the next timer: at 1000 with a timer due
      // at 1005 it waits 5 ms, and for one overdue not at all.
      const std::uint64_t now = SDL_GetTicks64();
      std::uint64_t next = now + 16;
      for (const auto& [id, window] : windows_)
        for (const UiTimer& t : window.timers) next = std::min(next, t.due);
      SDL_Event event;
      if (SDL_WaitEventTimeout(&event, static_cast<int>(next > now ? next - now : 0)) != 0) {
        handle(event);
        while (!done() && SDL_PollEvent(&event) != 0) handle(event);
      }
      // Asked again between the steps because an event or timer may have met the condition, for
      // instance by destroying a notice's owner. Events not yet read stay in the queue for the
      // outer loop.
      if (done()) break;
      fire_timers();
      if (done()) break;
      // Drawing calls paint(), so the ids are copied and render() looks each one up again.
      std::vector<WindowId> ids;
      for (const auto& [id, window] : windows_) ids.push_back(id);
      for (WindowId id : ids) render(id);
      // Clicks seen while drawing were queued. They are delivered now, with no ImGui frame open,
      // because a handler may destroy the window or run a nested loop that begins frames of its
      // own.
      deliver_commands();
      deliver_selections();
    }
  }

  // A command for a window destroyed in the meantime is dropped.
  void deliver(WindowId id, std::uint16_t command) {
    if (UiWindow* window = find(id); window != nullptr && window->handler != nullptr)
      window->handler->command(id, command);
  }

  void deliver_selections() {
    // Taken out whole first, for the same reason as in deliver_commands(). Selections follow the
    // commands of the same round.
    auto changes = std::exchange(pending_selections_, {});
    for (auto [id, list] : changes)
      if (UiWindow* window = find(id); window != nullptr && window->handler != nullptr)
        window->handler->selection_changed(id, list);
  }

  void deliver_commands() {
    // The queue is emptied before delivery: a handler can enter pump() again, which would
    // otherwise deliver the same entries twice and change the vector being walked.
    auto commands = std::exchange(pending_, {});
    for (auto [id, command] : commands) deliver(id, command);
  }

  void fire_timers() {
    const std::uint64_t now = SDL_GetTicks64();
    // Due timers are gathered before one is fired, since a handler may start or stop timers and
    // destroy windows.
    std::vector<std::pair<WindowId, std::uint32_t>> due;
    for (auto& [id, window] : windows_)
      for (UiTimer& t : window.timers)
        if (t.due <= now) {
          due.emplace_back(id, t.id);
          // The next time counts from now, not from the missed one: due at 100 with an interval of
          // 50 and seen at 260, it fires once and is next due at 310. As this is set before the
          // handler runs, a nested loop does not fire it again at once.
          t.due = now + t.interval;
        }
    for (auto [id, timer] : due) {
      UiWindow* window = find(id);
      if (window == nullptr || window->handler == nullptr) continue;
      // An earlier handler in this round may have stopped this timer.
      if (std::ranges::none_of(window->timers, [&](const UiTimer& t) { return t.id == timer; })) continue;
      window->handler->timer(id, timer);
    }
  }

  void handle(const SDL_Event& event) {
    switch (event.type) {
      // Asks each window without an owner to close and leaves the decision to its handler. The ids
      // are gathered first since a handler may destroy windows.
      case SDL_QUIT: {
        std::vector<WindowId> tops;
        for (const auto& [id, window] : windows_)
          if (window.owner == 0) tops.push_back(id);
        for (WindowId id : tops)
          if (UiWindow* window = find(id); window != nullptr && window->handler != nullptr)
            window->handler->close_requested(id);
        return;
      }
      case SDL_WINDOWEVENT: {
        const WindowId id = by_sdl_id(event.window.windowID);
        UiWindow* window = find(id);
        if (window == nullptr) return;
        // A close request is passed on, not carried out: the window goes when destroy_window() is
        // called.
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
          if (window->handler != nullptr) window->handler->close_requested(id);
          return;
        }
        window->dirty = true;
        forward(*window, event);
        return;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const WindowId id = keyboard_window(event.key.windowID);
        UiWindow* window = find(id);
        if (window == nullptr) return;
        const SDL_Keycode key = event.key.keysym.sym;
        // A notice over the chooser takes the keys first.
        if (ActiveChooser* c = chooser_of(id); c != nullptr && notice_of(id) == nullptr) {
          // The chooser's field takes the typing; Enter is OK and Escape Cancel.
          const bool enter = key == SDLK_RETURN || key == SDLK_KP_ENTER;
          // Key repeats are left out, so an Enter still held from opening the chooser does not
          // accept it.
          if (event.type == SDL_KEYDOWN && event.key.repeat == 0 && enter) c->view.enter_pressed = true;
          if (event.type == SDL_KEYDOWN && event.key.repeat == 0 && key == SDLK_ESCAPE) c->view.escape_pressed = true;
          // Enter and Escape are kept from ImGui, whose text field would act on them itself.
          if (!enter && key != SDLK_ESCAPE) forward(*window, event);
          window->dirty = true;
          return;
        }
        // Keys that key_down() handles are hidden from ImGui, whose widgets might otherwise react
        // to the same press a second time.
        const bool ours = key == SDLK_TAB || key == SDLK_RETURN || key == SDLK_KP_ENTER || key == SDLK_ESCAPE ||
                          key == SDLK_SPACE || key == SDLK_UP || key == SDLK_DOWN || key == SDLK_LEFT ||
                          key == SDLK_RIGHT;
        if (!ours) forward(*window, event);
        if (event.type == SDL_KEYDOWN) key_down(id, event.key);
        return;
      }
      case SDL_TEXTINPUT:
      case SDL_TEXTEDITING: {
        // Only a chooser's field takes typing.
        const WindowId id =
            keyboard_window(event.type == SDL_TEXTINPUT ? event.text.windowID : event.edit.windowID);
        // A notice over the chooser keeps typed text from the field beneath it.
        if (UiWindow* window = find(id); window != nullptr && chooser_of(id) != nullptr && notice_of(id) == nullptr)
          forward(*window, event);
        return;
      }
      case SDL_MOUSEMOTION:
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
      case SDL_MOUSEWHEEL: {
        const Uint32 sdl_id = event.type == SDL_MOUSEMOTION       ? event.motion.windowID
                              : event.type == SDL_MOUSEWHEEL      ? event.wheel.windowID
                                                                  : event.button.windowID;
        // Mouse events go to a disabled window too; BeginDisabled() in render() keeps its controls
        // from reacting.
        if (UiWindow* window = find(by_sdl_id(sdl_id))) forward(*window, event);
        return;
      }
      default:
        return;
    }
  }

  void forward(UiWindow& window, const SDL_Event& event) {
    // The backend feeds whichever ImGui context is current.
    ImGui::SetCurrentContext(window.imgui);
    ImGui_ImplSDL2_ProcessEvent(&event);
  }

  std::vector<ControlId> tab_stops(const UiWindow& window) {
    std::vector<ControlId> stops;
    for (ControlId id : window.controls) {
      const UiControl& c = controls_.at(id);
      if (c.visible && c.enabled && is_tab_stop(c.kind)) stops.push_back(id);
    }
    return stops;
  }

  void key_down(WindowId id, const SDL_KeyboardEvent& key) {
    UiWindow* window = find(id);
    if (window == nullptr) return;
    const SDL_Keycode sym = key.keysym.sym;
    // A notice comes before the enabled test, so it can be answered even in a disabled window.
    if (ActiveNotice* n = notice_of(id)) {
      notice_key(*n, sym, key.repeat != 0);
      return;
    }
    if (!window->enabled) return;
    const UiControl* focused = find_control(window->focus);
    // The focus may rest on a control hidden or disabled since.
    const bool focus_usable = focused != nullptr && focused->visible && focused->enabled;
    switch (sym) {
      case SDLK_TAB: {
        const auto stops = tab_stops(*window);
        if (stops.empty()) return;
        // Goes round at both ends: with stops 3, 5 and 8, Tab from 8 leads to 3 and Shift+Tab from
        // 3 to 8. If the focused control is no stop now, it starts from the first or, backwards,
        // the last.
        auto it = std::ranges::find(stops, window->focus);
        const bool back = (key.keysym.mod & KMOD_SHIFT) != 0;
        if (it == stops.end())
          window->focus = back ? stops.back() : stops.front();
        else if (back)
          window->focus = it == stops.begin() ? stops.back() : *(it - 1);
        else
          window->focus = it + 1 == stops.end() ? stops.front() : *(it + 1);
        return;
      }
      case SDLK_SPACE:
        if (key.repeat || !focus_usable) return;
        if (focused->kind == ControlKind::CheckBox) toggle(id, window->focus);
        if (is_button(focused->kind)) pending_.push_back({id, focused->command});
        return;
      case SDLK_UP:
      case SDLK_DOWN:
      case SDLK_LEFT:
      case SDLK_RIGHT:
        if (focus_usable) step(id, window->focus, sym == SDLK_DOWN || sym == SDLK_RIGHT ? 1 : -1);
        return;
      case SDLK_RETURN:
      case SDLK_KP_ENTER: {
        if (key.repeat) return;
        // A push button with the keyboard is the one Enter presses.
        if (focus_usable && focused->kind == ControlKind::Button) {
          pending_.push_back({id, focused->command});
          return;
        }
        // With the focus on a check box, list or field, Enter presses the handler's default button
        // instead, provided it is visible and enabled.
        const std::uint16_t default_id = window->handler != nullptr ? window->handler->default_id(id) : 0;
        for (ControlId control : window->controls) {
          const UiControl& c = controls_.at(control);
          if (c.command == default_id && c.visible && c.enabled && is_button(c.kind)) {
            pending_.push_back({id, default_id});
            return;
          }
        }
        return;
      }
      case SDLK_ESCAPE:
        // Sent without looking for a control with that id, so the handler gets it even when no
        // button carries it.
        if (!key.repeat) pending_.push_back({id, 2});
        return;
      default:
        break;
    }
    // Letter keys have their ASCII code as keycode; the range test makes the cast to char below
    // lossless.
    if ((key.keysym.mod & KMOD_ALT) == 0 || key.repeat || sym <= 0 || sym >= 128) return;
    const char letter = lower_ascii(static_cast<char>(sym));
    for (ControlId control : window->controls) {
      const UiControl& c = controls_.at(control);
      const bool pressable = is_button(c.kind) || c.kind == ControlKind::CheckBox;
      if (!c.visible || !c.enabled || !pressable || c.label.mnemonic == std::string::npos) continue;
      if (lower_ascii(c.label.text[c.label.mnemonic]) != letter) continue;
      // The first usable control with the letter wins; it also gets the focus, as with a click.
      window->focus = control;
      if (c.kind == ControlKind::CheckBox)
        toggle(id, control);
      else
        pending_.push_back({id, c.command});
      return;
    }
  }

  // A check box ticks or clears itself, then sends its id.
  void toggle(WindowId id, ControlId control) {
    UiControl& c = controls_.at(control);
    // The box changes before the command goes out, so a handler that asks checked() sees the new
    // state.
    c.checked = !c.checked;
    pending_.push_back({id, c.command});
  }

  // The arrow keys on a drop list or a trackbar.
  void step(WindowId id, ControlId control, int direction) {
    UiControl& c = controls_.at(control);
    if (c.kind == ControlKind::DropList && !c.items.empty()) {
      const std::size_t last = c.items.size() - 1;
      const std::size_t now = c.selected.value_or(direction > 0 ? last : 0);
      // With nothing selected, either direction picks item 0. At the ends it stays put: with three
      // items, Down on item 2 gives min(2, 3), which is 2, and nothing is sent.
      const std::size_t next = direction > 0 ? std::min(last, c.selected ? now + 1 : 0) : (now == 0 ? 0 : now - 1);
      if (c.selected != next) {
        c.selected = next;
        pending_selections_.push_back({id, c.command});
      }
    } else if (c.kind == ControlKind::Trackbar) {
      // No message goes out for a new position; position() gives it when asked.
      c.position = std::clamp(c.position + direction, c.lowest, c.highest);
    }
  }

  void notice_key(ActiveNotice& n, SDL_Keycode sym, bool repeat) {
    const int count = n.buttons == NoticeButtons::YesNo ? 2 : 1;
    auto answer_of = [&](int button) {
      if (n.buttons == NoticeButtons::Ok) return NoticeAnswer::Ok;
      return button == 0 ? NoticeAnswer::Yes : NoticeAnswer::No;
    };
    // A key still held from before the notice opened must not answer it, so repeats count just for
    // moving the focus.
    if (repeat && sym != SDLK_TAB && sym != SDLK_LEFT && sym != SDLK_RIGHT) return;
    switch (sym) {
      case SDLK_RETURN:
      case SDLK_KP_ENTER:
        n.answer = answer_of(0);
        return;
      case SDLK_ESCAPE:
        n.answer = n.buttons == NoticeButtons::YesNo ? NoticeAnswer::No : NoticeAnswer::Ok;
        return;
      case SDLK_SPACE:
        n.answer = answer_of(n.focused);
        return;
      case SDLK_TAB:
      case SDLK_LEFT:
      case SDLK_RIGHT:
        // Both directions use the same step: with two buttons it swaps between 0 and 1, with one
        // it stays at 0.
        n.focused = (n.focused + 1) % count;
        return;
      case SDLK_y:
        if (n.buttons == NoticeButtons::YesNo) n.answer = NoticeAnswer::Yes;
        return;
      case SDLK_n:
        if (n.buttons == NoticeButtons::YesNo) n.answer = NoticeAnswer::No;
        return;
      default:
        return;
    }
  }

  // One frame of a window: its picture, its controls, its notice.
  void render(WindowId id) {
    UiWindow* found = find(id);
    // A hidden window is not painted and stays dirty, so its picture is made once it is shown.
    if (found == nullptr || !(SDL_GetWindowFlags(found->sdl) & SDL_WINDOW_SHOWN)) return;
    UiWindow& window = *found;
    // The shared context is attached to this window before the handler's image can be uploaded and
    // the frame drawn.
    SDL_GL_MakeCurrent(window.sdl, gl_);
    ImGui::SetCurrentContext(window.imgui);
    if (window.dirty && window.handler != nullptr) {
      // Painting is done before NewFrame(), so the handler runs outside an ImGui frame.
      RecordingCanvas canvas(window, gl_api_);
      window.handler->paint(id, canvas);
      // A paint that drew nothing (its handler was busy) leaves the picture
      // the window had.
      if (!canvas.ops.empty()) window.picture = std::move(canvas.ops);
      window.dirty = false;
    }

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(float(window.width), float(window.height)));
    // Without padding or border, positions in this ImGui window equal client pixels, which the
    // controls' rectangles rely on.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##client", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus |
                     ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(2);
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    for (const PaintOp& op : window.picture) {
      const ImVec2 min = at(op.rect.x, op.rect.y), max = at(op.rect.x + op.rect.width, op.rect.y + op.rect.height);
      if (op.kind == PaintOp::Kind::Fill)
        draw.AddRectFilled(min, max, IM_COL32(op.colour.red, op.colour.green, op.colour.blue, 255));
      else if (op.kind == PaintOp::Kind::Image && window.has_texture)
        draw.AddImage(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(window.texture)), min, max);
      else if (op.kind == PaintOp::Kind::Edge)
        sunken_frame(draw, op.rect);
    }
    const bool keyboard_here = SDL_GetKeyboardFocus() == window.sdl;
    // An owned window open over this one takes its input; it looks the same.
    ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 1.0f);
    ImGui::BeginDisabled(!window.enabled);
    // BeginDisabled() has read the alpha by now. Left in place, it would also keep single disabled
    // controls from fading.
    ImGui::PopStyleVar();
    for (ControlId control : window.controls) draw_control(id, window, control, keyboard_here);
    ImGui::EndDisabled();
    draw_tooltips(window);
    // The popups come after EndDisabled(), so they take input even where the window's controls do
    // not.
    if (ActiveChooser* c = chooser_of(id)) draw_chooser_popup(window, *c);
    if (ActiveNotice* n = notice_of(id)) draw_notice(window, *n);
    ImGui::End();

    ImGui::Render();
    gl_api_.Viewport(0, 0, window.width, window.height);
    gl_api_.ClearColor(240 / 255.0f, 240 / 255.0f, 240 / 255.0f, 1);
    gl_api_.Clear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Read before the swap, after which the back buffer's content is undefined.
    if (keep_pictures_) read_picture(id, window);
    SDL_GL_SwapWindow(window.sdl);
  }

  void keep_pictures() override { keep_pictures_ = true; }

  // Empty unless the window has been drawn since keep_pictures() was called.
  std::optional<qel_render::CapturedFrame> picture(WindowId id) const override {
    const auto found = pictures_.find(id);
    if (found == pictures_.end()) return std::nullopt;
    return found->second;
  }

  // The frame just drawn, read back before it is presented, rows from the top.
  void read_picture(WindowId id, const UiWindow& window) {
    if (window.width <= 0 || window.height <= 0) return;
    qel_render::CapturedFrame& picture = pictures_[id];
    picture.width = static_cast<std::uint32_t>(window.width);
    picture.height = static_cast<std::uint32_t>(window.height);
    const std::size_t row = std::size_t{picture.width} * 4;
    std::vector<std::uint8_t> bottom_up(row * picture.height);
    gl_api_.PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_api_.ReadPixels(0, 0, window.width, window.height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    picture.rgba.resize(bottom_up.size());
    // OpenGL's first row is the bottom one, so the rows are copied in reverse: at height 3, row 0
    // comes from row 2.
    for (std::uint32_t y = 0; y < picture.height; ++y)
      std::memcpy(picture.rgba.data() + std::size_t{y} * row, bottom_up.data() + std::size_t{picture.height - 1 - y} * row, row);
  }

  void draw_control(WindowId id, UiWindow& window, ControlId control, bool keyboard_here) {
    UiControl& c = controls_.at(control);
    if (!c.visible) return;
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    const ImVec2 min = at(c.rect.x, c.rect.y), max = at(c.rect.x + c.rect.width, c.rect.y + c.rect.height);
    // Controls may share a caption; the id added after ## keeps them apart and is not shown.
    const std::string imgui_id = "##c" + std::to_string(control);
    const float font = ImGui::GetFontSize();
    ImGui::BeginDisabled(!c.enabled);
    switch (c.kind) {
      case ControlKind::Group: {
        // The frame starts at half the caption's height, and a patch in the face colour then
        // breaks its top line behind the caption. With min.y 20 and a font of 13 the line is at
        // 26.
        const float line = std::floor(min.y + font / 2);
        draw.AddRect(ImVec2(min.x, line), ImVec2(max.x - 1, max.y - 1), kShadow);
        draw.AddRect(ImVec2(min.x + 1, line + 1), max, kHighlight);
        const ImVec2 size = ImGui::CalcTextSize(c.text.c_str());
        draw.AddRectFilled(ImVec2(min.x + 7, min.y), ImVec2(min.x + 9 + size.x, min.y + font), kFace);
        draw.AddText(ImVec2(min.x + 8, min.y), ImGui::GetColorU32(ImGuiCol_Text), c.text.c_str());
        break;
      }
      case ControlKind::Text:
        ImGui::SetCursorPos(min);
        ImGui::PushClipRect(min, max, true);
        ImGui::PushTextWrapPos(max.x);
        ImGui::TextUnformatted(c.text.c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopClipRect();
        break;
      case ControlKind::PathField: {
        ImGui::SetCursorPos(min);
        ImGui::SetNextItemWidth(max.x - min.x);
        // Padding that centres the text: height 23 and font 13 give 5 above and below.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, std::max(0.0f, (max.y - min.y - font) / 2)));
        // A read-only field still lets the user select and copy the text.
        ImGui::InputText(imgui_id.c_str(), &c.text, ImGuiInputTextFlags_ReadOnly);
        ImGui::PopStyleVar();
        if (ImGui::IsItemClicked()) window.focus = control;
        sunken_frame(draw, c.rect);
        break;
      }
      case ControlKind::ReportField: {
        ImGui::SetCursorPos(ImVec2(min.x + 2, min.y + 2));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(3, 2));
        ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0);
        ImGui::BeginChild(imgui_id.c_str(), ImVec2(max.x - min.x - 4, max.y - min.y - 4), false,
                          ImGuiWindowFlags_AlwaysVerticalScrollbar);
        const float width = ImGui::GetContentRegionAvail().x;
        // The scrollbar is there even for a short text, so the width does not change as the text
        // grows, and the lines are wrapped again only after a new text or width.
        if (c.wrapped_at != width) {
          c.lines = wrapped_lines(c.text, width);
          c.wrapped_at = width;
        }
        ImGuiListClipper clipper;
        // The fixed row height lets the clipper work out which rows are in sight, so a long report
        // costs little per frame.
        clipper.Begin(static_cast<int>(c.lines.size()), ImGui::GetTextLineHeightWithSpacing());
        while (clipper.Step())
          for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const auto [first, last] = c.lines[static_cast<std::size_t>(i)];
            ImGui::TextUnformatted(c.text.data() + first, c.text.data() + last);
          }
        if (c.scroll_to_end) {
          // Past the last line; it is held to the end of the text.
          ImGui::SetScrollY(float(c.lines.size() + 1) * ImGui::GetTextLineHeightWithSpacing());
          c.scroll_to_end = false;
        }
        if (ImGui::IsWindowHovered() && ImGui::IsMouseClicked(0)) window.focus = control;
        ImGui::EndChild();
        ImGui::PopStyleVar(2);
        sunken_frame(draw, c.rect);
        break;
      }
      case ControlKind::DropList: {
        ImGui::SetCursorPos(min);
        ImGui::SetNextItemWidth(max.x - min.x);
        const char* preview = c.selected ? c.items[*c.selected].c_str() : "";
        ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(max.x - min.x, max.y - min.y));
        if (ImGui::BeginCombo(imgui_id.c_str(), preview)) {
          window.focus = control;
          for (std::size_t i = 0; i < c.items.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            // Picking the item already selected sends nothing.
            if (ImGui::Selectable(c.items[i].c_str(), c.selected == i) && c.selected != i) {
              c.selected = i;
              pending_selections_.push_back({id, c.command});
            }
            ImGui::PopID();
          }
          ImGui::EndCombo();
        }
        break;
      }
      case ControlKind::CheckBox: {
        ImGui::SetCursorPos(ImVec2(min.x, min.y + std::max(0.0f, (max.y - min.y - ImGui::GetFrameHeight()) / 2)));
        // ImGui flips this copy; the control follows, and the command waits in the queue until the
        // frame is done.
        bool value = c.checked;
        if (ImGui::Checkbox((c.text + imgui_id).c_str(), &value)) {
          c.checked = value;
          window.focus = control;
          pending_.push_back({id, c.command});
        }
        break;
      }
      case ControlKind::Trackbar: {
        ImGui::SetCursorPos(ImVec2(min.x, min.y + std::max(0.0f, (max.y - min.y - ImGui::GetFrameHeight()) / 2)));
        ImGui::SetNextItemWidth(max.x - min.x);
        int value = c.position;
        // As with the arrow keys, a moved slider sends nothing.
        if (ImGui::SliderInt(imgui_id.c_str(), &value, c.lowest, c.highest)) {
          c.position = value;
          window.focus = control;
        }
        break;
      }
      case ControlKind::Button:
      case ControlKind::DefaultButton: {
        ImGui::SetCursorPos(min);
        const bool chosen = ImGui::Button((c.text + imgui_id).c_str(), ImVec2(max.x - min.x, max.y - min.y));
        // The click is queued, not delivered here, since the handler might destroy this very
        // control while it is being drawn.
        if (chosen) {
          window.focus = control;
          pending_.push_back({id, c.command});
        }
        if (c.kind == ControlKind::DefaultButton) draw.AddRect(min, max, kText);
        // The underline shows while Alt is held. ImGui centres the caption, so its left edge is
        // worked out the same way: in a button 100 wide, a caption of 40 starts 30 in.
        if (c.label.mnemonic != std::string::npos && (SDL_GetModState() & KMOD_ALT) != 0) {
          const ImVec2 text = ImGui::CalcTextSize(c.text.c_str());
          const float left = min.x + (max.x - min.x - text.x) / 2, top = min.y + (max.y - min.y - text.y) / 2;
          const std::string before = c.text.substr(0, c.label.mnemonic);
          const std::string letter = c.text.substr(c.label.mnemonic, 1);
          const float x0 = left + ImGui::CalcTextSize(before.c_str()).x;
          const float x1 = x0 + ImGui::CalcTextSize(letter.c_str()).x;
          draw.AddLine(ImVec2(x0, top + font), ImVec2(x1, top + font), ImGui::GetColorU32(ImGuiCol_Text));
        }
        break;
      }
    }
    ImGui::EndDisabled();
    // Without the keyboard the window keeps its focused control but does not show the dotted
    // frame.
    if (keyboard_here && window.focus == control && c.enabled && is_tab_stop(c.kind))
      focus_frame(draw, ImVec2(min.x + 3, min.y + 3), ImVec2(max.x - 3, max.y - 3));
  }

  void draw_tooltips(const UiWindow& window) {
    // An open drop list or chooser counts as a popup here and silences the tooltips.
    if (!window.enabled || notice_of_window(window) || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) return;
    for (const UiTooltip& tip : window.tooltips) {
      UiRect area = tip.area;
      if (tip.control != 0) {
        const UiControl* c = find_control(tip.control);
        if (c == nullptr || !c->visible) continue;
        // Read from the control in each frame, so a tooltip stays in place after move_control().
        area = c->rect;
      }
      // A test on the bare rectangle, so a disabled control shows its tooltip too.
      if (!ImGui::IsMouseHoveringRect(at(area.x, area.y), at(area.x + area.width, area.y + area.height), false))
        continue;
      ImGui::BeginTooltip();
      // The wrap width grows with the font: 380 pixels at 13, 468 at 16.
      ImGui::PushTextWrapPos(std::round(ImGui::GetFontSize() * 380 / 13));
      ImGui::TextUnformatted(tip.text.c_str());
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
    }
  }

  // A UiWindow does not know its id, so the owner's entry is compared by address.
  bool notice_of_window(const UiWindow& window) const {
    for (const ActiveNotice* n : notices_)
      if (auto it = windows_.find(n->owner); it != windows_.end() && &it->second == &window) return true;
    return false;
  }

  void draw_chooser_popup(UiWindow& window, ActiveChooser& c) {
    // Opened once; asking in each frame would bring the popup back after it was closed.
    if (!std::exchange(c.popup_opened, true)) ImGui::OpenPopup("###chooser");
    const ChooserPlan& plan = c.model.plan();
    const float margin = 8;
    ImGui::SetNextWindowPos(ImVec2(margin, margin), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(std::max(200.0f, float(window.width) - 2 * margin),
                                    std::max(160.0f, float(window.height) - 2 * margin)),
                             ImGuiCond_Always);
    // ImGui takes the id from "###" on, so the title may vary while it still matches the name
    // given to OpenPopup().
    const std::string title =
        (plan.kind == ChooserKind::File ? plan.title : std::string("Browse for folder")) + "###chooser";
    if (!ImGui::BeginPopupModal(title.c_str(), nullptr,
                                ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                                    ImGuiWindowFlags_NoCollapse))
      return;
    const ImVec2 room = ImGui::GetContentRegionAvail();
    const chooser::ChooserFrame frame = chooser::draw_chooser(c.model, c.view, room.x, room.y);
    if (frame.done) {
      // choose() sees closed at its next test and returns chosen, which is empty after Cancel.
      c.chosen = frame.chosen;
      c.closed = true;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }

  void draw_notice(UiWindow& window, ActiveNotice& n) {
    if (!n.opened) {
      ImGui::OpenPopup("###notice");
      n.opened = true;
    }
    const float font = ImGui::GetFontSize();
    const float button_width = std::round(font * 6.5f), button_height = std::round(font * 1.9f);
    const float icon = std::round(font * 2.5f);
    const float width_limit = std::max(120.0f, float(window.width) - 24);
    // The text's width: at font 13 in a window 500 wide the icon is 33 and the limit 476, so this
    // is min(442, 403), which is 403.
    const float wrap = std::min(std::round(font * 34), width_limit - icon - 40);
    ImGui::SetNextWindowPos(ImVec2(window.width / 2.0f, window.height / 2.0f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    const std::string title = n.caption + "###notice";
    if (!ImGui::BeginPopupModal(title.c_str(), nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse))
      return;
    // Here the answer came from a key. CloseCurrentPopup() works only inside the popup, so closing
    // had to wait for this frame.
    if (n.answer) {
      ImGui::CloseCurrentPopup();
      n.closed = true;
      ImGui::EndPopup();
      return;
    }
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    const ImVec2 corner = ImGui::GetCursorScreenPos();
    const ImVec2 centre(corner.x + icon / 2, corner.y + icon / 2);
    static constexpr ImU32 kIconColours[] = {IM_COL32(200, 40, 40, 255), IM_COL32(230, 180, 20, 255),
                                             IM_COL32(30, 100, 200, 255), IM_COL32(30, 100, 200, 255)};
    static constexpr const char* kIconGlyphs[] = {"\xC3\x97", "!", "i", "?"};
    // Used as an index into both tables, so their order has to follow NoticeIcon.
    const auto kind = static_cast<std::size_t>(n.icon);
    if (n.icon == NoticeIcon::Warning)
      draw.AddTriangleFilled(ImVec2(centre.x, corner.y), ImVec2(corner.x + icon, corner.y + icon),
                             ImVec2(corner.x, corner.y + icon), kIconColours[kind]);
    else
      draw.AddCircleFilled(centre, icon / 2, kIconColours[kind]);
    const ImVec2 glyph = ImGui::CalcTextSize(kIconGlyphs[kind]);
    draw.AddText(nullptr, font * 1.4f, ImVec2(centre.x - glyph.x * 0.7f, centre.y - glyph.y * 0.65f),
                 n.icon == NoticeIcon::Warning ? kText : kHighlight, kIconGlyphs[kind]);
    ImGui::Dummy(ImVec2(icon, icon));
    ImGui::SameLine(0, font);

    // A text taller than the window scrolls; the buttons stay in sight.
    const ImVec2 text = ImGui::CalcTextSize(n.text.c_str(), nullptr, false, wrap);
    // What the window leaves after the buttons and margins: 300 high at font 13 gives 300 - 25 -
    // 78, or 197, and a longer text gets a scrollbar.
    const float height_limit = std::max(font * 2, float(window.height) - button_height - font * 6);
    ImGui::BeginChild("##notice-text", ImVec2(wrap + 4, std::min(text.y + 4, height_limit)), false,
                      text.y + 4 > height_limit ? 0 : ImGuiWindowFlags_NoScrollbar);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::GetStyleColorVec4(ImGuiCol_PopupBg));
    ImGui::PushTextWrapPos(wrap);
    ImGui::TextUnformatted(n.text.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::EndChild();

    ImGui::Spacing();
    const int count = n.buttons == NoticeButtons::YesNo ? 2 : 1;
    const float row = count * button_width + (count - 1) * font;
    // Puts the buttons at the right edge, but not left of where the line starts: two buttons at
    // font 13 take 2 * 85 + 13, or 183.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - row));
    static constexpr const char* kOk[] = {"OK"};
    static constexpr const char* kYesNo[] = {"Yes", "No"};
    for (int i = 0; i < count; ++i) {
      if (i > 0) ImGui::SameLine(0, font);
      const char* label = count == 1 ? kOk[0] : kYesNo[i];
      if (ImGui::Button((std::string(label) + "##notice" + std::to_string(i)).c_str(),
                        ImVec2(button_width, button_height))) {
        n.answer = n.buttons == NoticeButtons::Ok ? NoticeAnswer::Ok : (i == 0 ? NoticeAnswer::Yes : NoticeAnswer::No);
        n.closed = true;
        ImGui::CloseCurrentPopup();
      }
      if (i == n.focused) {
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        draw.AddRect(min, max, kText);
        focus_frame(draw, ImVec2(min.x + 3, min.y + 3), ImVec2(max.x - 3, max.y - 3));
      }
    }
    ImGui::EndPopup();
  }

  // Ordered by id, which is creation order. find() counts on elements that do not move, and
  // keyboard_window() on the order.
  std::map<WindowId, UiWindow> windows_;
  std::map<ControlId, UiControl> controls_;
  WindowId next_window_ = 1;
  ControlId next_control_ = 1;
  // Made with the first window and shared by the later ones.
  SDL_GLContext gl_ = nullptr;
  qel_render::gl_backend::GlApi gl_api_{};
  bool keep_pictures_ = false;
  std::map<WindowId, qel_render::CapturedFrame> pictures_;
  std::string glsl_version_;
  int font_pixels_ = 13;
  bool quit_ = false;
  // Pointers to locals of notice() calls still running, the newest last; choosers_ does the same
  // for choose().
  std::vector<ActiveNotice*> notices_;
  std::vector<ActiveChooser*> choosers_;
  // Windows whose destroy_window() call is still under way.
  std::vector<WindowId> destroying_;
  // Holds an id, not a pointer, since the window may be gone when its turn comes.
  struct Pending {
    WindowId window;
    std::uint16_t command;
  };
  std::vector<Pending> pending_;
  std::vector<Pending> pending_selections_;
};

}  // namespace

// ImguiUi is hidden in the unnamed namespace, so code elsewhere gets it as a LauncherUi through
// this function.
std::expected<std::unique_ptr<LauncherUi>, std::string> make_imgui_ui() { return ImguiUi::make(); }

// Needs no launcher window, so it serves when the owner is hidden or gone. Without a screen nobody
// could answer, and the fallback is returned at once.
NoticeAnswer system_notice(std::string_view caption, std::string_view text, NoticeIcon icon, NoticeButtons buttons) {
  const NoticeAnswer fallback = buttons == NoticeButtons::YesNo ? NoticeAnswer::No : NoticeAnswer::Ok;
  if (dummy_video()) return fallback;
  // Copied because SDL wants null-terminated text, which a string_view does not promise.
  const std::string title(caption), message(text);
  const Uint32 flags = icon == NoticeIcon::Error     ? SDL_MESSAGEBOX_ERROR
                       : icon == NoticeIcon::Warning ? SDL_MESSAGEBOX_WARNING
                                                     : SDL_MESSAGEBOX_INFORMATION;
  const SDL_MessageBoxButtonData ok[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "OK"}};
  // Enter is Yes and Escape No; the numbers 1 and 0 come back in pressed.
  const SDL_MessageBoxButtonData yes_no[] = {{SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
                                             {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"}};
  SDL_MessageBoxData data{};
  data.flags = flags;
  data.title = title.c_str();
  data.message = message.c_str();
  data.numbuttons = buttons == NoticeButtons::YesNo ? 2 : 1;
  data.buttons = buttons == NoticeButtons::YesNo ? yes_no : ok;
  int pressed = -1;
  if (SDL_ShowMessageBox(&data, &pressed) != 0) return fallback;
  if (buttons == NoticeButtons::Ok) return NoticeAnswer::Ok;
  // A box closed without a button leaves pressed at -1, which counts as No.
  return pressed == 1 ? NoticeAnswer::Yes : NoticeAnswer::No;
}

}  // namespace qel_game::launcher::native

namespace qel_game::launcher {

// Works without a LauncherUi, as SDL allows message boxes even before it is initialised.
void show_error(std::string_view text) { native::system_notice("QEL", text, NoticeIcon::Error, NoticeButtons::Ok); }

}  // namespace qel_game::launcher
