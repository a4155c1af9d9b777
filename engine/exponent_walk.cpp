/*
 * Drives the sliding-window exponentiation from a resume position to the end of E, or to a
 * diagnostic stop, enqueueing squarings and table multiplications either as precomputed graph
 * launches or as direct multiply_and_reduce calls. ExponentWalk holds the position, the next bit
 * to read and the next progress and checkpoint thresholds. step consumes one zero run or one
 * window, and at_due_point synchronises the stream only when a threshold, the end of E or a stop
 * request is reached, then saves, throttles and prints. run_exponent_walk builds one walk and runs
 * it once.
 */
#include "engine/exponent_walk.h"

#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <vector>

#include "app/checkpoint_options.h"
#include "app/cuda_check.h"
#include "app/duty_cycle_throttle.h"
#include "app/number_parsers.h"
#include "app/stop_flag.h"
#include "app/tavik_interrupted.h"
#include "checkpoint/residue_checksum.h"
#include "engine/elapsed_seconds.h"

namespace tavik {

namespace {

using Clock = std::chrono::steady_clock;

// A threshold that processed bits never reach, so a disabled checkpoint or an overflowing next
// multiple never fires.
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kProgressStep = 100000;
// Above this size progress is reported every hundredth of E rather than every kProgressStep bits.
constexpr uint64_t kLongExponentBits = 10000000;

class ExponentWalk {
 public:
  ExponentWalk(EngineRun& run, const ExponentBits& exponent, const CheckGraphs& graphs,
               const WalkPosition& start, const SaveCheckpoint& save)
      : run_(run),
        exponent_(exponent),
        graphs_(graphs),
        save_(save),
        total_bits_(exponent.total_bits()),
        schedule_(read_progress_schedule(total_bits_)),
        position_(start),
        start_bits_(start.processed_bits) {}

  WalkOutcome run() {
    const CheckpointOptions& options = checkpoint_options();
    // Thresholds start at the next multiple strictly after the resume position, so a resumed walk
    // does not report or save again at the point it resumed from.
    next_progress_ = next_multiple_after(start_bits_, schedule_.progress_step);
    next_checkpoint_ = next_checkpoint_after(start_bits_, options.every_bits);
    // Bits are consumed from the top, so after P0 processed bits the next index is total_bits - P0
    // - 1; e.g. 100 bits with 40 done gives bit 59.
    next_bit_ = static_cast<int64_t>(total_bits_ - start_bits_) - 1;
    walk_start_ = segment_start_ = Clock::now();

    // A stop requested before any work still hands the unchanged start position to the save
    // callback with reason "interrupt" before throwing.
    if (g_check_stop_requested) {
      save_(position_.processed_bits, position_.multiplies, "interrupt");
      throw TavikInterrupted("interrupted before the first exponent operation");
    }
    while (next_bit_ >= 0) {
      step();
      if (at_due_point()) return outcome(true);
    }
    return outcome(false);
  }

 private:
  static uint64_t next_checkpoint_after(uint64_t p, uint64_t every_bits) {
    return every_bits == 0 ? kNever : next_multiple_after(p, every_bits);
  }

  WalkOutcome outcome(bool diagnostic_stop) const {
    return {position_, diagnostic_stop, walk_start_};
  }

