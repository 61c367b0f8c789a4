// The intro on a web page (emscripten): the page starts it once for its still
// and once a run.
#include <emscripten.h>

#include "control/program.h"
#include "hosts/web/web_host.h"

int main(int argc, char** argv) {
  // The page names the refresh its still shows.
  const long long still = EM_ASM_DOUBLE({ return Module.oldintroStill === undefined ? -1 : Module.oldintroStill; });
  if (still >= 0) {
    hosts::showStill(intro::runIntro, still);
    return 0;
  }
  return hosts::runWeb(argc, argv, intro::runIntro);
}
