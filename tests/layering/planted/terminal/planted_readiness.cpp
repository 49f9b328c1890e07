// The terminal lists the node store's nodes (allowed) but may not drive the assistant.
#include "ai/global_ai_controller.h"
#include "core/panel_session.h"
#include "nodes/node_store.h"
#include "terminal/ssh_hints_cache.h"
