// kelvo_predict: applies a model that kelvo trained to new instances.
#ifndef KELVO_GATEWAY_PREDICT_ENTRY_H
#define KELVO_GATEWAY_PREDICT_ENTRY_H

#include "gateway/host_api.h"

// The whole call, as the module's mexFunction runs it. The unit tests link
// the entry files of several modules into one program and call it by this
// name (they build this file with KELVO_NO_MEX_EXPORTS).
void kelvo_predict_call(int nlhs, mxArray* plhs[], int nrhs,
                        const mxArray* prhs[]);

#endif
