/*
 * Checks, from a table of names and numbers, where a number goes into a file name.
 */
#include <gtest/gtest.h>

#include "tether/engine_downloads.h"

namespace {

struct NumberedCase {
  std::string name;
  unsigned n;
  std::string expected;
};

class NumberedNames : public ::testing::TestWithParam<NumberedCase> {};

TEST_P(NumberedNames, PutTheNumberBeforeTheLastExtension) {
  EXPECT_EQ(tether::numbered_file_name(GetParam().name, GetParam().n), GetParam().expected);
}

// Zero leaves the name alone. The leading dot of .hidden starts no extension, so the number goes
// last, while the final dot of "a." counts as one.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberedNames,
    ::testing::Values(NumberedCase{"report.pdf", 0, "report.pdf"}, NumberedCase{"report.pdf", 1, "report-1.pdf"},
                      NumberedCase{"report.pdf", 999, "report-999.pdf"},
                      NumberedCase{"archive.tar.gz", 2, "archive.tar-2.gz"}, NumberedCase{"notes", 3, "notes-3"},
                      NumberedCase{".hidden", 1, ".hidden-1"}, NumberedCase{"a.", 1, "a-1."}));

}  // namespace
