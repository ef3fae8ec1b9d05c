// The shot pipeline (long-side cap, pixelation, JPEG) per frame, next to the bare JPEG encode of
// the same frame, which is the floor the pipeline is measured against.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "agent/shot_capture.h"
#include "agent/shot_jpeg.h"

namespace {

using support::RgbaImage;

// Something like a desktop: a gradient, a few windows, lines of text-like detail.
RgbaImage desktop_frame(std::uint32_t w, std::uint32_t h) {
  RgbaImage img(w, h);
  std::uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img.row(y) + static_cast<std::size_t>(x) * 4;
      p[0] = static_cast<std::uint8_t>(40 + x * 60 / w);
      p[1] = static_cast<std::uint8_t>(70 + y * 80 / h);
      p[2] = 140;
      p[3] = 255;
    }
  for (int win = 0; win < 6; ++win) {
    const std::uint32_t x0 = next() % (w / 2), y0 = next() % (h / 2);
    const std::uint32_t x1 = std::min(w, x0 + w / 3 + next() % (w / 3)),
                        y1 = std::min(h, y0 + h / 3 + next() % (h / 3));
    for (std::uint32_t y = y0; y < y1; ++y) {
      const bool text_row = (y - y0) % 18 < 11 && y > y0 + 30;
      for (std::uint32_t x = x0; x < x1; ++x) {
        std::uint8_t* p = img.row(y) + static_cast<std::size_t>(x) * 4;
        const bool ink = text_row && x > x0 + 12 && (next() >> 28) < 5;
        const std::uint8_t v = ink ? 30 : (y < y0 + 24 ? 210 : 245);
        p[0] = p[1] = p[2] = v;
      }
    }
  }
  return img;
}

const RgbaImage& frame(std::int64_t w, std::int64_t h) {
  static const RgbaImage hd = desktop_frame(1920, 1080);
  static const RgbaImage uhd = desktop_frame(3840, 2160);
  return w == 1920 && h == 1080 ? hd : uhd;
}

void set_pixels(benchmark::State& state, const RgbaImage& img) {
  state.counters["Mpx"] = static_cast<double>(img.width) * img.height / 1e6;
}

// libturbojpeg alone on the full frame, with the pipeline's settings; the byte count.
std::size_t bare_encode(tjhandle tj, const RgbaImage& img) {
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, img.pixels.data(), static_cast<int>(img.width), 0, static_cast<int>(img.height), TJPF_RGBX, &out,
              &size, TJSAMP_420, agent::JPEG_QUALITY, 0);
  tjFree(out);
  return size;
}

void BM_BareEncode(benchmark::State& state) {
  const RgbaImage& img = frame(state.range(0), state.range(1));
  tjhandle tj = tjInitCompress();
  std::size_t bytes = 0;
  for (auto _ : state) bytes = bare_encode(tj, img);
  tjDestroy(tj);
  set_pixels(state, img);
  state.counters["jpeg_kB"] = static_cast<double>(bytes) / 1e3;
}

// The pipeline of one captured frame: cap, empty-frame test, pixelation, JPEG. Each iteration
// also runs the bare encode of the same frame outside the timed part, so the two are measured
// side by side under the same machine load: floor_ms and pipeline_ms are the least times seen,
// ratio is pipeline_ms / floor_ms.
void pipeline(benchmark::State& state, const char* blur, bool native) {
  using Clock = std::chrono::steady_clock;
  const RgbaImage& img = frame(state.range(0), state.range(1));
  agent::CapturePolicy policy;
  policy.blur_level = blur;
  policy.resolution_native = native;
  tjhandle tj = tjInitCompress();
  std::size_t bytes = 0;
  double floor_ms = 1e300, pipeline_ms = 1e300;
  for (auto _ : state) {
    state.PauseTiming();
    const auto b0 = Clock::now();
    benchmark::DoNotOptimize(bare_encode(tj, img));
    floor_ms = std::min(floor_ms, std::chrono::duration<double, std::milli>(Clock::now() - b0).count());
    state.ResumeTiming();
    const auto p0 = Clock::now();
    auto shot = agent::process_frame(img, policy);
    pipeline_ms = std::min(pipeline_ms, std::chrono::duration<double, std::milli>(Clock::now() - p0).count());
    if (!shot) {
      state.SkipWithError("frame was not processed");
      break;
    }
    bytes = shot->jpeg.size();
    benchmark::DoNotOptimize(shot->jpeg.data());
  }
  tjDestroy(tj);
  set_pixels(state, img);
  state.counters["jpeg_kB"] = static_cast<double>(bytes) / 1e3;
  state.counters["floor_ms"] = floor_ms;
  state.counters["pipeline_ms"] = pipeline_ms;
  state.counters["ratio"] = pipeline_ms / floor_ms;
}

void BM_Pipeline_Strong(benchmark::State& state) { pipeline(state, "strong", false); }
void BM_Pipeline_Light(benchmark::State& state) { pipeline(state, "light", false); }
void BM_Pipeline_NativeNone(benchmark::State& state) { pipeline(state, "none", true); }

// The machine is shared: with --benchmark_repetitions the least time is the figure to read.
double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

#define FRAMES ->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->ComputeStatistics("min", least)
BENCHMARK(BM_BareEncode) FRAMES;
BENCHMARK(BM_Pipeline_Strong) FRAMES;
BENCHMARK(BM_Pipeline_Light) FRAMES;
BENCHMARK(BM_Pipeline_NativeNone) FRAMES;

}  // namespace

BENCHMARK_MAIN();
