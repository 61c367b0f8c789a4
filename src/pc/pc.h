#pragma once
// What the intro sees of the PC: ports, the BIOS video and keyboard services,
// interrupt vectors, the DOS heap, command line and exit, and the run time's
// random generator. Nothing here knows of the intro or of any host.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc {

// The mode 0x13 framebuffer at segment 0xA000 (a whole 64 KB segment).
inline constexpr size_t videoMemorySize = 65536;
extern uint8_t videoMemory[videoMemorySize];

// I/O ports. Every access from the main flow costs bus time.
uint8_t inPort(uint16_t port);
void outPort(uint16_t port, uint8_t value);

// Interrupt 10h with AX as given: function 0 (AH = 0) sets the video mode in AL.
void biosVideo(uint16_t ax);

// Block moves (rep movsb / rep stosb): ascending, one byte at a time; bytes
// landing in video memory cost bus time.
void blockCopy(uint8_t* dest, const uint8_t* source, size_t count);
void blockFill(uint8_t* dest, size_t count, uint8_t value);

// Computation of the main flow that took a period PC visible time: the clock
// moves on by this many microseconds (inside a handler, not at all).
void cpuTime(uint32_t microseconds);

// Keyboard through the run time.
void setBreakCheck(bool on);
bool keyPressed();
uint8_t readKey();

// Interrupt vectors, read and set through DOS functions 35h and 25h.
using InterruptHandler = void (*)();
inline constexpr uint8_t timerTickVector = 0x1C;
InterruptHandler getVector(uint8_t number);
void setVector(uint8_t number, InterruptHandler handler);

// cli ... sti: a scope in which no interrupt handler runs.
class InterruptsOff {
 public:
  InterruptsOff();
  ~InterruptsOff();
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;
};

// DOS heap. A request that does not fit reports a heap overflow and ends the
// process with exit code 203.
void* heapAlloc(size_t bytes);

// The command line as DOS passes it, split at blanks as the run time does.
int argCount();
std::string_view argText(int index);  // 1-based, like ParamStr

[[noreturn]] void exitProcess(int code);

// The run time's generator.
void seedRandom();
uint32_t randomBelow(uint32_t bound);  // 0 .. bound-1 (0 for bound 0)
double randomUnit();                   // [0, 1)

}  // namespace pc
