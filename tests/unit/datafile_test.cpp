// The sparse text format on its own: every accepted form of a line, every
// fault with its line number, and the writer's digits, temporary file and
// round trip to the bit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "datafile/read.h"
#include "datafile/write.h"
#include "tests/unit/posix_shims.h"

namespace {

// Compares doubles by representation: == calls 0.0 and -0.0 equal and a NaN unequal to itself, so
// a lost sign or last digit needs the raw 64 bits. memcpy is the defined way to read them; a
// pointer cast would break aliasing rules.
uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Hands over pointer and length, so a NUL inside the text reaches the reader instead of ending the
// input. The NUL test below depends on that.
bool parse(const std::string& text, data_set& data, data_error& error,
           read_options options = {}) {
  return parse_data_text(text.data(), text.size(), options, data, error);
}

// What the C library says of a folder opened as a file: Windows' runtime
// refuses it with EACCES where POSIX systems say EISDIR.
#if defined(_WIN32)
constexpr bool windows_runtime = true;
#else
constexpr bool windows_runtime = false;
#endif
// Callers pass both wordings whole, because the failing step differs along with the reason:
// reading a folder fails at "cannot read" on POSIX but at "cannot open" on Windows.
std::string folder_fault(const char* posix_words, const char* windows_words) {
  return windows_runtime ? windows_words : posix_words;
}

// A folder of its own under the system's temporary folder, removed with
// everything in it at the end of each test.
class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/kelvo_datafile_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    std::error_code failure;
    // The error_code overload reports a failure instead of throwing, so a file that cannot be
    // removed shows up as an ordinary test failure.
    std::filesystem::remove_all(folder, failure);
    ASSERT_FALSE(failure) << failure.message();
  }
  std::string path(const char* name) const { return folder + "/" + name; }
  // Directory iteration has no specified order; the names are sorted so that tests can compare
  // them with a literal list. A leftover temporary file would appear here as an extra name.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string folder;
};

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string, so compare with non-empty text to prove that the file exists.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, destroyed at the end of the statement, so the text is flushed and the
// file closed before the caller's next step reads it. Existing content is replaced.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The view only borrows the vectors' storage: data must outlive it and must not grow while it is
// in use. The feature count is not part of it.
data_view view_of(const data_set& data) {
  return data_view{data.labels.data(), data.labels.size(),
                   data.col_start.data(), data.row.data(), data.value.data()};
}

TEST(DataRead, AcceptsEveryFormTheCollectionsUse) {
  const std::string text =
      "1 1:0.5 3:2\n"                // plain
      "+1\t2:1e1\t\t4:-3.25  \n"     // plus sign, tabs, trailing blanks
      "-1 qid:7 1:+.5 2:5.\r\n"      // qid, CRLF, '+' on a value, short forms
      "2.5 4:1E-2 # a comment 9:9\n" // a comment ends the line
      "\n"                           // blank line
      "   # only a comment\n"
      "1e1\r\n"                      // no features
      "3 2:7";                       // last line without newline
  data_set data;
  data_error error;
  ASSERT_TRUE(parse(text, data, error)) << error.message;
  EXPECT_EQ(data.labels, (std::vector<double>{1, 1, -1, 2.5, 10, 3}));
  // Eight lines give six instances, since the blank and the comment line add none. Instance i owns
  // entries col_start[i] up to col_start[i + 1]; the repeated 7 is the line "1e1", which has no
  // features.
  EXPECT_EQ(data.col_start, (std::vector<uint64_t>{0, 2, 4, 6, 7, 7, 8}));
  // Rows are 0-based while the text counts from 1, so "1:0.5 3:2" becomes rows 0 and 2. The qid
  // token leaves no entry.
  EXPECT_EQ(data.row, (std::vector<uint64_t>{0, 2, 1, 3, 0, 1, 3, 1}));
  EXPECT_EQ(data.value,
            (std::vector<double>{0.5, 2, 10, -3.25, 0.5, 5, 0.01, 7}));
  // The largest index read is 4; the 9:9 behind the '#' would have made it 9.
  EXPECT_EQ(data.num_rows, 4u);
}

