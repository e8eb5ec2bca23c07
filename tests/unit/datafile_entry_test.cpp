// kelvo_read and kelvo_write as whole calls on the test host: outputs and
// their layout, the console text of every refusal, and no array left
// behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/test/test_host.h"
#include "tests/unit/posix_shims.h"

// Calls the two entry points as a host would and checks what they leave in the output slots, on
// the console and on disk. The DataEntry fixture owns the arrays on both sides: a test hands its
// inputs to set_inputs, runs read_call or write_call, then inspects out_ and the console text.
// Output slots start out as a marker pointer, which shows whether a call touched them. Each test
// gets its own temporary folder, and TearDown compares the count of live arrays with the one from
// SetUp, so an array lost by an entry point or by the test fails it.
extern "C" void kelvo_read_mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                       const mxArray* prhs[]);
extern "C" void kelvo_write_mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                        const mxArray* prhs[]);

namespace {

using test_host::array_kind;

// Marks an output slot the call has not written. It points at no array, so it must never be
// released or read; being non-null, it also differs from a slot set to null.
mxArray* const sentinel = reinterpret_cast<mxArray*>(uintptr_t(0x5e41));

// Compared as a whole with the console, so any change to the entry's usage text has to be made
// here too.
const char read_usage[] =
    "Usage: [label, instance] = kelvo_read(filename, num_features);\n"
    "input:\n"
    "filename     : a text file, one \"label index:value ...\" line per instance\n"
    "num_features : optional, the row count d of instance (default the largest index)\n"
    "output:\n"
    "label        : a m*1 column vector\n"
    "instance     : a d*m sparse matrix, each column is an instance\n";

const char write_usage[] =
    "Usage: kelvo_write(filename, label, instance);\n"
    "input:\n"
    "filename : the text file to write, one \"label index:value ...\" line per instance\n"
    "label    : a m*1 column vector\n"
    "instance : a d*m sparse matrix, each column is an instance\n";

const char sample_text[] = "2 1:0.5 4:-1\n-1 qid:3\n1 2:3 3:1e-2 # c\n";

// Binary mode keeps line ends as they were written, so the comparison is byte for byte.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DataEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    test_host::fail_creation_after(-1);
    // Taken before the test makes any array, so everything counted above it later was made during
    // the test.
    baseline_ = test_host::live_arrays();
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kelvo_entry_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    sample_ = folder_ + "/sample.svm";
    // The temporary stream closes at the end of this statement, so the sample is fully on disk
    // before a test reads it.
    std::ofstream(sample_, std::ios::binary) << sample_text;
    for (mxArray*& slot : out_) slot = sentinel;
    for (mxArray*& slot : in_) slot = nullptr;
  }

  void TearDown() override {
    // A test may have left a creation failure armed; it is switched off before the cleanup.
    test_host::fail_creation_after(-1);
    // Outputs and inputs go first, or the test's own arrays would be counted as left behind.
    release_outputs();
    test_host::release_all(in_, 3);
    EXPECT_EQ(test_host::live_arrays(), baseline_) << "arrays left behind";
    // With an error code remove_all reports a failure through it instead of throwing out of
    // TearDown.
    std::error_code failure;
    std::filesystem::remove_all(folder_, failure);
    ASSERT_FALSE(failure) << failure.message();
  }

  // Takes ownership of the arrays and releases the previous inputs, so an array may be passed only
  // once. At most three fit.
  void set_inputs(std::vector<mxArray*> arrays) {
    test_host::release_all(in_, 3);
    for (size_t i = 0; i < arrays.size(); ++i) in_[i] = arrays[i];
  }

  // Dropping the earlier outputs and console text first means that what a test sees afterwards
  // comes from this call alone. The cast is needed because C++ does not convert mxArray** to const
  // mxArray** by itself.
  void read_call(int nlhs, int nrhs) {
    release_outputs();
    test_host::clear_console();
    kelvo_read_mexFunction(nlhs, out_, nrhs, const_cast<const mxArray**>(in_));
  }

  void write_call(int nlhs, int nrhs) {
    release_outputs();
    test_host::clear_console();
    kelvo_write_mexFunction(nlhs, out_, nrhs, const_cast<const mxArray**>(in_));
  }

  // Skips untouched slots and puts the marker back after each release, so running it twice in a
  // row releases nothing twice.
  void release_outputs() {
    for (mxArray*& slot : out_) {
      if (slot != sentinel) test_host::release(slot);
      slot = sentinel;
    }
  }

  // The first count slots hold 0x0 doubles, the rest are untouched.
  void expect_empty(int count) const {
    // Goes over all four slots, not just the first count, to catch a call that writes more outputs
    // than it was asked for.
    for (int slot = 0; slot < 4; ++slot) {
      if (slot >= count) {
        EXPECT_EQ(out_[slot], sentinel) << "slot " << slot;
        continue;
      }
      // Must stop here on failure, since the checks below would read the marker as if it were an
      // array.
      ASSERT_NE(out_[slot], sentinel) << "slot " << slot;
      EXPECT_FALSE(mxIsSparse(out_[slot])) << "slot " << slot;
      EXPECT_EQ(test_host::rows(out_[slot]), 0u) << "slot " << slot;
      EXPECT_EQ(test_host::cols(out_[slot]), 0u) << "slot " << slot;
    }
  }

  std::string folder_, sample_;
  mxArray* in_[3];
  // One slot more than the three outputs that the largest call here asks for.
  mxArray* out_[4];
  long baseline_ = 0;
};

