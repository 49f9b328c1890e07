// Billing taking node names from the node store: a feature folder may use only core/.
#include "billing/billing_records.h"
#include "core/json_read.h"
#include "nodes/node_store.h"
