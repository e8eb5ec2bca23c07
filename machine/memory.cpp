#include "machine/memory.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#if defined(__linux__)
#include <sys/resource.h>
#elif defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>
#endif

namespace {

bool has_override = false;
int64_t override_bytes = no_memory_figure;

// At or above this a cgroup limit means "none": cgroup v1 writes the
// largest page-aligned 63-bit value when nothing is set.
constexpr int64_t unlimited_threshold = int64_t(1) << 62;

// The whole file, or false when it cannot be read.
bool read_text(const std::string& path, std::string& text) {
  std::ifstream file(path);
  if (!file) return false;
  std::ostringstream content;
  content << file.rdbuf();
  text = content.str();
  return true;
}

// The file's text, or "" when it cannot be read (every parser then finds
// no figure).
std::string text_of(const std::string& path) {
  std::string text;
  return read_text(path, text) ? text : std::string();
}

// A decimal count starting at text (after blanks); false when none.
bool parse_count(const char* text, int64_t& value, const char** end) {
  while (*text == ' ' || *text == '\t') ++text;
  if (*text < '0' || *text > '9') return false;
  char* after = nullptr;
  const unsigned long long count = std::strtoull(text, &after, 10);
  if (count > uint64_t(INT64_MAX)) return false;
  value = int64_t(count);
  *end = after;
  return true;
}

int64_t limit_or_none(int64_t limit) {
  return limit >= unlimited_threshold ? no_memory_figure : limit;
}

// The parent of a cgroup path ("/a/b" -> "/a", "/a" -> "/").
std::string parent_path(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string join(const std::string& mount, const std::string& path,
                 const char* file) {
  return mount + (path == "/" ? "" : path) + "/" + file;
}

// cgroup v2: every level from the process's cgroup up to the mount root
// that has a limit bounds the process; the tightest one counts.
int64_t cgroup_v2_headroom_in(const std::string& mount, std::string path) {
  int64_t smallest = no_memory_figure;
  for (;;) {
    std::string limit_text;
    if (read_text(join(mount, path, "memory.max"), limit_text)) {
      const int64_t headroom = cgroup_headroom(
          cgroup_limit_bytes(limit_text),
          cgroup_usage_bytes(text_of(join(mount, path, "memory.current"))),
          field_bytes(text_of(join(mount, path, "memory.stat")),
                      "inactive_file"));
      smallest = smaller_figure(smallest, headroom);
    }
    if (path == "/") return smallest;
    path = parent_path(path);
  }
}

// cgroup v1: the deepest level that exists states the limit of its whole
// ancestry in memory.stat.
int64_t cgroup_v1_headroom_in(const std::string& mount, std::string path) {
  for (;;) {
    std::string usage_text;
    if (read_text(join(mount, path, "memory.usage_in_bytes"), usage_text)) {
      const std::string stat = text_of(join(mount, path, "memory.stat"));
      const int64_t limit = smaller_figure(
          cgroup_limit_bytes(
              text_of(join(mount, path, "memory.limit_in_bytes"))),
          limit_or_none(field_bytes(stat, "hierarchical_memory_limit")));
      return cgroup_headroom(limit, cgroup_usage_bytes(usage_text),
                             field_bytes(stat, "total_inactive_file"));
    }
    if (path == "/") return no_memory_figure;
    path = parent_path(path);
  }
}

#if defined(__linux__)
// The process's address-space limit in bytes, no_memory_figure for none.
int64_t address_space_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < rlim_t(unlimited_threshold))
    return int64_t(limit.rlim_cur);
  return no_memory_figure;
}
#endif

#if defined(_WIN32)
// Windows 10's figure of a job's committed memory, which older headers
// lack (information class 28).
struct job_memory_usage {
  ULONG64 job_memory;   // bytes committed by the job's processes now
  ULONG64 peak_memory;  // the most they ever committed at once
};
constexpr int job_memory_usage_class = 28;

int64_t figure_of(ULONG64 bytes) {
  return bytes > ULONG64(INT64_MAX) ? no_memory_figure : int64_t(bytes);
}

// The bytes this process has committed, no_memory_figure when unknown.
int64_t process_commit() {
  PROCESS_MEMORY_COUNTERS counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
    return no_memory_figure;
  return figure_of(counters.PagefileUsage);
}

// The bytes the job of this process has committed; without Windows 10's
// figure, this process's own (the job's only process, as a rule).
int64_t job_commit() {
  job_memory_usage usage;
  if (QueryInformationJobObject(
          nullptr, JOBOBJECTINFOCLASS(job_memory_usage_class), &usage,
          sizeof usage, nullptr))
    return figure_of(usage.job_memory);
  return process_commit();
}

// The headroom under the limits of the job object the process runs in, if
// any: its limit on each process and its limit on the whole job.
int64_t job_headroom() {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation,
                                 &limits, sizeof limits, nullptr))
    return no_memory_figure;
  const DWORD flags = limits.BasicLimitInformation.LimitFlags;
  job_figures job;
  if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) {
    job.process_limit = figure_of(limits.ProcessMemoryLimit);
    job.process_commit = process_commit();
  }
  if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY) {
    job.job_limit = figure_of(limits.JobMemoryLimit);
    job.job_commit = job_commit();
  }
  return job_headroom_of(job);
}

