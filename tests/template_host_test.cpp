// The template host runs a program in real time as a host must: frames at
// each line 0, keys typed there and kept, the sound sent, a close that ends
// the run at once with its end kept.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pc/pc.h"
#include "support/template_host.h"

namespace {

// Real time that passes as fast as the host sleeps: the test takes no time.
class InstantClock final : public hosts::RealClock {
 public:
  pc::Nanos now() override { return real_.load(); }
  void sleepFor(pc::Nanos duration) override { real_ += duration; }

 private:
  std::atomic<pc::Nanos> real_{0};
};

// In mode 0x13, a refresh at a time, until Esc (exit 0) or 3,000 refreshes (exit 7).
void untilEscape() {
  pc::biosVideo(0x13);
  for (int refresh = 0; refresh < 3000; ++refresh) {
    while (!(pc::inPort(0x3DA) & 8)) {
    }
    while (pc::inPort(0x3DA) & 8) {
    }
    if (pc::keyPressed() && pc::readKey() == 0x1B) pc::exitProcess(0);
  }
  pc::exitProcess(7);
}

void foreverInMode13() {
  pc::biosVideo(0x13);
  for (;;) pc::inPort(0x3DA);
}

template <typename Done>
void waitFor(Done done) {
  while (!done()) std::this_thread::yield();
}

TEST(TemplateHost, RunsAProgramWithItsKeysAndSound) {
  InstantClock clock;
  template_host::TemplateHost host(clock, 11, {"l"});
  int code = -1;
  std::thread flow([&] { code = host.run(untilEscape); });
  std::vector<uint8_t> pixels, dac;
  int64_t shown = -1;
  waitFor([&] { return host.frames().takeLatest(pixels, dac, shown) && shown >= 20; });
  EXPECT_TRUE(host.frames().pictureWanted());
  host.key({0x1B, 0x01});
  flow.join();
  EXPECT_EQ(code, 0);
  const hosts::Run run = host.kept();
  EXPECT_EQ(run.seed, 11u);
  ASSERT_EQ(run.keys.size(), 1u);
  EXPECT_GT(run.keys[0].refresh, 20);
  EXPECT_FALSE(run.end);  // the program ended by itself
  EXPECT_GT(host.sound().received(), pc::chipRate / 3);
  EXPECT_EQ(pixels.size(), pc::screenBytes);
}

TEST(TemplateHost, ACloseEndsTheRunAtOnceWithItsEnd) {
  InstantClock clock;
  template_host::TemplateHost host(clock, 3, {});
  int code = -1;
  std::thread flow([&] { code = host.run(foreverInMode13); });
  std::vector<uint8_t> pixels, dac;
  int64_t shown = -1;
  waitFor([&] { return host.frames().takeLatest(pixels, dac, shown) && shown >= 5; });
  host.close();
  flow.join();
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(host.kept().end);
  EXPECT_GE(*host.kept().end, 5);
}

}  // namespace
