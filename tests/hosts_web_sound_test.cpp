// The page's sound between the intro's flow and the audio graph: where each
// block goes on the context's clock, the clock the run is held to, a run dry
// and the start after it, a context that stood still, and a seek's new start.
#include <gtest/gtest.h>

#include <vector>

#include "hosts/web/page_sound.h"
#include "pc/clock.h"

namespace {

using hosts::PageSound;

const int64_t lead = pc::samplesBefore(PageSound::leadNanos);

// The context's clock set by hand; the blocks it was sent, and its resets.
struct FakeGraph final : hosts::AudioGraph {
  struct Block {
    int64_t frame, sample;
    size_t count;
    bool operator==(const Block&) const = default;
  };
  int64_t now = 1000;
  bool playing = true;
  std::vector<Block> blocks;
  int resets = 0;
  int64_t frame() override { return now; }
  bool running() override { return playing; }
  void send(int64_t frame, int64_t sample, const int16_t*, size_t count) override {
    blocks.push_back({frame, sample, count});
  }
  void reset() override { ++resets; }
};

struct Page {
  FakeGraph graph;
  PageSound sound{graph};
  void render(size_t count) {
    const std::vector<int16_t> data(count, 1);
    sound.samples(data.data(), count);
  }
};

TEST(WebSound, TheRunsSamplesPlayALeadAheadOneAfterAnother) {
  Page p;
  p.render(700);
  p.graph.now += 300;
  p.render(710);
  EXPECT_EQ(p.graph.blocks, (std::vector<FakeGraph::Block>{{1000 + lead, 0, 700}, {1000 + lead + 700, 700, 710}}));
  EXPECT_EQ(p.sound.restarts(), 0);
}

TEST(WebSound, ARefreshWithoutSamplesSendsNothingAndSetsNoStart) {
  Page p;
  p.render(0);
  p.graph.now += 500;
  p.render(100);
  EXPECT_EQ(p.graph.blocks, (std::vector<FakeGraph::Block>{{1500 + lead, 0, 100}}));
}

TEST(WebSound, ItsClockIsTheSamplePlayingWhileThereIsOne) {
  Page p;
  EXPECT_EQ(p.sound.playedUpTo(), -1) << "nothing sent yet";
  p.render(500);
  EXPECT_EQ(p.sound.playedUpTo(), -1) << "the lead not yet played";
  p.graph.now += lead + 200;
  EXPECT_EQ(p.sound.playedUpTo(), pc::sampleTime(200));
  p.graph.playing = false;
  EXPECT_EQ(p.sound.playedUpTo(), -1) << "a suspended context";
  p.graph.playing = true;
  p.graph.now += 299;
  EXPECT_EQ(p.sound.playedUpTo(), pc::sampleTime(499));
  p.graph.now += 1;
  EXPECT_EQ(p.sound.playedUpTo(), -1) << "all it got has played";
}

TEST(WebSound, SamplesTooLateStartALeadAheadAgainAndNoneIsLost) {
  Page p;
  p.render(1000);
  // The flow stalled: the context played everything and more.
  p.graph.now += lead + 5000;
  p.render(100);
  EXPECT_EQ(p.graph.blocks.back(), (FakeGraph::Block{p.graph.now + lead, 1000, 100}));
  EXPECT_EQ(p.sound.restarts(), 1);
  EXPECT_EQ(p.graph.resets, 0) << "what the graph held has played";
  // Just in time is not late: a render quantum of margin.
  Page q;
  q.render(1000);
  q.graph.now = 1000 + lead + 1000 - 128;
  q.render(100);
  EXPECT_EQ(q.graph.blocks.back().frame, 1000 + lead + 1000);
  EXPECT_EQ(q.sound.restarts(), 0);
  q.graph.now = 1000 + lead + 1100 - 127;
  q.render(100);
  EXPECT_EQ(q.graph.blocks.back().frame, q.graph.now + lead);
  EXPECT_EQ(q.sound.restarts(), 1);
}

TEST(WebSound, AContextThatStoodStillIsResetAndStartsALeadAhead) {
  Page p;
  p.graph.playing = false;  // never resumed: its clock does not move
  const int64_t mostAhead = pc::samplesBefore(PageSound::mostAheadNanos);
  p.render(mostAhead - lead);
  p.render(1);
  EXPECT_EQ(p.graph.resets, 0) << "as far ahead as it may be";
  p.render(1);
  EXPECT_EQ(p.graph.resets, 1);
  EXPECT_EQ(p.graph.blocks.back(), (FakeGraph::Block{1000 + lead, mostAhead - lead + 1, 1}));
  EXPECT_EQ(p.sound.restarts(), 1);
}

TEST(WebSound, AfterASeekTheGraphIsEmptiedAndTheRunsSampleAtItsTimeComesNext) {
  Page p;
  p.render(5000);
  const pc::Nanos landing = pc::refreshStart(1001);
  p.sound.restartAt(landing);
  EXPECT_EQ(p.graph.resets, 1);
  EXPECT_EQ(p.sound.playedUpTo(), -1);
  p.graph.now += 7;
  p.render(300);
  EXPECT_EQ(p.graph.blocks.back(), (FakeGraph::Block{1007 + lead, pc::samplesBefore(landing), 300}));
  EXPECT_EQ(p.sound.restarts(), 0) << "a seek's start is not one of the sound's own";
}

}  // namespace
