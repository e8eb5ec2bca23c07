// Until the call's rules have one home below the gateways, the texts and
// the memory policy here are those of gateway/load.cpp, word for word.
#include "python/src/call_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/memory.h"

namespace {

constexpr int64_t size_limit = int64_t(1) << 31;  // every count stays below

// Ends every check here by throwing call_refusal, so code after a failed test never runs. Only
// plan_memory passes memory as true.
[[noreturn]] void refuse(const char* text, bool memory = false) {
  throw call_refusal{text, memory};
}

// Switches units at 1024 MiB: 512 MiB prints as "512.0 MiB", 1536 MiB as "1.5 GiB".
void format_memory_size(double bytes, char* text, size_t size) {
  const double mib = 1024.0 * 1024.0;
  if (bytes < 1024 * mib)
    std::snprintf(text, size, "%.1f MiB", bytes / mib);
  else
    std::snprintf(text, size, "%.1f GiB", bytes / (1024 * mib));
}

enum gram_request { auto_gram, tabulated_gram, rows_gram };

// An unset variable or any text other than the two exact words means the automatic choice.
gram_request requested_gram() {
  const char* text = std::getenv("KELVO_GRAM");
  if (text && std::strcmp(text, "tabulated") == 0) return tabulated_gram;
  if (text && std::strcmp(text, "rows") == 0) return rows_gram;
  return auto_gram;
}

// Takes KELVO_CACHE_MB when it is usable, with neither the cap nor the floor below applied to it.
// Otherwise the budget is 40% of what the rows form leaves free, at most the m*m doubles of a
// whole matrix and at least minimal_cache_bytes. With 10 GiB available, a footprint of 5 GiB and m
// = 10000, 2 GiB is cut to 800,000,000 bytes.
int64_t cache_budget(call_sizes sizes, int64_t available) {
  if (const char* text = std::getenv("KELVO_CACHE_MB")) {
    char* end = nullptr;
    const double megabytes = std::strtod(text, &end);
    // The whole text must be a number: an empty text or "512MB" is ignored. The upper bound also
    // keeps the byte count within int64_t.
    if (end != text && *end == '\0' && megabytes > 0 && megabytes < 1e9)
      return int64_t(megabytes * 1024 * 1024);
  }
  const double smallest = minimal_cache_bytes(sizes);
  sizes.rows_form = true;
  sizes.cache_bytes = 0;
  double budget = double(int64_t(1) << 30);
  // The difference is negative when the footprint alone exceeds the available memory; the final
  // max then lifts the budget to the smallest cache.
  if (available != no_memory_figure)
    budget = 0.4 * (double(available) - call_footprint_bytes(sizes));
  const double m = double(sizes.num_train);
  budget = std::min(budget, m * m * 8);
  return int64_t(std::max(budget, smallest));
}

}  // namespace

void check_parameters(double lambda, double mu, double theta) {
  if (!std::isfinite(lambda) || !(lambda > 0))
    refuse("Error: lambda must be a finite number above 0");
  if (!std::isfinite(mu) || !(mu > 0))
    refuse("Error: mu must be a finite number above 0");
  if (!std::isfinite(theta) || theta == 1)
    refuse("Error: theta must be a finite number other than 1");
}

void check_set_counts(int64_t instances, int64_t features, int64_t stored) {
  if (instances >= size_limit || features >= size_limit ||
      stored + instances >= size_limit)
    refuse("Error: problem too large: every count must stay below 2^31");
}

void check_products(int64_t train, int64_t test, int64_t classes,
                    int64_t features) {
  // Products below 2^53 are exact in double, so the limit is sharp: 50000 instances pass with
  // 42949 classes and are refused with 42950.
  const double products[] = {double(train) * double(classes),
                             double(test) * double(classes),
                             double(classes) * double(features)};
  for (double product : products)
    if (product >= double(size_limit))
      refuse(
          "Error: problem too large: every array must hold fewer than 2^31 "
          "elements");
}

call_refusal non_finite_training_values() {
  return call_refusal{"Error: training instance values must be finite", false};
}

void apply_default_gamma(kernel_options& options, int64_t features) {
  // With no features gamma stays 0, which avoids a division by zero; 4 features give 0.25.
  if (options.kernel_type == rbf_kernel && options.gamma == 0 && features > 0)
    options.gamma = 1.0 / double(features);
}

memory_plan plan_memory(call_sizes sizes) {
  const int64_t available = available_memory_bytes();
  const bool known = available != no_memory_figure;
  const bool linear = sizes.kernel_type == linear_kernel;
  const double tabulated = call_footprint_bytes(sizes);
  memory_plan plan;
  if (!linear) {
    const gram_request request = requested_gram();
    // An explicit request decides by itself. The automatic choice leaves the tabulated form only
    // when a memory figure exists and the tabulated footprint exceeds it.
    plan.rows_form =
        request == rows_gram ||
        (request == auto_gram && known && tabulated > double(available));
  }
  double needed = tabulated;
  if (plan.rows_form) {
    plan.cache_bytes = cache_budget(sizes, available);
    sizes.rows_form = true;
    sizes.cache_bytes = plan.cache_bytes;
    needed = call_footprint_bytes(sizes);
    // The automatic choice got here because the tabulated form does not fit. If the rows form
    // needs no less, the refusal below quotes the smaller, tabulated figure.
    if (requested_gram() == auto_gram && tabulated <= needed) {
      plan.rows_form = false;
      needed = tabulated;
    }
  }
  // Without a memory figure no call is refused.
  if (!known || needed <= double(available)) return plan;
  char needed_text[32], available_text[32], text[160];
  format_memory_size(needed, needed_text, sizeof needed_text);
  format_memory_size(double(available), available_text, sizeof available_text);
  std::snprintf(text, sizeof text,
                "Error: kelvo needs %s for this problem; %s of memory is "
                "available",
                needed_text, available_text);
  refuse(text, true);
}
