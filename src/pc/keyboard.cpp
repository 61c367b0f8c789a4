// The BIOS keyboard buffer as the run time reads it.
#include <mutex>

#include "pc/pc.h"
#include "pc/machine_state.h"

namespace pc {
namespace detail {
namespace {

constexpr int bufferKeys = 15;
constexpr uint8_t ctrlBreakScan = ctrlBreakScanCode;

struct Key {
  uint8_t character;
  uint8_t scan;
};

std::mutex keyLock;  // the host types from its own thread
Key buffer[bufferKeys];
int head = 0;
int count = 0;
// The run time hands out an extended key's scan code on the call after its 0.
bool scanPending = false;
uint8_t pendingScan = 0;
bool breakCheck = true;

bool takeKey(Key& key) {
  std::lock_guard<std::mutex> guard(keyLock);
  if (count == 0) return false;
  key = buffer[head];
  head = (head + 1) % bufferKeys;
  --count;
  return true;
}

bool peekKey(Key& key) {
  std::lock_guard<std::mutex> guard(keyLock);
  if (count == 0) return false;
  key = buffer[head];
  return true;
}

// With the break check on, Ctrl-Break ends the program as the run time does.
void checkBreak(const Key& key) {
  if (breakCheck && key.character == 3 && key.scan == ctrlBreakScan) exitProcess(255);
}

}  // namespace

void resetKeyboard() {
  std::lock_guard<std::mutex> guard(keyLock);
  head = count = 0;
  scanPending = false;
  breakCheck = true;
}

}  // namespace detail

using namespace detail;

bool typeKey(uint8_t character, uint8_t scanCode) {
  std::lock_guard<std::mutex> guard(keyLock);
  if (count == bufferKeys) return false;
  buffer[(head + count) % bufferKeys] = Key{character, scanCode};
  ++count;
  return true;
}

void setBreakCheck(bool on) { breakCheck = on; }

bool keyPressed() {
  if (scanPending) return true;
  Key key;
  if (!peekKey(key)) return false;
  checkBreak(key);
  return true;
}

uint8_t readKey() {
  if (scanPending) {
    scanPending = false;
    return pendingScan;
  }
  Key key;
  // An empty buffer waits for a key, refresh by refresh.
  while (!takeKey(key)) advanceTo(refreshStart(machine().nextScanRefresh));
  checkBreak(key);
  if (key.character == 0) {
    scanPending = true;
    pendingScan = key.scan;
  }
  return key.character;
}

}  // namespace pc