TEST_F(DataEntry, ReadGivesLabelColumnAndSparseColumns) {
  set_inputs({test_host::make_text(sample_)});
  read_call(2, 1);
  EXPECT_EQ(test_host::console(), "");
  ASSERT_NE(out_[1], sentinel);
  EXPECT_EQ(test_host::rows(out_[0]), 3u);
  EXPECT_EQ(test_host::cols(out_[0]), 1u);
  EXPECT_EQ(test_host::values(out_[0]), (std::vector<double>{2, -1, 1}));
  ASSERT_TRUE(mxIsSparse(out_[1]));
  EXPECT_EQ(test_host::rows(out_[1]), 4u);
  EXPECT_EQ(test_host::cols(out_[1]), 3u);
  // Column i holds the entries from start i up to start i + 1; the repeated 2 is the second line,
  // which has none.
  EXPECT_EQ(test_host::column_starts(out_[1]), (std::vector<mwIndex>{0, 2, 2, 4}));
  // The file counts features from 1 and the sparse matrix counts rows from 0, so 1, 4, 2, 3 become
  // 0, 3, 1, 2.
  EXPECT_EQ(test_host::row_indices(out_[1]), (std::vector<mwIndex>{0, 3, 1, 2}));
  EXPECT_EQ(test_host::stored_values(out_[1]),
            (std::vector<double>{0.5, -1, 3, 0.01}));

  set_inputs({test_host::make_text(sample_), test_host::make_full(1, 1, {10})});
  read_call(2, 2);
  // The given count replaces the largest index, 4, and adds empty rows.
  EXPECT_EQ(test_host::rows(out_[1]), 10u);

  // One output asked for: the label column alone.
  read_call(0, 2);
  EXPECT_EQ(test_host::rows(out_[0]), 3u);
  EXPECT_EQ(out_[1], sentinel);
}

TEST_F(DataEntry, EmptyFileGivesEmptySets) {
  const std::string empty = folder_ + "/empty.svm";
  std::ofstream(empty) << "# nothing\n";
  set_inputs({test_host::make_text(empty), test_host::make_full(1, 1, {5})});
  read_call(2, 2);
  EXPECT_EQ(test_host::console(), "");
  EXPECT_EQ(test_host::rows(out_[0]), 0u);
  // No instances still give a 0 x 1 label column, unlike the 0 x 0 outputs of a refusal.
  EXPECT_EQ(test_host::cols(out_[0]), 1u);
  EXPECT_EQ(test_host::rows(out_[1]), 5u);
  EXPECT_EQ(test_host::cols(out_[1]), 0u);
  // A sparse matrix has one more column start than columns, so a single 0 remains.
  EXPECT_EQ(test_host::column_starts(out_[1]), (std::vector<mwIndex>{0}));
}

