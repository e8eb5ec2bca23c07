// How much more memory this process may take before the system refuses it
// or kills the process: the least of the kernel's estimate of available
// memory, the headroom of the process's memory cgroup and the headroom of
// its address-space limit. On Windows: the least of the free physical
// memory, the room left under the system's commit limit and the headroom
// under the limits of the process's job object. Each figure that the
// platform does not give is left out; when none is given there is no
// figure at all.
//
// The parsers take the text of the files they read, so that the unit tests
// can hand them any content; available_memory_in reads a whole file tree
// under a root folder (the real one is "").
#ifndef KELVO_MACHINE_MEMORY_H
#define KELVO_MACHINE_MEMORY_H

#include <cstdint>
#include <string>

// "The platform gives no figure": the memory check is skipped.
constexpr int64_t no_memory_figure = -1;

// The number after key at the start of a line ("MemAvailable:   812 kB",
// "inactive_file 4096"), times 1024 when the line ends in "kB";
// no_memory_figure when no line holds it.
int64_t field_bytes(const std::string& text, const char* key);

// A cgroup limit file: bytes, or no_memory_figure for "max" and for the
// huge values that cgroup v1 writes when nothing is set.
int64_t cgroup_limit_bytes(const std::string& text);

// A cgroup usage file: bytes, or no_memory_figure when it holds no number.
int64_t cgroup_usage_bytes(const std::string& text);

// The cgroup path of the process from the text of /proc/self/cgroup: the
// "0::" line for cgroup v2, the line whose controllers include "memory"
// for cgroup v1. Empty when there is no such line.
std::string cgroup_v2_path(const std::string& self_cgroup);
std::string cgroup_v1_memory_path(const std::string& self_cgroup);

// limit - (usage - reclaimable), at least 0; no_memory_figure when there
// is no limit or no usage. reclaimable (inactive file pages) may be
// no_memory_figure.
int64_t cgroup_headroom(int64_t limit, int64_t usage, int64_t reclaimable);

// The smaller of two figures, either of which may be no_memory_figure.
int64_t smaller_figure(int64_t a, int64_t b);

// What a Windows job object sets and uses, in bytes; no_memory_figure
// where it sets no limit or the usage is unknown.
struct job_figures {
  int64_t process_limit = no_memory_figure;   // limit on each process
  int64_t process_commit = no_memory_figure;  // this process's commit
  int64_t job_limit = no_memory_figure;       // limit on the whole job
  int64_t job_commit = no_memory_figure;      // the job's commit
};

// The headroom under the job's limits: the smaller of limit - commit (at
// least 0) over the two limits that are set; no_memory_figure for none.
int64_t job_headroom_of(const job_figures& job);

// The figure for a file tree under root (root + "/proc/meminfo", ...,
// root + "/sys/fs/cgroup/..."), with address_space_limit the soft limit
// on the process's address space in bytes (no_memory_figure: none).
int64_t available_memory_in(const std::string& root,
                            int64_t address_space_limit);

// The figure for this process now, or the override when one is set.
int64_t available_memory_bytes();

// Tests only: available_memory_bytes returns bytes (which may be
// no_memory_figure) until the override is cleared.
void set_available_memory_override(int64_t bytes);
void clear_available_memory_override();

#endif
