// The theme maps model states to colours (allowed) but sits below every widget: no screen, no shared widget.
#include "core/expiry.h"
#include "nodes/node_snapshot.h"
#include "theme/app_colors.h"
#include "ui/home_page.h"
#include "ui/widgets/modal_dialog.h"