TEST_F(DataEntry, ReadRefusalsPrintOneLineAndGiveEmptyOutputs) {
  const std::string bad = folder_ + "/bad.svm";
  // The fault is on the third line after a blank one, which shows that blank lines count in the
  // reported line number.
  std::ofstream(bad) << "1 1:1\n\n2 3:1 2:1\n";
  const std::string whole = "Error: num_features must be a whole number from 0 to 2147483647\n";
  struct read_case {
    const char* name;
    std::vector<mxArray*> inputs;
    int nlhs, nrhs;
    std::string expected;
  };
  // All arrays are made when the table is built; each case's inputs pass to the fixture in its
  // turn and are released by the next one or by TearDown. The huge count, 2147483648, is one above
  // the largest allowed. A count of 3 is valid by itself and fails only against index 4 in the
  // sample.
  const std::vector<read_case> cases = {
      {"no inputs", {}, 2, 0, read_usage},
      {"three inputs", {test_host::make_text(sample_), test_host::make_full(1, 1, {4}),
                        test_host::make_full(1, 1, {4})}, 2, 3, read_usage},
      {"three outputs", {test_host::make_text(sample_)}, 3, 1, read_usage},
      {"numeric name", {test_host::make_full(1, 1, {1})}, 2, 1,
       "Error: filename must be a non-empty character row\n"},
      {"empty name", {test_host::make_text("")}, 2, 1,
       "Error: filename must be a non-empty character row\n"},
      {"two-row name", {test_host::make_text_matrix(2, 3, "abcdef")}, 2, 1,
       "Error: filename must be a non-empty character row\n"},
      {"count not one", {test_host::make_text(sample_), test_host::make_full(1, 2, {4, 4})}, 2, 2,
       "Error: num_features must be one double\n"},
      {"count logical", {test_host::make_text(sample_), test_host::make_other(array_kind::logical, 1, 1)}, 2, 2,
       "Error: num_features must be one double\n"},
      {"count fraction", {test_host::make_text(sample_), test_host::make_full(1, 1, {4.5})}, 2, 2, whole},
      {"count negative", {test_host::make_text(sample_), test_host::make_full(1, 1, {-1})}, 2, 2, whole},
      {"count huge", {test_host::make_text(sample_), test_host::make_full(1, 1, {2147483648.0})}, 2, 2, whole},
      {"count below index", {test_host::make_text(sample_), test_host::make_full(1, 1, {3})}, 2, 2,
       "Error: " + sample_ + ", line 1: feature index 4 above num_features 3\n"},
      {"missing file", {test_host::make_text(folder_ + "/none.svm")}, 2, 1,
       "Error: " + folder_ + "/none.svm: cannot open: No such file or directory\n"},
      {"bad line", {test_host::make_text(bad)}, 1, 1,
       "Error: " + bad + ", line 3: feature index 2 after 3 (indices must ascend)\n"},
  };
  for (const read_case& c : cases) {
    set_inputs(c.inputs);
    read_call(c.nlhs, c.nrhs);
    EXPECT_EQ(test_host::console(), c.expected) << c.name;
    // Slot 0 is filled even when no output is asked for, so at least one empty array is expected.
    expect_empty(c.nlhs < 1 ? 1 : c.nlhs);
  }
}

TEST_F(DataEntry, ReadPassesTheHostsOutOfMemoryOn) {
  set_inputs({test_host::make_text(sample_)});
  // One creation succeeds, the label column, and the next one fails. The filename array is made
  // before this line so that it does not use up the allowance.
  test_host::fail_creation_after(1);  // the sparse matrix fails
  // The host's exception must come through unchanged; the count in TearDown then shows whether the
  // label column was lost on the way.
  EXPECT_THROW(read_call(2, 1), test_host::out_of_memory_error);
}

TEST_F(DataEntry, WriteThenReadGivesTheArraysBack) {
  const std::string target = folder_ + "/out.svm";
  // The first column has rows 1 and 4 and the second has row 0, which the file shows as features
  // 2, 5 and 1. The value 1e-310 lies below the normal range of a double and tests that such
  // values survive too.
  set_inputs({test_host::make_text(target), test_host::make_column({3, -0.5}),
              test_host::make_sparse(5, 2, {0, 2, 3}, {1, 4, 0}, {0.1, -2, 1e-310})});
  write_call(0, 3);
  EXPECT_EQ(test_host::console(), "");
  EXPECT_EQ(out_[0], sentinel);
  // Values are written with up to 17 significant digits, enough to read every double back exactly,
  // which is why 0.1 appears as 0.10000000000000001.
  EXPECT_EQ(read_text(target),
            "3 2:0.10000000000000001 5:-2\n-0.5 1:9.9999999999999694e-311\n");
  set_inputs({test_host::make_text(target)});
  read_call(2, 1);
  EXPECT_EQ(test_host::values(out_[0]), (std::vector<double>{3, -0.5}));
  EXPECT_EQ(test_host::column_starts(out_[1]), (std::vector<mwIndex>{0, 2, 3}));
  EXPECT_EQ(test_host::row_indices(out_[1]), (std::vector<mwIndex>{1, 4, 0}));
  // Exact equality is intended: the round trip through text may not change a value.
  EXPECT_EQ(test_host::stored_values(out_[1]), (std::vector<double>{0.1, -2, 1e-310}));
}

