#pragma once
// The page's hold on the run it plays: pause, seek, where the run stands, and
// the run as run-file text (seed, arguments, keys at their refreshes), to
// share or to load. The page calls them as Module._oldintroPause(1) and so on;
// text goes in through Module.allocateUTF8 (or _malloc and stringToUTF8),
// freed by the page with Module._free after the call, and comes out as a
// pointer for Module.UTF8ToString, which the page frees with Module._free.
// With no run playing (the still, the end line) they do nothing, and say -1
// or "".
//
// A seek runs the machine from power-on, unpaced and unheard, to the refresh
// asked for, and the run goes on in real time from there: the frame and the
// sound are those of a straight run of the same seed and keys. Keys typed
// after a seek replace the run's later keys.
extern "C" {

// 1: the intro's clock stops (the picture holds, the sound is silent); 0: it
// goes on where it stood. A paused run is the same run, refresh for refresh.
void oldintroPause(int paused);
int oldintroPaused();

// Starts the run again from power-on and stops at `refresh` (clamped to 0 and
// up), then goes on paused or not as it was.
void oldintroSeek(double refresh);

// The refresh on the canvas now; -1 before the first.
double oldintroRefresh();
// Where the run stands: the refresh a seek is on its way to, else the one on
// the canvas (-1 before the first). The slider shows it and steps from it, as
// the window's keys step from it.
double oldintroPosition();
// The run's last refresh + 1 as far as it is known: the `end` of a loaded run,
// the refresh the intro ended at when it has ended, otherwise the automatic
// run's length (7,693 refreshes, 109.8 s); for the endless run ("l"), the
// furthest refresh reached so far.
double oldintroRunEnd();

// The run so far as run-file text; the page frees it with _free.
char* oldintroRunText();
// Plays the run in `text` from power-on. Returns 0 when it was taken, or a
// message saying why not (the page frees it with _free); the run playing goes
// on then as it was.
char* oldintroLoadRun(const char* text);

}  // extern "C"
