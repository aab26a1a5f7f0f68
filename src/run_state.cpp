// The one run state of the library.
#include "run_state.h"

RunState runState;