TEST(DataRead, FeatureCountFromTheOptionOrTheLargestIndex) {
  data_set data;
  data_error error;
  ASSERT_TRUE(parse("1 2:1\n2 5:1\n", data, error));
  EXPECT_EQ(data.num_rows, 5u);
  ASSERT_TRUE(parse("1 2:1\n2 5:1\n", data, error, {true, 9}));
  EXPECT_EQ(data.num_rows, 9u);
  // data still holds two instances from the call before, so this also checks that a parse replaces
  // old content. Even with no instances, col_start keeps its leading 0.
  ASSERT_TRUE(parse("", data, error, {true, 3}));
  EXPECT_EQ(data.num_rows, 3u);
  EXPECT_EQ(data.col_start, (std::vector<uint64_t>{0}));
  EXPECT_TRUE(data.labels.empty());
  EXPECT_FALSE(parse("1 2:1\n2 5:1\n", data, error, {true, 4}));
  EXPECT_EQ(error.line, 2u);
  EXPECT_EQ(error.message, "feature index 5 above num_features 4");
}

TEST(DataRead, ExplicitZerosAreKept) {
  data_set data;
  data_error error;
  ASSERT_TRUE(parse("1 1:0 2:-0 3:1\n", data, error));
  ASSERT_EQ(data.value.size(), 3u);
  // Bits are compared because -0.0 == 0.0 would hide a dropped minus sign.
  EXPECT_EQ(bits(data.value[0]), bits(0.0));
  EXPECT_EQ(bits(data.value[1]), bits(-0.0));
}

TEST(DataRead, ValuesAreTheDoublesStrtodGives) {
  // Chosen around rounding limits. 9007199254740993 is 2^53 + 1, halfway between two doubles, and
  // goes to the even one, 2^53. 2.4703282292062328e-324 is just over half the smallest subnormal
  // and rounds up to it rather than to 0. 1.00000000000000011102230246251565 is just under halfway
  // to the next double and gives 1.
  const char* numbers[] = {
      "0.1", "0.30000000000000004", "2.2250738585072011e-308",
      "4.9406564584124654e-324", "2.4703282292062328e-324",
      "1.7976931348623157e308", "9007199254740993", "123456789012345678901234567890",
      "0.000000000000000000000000000000000000000000001", "1.00000000000000011102230246251565",
      "-7.2057594037927933e16", "3.1415926535897932384626433832795028841971"};
  for (const char* number : numbers) {
    // The same digits stand as label and as value, so both places where numbers are read are held
    // to strtod.
    const std::string text = std::string(number) + " 1:" + number + "\n";
    data_set data;
    data_error error;
    ASSERT_TRUE(parse(text, data, error)) << number << ": " << error.message;
    const double expected = std::strtod(number, nullptr);
    EXPECT_EQ(bits(data.labels[0]), bits(expected)) << number;
    EXPECT_EQ(bits(data.value[0]), bits(expected)) << number;
  }
}

