// The default worker count: the CPUs this process may run on and its cgroup's CPU quota.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/workers.h"

namespace {

// A cgroup hierarchy in a temporary directory: files relative to its root, with contents.
class FakeCgroups {
 public:
  // Creates a fresh directory from the template and writes each listed file, adding any parent
  // directories a nested path like "a/b/cpu.max" needs; root_ keeps its own copy, so the local
  // name buffer may go out of scope.
  explicit FakeCgroups(const std::vector<std::pair<std::string, std::string>>& files) {
    char name[] = "/tmp/velmora-cgroup-XXXXXX";
    root_ = mkdtemp(name);
    for (const auto& [path, text] : files) {
      const std::filesystem::path file = std::filesystem::path(root_) / path;
      std::filesystem::create_directories(file.parent_path());
      // Each file gets a trailing newline, so the parser sees lines shaped like kernel interface
      // files.
      std::ofstream(file) << text << "\n";
    }
  }
  // Removes the whole tree, so no case sees files left by an earlier one.
  ~FakeCgroups() { std::filesystem::remove_all(root_); }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// Worked cases: a parent's 150000/100000 is 1.5 CPUs, rounded up to 2; limits of 4 and 1 on one
// path give 1; 20000/100000 still gives 1.
TEST(CgroupQuota, TheTightestLimitOnThePathRoundedUp) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    // Contents in /proc/self/cgroup form, "id:controllers:path" per line; a "0::" line names the
    // v2 path.
    const char* self;
    // Zero is the expected answer when no limit is found or the files cannot be parsed.
    unsigned cpus;
  } cases[] = {
      {"v2, no limit anywhere", {{"cpu.max", "max 100000"}, {"a/cpu.max", "max 100000"}}, "0::/a\n", 0},
      {"v2, a parent's limit, rounded up",
       {{"cpu.max", "max 100000"}, {"a/cpu.max", "150000 100000"}, {"a/b/cpu.max", "max 100000"}},
       "0::/a/b\n",
       2},
      {"v2, the tighter of two",
       {{"a/cpu.max", "400000 100000"}, {"a/b/cpu.max", "100000 100000"}},
       "0::/a/b\n",
       1},
      {"v2, at the root (a container's namespace)", {{"cpu.max", "300000 100000"}}, "0::/\n", 3},
      {"v2, under one CPU's time still one", {{"cpu.max", "20000 100000"}}, "0::/\n", 1},
      {"v2, no files (no cpu controller)", {{"other", "x"}}, "0::/a\n", 0},
      {"v2, malformed", {{"cpu.max", "lots"}}, "0::/\n", 0},
      {"v1, the cpu hierarchy",
       {{"cpu/c/cpu.cfs_quota_us", "-1"},
        {"cpu/c/cpu.cfs_period_us", "100000"},
        {"cpu/cpu.cfs_quota_us", "200000"},
        {"cpu/cpu.cfs_period_us", "100000"}},
       "5:memory:/m\n4:cpu,cpuacct:/c\n",
       2},
      {"v1 beside an unlimited v2 (hybrid)",
       {{"cpu/cpu.cfs_quota_us", "50000"}, {"cpu/cpu.cfs_period_us", "100000"}, {"cpu.max", "max 100000"}},
       "4:cpuacct,cpu:/\n0::/\n",
       1},
      {"v1, a controller merely named like cpu", {{"cpuset/cpu.cfs_quota_us", "100000"}}, "3:cpuset:/\n", 0},
      {"nothing readable", {}, "", 0},
  };
  for (const Case& c : cases) {
    // Built inside the loop, so each case's directory is removed before the next case writes its
    // own.
    FakeCgroups cgroups(c.files);
    EXPECT_EQ(cgroupQuotaCpus(cgroups.root(), c.self), c.cpus) << c.what;
  }
}

TEST(DefaultWorkerCount, FollowsTheAffinityMask) {
  cpu_set_t all;
  // The process's current mask is the bound the default count is checked against.
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_GE(defaultWorkerCount(), 1u);
  EXPECT_LE(defaultWorkerCount(), static_cast<unsigned>(CPU_COUNT(&all)));
  // As under `taskset -c N`: one CPU, one worker (in a child, so this process keeps its mask).
  EXPECT_EXIT(
      {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
          if (CPU_ISSET(cpu, &all)) {
            // Takes the lowest CPU in the mask; exit code 2 means the mask could not be set, and 1
            // means the count was not one.
            CPU_SET(cpu, &one);
            break;
          }
        if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(2);
        _exit(defaultWorkerCount() == 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
