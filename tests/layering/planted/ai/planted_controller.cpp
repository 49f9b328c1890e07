// The assistant reading the fee model: a feature folder may use only core/.
#include "ai/ai_turn.h"
#include "billing/billing_api.h"
#include "core/panel_api.h"