TEST(DataRead, EveryFaultNamesItsLine) {
  struct fault_case {
    const char* body;  // placed on line 4, after two good lines and a blank one
    const char* message;
  };
  // Neighbouring cases fix the borders between messages. 2147483648 is one above the largest
  // index, and the 23-digit index no longer fits 64 bits, so the message must quote its text.
  // -1e-400 is refused because it would vanish to zero, while the subnormals of the test above are
  // accepted. "+-1" fails although "+1" is a good label.
  const fault_case cases[] = {
      {"x 1:1", "bad label \"x\""},
      {"1x 1:1", "bad label \"1x\""},
      {"+-1 1:1", "bad label \"+-1\""},
      {"1:2 3:4", "bad label \"1:2\""},
      {"1e400 1:1", "label \"1e400\" out of range"},
      {"nan 1:1", "label \"nan\" is not a finite number"},
      // Control bytes are shown escaped: a NUL would cut the printed line.
      {"\x01\x1b[2J 1:1", "bad label \"\\x01\\x1B[2J\""},
      {"2\x7f 1:1", "bad label \"2\\x7F\""},
      {"1 0:1", "feature index 0 (indices start at 1)"},
      {"1 3:1 2:1", "feature index 2 after 3 (indices must ascend)"},
      {"1 3:1 3:1", "feature index 3 after 3 (indices must ascend)"},
      {"1 a:1", "bad feature index \"a:1\""},
      {"1 :1", "bad feature index \":1\""},
      {"1 1.5:1", "bad feature index \"1.5:1\""},
      {"1 -2:1", "bad feature index \"-2:1\""},
      {"1 5", "missing ':' after feature index \"5\""},
      {"1 1:2 5#c", "missing ':' after feature index \"5\""},
      {"1 2147483648:1", "feature index 2147483648 out of range (at most 2147483647)"},
      {"1 99999999999999999999999:1",
       "feature index 99999999999999999999999 out of range (at most 2147483647)"},
      {"1 4:", "bad value \"\" of feature 4"},
      {"1 4:abc", "bad value \"abc\" of feature 4"},
      {"1 4:1.5x", "bad value \"1.5x\" of feature 4"},
      {"1 4:0x10", "bad value \"0x10\" of feature 4"},
      {"1 4:1e", "bad value \"1e\" of feature 4"},
      {"1 4:1:2", "bad value \"1:2\" of feature 4"},
      {"1 4:1e400", "value \"1e400\" of feature 4 out of range"},
      {"1 4:-1e-400", "value \"-1e-400\" of feature 4 out of range"},
      {"1 4:inf", "value \"inf\" of feature 4 is not a finite number"},
      {"1 4:NaN", "value \"NaN\" of feature 4 is not a finite number"},
  };
  for (const fault_case& c : cases) {
    // The faulty line ends in LF, in CRLF or with the text itself. The message must be the same
    // each time, so no '\r' may slip into a quoted token, and a good line after it must not change
    // the result.
    for (const char* rest : {"\n1 1:1\n", "\r\n1 1:1\n", ""}) {
      const std::string text = std::string("1 1:1\n2 2:2\r\n\n") + c.body + rest;
      data_set data;
      data_error error;
      EXPECT_FALSE(parse(text, data, error)) << c.body;
      EXPECT_EQ(error.line, 4u) << c.body;
      EXPECT_EQ(error.message, c.message) << c.body;
    }
  }
}

TEST(DataRead, NulBytesAreShownInMessages) {
  data_set data;
  data_error error;
  // The length is given because a string built from the bare literal would stop at the NUL: 6
  // bytes for the first line and 8 for the second make 14.
  EXPECT_FALSE(parse(std::string("1 1:1\n2\0x 1:1\n", 14), data, error));
  EXPECT_EQ(error.line, 2u);
  EXPECT_EQ(error.message, "bad label \"2\\x00x\"");
}

TEST(DataRead, LongTokensAreCutInMessages) {
  data_set data;
  data_error error;
  EXPECT_FALSE(parse("1 1:" + std::string(60, 'z') + "\n", data, error));
  EXPECT_EQ(error.message, "bad value \"" + std::string(40, 'z') + "...\" of feature 1");
}

TEST_F(DataFolder, FileReadsAsItsTextWhateverTheBlockSize) {
  // Lines of a few bytes to a few kilobytes, read in blocks smaller than
  // many of them, so that lines span blocks and the buffer grows.
  std::string text;
  for (int i = 0; i < 300; ++i) {
    text += std::to_string(i % 3 + 1);
    // Indices ascend from 1 in steps of 1 to 5, up to a limit between 1 and 601. With i = 5 the
    // limit is 501 and the step 1, which gives 501 features on one line; with i = 7 there is just
    // one.
    for (int f = 1; f <= 1 + (i % 7) * 100; f += 1 + i % 5)
      text += " " + std::to_string(f) + ":0." + std::to_string(i * 31 + f);
    text += i % 2 ? "\r\n" : "\n";
    if (i % 50 == 0) text += "# a comment line\n\n";
  }
  text += "2 3:1";  // no newline at the end
  write_text(path("a.svm"), text);
  data_set from_text;
  data_error error;
  ASSERT_TRUE(parse(text, from_text, error));
  // A block of one byte splits every token and every CRLF pair; 1 << 24 bytes takes in the whole
  // file at once. The text parsed in memory is the reference for all sizes.
  for (size_t block : {size_t(1), size_t(7), size_t(64), size_t(4096), size_t(1) << 24}) {
    read_options options;
    options.block_size = block;
    data_set from_file;
    ASSERT_TRUE(read_data_file(path("a.svm").c_str(), options, from_file, error))
        << block << ": " << error.message;
    EXPECT_EQ(from_file.labels, from_text.labels) << block;
    EXPECT_EQ(from_file.col_start, from_text.col_start) << block;
    EXPECT_EQ(from_file.row, from_text.row) << block;
    EXPECT_EQ(from_file.value, from_text.value) << block;
    EXPECT_EQ(from_file.num_rows, from_text.num_rows) << block;
  }
}

