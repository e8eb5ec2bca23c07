// Reading the sparse text format: one instance per line,
//   label [qid:n] index:value index:value ... [# comment]
// with feature indices from 1, strictly ascending. The result is a
// compressed-column matrix with one column per instance.
#ifndef KELVO_DATAFILE_READ_H
#define KELVO_DATAFILE_READ_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Largest feature index accepted: row numbers stay 32-bit signed.
constexpr uint64_t largest_feature_index = (uint64_t(1) << 31) - 1;

// Instances in compressed columns. m instances, nnz stored entries.
struct data_set {
  std::vector<double> labels;       // label of each instance, length m
  std::vector<uint64_t> col_start;  // first entry of each column, length m + 1
  std::vector<uint64_t> row;        // feature index - 1 of each entry, nnz
  std::vector<double> value;        // value of each entry, nnz
  uint64_t num_rows = 0;            // d: the feature count
};

// What stopped a read or a write.
struct data_error {
  uint64_t line = 0;     // 1-based line of the fault; 0 when no line is at fault
  std::string message;   // what is wrong, without file name or line
};

// How a read decides the feature count d.
struct read_options {
  bool has_num_features = false;  // false: d is the largest index read
  uint64_t num_features = 0;      // d when has_num_features; larger indices fail
  size_t block_size = size_t(16) << 20;  // bytes a file read asks for at once
};

// Parses the text [text, text + length) into data. True on success; false
// with error filled (data then holds a partial read the caller discards).
bool parse_data_text(const char* text, size_t length,
                     const read_options& options, data_set& data,
                     data_error& error);

// Reads the file at path in large blocks and parses it as parse_data_text.
bool read_data_file(const char* path, const read_options& options,
                    data_set& data, data_error& error);

// One line for the console: "<path>, line N: <message>", or
// "<path>: <message>" when no line is at fault.
std::string describe_data_error(const char* path, const data_error& error);

#endif
