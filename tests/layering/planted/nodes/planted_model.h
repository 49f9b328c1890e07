// A model that reaches into sign-in: the core layer may not.
#pragma once

#include "auth/session_controller.h"
#include "core/panel_session.h"
#include "nodes/node_snapshot.h"

#include <QString>