TEST_F(DataFolder, LineNumbersCountAcrossBlocks) {
  std::string text;
  const std::string good = "1 1:0.25 2:0.5 3:0.75\r\n\n";
  for (int i = 0; i < 1000; ++i) text += good;
  text += "1 2:1 1:1\n";
  write_text(path("bad.svm"), text);
  for (size_t block : {size_t(5), size_t(100), size_t(1) << 24}) {
    read_options options;
    options.block_size = block;
    data_set data;
    data_error error;
    EXPECT_FALSE(read_data_file(path("bad.svm").c_str(), options, data, error));
    EXPECT_EQ(describe_data_error("bad.svm", error),
              "bad.svm, line 2001: feature index 1 after 2 (indices must ascend)")
        << block;
  }
}

TEST_F(DataFolder, UnreadableFileIsOneFault) {
  data_set data;
  data_error error;
  EXPECT_FALSE(read_data_file(path("none.svm").c_str(), {}, data, error));
  EXPECT_EQ(describe_data_error("none.svm", error),
            "none.svm: cannot open: No such file or directory");
  EXPECT_FALSE(read_data_file(folder.c_str(), {}, data, error));
  EXPECT_EQ(error.line, 0u);
  EXPECT_EQ(error.message, folder_fault("cannot read: Is a directory",
                                        "cannot open: Permission denied"));
}

TEST_F(DataFolder, WritesSeventeenDigits) {
  const std::vector<double> labels = {1, -1, 2.5};
  // Instance 2 spans entries 2 to 2 and is therefore empty: its line is the bare label "-1". Row 6
  // is written as index 7.
  const std::vector<uint64_t> col_start = {0, 2, 2, 3};
  const std::vector<uint64_t> row = {0, 6, 2};
  const std::vector<double> value = {0.1, -0.0, 1e300};
  const data_view view{labels.data(), 3, col_start.data(), row.data(), value.data()};
  data_error error;
  ASSERT_TRUE(write_data_file(path("out.svm").c_str(), view, error)) << error.message;
  // Seventeen significant digits are enough to tell any two doubles apart, at the price of forms
  // such as 0.10000000000000001 for 0.1. Trailing zeros are dropped, and -0 keeps its sign.
  EXPECT_EQ(read_text(path("out.svm")),
            "1 1:0.10000000000000001 7:-0\n"
            "-1\n"
            "2.5 3:1.0000000000000001e+300\n");
}

