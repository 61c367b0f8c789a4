#pragma once
// The page's sound: the chip's samples into its audio graph.

namespace hosts {

// Chip samples into the page's audio graph, a lead ahead of its clock: the
// chip rendered with the timer ticks at their exact samples.
void topUpAudio();
// Paused, the top-up sends silence and the chip and its ticks stand still.
void pauseAudio(bool on);

}  // namespace hosts
