// SPDX-License-Identifier: GPL-2.0-or-later
// What the kernel is asked to change between the table it has and the one a new map gives:
// the extension and the revert as they happen, a partition that moved, an empty map. (The
// requests themselves go to a real loop device in tests/e2e/LoopDevice_test.cpp.)
#include "platform/blockdriver/KernelPartitions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using capx::blockdriver::KernelPartition;
using capx::blockdriver::PartitionChanges;
using capx::blockdriver::PlanPartitionChanges;

namespace {

std::string Show(const PartitionChanges& c) {
    std::string s = "remove";
    for (int n : c.remove) s += " " + std::to_string(n);
    s += " | resize";
    for (const KernelPartition& p : c.resize) s += " " + std::to_string(p.number) + ":" + std::to_string(p.sectors);
    s += " | add";
    for (const KernelPartition& p : c.add)
        s += " " + std::to_string(p.number) + "@" + std::to_string(p.start) + ":" + std::to_string(p.sectors);
    return s;
}

struct Case {
    const char* what;
    std::vector<KernelPartition> kernel, map;
    const char* changes;
};

}  // namespace

TEST(KernelPartitions, PlanTellsEachPartitionAddedRemovedOrResized) {
    const std::vector<KernelPartition> before = {{1, 1, 63}, {2, 64, 209715136}, {3, 209715200, 58720256}};
    const std::vector<KernelPartition> extended = {
        {1, 1, 63}, {2, 64, 209715136}, {3, 209715200, 327155200}, {4, 536870400, 16}};
    const Case cases[] = {
        {"nothing changed", before, before, "remove | resize | add"},
        {"an extension grows the free entry and adds one behind it", before, extended,
         "remove | resize 3:327155200 | add 4@536870400:16"},
        {"a revert drops the last entry and grows the one before",
         extended,
         {{1, 1, 63}, {2, 64, 209715136}, {3, 209715200, 327155216}},
         "remove 4 | resize 3:327155216 | add"},
        {"a partition that moved goes and comes back at its new start",
         {{2, 64, 100}},
         {{2, 100, 64}},
         "remove 2 | resize | add 2@100:64"},
        {"an empty map removes everything", before, {}, "remove 1 2 3 | resize | add"},
    };
    for (const Case& c : cases) EXPECT_EQ(Show(PlanPartitionChanges(c.kernel, c.map)), c.changes) << c.what;
}