TEST_F(DataFolder, RoundTripGivesBackTheBits) {
  const double values[] = {
      0.1, 1.0 / 3, -2.0 / 7, 0.30000000000000004, -0.0, 0.0,
      std::numeric_limits<double>::denorm_min(),
      -std::numeric_limits<double>::denorm_min() * 12345,
      std::numeric_limits<double>::min(),
      std::nextafter(std::numeric_limits<double>::min(), 0.0),
      std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
      std::nextafter(1.0, 2.0), 9007199254740993.0, 1e-300, 6.02214076e23};
  data_set data;
  data.col_start.push_back(0);
  // Instance i gets i + 1 entries at rows 0, 3, 6 and so on, with values taken cyclically from
  // position i. Each number thus occurs as a label and as a value, on lines of different lengths.
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
    data.labels.push_back(values[i]);
    for (size_t k = 0; k <= i; ++k) {
      data.row.push_back(k * 3);
      data.value.push_back(values[(i + k) % (sizeof values / sizeof values[0])]);
    }
    // The end offset is recorded after the instance's entries; together with the leading 0 this
    // gives one offset more than there are labels.
    data.col_start.push_back(data.row.size());
  }
  data_error error;
  ASSERT_TRUE(write_data_file(path("trip.svm").c_str(), view_of(data), error));
  data_set back;
  ASSERT_TRUE(read_data_file(path("trip.svm").c_str(), {}, back, error)) << error.message;
  // Sizes are asserted before the loop, since indexing a shorter result would run past its end.
  ASSERT_EQ(back.labels.size(), data.labels.size());
  for (size_t i = 0; i < data.labels.size(); ++i)
    EXPECT_EQ(bits(back.labels[i]), bits(data.labels[i])) << i;
  EXPECT_EQ(back.col_start, data.col_start);
  EXPECT_EQ(back.row, data.row);
  ASSERT_EQ(back.value.size(), data.value.size());
  for (size_t k = 0; k < data.value.size(); ++k)
    EXPECT_EQ(bits(back.value[k]), bits(data.value[k])) << k;
}

TEST_F(DataFolder, FailedWriteLeavesTargetAndNoTemporary) {
  const std::vector<double> labels = {1};
  const std::vector<uint64_t> col_start = {0, 1};
  const std::vector<uint64_t> row = {0};
  const std::vector<double> value = {2};
  const data_view view{labels.data(), 1, col_start.data(), row.data(), value.data()};
  data_error error;
  // No such folder: nothing can be created.
  EXPECT_FALSE(write_data_file(path("no/such.svm").c_str(), view, error));
  EXPECT_EQ(error.message, "cannot write: No such file or directory");
  // The target is a folder: the complete temporary cannot replace it.
  ASSERT_EQ(mkdir(path("taken").c_str(), 0755), 0);
  EXPECT_FALSE(write_data_file(path("taken").c_str(), view, error));
  EXPECT_EQ(error.message, folder_fault("cannot write: Is a directory",
                                        "cannot write: Permission denied"));
  // Only the folder made by the test is left, so the temporary was removed after the failed
  // replacement.
  EXPECT_EQ(listing(), (std::vector<std::string>{"taken"}));
  // An old file under the target name survives a refused write whole.
  write_text(path("old.svm"), "3 1:3\n");
  // A repeated row counts as out of order just as a descending one does. The message numbers
  // instances from 1.
  const std::vector<uint64_t> bad_rows = {0, 0};
  const std::vector<uint64_t> two_start = {0, 2};
  const std::vector<double> two_values = {1, 2};
  const data_view unordered{labels.data(), 1, two_start.data(), bad_rows.data(), two_values.data()};
  EXPECT_FALSE(write_data_file(path("old.svm").c_str(), unordered, error));
  EXPECT_EQ(error.message, "instance 1 has its rows out of order");
  EXPECT_EQ(read_text(path("old.svm")), "3 1:3\n");
  EXPECT_EQ(listing(), (std::vector<std::string>{"old.svm", "taken"}));
}

TEST_F(DataFolder, WriteReplacesAndSkipsTakenTemporaryNames) {
  write_text(path("t.svm"), "old\n");
  write_text(path("t.svm.part0"), "someone else's\n");
  const std::vector<double> labels = {4};
  const std::vector<uint64_t> col_start = {0, 0};
  // With col_start {0, 0} there are no entries, so row and value may be null.
  const data_view view{labels.data(), 1, col_start.data(), nullptr, nullptr};
  data_error error;
  ASSERT_TRUE(write_data_file(path("t.svm").c_str(), view, error));
  EXPECT_EQ(read_text(path("t.svm")), "4\n");
  EXPECT_EQ(read_text(path("t.svm.part0")), "someone else's\n");
  // Three things hold together: the target has the new text, the foreign part0 file is untouched,
  // and the writer's own temporary, which needed another name, is gone.
  EXPECT_EQ(listing(), (std::vector<std::string>{"t.svm", "t.svm.part0"}));
}

}  // namespace
