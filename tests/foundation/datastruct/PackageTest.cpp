/*
 * Tests CPackage, a window over a reference-counted CPackageBuffer that has header room in front
 * of the body. Push grows the window backward into the header room, Pop takes bytes off the front,
 * and Truncate shortens the end. Packages can share one buffer, copy it, or wrap caller-owned
 * bytes that are never freed.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/datastruct/Package.h"

// The buffer has 100 bytes of header room and then 4000 body bytes. Before AllocateMax the window
// is empty and sits at the end.
TEST(PackageTest, HeaderRoomBoundsPush)
{
    CPackage package;
    package.ConstructAllocate(4000, 100);
    char* end = package.GetPackageBuffer()->Data() + 4100;
    EXPECT_EQ(end, package.Address());
    EXPECT_EQ(0, package.Length());

    char* body = package.AllocateMax();
    EXPECT_EQ(package.GetPackageBuffer()->Data() + 100, body);
    EXPECT_EQ(4000, package.Length());
    // Push(0) gives null, and five pushes of 20 use up the 100 header bytes exactly, so a sixth
    // push fails.
    EXPECT_EQ(nullptr, package.Push(0));
    for (int i = 1; i <= 5; i++) {
        EXPECT_EQ(body - 20 * i, package.Push(20)) << i;
    }
    EXPECT_EQ(nullptr, package.Push(20));
    EXPECT_EQ(4100, package.Length());
}

// Truncate only shortens, so 11 keeps 11. Pop returns the old start, and a Pop longer than the
// window gives null.
TEST(PackageTest, PopAndTruncateBounds)
{
    CPackage package;
    package.ConstructAllocate(11, 0);
    char* head = package.AllocateMax();
    package.Truncate(11);
    EXPECT_EQ(11, package.Length());
    package.Truncate(10);
    EXPECT_EQ(10, package.Length());
    package.Truncate(10);
    EXPECT_EQ(10, package.Length());

    EXPECT_EQ(nullptr, package.Pop(11));
    EXPECT_EQ(head, package.Pop(4));
    EXPECT_EQ(head + 4, package.Pop(6));
    EXPECT_EQ(0, package.Length());
    EXPECT_EQ(nullptr, package.Pop(1));
}

// The buffer outlives the package that made it while another package still holds a reference.
TEST(PackageTest, SharedBufferLivesUntilTheLastReference)
{
    CPackage* first = new CPackage;
    CPackage second;
    first->ConstructAllocate(8, 4);
    memcpy(first->AllocateMax(), "abcdefgh", 8);
    second.BufAddRef(first);
    CPackageBuffer* buffer = second.GetPackageBuffer();
    EXPECT_EQ(2, buffer->GetRefCount());
    // Windows are independent.
    second.Pop(2);
    EXPECT_EQ(8, first->Length());

    first->Release();  // deletes the package, not the shared bytes
    EXPECT_EQ(1, buffer->GetRefCount());
    EXPECT_EQ(0, memcmp(second.Address(), "cdefgh", 6));

    // A new buffer for one sharer leaves the other's bytes alone.
    CPackage third;
    third.BufAddRef(&second);
    // A new allocation on a sharing package drops its reference to the old buffer, taking the
    // count from 2 back to 1.
    third.ConstructAllocate(4, 0);
    EXPECT_EQ(1, buffer->GetRefCount());
    EXPECT_EQ(0, memcmp(second.Address(), "cdefgh", 6));
}

TEST(PackageTest, CallerOwnedBytesAreNeverFreed)
{
    char bytes[6] = "hello";
    // The buffer wraps the caller's bytes. When the last reference goes, the bytes are left as
    // they were.
    CPackageBuffer* buffer = new CPackageBuffer(bytes, 5);
    {
        CPackage package;
        package.AttachBuffer(buffer);
        buffer->Release();  // the package holds the only reference now
        EXPECT_EQ(5, package.Length());
    }
    EXPECT_STREQ("hello", bytes);
}

// DupPackageBuffer makes a new buffer holding a copy. DupPackage copies into the existing window
// only when the source fits: 5 bytes into 3 leaves it at 3, and into 8 shortens it to 5.
TEST(PackageTest, DupCopiesWhatFitsOnly)
{
    CPackage source;
    source.ConstructAllocate(5, 0);
    memcpy(source.AllocateMax(), "12345", 5);

    CPackage copy;
    copy.DupPackageBuffer(&source);
    ASSERT_EQ(5, copy.Length());
    EXPECT_EQ(0, memcmp(copy.Address(), "12345", 5));
    EXPECT_NE(source.GetPackageBuffer(), copy.GetPackageBuffer());

    CPackage small;
    small.ConstructAllocate(3, 2);
    small.DupPackage(&source);  // 5 bytes do not fit a 3-byte window
    EXPECT_EQ(3, small.Length());
    CPackage big;
    big.ConstructAllocate(8, 2);
    big.DupPackage(&source);
    ASSERT_EQ(5, big.Length());
    EXPECT_EQ(0, memcmp(big.Address(), "12345", 5));
}
