// A shared widget may use the theme, other shared widgets and the page stack, but no screen.
#include "../home_page.h"
#include "theme/app_colors.h"
#include "ui/assistant/ai_tab.h"
#include "ui/navigator.h"
#include "ui/widgets/overlay_surface.h"
