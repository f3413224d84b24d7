// SPDX-License-Identifier: GPL-2.0-or-later
// What the registry's class questions cost in allocations, counted by the test's
// operator new (tests/support/CountedAllocations.h): conformance is answered from the plane's class table, so many classes asked
// about once each cost allocations per class asked for, not per class walked.
#include <IOKit/IOKitLib.h>

#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "tests/support/CountedAllocations.h"
#include "tests/support/MachineFixture.h"

namespace {

using namespace capx::test;

// 300 entries, each of a class of its own with a long name, below a common ancestor: asking
// each entry once whether it is an IOService, an instance of the ancestor or of a class no
// entry has, walks every class once per question; what is kept for the answers is one table
// per class asked for.
TEST(IOKitAllocations, ClassQuestionsCostAllocationsPerClassAskedFor) {
    const int n = 300;
    Description d;
    Entry root("Root", "IORegistryEntry");
    for (int i = 0; i < n; ++i) {
        std::string cls = "com_example_driver_class_number_" + std::to_string(i);
        d.classes.emplace_back(cls, "com_example_driver_common_ancestor");
        root.Add(Entry("E" + std::to_string(i), cls));
    }
    d.registry = root;
    MachineFixture f;
    f.Load(d);
    std::vector<io_object_t> entries;
    io_iterator_t it = IO_OBJECT_NULL;
    ASSERT_EQ(IORegistryCreateIterator(kIOMasterPortDefault, kIOServicePlane, kIORegistryIterateRecursively, &it),
              KERN_SUCCESS);
    while (io_object_t e = IOIteratorNext(it)) entries.push_back(e);
    IOObjectRelease(it);
    ASSERT_EQ(entries.size(), static_cast<size_t>(n + 1));

    const char* const asked[] = {"IOService", "com_example_driver_common_ancestor", "com_example_no_such_class_at_all"};
    int yes[3] = {0, 0, 0};
    size_t before = Allocations();
    for (int q = 0; q < 3; ++q)
        for (io_object_t e : entries) yes[q] += IOObjectConformsTo(e, asked[q]) ? 1 : 0;
    size_t made = Allocations() - before;
    EXPECT_EQ(yes[0], n);  // all but the root
    EXPECT_EQ(yes[1], n);
    EXPECT_EQ(yes[2], 0);
    // A table and its slot for each of the two known classes, and the walk's scratch room as
    // it grows; a question per entry that made a string or a set would cost thousands.
    EXPECT_LE(made, 16u);
    for (io_object_t e : entries) IOObjectRelease(e);
}

}  // namespace
