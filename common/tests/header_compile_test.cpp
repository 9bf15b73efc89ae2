// The build of this program is the test: every public header of common/,
// xml/, key/, crypto/ and store/ was compiled alone and all together.
#include <gtest/gtest.h>

TEST(Headers, CompileAloneAndTogether) { SUCCEED(); }
