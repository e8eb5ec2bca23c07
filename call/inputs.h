// The requests' shared parts under the name the grid's loaders include.
#ifndef KELVO_CALL_INPUTS_H
#define KELVO_CALL_INPUTS_H

#include "call/training.h"

#endif
