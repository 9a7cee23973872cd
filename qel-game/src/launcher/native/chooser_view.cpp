/*
 * Draws one frame of the chooser and turns what the user did into calls on the Chooser. The
 * Chooser holds the folder, listing, selection and typed text; ChooserView carries what must last
 * between frames, such as the Enter and Escape flags set by the event code. A click is noted while
 * the list is drawn and acted on after it. The returned ChooserFrame says whether the choice is
 * over and, if so, which path was chosen.
 */
#include "qel_game/launcher/native/chooser_view.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "qel_game/setup/setup.hpp"

namespace qel_game::launcher::native::chooser {

namespace {

constexpr ImU32 kChooserErrorColour = IM_COL32(170, 20, 20, 255);

}  // namespace

ChooserFrame draw_chooser(Chooser& chooser, ChooserView& view, float width, float height) {
  ChooserFrame frame;
  const ChooserPlan& plan = chooser.plan();
  const bool files = plan.kind == ChooserKind::File;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float font = ImGui::GetFontSize();
  const float line = ImGui::GetFrameHeightWithSpacing();
  const float button_width = std::round(font * 6.5f);
  const float label_width = std::round(font * 6);
  const ImVec2 origin = ImGui::GetCursorPos();

  // A chosen path ends the chooser; an empty result from activate() or accept() leaves frame.done
  // false, so it stays open for the next frame.
  auto finish = [&](std::optional<Path> chosen) {
    if (!chosen) return;
    frame.done = true;
    frame.chosen = std::move(chosen);
  };

  if (!files) {
    ImGui::PushTextWrapPos(origin.x + width);
    ImGui::TextUnformatted(plan.title.c_str());
    ImGui::PopTextWrapPos();
  }

  // The folder shown, with Up and New folder beside it.
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Look in:");
  ImGui::SameLine(origin.x + label_width);
  // Space for the two buttons and the gap before each. With a font of 13 and a spacing of 8,
  // button_width is 85 and this is 186; in a width of 400 Up starts at 222 and New folder ends at
  // 400.
  const float buttons = 2 * button_width + 2 * style.ItemSpacing.x;
  const std::string shown = setup::display(chooser.folder());
  ImGui::PushClipRect(ImGui::GetCursorScreenPos(),
                      ImVec2(ImGui::GetCursorScreenPos().x + width - label_width - buttons,
                             ImGui::GetCursorScreenPos().y + line),
                      true);
  ImGui::TextUnformatted(shown.c_str());
  ImGui::PopClipRect();
  ImGui::SameLine(origin.x + width - buttons + style.ItemSpacing.x);
  if (ImGui::Button("Up##chooser", ImVec2(button_width, 0))) chooser.up();
  ImGui::SameLine();
  if (ImGui::Button("New folder##chooser", ImVec2(button_width, 0))) chooser.new_folder();

  const std::string& problem = chooser.listing().error ? *chooser.listing().error : chooser.message();
  // Rows kept free under the list: typed path and buttons, a filter row for files, and one more
  // when there is a message. The list takes what is left, but at least two rows.
  const float bottom_rows = (files ? 3 : 2) * line + (problem.empty() ? 0 : line);
  const float list_height = std::max(line * 2, height - (ImGui::GetCursorPos().y - origin.y) - bottom_rows);

  // The entries: only the rows in sight are drawn, however many there are.
  view.rows_drawn = 0;
  ImGui::BeginChild("##chooser-entries", ImVec2(width, list_height), true);
  const auto& entries = chooser.listing().entries;
  std::optional<std::size_t> clicked, activated;
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(entries.size()));
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const auto row = static_cast<std::size_t>(i);
      const Entry& entry = entries[row];
      // Two entries with equal labels would share one ImGui id without the row number.
      ImGui::PushID(i);
      const std::string label = (entry.folder ? "[" + entry.name + "]" : entry.name);
      if (ImGui::Selectable(label.c_str(), chooser.selected() == row, ImGuiSelectableFlags_AllowDoubleClick)) {
        clicked = row;
        if (ImGui::IsMouseDoubleClicked(0)) activated = row;
      }
      ImGui::PopID();
      ++view.rows_drawn;
    }
  }
  ImGui::EndChild();
  // Acted on after the loop, since both calls work on the chooser whose entries it was reading. A
  // double click sets both values, and activation wins.
  if (activated)
    finish(chooser.activate(*activated));
  else if (clicked)
    chooser.select(*clicked);

  if (!problem.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, kChooserErrorColour);
    ImGui::PushClipRect(ImGui::GetCursorScreenPos(),
                        ImVec2(ImGui::GetCursorScreenPos().x + width, ImGui::GetCursorScreenPos().y + line), true);
    ImGui::TextUnformatted(problem.c_str());
    ImGui::PopClipRect();
    ImGui::PopStyleColor();
  }

  // The typed path: it has the keyboard, its text selected, when the chooser opens.
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(files ? "File name:" : "Folder:");
  ImGui::SameLine(origin.x + label_width);
  ImGui::SetNextItemWidth(width - label_width);
  // SetKeyboardFocusHere applies to the next item, so it has to stay before the text field;
  // repeated on later frames it would keep pulling the keyboard back.
  if (!view.opened) {
    ImGui::SetKeyboardFocusHere();
    view.opened = true;
  }
  ImGui::InputText("##chooser-typed", &chooser.typed, ImGuiInputTextFlags_AutoSelectAll);

  if (files && !plan.filters.empty()) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Files of type:");
    ImGui::SameLine(origin.x + label_width);
    ImGui::SetNextItemWidth(width - label_width);
    // An out-of-range filter shows the last one; the check for an empty list keeps size() - 1 from
    // wrapping.
    const std::size_t current = std::min(chooser.filter(), plan.filters.size() - 1);
    if (ImGui::BeginCombo("##chooser-filter", plan.filters[current].description.c_str())) {
      for (std::size_t i = 0; i < plan.filters.size(); ++i)
        if (ImGui::Selectable(plan.filters[i].description.c_str(), i == current)) chooser.set_filter(i);
      ImGui::EndCombo();
    }
  }

  ImGui::SetCursorPosX(origin.x + width - 2 * button_width - style.ItemSpacing.x);
  const bool ok = ImGui::Button("OK##chooser", ImVec2(button_width, 0));
  ImGui::SameLine();
  const bool cancel = ImGui::Button("Cancel##chooser", ImVec2(button_width, 0));

  // OK is looked at before Cancel, so a path accepted in this frame wins. std::exchange clears a
  // key flag as it is read, so one press counts once.
  if (!frame.done && (ok || std::exchange(view.enter_pressed, false))) finish(chooser.accept());
  if (!frame.done && (cancel || std::exchange(view.escape_pressed, false))) frame.done = true;
  return frame;
}

}  // namespace qel_game::launcher::native::chooser
