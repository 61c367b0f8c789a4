#include "support/template_host.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace template_host {

pc::Nanos SteadyClock::now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SteadyClock::sleepFor(pc::Nanos duration) { std::this_thread::sleep_for(std::chrono::nanoseconds(duration)); }

void Frames::frame(const pc::Snapshot& snapshot) {
  std::lock_guard<std::mutex> guard(lock_);
  pixels_.assign(snapshot.pixels, snapshot.pixels + pc::screenBytes);
  dac_.assign(snapshot.dac, snapshot.dac + pc::dacBytes);
  refresh_ = snapshot.refresh;
  fresh_ = true;
}

bool Frames::takeLatest(std::vector<uint8_t>& pixels, std::vector<uint8_t>& dac, int64_t& refresh) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!fresh_) return false;
  pixels = pixels_;
  dac = dac_;
  refresh = refresh_;
  fresh_ = false;
  return true;
}

void Sound::samples(const int16_t*, size_t count) {
  // A real host queues them for its device here.
  received_ += static_cast<int64_t>(count);
}

TemplateHost::TemplateHost(hosts::RealClock& clock, std::optional<uint64_t> seed, std::vector<std::string> arguments)
    : run_(clock, frames_, hosts::seedOrClock(seed), std::move(arguments)) {}

int TemplateHost::run(void (*program)()) {
  pc::MachineConfig config = run_.machineConfig();
  config.ticksOnMainClock = true;  // the sound on the intro's clock, as the window has it
  pc::powerOn(run_, config);
  pc::setSoundSink(&sound_);
  const int code = pc::run(program);
  pc::flushSound();  // the last samples, up to where the program ended
  pc::setSoundSink(nullptr);
  // Closed by the user: the run was cut short, and says where.
  if (closed_.load()) run_.endCutShort();
  return closed_.load() ? 0 : code;
}

void TemplateHost::close() {
  closed_.store(true);
  run_.stop();
  pc::requestPowerOff();
}

}  // namespace template_host
