/*
 * Walks argv once, matching each argument against a fixed rule table by its whole text or by the
 * text before its first "=". Matched options write straight into the process-wide GPU or
 * checkpoint record, and all other arguments stay as positionals in their order. Each write goes
 * through the records' first-use builders, so the environment is read first and every option then
 * overrides it. A later option overrides an earlier one.
 */
#include "app/option_parser.h"

#include <stdexcept>
#include <string>
#include <string_view>

#include "app/checkpoint_options.h"
#include "app/gpu_throttle_config.h"
#include "app/number_parsers.h"
#include "app/shared_limits.h"

namespace tavik {

namespace {

enum class OptionKind {
  kValue,     // "--name value" or "--name=value"
  kFlag,      // "--name"; "--name=..." is refused
  kBareFlag,  // "--name"; "--name=..." is no option at all
  kRetired,   // refused in both forms
};

struct OptionRule {
  const char* name;
  OptionKind kind;
  // Converting rules check the value before the first touch of a record,
  // because that touch may read the environment and throw for it instead.
  void (*apply)(const std::string& value);
};

void force_ntt_blocks(const std::string& value) {
  const int blocks = parse_bounded_int(value, "--force-ntt-blocks", 1, kMaxNttBlocks);
  GpuThrottleConfig& config = gpu_throttle_config();
  config.ntt_blocks = blocks;
  config.ntt_blocks_forced = true;
}

void force_window_bits(const std::string& value) {
  const int bits = parse_bounded_int(value, "--force-window-bits", 1, kMaxWindowBits);
  GpuThrottleConfig& config = gpu_throttle_config();
  config.window_bits = bits;
  config.window_bits_forced = true;
}

// "--duty-percent 0" fails the range, while "--duty-percent 40" replaces whatever
// TAVIK_DUTY_PERCENT gave.
void set_duty_percent(const std::string& value) {
  const int percent = parse_bounded_int(value, "--duty-percent", 1, 100);
  gpu_throttle_config().duty_percent = percent;
}

// Flags take no value; the empty text passed in is ignored.
void verify_cpp_int(const std::string&) { gpu_throttle_config().cpp_int_verify = true; }

// This also switches the cache back on, so order matters: "--no-tuning-cache --tuning-cache-dir d"
// ends enabled and the reverse ends disabled. It also beats TAVIK_DISABLE_TUNING_CACHE.
void set_tuning_cache_dir(const std::string& value) {
  GpuThrottleConfig& config = gpu_throttle_config();
  config.cache_dir = value;
  if (value.empty()) throw std::runtime_error("--tuning-cache-dir must not be empty");
  config.cache_enabled = true;
}

void set_tuning_cache_max_age(const std::string& value) {
  const int hours = parse_bounded_int(value, "--tuning-cache-max-age-hours", 1, 8760);
  gpu_throttle_config().cache_max_age_hours = hours;
}

void disable_tuning_cache(const std::string&) { gpu_throttle_config().cache_enabled = false; }

void set_checkpoint_path(const std::string& value) {
  CheckpointOptions& options = checkpoint_options();
  options.path = value;
  if (value.empty()) throw std::runtime_error("--checkpoint must not be empty");
  options.any_given = true;
}

// Any 64-bit value passes, 0 included.
void set_checkpoint_every_bits(const std::string& value) {
  const std::uint64_t bits = parse_u64_option(value, "--checkpoint-every-bits");
  CheckpointOptions& options = checkpoint_options();
  options.every_bits = bits;
  options.any_given = true;
}

void resume_checkpoint(const std::string&) {
  CheckpointOptions& options = checkpoint_options();
  options.resume = true;
  options.any_given = true;
}

void refuse_retired_ntt_blocks(const std::string&) {
  throw std::runtime_error(
      "--ntt-blocks was renamed to --force-ntt-blocks; omit it to use automatic tuning");
}

// Names are matched exactly and in table order. A name absent here, such as "--check", is left
// positional for dispatch_command.
constexpr OptionRule kOptionRules[] = {
    {"--force-ntt-blocks", OptionKind::kValue, force_ntt_blocks},
    {"--ntt-blocks", OptionKind::kRetired, refuse_retired_ntt_blocks},
    {"--force-window-bits", OptionKind::kValue, force_window_bits},
    {"--duty-percent", OptionKind::kValue, set_duty_percent},
    {"--verify-cpp-int", OptionKind::kFlag, verify_cpp_int},
    {"--tuning-cache-dir", OptionKind::kValue, set_tuning_cache_dir},
    {"--tuning-cache-max-age-hours", OptionKind::kValue, set_tuning_cache_max_age},
    {"--no-tuning-cache", OptionKind::kBareFlag, disable_tuning_cache},
    {"--checkpoint", OptionKind::kValue, set_checkpoint_path},
    {"--checkpoint-every-bits", OptionKind::kValue, set_checkpoint_every_bits},
    {"--resume-checkpoint", OptionKind::kFlag, resume_checkpoint},
};

struct OptionMatch {
  const OptionRule* rule = nullptr;  // null: the argument is positional
  bool joined = false;               // the argument holds "=" and a value
  std::string_view value;            // the text after the first "="
};

// The rule named by the whole argument or by the text before its first "=".
OptionMatch match_option(std::string_view argument) {
  OptionMatch match;
  const std::size_t equals = argument.find('=');
  match.joined = equals != std::string_view::npos;
  const std::string_view name = match.joined ? argument.substr(0, equals) : argument;
  // Only the first "=" splits, so "--checkpoint=a=b" gives the path "a=b". "--force-ntt-blocks="
  // passes an empty value on, to be refused there.
  if (match.joined) match.value = argument.substr(equals + 1);
  for (const OptionRule& rule : kOptionRules) {
    if (name != rule.name) continue;
    // A bare flag with "=" gets no rule, so "--no-tuning-cache=1" becomes a positional and the
    // command then fails to match.
    if (!(match.joined && rule.kind == OptionKind::kBareFlag)) match.rule = &rule;
    break;
  }
  return match;
}

}  // namespace

// Options may sit anywhere, even among a command's arguments: "--check 2^5-1 --duty-percent 50 3"
// leaves argv[0], "--check", "2^5-1", "3".
std::vector<char*> consume_gpu_throttle_args(int argc, char** argv) {
  std::vector<char*> positional{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const OptionMatch match = match_option(argv[i]);
    const OptionRule* rule = match.rule;
    if (rule == nullptr) {
      positional.push_back(argv[i]);
    } else if (rule->kind == OptionKind::kRetired) {
      // A retired name throws in either form, before any value is looked at.
      rule->apply("");
    } else if (match.joined && rule->kind == OptionKind::kFlag) {
      throw std::runtime_error(std::string(rule->name) + " is a flag and does not take a value");
    } else if (match.joined) {
      rule->apply(std::string(match.value));
    } else if (rule->kind != OptionKind::kValue) {
      rule->apply("");
    } else if (i + 1 < argc) {
      // The next argument is the value whatever it holds, "--..." included.
      rule->apply(argv[++i]);
    } else {
      throw std::runtime_error(std::string(rule->name) + " requires a value");
    }
  }
  return positional;
}

}  // namespace tavik
