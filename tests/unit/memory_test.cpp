// The memory probe: its parsers on file texts, and whole file trees (a
// fake /proc and /sys/fs/cgroup under a temporary folder) for cgroup v2,
// cgroup v1, the address-space limit and a platform that says nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "machine/memory.h"
#include "tests/unit/posix_shims.h"

namespace {

// Three layers of checks share one convention: none means that no figure is known, while 0 means
// that nothing is left. The parser tests hand literal file texts and plain numbers to the helper
// functions. The tree test writes each row's files under a temporary folder and gives that folder
// to available_memory_in as its root, along with an address-space limit. The last test asks the
// real machine, then replaces its answer by an override, which must be cleared again because it
// outlasts the call that set it.
const int64_t none = no_memory_figure;

TEST(MemoryParsers, FieldsOfMeminfoStatusAndStat) {
  const std::string meminfo =
      "MemTotal:       24576000 kB\nMemFree:  100 kB\n"
      "MemAvailable:   812 kB\nBuffers: 1 kB\n";
  EXPECT_EQ(field_bytes(meminfo, "MemAvailable"), 812 * 1024);
  EXPECT_EQ(field_bytes(meminfo, "MemAvail"), none) << "a longer key";
  EXPECT_EQ(field_bytes(meminfo, "SwapFree"), none);
  // The product is 2213892096, past the largest 32-bit int, so it is formed in int64_t.
  EXPECT_EQ(field_bytes("VmPeak:\t 9 kB\nVmSize:\t 2162004 kB\n", "VmSize"),
            int64_t(2162004) * 1024);
  // Lines of this form have no colon and no unit, so the number is taken as bytes. The longer key
  // stands first on purpose: a plain substring search for inactive_file would stop inside it and
  // return 7.
  const std::string stat =
      "total_inactive_file 7\ninactive_file 4096\nactive_file 3\n";
  EXPECT_EQ(field_bytes(stat, "inactive_file"), 4096);
  EXPECT_EQ(field_bytes(stat, "total_inactive_file"), 7);
  // A key whose value is not a number gives none. Reading it as 0 would claim that the memory is
  // used up.
  EXPECT_EQ(field_bytes("MemAvailable: many kB\n", "MemAvailable"), none);
  EXPECT_EQ(field_bytes("", "MemAvailable"), none);
}

TEST(MemoryParsers, CgroupLimitsAndUsage) {
  EXPECT_EQ(cgroup_limit_bytes("1073741824\n"), int64_t(1) << 30);
  EXPECT_EQ(cgroup_limit_bytes("max\n"), none);
  // This is 2^63 - 4096, which still fits an int64_t, so the parser has to recognise it as
  // unlimited rather than wait for an overflow.
  EXPECT_EQ(cgroup_limit_bytes("9223372036854771712\n"), none) << "v1 unset";
  EXPECT_EQ(cgroup_limit_bytes(""), none);
  EXPECT_EQ(cgroup_usage_bytes("524288\n"), 524288);
  EXPECT_EQ(cgroup_usage_bytes("x"), none);
  // Usage above the limit leaves nothing; reclaimable pages count as free.
  EXPECT_EQ(cgroup_headroom(1000, 600, 100), 500);
  // The difference of -200 is raised to 0, and an unknown reclaimable figure adds nothing.
  EXPECT_EQ(cgroup_headroom(1000, 1200, none), 0);
  // A reclaimable figure above the usage is dropped, which leaves 1000 - 600 = 400. Capping it at
  // the usage would give 1000.
  EXPECT_EQ(cgroup_headroom(1000, 600, 700), 400) << "more than in use";
  EXPECT_EQ(cgroup_headroom(none, 600, 100), none);
  EXPECT_EQ(cgroup_headroom(1000, none, 100), none);
  // An unknown figure must give way to a known one on either side, whatever number stands behind
  // none.
  EXPECT_EQ(smaller_figure(none, 5), 5);
  EXPECT_EQ(smaller_figure(7, none), 7);
  EXPECT_EQ(smaller_figure(7, 5), 5);
  EXPECT_EQ(smaller_figure(none, none), none);
}

// A job object's limit on each process and on the whole job each bound
// the call with their own usage; the tighter one counts.
TEST(MemoryParsers, JobObjectLimits) {
  struct job_case {
    const char* name;
    // The rows below fill this in the order process limit, process usage, job limit, job usage.
    // With {1000, 300, 5000, 4800} the process has 700 left and the job 200, so 200 is expected.
    job_figures job;
    int64_t expected;
  };
  const job_case cases[] = {
      {"no limit", {}, none},
      {"process limit", {1000, 300, none, none}, 700},
      {"job limit", {none, 300, 5000, 4500}, 500},
      {"both, the job's tighter", {1000, 300, 5000, 4800}, 200},
      {"both, the process's tighter", {1000, 300, 5000, 100}, 700},
      {"over the limit", {1000, 1300, none, none}, 0},
      {"usage unknown", {1000, none, none, none}, none},
  };
  for (const job_case& c : cases)
    EXPECT_EQ(job_headroom_of(c.job), c.expected) << c.name;
}

TEST(MemoryParsers, CgroupPathsOfTheProcess) {
  // Both versions at once: the v1 memory controller has its own line and path, and the line with
  // hierarchy 0 and no controller belongs to v2.
  const std::string hybrid =
      "9:name=systemd:/\n4:memory:/jobs/3e4b\n3:cpu,cpuacct:/\n0::/\n";
  EXPECT_EQ(cgroup_v1_memory_path(hybrid), "/jobs/3e4b");
  EXPECT_EQ(cgroup_v2_path(hybrid), "/");
  const std::string unified = "0::/user.slice/session-2.scope\n";
  EXPECT_EQ(cgroup_v2_path(unified), "/user.slice/session-2.scope");
  EXPECT_EQ(cgroup_v1_memory_path(unified), "");
  // The controllers form a comma-separated list, in which memory may stand anywhere but must be a
  // whole name. The path may itself hold a colon, so only the first two colons of a line separate
  // fields.
  EXPECT_EQ(cgroup_v1_memory_path("5:cpuset,memory:/a:b\n"), "/a:b");
  EXPECT_EQ(cgroup_v1_memory_path("5:memory_x:/a\n"), "");
  EXPECT_EQ(cgroup_v2_path(""), "");
}

// A fake file tree: relative path -> content.
struct tree_case {
  const char* name;
  // Paths have no leading slash, since fake_tree puts its root in front of them.
  std::vector<std::pair<std::string, std::string>> files;
  // Passed to the probe as an argument, not read from the tree; none means no limit.
  int64_t address_space_limit;
  int64_t expected;
};

const std::string meminfo_8g = "MemAvailable: 8388608 kB\n";  // 8 GiB

// In the v2 row, level b is unlimited and level a leaves 1000000 - 600000 + 100000 = 500000. In
// the v1 row the group's own limit is unset, so the hierarchical one counts: 2000000 - 300000 +
// 50000 = 1750000. The last row maps 9000 kB, or 9216000 bytes, against a limit of 5000000, and so
// expects 0.
std::vector<tree_case> tree_cases() {
  return {
      {"meminfo only", {{"proc/meminfo", meminfo_8g}}, none, int64_t(8) << 30},
      {"nothing readable", {}, none, none},
      {"cgroup v2: the tightest level counts",
       {{"proc/meminfo", meminfo_8g},
        {"proc/self/cgroup", "0::/a/b\n"},
        {"sys/fs/cgroup/a/b/memory.max", "max\n"},
        {"sys/fs/cgroup/a/b/memory.current", "100\n"},
        {"sys/fs/cgroup/a/memory.max", "1000000\n"},
        {"sys/fs/cgroup/a/memory.current", "600000\n"},
        {"sys/fs/cgroup/a/memory.stat", "anon 5\ninactive_file 100000\n"}},
       none, 500000},
      {"cgroup v2 limit above the free memory",
       {{"proc/meminfo", "MemAvailable: 1 kB\n"},
        {"proc/self/cgroup", "0::/a\n"},
        {"sys/fs/cgroup/a/memory.max", "1000000\n"},
        {"sys/fs/cgroup/a/memory.current", "0\n"}},
       none, 1024},
      {"cgroup v1 limit of the ancestry",
       {{"proc/meminfo", meminfo_8g},
        {"proc/self/cgroup", "4:memory:/x/y\n0::/\n"},
        {"sys/fs/cgroup/memory/x/y/memory.usage_in_bytes", "300000\n"},
        {"sys/fs/cgroup/memory/x/y/memory.limit_in_bytes",
         "9223372036854771712\n"},
        {"sys/fs/cgroup/memory/x/y/memory.stat",
         "hierarchical_memory_limit 2000000\ntotal_inactive_file 50000\n"}},
       none, 1750000},
      {"cgroup v1 path not mounted: the mount root, unlimited",
       {{"proc/meminfo", meminfo_8g},
        {"proc/self/cgroup", "4:memory:/jobs/3e4b\n"},
        {"sys/fs/cgroup/memory/memory.usage_in_bytes", "300000\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes",
         "9223372036854771712\n"},
        {"sys/fs/cgroup/memory/memory.stat",
         "hierarchical_memory_limit 9223372036854771712\n"}},
       none, int64_t(8) << 30},
      {"address-space limit minus what is mapped",
       {{"proc/meminfo", meminfo_8g},
        {"proc/self/status", "Name: octave\nVmSize:  1000 kB\n"}},
       5000000, 5000000 - 1024000},
      {"address-space limit already passed",
       {{"proc/self/status", "VmSize:  9000 kB\n"}}, 5000000, 0},
  };
}

// Writes the files under a fresh temporary folder; removes them again.
struct fake_tree {
  std::string root;

