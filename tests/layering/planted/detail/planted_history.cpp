// The detail requests reaching into the inbox: a feature folder may use only core/.
#include "core/panel_api.h"
#include "detail/detail_api.h"
#include "notifications/inbox_store.h"
