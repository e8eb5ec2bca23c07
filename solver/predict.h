// Scores of the test instances, predicted labels and accuracy.
#ifndef KELVO_SOLVER_PREDICT_H
#define KELVO_SOLVER_PREDICT_H

#include "solver/records.h"

// Fills decision_values, predicted_labels and accuracy of result and prints
// the accuracy line through the message sink.
void predict_test_set(const solver_state& state, working_arrays& work,
                      solve_result& result);

// The predicted class number for one test instance from its K scores: the
// first class whose score beats 0 and every earlier class; when none beats
// 0, the class with the largest score that is a number (lowest first);
// 0 when there is none.
double pick_class(const double* scores, int32_t num_classes);

#endif
