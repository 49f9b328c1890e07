// The assistant reaching the fee model by a relative path: still billing/, which ai/ may not use.
#include "../billing/billing_api.h"
#include "ai_turn.h"