  void step() {
    // A set bit opens a window: its length squarings, then one multiplication by the odd power
    // stored in slot (value - 1) / 2.
    if (exponent_.bit(next_bit_)) {
      const Window window = window_at(exponent_, next_bit_, run_.window_bits);
      if (graphs_.enabled) {
        launch(graphs_.window_execs, window.slot(), "missing precomputed window CUDA Graph",
               "check launch window CUDA Graph");
      } else {
        // Each slot holds ntt_length words per prime, so a window of value 5 uses slot 2, starting
        // at 2 * ntt_length in mul0 and mul1.
        const size_t offset = window.slot() * static_cast<size_t>(run_.plan.ntt_length);
        // One squaring per window bit, then the multiply: value 5 (binary 101, length 3) costs
        // three squarings and one multiplication.
        for (int i = 0; i < window.length; ++i) run_.multiply_and_reduce(nullptr, nullptr);
        run_.multiply_and_reduce(run_.buffers.mul0 + offset, run_.buffers.mul1 + offset);
      }
      position_.processed_bits += window.length;
      position_.multiplies += 1;
      // The bits between low and top were all consumed by the window, so the walk continues just
      // below it.
      next_bit_ = window.low - 1;
      return;
    }
    // Without graphs a 0 bit is one squaring; with graphs the whole zero run, capped at
    // max_square_run, goes out as one launch indexed by its length.
    int64_t squarings = 1;
    if (graphs_.enabled) {
      squarings = zero_run_length(exponent_, next_bit_, graphs_.max_square_run);
      launch(graphs_.square_run_execs, squarings, "missing precomputed square-run CUDA Graph",
             "check launch square-run CUDA Graph");
    } else {
      run_.multiply_and_reduce(nullptr, nullptr);
    }
    position_.processed_bits += squarings;
    // This can go below 0 when the run reaches bit 0, which ends the loop in run().
    next_bit_ -= squarings;
  }

  void launch(const std::vector<cudaGraphExec_t>& execs, int64_t index, const char* missing,
              const char* label) {
    // An index with no executable throws the `missing` message instead of launching.
    if (index < 0 || static_cast<size_t>(index) >= execs.size() || execs[index] == nullptr) {
      throw std::runtime_error(missing);
    }
    cuda_check(cudaGraphLaunch(execs[index], run_.stream), label);
  }

  // True when the walk ends here with a diagnostic stop.
  bool at_due_point() {
    const CheckpointOptions& options = checkpoint_options();
    const uint64_t processed = position_.processed_bits;
    const bool finished = next_bit_ < 0;
    // Periodic checkpoints need both a path and a nonzero interval.
    const bool checkpoint_due =
        !options.path.empty() && options.every_bits != 0 && processed >= next_checkpoint_;
    const bool progress_due = processed >= next_progress_;
    const bool stop = g_check_stop_requested != 0;
    // No due point means no host synchronisation, so the queued work keeps running ahead of the
    // host.
    if (!checkpoint_due && !progress_due && !finished && !stop) return false;

    // Waiting here means every enqueued operation for `processed` bits has finished before the
    // save callback, the progress line or the prefix checksum run.
    cuda_check(cudaStreamSynchronize(run_.stream), "check progress synchronize");
    // A failed launch that no later call reported.
    cuda_check(cudaGetLastError(), "check progress synchronize");
    // Reasons rank stop, then finished, then periodic; the end of E and a stop are saved even when
    // periodic checkpoints are off.
    if (checkpoint_due || finished || stop) {
      save_(processed, position_.multiplies,
            stop       ? "interrupt"
            : finished ? "complete"
                       : "periodic");
      // Recomputing from `processed` rather than adding every_bits skips any thresholds that a
      // long window or square run jumped over.
      next_checkpoint_ = next_checkpoint_after(processed, options.every_bits);
    }
    // A checkpoint alone does not throttle, print or restart the segment timer.
    if (!progress_due && !finished && !stop) return false;

    throttle_after_gpu_iteration(segment_start_);
    const Clock::time_point now = Clock::now();
    print_progress(elapsed_seconds(walk_start_, now));
    // The throw comes after the save callback and the progress line, so both see the last position
    // reached.
    if (stop) throw TavikInterrupted("interrupted after saving a safe checkpoint boundary");
    // progress_step equals diagnostic_stop_bits here, so the first progress point at or past it
    // ends the walk, possibly a few bits past it because a window is never split.
    if (schedule_.diagnostic_stop_bits != 0 && processed >= schedule_.diagnostic_stop_bits) {
      print_prefix_checksum();
      return true;
    }
    next_progress_ = next_multiple_after(processed, schedule_.progress_step);
    segment_start_ = Clock::now();
    return false;
  }

