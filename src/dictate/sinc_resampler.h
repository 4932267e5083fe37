#pragma once
// Band-limited windowed-sinc resampling at a fixed ratio, mono:
// 256 taps, 256 table phases per input sample with linear interpolation
// between them, a squared Blackman-Harris window and the cut-off at 0.95 of
// the lower of the two Nyquist frequencies.
//
// Output sample j sits at input position j * in_rate / out_rate; the input
// before the first sample counts as silence, so the output starts with the
// recording.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/result.h"

namespace dictate {

class SincResampler {
 public:
  static constexpr size_t kTaps = 256;
  static constexpr size_t kPhases = 256;

  // Fails for a zero rate.
  static Result<SincResampler> create(uint32_t in_rate, uint32_t out_rate);

  // A whole recording in one pass, without flushing the filter: the output
  // stops about 129 + ceil(in_rate / out_rate) input samples before the end
  // of the input (nothing at all for an input that short).
  static Result<std::vector<float>> resample_whole(std::span<const float> input, uint32_t in_rate,
                                                   uint32_t out_rate);

  // Streaming: feeds one more block and appends every output sample the
  // input so far determines (each needs 128 samples beyond its position), so
  // consecutive blocks join without a seam.
  void process(std::span<const float> block, std::vector<float>& out);

  uint32_t in_rate() const { return in_rate_; }
  uint32_t out_rate() const { return out_rate_; }

 private:
  struct Kernel;
  SincResampler(uint32_t in_rate, uint32_t out_rate);

  // Output samples at positions below `end` (absolute input index) for which
  // the taps are available; `block` starts at absolute index consumed_.
  void produce(std::span<const float> block, double end, std::vector<float>& out);
  float sample_at(const float* taps, double frac) const;

  uint32_t in_rate_;
  uint32_t out_rate_;
  double step_;                     // input samples per output sample
  std::shared_ptr<const Kernel> kernel_;
  std::vector<float> history_;      // the last kTaps input samples, zeros at first
  uint64_t consumed_ = 0;           // input samples fed so far
  uint64_t produced_ = 0;           // output samples so far
  std::vector<float> seam_;         // scratch: history followed by the block's head
};

}  // namespace dictate