// The physical memory free or reclaimable now and what the system's commit
// limit still allows, the smaller of the two, then the job's headroom.
int64_t windows_available_memory() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  int64_t available = no_memory_figure;
  if (GlobalMemoryStatusEx(&status))
    available = smaller_figure(figure_of(status.ullAvailPhys),
                               figure_of(status.ullAvailPageFile));
  return smaller_figure(available, job_headroom());
}
#endif

}  // namespace

int64_t field_bytes(const std::string& text, const char* key) {
  const size_t key_length = std::strlen(key);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.compare(0, key_length, key) != 0) continue;
    const char* rest = line.c_str() + key_length;
    if (*rest == ':') ++rest;
    else if (*rest != ' ' && *rest != '\t') continue;  // a longer key
    int64_t value = 0;
    const char* after = nullptr;
    if (!parse_count(rest, value, &after)) return no_memory_figure;
    while (*after == ' ') ++after;
    if (std::strncmp(after, "kB", 2) == 0) {
      if (value > INT64_MAX / 1024) return no_memory_figure;
      value = value * 1024;
    }
    return value;
  }
  return no_memory_figure;
}

int64_t cgroup_limit_bytes(const std::string& text) {
  return limit_or_none(cgroup_usage_bytes(text));
}

int64_t cgroup_usage_bytes(const std::string& text) {
  int64_t value = 0;
  const char* after = nullptr;
  return parse_count(text.c_str(), value, &after) ? value : no_memory_figure;
}

namespace {

// Line by line: hierarchy number, controller list and path, split at the
// first two colons; the path of the first line for which wanted holds.
std::string cgroup_path_where(const std::string& self_cgroup,
                              bool (*wanted)(const std::string&,
                                             const std::string&)) {
  std::istringstream lines(self_cgroup);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t first = line.find(':');
    const size_t second =
        first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string id = line.substr(0, first);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    if (wanted(id, controllers)) return line.substr(second + 1);
  }
  return std::string();
}

bool is_unified(const std::string& id, const std::string& controllers) {
  return id == "0" && controllers.empty();
}

bool has_memory_controller(const std::string&, const std::string& controllers) {
  std::istringstream names(controllers);
  std::string name;
  while (std::getline(names, name, ','))
    if (name == "memory") return true;
  return false;
}

}  // namespace

std::string cgroup_v2_path(const std::string& self_cgroup) {
  return cgroup_path_where(self_cgroup, is_unified);
}

std::string cgroup_v1_memory_path(const std::string& self_cgroup) {
  return cgroup_path_where(self_cgroup, has_memory_controller);
}

int64_t cgroup_headroom(int64_t limit, int64_t usage, int64_t reclaimable) {
  if (limit == no_memory_figure || usage == no_memory_figure)
    return no_memory_figure;
  int64_t in_use = usage;
  if (reclaimable != no_memory_figure && reclaimable <= in_use)
    in_use = in_use - reclaimable;
  return limit > in_use ? limit - in_use : 0;
}

int64_t smaller_figure(int64_t a, int64_t b) {
  if (a == no_memory_figure) return b;
  if (b == no_memory_figure) return a;
  return a < b ? a : b;
}

int64_t job_headroom_of(const job_figures& job) {
  return smaller_figure(
      cgroup_headroom(job.process_limit, job.process_commit, no_memory_figure),
      cgroup_headroom(job.job_limit, job.job_commit, no_memory_figure));
}

int64_t available_memory_in(const std::string& root,
                            int64_t address_space_limit) {
  int64_t available =
      field_bytes(text_of(root + "/proc/meminfo"), "MemAvailable");
  const std::string self_cgroup = text_of(root + "/proc/self/cgroup");
  const std::string v2_path = cgroup_v2_path(self_cgroup);
  if (!v2_path.empty())
    available = smaller_figure(
        available, cgroup_v2_headroom_in(root + "/sys/fs/cgroup", v2_path));
  const std::string v1_path = cgroup_v1_memory_path(self_cgroup);
  if (!v1_path.empty())
    available = smaller_figure(
        available,
        cgroup_v1_headroom_in(root + "/sys/fs/cgroup/memory", v1_path));
  if (address_space_limit != no_memory_figure) {
    const int64_t in_use =
        field_bytes(text_of(root + "/proc/self/status"), "VmSize");
    if (in_use != no_memory_figure)
      available = smaller_figure(
          available,
          address_space_limit > in_use ? address_space_limit - in_use : 0);
  }
  return available;
}

int64_t available_memory_bytes() {
  if (has_override) return override_bytes;
#if defined(__linux__)
  return available_memory_in("", address_space_limit());
#elif defined(_WIN32)
  return windows_available_memory();
#else
  return no_memory_figure;
#endif
}

void set_available_memory_override(int64_t bytes) {
  has_override = true;
  override_bytes = bytes;
}

void clear_available_memory_override() {
  has_override = false;
  override_bytes = no_memory_figure;
}
