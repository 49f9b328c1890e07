// Built only by the layering tests: a model file that includes PROBE_HEADER. In the core target a
// Gui or Widgets header must not be found.
#include "core/panel_error.h"

#include PROBE_HEADER

int layeringProbe() { return 0; }
