// A screen may use every layer and the other screens: nothing here may be named.
#include "../quorvik_app.h"
#include "auth/session_controller.h"
#include "theme/app_colors.h"
#include "ui/assistant/ai_tab.h"
#include "ui/widgets/modal_dialog.h"
