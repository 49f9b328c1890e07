// The inbox reaching into the detail requests: a feature folder may use only core/.
#include "core/panel_api.h"
#include "detail/detail_api.h"
