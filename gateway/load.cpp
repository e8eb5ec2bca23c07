/*
 * Describes the host's arrays as the plain records that the requests below the gateway read. Each
 * call description maps input positions to fields through two helpers, one for number matrices and
 * one for instance sets, and carries along the options with the outcome of reading them. Nothing
 * is refused here: a wrong kind of array is only recorded. Instance sets keep the host's own
 * pointers, so they hold only while the inputs live.
 */
#include "gateway/load.h"

#include "gateway/checks.h"

number_array describe_numbers(const mxArray* array) {
  if (!array) return number_array{};
  const bool doubles = mxIsDouble(array);
  return column_major_array(doubles, mxIsSparse(array), mxGetM(array),
                            mxGetN(array),
                            doubles ? mxGetPr(array) : nullptr);
}

instance_set describe_instances(const mxArray* matrix) {
  instance_set set;
  if (!matrix) return set;
  set.holds_doubles = mxIsDouble(matrix);
  set.rule = as_stored;
  set.count = int64_t(mxGetN(matrix));
  set.features = int64_t(mxGetM(matrix));
  if (set.holds_doubles) set.values = mxGetPr(matrix);
  if (!mxIsSparse(matrix)) {
    set.layout = dense_layout;
    // Each column is an instance, so the step between instances is the row count: with 3 features,
    // feature 1 of instance 2 (both from 0) is at 2*3 + 1 = 7.
    set.instance_step = set.features;
    set.feature_step = 1;
    return set;
  }
  set.layout = compressed_layout;
  set.feature = mxGetIr_730(matrix);
  set.feature_width = int32_t(sizeof(mwIndex));
  set.start = mxGetJc_730(matrix);
  set.start_width = int32_t(sizeof(mwIndex));
  // One start per column plus the end of the last one: 3 instances have 4 starts.
  set.start_count = set.count + 1;
  // The room allocated, which may exceed the number of entries in use.
  set.capacity = int64_t(mxGetNzmax_730(matrix));
  return set;
}

training_request describe_training_call(const mxArray* const prhs[],
                                        const kernel_options& options,
                                        const refusal& options_outcome) {
  training_request request;
  request.host = mex_host;
  request.train_labels = describe_numbers(prhs[0]);
  request.train_instances = describe_instances(prhs[1]);
  request.test_labels = describe_numbers(prhs[2]);
  request.test_instances = describe_instances(prhs[3]);
  request.params = describe_numbers(prhs[4]);
  request.options = options;
  request.options_outcome = options_outcome;
  return request;
}

prediction_request describe_prediction_call(const mxArray* const prhs[],
                                            bool weight_form,
                                            const kernel_options& options,
                                            const refusal& options_outcome) {
  prediction_request request;
  request.host = mex_host;
  request.weight_form = weight_form;
  request.options = options;
  request.options_outcome = options_outcome;
  // This form may come with only three inputs, so it returns before the reads of prhs[3] to
  // prhs[5].
  if (weight_form) {
    request.w = describe_numbers(prhs[0]);
    request.test_labels = describe_numbers(prhs[1]);
    request.test_instances = describe_instances(prhs[2]);
    return request;
  }
  request.train_labels = describe_numbers(prhs[0]);
  request.train_instances = describe_instances(prhs[1]);
  request.alpha = describe_numbers(prhs[2]);
  request.beta = describe_numbers(prhs[3]);
  request.test_labels = describe_numbers(prhs[4]);
  request.test_instances = describe_instances(prhs[5]);
  return request;
}
