#pragma once

namespace qel_render::music {

// Starting and stopping the soundtrack, as the game's sessions and settings do
// it. MusicPlayer is the player; tests put a recording double in its place.
class MusicControl {
 public:
  virtual ~MusicControl() = default;
  // Plays the selected track on, when one is selected and playable.
  virtual void resume() = 0;
  virtual void pause() = 0;
};

}  // namespace qel_render::music
