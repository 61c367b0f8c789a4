#pragma once
// The HSC-Tracker music player: in the original another party's program that
// the intro enters by a far call. Here it plays through AdPlug's HSC player
// and reaches the machine only as such a program would: the chip through
// ports 0x388/0x389, the timer tick through the vector services.
#include <cstddef>
#include <cstdint>

namespace pc {

// One call into the player: a function number and that function's inputs.
struct PlayerCall {
  enum Function : uint8_t { start = 0, poll = 1, stop = 2 };
  uint8_t function = stop;
  uint8_t pollMode = 0;              // start: 0 = play from the timer tick; else only by poll calls
  uint8_t chainTimer = 0;            // start: not 0 = pass every tick on to the saved handler
  const uint8_t* module = nullptr;   // start: the module's first byte
  size_t moduleSize = 0;             // start: its length; nothing past it is read
};

// start: stops a song that plays (as stop does), resets and silences the
//   chip, loads the module and gives the nine channels instruments 0..8,
//   saves vector 1Ch and points it at the player's tick handler. The song
//   plays from its first order entry and first row, whose notes sound at once
//   with a pollMode of 0, and loops for ever.
//   A module that cannot be played (shorter than one pattern, longer than
//   fifty, or an order list that begins with or jumps to an end or a jump)
//   leaves the player stopped with the chip reset.
// poll: one tick of a song started with a pollMode other than 0.
// stop: nothing when no song plays; otherwise restores the saved vector and
//   silences the chip.
// Any other function number does nothing. Called from the main flow.
void hscPlayer(const PlayerCall& call);

// What the player is doing, for tests and diagnostics.
struct PlayerStatus {
  bool playing = false;
  const uint8_t* module = nullptr;
  unsigned orderEntry = 0;  // where the next tick reads: order entry (an end marker
  unsigned row = 0;         // until play goes on at entry 0) and row
  uint64_t ticks = 0;       // ticks played since the start
};
PlayerStatus hscPlayerStatus();

}  // namespace pc
