/*
 * Loads, validates and saves checkpoints of a Fermat check's exponentiation. A resumed record must
 * match the check's arguments, the representation and the exponent length. It must also hold a
 * residue below N, and must stop exactly at a sliding-window boundary with a consistent multiply
 * count. Without resume, the start residue is one. CheckpointSaver writes the canonical residue
 * with its progress, and skips a save at the position it last saved. Locking and probing happen
 * only when a checkpoint path is set.
 */
#include "engine/check_checkpoint.h"

#include <iostream>
#include <limits>
#include <stdexcept>

#include "app/checkpoint_options.h"
#include "app/cuda_check.h"
#include "checkpoint/checkpoint_file.h"
#include "engine/host_residue.h"

namespace tavik {

namespace {

void require(bool condition, const char* message) {
  if (!condition) throw std::runtime_error(message);
}

// The stored digits, read as a number, are below N.
bool below_modulus(const std::vector<uint32_t>& digits, const std::vector<int64_t>& modulus) {
  // Compares from the most significant digit down, and the first difference decides. Example:
  // digits {5,2} against modulus {3,2} tie at the top, then 5 > 3, so the result is false.
  // Equality also gives false.
  for (size_t i = digits.size(); i-- > 0;) {
    const auto m = static_cast<uint64_t>(modulus[i]);
    if (digits[i] != m) return digits[i] < m;
  }
  return false;
}

bool reads_one(const std::vector<uint32_t>& digits) {
  for (size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] != (i == 0 ? 1u : 0u)) return false;
  }
  // An empty vector never reads as one.
  return !digits.empty();
}

// Replays the walk's steps from the top of E up to `processed_bits`.
void check_progress(const TavikCheckpoint& record, const ExponentBits& exponent) {
  if (record.processed_bits == 0) {
    require(record.multiplies == 0 && reads_one(record.digits),
            "zero-progress checkpoint residue is not one");
    return;
  }
  uint64_t consumed = 0;
  uint64_t counted = 0;
  // Walks the exponent from its top bit down, the same way the exponentiation does.
  int64_t i = static_cast<int64_t>(exponent.total_bits()) - 1;
  while (true) {
    // A zero bit consumes one position and adds no multiply.
    if (!exponent.bit(i)) {
      consumed += 1;
      i -= 1;
    } else {
      const Window window = window_at(exponent, i, static_cast<int>(record.window_bits));
      // A window must fit completely in the remaining progress. Example: processed 5, consumed 3,
      // window length 3 leaves 2 < 3, so the checkpoint fell mid-window.
      require(record.processed_bits - consumed >= static_cast<uint64_t>(window.length),
              "checkpoint ends inside a sliding-window operation");
      consumed += window.length;
      counted += 1;
      // The walk continues just below the window's lowest bit.
      i = window.low - 1;
    }
    // Windows must fit, so consumed reaches processed_bits exactly and never passes it.
    if (consumed >= record.processed_bits) break;
    // Running out of bits before reaching processed_bits means the progress is longer than the
    // exponent.
    require(i >= 0, "checkpoint progress extends past the exponent");
  }
  // Each window counts one multiply; zero bits count none.
  require(record.multiplies == counted,
          "checkpoint multiply count is inconsistent with its progress");
}

}  // namespace

void validate_resumed_checkpoint(const TavikCheckpoint& record, const CheckArguments& arguments,
                                 const RepresentationPlan& plan, const ExponentBits& exponent) {
  require(record.k == arguments.k && record.b == arguments.b && record.n == arguments.n &&
              record.c == arguments.c && record.witness == arguments.witness,
          "checkpoint expression/witness does not match --check");
  require(record.g == static_cast<uint32_t>(plan.g) &&
              record.ntt_log2 == static_cast<uint32_t>(plan.ntt_log2) &&
              record.radix == plan.radix && record.fold_divisor == plan.fold_divisor &&
              record.digits.size() == static_cast<size_t>(plan.active_limbs),
          "checkpoint representation does not match this TAVIK build");
  require(record.total_bits == exponent.total_bits(),
          "checkpoint exponent bit count does not match --check");
  // Runs after the representation check, so the digit count here is active_limbs.
  require(below_modulus(record.digits, plan.modulus_digits),
          "checkpoint residue is not canonical modulo N");
  check_progress(record, exponent);
}