  void print_progress(double elapsed_s) const {
    const uint64_t processed = position_.processed_bits;
    // Scales elapsed time over the bits done since P0 to the bits left; e.g. P0 0, 1000 of 10000
    // bits in 30 s gives 270 s. Zero before any progress avoids a division by zero.
    const double eta_s = processed == start_bits_
                             ? 0.0
                             : static_cast<double>(total_bits_ - processed) * elapsed_s /
                                   static_cast<double>(processed - start_bits_);
    std::cout << "progress: " << std::fixed << std::setprecision(2)
              << 100.0 * (static_cast<double>(processed) / static_cast<double>(total_bits_))
              << "%, bits=" << processed << "/" << total_bits_
              << ", multiplies=" << position_.multiplies << ", elapsed_s=" << std::setprecision(1)
              << elapsed_s << ", eta_s=" << eta_s << "\n";
  }

  void print_prefix_checksum() const {
    // Reports any pending launch failure under this label before the read-back.
    cuda_check(cudaGetLastError(), "diagnostic prefix copy residue");
    const std::vector<int64_t> digits = run_.read_folded_digits("diagnostic prefix copy residue");
    const auto [checksum0, checksum1] =
        residue_checksum(digits.data(), digits.size(), run_.plan.radix);
    std::cout << "gpu-prefix-checksum: bits=" << position_.processed_bits
              << ", checksum=" << checksum0 << ":" << checksum1 << "\n";
  }

  EngineRun& run_;
  const ExponentBits& exponent_;
  const CheckGraphs& graphs_;
  const SaveCheckpoint& save_;
  const uint64_t total_bits_;
  const ProgressSchedule schedule_;
  WalkPosition position_;
  const uint64_t start_bits_;  // P0
  int64_t next_bit_ = -1;      // the next bit to process; negative once E is exhausted
  uint64_t next_progress_ = kNever;
  uint64_t next_checkpoint_ = kNever;
  Clock::time_point walk_start_;
  Clock::time_point segment_start_;
};

}  // namespace

uint64_t next_multiple_after(uint64_t p, uint64_t step) {
  // The result is the smallest multiple strictly above p: step 100000, p 250000 gives 300000, p
  // 300000 gives 400000. The guard returns kNever exactly when (p / step + 1) * step would exceed
  // UINT64_MAX.
  if (p / step >= kNever / step) return kNever;
  return (p / step + 1) * step;
}

ProgressSchedule read_progress_schedule(uint64_t total_bits) {
  ProgressSchedule schedule;
  if (const char* text = std::getenv("TAVIK_DIAGNOSTIC_STOP_BITS")) {
    const uint64_t bits = parse_u64(text);
    // Zero is rejected because it would also become a zero progress step, which
    // next_multiple_after divides by.
    if (bits == 0 || bits > total_bits) {
      throw std::runtime_error("TAVIK_DIAGNOSTIC_STOP_BITS is out of range");
    }
    schedule.progress_step = schedule.diagnostic_stop_bits = bits;
  } else {
    // e.g. a 25000001-bit E reports every 250001 bits, the rounded-up hundredth, giving about 100
    // progress lines.
    schedule.progress_step =
        total_bits > kLongExponentBits ? (total_bits + 99) / 100 : kProgressStep;
  }
  return schedule;
}

WalkOutcome run_exponent_walk(EngineRun& run, const ExponentBits& exponent,
                              const CheckGraphs& graphs, const WalkPosition& start,
                              const SaveCheckpoint& save_check_checkpoint) {
  // The walk keeps references to run, exponent, graphs and the callback, so all of them must
  // outlive this call.
  return ExponentWalk(run, exponent, graphs, start, save_check_checkpoint).run();
}

}  // namespace tavik
