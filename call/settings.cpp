/*
 * Turns environment text and platform queries into one settings record. A missing or unrecognised
 * value is not an error: the request falls back to auto_gram and the cache size to -1.
 */
#include "call/settings.h"

#include <cstdlib>
#include <cstring>

#include "machine/memory.h"
#include "parallel/parallel.h"

namespace {

gram_request read_gram_request() {
  const char* text = std::getenv("KELVO_GRAM");
  if (text && std::strcmp(text, "tabulated") == 0) return tabulated_gram;
  if (text && std::strcmp(text, "rows") == 0) return rows_gram;
  if (text && std::strcmp(text, "once") == 0) return once_gram;
  if (text && std::strcmp(text, "gathered") == 0) return gathered_gram;
  return auto_gram;
}

int64_t read_cache_bytes() {
  const char* text = std::getenv("KELVO_CACHE_MB");
  if (!text) return -1;
  char* end = nullptr;
  const double megabytes = std::strtod(text, &end);
  // NaN fails both comparisons, and trailing text as in "512MB" fails the end check. The upper
  // bound keeps the product near 1.05e15, well inside int64_t; "0.5" gives 524288, and a tiny
  // positive number truncates to 0, not -1.
  if (end != text && *end == '\0' && megabytes > 0 && megabytes < 1e9)
    return int64_t(megabytes * 1024 * 1024);
  return -1;
}

}  // namespace

call_settings read_call_settings() {
  call_settings settings;
  settings.threads = thread_count();
  settings.gram = read_gram_request();
  settings.cache_bytes = read_cache_bytes();
  settings.available = available_memory_bytes();
  return settings;
}