TEST_F(DataEntry, WriteRefusalsPrintOneLineAndWriteNothing) {
  const std::string target = folder_ + "/out.svm";
  // Stored column by column: the first instance is 1, 0, 0 and the second 2, 0, 3.
  const std::vector<double> dense = {1, 0, 0, 2, 0, 3};  // 3 x 2
  // These make a new array on every use, because the fixture releases each case's inputs and a
  // shared array would be released more than once.
  auto name = [&] { return test_host::make_text(target); };
  auto labels = [] { return test_host::make_column({1, 2}); };
  auto instances = [&] { return test_host::make_sparse_from_dense(3, 2, dense); };
  struct write_case {
    const char* name;
    std::vector<mxArray*> inputs;
    int nlhs, nrhs;
    const char* expected;
  };
  // Apart from the two usage cases, each row spoils one input and keeps the others valid, so the
  // message belongs to that input. The matrix with 2^31 rows stores no entries, so it reaches the
  // count limit without needing memory for them.
  const std::vector<write_case> cases = {
      {"two inputs", {name(), labels()}, 0, 2, write_usage},
      {"an output", {name(), labels(), instances()}, 1, 3, write_usage},
      {"numeric name", {test_host::make_full(1, 1, {1}), labels(), instances()}, 0, 3,
       "Error: filename must be a non-empty character row\n"},
      {"logical labels", {name(), test_host::make_other(array_kind::logical, 2, 1), instances()}, 0, 3,
       "Error: label vector and instance matrix must be double\n"},
      {"single instances", {name(), labels(), test_host::make_other(array_kind::single, 3, 2, true)}, 0, 3,
       "Error: label vector and instance matrix must be double\n"},
      {"full instances", {name(), labels(), test_host::make_full(3, 2, dense)}, 0, 3,
       "Error: instance matrix must be sparse\n"},
      {"sparse labels", {name(), test_host::make_sparse_from_dense(2, 1, {1, 2}), instances()}, 0, 3,
       "Error: label vector must be a full (not sparse) double column\n"},
      {"too many rows", {name(), labels(), test_host::make_sparse(size_t(1) << 31, 2, {0, 0, 0}, {}, {})}, 0, 3,
       "Error: data too large: every count must stay below 2^31\n"},
      {"lengths differ", {name(), test_host::make_column({1, 2, 3}), instances()}, 0, 3,
       "Error: length of label vector does not match # of instances\n"},
      {"infinite label", {name(), test_host::make_column({1, 1.0 / 0.0}), instances()}, 0, 3,
       "Error: labels must be finite\n"},
      {"nan value", {name(), labels(), test_host::make_sparse(3, 2, {0, 1, 1}, {2}, {0.0 / 0.0})}, 0, 3,
       "Error: instance values must be finite\n"},
  };
  for (const write_case& c : cases) {
    set_inputs(c.inputs);
    write_call(c.nlhs, c.nrhs);
    EXPECT_EQ(test_host::console(), c.expected) << c.name;
    // Unlike reading, writing has no output of its own, so with nlhs at 0 every slot must stay
    // untouched.
    expect_empty(c.nlhs);
    // Opening for reading creates nothing, so success means the refused call made the file. All
    // cases share one target, so a file left by one would fail the later ones too.
    std::FILE* file = std::fopen(target.c_str(), "r");
    EXPECT_EQ(file, nullptr) << c.name << ": a file was written";
    if (file) std::fclose(file);
  }
}

TEST_F(DataEntry, WriteNamesTheFileThatCannotBeWritten) {
  // The folder "no" is never created, so opening the target fails while all three inputs are
  // valid.
  const std::string target = folder_ + "/no/out.svm";
  set_inputs({test_host::make_text(target), test_host::make_column({1}),
              test_host::make_sparse(2, 1, {0, 1}, {0}, {1})});
  write_call(0, 3);
  EXPECT_EQ(test_host::console(),
            "Error: " + target + ": cannot write: No such file or directory\n");
}

}  // namespace
