#pragma once
// The web host: the intro on a canvas in a browser page, with Web Audio, the
// virtual clock held to the browser's.
namespace hosts {

class RealtimeRun;

// Runs `program` with the page's arguments; returns the exit code. The page
// (web/index.html) supplies the audio graph and shows what is around the canvas.
int runWeb(int argc, char** argv, void (*program)());

// Runs `program` on the virtual clock alone, without sound, up to `refresh`
// and leaves that scan-out on the canvas: the page's still before the start.
void showStill(void (*program)(), long long refresh);

// The run on the page while one plays, else nullptr.
RealtimeRun* pageRun();

}  // namespace hosts
