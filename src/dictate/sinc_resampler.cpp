#include "dictate/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dictate {

// Row q holds the taps for an output that lies q / kPhases of an input
// sample past its floor sample; tap n multiplies input sample floor - 127 + n.
struct SincResampler::Kernel {
  std::vector<float> rows;  // (kPhases + 1) x kTaps

  const float* row(size_t q) const { return rows.data() + q * kTaps; }

  explicit Kernel(double cutoff) : rows((kPhases + 1) * kTaps) {
    // The prototype filter, sampled kPhases times per input sample over the
    // kTaps-sample support, centred on index total / 2.
    const size_t total = kTaps * kPhases;
    std::vector<double> proto(total + 1);
    double sum = 0;
    for (size_t m = 0; m <= total; ++m) {
      double d = (static_cast<double>(m) - static_cast<double>(total) / 2) / kPhases;  // in input samples
      double x = cutoff * d;
      double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
      double w = window(static_cast<double>(m) / total);
      proto[m] = cutoff * sinc * w * w;
      if (m < total) sum += proto[m];
    }
    // Unity gain at DC: each phase's taps then sum to about one.
    double scale = static_cast<double>(kPhases) / sum;
    for (size_t q = 0; q <= kPhases; ++q)
      for (size_t n = 0; n < kTaps; ++n) rows[q * kTaps + n] = static_cast<float>(proto[q + (kTaps - 1 - n) * kPhases] * scale);
  }

  // Blackman-Harris over [0, 1].
  static double window(double t) {
    const double a = 2 * std::numbers::pi * t;
    return 0.35875 - 0.48829 * std::cos(a) + 0.14128 * std::cos(2 * a) - 0.01168 * std::cos(3 * a);
  }
};

SincResampler::SincResampler(uint32_t in_rate, uint32_t out_rate)
    : in_rate_(in_rate),
      out_rate_(out_rate),
      step_(static_cast<double>(in_rate) / out_rate),
      history_(kTaps, 0.0f) {
  double ratio = static_cast<double>(out_rate) / in_rate;
  float cutoff = ratio >= 1 ? 0.95f : 0.95f * static_cast<float>(ratio);
  kernel_ = std::make_shared<const Kernel>(cutoff);
}

Result<SincResampler> SincResampler::create(uint32_t in_rate, uint32_t out_rate) {
  if (in_rate == 0 || out_rate == 0) return fail("sample rate must not be zero");
  return SincResampler(in_rate, out_rate);
}

Result<std::vector<float>> SincResampler::resample_whole(std::span<const float> input, uint32_t in_rate,
                                                         uint32_t out_rate) {
  auto r = create(in_rate, out_rate);
  if (!r) return fail(r.error());
  std::vector<float> out;
  double end = static_cast<double>(input.size()) - (kTaps / 2 + 1) - std::ceil(r->step_);
  if (end <= 0) return out;
  out.reserve(static_cast<size_t>(std::ceil(end / r->step_)));
  r->produce(input, end, out);
  return out;
}

void SincResampler::process(std::span<const float> block, std::vector<float>& out) {
  // An output needs the 128 samples after its floor sample.
  double end = static_cast<double>(consumed_ + block.size()) - kTaps / 2;
  produce(block, end, out);
}

float SincResampler::sample_at(const float* taps, double frac) const {
  double q = frac * kPhases;
  auto q0 = static_cast<size_t>(q);
  float a = static_cast<float>(q - static_cast<double>(q0));
  auto dot = [taps](const float* row) {
    float acc = 0;
    for (size_t n = 0; n < kTaps; ++n) acc += taps[n] * row[n];
    return acc;
  };
  float lo = dot(kernel_->row(q0));
  if (a == 0) return lo;
  return lo + (dot(kernel_->row(q0 + 1)) - lo) * a;
}

void SincResampler::produce(std::span<const float> block, double end, std::vector<float>& out) {
  const auto start = static_cast<int64_t>(consumed_);
  // Outputs whose taps reach back before this block read from here.
  seam_.assign(history_.begin(), history_.end());
  seam_.insert(seam_.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(std::min(block.size(), kTaps)));

  for (;;) {
    double p = static_cast<double>(produced_) * step_;
    if (!(p < end)) break;
    double floor_p = std::floor(p);
    auto first = static_cast<int64_t>(floor_p) - static_cast<int64_t>(kTaps / 2 - 1);
    const float* taps = first >= start ? block.data() + (first - start)
                                       : seam_.data() + (first - (start - static_cast<int64_t>(kTaps)));
    out.push_back(sample_at(taps, p - floor_p));
    ++produced_;
  }

  consumed_ += block.size();
  if (block.size() >= kTaps) {
    std::copy(block.end() - kTaps, block.end(), history_.begin());
  } else {
    std::rotate(history_.begin(), history_.begin() + static_cast<ptrdiff_t>(block.size()), history_.end());
    std::copy(block.begin(), block.end(), history_.end() - static_cast<ptrdiff_t>(block.size()));
  }
}

}  // namespace dictate
