#pragma once
// The page's sound: the chip's samples into its audio graph.

namespace hosts {

// Chip samples into the page's audio graph, a lead ahead of its clock: the
// chip rendered with the timer ticks at their exact samples.
void topUpAudio();

}  // namespace hosts