  explicit fake_tree(const std::vector<std::pair<std::string, std::string>>&
                         files) {
    // mkdtemp writes the folder's final name over the X characters, so this must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/kelvo-memory-XXXXXX";
    root = mkdtemp(pattern);
    for (const auto& file : files) {
      // Each slash ends one parent folder, made from the outermost inwards: proc/self/cgroup makes
      // proc, then proc/self.
      for (size_t slash = file.first.find('/'); slash != std::string::npos;
           slash = file.first.find('/', slash + 1)) {
        const std::string folder = root + "/" + file.first.substr(0, slash);
        // The result is not looked at because files of one case share folders, and mkdir fails on
        // a folder that an earlier file has already made.
        mkdir(folder.c_str(), 0700);
      }
      const std::string path = root + "/" + file.first;
      FILE* out = std::fopen(path.c_str(), "w");
      std::fputs(file.second.c_str(), out);
      std::fclose(out);
    }
  }
  ~fake_tree() { std::filesystem::remove_all(root); }
};

TEST(MemoryProbe, FileTrees) {
  for (const tree_case& c : tree_cases()) {
    SCOPED_TRACE(c.name);
    // The tree has to outlive the probe below; it is removed at the end of each pass, so no case
    // sees another's files.
    fake_tree tree(c.files);
    EXPECT_EQ(available_memory_in(tree.root, c.address_space_limit),
              c.expected);
  }
}

TEST(MemoryProbe, ThisProcessAndTheOverride) {
  const int64_t real = available_memory_bytes();
#if defined(__linux__)
  EXPECT_GT(real, 0) << "Linux always has MemAvailable";
#elif defined(_WIN32)
  EXPECT_GT(real, 0) << "GlobalMemoryStatusEx always answers";
#endif
  set_available_memory_override(12345);
  EXPECT_EQ(available_memory_bytes(), 12345);
  // An override of none is still an override: the probe reports no figure and does not fall back
  // to the machine's own. Only clearing it, as below, brings that back.
  set_available_memory_override(none);
  EXPECT_EQ(available_memory_bytes(), none);
  clear_available_memory_override();
  EXPECT_GT(available_memory_bytes(), 0);
}

}  // namespace
