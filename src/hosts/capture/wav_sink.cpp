#include "hosts/capture/wav_sink.h"

#include <cstring>

#include "pc/clock.h"

namespace hosts {

const OutputKind wavOutput{"--wav", nullptr, false, {},
                           [](const std::string& path, const OutputSettings&) -> std::unique_ptr<CaptureOutput> {
                             return std::make_unique<WavSink>(path);
                           }};

namespace {

void putLittle(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

constexpr uint32_t unknownSize = 0xFFFFFFFFu;

}  // namespace

std::vector<uint8_t> wavHeader(uint64_t dataBytes, uint64_t riffMost) {
  // RIFF counts its size in 32 bits, the 36 bytes after it included.
  const bool rf64 = dataBytes != wavStreamed && dataBytes > riffMost - 36;
  std::vector<uint8_t> h(rf64 ? 80 : 44);
  uint8_t* at = h.data();
  const auto text = [&](const char* chars) {
    std::memcpy(at, chars, 4);
    at += 4;
  };
  const auto number = [&](uint64_t value, int bytes) {
    putLittle(at, value, bytes);
    at += bytes;
  };
  const bool known = dataBytes != wavStreamed && !rf64;
  text(rf64 ? "RF64" : "RIFF");
  number(known ? dataBytes + 36 : unknownSize, 4);
  text("WAVE");
  if (rf64) {
    // The true sizes in 64 bits; the 32-bit ones say to look here.
    text("ds64");
    number(28, 4);
    number(dataBytes + 72, 8);  // the RIFF size: the file less its first 8 bytes
    number(dataBytes, 8);
    number(dataBytes / 2, 8);  // sample frames
    number(0, 4);              // no table of other chunks' sizes
  }
  text("fmt ");
  number(16, 4);
  number(1, 2);  // PCM
  number(1, 2);  // mono
  number(static_cast<uint32_t>(pc::chipRate), 4);
  number(static_cast<uint32_t>(pc::chipRate) * 2, 4);
  number(2, 2);
  number(16, 2);
  text("data");
  number(known ? dataBytes : unknownSize, 4);
  return h;
}

WavSink::WavSink(std::unique_ptr<Output> out, uint64_t riffMost) : out_(std::move(out)), riffMost_(riffMost) {
  const std::vector<uint8_t> header = wavHeader(wavStreamed);
  out_->write(header.data(), header.size());
}

void WavSink::samples(const int16_t* data, size_t count) {
  bytes_.resize(count * 2);
  for (size_t i = 0; i < count; ++i) putLittle(&bytes_[2 * i], static_cast<uint16_t>(data[i]), 2);
  out_->write(bytes_.data(), bytes_.size());
  dataBytes_ += bytes_.size();
}

void WavSink::finish() {
  if (!out_->seekable()) {
    out_->flush();
    return;
  }
  const std::vector<uint8_t> header = wavHeader(dataBytes_, riffMost_);
  if (header.size() == wavHeaderBytes) {
    out_->writeAt(0, header.data(), header.size());
  } else if (out_->replaces()) {
    out_->replaceFront(wavHeaderBytes, header.data(), header.size());
  } else {
    // A device cannot take a longer header: "to the end of the stream" stays.
    out_->flush();
  }
}

}  // namespace hosts
