// The simulated panel using feature code: it may use only core/.
#include "core/json_text.h"
#include "experience/experience_data.h"
#include "nodes/node_store.h"