std::unique_ptr<CheckpointPathLock> lock_check_checkpoint_path() {
  const std::string& path = checkpoint_options().path;
  if (path.empty()) return nullptr;
  return std::make_unique<CheckpointPathLock>(path);
}

ResumeOutcome resume_check_checkpoint(const CheckArguments& arguments,
                                      const RepresentationPlan& plan,
                                      const ExponentBits& exponent) {
  ResumeOutcome outcome;
  const CheckpointOptions& options = checkpoint_options();
  if (!options.resume) {
    // A fresh run starts from the residue one: active_limbs digits, with digit 0 set to 1.
    outcome.start_digits.assign(plan.active_limbs, 0);
    outcome.start_digits[0] = 1;
    return outcome;
  }
  const TavikCheckpoint record = read_tavik_checkpoint(options.path);
  validate_resumed_checkpoint(record, arguments, plan, exponent);
  outcome.resumed = true;
  outcome.start = {record.processed_bits, record.multiplies};
  outcome.checkpoint_window_bits = static_cast<int>(record.window_bits);
  // The stored digits are widened to int64 for the start residue.
  outcome.start_digits.assign(record.digits.begin(), record.digits.end());
  return outcome;
}

void probe_check_checkpoint_path() {
  const std::string& path = checkpoint_options().path;
  if (!path.empty()) probe_checkpoint_path(path);
}

CheckpointSaver::CheckpointSaver(EngineRun& run, const CheckArguments& arguments,
                                 uint64_t total_bits, const ResumeOutcome& resume)
    : run_(run),
      arguments_(arguments),
      total_bits_(total_bits),
      path_(checkpoint_options().path),
      resumed_(resume.resumed),
      start_(resume.start),
      // No position equals the largest value, so a fresh run saves its first one.
      last_saved_(resume.resumed ? resume.start.processed_bits
                                 : std::numeric_limits<uint64_t>::max()) {}

void CheckpointSaver::print_start_line() const {
  if (resumed_) {
    std::cout << "checkpoint: resumed path=" << path_
              << ", processed_bits=" << start_.processed_bits << "/" << total_bits_
              << ", multiplies=" << start_.multiplies << "\n";
  } else if (!path_.empty()) {
    std::cout << "checkpoint: fresh path=" << path_
              << ", every_bits=" << checkpoint_options().every_bits << "\n";
  }
}

void CheckpointSaver::save(uint64_t processed_bits, uint64_t multiplies, const char* reason) {
  // With no path, checkpointing is off. A save at the last saved position is skipped, including
  // the resume position itself.
  if (path_.empty() || processed_bits == last_saved_) return;
  const RepresentationPlan& plan = run_.plan;
  std::vector<int64_t> residue = run_.read_folded_digits("check copy canonical residue");
  // Canonical digits are what below_modulus requires when the checkpoint is resumed.
  canonicalize_host_residue(residue, plan.modulus_digits, plan.radix);

  TavikCheckpoint record;
  record.k = arguments_.k;
  record.b = arguments_.b;
  record.n = arguments_.n;
  record.witness = arguments_.witness;
  record.c = arguments_.c;
  record.g = static_cast<uint32_t>(plan.g);
  record.ntt_log2 = static_cast<uint32_t>(plan.ntt_log2);
  // Stores the window width used, which resume hands back as checkpoint_window_bits.
  record.window_bits = static_cast<uint32_t>(run_.window_bits);
  record.radix = plan.radix;
  record.fold_divisor = plan.fold_divisor;
  record.total_bits = total_bits_;
  record.processed_bits = processed_bits;
  record.multiplies = multiplies;
  // Every canonical digit is below the radix, so none is cut.
  record.digits.assign(residue.begin(), residue.end() - 1);
  write_tavik_checkpoint(path_, record);

  // Updated only after the write returns, so a write that throws leaves the position unsaved and
  // it is tried again.
  last_saved_ = processed_bits;
  std::cout << "checkpoint: saved path=" << path_ << ", processed_bits=" << processed_bits << "/"
            << total_bits_ << ", multiplies=" << multiplies << ", reason=" << reason << "\n";
}

}  // namespace tavik
