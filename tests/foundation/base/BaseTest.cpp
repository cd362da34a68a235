/*
 * Tests the foundation's error and path helpers. RaiseRuntimeError and RaiseDesignError print one
 * formatted line and end the process. Error objects keep their own copy of the message.
 * CBaseObject's isA and checkType answer along the class chain. convertPath, joinPath and mfopen
 * turn separators into slashes and refuse paths longer than MAX_PATH_LENGTH. Death tests match
 * only standard error, so ToStderr points standard output at it before each fatal call.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/base/BaseObject.h"
#include "foundation/base/DesignError.h"
#include "foundation/base/FatalError.h"
#include "foundation/base/Path.h"
#include "foundation/base/RuntimeError.h"
#include "support/TempDir.h"

namespace {

// The smallest subclass that answers isA for its own name and hands every other name to
// CBaseObject.
class CSample : public CBaseObject
{
public:
    bool isA(const char* className) override
    {
        return strcmp(className, "CSample") == 0 || CBaseObject::isA(className);
    }
    const char* getType() override { return "CSample"; }
    void output(CLogger*, int) override {}
};

// Death tests see standard error only; the fatal lines go to standard output.
void ToStderr()
{
    // Descriptor 1 becomes a copy of 2. Because the death test runs the statement in a child
    // process, only the child's standard output is redirected.
    dup2(2, 1);
}

}  // namespace

TEST(FatalErrorTest, RuntimeErrorPrintsItsLineAndAborts)
{
    // The comma operator runs the redirect and then the raise inside the single statement the
    // death test executes. The caret anchors the match at the start of the captured output.
    EXPECT_DEATH((ToStderr(), RaiseRuntimeError("can not open CFlow file", 42, "a/b.cpp")),
                 "^RuntimeError:can not open CFlow file in line 42 of file a/b.cpp\n");
}

TEST(FatalErrorTest, DesignErrorPrintsItsLineAndAborts)
{
    EXPECT_DEATH((ToStderr(), RaiseDesignError("pthread_mutex_lock", 7, "Mutex.h")),
                 "^DesignError:pthread_mutex_lock in line 7 of file Mutex.h\n");
}

TEST(ErrorObjectTest, KeepsACopyOfTheMessage)
{
    char message[] = "broken";
    CRuntimeError error(message, "file.cpp", 12);
    // Changing the caller's buffer after construction shows the error kept its own copy.
    message[0] = 'X';
    EXPECT_STREQ("broken", error.GetMsg());
    EXPECT_STREQ("file.cpp", error.GetFile());
    EXPECT_EQ(12, error.GetLineNo());
}

TEST(BaseObjectTest, IsAAnswersForTheClassAndItsBases)
{
    CSample sample;
    EXPECT_TRUE(sample.isA("CSample"));
    EXPECT_TRUE(sample.isA("CBaseObject"));
    EXPECT_FALSE(sample.isA("CMemory"));
    EXPECT_STREQ("CSample", sample.getType());
}

TEST(BaseObjectTest, CheckTypeThrowsADesignErrorWithTheCallersPlace)
{
    CSample sample;
    EXPECT_NO_THROW(sample.checkType("CSample", "here.cpp", 1));
    try {
        // A mismatch throws a heap-allocated CDesignError pointer carrying the file and line
        // passed in. The handler must delete it.
        sample.checkType("CFixMem", "caller.cpp", 99);
        FAIL() << "no exception";
    } catch (CDesignError* error) {
        EXPECT_STREQ("Invalid Object", error->GetMsg());
        EXPECT_STREQ("caller.cpp", error->GetFile());
        EXPECT_EQ(99, error->GetLineNo());
        delete error;
    }
}

TEST(PathTest, SeparatorsBecomeSlashes)
{
    char dest[MAX_PATH_LENGTH + 1];
    // Both a backslash and a dollar sign come out as a slash.
    ASSERT_TRUE(convertPath(dest, "a\\b$c/d"));
    EXPECT_STREQ("a/b/c/d", dest);
}

TEST(PathTest, LongPathsAreKeptWholeAndTooLongOnesRefused)
{
    char dest[MAX_PATH_LENGTH + 1];
    std::string longPath(250, 'x');
    ASSERT_TRUE(convertPath(dest, longPath.c_str()));
    EXPECT_EQ(longPath, dest);

    // One character over the limit: convertPath leaves dest empty, and mfopen opens nothing and
    // sets errno to ENAMETOOLONG.
    std::string tooLong(MAX_PATH_LENGTH + 1, 'y');
    EXPECT_FALSE(convertPath(dest, tooLong.c_str()));
    EXPECT_STREQ("", dest);
    errno = 0;
    EXPECT_EQ(nullptr, mfopen(tooLong.c_str(), "rb"));
    EXPECT_EQ(ENAMETOOLONG, errno);
}

TEST(PathTest, JoinRefusesWhatDoesNotFit)
{
    char dest[MAX_PATH_LENGTH + 1];
    ASSERT_TRUE(joinPath(dest, "/tmp/flow_", "DialogRsp", ".con"));
    EXPECT_STREQ("/tmp/flow_DialogRsp.con", dest);
    // MAX_PATH_LENGTH - 4 characters plus ".con" fills the limit exactly, so adding "a" goes one
    // character over.
    std::string prefix(MAX_PATH_LENGTH - 4, 'p');
    EXPECT_TRUE(joinPath(dest, prefix.c_str(), "", ".con"));
    EXPECT_FALSE(joinPath(dest, prefix.c_str(), "a", ".con"));
}

TEST(PathTest, MfopenOpensTheConvertedPath)
{
    std::string name = TempPattern("vemra_path_");
    // mkstemp rewrites the template in place and creates the file, so mfopen has a real file to
    // open.
    int fd = mkstemp(&name[0]);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string dollar(name);
    dollar[dollar.rfind('/')] = '$';  // "<base>$vemra..." converts back to "<base>/vemra..."
    FILE* file = mfopen(dollar.c_str(), "rb");
    // Unlinked before the assertion so the temporary file goes even when the open failed.
    unlink(name.c_str());
    ASSERT_NE(nullptr, file);
    fclose(file);
}
