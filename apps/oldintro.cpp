// oldintro: the intro in a window, with sound.
#include "hosts/realtime_host.h"
#include "hosts/standard_streams.h"
#include "control/program.h"
#include "music/music_host.h"

int main(int argc, char** argv) {
  hosts::openStandardStreams();
  return hosts::runRealtime(argc, argv, intro::runIntro, intro::stopSong);
}
