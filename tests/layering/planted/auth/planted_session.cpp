// Sign-in may use core, feature models and the simulated panel, but no screens.
#include "core/panel_http.h"
#include "experience/experience_panel.h"
#include "nodes/node_store.h"
#include "quorvik_app.h"
