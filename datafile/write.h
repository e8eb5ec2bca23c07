// Writing the sparse text format: one line per column of a compressed-
// column matrix, "label index:value ..." with feature index = row + 1 and
// every number in 17 significant digits, so that reading it back gives the
// same bits.
#ifndef KELVO_DATAFILE_WRITE_H
#define KELVO_DATAFILE_WRITE_H

#include <cstdint>

#include "datafile/read.h"

// The caller's arrays, not copied. m instances, nnz = col_start[m] entries.
struct data_view {
  const double* labels;       // label of each instance, length m
  uint64_t num_instances;     // m
  const uint64_t* col_start;  // first entry of each column, length m + 1
  const uint64_t* row;        // row of each entry, ascending in each column, nnz
  const double* value;        // value of each entry, nnz
};

// Writes data to path through a temporary file in the same folder, renamed
// to path once complete; on any failure the temporary is removed, path is
// left as it was, and error says why. Rows must ascend within each column
// and stay at most largest_feature_index - 1.
bool write_data_file(const char* path, const data_view& data,
                     data_error& error);

#endif
